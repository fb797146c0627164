/*
 * Checks each active, enabled station once per tick and decides whether to look for a better
 * access point. A tick loads the settings, reads one station's values into the shared set, then
 * takes bssid, frequency, ssid and signal from the interface. A weak signal that has also changed
 * enough leads either to waiting for a roam already under way or to a scan of known frequencies.
 * Learned frequencies belong to one station, while the attempt counter and last signal are shared
 * by both. staroam_start must run first, since it marks the stations active. Commands and sleeps
 * block the caller.
 */
#include "staroam.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "staroam_config.h"
#include "staroam_sys.h"

namespace {

// Fixed waits after the scans that ask for every channel.
constexpr int INITIAL_SCAN_WAIT_S = 4;
constexpr int FULL_SCAN_WAIT_S = 5;
// Roaming scans after which the waits grow, and after which (with a very
// weak signal) one full scan is asked for.
constexpr int FIRST_WAIT_ATTEMPTS = 3;
constexpr int SECOND_WAIT_ATTEMPTS = 6;
// Compared with "greater than" after counting, so the eighth scan without a new access point is
// the first that can lead to a full scan.
constexpr int FULL_SCAN_ATTEMPTS = 7;
// zeqbss.sh writes one frequency per line of at most this many characters.
constexpr size_t BSS_LINE_MAX = 31;
// Keeps the value well within int, so the cast in parse_freq loses nothing.
constexpr long FREQ_MAX_MHZ = 999999;

struct led {
    const char* name;
    int min_dbm;   // on at this signal and above
};

// Each threshold is tested on its own: at -70 dBm rssi1 and rssi2 are on and rssi3 is off.
const led signal_leds[] = {
    {"rssi1", -89},
    {"rssi2", -74},
    {"rssi3", -59},
};

// ------------------------------------------------------------ station view

// The station view of one interface for one check.
class wifi_view {
public:
    // Opens the interface for the life of the object, and the destructor closes it. Copying is
    // disabled because two copies would close the same handle twice. The getters hand the handle
    // on unchecked, so open() must be tested first.
    wifi_view(const staroam_wifi_ops* ops, const std::string& ifname) : ops_(ops), h_(ops->open(ifname.c_str())) {}
    ~wifi_view()
    {
        if (h_ != nullptr) {
            ops_->close(h_);
        }
    }
    wifi_view(const wifi_view&) = delete;
    wifi_view& operator=(const wifi_view&) = delete;

    bool open() const { return h_ != nullptr; }
    bool bssid(std::string* v) const { return ops_->bssid(h_, v) == 0; }
    bool frequency(int* v) const { return ops_->frequency(h_, v) == 0; }
    bool ssid(std::string* v) const { return ops_->ssid(h_, v) == 0; }
    bool signal(int* v) const { return ops_->signal(h_, v) == 0; }

private:
    const staroam_wifi_ops* ops_;
    iwinfo_handle* h_;
};

// ------------------------------------------------------------- frequencies

bool parse_freq(const std::string& line, int* mhz)
{
    if (line.size() > BSS_LINE_MAX) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    // Trailing blanks and a carriage return are accepted, so "2412\r" gives 2412, but "2412 MHz"
    // is refused. errno was cleared above so that a number too large for long can be told apart
    // from a valid one.
    long value = strtol(line.c_str(), &end, 10);
    while (end != line.c_str() && (*end == ' ' || *end == '\t' || *end == '\r')) {
        end++;
    }
    if (end == line.c_str() || *end != '\0' || errno != 0 || value <= 0 || value > FREQ_MAX_MHZ) {
        return false;
    }
    *mhz = static_cast<int>(value);
    return true;
}

// Keeps each frequency once and uses 0 as the mark of a free slot. When all slots are taken, a new
// frequency is dropped.
void add_freq(staroam_station* st, int mhz)
{
    int* end = st->freqs + STAROAM_FREQS;
    if (std::find(st->freqs, end, mhz) != end) {
        return;
    }
    int* slot = std::find(st->freqs, end, 0);
    if (slot != end) {
        *slot = mhz;
    }
}

// Learns the frequencies zeqbss.sh reports for the network, then sorts the
// table (empty slots first).
void learn_freqs(staroam_station* st, const std::string& ssid)
{
    std::string out;
    staroam_run({"zeqbss.sh", st->ifname, ssid}, &out);
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        // The last line may lack its newline; it then runs to the end of the text and start moves
        // to the end, which stops the loop.
        std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? out.size() : end + 1;
        int mhz = 0;
        if (parse_freq(line, &mhz)) {
            add_freq(st, mhz);
        } else {
            staroam_log(STAROAM_LOG_DEBUG, "zeqbss.sh: ignored line \"%s\"\n", staroam_printable(line).c_str());
        }
    }
    std::sort(st->freqs, st->freqs + STAROAM_FREQS);
}

