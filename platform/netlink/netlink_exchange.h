// The one request/reply exchange with the driver over generic netlink, with a
// bounded wait: a driver that never answers, or dies in the middle of an
// answer, costs a time-out error and a log line, never a hang.
#ifndef PLATFORM_NETLINK_EXCHANGE_H
#define PLATFORM_NETLINK_EXCHANGE_H

#include <netlink/handlers.h>

struct nl_sock;
struct nl_msg;

// How long one exchange waits for the driver's whole answer.
constexpr int NETLINK_EXCHANGE_TIMEOUT_MS = 5000;

// Sends `msg` (completed with the socket's port and its next sequence
// number; an acknowledgement is asked for) and receives until the driver
// acknowledges, ends a dump or answers with an error. Only messages from the
// driver (drvseam's sender check) that carry the request's sequence number
// count; anything else is skipped. Each reply message goes to
// handler(reply, arg) when a handler is given.
// Returns 0; the driver's error as a negative errno; -ETIMEDOUT (logged)
// when the answer is not complete within timeout_ms; or a negative libnl
// error when sending or (logged) receiving failed. *from_driver, when
// given, tells whether the result is the driver's own answer. The message
// stays the caller's.
int netlink_exchange(struct nl_sock* sk, struct nl_msg* msg, nl_recvmsg_msg_cb_t handler, void* arg,
                     int timeout_ms = NETLINK_EXCHANGE_TIMEOUT_MS, bool* from_driver = nullptr);

// genl_ctrl_resolve through that exchange: the family id of `name`, or a
// negative error (-ENOENT when the controller's answer names no id).
int netlink_resolve_family(struct nl_sock* sk, const char* name, int timeout_ms = NETLINK_EXCHANGE_TIMEOUT_MS);

#endif
