// Any bytes as a reply of the driver: the controller's family reply and the
// interface reply decoders must stay inside the message.
#include <cstdint>

#include "driver_nl80211.h"
#include "fuzz_netlink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    nl_msg* msg = fuzz_netlink_message(data, size);
    if (msg == nullptr) {
        return 0;
    }
    nl80211_family_group_id(msg, "vendor");
    nl80211_iface_info info{};
    nl80211_iface_info_parse(msg, &info);
    nlmsg_free(msg);
    return 0;
}
