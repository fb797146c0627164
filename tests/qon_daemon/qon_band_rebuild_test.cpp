// A radio's band lists rebuilt by a selector preparation on another thread
// (as a scan job does) while the main thread answers requests that look the
// radio up by its band.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd_fixture.h"
#include "fake_driver.h"
#include "qon_cmd_proto.h"
#include "qon_selector_run.h"
#include "qon_sys_ioctl.h"
#include "qon_utils.h"

using namespace cmd_test;

namespace {

std::vector<fake_chan> channels_5g()
{
    return {{5180, QON_CHAN_FLAG_5GHZ}, {5200, QON_CHAN_FLAG_5GHZ}, {5220, QON_CHAN_FLAG_5GHZ}};
}

std::vector<fake_chan> channels_24g()
{
    return {{2412, QON_CHAN_FLAG_2GHZ}, {2437, QON_CHAN_FLAG_2GHZ}, {2462, QON_CHAN_FLAG_2GHZ}};
}

// Holds the rebuilding thread where it stands until the test lets it go.
class gate {
public:
    void hold()
    {
        std::unique_lock<std::mutex> lock(m_);
        held_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    void wait_held()
    {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return held_; });
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool held_ = false;
    bool open_ = false;
};

// One 5 GHz radio served over UDP, whose driver answers the selector
// preparation from `drv`.
class band_rebuild : public ::testing::Test {
protected:
    void SetUp() override
    {
        QON_DEV_T* dev = srv.dev();
        add_radio(dev, QON_BAND_5G, {36, 40, 44});
        dev->loop_running = 1;
        dev->pconf.wal_flag = 1;
        dev->pconf.server_mode = 1;
        pqon = &dev->radio[0];
        pqon->radio_ifname = radio;
        strcpy(pqon->dev_ifname, "orv0");
        drv.params["wifi0"] = {{8192, 0}};
        drv.params["orv0"] = {{313, 1}};
        drv.chans = channels_5g();
        drv.install();
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
    }
    // The daemon's log is shown only when a check failed (the failure
    // report itself went to the captured output).
    void TearDown() override
    {
        std::string out = ::testing::internal::GetCapturedStdout();
        std::string err = ::testing::internal::GetCapturedStderr();
        if (HasFailure()) {
            std::cout << out << err;
        }
    }

    uint8_t status_for(int32_t band)
    {
        decoded_reply r = srv.ask(request(8, 0x42, 6, {static_cast<uint8_t>(band), 0}));
        return r.status;
    }

    server_fixture srv{1};
    fake_driver drv;
    QON_INFO_T* pqon = nullptr;
    char radio[17] = "wifi0";
};

struct rebuild_case {
    const char* name;
    std::vector<fake_chan> (*driver_lists)();
    int32_t new_band;
};

void PrintTo(const rebuild_case& c, std::ostream* os)
{
    *os << c.name;
}

class band_rebuild_cases : public band_rebuild, public ::testing::WithParamInterface<rebuild_case> {};

// The preparation is held in its first channel-table read: the old lists
// are emptied and the new ones not built. A request then still finds the
// radio by the bands it had; once the new lists stand, by the new ones.
TEST_P(band_rebuild_cases, a_request_sees_the_old_bands_or_the_new_never_none)
{
    const rebuild_case& c = GetParam();
    drv.chans = c.driver_lists();
    gate g;
    bool first_read = true;   // touched by the rebuilding thread only
    drv.before = [&](unsigned long request) {
        if (request == QON_IOCTL_GETCHANINFO && first_read) {
            first_read = false;
            g.hold();
        }
    };
    int result = 0;
    std::thread rebuild([&] { result = qon_selector_init(pqon); });
    g.wait_held();
    uint8_t old_band_during = status_for(QON_BAND_5G);
    uint8_t new_band_during = status_for(c.new_band);
    g.open();
    rebuild.join();

    EXPECT_EQ(result, 1);
    EXPECT_EQ(old_band_during, QON_STATUS_SUCCESS);
    EXPECT_EQ(new_band_during, c.new_band == QON_BAND_5G ? QON_STATUS_SUCCESS : QON_STATUS_INVALID);
    EXPECT_EQ(qon_get_single_candidate_band(pqon), c.new_band);
    EXPECT_EQ(status_for(c.new_band), QON_STATUS_SUCCESS);
    if (c.new_band != QON_BAND_5G) {
        EXPECT_EQ(status_for(QON_BAND_5G), QON_STATUS_INVALID);
    }
}

const rebuild_case rebuild_cases[] = {
    {"same_band", channels_5g, QON_BAND_5G},
    {"radio_moved_to_2_4ghz", channels_24g, QON_BAND_2_4G},
};

INSTANTIATE_TEST_SUITE_P(table, band_rebuild_cases, ::testing::ValuesIn(rebuild_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// Preparations one after another on a second thread, requests in a loop on
// this one: every request is answered for the radio's band.
TEST_F(band_rebuild, requests_during_repeated_rebuilds_all_find_the_radio)
{
    std::atomic<bool> stop{false};
    std::atomic<int> rebuilds{0};
    std::atomic<int> failed{0};
    std::thread rebuild([&] {
        while (!stop.load()) {
            failed += qon_selector_init(pqon) == 1 ? 0 : 1;
            rebuilds++;
        }
    });
    int not_served = 0;
    for (int i = 0; i < 100000 && (i < 300 || rebuilds.load() < 50); i++) {
        not_served += status_for(QON_BAND_5G) == QON_STATUS_SUCCESS ? 0 : 1;
    }
    stop = true;
    rebuild.join();
    EXPECT_EQ(not_served, 0);
    EXPECT_EQ(failed.load(), 0);
}

}  // namespace
