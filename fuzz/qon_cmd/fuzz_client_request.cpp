// Arbitrary client requests through the dispatcher and its handlers.
// Input: one world byte (fuzz_world.h), then the request as received.
// Replies have no requester to go to, so nothing is sent.
#include <cstdint>
#include <memory>

#include "fuzz_world.h"
#include "qon_cmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    static auto dev = std::make_unique<QON_DEV_T>();
    fuzz_world::prepare(dev.get(), data[0]);
    qon_parse_client_cmd(dev.get(), data + 1, static_cast<uint32_t>(size - 1));
    fuzz_world::release(dev.get());
    return 0;
}
