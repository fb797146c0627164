// Any bytes as a driver reply to the iwinfo layer: the interface, scan and
// station decoders must stay inside the message and keep the SSID to 32
// bytes.
#include <netlink/msg.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "iwinfo_replies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < NLMSG_HDRLEN || size > 65536) {
        return 0;
    }
    std::vector<uint8_t> buf(data, data + size);
    auto* hdr = reinterpret_cast<nlmsghdr*>(buf.data());
    hdr->nlmsg_len = static_cast<uint32_t>(size);   // as the socket layer delivers it
    nl_msg* msg = nlmsg_convert(hdr);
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
