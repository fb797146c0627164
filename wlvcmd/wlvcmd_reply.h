// Printing the driver's replies to a vendor command with the response table
// of the command file.
#ifndef WLVCMD_REPLY_H
#define WLVCMD_REPLY_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "wlvcmd_table.h"

struct nl_msg;

// Reply attributes are looked at up to this number (exclusive): a larger
// ATTR_MAX is cut to it.
constexpr int WLVCMD_REPLY_ATTR_LIMIT = 100;
// Nests inside nests are printed this deep at most.
constexpr int WLVCMD_REPLY_DEPTH_MAX = 8;

// The responses expected for the current command.
struct wlvcmd_resp_info {
    std::vector<int> ids;
    const wlvcmd_table* table = nullptr;
};

// Where values go. The first value of the whole run names the interface
// and the attribute; every later one is indented instead.
struct wlvcmd_printer {
    FILE* out = stdout;
    const char* ifname = "";
    bool first_printed = false;
};

// Prints one reply message as the expected responses describe it.
void wlvcmd_print_reply(struct nl_msg* msg, const wlvcmd_resp_info& info, wlvcmd_printer* printer);

// "******HexDump len:N*********", eight bytes a line, then the rest.
void wlvcmd_hexdump(FILE* out, const uint8_t* data, size_t len);

#endif
