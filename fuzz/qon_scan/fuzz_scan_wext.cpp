// Arbitrary wireless-extensions scan streams through the stream walk and
// the scan-result accumulation. Input: the wireless-extensions version
// selector, then the stream, placed so that it ends at an unmapped page
// (libiw is not instrumented: a read past the stream must still fault).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qon_scan.h"
#include "scan_fixture.h"

namespace {

// The largest scan buffer the ioctl backend reads.
constexpr size_t max_stream = 65535;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static scan_fixture::guarded_buffer guarded(max_stream);
    if (size < 1) {
        return 0;
    }
    QON_INFO_T* pqon = get_pqon(0);
    scan_fixture::reset_radio(pqon);
    const int we_version = 16 + data[0] % 7;
    const size_t len = std::min(size - 1, max_stream);
    qon_walk_scan_stream(pqon, guarded.place(data + 1, len), len, scan_fixture::range(we_version));
    std::string faults = scan_fixture::obss_faults(pqon);
    if (!faults.empty()) {
        fprintf(stderr, "%s", faults.c_str());
        abort();
    }
    return 0;
}
