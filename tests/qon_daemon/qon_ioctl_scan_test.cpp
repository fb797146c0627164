// The ioctl backend's 802.11 scan against a scripted driver: buffer growth
// on E2BIG, the settings it changes and always puts back, the scan band of
// each band, cancellation and read failures.
#include <gtest/gtest.h>
#include <net/if.h>
#include <linux/wireless.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "qon_config.h"
#include "qon_sys_ioctl.h"
#include "qon_utils.h"
#include "qon_wal.h"

namespace {

// Runs qon_wal_do_80211_scan with its ioctls answered by scripted() instead of a driver. A test
// loads drv with the errors and lengths to return, calls scan(), then compares the parameter
// writes and buffer sizes that drv recorded on the way. The handler, drv and the context from
// get_pqon(1) are shared between tests, so SetUp resets them before installing the handler and
// TearDown uninstalls it again.
struct scan_answer {
    int err;          // 0: the results, of length 0
    uint16_t length;  // what the driver reports
};

struct scripted_driver {
    // Writes to 246 are recorded in sets but not applied here, so a later read still gives the
    // value the test stored.
    int scanband = 0;                 // VAP parameter 246 as the driver holds it
    int trigger_err = EPERM;          // SIOCSIWSCAN (EPERM: no first wait)
    // Used up from the front; once it is empty, a further read fails with EIO, so a scan that
    // reads too often ends with an error.
    std::vector<scan_answer> answers; // SIOCGIWSCAN, one per call
    std::vector<uint16_t> asked;      // the buffer sizes asked for
    std::vector<std::pair<int, int>> sets;
} drv;

int scripted(int /*fd*/, unsigned long request, void* arg)
{
    auto* iwr = static_cast<iwreq*>(arg);
    int words[2];
    // The name area carries two ints, the parameter number and its value; a get returns its answer
    // in the first.
    memcpy(words, iwr->u.name, sizeof(words));
    switch (request) {
    case QON_IOCTL_GETPARAM:
        words[0] = words[0] == 246 ? drv.scanband : 1;   // 0x1000 + 114: offload based
        memcpy(iwr->u.name, words, sizeof(words));
        return 0;
    case QON_IOCTL_SETPARAM:
        drv.sets.push_back({words[0], words[1]});
        return 0;
    case SIOCGIWRANGE: {
        iw_range r{};
        r.we_version_compiled = 22;
        memcpy(iwr->u.data.pointer, &r, sizeof(r));
        iwr->u.data.length = sizeof(r);
        return 0;
    }
    case SIOCSIWSCAN:
        errno = drv.trigger_err;
        return drv.trigger_err ? -1 : 0;
    case SIOCGIWSCAN: {
        // The length field is the buffer size on the way in and the result length on the way out,
        // so it must be recorded before it is overwritten.
        drv.asked.push_back(iwr->u.data.length);
        scan_answer a = drv.answers.empty() ? scan_answer{EIO, 0} : drv.answers.front();
        if (!drv.answers.empty()) {
            drv.answers.erase(drv.answers.begin());
        }
        iwr->u.data.length = a.length;
        errno = a.err;
        return a.err ? -1 : 0;
    }
    default:
        errno = EOPNOTSUPP;
        return -1;
    }
}

class ioctl_scan : public ::testing::Test {
protected:
    void SetUp() override
    {
        drv = scripted_driver{};
        qon_config_set_defaults(&qon_get_pdev()->pconf);
        memset(pqon, 0, sizeof(*pqon));
        pqon->radio_ifname = radio;
        strcpy(pqon->dev_ifname, "orv1");
        pthread_mutex_init(&pqon->scan_mutex, nullptr);
        qon_set_single_candidate_band(pqon, QON_BAND_5G);
        qon_sys_ioctl_set_handler(scripted);
    }
    void TearDown() override
    {
        qon_sys_ioctl_set_handler(nullptr);
        pthread_mutex_destroy(&pqon->scan_mutex);
        // Also drops the pointer to radio, a member that dies with the fixture.
        memset(pqon, 0, sizeof(*pqon));
    }

    int scan(std::string* out = nullptr)
    {
        testing::internal::CaptureStdout();
        int r = qon_wal_do_80211_scan(pqon);
        std::string o = testing::internal::GetCapturedStdout();
        if (out != nullptr) {
            *out = o;
        }
        return r;
    }