// Skips the empty slots, so a table holding 0, 2412 and 5180 gives "2412,5180".
std::string learned_freq_list(const staroam_station& st)
{
    std::string list;
    for (int mhz : st.freqs) {
        if (mhz != 0) {
            list += (list.empty() ? "" : ",") + std::to_string(mhz);
        }
    }
    return list;
}

void forget_freqs(staroam_station* st)
{
    std::fill(st->freqs, st->freqs + STAROAM_FREQS, 0);
}

// -------------------------------------------------------------------- steps

void forget_last_scan(staroam_shared* sh)
{
    // With -1 as the last signal, the next weak reading counts as changed whatever its value. Both
    // fields are shared, so this restarts the count for both stations.
    sh->attempts = 0;
    sh->last_signal = -1;
}

// Runs once per station: the flag is set whatever the command's outcome, and nothing here clears
// it. Without a frequency list the scan covers every channel.
void initial_scan(staroam_station* st, int s, const std::string& ssid)
{
    if (st->scan_first_done) {
        return;
    }
    staroam_argv argv = staroam_wpa_cli(st->ifname, {"scan", "ssid=" + ssid});
    staroam_run(argv);
    staroam_log(STAROAM_LOG_DEBUG, s == 0 ? "scan first : %s\n" : "scan first: %s\n",
                staroam_command_text(argv).c_str());
    st->scan_first_done = true;
    staroam_sleep(INITIAL_SCAN_WAIT_S);
}

void set_leds(int signal)
{
    for (const led& l : signal_leds) {
        staroam_run({"zeqled", l.name, signal >= l.min_dbm ? "on" : "off"});
    }
}

// True when the signal is weak and has changed enough since the last
// roaming scan; remembers it then.
bool wants_roaming(staroam_shared* sh, const staroam_station& st, int signal)
{
    // A signal equal to the threshold is not weak. With a threshold of -40, a difference of 7 and
    // a last signal of -60, a reading of -65 is ignored, while -67 starts a roaming step. A rise
    // of 7 counts as well, as long as the signal is still weak.
    bool weak = signal < st.roam_rssi;
    bool changed = sh->last_signal == -1 || abs(signal - sh->last_signal) >= sh->rssi_diff;
    if (weak && changed) {
        sh->last_signal = signal;
    }
    staroam_log(STAROAM_LOG_DEBUG, "signal %d %d\n", signal, sh->scan_sleep1);
    return weak && changed;
}

// The counter holds the scans already made, so 0 to 3 give the first wait, 4 to 6 the second and 7
// or more the third.
int roaming_wait(const staroam_shared& sh)
{
    if (sh.attempts <= FIRST_WAIT_ATTEMPTS) {
        return sh.scan_sleep1;
    }
    return sh.attempts <= SECOND_WAIT_ATTEMPTS ? sh.scan_sleep2 : sh.scan_sleep3;
}

