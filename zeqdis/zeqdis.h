// zeqdis: LAN discovery responder. A server answers discovery requests on
// UDP port 32200 of one interface with its address, MAC and configured
// values; a client asks by broadcast every 5 s until a server answers, then
// every 30 s, and hands each new answer to the hotplug program.
#ifndef ZEQDIS_H
#define ZEQDIS_H

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {
#include <libubox/uloop.h>
}

#include "zeqdis_packet.h"

constexpr const char* ZEQDIS_DEFAULT_IFNAME = "br-lan";
constexpr const char* ZEQDIS_HOTPLUG_CALL = "/sbin/hotplug-call";
constexpr int ZEQDIS_SEARCH_INTERVAL_MS = 5000;
constexpr int ZEQDIS_FOUND_INTERVAL_MS = 30000;

struct zeqdis_settings {
    std::string ifname = ZEQDIS_DEFAULT_IFNAME;
    bool client = false;
    // proto, port and force of the responses this server sends.
    zeqdis_values answer;
};

// 255.255.255.255, port 32200.
sockaddr_in zeqdis_broadcast_address(void);

struct zeqdis_state;

// uloop records that lead back to their daemon state (uloop's record first).
struct zeqdis_socket {
    uloop_fd watch{};
    zeqdis_state* st = nullptr;
};
struct zeqdis_timer {
    uloop_timeout timer{};
    zeqdis_state* st = nullptr;
};

struct zeqdis_state {
    zeqdis_settings settings;
    // Where broadcasts go (the limited broadcast address in the daemon).
    sockaddr_in broadcast_to = zeqdis_broadcast_address();
    zeqdis_socket sock;  // sock.watch.fd: the socket of zeqdis_open_socket()
    zeqdis_timer request_timer;
    // Client: a response was accepted; `first` holds its values.
    bool found = false;
    zeqdis_values first;
};

// Reads the command line into `s`. Returns -1 to go on, or the exit status
// after printing the usage text.
int zeqdis_parse_options(int argc, char** argv, zeqdis_settings* s);

// The UDP socket on port 32200 bound to the interface; -1 after reporting
// the failure.
int zeqdis_open_socket(const char* ifname);

// Fills `v->ip` and `v->mac` from the interface. False (reported) when
// either cannot be read.
bool zeqdis_read_interface(const char* ifname, zeqdis_values* v);

// Path of the hotplug program: $HOTPLUG_CALL when set and not empty, else
// /sbin/hotplug-call.
const char* zeqdis_hotplug_path(void);

// Starts the hotplug program with the argument "zeqdis" and MAC, IP, PORT,
// PROTO and FORCE in its environment, without waiting for it. Returns its
// process id, or -1 (reported).
pid_t zeqdis_run_hotplug(const zeqdis_values& v);

// Handles one received datagram from `from`, as the role of `st` says.
void zeqdis_handle_datagram(zeqdis_state* st, const uint8_t* data, size_t len, const sockaddr_in* from);

// Broadcasts a request, or a response with this interface's values.
void zeqdis_broadcast_request(zeqdis_state* st);
void zeqdis_broadcast_response(zeqdis_state* st);

// Watches st->sock.watch.fd (already open) and starts the role: the client arms
// its request timer, the server announces itself once.
int zeqdis_start(zeqdis_state* st);

// Messages of the daemon, on standard output (a file or a pipe when
// detached), each pushed out at once.
void zeqdis_say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The whole program, the bus included (zeqdis_daemon.cpp, linked into the
// zeqdis executable only). Returns the exit status.
int zeqdis_main(int argc, char** argv);

#endif
