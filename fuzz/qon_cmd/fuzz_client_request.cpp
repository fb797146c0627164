// Arbitrary client requests through the dispatcher and its handlers.
// Input: one world byte (fuzz_world.h), then the request as received.
// Replies have no requester to go to, so nothing is sent.
#include <cstdint>

#include "fuzz_world.h"
#include "qon_cmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    QON_DEV_T* dev = fuzz_world::prepare(data[0]);
    qon_parse_client_cmd(dev, data + 1, static_cast<uint32_t>(size - 1));
    fuzz_world::release(dev, data[0]);
    return 0;
}
