// The WAL's dispatch on wal_flag: each operation's answer per backend, and
// which answers the backend gives without asking the driver.
#include "qon_wal.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "driver_iface.h"
#include "driver_nl80211.h"
#include "qon_config.h"
#include "qon_sys_ioctl.h"
#include "spectral_records.h"

namespace {

// Says for each backend whether the log must be empty. Only for FIXED is that checked, because a
// refusal by the driver may or may not be logged.
enum answer_kind {
    FIXED,        // the backend's own answer, no driver call, nothing logged
    DRIVER,       // asked the driver, which refuses: the operation's failure value
};

// The driver of these rows: it refuses every request.
int refusing_driver(int /*fd*/, unsigned long /*request*/, void* /*arg*/)
{
    errno = EOPNOTSUPP;
    return -1;
}

// One operation with its expected result under each kind of selector: ioctl is for wal_flag 1, cfg
// for 2, and none for any other value.
struct row {
    const char* operation;
    // Wrapped in a function object because every row is run four times, each time with a different
    // wal_flag.
    std::function<int()> call;
    int ioctl;
    answer_kind ioctl_kind;
    int cfg;
    answer_kind cfg_kind;
    int none;     // any other wal_flag: a silent failure
};

class wal_dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        qon_config_set_defaults(&pdev->pconf);
        // Points into the fixture itself, so TearDown sets it back to null before that buffer is
        // destroyed.
        pqon->radio_ifname = radio_name;
        strcpy(pqon->dev_ifname, "orv0");
        qon_sys_ioctl_set_handler(refusing_driver);
    }
    void TearDown() override
    {
        qon_sys_ioctl_set_handler(nullptr);
        pqon->radio_ifname = nullptr;
        qon_config_set_defaults(&pdev->pconf);
    }

    // Result and log of one call with a backend selector.
    int call(int32_t wal_flag, const std::function<int()>& fn, std::string* log)
    {
        // The backend is chosen from this field at the time of the call, so setting it first is
        // enough to switch.
        pdev->pconf.wal_flag = wal_flag;
        ::testing::internal::CaptureStdout();
        int result = fn();
        *log = ::testing::internal::GetCapturedStdout();
        return result;
    }

    QON_DEV_T* pdev = qon_get_pdev();
    QON_INFO_T* pqon = get_pqon(0);
    // These members are only arguments for the table's calls. They live in the fixture so that the
    // lambdas can take their addresses.
    spectral_params params{};
    spectral_caps caps{};
    iwreq iwr{};
    iw_range range{};
    QON_CHAN_CONFIG_T config{};
    int value = 0;
    char buf[4] = {};
    char radio_name[17] = "wifi0";
};

