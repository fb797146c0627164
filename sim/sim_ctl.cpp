// `wifisim ctl`: the control socket DIR/ctl.sock. A client sends its words
// as a JSON array and closes its side; the simulator answers
// {"status": N, "output": TEXT} and closes. Status 0 is success, 1 a
// failure, 2 a usage error.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim.h"
#include "sim_air.h"
#include "sim_attrs.h"
#include "textesc.h"

namespace wifisim {

namespace {

using json = nlohmann::json;
using words = std::vector<std::string>;

// Sent back with STATUS_USAGE whenever no table row fits the words, and by handlers that reject
// the form of an argument. A well-formed word that names nothing in the scene gets its own message
// and STATUS_FAILED instead.
const char usage_text[] =
    "usage: wifisim ctl DIR requests\n"
    "       wifisim ctl DIR state\n"
    "       wifisim ctl DIR air [RADIO]\n"
    "       wifisim ctl DIR event vendor SUBCMD HEXDATA|- IFNAME|-\n"
    "       wifisim ctl DIR event link IFNAME\n"
    "       wifisim ctl DIR event capability IFNAME\n"
    "       wifisim ctl DIR station IFNAME signal DBM\n"
    "       wifisim ctl DIR station IFNAME roam BSSID|-\n"
    "       wifisim ctl DIR vap IFNAME down|up\n"
    "       wifisim ctl DIR neighbour add JSON\n"
    "       wifisim ctl DIR neighbour remove BSSID\n"
    "       wifisim ctl DIR interferer NAME on|off\n"
    "       wifisim ctl DIR spectral RADIO indication TYPE DCS\n"
    "       wifisim ctl DIR fault FAULT [ON [REQUEST]] [count N]\n"
    "       wifisim ctl DIR fault list|clear\n";

constexpr int STATUS_FAILED = 1;
constexpr int STATUS_USAGE = 2;

// One row of a dispatch table. word_count covers the whole message from w[0], also in the tables
// for second-level verbs, so "event link IFNAME" counts 3. run_from checks it before calling run,
// which is why handlers index w up to word_count - 1 without looking at its size.
struct verb {
    const char* name;
    size_t word_count;   // including the verb
    int (*run)(sim* s, const words& w, std::string* out);
};

int run_requests(sim* s, const words& /*w*/, std::string* out)
{
    for (const std::string& line : s->requests) {
        *out += line + "\n";
    }
    return 0;
}

int run_state(sim* s, const words& /*w*/, std::string* out)
{
    *out = state_json(*s).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    return 0;
}

// The air model's view of one radio (with the survey it reports), or of
// every radio as an array.
int run_air(sim* s, const words& w, std::string* out)
{
    // The two "air" rows in verbs both lead here: one word collects every radio, two words keep
    // only the radio whose name matches w[1].
    json all = json::array();
    for (const scene_radio& r : s->sc.radios) {
        if (w.size() == 1 || r.name == w[1]) {
            json air = air_json(s->sc, r);
            air["survey"] = json::array();
            for (const scene_survey& sv : radio_survey(*s, r)) {
                air["survey"].push_back({{"freq", sv.freq}, {"noise", sv.noise}, {"time", sv.time}, {"busy", sv.busy},
                                         {"rx", sv.rx}, {"tx", sv.tx}, {"in_use", sv.in_use}});
            }
            all.push_back(air);
        }
    }
    // Only a named radio can be missing. Without a name, a scene with no radios is answered with
    // an empty array and status 0.
    if (w.size() == 2 && all.empty()) {
        *out = "no radio \"" + text_printable(w[1].data(), w[1].size()) + "\" in this scene\n";
        return STATUS_FAILED;
    }
    *out = (w.size() == 2 ? all[0] : all).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    return 0;
}

// Base 0 lets the prefix choose the radix: "16" and "0x10" both give 16, while "010" is octal and
// gives 8. *value is written only on success.
bool parse_u32(const std::string& text, uint32_t* value)
{
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an old error would otherwise look
    // like a bad number.
    errno = 0;
    unsigned long long v = strtoull(text.c_str(), &end, 0);
    // Empty text would pass the end check and read as 0. The sign is refused because strtoull
    // accepts it and wraps: "-18446744073709551615" would come out as 1, within range.
    if (text.empty() || text[0] == '-' || errno != 0 || *end != '\0' || v > UINT32_MAX) {
        return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

// Fills *out with the failure text of a send, or nothing.
int sent(const std::string& failure, std::string* out)
{
    if (failure.empty()) {
        return 0;
    }
    *out = failure + "\n";
    return STATUS_FAILED;
}

int run_vendor_event(sim* s, const words& w, std::string* out)
{
    uint32_t subcmd = 0;
    bytes data;
    // A "-" for the data skips from_hex and leaves data empty. In the same way a "-" for IFNAME is
    // passed on as an empty name.
    if (!parse_u32(w[2], &subcmd) || (w[3] != "-" && !from_hex(w[3], &data))) {
        *out = usage_text;
        return STATUS_USAGE;
    }
    return sent(netlink_vendor_event(s, subcmd, data, w[4] == "-" ? "" : w[4]), out);
}

int run_link_event(sim* s, const words& w, std::string* out)
{
    return sent(netlink_link_event(s, w[2]), out);
}

int run_capability_event(sim* s, const words& w, std::string* out)
{
    return sent(cfg_capability_event(s, w[2]), out);
}

// Matched against word 1, after "event"; the counts still include "event" itself.
const verb event_verbs[] = {
    {"vendor", 5, run_vendor_event},
    {"link", 3, run_link_event},
    {"capability", 3, run_capability_event},
};

int run_station_signal(sim* s, const words& w, std::string* out)
{
    char* end = nullptr;
    errno = 0;
    long dbm = strtol(w[3].c_str(), &end, 10);
    // The empty word needs its own test: strtol returns 0 for it with end on the terminator, and 0
    // is a permitted level.
    if (w[3].empty() || errno != 0 || *end != '\0' || dbm < -128 || dbm > 0) {
        *out = usage_text;
        return STATUS_USAGE;
    }
    return sent(station_set_signal(s, w[1], static_cast<int>(dbm)), out);
}

int run_station_roam(sim* s, const words& w, std::string* out)
{
    return sent(station_roam(s, w[1], w[3]), out);
}

// After "station IFNAME".
const verb station_verbs[] = {
    {"signal", 4, run_station_signal},
    {"roam", 4, run_station_roam},
};

// Sets a VAP down or up, as SIOCGIFFLAGS then reports it, and tells the
// link-notification group when the scene has one.
int run_vap_state(sim* s, const words& w, std::string* out)
{
    // find_interface can succeed and still leave vap null, so both results are tested before
    // vap->up is touched.
    scene_radio* radio = nullptr;
    scene_vap* vap = nullptr;
    if (w[2] != "down" && w[2] != "up") {
        *out = usage_text;
        return STATUS_USAGE;
    }
    if (!find_interface(s, w[1], &radio, &vap) || vap == nullptr) {
        *out = "no VAP \"" + text_printable(w[1].data(), w[1].size()) + "\" in this scene\n";
        return STATUS_FAILED;
    }
    // The flag changes before the notification goes out. If the send then fails, the client gets
    // status 1 but the VAP keeps its new state.
    vap->up = w[2] == "up";
    return s->sc.link_group == 0 ? 0 : sent(netlink_link_event(s, w[1]), out);
}

// A network appears (or one of the same BSSID changes): the scans and the
// air model see it from now on.
int run_neighbour_add(sim* s, const words& w, std::string* out)
{
    // Parsed into a local first, so bad JSON leaves the scene's list as it was.
    scene_neighbour n;
    std::string error;
    if (!scene_parse_neighbour(w[2], &n, &error)) {
        *out = error + "\n";
        return STATUS_FAILED;
    }
    auto same = std::find_if(s->sc.neighbours.begin(), s->sc.neighbours.end(), [&n](const scene_neighbour& o) {
        return std::equal(o.bssid, o.bssid + 6, n.bssid);
    });
    // A match on all six BSSID bytes overwrites the whole entry in its place in the list; nothing
    // of the old entry is merged in. Otherwise the network goes to the end.
    if (same != s->sc.neighbours.end()) {
        *same = n;
    } else {
        s->sc.neighbours.push_back(n);
    }
    return 0;
}

// A network goes away: scans and the air model no longer see it, and a
// station VAP associated with it leaves.
int run_neighbour_remove(sim* s, const words& w, std::string* out)
{
    uint8_t mac[6];
    // mac is filled only when parse_mac succeeds, and the null result covers both a malformed
    // address and an unknown one.
    const scene_neighbour* n = parse_mac(w[2], mac) ? scene_find_neighbour(s->sc, mac) : nullptr;
    if (n == nullptr) {
        *out = "no neighbour BSS \"" + text_printable(w[2].data(), w[2].size()) + "\" in this scene\n";
        return STATUS_FAILED;
    }
    for (scene_station& st : s->sc.stations) {
        // Only clears the flag: a station that was not associated stays so, and one associated
        // with another BSSID keeps its state.
        st.associated = st.associated && !std::equal(mac, mac + 6, st.bssid);
    }
    // n points into the neighbours vector, so its distance from data() is the index to erase: the
    // third entry gives 2. The erase invalidates n, so it has to be the last use.
    s->sc.neighbours.erase(s->sc.neighbours.begin() + (n - s->sc.neighbours.data()));
    return 0;
}

// After "neighbour".
const verb neighbour_verbs[] = {
    {"add", 3, run_neighbour_add},
    {"remove", 3, run_neighbour_remove},
};

int run_interferer(sim* s, const words& w, std::string* out)
{
    if (w[2] != "on" && w[2] != "off") {
        *out = usage_text;
        return STATUS_USAGE;
    }
    // Stops at the first interferer of that name. Setting the state it already has also succeeds.
    for (scene_interferer& in : s->sc.interferers) {
        if (in.name == w[1]) {
            in.on = w[2] == "on";
            return 0;
        }
    }
    *out = "no interferer \"" + text_printable(w[1].data(), w[1].size()) + "\" in this scene\n";
    return STATUS_FAILED;
}

// A number from LO to HI, the whole word decimal; false otherwise.
bool small_number(const std::string& word, long lo, long hi, long* value)
{
    char* end = nullptr;
    errno = 0;
    *value = strtol(word.c_str(), &end, 10);
    // *value has been assigned even when this is false, so callers may use it only after a true
    // result. The empty word is refused here because strtol would turn it into 0.
    return !word.empty() && errno == 0 && *end == '\0' && *value >= lo && *value <= hi;
}

// `spectral RADIO indication TYPE DCS`: one interference indication
// (int_type TYPE, dcs_enabled DCS) from the radio to the spectral sockets.
int run_spectral_indication(sim* s, const words& w, std::string* out)
{
    long type = 0;
    long dcs = 0;
    // Both upper limits are 255, so the casts to uint8_t below lose nothing. TYPE starts at 1, DCS
    // at 0.
    if (w[2] != "indication" || !small_number(w[3], 1, 255, &type) || !small_number(w[4], 0, 255, &dcs)) {
        *out = usage_text;
        return STATUS_USAGE;
    }
    return sent(spectral_indication(s, w[1], static_cast<uint8_t>(type), static_cast<uint8_t>(dcs)), out);
}

// Runs the row whose name equals w[at] and whose word_count equals the full length of w. For
// "station IFNAME signal -60", at is 2 and the length 4, which selects run_station_signal.
int run_from(const verb* table, size_t count, size_t at, sim* s, const words& w, std::string* out)
{
    for (size_t i = 0; i < count; i++) {
        // The size test comes first because w may be shorter than at + 1, or empty.
        if (w.size() > at && w[at] == table[i].name && w.size() == table[i].word_count) {
            return table[i].run(s, w, out);
        }
    }
    *out = usage_text;
    return STATUS_USAGE;
}

int run_event(sim* s, const words& w, std::string* out)
{
    return run_from(event_verbs, std::size(event_verbs), 1, s, w, out);
}

int run_neighbour(sim* s, const words& w, std::string* out)
{
    return run_from(neighbour_verbs, std::size(neighbour_verbs), 1, s, w, out);
}

// "air" has two rows because its argument is optional. "neighbour" can be matched here with a
// fixed 3 since both of its subcommands have three words; a subcommand of another length would
// never reach run_neighbour.
const verb verbs[] = {
    {"requests", 1, run_requests},
    {"state", 1, run_state},
    {"air", 1, run_air},
    {"air", 2, run_air},
    {"vap", 3, run_vap_state},
    {"neighbour", 3, run_neighbour},
    {"interferer", 3, run_interferer},
    {"spectral", 5, run_spectral_indication},
};

// "event", "tool", "fault" and "station" are picked out before the table, which needs one exact
// length per row. "tool" and "fault" handlers receive the words without the verb, the others the
// full list. An empty list falls through to run_from and yields the usage text.
int run_words(sim* s, const words& w, std::string* out)
{
    if (!w.empty() && w[0] == "event") {
        return run_event(s, w, out);
    }
    if (!w.empty() && w[0] == "tool") {
        return tool_run(s, words(w.begin() + 1, w.end()), out);
    }
    if (!w.empty() && w[0] == "fault") {
        return fault_ctl(s, words(w.begin() + 1, w.end()), out);
    }
    if (!w.empty() && w[0] == "station") {
        return run_from(station_verbs, std::size(station_verbs), 2, s, w, out);
    }
    return run_from(verbs, std::size(verbs), 0, s, w, out);
}

std::string reply(int status, const std::string& output)
{
    // With the replace handler, invalid UTF-8 in the output becomes U+FFFD; the default handler
    // would throw.
    return json{{"status", status}, {"output", output}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

// ----------------------------------------------------------- client side

bool connect_ctl(const std::string& dir, int* fd, std::string* error)
{
    std::string path = dir + "/ctl.sock";
    struct sockaddr_un addr;
    if (!unix_address(path, &addr)) {
        *error = "directory path too long for a socket: " + path;
        return false;
    }
    *fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // On success the caller owns *fd. On failure it is already closed here, and the message is
    // built before close() can change errno.
    if (*fd < 0 || connect(*fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        *error = std::string("cannot reach the simulator at ") + path + ": " + strerror(errno);
        if (*fd >= 0) {
            close(*fd);
        }
        return false;
    }
    return true;
}

bool send_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL turns a peer that has gone away into an error return instead of a SIGPIPE
        // that would end the process. A short send just advances done and loops.
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string read_all(int fd)
{
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read error ends the text just as end of stream does. ctl_client notices a cut-off
        // answer because it no longer parses as JSON.
        if (n <= 0) {
            return text;
        }
        text.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

bool ctl_open(sim* s, std::string* error)
{
    s->ctl_fd = unix_listen(s->dir + "/ctl.sock", SOCK_STREAM, error);
    return s->ctl_fd >= 0;
}

std::string ctl_handle(sim* s, const std::string& request)
{
    // Parsing without exceptions gives a discarded value for bad JSON, which is not an array and
    // so ends in the usage reply, as does any element that is not a string.
    json w = json::parse(request, nullptr, false);
    words list;
    bool ok = w.is_array();
    for (size_t i = 0; ok && i < w.size(); i++) {
        ok = w[i].is_string();
        if (ok) {
            list.push_back(w[i].get<std::string>());
        }
    }
    if (!ok) {
        return reply(STATUS_USAGE, usage_text);
    }
    std::string out;
    int status = run_words(s, list, &out);
    return reply(status, out);
}

// Sends a reply on a control connection and closes it.
void ctl_answer(int fd, const std::string& frame)
{
    // send_all treats EAGAIN as a failure, so the socket is made blocking first; otherwise a reply
    // larger than the socket buffer would be cut short. The descriptor is closed whatever the
    // outcome, so the caller must not use it again.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    send_all(fd, frame);
    close(fd);
}

int ctl_client(const std::string& dir, const std::vector<std::string>& w)
{
    int fd = -1;
    std::string error;
    if (!connect_ctl(dir, &fd, &error)) {
        fprintf(stderr, "wifisim: %s\n", error.c_str());
        return STATUS_FAILED;
    }
    bool sent_ok = send_all(fd, json(w).dump(-1, ' ', false, json::error_handler_t::replace));
    // Closing only the write side marks the end of the request and keeps the read side open for
    // the answer.
    shutdown(fd, SHUT_WR);
    std::string text = sent_ok ? read_all(fd) : std::string();
    close(fd);
    json r = json::parse(text, nullptr, false);
    // An unsent request leaves text empty, which fails to parse and ends here too, together with
    // truncated or misshapen answers.
    if (!r.is_object() || !r.contains("status") || !r["status"].is_number_integer() || !r.contains("output") ||
        !r["output"].is_string()) {
        fprintf(stderr, "wifisim: no answer from the simulator in %s\n", dir.c_str());
        return STATUS_FAILED;
    }
    int status = r["status"].get<int>();
    fputs(r["output"].get_ref<const std::string&>().c_str(), status == 0 ? stdout : stderr);
    return status;
}

}  // namespace wifisim
