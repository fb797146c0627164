// Any bytes as a driver reply to the iwinfo layer: the interface, scan and
// station decoders must stay inside the message and keep the SSID to 32
// bytes.
#include <cstdint>
#include <cstdlib>

#include "fuzz_netlink.h"
#include "iwinfo_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    nl_msg* msg = fuzz_netlink_message(data, size);
    if (msg == nullptr) {
        return 0;
    }
    iwinfo_interface_reply iface;
    iwinfo_scan_reply bss;
    iwinfo_station_reply station;
    iwinfo_interface_handler(msg, &iface);
    iwinfo_scan_handler(msg, &bss);
    iwinfo_station_handler(msg, &station);
    nlmsg_free(msg);
    if (iface.ssid.size() > 32) {
        abort();
    }
    return 0;
}
