// The daemon's timer step driven tick by tick: a fake station view in
// process, the real command runs against fake programs on PATH, the "wireless"
// settings in a temporary UCI directory, waits recorded instead of slept.
#ifndef TESTS_ZEQSTAROAM_STAROAM_FIXTURE_H
#define TESTS_ZEQSTAROAM_STAROAM_FIXTURE_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fake_commands.h"
#include "staroam.h"
#include "test_support.h"

// What the fake driver says of one station interface.
struct fake_station {
    bool exists = true;
    bool bssid_ok = true;
    // Successive BSSID reads; the last one repeats.
    std::vector<std::string> bssids = {"02:10:00:00:00:01"};
    bool freq_ok = true;
    bool ssid_ok = true;
    std::string ssid = "Uplink";
    bool signal_ok = true;
    int signal = -50;
    size_t bssid_reads = 0;
};

using uci_options = std::vector<std::pair<std::string, std::string>>;

struct log_entry {
    int level;
    std::string text;
};

class StaroamTest : public ::testing::Test {
public:
    // The fake driver's stations by interface name, and the daemon's log.
    static std::map<std::string, fake_station> air_;
    static std::vector<log_entry> log_;

protected:
    StaroamTest();
    ~StaroamTest() override;

    // Writes the "wireless" package with sections sta0 and sta1 (a section
    // without options is left out).
    void configure(const uci_options& sta0, const uci_options& sta1 = {}) const;
    // A fresh daemon started on the current settings.
    void start();
    // One timer step; the log lines it added.
    log_lines tick();

    fake_station& air(const std::string& ifname) { return air_[ifname]; }
    // Lines of the daemon's log since the last call, at or below `level`.
    std::vector<std::string> take_log(int level);

    test_support::temp_dir tmp_;
    fake_commands commands_{tmp_.path()};
    staroam_daemon daemon_;
};

#endif
