// Arbitrary bytes as a stream of bus frames, the way the daemon and the
// client library cut them: every frame taken is one JSON object whose
// fields can be read, and the stream stops at the first broken frame.
#include <json-c/json.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "bus_proto.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string buf(reinterpret_cast<const char*>(data), size);
    json_object* msg = nullptr;
    while (bus_frame_take(&buf, &msg) > 0) {
        if (!json_object_is_type(msg, json_type_object)) {
            abort();
        }
        uint32_t seq = 0;
        bus_msg_uint32(msg, "seq", &seq);
        bus_msg_string(msg, "type");
        bus_msg_table(msg, "data");
        // What is taken can be sent again (unless escaping made it too long).
        std::string again = bus_frame_encode(msg);
        json_object_put(msg);
        json_object* back = nullptr;
        if (!again.empty() && bus_frame_take(&again, &back) != 1) {
            abort();
        }
        json_object_put(back);
    }
    return 0;
}
