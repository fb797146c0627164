// The 2.4 GHz spectral sweep against a simulator of its own, on a clock the
// test drives: the channels it visits, how long it dwells on each, the
// tools it runs, and what it leaves behind when it ends or fails.
#include "qon_spectral_sweep.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "driver_nl80211.h"
#include "drvseam.h"
#include "qon_config.h"
#include "qon_log.h"
#include "qon_loop.h"
#include "qon_spectral.h"
#include "qon_utils.h"
#include "qon_wal.h"
#include "sim_fixture.h"

namespace {

using json = nlohmann::json;

// Time passes only when the sweep waits with nothing to read: then at once
// by the whole wait, and each such wait is recorded.
uint64_t fake_now = 1000000;
// Holds the timeouts in milliseconds, one entry for each wait that found nothing to read. A test
// clears it just before a sweep, so its contents are that sweep's dwell times in order.
std::vector<int> waits;

// Counts in milliseconds, because instant_wait adds its timeout to the same counter unconverted.
// The clock stands still between waits, so the time a sweep measures is exactly the sum of its
// idle waits.
uint64_t fake_clock()
{
    return fake_now;
}

// Polls the descriptors instead of sleeping. With data pending it returns the count at once and no
// time passes, so messages are handled before a dwell can run out. With nothing pending, a timeout
// of 4000 moves the clock from 1000000 to 1004000 and adds 4000 to waits.
int instant_wait(int nfds, fd_set* ready, int timeout_ms)
{
    timeval zero{0, 0};
    int n = select(nfds, ready, nullptr, nullptr, &zero);
    if (n == 0) {
        fake_now += static_cast<uint64_t>(timeout_ms);
        waits.push_back(timeout_ms);
    }
    // A select error, which is negative, is handed on as it is and neither moves the clock nor
    // adds an entry.
    return n;
}

class sweep_test : public sim_test {
protected:
    void SetUp() override
    {
        QON_SKIP_WITHOUT_USERSOCK();
        if (!wifisim_client::enter_private_netns()) {
            GTEST_SKIP() << "joining the simulator's USERSOCK groups needs root and a network namespace of its own";
        }
        start();
        setenv("WIFISIM_DIR", dir().c_str(), 1);
        // The defaults go in first, since they would otherwise overwrite the log settings that
        // follow. The tests compare log text, so the level and module bits have to let those
        // messages through.
        qon_config_set_defaults(&pdev->pconf);
        pdev->pconf.debug_level = QON_LOG_MAJOR;
        pdev->pconf.debug_module_bitmap = 0xff;
        qon_mark_descriptors_closed(pdev);
        pthread_mutex_init(&pdev->mutex, nullptr);
        // The device record outlives a single test, so the user count and the claim on the
        // spectral scan are set explicitly to "nobody" here.
        pdev->spectral_nlsockop_ref = 0;
        pdev->spectral_radio_idx = QON_SPECTRAL_NO_RADIO;
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(nl80211_global_init(pdev), 0);
        ::testing::internal::GetCapturedStdout();
        // The sweep tells the main loop about the socket through this pipe. No main loop runs
        // here, so the codes stay in it until main_events() reads them.
        ASSERT_GE(qon_event_pipe_open(pdev, QON_EVENT_PIPE), 0);
        prepare_radio();
        // The clock and the wait belong together: the sweep decides on expiry by the clock, and
        // only the substituted wait moves that clock. With just one of them installed, a dwell
        // would either take real seconds or not end.
        qon_set_clock(fake_clock);
        qon_spectral_set_wait(instant_wait);
        waits.clear();
    }

    void TearDown() override
    {
        // Both hooks are global to the process, so they are removed here before anything else is
        // taken down. Left installed, they would carry the frozen clock into later tests.
        qon_spectral_set_wait(nullptr);
        qon_set_clock(nullptr);
        qon_event_pipe_close(pdev, QON_EVENT_PIPE);
        qon_close_spectral_sock(pdev);
        driver_nl80211_deinit(pdev);
        unsetenv("WIFISIM_DIR");
        qon_config_set_defaults(&pdev->pconf);
    }

