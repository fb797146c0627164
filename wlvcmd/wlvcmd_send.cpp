#include "wlvcmd_send.h"

#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "drvseam.h"

namespace {

constexpr int RX_BUFFER_SIZE = 262144;

struct exchange {
    int result = 1;   // positive while the exchange goes on
    const wlvcmd_resp_info* info;
    wlvcmd_printer* printer;
};

int on_error(struct sockaddr_nl*, struct nlmsgerr* err, void* arg)
{
    exchange* ex = static_cast<exchange*>(arg);
    ex->result = err->error < 0 ? err->error : -err->error;
    fprintf(stderr, "error_handler received : %d\n", ex->result);
    return NL_STOP;
}

int on_done(struct nl_msg*, void* arg)
{
    static_cast<exchange*>(arg)->result = 0;
    return NL_STOP;
}

int on_reply(struct nl_msg* msg, void* arg)
{
    exchange* ex = static_cast<exchange*>(arg);
    wlvcmd_print_reply(msg, *ex->info, ex->printer);
    return NL_SKIP;
}

int accept_any_sequence(struct nl_msg*, void*)
{
    return NL_OK;
}

int socket_failure(const char* why)
{
    fprintf(stderr, "%s\n", why);
    fprintf(stderr, "Failed to initialize sockets\n");
    return -2;
}

struct cb_free {
    void operator()(struct nl_cb* cb) const { nl_cb_put(cb); }
};

}  // namespace

wlvcmd_socket::~wlvcmd_socket()
{
    nl_socket_free(sk);
}

int wlvcmd_open_socket(wlvcmd_socket* sock)
{
    sock->sk = nl_socket_alloc();
    if (sock->sk == nullptr) {
        return socket_failure("Failed to create NL socket");
    }
    if (drvseam_genl_connect(sock->sk) < 0) {
        return socket_failure("Could not connect handle");
    }
    int err = nl_socket_set_buffer_size(sock->sk, RX_BUFFER_SIZE, 0);
    if (err < 0) {
        fprintf(stderr, "Could not set nl_socket RX buffer size for cmd_sock: %s\n", nl_geterror(err));
    }
    sock->family = genl_ctrl_resolve(sock->sk, "nl80211");
    if (sock->family < 0) {
        return socket_failure("Could not resolve nl80211 familty id");
    }
    return 0;
}

int wlvcmd_send(const wlvcmd_socket& sock, struct nl_msg* msg, const wlvcmd_resp_info& info,
                wlvcmd_printer* printer)
{
    std::unique_ptr<struct nl_cb, cb_free> cb(nl_cb_alloc(NL_CB_DEFAULT));
    if (cb == nullptr) {
        fprintf(stderr, "Out of memory\n");
        return -ENOMEM;
    }
    drvseam_install_sender_check(cb.get());
    exchange ex{1, &info, printer};
    nl_cb_err(cb.get(), NL_CB_CUSTOM, on_error, &ex);
    nl_cb_set(cb.get(), NL_CB_FINISH, NL_CB_CUSTOM, on_done, &ex);
    nl_cb_set(cb.get(), NL_CB_ACK, NL_CB_CUSTOM, on_done, &ex);
    nl_cb_set(cb.get(), NL_CB_SEQ_CHECK, NL_CB_CUSTOM, accept_any_sequence, nullptr);
    nl_cb_set(cb.get(), NL_CB_VALID, NL_CB_CUSTOM, on_reply, &ex);
    int err = nl_send_auto(sock.sk, msg);
    if (err < 0) {
        return err;
    }
    while (ex.result > 0) {
        err = nl_recvmsgs(sock.sk, cb.get());
        // The error callback ends the receive with a negative code of its
        // own; only a failure without an answer is a receive failure.
        if (err < 0 && ex.result > 0) {
            fprintf(stderr, "nl80211: %s->nl_recvmsgs failed: %d\n", "sendNLMsg", err);
            return err;
        }
    }
    return ex.result;
}
