// The timer step of zeqstaroam, tick by tick: what it runs, in what order,
// and what it waits.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "staroam_fixture.h"
#include "staroam_sys.h"

namespace {

// The "new bssid" log lines that the marker tests expect spell both addresses out, so a change
// here has to be made there too.
constexpr const char* HOME_AP = "02:10:00:00:00:01";
constexpr const char* NEXT_AP = "02:10:00:00:00:02";

// The smallest settings that get a station worked: without an ifname the tick runs no command for
// it, as the first quiet case shows.
const uci_options STA0 = {{"ifname", "sta0"}};

// Appends without replacing, so an option named in both lists stands twice in the result, base
// first. The base is taken by value, which keeps the shared STA0 unchanged.
uci_options with(uci_options base, const uci_options& more)
{
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

// The scan expected once after start(), whatever the signal is. It names no frequency and differs
// from full_scan() only in its wait, 4 instead of 5, so the wait is what tells the two apart in a
// comparison.
log_lines first_scan()
{
    return wpa_cli_run("sta0", {"scan", "ssid=Uplink"}) + slept(4);
}

// Expected in the first tick after start() and not in the ones that follow, even when the station
// cannot be read. The 180 is the value the daemon logs when zeqroam_age is not set.
log_lines age_run(const char* ifname = "sta0", int age = 180)
{
    return wpa_cli_run(ifname, {"bss_expiration_age", std::to_string(age)});
}

// With empty freqs the last argument is still there, as a bare "freq=". That is what the tests
// expect when nothing has been learned.
log_lines roaming_scan(const std::string& freqs, int wait, const char* ifname = "sta0")
{
    return wpa_cli_run(ifname, {"scan", "ssid=Uplink", "freq=" + freqs}) + slept(wait);
}

// Follows the roaming scan and its wait within the same tick, so it is appended to roaming_scan()
// and does not take its place.
log_lines full_scan()
{
    return wpa_cli_run("sta0", {"scan", "ssid=Uplink"}) + slept(5);
}

// The scans and waits of a tick, without the frequency lookup and the LEDs.
log_lines scans_of(const log_lines& lines)
{
    log_lines out;
    for (const std::string& l : lines) {
        // rfind() with position 0 can match only at the start of the line, which makes this a
        // starts-with test. Runs of bss_expiration_age pass the filter, so a first tick has to be
        // compared with age_run() at its end.
        if (l.rfind("[zeqbss.sh]", 0) != 0 && l.rfind("[zeqled]", 0) != 0) {
            out.push_back(l);
        }
    }
    return out;
}

// ------------------------------------------------------- thresholds, LEDs

struct signal_case {
    const char* name;
    const char* r_r;   // nullptr: not set
    int signal;
    const char* rssi1;
    const char* rssi2;
    const char* rssi3;
    // Whether a roaming scan is expected. The initial scan comes in either case.
    bool scans;
};

TEST_F(StaroamTest, ThresholdAndLedsFollowTheSignal)
{
    // The threshold is r_r plus 10, and a roaming scan needs a signal strictly below it: r_r -70
    // gives -60, so -60 does not scan and -61 does. The rows with r_r -110 put the threshold at
    // -100, below their signals, which leaves the LED limits of -59, -74 and -89 to be tested
    // without a scan.
    const signal_case cases[] = {
        {"default threshold -40, -60", nullptr, -60, "on", "on", "off", true},
        {"at the default threshold", nullptr, -40, "on", "on", "on", false},
        {"just below it", nullptr, -41, "on", "on", "on", true},
        {"r_r -70 is a threshold of -60, at it", "-70", -60, "on", "on", "off", false},
        {"r_r -70, just below", "-70", -61, "on", "on", "off", true},
        {"rssi3 from -59", "-110", -59, "on", "on", "on", false},
        {"rssi3 off below", "-110", -60, "on", "on", "off", false},
        {"rssi2 from -74", "-110", -74, "on", "on", "off", false},
        {"rssi2 off below", "-110", -75, "on", "off", "off", false},
        {"rssi1 from -89", "-110", -89, "on", "off", "off", false},
        {"all off below", "-110", -90, "off", "off", "off", false},
    };
    for (const signal_case& c : cases) {
        // The start() in each round is what brings the initial scan and the age run back. Without
        // it only the first case could expect them.
        configure(c.r_r != nullptr ? with(STA0, {{"r_r", c.r_r}}) : STA0);
        start();
        air("sta0").signal = c.signal;
        // The whole tick is compared here, not scans_of(), which fixes the order: frequency
        // lookup, initial scan, LEDs, roaming scan, and the age last.
        log_lines expected = bss_run("sta0", "Uplink") + first_scan() + led_runs(c.rssi1, c.rssi2, c.rssi3) +
                             (c.scans ? roaming_scan("2412", 10) : log_lines{}) + age_run();
        EXPECT_EQ(tick(), expected) << c.name;
    }
}

// ------------------------------------------------------- sequences of ticks

struct tick_case {
    int signal;
    int wait;          // 0: no roaming scan
    bool full_scan;
};

TEST_F(StaroamTest, WaitsGrowWithTheScansAndOneFullScanComes)
{
    // Three different waits, so that the wait in the log shows which stage the scan counter has
    // reached.
    configure(with(STA0, {{"s_s1", "11"}, {"s_s2", "22"}, {"s_s3", "33"}}));
    start();
    // -30 is above the default threshold of -40. This tick uses up the initial scan and the age
    // run without a roaming scan, so the counter stands at 0 when the table begins.
    air("sta0").signal = -30;
    tick();
    // Scans 1 to 4 take the first wait, 5 to 7 the second and later ones the third. The signal
    // swings by 10 dB because a change of less than the default 7 dB brings no scan, as the -92
    // after the -90 shows. The full scan needs both more than 7 scans and a signal below -85: the
    // eighth scan, at -80, misses the second condition and the ninth, at -90, meets both.
    const tick_case ticks[] = {
        {-90, 11, false},   // scan 1
        {-92, 0, false},    // within 7 dB of the last scanned signal
        {-80, 11, false},
        {-90, 11, false},
        {-80, 11, false},   // scan 4, the last with the first wait
        {-90, 22, false},
        {-80, 22, false},
        {-90, 22, false},   // scan 7
        {-80, 33, false},   // more than 7 scans, but -80 is not below -85
        {-90, 33, true},    // the one full scan; counting starts again
        {-80, 11, false},
        {-90, 11, false},
        {-80, 11, false},
        {-90, 11, false},
        {-80, 22, false},
        {-90, 22, false},
        {-80, 22, false},
        {-90, 33, false},   // weak enough again, but the full scan was done
        {-80, 33, false},
        {-90, 33, false},
    };
    int n = 0;
    for (const tick_case& t : ticks) {
        n++;
        air("sta0").signal = t.signal;
        log_lines expected = t.wait != 0 ? roaming_scan("2412", t.wait) : log_lines{};
        if (t.full_scan) {
            // The full scan comes after the wait of the roaming scan, so that tick waits 33 and
            // then 5.
            expected = expected + full_scan();
        }
        EXPECT_EQ(scans_of(tick()), expected) << "tick " << n << " at " << t.signal << " dBm";
    }
}

TEST_F(StaroamTest, SignalWithinRssiDiffOfTheLastScanIsLeftAlone)
{
    // With s_r_d at 3 a change of 2 dB is ignored and one of 3 dB counts, which -62 and -63 show
    // against the scan at -60.
    configure(with(STA0, {{"s_r_d", "3"}}));
    start();
    air("sta0").signal = -60;
    EXPECT_EQ(scans_of(tick()), first_scan() + roaming_scan("2412", 10) + age_run());
    // The comparison is with the signal of the last scan, not of the last tick: -62 to -58 is a
    // step of 4 dB and would scan if ticks were compared, but both are 2 dB from -60.
    for (int signal : {-62, -58, -60}) {
        air("sta0").signal = signal;
        EXPECT_EQ(scans_of(tick()), log_lines{}) << signal;
    }
    air("sta0").signal = -63;
    EXPECT_EQ(scans_of(tick()), roaming_scan("2412", 10));
}

// ---------------------------------------------------------- frequency text

struct freq_case {
    const char* name;
    // What the fake frequency lookup prints, one frequency to a line.
    std::string bss_output;
    std::string freq_text;
};

// Gives 5005, 5010 and so on. With a count of 40 the last is 5200, while joined_freqs(32) ends at
// 5160, so the eight highest are the ones expected to be dropped.
std::string many_freqs(int count)
{
    std::string text;
    for (int i = 1; i <= count; i++) {
        text += std::to_string(5000 + 5 * i) + "\n";
    }
    return text;
}

// The same frequencies as many_freqs(), in the form of the freq= argument. Both must use the same
// formula for the limit case to hold.
std::string joined_freqs(int count)
{
    std::string text;
    for (int i = 1; i <= count; i++) {
        text += (i == 1 ? "" : ",") + std::to_string(5000 + 5 * i);
    }
    return text;
}

TEST_F(StaroamTest, RoamingScanAsksForTheLearnedFrequenciesInOrder)
{
    // A line counts as a whole or not at all: "2437x" is dropped, unlike a setting, which is read
    // by its leading number. The long line has 28 zeros and 4 digits, 32 characters, one more than
    // is accepted. An empty list still brings a roaming scan.
    const freq_case cases[] = {
        {"ascending", "5180\n2412\n2462\n", "2412,2462,5180"},
        {"each once", "2412\n5180\n2412\n2412\n", "2412,5180"},
        {"last line without newline", "2412\n5180", "2412,5180"},
        {"blanks and carriage return", " 2437 \r\n\t2462\n", "2437,2462"},
        {"what is no frequency", "abc\n\n-5\n0\n2437x\n2462\n", "2462"},
        {"a line over 31 characters", std::string(28, '0') + "2412\n5180\n", "5180"},
        {"at most 32 are kept", many_freqs(40), joined_freqs(32)},
        {"nothing learned", "", ""},
    };
    for (const freq_case& c : cases) {
        configure(STA0);
        start();
        air("sta0").signal = -70;
        // Has to be set before the tick, because the lookup runs ahead of the roaming scan in the
        // same tick.
        commands_.set_bss_output(c.bss_output);
        EXPECT_EQ(scans_of(tick()), first_scan() + roaming_scan(c.freq_text, 10) + age_run()) << c.name;
    }
}

TEST_F(StaroamTest, RoamFreqSettingWinsOverTheLearnedFrequencies)
{
    configure(with(STA0, {{"roam_freq", "2412,2437"}}));
    start();
    air("sta0").signal = -70;
    // The lookup still yields 5180, so the expected scan would show it if learned frequencies were
    // merged with the setting.
    commands_.set_bss_output("5180\n");
    EXPECT_EQ(scans_of(tick()), first_scan() + roaming_scan("2412,2437", 10) + age_run());
    EXPECT_EQ(take_log(STAROAM_LOG_DEBUG).back(), "scan uci_freq: 2412,2437");
}

TEST_F(StaroamTest, LearnedFrequenciesLastUntilTheNextRoamingScan)
{
    configure(STA0);
    start();
    air("sta0").signal = -80;
    tick();   // scans 2412 and forgets it
    commands_.set_bss_output("5180\n");
    air("sta0").signal = -82;   // no scan: 5180 stays learned
    EXPECT_EQ(scans_of(tick()), log_lines{});
    commands_.set_bss_output("2462\n");
    air("sta0").signal = -70;
    // The lookups of two ticks add up: 5180 from the tick that did not scan and 2462 from this
    // one, in ascending order. 2412 is missing because the scan at -80 used it up.
    EXPECT_EQ(scans_of(tick()), roaming_scan("2462,5180", 10));
    commands_.set_bss_output("");
    air("sta0").signal = -80;
    // With an empty lookup nothing is left to ask for, which shows that the scan before cleared
    // the list. The signal moved 10 dB, so a scan is due all the same.
    EXPECT_EQ(scans_of(tick()), roaming_scan("", 10));
}

// -------------------------------------------- roaming marker, BSSID change

class StaroamMarkerTest : public StaroamTest {
protected:
    void SetUp() override
    {
        // Different values for the wait on the marker (3), the wait after a new access point (4)
        // and the first two scan waits (11 and 22), so that each can be recognised in the log.
        configure(with(STA0, {{"r_s0", "3"}, {"r_s1", "4"}, {"s_s1", "11"}, {"s_s2", "22"}}));
        start();
        air("sta0").signal = -30;
        // Takes the initial scan and the age run out of the way and learns 2412, which the tests
        // below find in the list. Emptying the log afterwards leaves them the lines of their own
        // ticks.
        tick();
        take_log(STAROAM_LOG_DEBUG);
    }

    std::string marker() const { return daemon_.marker_path; }
    // The file name has to be the last part of daemon_.marker_path, otherwise the daemon and
    // marker_there() look at another file than the one written here.
    void make_marker() const { tmp_.write_file("wpa_roaming", ""); }
    // access() follows a symbolic link and so tells about its target. The symlink test uses
    // lstat() for that reason.
    bool marker_there() const { return access(marker().c_str(), F_OK) == 0; }
};

TEST_F(StaroamMarkerTest, SupplicantRoamingIsWaitedForAndItsMarkerRemoved)
{
    make_marker();
    air("sta0").signal = -70;
    // The marker takes the place of the roaming scan: -70 is below the threshold, yet only the
    // r_s0 wait is expected. No second wait follows, since the access point stayed the same.
    EXPECT_EQ(scans_of(tick()), slept(3));
    EXPECT_FALSE(marker_there());
    EXPECT_EQ(take_log(STAROAM_LOG_DEBUG).back(), "sta is roaming");
    // Same access point: the next weak tick scans what was learned meanwhile.
    commands_.set_bss_output("5180\n");
    air("sta0").signal = -80;
    // 2412 is still in the list because the marker tick did not scan. The wait of 11 shows that
    // this is among the first four roaming scans.
    EXPECT_EQ(scans_of(tick()), roaming_scan("2412,5180", 11));
}

TEST_F(StaroamMarkerTest, RoamingToANewAccessPointStartsAfresh)
{
    make_marker();
    air("sta0").signal = -70;
    // The tick finds the first address at its start and the second after its wait, as the expected
    // log line shows. The read counter goes back to 0 because the tick in SetUp has already read a
    // BSSID.
    air("sta0").bssids = {HOME_AP, NEXT_AP};
    air("sta0").bssid_reads = 0;
    // First the r_s0 wait for the marker, then the r_s1 wait because the BSSID had changed by
    // then.
    EXPECT_EQ(scans_of(tick()), slept(3) + slept(4));
    EXPECT_FALSE(marker_there());
    EXPECT_EQ(take_log(STAROAM_LOG_INFO), std::vector<std::string>{"new bssid: 02:10:00:00:00:01/02:10:00:00:00:02"});
    // The last signal is forgotten: the same signal scans again, and only
    // what is learned from now on is asked for.
    commands_.set_bss_output("2462\n");
    EXPECT_EQ(scans_of(tick()), roaming_scan("2462", 11));
}

TEST_F(StaroamMarkerTest, MarkerThatIsNoRegularFileIsLeftAlone)
{
    std::string target = tmp_.write_file("precious", "data");
    // A link to an existing file: if the marker check followed links, it would find a regular
    // file, wait and remove the marker. The expected scan shows that the link does not count as
    // one.
    ASSERT_EQ(symlink(target.c_str(), marker().c_str()), 0);
    air("sta0").signal = -70;
    EXPECT_EQ(scans_of(tick()), roaming_scan("2412", 11));
    struct stat st;
    // lstat() looks at the link itself, so this and the S_ISLNK check prove that it was not
    // removed. The access() below does the same for the target.
    EXPECT_EQ(lstat(marker().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(access(target.c_str(), F_OK), 0);
}

TEST_F(StaroamMarkerTest, MarkerIsNotTouchedWhileTheSignalIsGood)
{
    make_marker();
    // Above the threshold of -40, so the marker is not looked at, and it stays for a later tick
    // with a weak signal.
    air("sta0").signal = -35;
    EXPECT_EQ(scans_of(tick()), log_lines{});
    EXPECT_TRUE(marker_there());
}

TEST_F(StaroamMarkerTest, ScanThatEndsOnANewAccessPointResetsTheCounters)
{
    // Five scans without a change bring the second wait.
    int signal = -70;
    for (int i = 0; i < 5; i++) {
        // Flips between -70 and -80 so that each tick is 10 dB from the last scan. From -70 the
        // five ticks run at -80, -70, -80, -70 and -80.
        air("sta0").signal = signal = signal == -70 ? -80 : -70;
        tick();
    }
    // The sixth scan, 10 dB from the fifth at -80. It still takes the second wait, since the new
    // BSSID is found only after it.
    air("sta0").signal = signal = -70;
    air("sta0").bssids = {HOME_AP, NEXT_AP};
    air("sta0").bssid_reads = 0;
    take_log(STAROAM_LOG_DEBUG);
    // There is no marker here. The r_s1 wait follows the roaming scan itself, once the BSSID read
    // after it differs from the one before.
    EXPECT_EQ(scans_of(tick()), roaming_scan("2412", 22) + slept(4));
    std::vector<std::string> lines = take_log(STAROAM_LOG_DEBUG);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "new bssid: 02:10:00:00:00:01/02:10:00:00:00:02"), lines.end());
    // Counting starts again, and the same signal is no longer "unchanged".
    air("sta0").bssids = {NEXT_AP};
    // From here on the station reports one address, so the next tick sees no further change and
    // adds no r_s1 wait.
    air("sta0").bssid_reads = 0;
    EXPECT_EQ(scans_of(tick()), roaming_scan("2412", 11));
}

// --------------------------------------------------- ticks without commands

struct quiet_case {
    const char* name;
    uci_options sta0;
    // A plain function pointer, so the lambdas in the table must not capture anything. It is
    // applied to a fresh station before the daemon starts.
    void (*change)(fake_station* st);
    log_lines expected;
};

TEST_F(StaroamTest, TicksThatRunNothingButTheAge)
{
    auto unchanged = [](fake_station*) {};
    // The first three cases end before the station is worked at all, so even the age run is
    // missing. The others fail while the station is read and still set the age. An unreadable
    // signal comes last in that order: the lookup and the initial scan have run by then, but no
    // LED has been set.
    const quiet_case cases[] = {
        {"no interface name", {{"r_r", "-70"}}, unchanged, {}},
        {"an interface name that could change a path", {{"ifname", "../sta0"}}, unchanged, {}},
        {"disabled", with(STA0, {{"disabled", "1"}}), unchanged, {}},
        {"no such interface", STA0, [](fake_station* st) { st->exists = false; }, age_run()},
        {"BSSID unreadable", STA0, [](fake_station* st) { st->bssid_ok = false; }, age_run()},
        {"not associated", STA0, [](fake_station* st) { st->bssids = {"00:00:00:00:00:00"}; }, age_run()},
        {"frequency unreadable", STA0, [](fake_station* st) { st->freq_ok = false; }, age_run()},
        {"SSID unreadable", STA0, [](fake_station* st) { st->ssid_ok = false; }, age_run()},
        {"signal unreadable", STA0, [](fake_station* st) { st->signal_ok = false; },
         bss_run("sta0", "Uplink") + first_scan() + age_run()},
    };
    for (const quiet_case& c : cases) {
        // Undoes what the case before broke. The signal of -80 would bring a roaming scan if the
        // tick got that far.
        air("sta0") = fake_station{};
        air("sta0").signal = -80;
        c.change(&air("sta0"));
        configure(c.sta0);
        start();
        testing::internal::CaptureStdout();
        EXPECT_EQ(tick(), c.expected) << c.name;
        std::string out = testing::internal::GetCapturedStdout();
        // Only a missing interface prints "error". Stations that exist but cannot be read, and the
        // ones skipped by their settings, print nothing.
        EXPECT_EQ(out, air("sta0").exists ? "" : "error\n") << c.name;
    }
}

TEST_F(StaroamTest, DisabledStationIsSkippedWithALogLine)
{
    configure(with(STA0, {{"disabled", "1"}}));
    start();
    EXPECT_EQ(tick(), log_lines{});
    EXPECT_EQ(take_log(STAROAM_LOG_DEBUG), std::vector<std::string>{"sta0 disabled, skip"});
    configure(with(STA0, {{"disabled", "0"}}));
    // No new start() is needed: the settings are read again in the next tick. The value "0" counts
    // as not disabled.
    EXPECT_NE(tick(), log_lines{});
}

TEST_F(StaroamTest, UnreadableSettingsSkipTheTick)
{
    configure(STA0);
    start();
    // The quote is left open, so the file cannot be parsed. The tick then runs nothing, although
    // the settings from configure() were good.
    tmp_.write_file("wireless", "config wifi-iface 'sta0\n");
    EXPECT_EQ(tick(), log_lines{});
    std::vector<std::string> lines = take_log(STAROAM_LOG_WARNING);
    // An ASSERT, because lines[0] below needs an entry.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("cannot read " + tmp_.path() + "/wireless", 0), 0u) << lines[0];
}

struct reset_case {
    const char* name;
    void (*fail)(fake_station* st);
};

TEST_F(StaroamTest, UnreadableBssidOrSsidForgetsTheLastScan)
{
    const reset_case cases[] = {
        {"BSSID", [](fake_station* st) { st->bssid_ok = false; }},
        {"SSID", [](fake_station* st) { st->ssid_ok = false; }},
    };
    for (const reset_case& c : cases) {
        configure(STA0);
        start();
        air("sta0") = fake_station{};
        air("sta0").signal = -80;
        tick();
        c.fail(&air("sta0"));
        // This tick has to fail after a scan at -80 was remembered. If the signal were kept, the
        // third tick would see a change of 0 dB and not scan. The initial scan is not expected
        // again, so that much is still remembered.
        tick();
        air("sta0") = fake_station{};
        air("sta0").signal = -80;   // unchanged, but no longer remembered
        EXPECT_EQ(scans_of(tick()), roaming_scan("2412", 10)) << c.name;
    }
}

// ---------------------------------------------- both stations, settings

TEST_F(StaroamTest, StationsShareTheCountersButReadTheirOwnSettings)
{
    air("sta1") = fake_station{};
    air("sta1").bssids = {"02:10:00:00:00:03"};
    configure(with(STA0, {{"s_s1", "11"}, {"s_s2", "21"}, {"zeqroam_age", "90"}}),
              {{"ifname", "sta1"}, {"s_s1", "12"}, {"s_s2", "22"}, {"zeqroam_age", "60"}});
    start();
    // The last scanned signal is shared as well: sta0 at -80 is compared with the -90 of sta1 and
    // the other way round. That is why both scan in the later ticks though neither signal changes.
    air("sta0").signal = -80;
    air("sta1").signal = -90;   // 10 dB from what sta0 just scanned at
    EXPECT_EQ(scans_of(tick()), first_scan() + roaming_scan("2412", 11) + age_run("sta0", 90) +
                                    wpa_cli_run("sta1", {"scan", "ssid=Uplink"}) + slept(4) +
                                    roaming_scan("2412", 12, "sta1"));
    // Scans 3 and 4 still wait the first time; 5 and 6 the second.
    EXPECT_EQ(scans_of(tick()), roaming_scan("2412", 11) + roaming_scan("2412", 12, "sta1"));
    EXPECT_EQ(scans_of(tick()), roaming_scan("2412", 21) + roaming_scan("2412", 22, "sta1"));
}

TEST_F(StaroamTest, SettingsAreLoggedInTheirOrder)
{
    configure(with(STA0, {{"roam_freq", "2412"}, {"r_r", "-70"}}), {{"ifname", "sta1"}, {"roam_freq", "5180"}});
    start();
    air("sta1") = fake_station{};
    air("sta0").signal = air("sta1").signal = -30;
    tick();
    std::vector<std::string> settings;
    for (const std::string& l : take_log(STAROAM_LOG_DEBUG)) {
        // Keeps lines that begin with "sta". The line "sta is roaming" would pass too, but at -30
        // no marker is looked at.
        if (l.rfind("sta", 0) == 0) {
            settings.push_back(l);
        }
    }
    // The order is part of the check: sta0 logs roam_freq before roam_rssi and sta1 the reverse.
    // The roam_rssi of -60 is the r_r of -70 plus 10, and sta1 without r_r shows the default of
    // -40.
    const std::vector<std::string> expected = {
        "sta0 roam_freq 2412",   "sta0 roam_rssi -60",       "sta0 scan_sleep1 10",  "sta0 scan_sleep2 20",
        "sta0 scan_sleep3 20",   "sta0 roam_sleep0 6",       "sta0 roam_sleep1 6",   "sta0 rssi_diff 7",
        "sta0 full_scan_rssi -85", "sta0 zeqroam_age 180",
        "sta1 roam_rssi -40",    "sta1 roam_freq 5180",      "sta1 scan_sleep1 10",  "sta1 scan_sleep2 20",
        "sta1 scan_sleep3 20",   "sta1 roam_sleep0 6",       "sta1 roam_sleep1 6",   "sta1 rssi_diff 7",
        "sta1 full_scan_rssi -85", "sta1 zeqroam_age 180",
    };
    EXPECT_EQ(settings, expected);
}

struct bad_value_case {
    const char* option;
    const char* value;
    uci_options more;
    log_lines expected_scans;
};

TEST_F(StaroamTest, UnusableValuesTakeTheirDefaultsWithAWarning)
{
    // Each value falls back to its default, a wait of 10 or a threshold of -40. A negative wait
    // and a number too large for the setting are refused with the same warning as a word.
    const bad_value_case cases[] = {
        {"s_s1", "ten", {}, first_scan() + roaming_scan("2412", 10) + age_run()},
        {"s_s1", "-5", {}, first_scan() + roaming_scan("2412", 10) + age_run()},
        {"r_r", "weak", {}, first_scan() + roaming_scan("2412", 10) + age_run()},   // threshold -40
        {"r_r", "99999999999", {}, first_scan() + roaming_scan("2412", 10) + age_run()},
    };
    for (const bad_value_case& c : cases) {
        configure(with(STA0, {{c.option, c.value}}));
        start();
        // Just below the default threshold of -40, so the roaming scan comes and its wait can be
        // seen.
        air("sta0").signal = -45;
        // Drops what was logged before the tick, so the count of warnings below is that of one
        // tick.
        take_log(STAROAM_LOG_DEBUG);
        EXPECT_EQ(scans_of(tick()), c.expected_scans) << c.option << " " << c.value;
        std::vector<std::string> warnings = take_log(STAROAM_LOG_WARNING);
        ASSERT_EQ(warnings.size(), 1u) << c.option;
        EXPECT_EQ(warnings[0].rfind(std::string("sta0 ") + c.option + ": \"" + c.value + "\" is no number", 0), 0u)
            << warnings[0];
    }
}

struct leading_number_case {
    const char* option;
    const char* value;
    int wait;
};

TEST_F(StaroamTest, SettingsAreReadByTheirLeadingNumber)
{
    // Leading blanks and a plus sign are accepted and text after the digits is ignored, without a
    // warning. A value that does not begin with a number, such as "ten" above, is refused.
    const leading_number_case cases[] = {
        {"s_s1", "12s", 12},
        {"s_s1", " 15 seconds", 15},
        {"s_s1", "+8", 8},
    };
    for (const leading_number_case& c : cases) {
        configure(with(STA0, {{c.option, c.value}}));
        start();
        air("sta0").signal = -45;
        take_log(STAROAM_LOG_DEBUG);
        EXPECT_EQ(scans_of(tick()), first_scan() + roaming_scan("2412", c.wait) + age_run()) << c.value;
        EXPECT_TRUE(take_log(STAROAM_LOG_WARNING).empty()) << c.value;
    }
}

TEST_F(StaroamTest, TheThresholdIsReadByItsLeadingNumber)
{
    // "-70dBm" is -70: the threshold is -60, so -55 needs no roaming scan
    // and -65 does.
    for (int signal : {-55, -65}) {
        configure(with(STA0, {{"r_r", "-70dBm"}}));
        start();
        air("sta0").signal = signal;
        // Both signals are below the default of -40, so the missing scan at -55 proves that the
        // -70 was read.
        log_lines expected = first_scan() + (signal < -60 ? roaming_scan("2412", 10) : log_lines{}) + age_run();
        EXPECT_EQ(scans_of(tick()), expected) << signal;
        EXPECT_TRUE(take_log(STAROAM_LOG_WARNING).empty());
    }
}

TEST(StaroamOptions, TheLogLevelIsReadByItsLeadingNumber)
{
    struct level_case {
        std::vector<std::string> args;
        bool ok;
        int level;
    };
    const level_case cases[] = {
        {{"-l", "2"}, true, 2},
        {{"-l", "2dB"}, true, 2},
        {{"-l", "-1"}, true, -1},
        {{"-l", "loud"}, false, 3},
        {{}, true, 3},
    };
    for (const level_case& c : cases) {
        std::vector<std::string> words = {"zeqstaroam"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& w : words) {
            // The pointers lead into the strings of words, which must not grow or change after
            // this loop.
            argv.push_back(w.data());
        }
        // Ends the list as main() gets it. The count passed below is that of words and leaves this
        // entry out.
        argv.push_back(nullptr);
        // Stands for the caller's default: it has to be unchanged both without -l and after a
        // value that is refused.
        int level = 3;
        testing::internal::CaptureStderr();
        EXPECT_EQ(staroam_parse_options(static_cast<int>(words.size()), argv.data(), &level), c.ok);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(level, c.level);
    }
}

// What the daemon read, as its debug log names the settings.
std::vector<std::string> settings_of(const std::vector<std::string>& log)
{
    std::vector<std::string> settings;
    for (const std::string& l : log) {
        if (l.rfind("sta", 0) == 0) {
            settings.push_back(l);
        }
    }
    return settings;
}

// The value the uci command reads for wireless.SECTION.OPTION, or "-" when
// it finds none.
std::string uci_get(const std::string& dir, const std::string& key)
{
    // Asks the real uci command, so the tests compare the daemon with it and not with an
    // assumption about the format. A key without an option, such as "sta0", asks for the section
    // itself.
    test_support::run_result r = test_support::run_program({UCI_CLI, "-c", dir, "get", "wireless." + key});
    if (r.exit_status != 0) {
        return "-";
    }
    return r.out.substr(0, r.out.find('\n'));
}

TEST_F(StaroamTest, SettingsAreReadAsTheUciCommandReadsThem)
{
    // Sections in another order, a package line, unknown options and
    // sections, a list, quoting, comments and an empty value (no option).
    tmp_.write_file("wireless", "package wireless\n"
                                "config wifi-device 'radio0'\n\toption channel '36'\n"
                                "config wifi-iface 'sta1'\n\toption ifname 'sta1'\n\toption s_s1 12\n"
                                "# the uplink station\n"
                                "config wifi-iface 'sta0'\n\toption ifname \"sta0\"\n\toption vendor_knob 'x'\n"
                                "\tlist roam_freq '2412'\n\toption s_s1 '11'\n\toption zeqroam_age ''\n"
                                "\toption s_s2 '3'\n\toption s_s2 '21'\n");
    // Of the two s_s2 lines the later one wins, 21 and not 3. The empty zeqroam_age counts as not
    // set.
    const struct {
        const char* key;
        const char* value;
    } seen[] = {{"sta0.s_s1", "11"}, {"sta0.s_s2", "21"}, {"sta0.zeqroam_age", "-"}, {"sta1.s_s1", "12"},
                {"sta0.ifname", "sta0"}};
    for (const auto& c : seen) {
        EXPECT_EQ(uci_get(tmp_.path(), c.key), c.value) << c.key;
    }
    air("sta1") = fake_station{};
    start();
    air("sta0").signal = air("sta1").signal = -30;
    take_log(STAROAM_LOG_DEBUG);
    tick();
    std::vector<std::string> settings = settings_of(take_log(STAROAM_LOG_DEBUG));
    // A list is no roam_freq string; the empty age takes its default quietly.
    for (const char* line : {"sta0 scan_sleep1 11", "sta0 scan_sleep2 21", "sta0 zeqroam_age 180",
                             "sta1 scan_sleep1 12"}) {
        EXPECT_NE(std::find(settings.begin(), settings.end(), line), settings.end()) << line;
    }
    EXPECT_EQ(std::count_if(settings.begin(), settings.end(),
                            [](const std::string& l) { return l.rfind("sta0 roam_freq", 0) == 0; }),
              0);
}

TEST_F(StaroamTest, MissingStationSectionLeavesTheStationIdle)
{
    tmp_.write_file("wireless", "config wifi-iface 'sta1'\n\toption ifname 'sta1'\n");
    EXPECT_EQ(uci_get(tmp_.path(), "sta0"), "-");
    air("sta1") = fake_station{};
    start();
    air("sta1").signal = -30;
    take_log(STAROAM_LOG_DEBUG);
    tick();
    std::vector<std::string> settings = settings_of(take_log(STAROAM_LOG_DEBUG));
    // Without this the loop below would pass on an empty log and prove nothing.
    ASSERT_FALSE(settings.empty());
    for (const std::string& l : settings) {
        EXPECT_EQ(l.rfind("sta1 ", 0), 0u) << l;
    }
}

TEST_F(StaroamTest, RefusedInterfaceNameKeepsThePreviousOne)
{
    air("sta9") = fake_station{};
    configure(STA0);
    start();
    air("sta0").signal = -30;
    tick();
    configure({{"ifname", "sta 0"}});
    // The daemon keeps running under sta0, as neither configure() nor the refusal restarts it.
    EXPECT_EQ(tick(), bss_run("sta0", "Uplink") + led_runs("on", "on", "on"));
    EXPECT_EQ(take_log(STAROAM_LOG_WARNING), std::vector<std::string>{"sta0 ifname \"sta 0\" is no interface name, refused"});
    // The station is the same: its initial scan was done under the old name.
    air("sta9").signal = -30;
    configure({{"ifname", "sta9"}});
    EXPECT_EQ(tick(), bss_run("sta9", "Uplink") + led_runs("on", "on", "on"));
}

TEST_F(StaroamTest, ShellMetacharactersReachTheCommandsAsOneArgument)
{
    // Holds no blank and no slash, since names with those are refused in the tests above, but
    // other characters a shell would act on.
    const std::string ifname = "s;t|a$(x)`";
    // If a shell read the SSID, its touch would create the file that the last line of the test
    // looks for.
    const std::string ssid = "Up link; touch " + tmp_.path() + "/hacked $(id) `id` | & > *";
    air(ifname) = fake_station{};
    air(ifname).ssid = ssid;
    air(ifname).signal = -70;
    configure({{"ifname", ifname}});
    start();
    log_lines expected = bss_run(ifname, ssid) + wpa_cli_run(ifname, {"scan", "ssid=" + ssid}) + slept(4) +
                         led_runs("on", "on", "off") + wpa_cli_run(ifname, {"scan", "ssid=" + ssid, "freq=2412"}) +
                         slept(10) + wpa_cli_run(ifname, {"bss_expiration_age", "180"});
    EXPECT_EQ(tick(), expected);
    EXPECT_NE(access((tmp_.path() + "/hacked").c_str(), F_OK), 0);
}

}  // namespace
