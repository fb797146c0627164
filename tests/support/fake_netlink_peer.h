// A netlink peer played by the test: a USERSOCK socket on a thread of its
// own that answers each request as the test says (or not at all), so the
// programs' exchanges meet a driver that is slow, silent or wrong.
#ifndef TESTS_FAKE_NETLINK_PEER_H
#define TESTS_FAKE_NETLINK_PEER_H

#include <fcntl.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "wire.h"

namespace fake_netlink {

using frame = std::vector<uint8_t>;

// One request as the peer saw it.
struct request {
    nlmsghdr hdr{};
    uint8_t genl_cmd = 0;
    frame payload;   // everything after the netlink header
};

inline frame header(const request& req, uint32_t len, uint16_t type, uint16_t flags, uint32_t seq_delta = 0)
{
    frame out;
    wire_append_le(&out, len, 4);
    wire_append_le(&out, type, 2);
    wire_append_le(&out, flags, 2);
    wire_append_le(&out, req.hdr.nlmsg_seq + seq_delta, 4);
    wire_append_le(&out, req.hdr.nlmsg_pid, 4);
    return out;
}

// An error message (0 is the acknowledgement) for the request.
inline frame error(const request& req, int err)
{
    frame out = header(req, NLMSG_HDRLEN + sizeof(nlmsgerr), NLMSG_ERROR, 0);
    wire_append_le(&out, static_cast<uint32_t>(err), 4);
    const auto* h = reinterpret_cast<const uint8_t*>(&req.hdr);
    out.insert(out.end(), h, h + sizeof(req.hdr));
    return out;
}

inline frame ack(const request& req) { return error(req, 0); }

inline frame done(const request& req)
{
    frame out = header(req, NLMSG_HDRLEN + 4, NLMSG_DONE, NLM_F_MULTI);
    wire_append_le(&out, 0, 4);
    return out;
}

// A u16 attribute, padded.
inline frame attr_u16(uint16_t type, uint16_t value)
{
    frame out;
    wire_append_le(&out, 6, 2);
    wire_append_le(&out, type, 2);
    wire_append_le(&out, value, 2);
    wire_append_le(&out, 0, 2);
    return out;
}

// A generic-netlink reply of the request's family carrying `attrs`;
// seq_delta != 0 makes it an answer to some other request.
inline frame genl_reply(const request& req, uint8_t cmd, const frame& attrs, uint16_t flags = 0,
                        uint32_t seq_delta = 0)
{
    frame out = header(req, static_cast<uint32_t>(NLMSG_HDRLEN + GENL_HDRLEN + attrs.size()), req.hdr.nlmsg_type,
                       flags, seq_delta);
    out.push_back(cmd);
    out.push_back(1);
    wire_append_le(&out, 0, 2);
    out.insert(out.end(), attrs.begin(), attrs.end());
    return out;
}

// The controller's answer naming a family id.
inline frame family_reply(const request& req, uint16_t id)
{
    return genl_reply(req, CTRL_CMD_NEWFAMILY, attr_u16(CTRL_ATTR_FAMILY_ID, id));
}

class peer {
public:
    // The frames to send back for one request, in order (none: silence).
    using answer_fn = std::function<std::vector<frame>(const request&)>;

    explicit peer(answer_fn answer) : answer_(std::move(answer))
    {
        fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK);
        if (fd_ < 0) {
            // In the test's output: the cross build counts a refused
            // protocol as a skip (cmake/QonTesting.cmake).
            fprintf(stderr, "fake netlink peer: no socket: %s\n", strerror(errno));
        }
        sockaddr_nl addr{};
        addr.nl_family = AF_NETLINK;
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = addr.nl_pid;
        if (pipe2(stop_, O_CLOEXEC) != 0) {
            stop_[0] = stop_[1] = -1;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~peer()
    {
        if (write(stop_[1], "x", 1) == 1) {
            thread_.join();
        } else {
            thread_.detach();
        }
        close(stop_[0]);
        close(stop_[1]);
        close(fd_);
    }
    peer(const peer&) = delete;
    peer& operator=(const peer&) = delete;

    uint32_t port() const { return port_; }
    int requests() const { return requests_.load(); }

private:
    void serve()
    {
        for (;;) {
            pollfd pfd[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (poll(pfd, 2, -1) < 0 || (pfd[1].revents & POLLIN) != 0) {
                return;
            }
            uint8_t buf[8192];
            sockaddr_nl from{};
            socklen_t from_len = sizeof(from);
            ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
            if (n < static_cast<ssize_t>(NLMSG_HDRLEN)) {
                continue;
            }
            request req;
            memcpy(&req.hdr, buf, sizeof(req.hdr));
            req.payload.assign(buf + NLMSG_HDRLEN, buf + n);
            req.genl_cmd = req.payload.empty() ? 0 : req.payload[0];
            requests_++;
            for (const frame& f : answer_(req)) {
                sendto(fd_, f.data(), f.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof(from));
            }
        }
    }

    answer_fn answer_;
    int fd_ = -1;
    uint32_t port_ = 0;
    int stop_[2] = {-1, -1};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// A peer that is the controller only: it names the family and then never
// answers anything else.
inline std::vector<frame> controller_only(const request& req)
{
    if (req.hdr.nlmsg_type == GENL_ID_CTRL) {
        return {family_reply(req, 0x22), ack(req)};
    }
    return {};
}

}  // namespace fake_netlink

#endif