    // wifi0 of home.json with its 2.4 GHz channels 1..11, of which 1, 6 and
    // 11 are eligible, on channel 6.
    void prepare_radio()
    {
        // Wiping the whole record also resets the sweep count and the saved parameters. A test
        // that loops over the backends calls this again in each pass and so starts each from the
        // same state.
        memset(pqon, 0, sizeof(*pqon));
        pqon->radio_ifname = radio_name;
        strcpy(pqon->spectral_req.spectral_ifname, "wifi0");   // as the radio's set-up leaves it
        strcpy(pqon->dev_ifname, "orv0");
        const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x00};
        memcpy(pqon->radio_macaddr, mac, sizeof(mac));
        pqon->phy_spec = QON_PHY_SPEC_11NG;
        // This is the channel a sweep goes back to when it is asked to restore. It is also one of
        // the eligible channels, so a whole restoring sweep sets channel 6 twice.
        pqon->home_channel = 6;
        QON_CHANNEL_LIST_T* list = &pqon->band_info[QON_BAND_2_4G].chlist;
        list->count = 11;
        for (int i = 0; i < 11; i++) {
            list->ch[i].chan_num = i + 1;
            // Eight of the eleven entries stay ineligible, so a sweep that ignored the flag would
            // show up as extra iwconfig calls and extra waits.
            list->ch[i].is_candidate_chan = (i + 1 == 1 || i + 1 == 6 || i + 1 == 11) ? 1 : 0;
        }
    }

    // A sweep with its output captured.
    int sweep(int restore_channel, std::string* log = nullptr)
    {
        ::testing::internal::CaptureStdout();
        // Band 0 is the 2.4 GHz band; the last test shows band 1 being refused. The result is 1
        // for a sweep that ran, even one cut short later, and 0 for one that did not start.
        int r = qon_do_spectral_scan(pqon, 0, restore_channel);
        std::string out = ::testing::internal::GetCapturedStdout();
        if (log != nullptr) {
            *log = out;
        }
        return r;
    }

