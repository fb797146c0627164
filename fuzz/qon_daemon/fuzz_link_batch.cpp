// One batch of link notifications as the rtnetlink socket hands it over,
// walked as the main loop walks it; the re-discovery it asks for only
// counts here.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "qon_loop.h"

namespace {

int rediscoveries = 0;

int count_rediscovery(QON_DEV_T*)
{
    rediscoveries++;
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto dev = std::make_unique<QON_DEV_T>();
    // The receive buffer is aligned; the copy keeps that.
    std::vector<uint64_t> aligned(size / 8 + 1);
    if (size > 0) {
        memcpy(aligned.data(), data, size);
    }
    rediscoveries = 0;
    int r = qon_parse_link_batch(dev.get(), reinterpret_cast<uint8_t*>(aligned.data()), size, count_rediscovery);
    if ((r != 1 && r != -1) || static_cast<size_t>(rediscoveries) > size / 16 + 1) {
        abort();
    }
    return 0;
}
