// Driver faults the simulator makes on purpose (sim_fault.cpp), set from the
// scene's "faults" or with `wifisim ctl DIR fault ...`: requests that get no
// answer, errors, mangled attributes and buffers, scans that never end, and
// a driver that dies in the middle of an exchange.
#ifndef SIM_SIM_FAULT_H
#define SIM_SIM_FAULT_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "drvseam_ioctl.h"

namespace wifisim {

struct sim;
using bytes = std::vector<uint8_t>;

enum class fault_kind {
    silent,         // the request is taken and never answered
    error,          // answered with an error
    truncate,       // the answer's attributes (or ioctl buffers) cut to half
    oversize,       // the answer's attributes (or ioctl buffers) 256 bytes too long
    endless_scan,   // the scan a request starts never ends
    exit,           // the simulator exits on the request, before answering
};

struct fault {
    fault_kind kind = fault_kind::error;
    int err = 0;                // the errno of an error fault
    std::string on = "any";     // "ioctl", "nl80211", "ctrl", "vendor" or "any"
    int64_t request = -1;       // ioctl request, command or vendor sub-command; -1 every one
    int64_t left = -1;          // requests it still takes; -1 no limit
    uint64_t hits = 0;
};

// A request as the faults see it.
struct fault_target {
    const char* kind;           // "ioctl", "nl80211" or "ctrl"
    uint32_t number;            // the ioctl request or the command
    int64_t vendor_subcmd;      // of an NL80211_CMD_VENDOR, else -1
};

struct fault_state {
    std::vector<fault> list;    // the first that matches a request takes it
    std::vector<int> held;      // ioctl connections left without their answer
};

// Reads the scene's "faults" into the simulator; false with *error naming
// the entry that is wrong.
bool fault_load_scene(sim* s, const nlohmann::json& faults, std::string* error);

// The fault that takes this request (counted), or false.
bool fault_take(sim* s, const fault_target& t, fault* out);
// Whether a request taken by the fault still gets an answer (silent and
// exit faults give none).
bool fault_answers(const fault& f);
// The fault's name, as requests records and `fault list` show it.
std::string fault_name(fault_kind kind);

// An exit fault: the simulator ends at once, leaving its files as a driver
// that died would (exit status 3).
[[noreturn]] void fault_exit(sim* s);
// A silent ioctl: the connection stays open without an answer until the
// faults are cleared (the oldest goes when too many are held).
void fault_hold(sim* s, int fd);

// What the fault does to an answer that is sent: a netlink reply's
// attributes, an ioctl answer's buffers. An endless scan keeps the scans
// that the request started (vendor scan-done events queued from `first`
// on, or the named radio's wireless-extensions scan) running.
void fault_mangle_attrs(const fault& f, bytes* attrs);
void fault_apply_ioctl(sim* s, const fault& f, const drvseam_ioctl_request& req, drvseam_ioctl_answer* ans);
void fault_hold_vendor_scans(sim* s, const fault& f, size_t first);

// `wifisim ctl DIR fault ...` (the words after "fault"): the status, its
// output in *out.
int fault_ctl(sim* s, const std::vector<std::string>& words, std::string* out);

// The netlink port a simulator that died in DIR had (its DIR/port file is
// still there), so one that comes back is the same peer; 0 for none.
uint32_t fault_previous_port(const std::string& dir);

}  // namespace wifisim

#endif
