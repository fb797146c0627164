// Any bytes as one reply of the driver, given to every reply decoder that
// reads a single message: the controller's family reply, the interface
// reply, and the vendor replies (radio parameter, the three driver lists,
// RROP, the vendor scan's cookie). Each must stay inside the message, and
// a list it allocates must be there for every entry it counts.
#include <cstdint>
#include <cstdlib>

#include "driver_nl80211.h"
#include "driver_nl80211_vendor.h"
#include "fuzz_netlink.h"

namespace {

void vendor_replies(nl_msg* msg)
{
    uint32_t value = 0;
    nl80211_radio_param_handler(msg, &value);

    QON_PRI20_BLOCKLIST_T pri20{};
    wifi_pri20_blockchanlist_handler(msg, &pri20);
    QON_RF_CHAR_INFO_T rf{};
    wifi_chan_rf_characterization_info_handler(msg, &rf);

    QON_OCAC_LIST_T ocac{0, nullptr};
    wifi_offchancac_status_handler(msg, &ocac);
    if (ocac.count != 0 && ocac.entries == nullptr) {
        abort();
    }
    free(ocac.entries);

    QON_RROP_INFO_T rrop{nullptr, 0};
    rropinfo_handler(msg, &rrop);
    if (rrop.num_rtpl != 0 && rrop.rtpl == nullptr) {
        abort();
    }
    free(rrop.rtpl);

    uint64_t cookie = 0;
    vendor_scan_cookie_handler(msg, &cookie);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    nl_msg* msg = fuzz_netlink_message(data, size);
    if (msg == nullptr) {
        return 0;
    }
    nl80211_family_group_id(msg, "vendor");
    nl80211_iface_info info{};
    nl80211_iface_info_parse(msg, &info);
    vendor_replies(msg);
    nlmsg_free(msg);
    return 0;
}
