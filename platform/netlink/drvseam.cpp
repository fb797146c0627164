/*
 * Chooses between the kernel and the simulator for each socket, path and name lookup the programs
 * make. The choice is taken anew from the environment at each call, so WIFISIM_DIR must not change
 * while sockets are open. In simulator mode the connect and bind functions read the simulator's
 * port from its directory and leave it in sim_port, which the sender checks then compare with;
 * they must therefore run before messages are received. The lookup functions keep no state and
 * read the simulator's files each time.
 */
#include "drvseam.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ifname.h"

namespace {

// Written by load_sim_port() and read by each sender check; atomic, so connecting and receiving
// may happen on different threads.
std::atomic<uint32_t> sim_port{0};
std::atomic<drvseam_log_fn> log_fn{nullptr};

// Reads a small decimal file such as DIR/port; false when it is missing,
// empty, not a number or out of range.
bool read_number_file(const std::string& path, unsigned long max, unsigned long* value)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char text[32];
    ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    // A read error and an empty file are treated alike.
    if (n <= 0) {
        return false;
    }
    text[n] = '\0';
    char* end = nullptr;
    // strtoul() reports overflow only through errno, so an old value must be cleared first.
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    // The number must be followed by the end of the text or a newline: "12" and "12\n" give 12,
    // while "12x" and an empty line are refused.
    if (errno != 0 || end == text || (*end != '\0' && *end != '\n') || v > max) {
        return false;
    }
    *value = v;
    return true;
}

// The simulator's port, remembered as the expected sender.
bool load_sim_port(const std::string& dir, uint32_t* port)
{
    unsigned long value = 0;
    if (!read_number_file(dir + "/port", UINT32_MAX, &value)) {
        drvseam_log("drvseam: no simulator port in %s/port\n", dir.c_str());
        return false;
    }
    *port = static_cast<uint32_t>(value);
    sim_port.store(*port);
    return true;
}

// Runs for each incoming message of a callback set that has the check. NL_OK lets libnl go on to
// the other callbacks; NL_SKIP drops this message and continues with the next.
int sender_check(struct nl_msg* msg, void* /*arg*/)
{
    const struct sockaddr_nl* src = nlmsg_get_src(msg);
    if (drvseam_sender_is_driver(src)) {
        return NL_OK;
    }
    drvseam_log("drvseam: dropped a netlink message from port %u (the driver is port %u)\n",
             src != nullptr ? src->nl_pid : 0u, drvseam_driver_port());
    return NL_SKIP;
}

// Plain concatenation, so sub must begin with a slash. Without a simulator the result would be sub
// alone, which is why callers test for the simulator first.
std::string sim_path(const char* sub)
{
    return drvseam_sim_dir() + sub;
}

}  // namespace

// An empty variable counts as unset, since callers decide by empty().
std::string drvseam_sim_dir()
{
    const char* dir = getenv("WIFISIM_DIR");
    return dir != nullptr ? std::string(dir) : std::string();
}

// ------------------------------------------------------------ generic netlink

int drvseam_genl_connect(struct nl_sock* sk)
{
    std::string dir = drvseam_sim_dir();
    if (dir.empty()) {
        return nl_connect(sk, NETLINK_GENERIC);
    }
    uint32_t port = 0;
    // Read before connecting, so a missing port file leaves the socket unconnected and the
    // expected sender is known before any message can arrive.
    if (!load_sim_port(dir, &port)) {
        return -NLE_OBJ_NOTFOUND;
    }
    int err = nl_connect(sk, NETLINK_USERSOCK);
    if (err < 0) {
        return err;
    }
    // Without a peer port, requests would go to port 0, which is the kernel and not the simulator.
    nl_socket_set_peer_port(sk, port);
    return 0;
}

uint32_t drvseam_driver_port()
{
    // The mode is tested first, so a simulator port remembered earlier has no effect once the
    // driver is the kernel.
    return drvseam_sim_dir().empty() ? 0 : sim_port.load();
}

bool drvseam_sender_is_driver(const struct sockaddr_nl* src)
{
    return src != nullptr && src->nl_family == AF_NETLINK && src->nl_pid == drvseam_driver_port();
}

void drvseam_install_sender_check(struct nl_cb* cb)
{
    nl_cb_set(cb, NL_CB_MSG_IN, NL_CB_CUSTOM, sender_check, nullptr);
}