    // The simulator's requests since the last mark().
    std::vector<json> recent() const
    {
        // The simulator's list is fetched afresh on each call and only the part after mark_ is
        // returned. The minimum keeps the start inside the list if it is shorter than the mark,
        // which then gives an empty result.
        std::vector<json> all = requests();
        return std::vector<json>(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark_, all.size())), all.end());
    }
    void mark() { mark_ = requests().size(); }

    // Keeps the order in which the tools ran, so a comparison with the whole vector checks the
    // sequence as well as the arguments and also catches an extra call.
    std::vector<json> tool_argvs() const
    {
        std::vector<json> out;
        for (const json& r : recent()) {
            if (r.value("kind", "") == "tool") {
                out.push_back(r["argv"]);
            }
        }
        return out;
    }

    // Spectral start and stop requests of either backend.
    int driver_requests(int ioctl_code, int vendor_subcmd) const
    {
        // One count serves both backends: a request matches either by its ioctl code or by its
        // vendor subcommand. The two conditions are joined by "or", so a single request adds at
        // most one.
        int n = 0;
        for (const json& r : recent()) {
            // The default of -1 stands for a request without this key, so records of other kinds
            // do not match.
            bool is_start_code = r.value("spectral_request", -1) == ioctl_code;
            // Subcommand 154 counts only if its data also holds "01000000" under key 23, while 155
            // counts by its number alone.
            bool is_vendor = r.value("vendor_subcmd", -1) == vendor_subcmd &&
                             (vendor_subcmd != 154 || r["vendor_data"].value("23", "") == "01000000");
            n += is_start_code || is_vendor;
        }
        return n;
    }

    // Empties the pipe, so each call reports only what was posted since the call before. The loop
    // stops at the first read that does not deliver a whole code, which relies on the read end not
    // blocking when the pipe is empty.
    std::vector<int32_t> main_events()
    {
        std::vector<int32_t> out;
        int32_t code = 0;
        while (read(pdev->event_pipe[0], &code, sizeof(code)) == static_cast<ssize_t>(sizeof(code))) {
            out.push_back(code);
        }
        return out;
    }

    // Asks through whichever backend wal_flag selects, so a test sets the flag before it takes its
    // "before" copy.
    spectral_params driver_params()
    {
        spectral_params p{};
        ::testing::internal::CaptureStdout();
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(qon_wal_get_spectral_params(pqon, &p), 1);
        ::testing::internal::GetCapturedStdout();
        return p;
    }

    // Nothing of the sweep is left: no claim, no buffer user, no changed
    // parameters, the socket back with the main loop.
    void expect_sweep_over(const spectral_params& before, const char* what)
    {
        // The claim and the user count must both be released, or the next sweep of any radio would
        // be refused or find the buffer still in use.
        EXPECT_EQ(pdev->spectral_radio_idx, QON_SPECTRAL_NO_RADIO) << what;
        EXPECT_EQ(pdev->spectral_nlsockop_ref, 0) << what;
        EXPECT_EQ(pqon->spectral_cfg_ctx.is_valid, 0) << what;
        EXPECT_EQ(pqon->activity_state, QON_ACTIVITY_IDLE) << what;
        // Priority, FFT size and restart flag are the three fields that configuring changes, so
        // they are read back from the driver and compared with the copy taken before the sweep.
        spectral_params after = driver_params();
        EXPECT_EQ(after.priority, before.priority) << what;
        EXPECT_EQ(after.fft_size, before.fft_size) << what;
        EXPECT_EQ(after.restart_ena, before.restart_ena) << what;
        // Exactly one hand-over and one return, in that order: the main loop must stop watching
        // the socket before the sweep reads it. Reading the events also empties the pipe for the
        // next sweep in the same test.
        EXPECT_EQ(main_events(), (std::vector<int32_t>{QON_EVENT_SPECTRAL_UNWATCH, QON_EVENT_SPECTRAL_WATCH}))
            << what;
    }

    // Replaces the simulator's iwconfig by one that fails for channel N.
    void fail_iwconfig_on(int channel)
    {
        const std::string bin = dir() + "/bin/";
        // Only the first call moves the real tool aside; later calls just rewrite the wrapper.
        // Without this check a second call would rename the wrapper over the real tool, and the
        // script would then execute itself without end.
        if (access((bin + "iwconfig.real").c_str(), X_OK) != 0) {
            ASSERT_EQ(rename((bin + "iwconfig").c_str(), (bin + "iwconfig.real").c_str()), 0);
        }
        // In "iwconfig orv0 channel 6" the third argument is the channel, so only that call exits
        // with 1 and others go on to the real tool unchanged. The stream is a temporary, so the
        // file is written out and closed by the end of this statement.
        std::ofstream(bin + "iwconfig") << "#!/bin/sh\n[ \"$3\" = " << channel << " ] && exit 1\nexec \"" << bin
                                        << "iwconfig.real\" \"$@\"\n";
        // The execute bits moved away with the renamed file, and a newly created file has none.
        chmod((bin + "iwconfig").c_str(), 0755);
    }

    json radio_state() const
    {
        const json state = json::parse(ctl({"state"}).out);
        for (const json& r : state["radios"]) {
            if (r["name"] == "wifi0") {
                return r;
            }
        }
        // Yields a null value when wifi0 is not listed, so the caller's comparison with a channel
        // fails instead of throwing.
        return {};
    }

    // The device and radio records belong to the program, not to the fixture; changes made to them
    // last until something resets them.
    QON_DEV_T* pdev = qon_get_pdev();
    QON_INFO_T* pqon = get_pqon(0);
    char radio_name[8] = "wifi0";
    // The length of the request list at the last mark(), thus the index of the first request that
    // recent() returns.
    size_t mark_ = 0;
};

const json tool(std::initializer_list<const char*> words)
{
    json a = json::array();
    for (const char* w : words) {
        a.push_back(w);
    }
    return a;
}