// After a roaming step: when the access point changed, logs it, waits for
// the link and starts counting afresh.
bool access_point_changed(staroam_shared* sh, const wifi_view& wifi, const std::string& old_bssid, int level)
{
    // An unreadable bssid counts as no change, so the counters stay as they are.
    std::string bssid;
    if (!wifi.bssid(&bssid) || bssid == old_bssid) {
        return false;
    }
    staroam_log(level, "new bssid: %s/%s\n", staroam_printable(old_bssid).c_str(), staroam_printable(bssid).c_str());
    staroam_sleep(sh->roam_sleep1);
    forget_last_scan(sh);
    return true;
}

// The supplicant is roaming already: let it finish.
void follow_roaming(staroam_daemon* d, staroam_station* st, const wifi_view& wifi, const std::string& bssid)
{
    staroam_log(STAROAM_LOG_DEBUG, "sta is roaming\n");
    staroam_sleep(d->shared.roam_sleep0);
    // The marker is removed after the wait; unless it is set again, the next weak and changed
    // signal starts a scan instead of another wait.
    staroam_marker_remove(d->marker_path);
    if (access_point_changed(&d->shared, wifi, bssid, STAROAM_LOG_INFO)) {
        forget_freqs(st);
    }
}

// Leaves out "freq=" so that every channel is scanned. Resetting the counter also brings the next
// roaming scan back to the shortest-numbered wait, scan_sleep1, and the flag prevents a second
// full scan.
void full_scan(staroam_shared* sh, const staroam_station& st, const std::string& ssid)
{
    staroam_argv argv = staroam_wpa_cli(st.ifname, {"scan", "ssid=" + ssid});
    staroam_run(argv);
    staroam_log(STAROAM_LOG_DEBUG, "full scan: %s\n", staroam_command_text(argv).c_str());
    sh->attempts = 0;
    sh->full_scan_done = true;
    staroam_sleep(FULL_SCAN_WAIT_S);
}

// A configured list takes precedence and is passed on as written; the learned one serves only when
// "roam_freq" is empty.
std::string roaming_freq_list(const staroam_station& st)
{
    if (!st.roam_freq.empty()) {
        staroam_log(STAROAM_LOG_DEBUG, "scan uci_freq: %s\n", staroam_printable(st.roam_freq).c_str());
        return st.roam_freq;
    }
    std::string list = learned_freq_list(st);
    staroam_log(STAROAM_LOG_DEBUG, "scan auto_freq: %s\n", list.c_str());
    return list;
}

// Scans, gives the supplicant time to switch, then compares the bssid with the one read before the
// scan. Only a scan that changed nothing is counted.
void roaming_scan(staroam_daemon* d, staroam_station* st, const wifi_view& wifi, const std::string& bssid,
                  const std::string& ssid, int signal, int wait)
{
    staroam_shared* sh = &d->shared;
    staroam_run(staroam_wpa_cli(st->ifname, {"scan", "ssid=" + ssid, "freq=" + roaming_freq_list(*st)}));
    staroam_sleep(wait);
    if (!access_point_changed(sh, wifi, bssid, STAROAM_LOG_DEBUG)) {
        sh->attempts++;
        if (sh->attempts > FULL_SCAN_ATTEMPTS && !sh->full_scan_done && signal < sh->full_scan_rssi) {
            full_scan(sh, *st, ssid);
        }
    }
    // Cleared whether or not the access point changed; check_associated learns the frequencies
    // again before the next roaming decision.
    forget_freqs(st);
}

// What the station sees after its signal was read.
void react_to_signal(staroam_daemon* d, staroam_station* st, const wifi_view& wifi, const std::string& bssid,
                     const std::string& ssid, int signal)
{
    set_leds(signal);
    if (!wants_roaming(&d->shared, *st, signal)) {
        return;
    }
    // Chosen before the scan is counted, so it reflects earlier attempts only.
    int wait = roaming_wait(d->shared);
    if (staroam_marker_present(d->marker_path)) {
        follow_roaming(d, st, wifi, bssid);
    } else {
        roaming_scan(d, st, wifi, bssid, ssid, signal, wait);
    }
}

