/*
 * Opens the nl80211 netlink socket and runs one command exchange over it, passing the replies on
 * to the reply printer. wlvcmd_open_socket must succeed before wlvcmd_send, which uses the
 * connected socket.
 */
#include "wlvcmd_send.h"

#include <netlink/genl/genl.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>

#include <cerrno>
#include <cstdio>

#include "drvseam.h"
#include "netlink_exchange.h"

namespace {

constexpr int RX_BUFFER_SIZE = 262144;

struct reply_printing {
    const wlvcmd_resp_info* info;
    wlvcmd_printer* printer;
};

int on_reply(struct nl_msg* msg, void* arg)
{
    // arg points at the reply_printing on wlvcmd_send's stack, so it is valid only while that call
    // runs.
    const reply_printing* ex = static_cast<const reply_printing*>(arg);
    wlvcmd_print_reply(msg, *ex->info, ex->printer);
    return NL_SKIP;
}

int socket_failure(const char* why)
{
    fprintf(stderr, "%s\n", why);
    fprintf(stderr, "Failed to initialize sockets\n");
    return -2;
}

}  // namespace

wlvcmd_socket::~wlvcmd_socket()
{
    // Frees the socket after a failed open too, which is why the error returns in
    // wlvcmd_open_socket do no cleanup; libnl accepts a null socket here.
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
        // A refused buffer size is only reported, since the socket still works with the size it
        // has.
        fprintf(stderr, "Could not set nl_socket RX buffer size for cmd_sock: %s\n", nl_geterror(err));
    }
    sock->family = netlink_resolve_family(sock->sk, "nl80211");
    if (sock->family < 0) {
        return socket_failure("Could not resolve nl80211 familty id");
    }
    return 0;
}

int wlvcmd_send(const wlvcmd_socket& sock, struct nl_msg* msg, const wlvcmd_resp_info& info,
                wlvcmd_printer* printer)
{
    reply_printing ex{&info, printer};
    bool from_driver = false;
    int err = netlink_exchange(sock.sk, msg, on_reply, &ex, NETLINK_EXCHANGE_TIMEOUT_MS, &from_driver);
    // from_driver separates an error the driver answered with from a failure of the exchange
    // itself; only the message differs, and err is returned unchanged.
    if (err < 0 && from_driver) {
        fprintf(stderr, "error_handler received : %d\n", err);
    } else if (err < 0) {
        fprintf(stderr, "nl80211: %s->nl_recvmsgs failed: %d\n", "sendNLMsg", err);
    }
    return err;
}
