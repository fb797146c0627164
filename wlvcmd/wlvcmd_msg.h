// Building one vendor command: the nl80211 vendor message of a command entry
// and the typed attributes that the script adds to its vendor data.
#ifndef WLVCMD_MSG_H
#define WLVCMD_MSG_H

#include <vector>

#include "wlvcmd_options.h"
#include "wlvcmd_table.h"

struct nl_msg;
struct nlattr;

constexpr int WLVCMD_NL80211_CMD_VENDOR = 103;
constexpr int WLVCMD_ATTR_IFINDEX = 3;
constexpr int WLVCMD_ATTR_VENDOR_ID = 195;
constexpr int WLVCMD_ATTR_VENDOR_SUBCMD = 196;
constexpr int WLVCMD_ATTR_VENDOR_DATA = 197;
constexpr uint32_t WLVCMD_VENDOR_ID = 0x1374;
constexpr int WLVCMD_ATTR_LINK_ID = 99;
constexpr size_t WLVCMD_BLOB_MAX = 256;

// Result of a command that could not be built.
constexpr int WLVCMD_BUILD_FAILED = -95;

// One command being built; the message is freed with the request.
struct wlvcmd_request {
    struct nl_msg* msg = nullptr;
    struct nlattr* vendor_data = nullptr;   // nullptr for raw sub-commands
    bool raw = false;
    std::vector<struct nlattr*> nests;      // open nests, innermost last
    std::vector<int> responses;             // response ids to print

    wlvcmd_request() = default;
    wlvcmd_request(const wlvcmd_request&) = delete;
    wlvcmd_request& operator=(const wlvcmd_request&) = delete;
    ~wlvcmd_request();
};

// True for the sub-commands whose vendor data is empty.
bool wlvcmd_is_raw_subcmd(int subcmd);

// Starts the message of `command` (an entry of `cmd`) for the interface of
// `common`: vendor id, sub-command, interface index, the vendor data, the
// link id and the command's default attributes. Returns 0, -1 when the link
// id could not be added, or WLVCMD_BUILD_FAILED.
int wlvcmd_start_request(const wlvcmd_common& common, int family, const wlvcmd_table& cmd,
                         const wlvcmd_entry& command, wlvcmd_request* req);

// Adds one attribute from a value text (an argument or a default). False
// after printing why.
bool wlvcmd_add_attribute(wlvcmd_request* req, const wlvcmd_entry& attr, const char* text);

// Reads the command's script options (command table; the response table
// for the word after --RESPONSE) up to --END_CMD, then closes the vendor
// data. Returns 0 when the message is ready, else WLVCMD_BUILD_FAILED.
int wlvcmd_read_command(const wlvcmd_table& cmd, const wlvcmd_table& rsp, wlvcmd_args* args,
                        wlvcmd_request* req);

#endif