void check_associated(staroam_daemon* d, int s, const wifi_view& wifi)
{
    staroam_station* st = &d->sta[s];
    std::string bssid;
    std::string ssid;
    int freq = 0;
    int signal = 0;
    // An unreadable bssid or ssid restarts the shared counters. A station that is not associated,
    // or has no readable frequency, is skipped with the counters unchanged.
    if (!wifi.bssid(&bssid)) {
        forget_last_scan(&d->shared);
        return;
    }
    if (bssid == STAROAM_NOT_ASSOCIATED || !wifi.frequency(&freq)) {
        return;
    }
    if (!wifi.ssid(&ssid)) {
        forget_last_scan(&d->shared);
        return;
    }
    staroam_log(STAROAM_LOG_DEBUG, "ssid: %s\n", staroam_printable(ssid).c_str());
    // Learning comes before the signal is judged because a roaming scan started below may need the
    // list.
    learn_freqs(st, ssid);
    initial_scan(st, s, ssid);
    if (wifi.signal(&signal)) {
        react_to_signal(d, st, wifi, bssid, ssid, signal);
    }
}

void check_station(staroam_daemon* d, int s)
{
    wifi_view wifi(d->wifi, d->sta[s].ifname);
    if (!wifi.open()) {
        printf("error\n");
        fflush(stdout);
        return;
    }
    // The view closes its handle when this function returns, after all waits of the check.
    check_associated(d, s, wifi);
}

// The flag is shared, so the age is sent through the first enabled station handled and not
// repeated for the other. The settings must have been read by then, since roam_age is 0 before.
void give_expiration_age(staroam_shared* sh, const staroam_station& st)
{
    if (sh->age_pending) {
        staroam_run(staroam_wpa_cli(st.ifname, {"bss_expiration_age", std::to_string(sh->roam_age)}));
        sh->age_pending = false;
    }
}

}  // namespace

// Filled by position, so the order must match staroam_wifi_ops. bssid and ssid have the same
// signature, as do frequency and signal, so the compiler would accept a swap.
const staroam_wifi_ops staroam_iwinfo_ops = {
    iwinfo_open, iwinfo_close, iwinfo_bssid, iwinfo_frequency, iwinfo_ssid, iwinfo_signal,
};

void staroam_start(staroam_daemon* d)
{
    staroam_wireless wireless;
    if (staroam_load_wireless(&wireless) != 0) {
        return;
    }
    for (int s = 0; s < STAROAM_STATIONS; s++) {
        uci_section* sec = staroam_station_section(wireless, s);
        // A station left inactive here stays so, because the tick does not look for a name on
        // inactive stations.
        d->sta[s].active = staroam_read_ifname(sec, s, &d->sta[s].ifname);
    }
}

void staroam_tick(staroam_daemon* d)
{
    // Loaded anew on each tick, so edited settings take effect without a restart. The sections
    // used below belong to this object and must not outlive it.
    staroam_wireless wireless;
    if (staroam_load_wireless(&wireless) != 0) {
        return;
    }
    for (int s = 0; s < STAROAM_STATIONS; s++) {
        if (!d->sta[s].active) {
            continue;
        }
        uci_section* sec = staroam_station_section(wireless, s);
        if (staroam_disabled(sec)) {
            staroam_log(STAROAM_LOG_DEBUG, "%s disabled, skip\n", staroam_station_name(s));
            continue;
        }
        // Must come just before the check: the shared settings are overwritten for each station,
        // and the check uses those of the section read last.
        staroam_read_settings(d, s, sec);
        check_station(d, s);
        give_expiration_age(&d->shared, d->sta[s]);
    }
}
