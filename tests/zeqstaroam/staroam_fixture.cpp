/*
 * Drives the daemon's start and timer step against a fake driver. The constructor redirects
 * commands, settings, waits and log; start() hands the daemon the fake_wifi table, and tick()
 * returns what one step added to the command log. The driver callbacks and the log sink are plain
 * functions, so they reach the test through static members, which are cleared for each test.
 */
#include "staroam_fixture.h"

#include <stdlib.h>

#include <algorithm>

#include "staroam_sys.h"

std::map<std::string, fake_station> StaroamTest::air_;
std::vector<log_entry> StaroamTest::log_;

namespace {

std::string sleep_log;

fake_station* station_of(iwinfo_handle* h)
{
    return reinterpret_cast<fake_station*>(h);
}

// The handle is really a pointer to the map's fake_station. Adding other interfaces does not move
// map entries, so it stays valid. find() is used because [] would create the unknown interface.
iwinfo_handle* fake_open(const char* ifname)
{
    auto it = StaroamTest::air_.find(ifname);
    return it != StaroamTest::air_.end() && it->second.exists ? reinterpret_cast<iwinfo_handle*>(&it->second)
                                                             : nullptr;
}

void fake_close(iwinfo_handle* /*h*/) {}

int fake_bssid(iwinfo_handle* h, std::string* bssid)
{
    fake_station* st = station_of(h);
    // A failed read uses up no entry. With two BSSIDs, successful reads take index 0, 1, 1 and so
    // on; the list must hold at least one.
    if (!st->bssid_ok) {
        return -1;
    }
    *bssid = st->bssids[std::min(st->bssid_reads++, st->bssids.size() - 1)];
    return 0;
}

// As in the two functions below, the value is written even on failure, so only the return code
// tells them apart.
int fake_frequency(iwinfo_handle* h, int* mhz)
{
    *mhz = 2412;
    return station_of(h)->freq_ok ? 0 : -1;
}

int fake_ssid(iwinfo_handle* h, std::string* ssid)
{
    *ssid = station_of(h)->ssid;
    return station_of(h)->ssid_ok ? 0 : -1;
}

int fake_signal(iwinfo_handle* h, int* dbm)
{
    *dbm = station_of(h)->signal;
    return station_of(h)->signal_ok ? 0 : -1;
}

const staroam_wifi_ops fake_wifi = {fake_open, fake_close, fake_bssid, fake_frequency, fake_ssid, fake_signal};

void record_sleep(int seconds)
{
    log_sleep(sleep_log, seconds);
}

void capture_log(int level, const char* line)
{
    std::string text = line;
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    StaroamTest::log_.push_back({level, text});
}

// Values are not escaped, so they must not contain a single quote.
std::string section(const char* name, const uci_options& options)
{
    std::string text = std::string("config wifi-iface '") + name + "'\n";
    for (const auto& [key, value] : options) {
        text += "\toption " + key + " '" + value + "'\n";
    }
    return text;
}

}  // namespace

StaroamTest::StaroamTest()
{
    air_.clear();
    log_.clear();
    // The fakes come first to win over installed programs; the old PATH stays because the scripts
    // need tools such as cat.
    setenv("PATH", (commands_.bin() + ":" + getenv("PATH")).c_str(), 1);
    setenv("UCI_CONFIG_DIR", tmp_.path().c_str(), 1);
    // record_sleep receives only the seconds, so the path has to be kept in a global.
    sleep_log = commands_.log_path();
    staroam_set_sleep(record_sleep);
    staroam_set_log_sink(capture_log);
    staroam_set_log_level(STAROAM_LOG_DEBUG);
    air_["sta0"] = fake_station{};
    commands_.set_bss_output("2412\n");
}

StaroamTest::~StaroamTest()
{
    staroam_set_sleep(nullptr);
    staroam_set_log_sink(nullptr);
}

void StaroamTest::configure(const uci_options& sta0, const uci_options& sta1) const
{
    std::string text;
    if (!sta0.empty()) {
        text += section("sta0", sta0);
    }
    if (!sta1.empty()) {
        text += section("sta1", sta1);
    }
    tmp_.write_file("wireless", text);
}

void StaroamTest::start()
{
    daemon_ = staroam_daemon{};
    daemon_.wifi = &fake_wifi;
    daemon_.marker_path = tmp_.path() + "/wpa_roaming";
    staroam_start(&daemon_);
}

log_lines StaroamTest::tick()
{
    size_t before = commands_.lines().size();
    staroam_tick(&daemon_);
    log_lines all = commands_.lines();
    // The log is never cut: with 5 lines before and 7 after, the last 2 are returned.
    return log_lines(all.begin() + static_cast<long>(before), all.end());
}

std::vector<std::string> StaroamTest::take_log(int level)
{
    std::vector<std::string> lines;
    for (const log_entry& e : log_) {
        if (e.level <= level) {
            lines.push_back(e.text);
        }
    }
    // Entries above the asked level are dropped too, so a later call cannot return them.
    log_.clear();
    return lines;
}