    QON_INFO_T* pqon = get_pqon(1);
    char radio[17] = "wifi1";
};

TEST_F(ioctl_scan, a_buffer_too_small_grows_to_the_reported_length_or_doubles)
{
    // The first read offers 4096 bytes. A reported 6000 is larger and is used as it is; 3000 would
    // not enlarge the buffer, so 4096 is doubled to 8192.
    const struct {
        uint16_t reported;
        uint16_t next;
    } rows[] = {{6000, 6000}, {3000, 8192}};
    for (const auto& r : rows) {
        drv.asked.clear();
        drv.answers = {{E2BIG, r.reported}, {0, 0}};
        EXPECT_EQ(scan(), 0);
        ASSERT_EQ(drv.asked.size(), 2u);
        EXPECT_EQ(drv.asked[0], 4096);
        EXPECT_EQ(drv.asked[1], r.next);
    }
}

TEST_F(ioctl_scan, the_settings_it_changes_are_put_back_on_every_way_out)
{
    // Three writes before the scan, then three that undo them in the same order; 246 returns to 0
    // because that is what drv.scanband reports.
    const std::vector<std::pair<int, int>> changed_and_restored = {
        {246, 2}, {314, 1}, {317, 1}, {246, 0}, {314, 0}, {317, 0}};
    // EAGAIN makes the scan read again rather than fail, and an empty result still counts as
    // success.
    drv.answers = {{EAGAIN, 0}, {0, 0}};
    EXPECT_EQ(scan(), 0);
    EXPECT_EQ(drv.sets, changed_and_restored);
    EXPECT_EQ(pqon->scan_done, 1);
    EXPECT_EQ(pqon->activity_state, QON_ACTIVITY_IDLE);
    EXPECT_EQ(pqon->sbmgmt_ctx.is_valid, 0);

    drv.sets.clear();
    drv.answers = {{EIO, 0}};
    std::string out;
    EXPECT_EQ(scan(&out), -1);
    EXPECT_NE(out.find("orv1      Failed to read scan data : "), std::string::npos) << out;
    EXPECT_EQ(drv.sets, changed_and_restored);

    drv.sets.clear();
    // Unlike the default EPERM, which lets the scan go on to read results, EBUSY fails it; the
    // settings must be restored here too.
    drv.trigger_err = EBUSY;
    EXPECT_EQ(scan(&out), -1);
    EXPECT_NE(out.find("Interface doesn't support scanning"), std::string::npos) << out;
    EXPECT_EQ(drv.sets, changed_and_restored);
}

TEST_F(ioctl_scan, a_band_without_a_scan_band_writes_none_unless_the_driver_has_one)
{
    qon_set_single_candidate_band(pqon, QON_BAND_6G);
    drv.answers = {{0, 0}};
    EXPECT_EQ(scan(), 0);
    EXPECT_EQ(drv.sets, (std::vector<std::pair<int, int>>{{314, 1}, {317, 1}, {314, 0}, {317, 0}}));

    drv.sets.clear();
    // With 1 already in the driver, the scan band is first cleared to 0 and its old value is the
    // first restoring write, at index 3.
    drv.scanband = 1;
    drv.answers = {{0, 0}};
    EXPECT_EQ(scan(), 0);
    EXPECT_EQ(drv.sets.front(), std::make_pair(246, 0));
    EXPECT_EQ(drv.sets[3], std::make_pair(246, 1));
}

TEST_F(ioctl_scan, a_cancel_before_the_scan_ends_it_at_once)
{
    // Set after SetUp has zeroed the context. The result is -2, distinct from the -1 of a failure,
    // and no parameter has been written yet, so there is nothing to restore.
    pqon->scan_cancel = 1;
    std::string out;
    EXPECT_EQ(scan(&out), -2);
    EXPECT_NE(out.find("orv1      Scan cancelled\n\n"), std::string::npos) << out;
    EXPECT_TRUE(drv.sets.empty());
    EXPECT_TRUE(drv.asked.empty());
    EXPECT_EQ(pqon->activity_state, QON_ACTIVITY_IDLE);
}

}  // namespace
