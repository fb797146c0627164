// A channel-set job against the simulator's driver on a clock of the
// test's own: the radio's channel-set thread runs in-process and asks a
// wifisim process whether the VAP is up (its ioctl channel, the query both
// driver interfaces make) and which radio it belongs to (its sysfs tree),
// while the test moves the clock over the job's 18 s instead of waiting.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "cmd_fixture.h"
#include "qon_chanset.h"
#include "qon_utils.h"
#include "skip.h"
#include "test_support.h"
#include "wifisim_client.h"

using namespace cmd_test;

namespace {

std::atomic<uint64_t> fake_now{5000000};

uint64_t fake_clock()
{
    return fake_now.load();
}

class chanset_on_sim_clock : public ::testing::Test {
protected:
    void SetUp() override
    {
        QON_SKIP_WITHOUT_USERSOCK();
        std::string error;
        ASSERT_TRUE(sim_.start(tmp_.path() + "/sim", wifisim_client::scene_path("home"), &error)) << error;
        setenv("WIFISIM_DIR", sim_.dir().c_str(), 1);
        qon_set_clock(fake_clock);
        srv_ = std::make_unique<server_fixture>(1);
        add_radio(srv_->dev(), QON_BAND_5G, {36, 40, 44, 48});
        radio_ = &srv_->dev()->radio[0];
        radio_->radio_ifname = const_cast<char*>("wifi1");
    }

    void TearDown() override
    {
        if (radio_ != nullptr) {
            EXPECT_TRUE(test_support::eventually([&] { return !qon_chanset_running(radio_); }, 5000));
        }
        srv_.reset();
        qon_set_clock(nullptr);
        unsetenv("WIFISIM_DIR");
    }

    test_support::run_result sim_ctl(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {wifisim_client::wifisim_path(), "ctl", sim_.dir()};
        argv.insert(argv.end(), args.begin(), args.end());
        return test_support::run_program(argv);
    }

    // How often the simulator was asked for the VAP's interface flags.
    int flag_queries(const std::string& vap)
    {
        std::istringstream in(sim_ctl({"requests"}).out);
        int n = 0;
        for (std::string line; std::getline(in, line);) {
            nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
            n += !j.is_discarded() && j.value("kind", "") == "ioctl" && j.value("ioctl", 0) == SIOCGIFFLAGS &&
                 j.value("ifname", "") == vap;
        }
        return n;
    }

    static bytes chanset_req(uint8_t tid, const std::string& vap)
    {
        bytes body(18, 0);
        body[0] = QON_BAND_5G;
        memcpy(&body[2], vap.data(), vap.size());
        return request(12, tid, 22, body);
    }

    test_support::temp_dir tmp_;
    wifisim_client::simulator sim_;
    std::unique_ptr<server_fixture> srv_;
    QON_INFO_T* radio_ = nullptr;
};

TEST_F(chanset_on_sim_clock, a_vap_the_driver_reports_down_expires_with_255_when_18_s_have_passed)
{
    ASSERT_EQ(sim_ctl({"vap", "orv1", "down"}).exit_status, 0);
    int client = srv_->connect_client();
    bytes req = chanset_req(0x44, "orv1");
    ASSERT_EQ(send(client, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
    ASSERT_EQ(srv_->serve_once(), 0);

    // Passes go by while the clock stands, each asking the driver again.
    ASSERT_TRUE(test_support::eventually([&] { return flag_queries("orv1") >= 2; }, 5000));
    EXPECT_FALSE(srv_->read_reply(client, 10));
    fake_now += QON_CHANSET_EXPIRY_MS;   // exactly at the expiry: not yet
    int asked = flag_queries("orv1");
    ASSERT_TRUE(test_support::eventually([&] { return flag_queries("orv1") > asked + 1; }, 5000));
    EXPECT_FALSE(srv_->read_reply(client, 10));
    fake_now += 1;
    auto got = srv_->read_reply(client, 5000);
    ASSERT_TRUE(got);
    decoded_reply r = decode_reply(*got);
    EXPECT_TRUE(r.well_formed);
    EXPECT_EQ(r.type, 13);
    EXPECT_EQ(r.transaction_id, 0x44);
    EXPECT_EQ(r.status, 255);
}

}  // namespace
