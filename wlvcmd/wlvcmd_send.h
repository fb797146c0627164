// wlvcmd's connection to the driver: one generic-netlink socket through the
// driver seam, and the request/reply exchange of one command.
#ifndef WLVCMD_SEND_H
#define WLVCMD_SEND_H

#include "wlvcmd_reply.h"

struct nl_sock;
struct nl_msg;

struct wlvcmd_socket {
    struct nl_sock* sk = nullptr;
    int family = -1;   // the resolved "nl80211" family id

    wlvcmd_socket() = default;
    wlvcmd_socket(const wlvcmd_socket&) = delete;
    wlvcmd_socket& operator=(const wlvcmd_socket&) = delete;
    ~wlvcmd_socket();
};

// Connects and resolves the family. Returns 0, or -2 after printing why.
int wlvcmd_open_socket(wlvcmd_socket* sock);

// Sends a command and handles every reply until the driver's final answer.
// Returns 0, the driver's error as a negative errno, -ETIMEDOUT when the
// driver does not answer in time, or a negative libnl error when sending or
// receiving failed.
int wlvcmd_send(const wlvcmd_socket& sock, struct nl_msg* msg, const wlvcmd_resp_info& info,
                wlvcmd_printer* printer);

#endif
