/*
 * Discovery over UDP broadcast, with a server and a client role sharing one socket, one decoder
 * and the event loop. Datagrams pass from on_socket to zeqdis_handle_datagram: a server answers
 * requests with its interface's current addresses, and a client runs the hotplug program for each
 * response that is news. The client's timer keeps sending requests, at an interval that depends on
 * whether a server has been found. Before zeqdis_start, the state needs its settings, an open
 * socket and the broadcast address; afterwards it must stay where it is, because uloop holds
 * pointers into it.
 */
#include "zeqdis.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ifname.h"
#include "number.h"
#include "spawn_process.h"
#include "textesc.h"

namespace {

int usage(const char* prog)
{
    fprintf(stderr, "Usage: %s [options]\nOptions:\n -i:\t\t\tinterface\n\n", prog);
    return 1;
}

// A number of the command line: its leading decimal number ("80x" is 80,
// "web" is 0).
int option_number(const char* text)
{
    return static_cast<int>(number_decimal_or_zero(text, INT_MIN, INT_MAX));
}

void take_ifname(const char* name, zeqdis_settings* s)
{
    // A bad name is no fatal error: the earlier name stays and parsing goes on.
    if (!ifname_is_valid(name)) {
        fprintf(stderr, "zeqdis: invalid interface name \"%s\", keeping \"%s\"\n", text_printable(name).c_str(),
                s->ifname.c_str());
        return;
    }
    s->ifname = name;
}

void send_packet(zeqdis_state* st, const std::string& packet, const sockaddr_in* to)
{
    // A datagram that cannot leave now is lost like one lost on the air;
    // the client asks again.
    (void)!sendto(st->sock.watch.fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(to), sizeof(*to));
}

void broadcast(zeqdis_state* st, const std::string& packet)
{
    int on = 1;
    // Without this option the kernel refuses to send to a broadcast address. It is on just for
    // this one send.
    setsockopt(st->sock.watch.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
    send_packet(st, packet, &st->broadcast_to);
    on = 0;
    setsockopt(st->sock.watch.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
}

// The response of this server, or false when the interface's addresses
// cannot be read (then there is nothing to answer).
bool build_response(const zeqdis_state* st, std::string* packet)
{
    // A copy, so the settings keep the configured values while MAC and IP are read afresh for each
    // response; a changed address shows up in the next one.
    zeqdis_values v = st->settings.answer;
    if (!zeqdis_read_interface(st->settings.ifname.c_str(), &v)) {
        return false;
    }
    *packet = zeqdis_encode_response(v);
    return true;
}

// Client: whether a response is news. The first one is kept; every later
// one that differs from it is reported too.
bool client_takes(zeqdis_state* st, const zeqdis_values& v)
{
    if (!st->found) {
        st->found = true;
        st->first = v;
        return true;
    }
    // st->first is not replaced: after A, the responses B, B, A report B twice and A not again.
    return !zeqdis_values_equal(st->first, v);
}

void on_socket(uloop_fd* f, unsigned)
{
    // Valid only while the watcher is the first member of zeqdis_socket; the timer callback relies
    // on the same layout.
    zeqdis_state* st = reinterpret_cast<zeqdis_socket*>(f)->st;
    uint8_t buf[ZEQDIS_DATAGRAM_MAX];
    sockaddr_in from{};
    socklen_t from_len = sizeof(from);
    ssize_t n = recvfrom(f->fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    // An empty datagram or a failed read is skipped. One datagram is read per call; the watch is
    // level-triggered, so any left over bring another call.
    if (n > 0 && from.sin_family == AF_INET) {
        zeqdis_handle_datagram(st, buf, static_cast<size_t>(n), &from);
    }
}

void on_request_timer(uloop_timeout* t)
{
    zeqdis_state* st = reinterpret_cast<zeqdis_timer*>(t)->st;
    zeqdis_broadcast_request(st);
    // uloop timers fire once, so each run has to arm the next.
    uloop_timeout_set(t, st->found ? ZEQDIS_FOUND_INTERVAL_MS : ZEQDIS_SEARCH_INTERVAL_MS);
}

}  // namespace

void zeqdis_say(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    fflush(stdout);
}

sockaddr_in zeqdis_broadcast_address(void)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(ZEQDIS_PORT);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    return to;
}

int zeqdis_parse_options(int argc, char** argv, zeqdis_settings* s)
{
    // Makes getopt start afresh, so the function can be called more than once in a process.
    optind = 0;
    int opt;
    while ((opt = getopt(argc, argv, "ci:p:P:f:")) != -1) {
        switch (opt) {
        case 'c':
            s->client = true;
            break;
        case 'i':
            take_ifname(optarg, s);
            break;
        case 'p':
            s->answer.port = option_number(optarg);
            break;
        case 'P':
            s->answer.has_proto = true;
            s->answer.proto = optarg;
            break;
        case 'f':
            s->answer.force = option_number(optarg);
            break;
        default:
            return usage(argv[0]);
        }
    }
    // Means go on; usage() returns 1, the status to exit with.
    return -1;
}

int zeqdis_open_socket(const char* ifname)
{
    // Non-blocking so that a read cannot stall the loop, close-on-exec so that hotplug children do
    // not inherit the socket.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("socket error!\n");
        return -1;
    }
    // Ties the socket to this interface, so that although it is bound to any address below, it
    // takes no datagrams from other networks.
    if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, ifname, static_cast<socklen_t>(strlen(ifname))) != 0) {
        perror("SO_BINDTODEVICE failed!\n");
        close(fd);
        return -1;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(ZEQDIS_PORT);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) {
        perror("bind error!\n");
        close(fd);
        return -1;
    }
    return fd;
}

