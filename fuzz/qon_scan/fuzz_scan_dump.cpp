// The driver's GET_SCAN and GET_SURVEY dumps as the scan-done handling
// collects them, then stored into a radio with the channel lists of all
// bands: its scan list, the elements of every BSS, the OBSS counts and the
// survey in the channel statistics. Besides memory errors, a broken OBSS
// invariant aborts.
//
// Input: parts of {kind byte, u16 length (little-endian), bytes}; each part
// is one whole message of a dump, for the BSS handler when the kind's low
// bit is clear, for the survey handler when it is set.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_netlink.h"
#include "qon_drv_event.h"
#include "scan_fixture.h"
#include "wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QON_SCAN_RESULTS_T results{};
    for (size_t at = 0; size - at >= 3;) {
        const uint8_t kind = data[at];
        size_t len = wire_get_le16(data + at + 1);
        at += 3;
        len = len < size - at ? len : size - at;
        nl_msg* msg = fuzz_netlink_message(data + at, len);
        at += len;
        if (msg == nullptr) {
            continue;
        }
        if ((kind & 1) == 0) {
            nl80211_bss_handler(msg, &results);
        } else {
            nl80211_survey_handler(msg, &results);
        }
        nlmsg_free(msg);
    }
    QON_INFO_T* pqon = get_pqon(0);
    scan_fixture::reset_radio(pqon);
    qon_store_scan_results(pqon, &results);
    std::string faults = scan_fixture::obss_faults(pqon);
    if (!faults.empty()) {
        fprintf(stderr, "%s", faults.c_str());
        abort();
    }
    return 0;
}