TEST_F(wal_dispatch, every_operation_per_backend)
{
    // The failure value belongs to the operation, not to the backend: a refused driver reads as 0
    // in many rows, as -1 in others and as 255 for the channel width. For get_channel_width the
    // four runs therefore expect 255 with wal_flag 1, 1 with 2, and -1 with 0 and 3. A result of 1
    // from the cfg backend marked FIXED means that it answered without asking anyone.
    const row rows[] = {
        {"is_spectral_enabled", [&] { return qon_wal_is_spectral_enabled(pqon); }, 0, DRIVER, -1, DRIVER, -1},
        {"get_spectral_params", [&] { return qon_wal_get_spectral_params(pqon, &params); }, 0, DRIVER, 0,
         DRIVER, -1},
        {"set_spectral_params", [&] { return qon_wal_set_spectral_params(pqon, &params); }, 0, DRIVER, 0,
         DRIVER, -1},
        // Both backends ask the driver's vendor interface.
        {"get_spectral_capabilities", [&] { return qon_wal_get_spectral_capabilities(pqon, &caps); }, 0, DRIVER, 0,
         DRIVER, 0},
        {"start_spectral_scan", [&] { return qon_wal_start_spectral_scan(pqon); }, 0, DRIVER, 0, DRIVER, -1},
        {"stop_spectral_scan", [&] { return qon_wal_stop_spectral_scan(pqon); }, 0, DRIVER, 0, DRIVER, -1},
        {"set_spectral_debug_level", [&] { return qon_wal_set_spectral_debug_level(pqon, 1); }, 0, DRIVER, 0,
         DRIVER, -1},
        {"clear_chan_properties", [&] { return qon_wal_clear_chan_properties(pqon); }, 0, DRIVER, 1, FIXED, -1},
        {"get_chan_vendorsurvey_info", [&] { return qon_wal_get_chan_vendorsurvey_info(pqon, 0); }, 0, DRIVER, 1,
         FIXED, -1},
        {"set_qon_active", [&] { return qon_wal_set_qon_active(pqon, 1); }, 0, DRIVER, 0, DRIVER, -1},
        {"get_nominal_noisefloor", [&] { return qon_wal_get_nominal_noisefloor(pqon); }, 0, DRIVER, 0,
         DRIVER, -1},
        {"init_channel_params", [&] { qon_wal_init_channel_params(pqon); return 0; }, 0, FIXED, 0, FIXED,
         0},
        {"do_80211_scan", [&] { return qon_wal_do_80211_scan(pqon); }, -1, DRIVER, -1, DRIVER, -1},
        {"cancel_80211_scan", [&] { return qon_wal_cancel_80211_scan(pqon); }, 0, DRIVER, -1, DRIVER, -1},
        {"priv_ioctl", [&] { return qon_wal_priv_ioctl(&iwr, "orv0", 0x8be7, buf, sizeof(buf)); }, -1, DRIVER, 1,
         FIXED, -1},
        {"get_reg_domain", [&] { return qon_wal_get_reg_domain(pqon); }, -1, DRIVER, -1, DRIVER, -1},
        {"get_dfs_domain", [&] { return qon_wal_get_dfs_domain(pqon); }, 0, DRIVER, 0, DRIVER, -1},
        {"get_current_channel", [&] { return qon_wal_get_current_channel("orv0"); }, -1, DRIVER, 1, FIXED, -1},
        {"get_ieee_chaninfo", [&] { return qon_wal_get_ieee_chaninfo(pqon); }, 0, DRIVER, 1, FIXED, -1},
        {"get_range_info", [&] { return qon_wal_get_range_info("orv0", &range); }, 0, DRIVER, 1, FIXED, -1},
        {"get_radio_param", [&] { return qon_wal_get_radio_param(pdev, "wifi0", 114, &value); }, -1, DRIVER, 1,
         FIXED, -1},
        {"set_radio_param", [&] { return qon_wal_set_radio_param(pdev, "wifi0", 359, 0); }, -1, DRIVER, 1, FIXED,
         -1},
        // The value readers: the cfg backend has no value to give, which
        // reads as 0; a failed read is negative.
        {"read_radio_param 114", [&] { return qon_wal_read_radio_param(pqon, QON_RADIO_PARAM_11AC_OFFLOAD); }, -1,
         DRIVER, 0, FIXED, -1},
        {"read_radio_param 314", [&] { return qon_wal_read_radio_param(pqon, QON_RADIO_PARAM_80P80_WAR); }, -1,
         DRIVER, 0, FIXED, -1},
        {"get_vap_param", [&] { return qon_wal_get_vap_param(pdev, "orv0", 316); }, -1, DRIVER, 1, FIXED, -1},
        {"set_vap_param", [&] { return qon_wal_set_vap_param(pdev, "orv0", 401, 1); }, -1, DRIVER, 1, FIXED, -1},
        {"get_channel_width", [&] { return qon_wal_get_channel_width(pqon); }, 255, DRIVER, 1, FIXED, -1},
        {"set_width_and_channel", [&] { return qon_wal_set_width_and_channel(pqon, "orv0"); }, 0, DRIVER, 0,
         DRIVER, -1},
        {"set_chan_config", [&] { return qon_wal_set_chan_config(pqon, &config); }, 1, FIXED, -1, DRIVER, -1},
        {"get_channel_status", [&] { return qon_wal_get_channel_status(pqon); }, 1, FIXED, -1, DRIVER, -1},
        {"get_chan_rropinfo", [&] { return qon_wal_get_chan_rropinfo(pqon); }, 1, FIXED, -1, DRIVER, -1},
        {"get_radio_pri20_blockchanlist", [&] { return qon_wal_get_radio_pri20_blockchanlist(pqon); }, 1, FIXED, -1,
         DRIVER, -1},
        {"get_radio_chan_rf_characterization_info",
         [&] { return qon_wal_get_radio_chan_rf_characterization_info(pqon); }, 1, FIXED, -1, DRIVER, -1},
        {"clear_ext_chansel_in_progress", [&] { return qon_wal_clear_ext_chansel_in_progress(pqon); }, 1, FIXED, 0,
         DRIVER, 0},
    };
    for (const row& r : rows) {
        struct column {
            int32_t wal_flag;
            int result;
            bool asks_driver;   // the refusing driver's answer may be logged
        };
        // The values 0 and 3 lie on either side of the two valid selectors, and both must fail
        // without a word in the log.
        const column columns[] = {
            {1, r.ioctl, r.ioctl_kind == DRIVER},
            {2, r.cfg, r.cfg_kind == DRIVER},
            {0, r.none, false},
            {3, r.none, false},
        };
        for (const column& c : columns) {
            std::string log;
            ::testing::internal::CaptureStderr();
            EXPECT_EQ(call(c.wal_flag, r.call, &log), c.result) << r.operation << " with wal_flag " << c.wal_flag;
            ::testing::internal::GetCapturedStderr();
            // Skipped where the driver is asked, since its refusal can be logged.
            if (!c.asks_driver) {
                EXPECT_EQ(log, "") << r.operation << " with wal_flag " << c.wal_flag;
            }
        }
    }
}

// ------------------------------------------------ interface flags and mode

struct driver_answer {
    // A negative result makes the fake driver fail with err; otherwise it is the ioctl's return
    // value and the other two fields supply the data.
    int result;
    int err;
    short flags;
    uint32_t mode;
};
// Global because an ioctl handler is a plain function and gets no context from the test.
driver_answer answer;

