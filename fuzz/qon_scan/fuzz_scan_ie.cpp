// Arbitrary element bytes through the element parser into one scan entry.
// Input: band selector, channel selector, then the element buffer. Besides
// memory errors, a broken OBSS invariant aborts.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qon_scan.h"
#include "scan_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    QON_INFO_T* pqon = get_pqon(0);
    scan_fixture::reset_radio(pqon);
    const int32_t band = data[0] % QON_BAND_MAX;
    const QON_CHANNEL_LIST_T& list = pqon->band_info[band].chlist;
    const uint32_t freq = static_cast<uint32_t>(list.ch[data[1] % list.count].freq);
    scan_fixture::store_bss(pqon, 0, freq);
    QON_SCAN_STATE_T state = {0};
    qon_parse_gen_ie(pqon, &state, data + 2, size - 2);
    std::string faults = scan_fixture::obss_faults(pqon);
    if (!faults.empty()) {
        fprintf(stderr, "%s", faults.c_str());
        abort();
    }
    return 0;
}