TEST_F(sweep_test, visits_each_eligible_channel_for_its_dwell_and_puts_everything_back)
{
    // The cfg backend runs first, then ioctl, against the same simulator. The second pass
    // therefore also depends on the first having put the driver back.
    for (int32_t wal_flag : {2, 1}) {
        SCOPED_TRACE(wal_flag == 2 ? "cfg" : "ioctl");
        pdev->pconf.wal_flag = wal_flag;
        prepare_radio();
        mark();
        waits.clear();
        // Taken after wal_flag is set and before the sweep, so it holds the driver's own values as
        // this backend reads them.
        const spectral_params before = driver_params();
        std::string log;
        ASSERT_EQ(sweep(1, &log), 1) << log;
        // 4 s on channel 1, 10 s on 6 and 11; then the halt.
        EXPECT_EQ(waits, (std::vector<int>{4000, 10000, 10000})) << log;
        EXPECT_EQ(tool_argvs(), (std::vector<json>{
                                    tool({"iwconfig", "orv0", "channel", "1"}), tool({"iwlist", "orv0", "channel"}),
                                    tool({"iwconfig", "orv0", "channel", "6"}), tool({"iwlist", "orv0", "channel"}),
                                    tool({"iwconfig", "orv0", "channel", "11"}), tool({"iwlist", "orv0", "channel"}),
                                    tool({"iwconfig", "orv0", "channel", "6"}),   // home again
                                }));
        // One start and one stop for each of the three channels visited. Going home at the end
        // adds neither.
        EXPECT_EQ(driver_requests(0x8023, 154), 3);
        EXPECT_EQ(driver_requests(0x8024, 155), 3);
        EXPECT_NE(log.find("Spectral Scan : Halted\n"), std::string::npos) << log;
        EXPECT_NE(log.find("Received Spectral Scan Done event\n"), std::string::npos) << log;
        EXPECT_EQ(pqon->spectral_sweeps, 1);
        // Asks the simulator for the resulting state, which shows that the last iwconfig took
        // effect and was not merely issued.
        EXPECT_EQ(radio_state()["channel"], 6);
        expect_sweep_over(before, "after a whole sweep");
    }
}

TEST_F(sweep_test, a_list_without_eligible_channels_halts_at_the_first_expiry)
{
    pdev->pconf.wal_flag = 2;
    // The count stays at 11, so this covers a full list with nothing eligible rather than an empty
    // one.
    for (int i = 0; i < 11; i++) {
        pqon->band_info[QON_BAND_2_4G].chlist.ch[i].is_candidate_chan = 0;
    }
    const spectral_params before = driver_params();
    mark();
    ASSERT_EQ(sweep(0), 1);
    // The sweep still starts and waits once; only when that dwell expires does the search for a
    // next channel come back empty and halt it. No restore was requested, so no tool runs at all.
    EXPECT_EQ(waits.size(), 1u);
    EXPECT_TRUE(tool_argvs().empty());
    expect_sweep_over(before, "nothing to visit");
}

