/*
 * Sends generic netlink requests to a given port over a user-space netlink socket and gathers the
 * answers. During a request, callbacks copy each reply and set a result that ends the receive
 * loop. Group messages, once joined, are read raw with a five-second limit. Both ways read the
 * same socket, so either can take a message meant for the other.
 */
#include "probe.h"

#include <netlink/genl/genl.h>
#include <netlink/handlers.h>
#include <netlink/socket.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

namespace {

struct collected {
    std::vector<message>* replies;
    // A positive value means the answer is still open; zero or a negative error code ends the loop
    // in probe::request.
    int result = 1;
};

int on_valid(nl_msg* msg, void* arg)
{
    auto* c = static_cast<collected*>(arg);
    nlmsghdr* hdr = nlmsg_hdr(msg);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(hdr);
    // The bytes are copied, header included, because libnl releases the message after the
    // callback.
    c->replies->emplace_back(p, p + hdr->nlmsg_len);
    return NL_OK;
}

int on_error(sockaddr_nl*, nlmsgerr* err, void* arg)
{
    static_cast<collected*>(arg)->result = err->error;
    return NL_STOP;
}

int on_done(nl_msg*, void* arg)
{
    static_cast<collected*>(arg)->result = 0;
    return NL_STOP;
}

}  // namespace

probe::probe(uint32_t sim_port)
{
    sk_ = nl_socket_alloc();
    nl_connect(sk_, NETLINK_USERSOCK);
    nl_socket_set_peer_port(sk_, sim_port);
}

probe::~probe()
{
    nl_socket_free(sk_);
}

int probe::request(uint16_t family, uint8_t cmd, int flags, const std::function<void(nl_msg*)>& fill,
                   std::vector<message>* replies)
{
    nl_msg* msg = nlmsg_alloc();
    genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, flags, cmd, 0);
    if (fill) {
        fill(msg);
    }
    collected c{replies};
    nl_cb* cb = nl_cb_alloc(NL_CB_DEFAULT);
    nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, on_valid, &c);
    nl_cb_err(cb, NL_CB_CUSTOM, on_error, &c);
    nl_cb_set(cb, NL_CB_ACK, NL_CB_CUSTOM, on_done, &c);
    nl_cb_set(cb, NL_CB_FINISH, NL_CB_CUSTOM, on_done, &c);
    int sent = nl_send_auto(sk_, msg);
    nlmsg_free(msg);
    // A dump can span several datagrams, so receiving goes on until a callback settles the result.
    // If receiving fails first, the caller gets the initial 1.
    while (sent >= 0 && c.result > 0) {
        if (nl_recvmsgs(sk_, cb) < 0) {
            break;
        }
    }
    nl_cb_put(cb);
    return sent < 0 ? sent : c.result;
}

bool probe::join(uint32_t group)
{
    return nl_socket_add_membership(sk_, static_cast<int>(group)) == 0;
}

bool probe::receive(message* msg, uint32_t* from)
{
    pollfd pfd = {nl_socket_get_fd(sk_), POLLIN, 0};
    if (poll(&pfd, 1, 5000) != 1) {
        return false;
    }
    static uint8_t buf[65536];
    sockaddr_nl src{};
    socklen_t len = sizeof(src);
    // MSG_TRUNC makes the call return the datagram's real length, so one larger than the buffer
    // can be told apart.
    ssize_t n = recvfrom(nl_socket_get_fd(sk_), buf, sizeof(buf), MSG_TRUNC, reinterpret_cast<sockaddr*>(&src), &len);
    if (n <= 0 || static_cast<size_t>(n) > sizeof(buf)) {
        return false;   // nothing, or cut short
    }
    msg->assign(buf, buf + n);
    *from = src.nl_pid;
    return true;
}

bool genl_attrs(message& msg, nlattr** tb, int maxtype)
{
    // The entries of tb point into msg, which must stay unchanged while they are in use.
    return genlmsg_parse(reinterpret_cast<nlmsghdr*>(msg.data()), 0, tb, maxtype, nullptr) == 0;
}

uint8_t genl_cmd(const message& msg)
{
    // A message too short for both headers yields 0.
    return msg.size() >= NLMSG_HDRLEN + GENL_HDRLEN ? msg[NLMSG_HDRLEN] : 0;
}