// --------------------------------------------------------- link notifications

int drvseam_link_socket()
{
    int protocol = drvseam_sim_dir().empty() ? NETLINK_ROUTE : NETLINK_USERSOCK;
    return socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);
}

int drvseam_link_bind(int fd, struct sockaddr_nl* addr)
{
    memset(addr, 0, sizeof(*addr));
    addr->nl_family = AF_NETLINK;
    // Port 0 asks the kernel to assign a free one.
    addr->nl_pid = 0;
    std::string dir = drvseam_sim_dir();
    if (dir.empty()) {
        addr->nl_groups = RTMGRP_LINK;
    } else {
        unsigned long group = 0;
        uint32_t port = 0;
        // nl_groups is a mask of 32 bits, so only groups 1 to 32 can be expressed; 0 would make
        // the shift below negative.
        if (!read_number_file(dir + "/link_group", 32, &group) || group == 0) {
            drvseam_log("drvseam: no link-notification group in %s/link_group\n", dir.c_str());
            // Set after the log call, because the failed read and the logging may both have
            // changed errno.
            errno = EINVAL;
            return -1;
        }
        if (!load_sim_port(dir, &port)) {
            errno = EINVAL;
            return -1;
        }
        // Turns a group number into its bit: group 1 gives 0x1, group 5 gives 0x10, group 32 gives
        // 0x80000000. RTMGRP_LINK above is already such a mask.
        addr->nl_groups = 1u << (group - 1);
    }
    return bind(fd, reinterpret_cast<struct sockaddr*>(addr), sizeof(*addr));
}

ssize_t drvseam_link_recv(int fd, void* buf, size_t len)
{
    struct sockaddr_nl src;
    socklen_t src_len = sizeof(src);
    // A zeroed address has no AF_NETLINK family, so if the sender were not filled in, the check
    // below would refuse the data.
    memset(&src, 0, sizeof(src));
    ssize_t n = recvfrom(fd, buf, len, 0, reinterpret_cast<struct sockaddr*>(&src), &src_len);
    if (n < 0) {
        return -1;
    }
    if (!drvseam_sender_is_driver(&src)) {
        drvseam_log("drvseam: dropped a link notification from port %u (the driver is port %u)\n",
                 src.nl_pid, drvseam_driver_port());
        // The caller must take 0 as nothing to process this time, not as the end of the stream or
        // an error.
        return 0;
    }
    return n;
}

// ------------------------------------------------------------------ spectral

namespace {
constexpr int spectral_protocol = 17;
}

int drvseam_spectral_socket()
{
    int protocol = drvseam_sim_dir().empty() ? spectral_protocol : NETLINK_USERSOCK;
    return socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);
}

namespace {

// The simulator cannot know a kernel-assigned port: the socket tells it
// with one empty NLMSG_NOOP request, and the simulator sends its sample
// messages to every port that did. A simulator that is not running yet
// never hears of the socket, which is logged.
void announce_spectral_port(int fd, uint32_t own_port)
{
    uint32_t port = 0;
    // Also records the port as the expected sender, which the samples are checked against. A
    // failure has been logged by load_sim_port() already.
    if (!load_sim_port(drvseam_sim_dir(), &port)) {
        return;
    }
    struct nlmsghdr hello;
    memset(&hello, 0, sizeof(hello));
    hello.nlmsg_len = sizeof(hello);
    hello.nlmsg_type = NLMSG_NOOP;
    hello.nlmsg_flags = NLM_F_REQUEST;
    hello.nlmsg_pid = own_port;
    struct sockaddr_nl dst;
    memset(&dst, 0, sizeof(dst));
    dst.nl_family = AF_NETLINK;
    dst.nl_pid = port;
    // A failed send is only logged: the socket is bound by now, and drvseam_spectral_bind() still
    // returns 0.
    if (sendto(fd, &hello, sizeof(hello), 0, reinterpret_cast<struct sockaddr*>(&dst), sizeof(dst)) < 0) {
        drvseam_log("drvseam: cannot announce the spectral port to the simulator (port %u): %s\n", port,
                    strerror(errno));
    }
}

}  // namespace