// Fills in only the field that belongs to the request. Other requests succeed or fail by result
// alone and leave the caller's structure as it was.
int fake_driver(int /*fd*/, unsigned long request, void* arg)
{
    if (answer.result < 0) {
        errno = answer.err;
        return -1;
    }
    if (request == SIOCGIFFLAGS) {
        static_cast<ifreq*>(arg)->ifr_flags = answer.flags;
    } else if (request == SIOCGIWMODE) {
        static_cast<iwreq*>(arg)->u.mode = answer.mode;
    }
    return answer.result;
}

class wal_interfaces : public wal_dispatch {
protected:
    void SetUp() override
    {
        // The base set-up installs the refusing driver, so it has to run before the fake one
        // replaces it.
        wal_dispatch::SetUp();
        qon_sys_ioctl_set_handler(fake_driver);
    }
    void TearDown() override
    {
        qon_sys_ioctl_set_handler(nullptr);
        wal_dispatch::TearDown();
    }
};

TEST_F(wal_interfaces, ioctl_backend_reads_the_interface_flags)
{
    struct Case {
        driver_answer driver;
        int result;
        int flag;
    };
    // An interface that is up and running gives 1, and one with only IFF_BROADCAST gives 0, both
    // as successful reads. A driver error gives result 0 and flag 0.
    const Case cases[] = {
        {{0, 0, IFF_UP | IFF_RUNNING, 0}, 1, 1},
        {{0, 0, IFF_BROADCAST, 0}, 1, 0},
        {{-1, ENODEV, 0, 0}, 0, 0},
    };
    pdev->pconf.wal_flag = 1;
    for (const Case& c : cases) {
        answer = c.driver;
        // Starts at neither 0 nor 1, so the failing case shows that the flag is actually written
        // as 0 and not just left alone.
        int flag = 5;
        testing::internal::CaptureStderr();
        EXPECT_EQ(qon_wal_is_dev_up(pdev, "orv0", &flag), c.result);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(flag, c.flag);
        // The error line must be there exactly when the read failed, so this also catches a
        // message printed on success.
        EXPECT_EQ(err.find("qon : ioctl: ") == 0, c.result == 0) << err;
    }
}

TEST_F(wal_interfaces, ioctl_backend_reads_the_operating_mode)
{
    struct Case {
        driver_answer driver;
        int result;
        int flag;
        const char* log;
    };
    // Mode 3 is IW_MODE_MASTER and counts as an access point; mode 6 is a known mode that does
    // not. Mode 9 fails although the driver answered, and is the one case that logs a message.
    const Case cases[] = {
        {{0, 0, 0, 3}, 1, 1, ""},
        {{0, 0, 0, 6}, 1, 0, ""},
        {{0, 0, 0, 9}, 0, -1, "Unknown mode\n"},
        {{-1, EOPNOTSUPP, 0, 0}, 0, -1, ""},
    };
    pdev->pconf.wal_flag = 1;
    for (const Case& c : cases) {
        answer = c.driver;
        // Stays at -1 in both failing cases: unlike the read of the up state, this one does not
        // touch the flag when it fails.
        int flag = -1;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(qon_wal_is_dev_ap(pdev, "orv0", &flag), c.result) << c.driver.mode;
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(flag, c.flag) << c.driver.mode;
        // Only the unknown mode has an expected text. The function name in the log shows that the
        // ioctl backend wrote it.
        if (*c.log != '\0') {
            EXPECT_NE(out.find("qon : qon_wal_ioctl_is_dev_ap "), std::string::npos) << out;
            EXPECT_NE(out.find(c.log), std::string::npos) << out;
        }
        // The unknown mode is a failure without an ioctl error, so this follows the driver's
        // result and not the operation's.
        EXPECT_EQ(err.find("qon : ioctl: ") == 0, c.driver.result < 0) << err;
    }
}

TEST_F(wal_interfaces, cfg_backend_reads_the_flags_the_same_way)
{
    // IFF_RUNNING is left out, so IFF_UP alone has to be enough. The answer comes from the same
    // fake ioctl driver, which shows that the cfg backend reads the flags by ioctl too.
    answer = {0, 0, IFF_UP, 0};
    pdev->pconf.wal_flag = 2;
    int flag = 0;
    EXPECT_EQ(qon_wal_is_dev_up(pdev, "orv0", &flag), 1);
    EXPECT_EQ(flag, 1);
}

TEST_F(wal_interfaces, cfg_backend_without_transport_cannot_tell_the_mode)
{
    pdev->pconf.wal_flag = 2;
    // The cfg backend needs this transport to ask for the mode, so without it the call can only
    // fail.
    pdev->nl80211 = nullptr;
    int flag = 4;
    testing::internal::CaptureStdout();
    EXPECT_EQ(qon_wal_is_dev_ap(pdev, "lo", &flag), 0);
    testing::internal::GetCapturedStdout();
    // The flag keeps its starting value of 4, so a caller must look at the result before using it.
    EXPECT_EQ(flag, 4);
}

}  // namespace
