// Any bytes as a batch of netlink requests to the simulator of the home
// scene (its answers go nowhere: the socket is closed).
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim.h"
#include "wifisim_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static wifisim::sim* s = [] {
        auto* fresh = new wifisim::sim;
        std::string error;
        wifisim::scene_load(wifisim_client::scene_path("home"), &fresh->sc, &error);
        return fresh;
    }();
    if (size == 0 || size > 65536) {
        return 0;
    }
    // Batches arrive 4-byte aligned from the socket.
    std::vector<uint32_t> aligned((size + 3) / 4);
    memcpy(aligned.data(), data, size);
    wifisim::netlink_handle(s, reinterpret_cast<uint8_t*>(aligned.data()), size, 1234);
    s->requests.clear();
    return 0;
}