TEST_F(sweep_test, a_failing_iwconfig_ends_the_sweep_at_once_and_the_next_sweep_runs)
{
    for (int32_t wal_flag : {2, 1}) {
        SCOPED_TRACE(wal_flag == 2 ? "cfg" : "ioctl");
        pdev->pconf.wal_flag = wal_flag;
        const spectral_params before = driver_params();

        // On a later channel: the sweep stops there, without waiting out the
        // 40 s of silence, and counts as done.
        prepare_radio();
        // Channel 6 is the second stop, so channel 1 is visited normally before the failure.
        fail_iwconfig_on(6);
        mark();
        waits.clear();
        std::string log;
        EXPECT_EQ(sweep(0, &log), 1) << log;
        // The only wait is the dwell on channel 1. Any further entry would mean that the sweep
        // went on waiting after the failed switch.
        EXPECT_EQ(waits, std::vector<int>{4000}) << log;
        EXPECT_NE(log.find("Error in setting channel; command was: iwconfig orv0 channel 6\n"), std::string::npos)
            << log;
        EXPECT_NE(log.find("Error in switching channel\n"), std::string::npos) << log;
        expect_sweep_over(before, "a later channel failed");

        // On the first channel: the sweep does not start.
        prepare_radio();
        fail_iwconfig_on(1);
        // The result is 0 here, unlike the failure on a later channel, because no channel was ever
        // sampled. The parameters and the claim must be given back all the same.
        EXPECT_EQ(sweep(0, &log), 0);
        EXPECT_NE(log.find("Cannot start spectral scan...\n"), std::string::npos) << log;
        EXPECT_EQ(pdev->spectral_radio_idx, QON_SPECTRAL_NO_RADIO);
        EXPECT_EQ(pdev->spectral_nlsockop_ref, 0);
        EXPECT_EQ(pqon->spectral_cfg_ctx.is_valid, 0);
        EXPECT_EQ(driver_params().priority, before.priority);
        // Even a sweep that fails to start has taken the socket from the main loop, so the return
        // has to be posted too. This read also empties the pipe before the next sweep.
        EXPECT_EQ(main_events(), (std::vector<int32_t>{QON_EVENT_SPECTRAL_UNWATCH, QON_EVENT_SPECTRAL_WATCH}));

        // The next sweep runs whole.
        fail_iwconfig_on(99);
        // Channel 99 is not in the list, so the wrapper now passes every call of this sweep on to
        // the real tool.
        prepare_radio();
        waits.clear();
        EXPECT_EQ(sweep(0, &log), 1) << log;
        EXPECT_EQ(waits, (std::vector<int>{4000, 10000, 10000})) << log;
        expect_sweep_over(before, "the next sweep");
    }
}

TEST_F(sweep_test, a_second_radio_waits_its_turn_and_changes_nothing)
{
    pdev->pconf.wal_flag = 2;
    const spectral_params before = driver_params();
    mark();
    // The claim is set by hand to stand for another radio in mid-sweep. Any value other than
    // QON_SPECTRAL_NO_RADIO or this radio's own index would do the same.
    pdev->spectral_radio_idx = 1;   // wifi1 sweeps
    pqon->spectral_hw_gen = 2;
    ::testing::internal::CaptureStdout();
    // The two steps are called directly to show where the refusal falls: configuring succeeds and
    // changes the driver, and only the start finds the claim taken. The start therefore has to
    // undo the configuration, which the checks on is_valid and priority confirm.
    int configured = qon_configure_spectral_params(pqon);
    int started = qon_start_spectral_sweep(pdev, pqon);
    std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(configured, 1);
    EXPECT_EQ(started, 0);
    EXPECT_NE(log.find("Spectral scan already running on radio 1\n"), std::string::npos) << log;
    // The refused radio must not clear or take over a claim that belongs to the other one.
    EXPECT_EQ(pdev->spectral_radio_idx, 1);
    EXPECT_EQ(pqon->spectral_cfg_ctx.is_valid, 0);
    EXPECT_EQ(driver_params().priority, before.priority);
    EXPECT_TRUE(tool_argvs().empty());
    // The refusal comes before the socket changes hands, since the running sweep is still using
    // it.
    EXPECT_TRUE(main_events().empty());
    pdev->spectral_radio_idx = QON_SPECTRAL_NO_RADIO;
}

TEST_F(sweep_test, only_the_2_4_ghz_band_is_swept)
{
    mark();
    ::testing::internal::CaptureStdout();
    // The channel step is tried on its own as well as through the whole scan, and both answer 0
    // for band 1. The log below covers the two calls together.
    EXPECT_EQ(qon_update_next_channel(pqon, 1), 0);
    EXPECT_EQ(qon_do_spectral_scan(pqon, 1, 0), 0);
    std::string log;
    log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Only 2.4 GHz Band currently supported for Spectral scan.\n"), std::string::npos) << log;
    EXPECT_TRUE(tool_argvs().empty());
}

}  // namespace