// Use *v only when this returns true: if the MAC can be read but the IPv4 address cannot, v->mac
// has already been overwritten.
bool zeqdis_read_interface(const char* ifname, zeqdis_values* v)
{
    // Only a handle for the ioctls; nothing is sent through it.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("socket error!");
        return false;
    }
    ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "%s", ifname);
    bool ok = false;
    if (ioctl(fd, SIOCGIFHWADDR, &ifr) != 0) {
        perror("get mac addr failed!");
    } else {
        const auto* hw = reinterpret_cast<const unsigned char*>(ifr.ifr_hwaddr.sa_data);
        // Six pairs of digits, five colons and the NUL: 12 + 5 + 1 = 18.
        char mac[18];
        snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", hw[0], hw[1], hw[2], hw[3], hw[4], hw[5]);
        v->mac = mac;
        // The first ioctl overwrote the request's address part but not ifr_name, so the same
        // structure serves again.
        if (ioctl(fd, SIOCGIFADDR, &ifr) != 0) {
            zeqdis_say("get ip addr failed!");
        } else {
            char ip[INET_ADDRSTRLEN];
            const auto* addr = reinterpret_cast<const sockaddr_in*>(&ifr.ifr_addr);
            v->ip = inet_ntop(AF_INET, &addr->sin_addr, ip, sizeof(ip));
            ok = true;
        }
    }
    close(fd);
    return ok;
}

const char* zeqdis_hotplug_path(void)
{
    const char* path = getenv("HOTPLUG_CALL");
    return path != nullptr && *path != '\0' ? path : ZEQDIS_HOTPLUG_CALL;
}

pid_t zeqdis_run_hotplug(const zeqdis_values& v)
{
    const std::string vars[] = {"MAC=" + v.mac, "IP=" + v.ip, "PORT=" + std::to_string(v.port),
                                "PROTO=" + v.proto, "FORCE=" + std::to_string(v.force)};
    // These pointers lead into vars, which therefore has to live until spawn_start returns.
    const char* env[] = {vars[0].c_str(), vars[1].c_str(), vars[2].c_str(), vars[3].c_str(), vars[4].c_str(), nullptr};
    const char* argv[] = {zeqdis_hotplug_path(), "zeqdis", nullptr};
    spawn_request req{argv, env, nullptr, 0, 0, nullptr};
    spawn_child child;
    // The loop reaps the child; nobody waits for the hotplug scripts.
    if (spawn_start(&req, &child) != 0) {
        zeqdis_say("hotplug fork failed!\n");
        return -1;
    }
    return child.pid;
}

void zeqdis_handle_datagram(zeqdis_state* st, const uint8_t* data, size_t len, const sockaddr_in* from)
{
    zeqdis_packet packet;
    if (!zeqdis_decode(data, len, &packet)) {
        return;
    }
    if (!st->settings.client) {
        std::string response;
        // The type is tested first, so the interface is read only for a request. The answer goes
        // to the sender alone, not to the whole network.
        if (packet.type == ZEQDIS_TYPE_REQUEST && build_response(st, &response)) {
            send_packet(st, response, from);
        }
        return;
    }
    zeqdis_values v;
    // The order matters: client_takes records the first response it sees, so it may run only after
    // parsing has succeeded. Otherwise a malformed packet could become the one that later
    // responses are compared with.
    if (packet.type == ZEQDIS_TYPE_RESPONSE && zeqdis_parse_response(packet.payload, packet.payload_len, &v) &&
        client_takes(st, v)) {
        zeqdis_run_hotplug(v);
    }
}

void zeqdis_broadcast_request(zeqdis_state* st)
{
    broadcast(st, zeqdis_encode_request());
}

void zeqdis_broadcast_response(zeqdis_state* st)
{
    std::string response;
    if (build_response(st, &response)) {
        broadcast(st, response);
    }
}

int zeqdis_start(zeqdis_state* st)
{
    st->sock.watch.cb = on_socket;
    st->sock.st = st;
    if (uloop_fd_add(&st->sock.watch, ULOOP_READ) != 0) {
        return -1;
    }
    if (st->settings.client) {
        st->request_timer.timer.cb = on_request_timer;
        st->request_timer.st = st;
        // The first request leaves only after this interval, not from within this call.
        uloop_timeout_set(&st->request_timer.timer, ZEQDIS_SEARCH_INTERVAL_MS);
    } else {
        // An unasked announcement, so clients already listening need not wait for their next
        // request.
        zeqdis_broadcast_response(st);
    }
    return 0;
}
