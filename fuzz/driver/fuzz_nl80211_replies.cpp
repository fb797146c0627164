// Any bytes as a reply of the driver: the controller's family reply and the
// interface reply decoders must stay inside the message.
#include <netlink/msg.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "driver_nl80211.h"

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
    nl80211_family_group_id(msg, "vendor");
    nl80211_iface_info info{};
    nl80211_iface_info_parse(msg, &info);
    nlmsg_free(msg);
    return 0;
}
