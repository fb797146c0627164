// Netlink messages built from fuzz input, the one way every target that
// decodes driver replies makes them.
#ifndef FUZZ_NETLINK_H
#define FUZZ_NETLINK_H

#include <linux/netlink.h>
#include <netlink/msg.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Larger inputs are no message a netlink socket delivers.
constexpr size_t FUZZ_NETLINK_MAX = 65536;

// The bytes as one whole received message: its header's length field is
// the number of bytes, as the socket layer delivers it. nullptr when the
// bytes cannot hold a header. Free with nlmsg_free.
inline struct nl_msg* fuzz_netlink_message(const uint8_t* data, size_t size)
{
    if (size < NLMSG_HDRLEN || size > FUZZ_NETLINK_MAX) {
        return nullptr;
    }
    std::vector<uint8_t> buf(data, data + size);
    uint32_t len = static_cast<uint32_t>(size);
    memcpy(buf.data(), &len, sizeof(len));
    return nlmsg_convert(reinterpret_cast<struct nlmsghdr*>(buf.data()));
}

// The bytes as the payload of a message of `type`, after a header of ours.
inline struct nl_msg* fuzz_netlink_payload(uint16_t type, const uint8_t* data, size_t size)
{
    if (size > FUZZ_NETLINK_MAX) {
        return nullptr;
    }
    struct nl_msg* msg = nlmsg_alloc_size(size + NLMSG_HDRLEN + NLMSG_ALIGNTO);
    if (msg == nullptr) {
        return nullptr;
    }
    if (nlmsg_put(msg, 0, 0, type, 0, 0) == nullptr ||
        nlmsg_append(msg, const_cast<uint8_t*>(data), size, NLMSG_ALIGNTO) != 0) {
        nlmsg_free(msg);
        return nullptr;
    }
    return msg;
}

#endif
