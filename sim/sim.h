// The running simulator: its scene, its sockets and what it has been asked.
#ifndef SIM_SIM_H
#define SIM_SIM_H

#include <sys/un.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "drvseam_ioctl.h"
#include "scene.h"
#include "spectral_records.h"
#include "sim_fault.h"

namespace wifisim {

// Requests kept for `wifisim ctl DIR requests`; older ones are dropped first.
constexpr size_t MAX_RECORDED_REQUESTS = 65536;

// A vendor event the simulator sends later: a scan-done when its scan's
// time is over (cookie set), a capability event after the request that
// asked for it has been answered.
struct pending_event {
    int64_t due_ms;             // monotonic clock
    uint32_t subcmd;
    bytes data;                 // vendor data
    std::string ifname;
    uint64_t cookie;            // of a scan-done, else 0
};

struct sim {
    std::string dir;
    scene sc;
    int nl_fd = -1;             // USERSOCK socket: requests in, replies and events out
    uint32_t port = 0;          // its port, written to DIR/port
    int ioctl_fd = -1;          // DIR/ioctl.sock, listening
    int ctl_fd = -1;            // DIR/ctl.sock, listening
    std::deque<std::string> requests;   // one JSON object per request
    // The CFR capture stream (sim_cfr.cpp), when the scene has one.
    std::string cfr_path;
    int cfr_fd = -1;            // the FIFO, held open for reading and writing
    int cfr_timer_fd = -1;      // ticks at the scene's record rate
    uint32_t cfr_record_size = 0;
    uint32_t cfr_seq = 0;
    std::vector<pending_event> pending;
    uint64_t next_cookie = 0x5c0000001ULL;   // of the next vendor scan
    int64_t started_ms = 0;     // monotonic clock; derived survey counters count from here
    // Spectral sample messages (sim_spectral.cpp): the ports of the
    // spectral sockets that announced themselves, the air clock of the
    // reports (microseconds of sampled air) and when the next batch is due.
    std::vector<uint32_t> spectral_listeners;
    uint64_t spectral_air_us = 0;
    int64_t spectral_due_ms = 0;
    fault_state faults;         // the driver faults set (sim_fault.cpp)
};

// Appends one request record.
void record_request(sim* s, const nlohmann::json& entry);

// The radio and, for a VAP, the VAP of an interface index or name; false
// when the simulator has no such interface (*vap is null for a radio).
bool find_interface(const sim& s, unsigned ifindex, const scene_radio** radio, const scene_vap** vap);
bool find_interface(const sim& s, const std::string& ifname, const scene_radio** radio, const scene_vap** vap);
bool find_interface(sim* s, const std::string& ifname, scene_radio** radio, scene_vap** vap);

// Whether a PHY mode (VAP parameter 316) puts the 40 MHz secondary below
// the primary ("...40MINUS").
bool phy_mode_below(int mode);

// Milliseconds on the monotonic clock.
int64_t now_ms();

// A radio's survey: the scene's entries when it has any, else those the
// air model derives, counted since the simulator started.
std::vector<scene_survey> radio_survey(const sim& s, const scene_radio& radio);

// The frequency (MHz) of a channel number in a band ("2.4", "5", "6").
uint32_t chan_to_freq(const std::string& band, int chan);
// The wireless-device id of a VAP (or of the radio itself for null).
uint64_t wdev_of(const scene_radio& radio, const scene_vap* vap);

// The scene's radios as `wifisim ctl DIR state` prints them.
nlohmann::json state_json(const sim& s);

// -------------------------------------------------------------- stations

// A neighbour's elements as it sends them: the SSID element first, then
// the scene's raw elements and those of its fields.
bytes neighbour_elements(const scene_neighbour& n);

// The station view of a VAP, or nullptr.
const scene_station* find_station(const sim& s, const std::string& ifname);
// The SSID and frequency a station VAP reports: those of the BSS it is
// associated with, "" and 0 while it is not.
void station_link(const sim& s, const scene_station& st, std::string* ssid, uint32_t* freq);
// Attribute sets of the GET_STATION dump (its access point, while
// associated) and of the GET_SCAN dump (every neighbour, the associated one
// marked and heard at the station's signal).
std::vector<bytes> station_peer_entries(const scene_vap& vap, const scene_station& st);
std::vector<bytes> station_scan_entries(const sim& s, const scene_vap& vap, const scene_station& st);
// The GET_SCAN dump of another VAP: every neighbour in its radio's band.
std::vector<bytes> air_scan_entries(const sim& s, const scene_radio& radio, const scene_vap& vap);
// `wifisim ctl DIR station IFNAME signal DBM` and `... roam BSSID|-` (a
// roam hears the new neighbour at its scene signal; "-" leaves the BSS):
// an error text, or "".
std::string station_set_signal(sim* s, const std::string& ifname, int dbm);
std::string station_roam(sim* s, const std::string& ifname, const std::string& bssid);

// ---------------------------------------------------------- unix sockets

// The address of a socket path; false when the path is too long for one.
bool unix_address(const std::string& path, struct sockaddr_un* addr);
// A non-blocking, close-on-exec socket of TYPE listening at PATH (a stale
// one is replaced): the descriptor, or -1 with *error set.
int unix_listen(const std::string& path, int type, std::string* error);

// --------------------------------------------------------------- sysfs

// Creates DIR/sys/class/net (replacing an earlier tree) and DIR/debug.
bool sysfs_create(const sim& s, std::string* error);

// -------------------------------------------------------------- netlink

bool netlink_open(sim* s, std::string* error);
// Reads and answers every request waiting on the netlink socket.
void netlink_serve(sim* s);
// Answers one received batch of netlink messages (4-byte aligned) from a
// port.
void netlink_handle(sim* s, uint8_t* batch, size_t len, uint32_t from);
// Multicasts a vendor event raised on an interface ("" for none); an error
// text, or "" when sent.
std::string netlink_vendor_event(sim* s, uint32_t subcmd, const bytes& data, const std::string& ifname);
// Multicasts a link notification of an interface.
std::string netlink_link_event(sim* s, const std::string& ifname);

// ---------------------------------------------------------------- ioctls

bool ioctl_open(sim* s, std::string* error);
// Answers one request on an accepted connection and closes it.
void ioctl_serve(sim* s, int fd);

// One ioctl being answered: the interface it names (vap null for a radio),
// the request, the answer to fill and its record for `ctl requests`, where
// a handler adds what it decoded. A handler returns 0 or an errno value.
struct ioctl_call {
    sim* s;
    scene_radio* radio;
    scene_vap* vap;
    const drvseam_ioctl_request* req;
    drvseam_ioctl_answer* ans;
    nlohmann::json* record;
};

// Little-endian fields of fixed parts and records (platform/wire): put_le
// appends N bytes, get_le reads N bytes at AT (missing bytes read as 0).
void put_le(bytes* out, uint64_t v, size_t n);
uint64_t get_le(const bytes& in, size_t at, size_t n);

// Wireless extensions and the channel tables (sim_wext.cpp).
int answer_iwfreq(ioctl_call* c);
int answer_iwrange(ioctl_call* c);
int answer_chaninfo(ioctl_call* c);
int answer_chaninfo_160(ioctl_call* c);
int answer_scan_trigger(ioctl_call* c);
int answer_scan_results(ioctl_call* c);
int answer_scan_cancel(ioctl_call* c);
int answer_vendor_survey(ioctl_call* c);

// --------------------------------------------------------------- control

bool ctl_open(sim* s, std::string* error);
// Runs one control request (JSON array of words) into a reply frame.
std::string ctl_handle(sim* s, const std::string& request);
// Sends the reply frame on a control connection and closes it.
void ctl_answer(int fd, const std::string& frame);
// The client side: `wifisim ctl DIR WORDS...`; the exit status.
int ctl_client(const std::string& dir, const std::vector<std::string>& words);

// ------------------------------------------------------------ cfg driver

// A vendor request (vendor id 0x001374) that the driver may answer itself
// (sim_cfg.cpp): the interface it names, its sub-command and vendor-data
// attributes; a handler sets reply (the answer carries reply_data as its
// vendor data) and adds what it decoded to *record.
struct vendor_call {
    sim* s;
    scene_radio* radio;
    scene_vap* vap;
    uint32_t subcmd;
    const std::map<uint16_t, bytes>* data;
    nlohmann::json* record;
    bool reply = false;
    bytes reply_data;
};

// True when the sub-command is one the driver answers (generic get/set 74
// and 75, vendor scan 106, set channel 147, RROP 163), with *err its answer
// (0 or -errno).
bool vendor_builtin(vendor_call* c, int* err);
// NL80211_CMD_ABORT_SCAN on a radio: its pending vendor scan ends at once
// with an aborted scan-done event; -ENOENT without one.
int cfg_abort_scan(sim* s, scene_radio* radio);
// Multicasts the capability event of a radio (a VAP raises it: the one
// named, or the radio's first AP VAP); an error text or "".
std::string cfg_capability_event(sim* s, const std::string& ifname);
// Sends the pending events that are due; the milliseconds until the next
// one, -1 when none is pending.
int cfg_tick(sim* s);

// -------------------------------------------------------------- spectral

// A spectral socket announced itself (an empty NLMSG_NOOP request from its
// port): it receives the sample messages from now on.
void spectral_register(sim* s, uint32_t port);
// The sample message the radio's FFT reports at air time AIR_US (the
// microseconds of sampled air): the 20 MHz of its current channel with the
// interferers it hears drawn into the bins.
spectral_samp_msg spectral_report(const scene& sc, const scene_radio& radio, uint64_t air_us);
// Sends the reports due to the listeners while a radio's spectral scan
// runs; the milliseconds until the next batch, -1 when no scan runs.
int spectral_tick(sim* s);
// Sends one interference indication of a radio (a report with int_type
// TYPE and dcs_enabled DCS) to the spectral sockets; an error text or "".
std::string spectral_indication(sim* s, const std::string& radio, uint8_t type, uint8_t dcs);

// ------------------------------------------------------------------- CFR

// Creates the FIFO DIR/debug/kfw/cfr<radio>/cfr_dump0 of the scene's "cfr"
// radio and starts its record timer; true at once when the scene has no
// CFR stream.
bool cfr_open(sim* s, std::string* error);
// Writes the records due since the last tick of cfr_timer_fd.
void cfr_tick(sim* s);
// Closes the stream and removes the FIFO.
void cfr_close(sim* s);

// ----------------------------------------------------------------- tools

// Writes DIR/bin/iwpriv, iwconfig and iwlist, which run `wifisim tool DIR
// NAME ARGS...`.
bool tools_install(const sim& s, std::string* error);
// Runs one tool's argument vector (its name first) on the simulator: the
// tool's exit status, its output in *out; the vector is recorded.
int tool_run(sim* s, const std::vector<std::string>& argv, std::string* out);

// ------------------------------------------------------------------- run

// `wifisim run DIR SCENE`; the exit status.
int run_simulator(const std::string& dir, const std::string& scene_path);

}  // namespace wifisim

#endif
