/*
 * Provides the common ground of the simulator: finding radios and VAPs in the scene, channel and
 * id arithmetic, the log of requests, a JSON view of the state, listening unix sockets and a
 * sysfs-like tree on disk. The lookups by index and by name share one search, so they agree on
 * what a hit means: a null VAP pointer stands for the radio itself. The JSON view and the file
 * tree are both built from the scene held in the sim object. Opening a socket and writing the tree
 * report failure through the return value and an error text.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include <algorithm>

#include <filesystem>
#include <fstream>

#include "sim.h"
#include "sim_air.h"
#include "sim_attrs.h"

namespace wifisim {

void record_request(sim* s, const nlohmann::json& entry)
{
    // Dropping the oldest entry first keeps the log at no more than MAX_RECORDED_REQUESTS, so a
    // long run does not grow without bound.
    if (s->requests.size() >= MAX_RECORDED_REQUESTS) {
        s->requests.pop_front();
    }
    // Stored as one line of text. The replace handler turns invalid UTF-8, which raw bytes in a
    // string could bring in, into the replacement character; the default handler would throw here
    // instead.
    s->requests.push_back(entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

namespace {

nlohmann::json params_json(const std::map<uint32_t, int64_t>& params)
{
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [number, value] : params) {
        // JSON object keys are strings, so parameter 5 with value 1 becomes "5": 1.
        out[std::to_string(number)] = value;
    }
    return out;
}

// The spectral parameter record as its forty u16 fields, in record order.
nlohmann::json spectral_params_json(const std::array<uint8_t, 80>& record)
{
    nlohmann::json out = nlohmann::json::array();
    for (size_t i = 0; i + 1 < record.size(); i += 2) {
        // Low byte first: the bytes 0x34, 0x12 give 0x1234, which is 4660. The shift binds tighter
        // than the or.
        out.push_back(record[i] | record[i + 1] << 8);
    }
    return out;
}

// Walks the scene in order and stops at the first match, trying a radio before its own VAPs. A
// radio hit sets the VAP to null, a VAP hit sets both pointers, and a miss leaves both as the
// caller had them, so callers initialise them or check the result. The pointers go into the
// scene's vectors and do not survive a change to those.
template <typename Match>
bool find_by(const sim& s, Match match, const scene_radio** radio, const scene_vap** vap)
{
    for (const scene_radio& r : s.sc.radios) {
        if (match(r.ifindex, r.name)) {
            *radio = &r;
            *vap = nullptr;
            return true;
        }
        for (const scene_vap& v : r.vaps) {
            if (match(v.ifindex, v.name)) {
                *radio = &r;
                *vap = &v;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool find_interface(const sim& s, unsigned ifindex, const scene_radio** radio, const scene_vap** vap)
{
    return find_by(s, [ifindex](unsigned i, const std::string&) { return i == ifindex; }, radio, vap);
}

bool find_interface(const sim& s, const std::string& ifname, const scene_radio** radio, const scene_vap** vap)
{
    return find_by(s, [&ifname](unsigned, const std::string& n) { return n == ifname; }, radio, vap);
}

// The variant for callers that change the scene. It runs the const lookup and casts the result, so
// both follow the same matching rules; the outputs are written on success only.
bool find_interface(sim* s, const std::string& ifname, scene_radio** radio, scene_vap** vap)
{
    const scene_radio* r = nullptr;
    const scene_vap* v = nullptr;
    if (!find_interface(*s, ifname, &r, &v)) {
        return false;
    }
    // The simulator owns its scene: these point into *s.
    *radio = const_cast<scene_radio*>(r);
    *vap = const_cast<scene_vap*>(v);
    return true;
}

// Monotonic time does not jump when the wall clock is set, so differences between two calls are
// usable as durations. The value itself is no date.
int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A survey written into the scene wins and is returned unchanged. Otherwise one is computed from
// the milliseconds since the start, raised to at least 1 so that a call within the first
// millisecond does not pass a zero duration. started_ms has to come from the same clock as now_ms.
std::vector<scene_survey> radio_survey(const sim& s, const scene_radio& radio)
{
    if (!radio.survey.empty()) {
        return radio.survey;
    }
    return air_survey(s.sc, radio, static_cast<uint64_t>(std::max<int64_t>(now_ms() - s.started_ms, 1)));
}

// Channel 6 in band "2.4" gives 2407 + 30 = 2437 MHz, and channel 36 in band "5" gives 5180.
// Channel 14 and, in the last case, channel 2 lie off their band's 5 MHz grid. Any other band
// string is treated as 6 GHz, where channel 1 gives 5955.
uint32_t chan_to_freq(const std::string& band, int chan)
{
    if (band == "2.4") {
        return chan == 14 ? 2484 : static_cast<uint32_t>(2407 + 5 * chan);
    }
    if (band == "5") {
        return static_cast<uint32_t>(5000 + 5 * chan);
    }
    return chan == 2 ? 5935 : static_cast<uint32_t>(5950 + 5 * chan);
}

// The wiphy fills the upper 32 bits and the VAP's position, counted from 1, the lower ones; 0 is
// left for the radio itself. The second VAP of wiphy 1 gets 0x100000002. The VAP must be an
// element of this radio's own vector, not a copy, because its position comes from pointer
// subtraction.
uint64_t wdev_of(const scene_radio& radio, const scene_vap* vap)
{
    uint64_t position = vap != nullptr ? static_cast<uint64_t>(vap - radio.vaps.data()) + 1 : 0;
    return static_cast<uint64_t>(radio.wiphy) << 32 | position;
}

nlohmann::json state_json(const sim& s)
{
    nlohmann::json radios = nlohmann::json::array();
    for (const scene_radio& r : s.sc.radios) {
        nlohmann::json vaps = nlohmann::json::array();
        for (const scene_vap& v : r.vaps) {
            vaps.push_back({{"name", v.name},
                            {"ifindex", v.ifindex},
                            {"mode", v.mode},
                            {"macaddr", mac_to_string(v.mac)},
                            {"ssid", v.ssid},
                            {"up", v.up},
                            {"params", params_json(v.params)}});
        }
        radios.push_back({{"name", r.name},
                          {"ifindex", r.ifindex},
                          {"wiphy", r.wiphy},
                          {"band", r.band},
                          {"macaddr", mac_to_string(r.mac)},
                          {"phy_mode", r.phy_mode},
                          {"channel", r.channel},
                          {"width", r.width},
                          {"noise_floor", r.noise_floor},
                          {"channels", r.channels.size()},
                          {"params", params_json(r.params)},
                          {"cfreq1", r.cfreq1},
                          {"cfreq2", r.cfreq2},
                          {"puncture", r.puncture},
                          {"scan_cookie", r.scan_cookie},
                          {"scanning", r.scanning},
                          {"spectral_active", r.spectral_active},
                          {"spectral_reports", r.spectral_reports},
                          {"spectral_params", spectral_params_json(r.spectral_params)},
                          {"vaps", vaps}});
    }
    nlohmann::json stations = nlohmann::json::array();
    for (const scene_station& st : s.sc.stations) {
        // The stored BSSID is shown only while the station is associated; otherwise the field is
        // an empty string.
        stations.push_back({{"ifname", st.ifname},
                            {"bssid", st.associated ? mac_to_string(st.bssid) : ""},
                            {"signal", st.signal}});
    }
    nlohmann::json interferers = nlohmann::json::array();
    for (const scene_interferer& in : s.sc.interferers) {
        interferers.push_back({{"name", in.name}, {"type", in.type}, {"freq", in.freq}, {"on", in.on}});
    }
    return {{"scene", s.sc.name},
            {"port", s.port},
            {"spectral_listeners", s.spectral_listeners},
            {"interferers", interferers},
            {"neighbours", s.sc.neighbours.size()},
            {"radios", radios},
            {"stations", stations}};
}

// --------------------------------------------------------- unix sockets

bool unix_address(const std::string& path, struct sockaddr_un* addr)
{
    memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    // An equal length is refused too, since the terminating zero needs a byte: with the 108 bytes
    // Linux has here, 107 characters are the longest path.
    if (path.size() >= sizeof(addr->sun_path)) {
        return false;
    }
    memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

int unix_listen(const std::string& path, int type, std::string* error)
{
    struct sockaddr_un addr;
    if (!unix_address(path, &addr)) {
        *error = "directory path too long for a socket: " + path;
        return -1;
    }
    // A socket file left by an earlier run would make bind fail with EADDRINUSE.
    unlink(path.c_str());
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 16) != 0) {
        *error = "cannot listen on " + path + ": " + strerror(errno);
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

// ---------------------------------------------------------------- sysfs

namespace {

bool write_file(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Writes one interface directory with a file per value, each ending in a newline as in sysfs. The
// first failure stops the remaining writes. An empty parent means no parent file, which is how a
// radio differs from a VAP in the tree.
bool write_interface(const std::filesystem::path& net, const std::string& name, unsigned ifindex,
                     const uint8_t mac[6], bool up, const std::string& parent)
{
    std::error_code ec;
    std::filesystem::path dir = net / name;
    std::filesystem::create_directories(dir, ec);
    bool ok = !ec && write_file(dir / "ifindex", std::to_string(ifindex) + "\n") &&
              write_file(dir / "address", mac_to_string(mac) + "\n") &&
              write_file(dir / "operstate", up ? "up\n" : "down\n");
    if (ok && !parent.empty()) {
        ok = write_file(dir / "parent", parent + "\n");
    }
    return ok;
}

}  // namespace

bool sysfs_create(const sim& s, std::string* error)
{
    std::error_code ec;
    std::filesystem::path sys = std::filesystem::path(s.dir) / "sys";
    // The old tree goes first, so interfaces of a previous scene do not linger beside the new
    // ones.
    std::filesystem::remove_all(sys, ec);
    std::filesystem::path net = sys / "class" / "net";
    std::filesystem::create_directories(net, ec);
    std::filesystem::create_directories(std::filesystem::path(s.dir) / "debug", ec);
    if (ec) {
        *error = "cannot create " + net.string() + ": " + ec.message();
        return false;
    }
    for (const scene_radio& r : s.sc.radios) {
        // A radio has no up flag in this view and is written as up; its VAPs carry their own state
        // and name the radio as parent.
        bool ok = write_interface(net, r.name, r.ifindex, r.mac, true, "");
        for (const scene_vap& v : r.vaps) {
            ok = ok && write_interface(net, v.name, v.ifindex, v.mac, v.up, r.name);
        }
        if (!ok) {
            *error = "cannot write the sysfs entries of " + r.name;
            return false;
        }
    }
    return true;
}

}  // namespace wifisim
