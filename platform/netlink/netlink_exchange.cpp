#include "netlink_exchange.h"

#include <linux/genetlink.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>

#include "drvseam.h"

namespace {

using steady = std::chrono::steady_clock;

struct exchange_state {
    int result = 1;   // positive while the answer is not complete
    uint32_t seq = 0;
};

int on_error(struct sockaddr_nl* /*from*/, struct nlmsgerr* err, void* arg)
{
    // An error message with a positive code breaks the protocol; it still
    // ends the exchange as a failure.
    static_cast<exchange_state*>(arg)->result = err->error < 0 ? err->error : -EPROTO;
    return NL_SKIP;
}

int on_finish(struct nl_msg* /*msg*/, void* arg)
{
    static_cast<exchange_state*>(arg)->result = 0;
    return NL_SKIP;
}

int on_ack(struct nl_msg* /*msg*/, void* arg)
{
    static_cast<exchange_state*>(arg)->result = 0;
    return NL_STOP;
}

// Answers carry the request's sequence number; late answers to an earlier,
// timed-out request and unsolicited messages do not.
int on_seq_check(struct nl_msg* msg, void* arg)
{
    return nlmsg_hdr(msg)->nlmsg_seq == static_cast<exchange_state*>(arg)->seq ? NL_OK : NL_SKIP;
}

struct cb_release {
    void operator()(struct nl_cb* cb) const { nl_cb_put(cb); }
};

std::unique_ptr<struct nl_cb, cb_release> exchange_callbacks(exchange_state* state, nl_recvmsg_msg_cb_t handler,
                                                            void* arg)
{
    std::unique_ptr<struct nl_cb, cb_release> cb(nl_cb_alloc(NL_CB_DEFAULT));
    if (cb == nullptr) {
        return cb;
    }
    drvseam_install_sender_check(cb.get());
    nl_cb_set(cb.get(), NL_CB_SEQ_CHECK, NL_CB_CUSTOM, on_seq_check, state);
    nl_cb_err(cb.get(), NL_CB_CUSTOM, on_error, state);
    nl_cb_set(cb.get(), NL_CB_FINISH, NL_CB_CUSTOM, on_finish, state);
    nl_cb_set(cb.get(), NL_CB_ACK, NL_CB_CUSTOM, on_ack, state);
    if (handler != nullptr) {
        nl_cb_set(cb.get(), NL_CB_VALID, NL_CB_CUSTOM, handler, arg);
    }
    return cb;
}

// The socket's receive time-out for the life of one exchange, so that every
// read libnl makes (also those inside a multi-part answer) ends by the
// deadline; the socket's own setting comes back afterwards.
class receive_timeout {
public:
    explicit receive_timeout(int fd) : fd_(fd)
    {
        socklen_t len = sizeof(saved_);
        saved_ok_ = getsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &saved_, &len) == 0;
    }
    ~receive_timeout()
    {
        if (saved_ok_) {
            setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &saved_, sizeof(saved_));
        }
    }
    receive_timeout(const receive_timeout&) = delete;
    receive_timeout& operator=(const receive_timeout&) = delete;

    // Bounds the next reads by what is left until the deadline; false when
    // nothing is left (or the bound cannot be set).
    bool bound_until(steady::time_point deadline) const
    {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - steady::now()).count();
        if (left <= 0) {
            return false;
        }
        struct timeval tv = {static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
        return setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0;
    }

private:
    int fd_;
    struct timeval saved_ = {0, 0};
    bool saved_ok_ = false;
};

// Reads until the answer is complete or the deadline passes.
int receive_answer(struct nl_sock* sk, struct nl_cb* cb, exchange_state* state, int timeout_ms)
{
    receive_timeout bound(nl_socket_get_fd(sk));
    steady::time_point deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    while (state->result > 0) {
        if (!bound.bound_until(deadline)) {
            drvseam_log("netlink: no answer from the driver within %d ms\n", timeout_ms);
            return -ETIMEDOUT;
        }
        int err = nl_recvmsgs(sk, cb);
        // Time-outs come back as -NLE_AGAIN and an overrun of the receive
        // queue (lost events) as -NLE_NOMEM: the answer may still come.
        if (err < 0 && state->result > 0 && err != -NLE_AGAIN && err != -NLE_NOMEM) {
            drvseam_log("netlink: receiving the driver's answer failed: %s\n", nl_geterror(err));
            return err;
        }
    }
    return state->result;
}

// ------------------------------------------------------ family resolution

struct family_lookup {
    int id = -ENOENT;
};

int on_family(struct nl_msg* msg, void* arg)
{
    static const auto policy = [] {
        std::array<nla_policy, CTRL_ATTR_MAX + 1> p{};
        p[CTRL_ATTR_FAMILY_ID].type = NLA_U16;
        return p;
    }();
    std::array<struct nlattr*, CTRL_ATTR_MAX + 1> tb{};
    if (genlmsg_parse(nlmsg_hdr(msg), 0, tb.data(), CTRL_ATTR_MAX, const_cast<nla_policy*>(policy.data())) == 0 &&
        tb[CTRL_ATTR_FAMILY_ID] != nullptr) {
        static_cast<family_lookup*>(arg)->id = nla_get_u16(tb[CTRL_ATTR_FAMILY_ID]);
    }
    return NL_SKIP;
}

struct msg_release {
    void operator()(struct nl_msg* msg) const { nlmsg_free(msg); }
};

}  // namespace

int netlink_exchange(struct nl_sock* sk, struct nl_msg* msg, nl_recvmsg_msg_cb_t handler, void* arg,
                     int timeout_ms, bool* from_driver)
{
    if (from_driver != nullptr) {
        *from_driver = false;
    }
    exchange_state state;
    auto cb = exchange_callbacks(&state, handler, arg);
    if (cb == nullptr) {
        return -ENOMEM;
    }
    int err = nl_send_auto(sk, msg);
    if (err < 0) {
        return err;
    }
    state.seq = nlmsg_hdr(msg)->nlmsg_seq;
    err = receive_answer(sk, cb.get(), &state, timeout_ms);
    if (from_driver != nullptr) {
        *from_driver = state.result <= 0;
    }
    return err;
}

int netlink_resolve_family(struct nl_sock* sk, const char* name, int timeout_ms)
{
    std::unique_ptr<struct nl_msg, msg_release> msg(nlmsg_alloc());
    if (msg == nullptr) {
        return -ENOMEM;
    }
    if (genlmsg_put(msg.get(), NL_AUTO_PORT, NL_AUTO_SEQ, GENL_ID_CTRL, 0, 0, CTRL_CMD_GETFAMILY, 1) == nullptr ||
        nla_put_string(msg.get(), CTRL_ATTR_FAMILY_NAME, name) < 0) {
        return -ENOMEM;
    }
    family_lookup lookup;
    int err = netlink_exchange(sk, msg.get(), on_family, &lookup, timeout_ms);
    return err < 0 ? err : lookup.id;
}