int drvseam_spectral_bind(int fd, struct sockaddr_nl* addr)
{
    memset(addr, 0, sizeof(*addr));
    addr->nl_family = AF_NETLINK;
    bool sim = !drvseam_sim_dir().empty();
    if (!sim) {
        // Netlink ports are unique within a protocol, so a second socket bound this way by the
        // same process fails while the first is open.
        addr->nl_pid = static_cast<uint32_t>(getpid());
        addr->nl_groups = 1;
    }
    if (bind(fd, reinterpret_cast<struct sockaddr*>(addr), sizeof(*addr)) != 0) {
        return -1;
    }
    socklen_t len = sizeof(*addr);
    // With the simulator the bind asked for port 0; this fetches the port really assigned, which
    // the announcement needs.
    if (getsockname(fd, reinterpret_cast<struct sockaddr*>(addr), &len) != 0) {
        return -1;
    }
    if (sim) {
        announce_spectral_port(fd, addr->nl_pid);
    }
    return 0;
}

// ---------------------------------------------------------------- tools

std::string drvseam_tool_path(const char* name)
{
    std::string dir = drvseam_sim_dir();
    if (!dir.empty()) {
        std::string path = dir + "/bin/" + name;
        // A tool the simulator's directory does not provide falls through to the bare name.
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return name;
}

// ------------------------------------------------------------ roots and names

std::string drvseam_sysfs_root()
{
    return drvseam_sim_dir().empty() ? std::string("/sys") : sim_path("/sys");
}

std::string drvseam_debugfs_root()
{
    return drvseam_sim_dir().empty() ? std::string("/sys/kernel/debug") : sim_path("/debug");
}

namespace {

std::string class_net_dir()
{
    return drvseam_sysfs_root() + "/class/net";
}

// Returns 0 for any failure, as 0 is no valid interface index. The name is checked before it
// becomes part of the path, so a name with a slash cannot lead out of net_dir.
unsigned sim_ifindex_of(const std::string& net_dir, const char* ifname)
{
    if (!ifname_is_valid(ifname)) {
        return 0;
    }
    unsigned long value = 0;
    if (!read_number_file(net_dir + "/" + ifname + "/ifindex", UINT32_MAX, &value)) {
        return 0;
    }
    return static_cast<unsigned>(value);
}

}  // namespace

unsigned drvseam_if_nametoindex(const char* ifname)
{
    if (drvseam_sim_dir().empty()) {
        return if_nametoindex(ifname);
    }
    unsigned index = sim_ifindex_of(class_net_dir(), ifname);
    if (index == 0) {
        // Gives callers an errno in simulator mode too, whichever step of the lookup failed.
        errno = ENODEV;
    }
    return index;
}

char* drvseam_if_indextoname(unsigned ifindex, char* ifname)
{
    if (drvseam_sim_dir().empty()) {
        return if_indextoname(ifindex, ifname);
    }
    std::string net_dir = class_net_dir();
    DIR* dir = opendir(net_dir.c_str());
    if (dir == nullptr) {
        errno = ENXIO;
        return nullptr;
    }
    char* found = nullptr;
    // Searches the directory entry by entry, since the tree maps names to indexes only. The
    // entries "." and ".." fail the name check and yield 0.
    for (struct dirent* e = readdir(dir); e != nullptr && found == nullptr; e = readdir(dir)) {
        // Entries without a usable index yield 0 as well, so a request for index 0 would match the
        // first of them; the test for 0 prevents that.
        if (ifindex != 0 && sim_ifindex_of(net_dir, e->d_name) == ifindex) {
            // A matching entry passed the name check: at most 15 characters.
            memcpy(ifname, e->d_name, strlen(e->d_name) + 1);
            found = ifname;
        }
    }
    closedir(dir);
    // errno is set after closedir(), which could otherwise overwrite it.
    if (found == nullptr) {
        errno = ENXIO;
    }
    return found;
}

// ------------------------------------------------------------------- logging

void drvseam_set_log(drvseam_log_fn fn)
{
    // Passing nullptr returns the output to standard error.
    log_fn.store(fn);
}

void drvseam_log(const char* fmt, ...)
{
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    // Loaded once into a local, so a logger changed by another thread between the test and the
    // call cannot turn into a null call.
    drvseam_log_fn fn = log_fn.load();
    if (fn != nullptr) {
        fn(line);
    } else {
        fputs(line, stderr);
    }
}
