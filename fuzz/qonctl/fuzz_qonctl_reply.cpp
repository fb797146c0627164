// qonctl's reply decoder on any bytes a peer could send: measured as a
// stream (TCP) and decoded as a datagram (UDP), then shown both ways.
#include <cstdio>

#include "qonctl_print.h"
#include "qonctl_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t len = 0;
    qonctl_reply_extent(data, size, &len);
    qonctl_reply reply;
    if (qonctl_decode_reply(data, size, &reply)) {
        FILE* null = fopen("/dev/null", "w");
        if (null != nullptr) {
            qonctl_print_text(null, reply);
            qonctl_print_json(null, "fuzz", reply);
            fclose(null);
        }
    }
    return 0;
}
