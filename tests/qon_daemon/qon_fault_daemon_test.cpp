// qon on a driver that misbehaves (the simulator's faults), through both
// driver interfaces where a fault applies to both: a reply that never
// comes, errors on every kind of request, truncated and oversized answers,
// a scan that never ends, a driver that dies in the middle of an exchange
// and comes back. In each case the daemon logs, answers GET_STATE while the
// fault lasts, and ranks channels again once the driver behaves.
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "daemon_fixture.h"

namespace {

using json = nlohmann::json;
using steady = std::chrono::steady_clock;

constexpr int BAND_5G = 1;
constexpr int STATUS_FAILED = 255;
constexpr int STATE_IDLE = 1;
constexpr int STATE_80211_SCAN = 3;
// The daemon's bound on one driver exchange (the ioctl seam's and the
// netlink one's), its budget for a scan, and a margin for a busy host.
constexpr int EXCHANGE_BOUND_MS = 5000;
constexpr int SCAN_BUDGET_MS = 30000;
constexpr int MARGIN_MS = 5000;
constexpr int EXIT_FAULT_STATUS = 3;
constexpr uint8_t RANKED_RSP = 3;
constexpr uint8_t CHANNEL_SET_RSP = 13;

enum class iface { ioctl, cfg };

const char* name_of(iface i)
{
    return i == iface::ioctl ? "ioctl" : "cfg";
}

// Server mode with the Scan lines too (what a driver's answers were found
// to hold).
std::vector<std::string> qon_args(iface i)
{
    if (i == iface::ioctl) {
        return {"-u", "43", "-v"};
    }
    return {"-u", "43", "-v", "-c", "cfg", "-x", "0"};
}

// What one request to the daemon came to.
struct request_result {
    int status = -1;       // of the reply; -1 when none came in time
    int64_t ms = 0;        // from the request to its reply
    bool served = false;   // another client's GET_STATE was answered meanwhile
};

class fault_test : public daemon_test {
protected:
    void start(iface i)
    {
        start_sim();
        start_qon_with_errors(qon_args(i));
        ASSERT_TRUE(qon_says("server mode             : enabled\n")) << qon_->output();
        client_ = std::make_unique<qon_client>(SOCK_DGRAM);   // in the test's namespace
        other_ = std::make_unique<qon_client>(SOCK_DGRAM);
        // The cfg driver's radios rank once their capability event is in
        // and the start-up selection is done.
        ASSERT_TRUE(test_support::eventually(
            [&] { return client_->get_state(BAND_5G) == std::make_pair(0, STATE_IDLE); }, 10000))
            << qon_->output();
    }

    void fault(std::vector<std::string> words) const
    {
        words.insert(words.begin(), "fault");
        test_support::run_result r = sim_ctl(dir(), words);
        ASSERT_EQ(r.exit_status, 0) << r.err;
    }

    // A ranked request for the 5 GHz VAP; GET_STATE from another client
    // while its job runs.
    request_result rank(int timeout_ms = EXCHANGE_BOUND_MS + MARGIN_MS)
    {
        client_->send_ranked(BAND_5G, 0, "orv1", 10, 5, ++tid_);
        return outcome(RANKED_RSP, timeout_ms);
    }

    // A channel set of the 5 GHz VAP to the channel its last ranking chose.
    request_result channel_set()
    {
        client_->send_bytes(channel_set_request(++tid_, "orv1"));
        return outcome(CHANNEL_SET_RSP, EXCHANGE_BOUND_MS + MARGIN_MS);
    }

    // What the request just sent came to.
    request_result outcome(uint8_t reply_code, int timeout_ms)
    {
        request_result out;
        steady::time_point asked = steady::now();
        out.served = other_->get_state(BAND_5G).first == 0;
        out.status = reply_status(reply_code, asked + std::chrono::milliseconds(timeout_ms));
        out.ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - asked).count();
        drain_output();
        return out;
    }

    // The status of the reply to the last request, -1 when none came by the
    // deadline; late replies to earlier ones are passed over.
    int reply_status(uint8_t reply_code, steady::time_point deadline) const
    {
        for (;;) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now()).count();
            if (left <= 0) {
                return -1;
            }
            std::vector<uint8_t> r = client_->reply(static_cast<int>(left));
            if (r.size() >= 5 && r[0] == reply_code && r[1] == tid_) {
                return r[4];
            }
        }
    }

    // The daemon answers, and ranks again once the driver behaves.
    void expect_recovery()
    {
        EXPECT_EQ(client_->get_state(BAND_5G).first, 0) << qon_->output();
        fault({"clear"});
        EXPECT_EQ(rank().status, 0) << qon_->output();
    }

    // The kinds of driver request `action` made: {"ioctl", "nl80211" or
    // "vendor", the request, command or sub-command}.
    std::set<std::pair<std::string, int64_t>> request_kinds_of(const std::function<void()>& action)
    {
        auto every = [](const json&) { return true; };
        size_t before = sim_requests(dir(), every).size();
        action();
        std::vector<json> all = sim_requests(dir(), every);
        std::set<std::pair<std::string, int64_t>> kinds;
        for (size_t i = before; i < all.size(); i++) {
            const json& r = all[i];
            std::string kind = r.value("kind", "");
            if (kind == "ioctl") {
                kinds.insert({"ioctl", r.value("ioctl", int64_t{-1})});
            } else if (kind == "nl80211" && r.contains("vendor_subcmd")) {
                kinds.insert({"vendor", r.value("vendor_subcmd", int64_t{-1})});
            } else if (kind == "nl80211") {
                kinds.insert({"nl80211", r.value("command", int64_t{-1})});
            }
        }
        return kinds;
    }

    // An error on each kind of request `request` makes, once: that request
    // may fail, the daemon answers meanwhile, and the next one succeeds.
    void fail_each_kind_once(const std::function<request_result()>& request)
    {
        std::set<std::pair<std::string, int64_t>> kinds =
            request_kinds_of([&] { EXPECT_EQ(request().status, 0) << qon_->output(); });
        EXPECT_FALSE(kinds.empty());
        for (const auto& [on, number] : kinds) {
            SCOPED_TRACE(on + " " + std::to_string(number));
            fault({"error", "5", on, std::to_string(number), "count", "1"});
            request_result r = request();
            EXPECT_TRUE(r.status == 0 || r.status == STATUS_FAILED) << r.status << qon_->output();
            EXPECT_TRUE(r.served);
            EXPECT_EQ(request().status, 0) << qon_->output();
        }
    }

    std::unique_ptr<qon_client> client_;
    std::unique_ptr<qon_client> other_;
    uint8_t tid_ = 20;
};

// ------------------------------------------------ a fault that fails a job

struct failing_fault {
    const char* name;
    iface on;
    std::vector<std::string> fault;
    const char* logged;   // what the daemon says of it
};

void PrintTo(const failing_fault& c, std::ostream* os)
{
    *os << c.name;
}

class failing_fault_test : public fault_test, public ::testing::WithParamInterface<failing_fault> {};

TEST_P(failing_fault_test, fails_the_ranking_within_a_bounded_time_and_the_daemon_goes_on)
{
    const failing_fault& c = GetParam();
    start(c.on);
    fault(c.fault);
    request_result r = rank();
    EXPECT_EQ(r.status, STATUS_FAILED) << qon_->output();
    EXPECT_LT(r.ms, EXCHANGE_BOUND_MS + MARGIN_MS);
    EXPECT_TRUE(r.served) << qon_->output();
    EXPECT_TRUE(qon_says(c.logged, 1000)) << qon_->output();
    expect_recovery();
    EXPECT_EQ(stop_qon(), 0);
}

const failing_fault failing_faults[] = {
    {"ioctl_never_answered", iface::ioctl, {"silent", "ioctl", "0x8BE0"},
     "ioctl: no answer from the driver to request 0x8be0 within 5000 ms\n"},
    {"every_ioctl_fails_with_EIO", iface::ioctl, {"error", "5", "ioctl"},
     "ORV_IOCTL_SETPARAM: Input/output error\n"},
    {"range_record_cut_short", iface::ioctl, {"truncate", "ioctl", "0x8B0B"}, "Cannot scan with the interface.\n"},
    {"ioctl_answers_over_their_room", iface::ioctl, {"oversize", "ioctl"}, "ORV_IOCTL_SETPARAM: Protocol error\n"},
    {"nl80211_never_answered", iface::cfg, {"silent", "nl80211"},
     "netlink: no answer from the driver within 5000 ms\n"},
    {"every_nl80211_request_fails_with_EIO", iface::cfg, {"error", "5", "nl80211"}, "Cannot get DFS Domain\n"},
};

INSTANTIATE_TEST_SUITE_P(faults, failing_fault_test, ::testing::ValuesIn(failing_faults),
                         [](const ::testing::TestParamInfo<failing_fault>& p) { return std::string(p.param.name); });

// ------------------------------------------- per interface, the same fault

class interface_fault_test : public fault_test, public ::testing::WithParamInterface<iface> {};

INSTANTIATE_TEST_SUITE_P(faults, interface_fault_test, ::testing::Values(iface::ioctl, iface::cfg),
                         [](const ::testing::TestParamInfo<iface>& p) { return std::string(name_of(p.param)); });

TEST_P(interface_fault_test, an_error_on_any_kind_of_request_fails_one_request_at_most)
{
    start(GetParam());
    {
        SCOPED_TRACE("ranking");
        fail_each_kind_once([&] { return rank(); });
    }
    {
        SCOPED_TRACE("channel set");
        fail_each_kind_once([&] { return channel_set(); });
    }
    EXPECT_EQ(stop_qon(), 0);
}

TEST_P(interface_fault_test, a_scan_that_never_ends_is_given_up_and_the_next_one_ranks)
{
    const char* logged = GetParam() == iface::ioctl
                             ? "Failed to read scan data : Resource temporarily unavailable\n"
                             : "vendor scan did not end within 30000 ms\n";
    start(GetParam());
    fault({"endless-scan", GetParam() == iface::ioctl ? "ioctl" : "vendor"});
    request_result r = rank(SCAN_BUDGET_MS + MARGIN_MS);
    EXPECT_EQ(r.status, STATUS_FAILED) << qon_->output();
    EXPECT_GE(r.ms, SCAN_BUDGET_MS - 1000);
    EXPECT_TRUE(r.served);
    EXPECT_TRUE(qon_says(logged, 1000)) << qon_->output();
    expect_recovery();
    EXPECT_EQ(client_->get_state(BAND_5G), std::make_pair(0, STATE_IDLE));
    EXPECT_EQ(stop_qon(), 0);
}

TEST_P(interface_fault_test, a_driver_that_dies_in_an_exchange_is_used_again_when_it_is_back)
{
    const bool ioctl = GetParam() == iface::ioctl;
    start(GetParam());
    using words = std::vector<std::string>;
    fault(ioctl ? words{"exit", "ioctl", "0x8B18"} : words{"exit", "vendor", "106"});   // on the scan trigger
    request_result r = rank();
    EXPECT_EQ(r.status, STATUS_FAILED) << qon_->output();
    EXPECT_LT(r.ms, EXCHANGE_BOUND_MS + MARGIN_MS);
    EXPECT_TRUE(qon_says(ioctl ? "Interface doesn't support scanning : Input/output error\n"
                               : "netlink: no answer from the driver within 5000 ms\n",
                         1000))
        << qon_->output();
    EXPECT_EQ(sim_.stop(), EXIT_FAULT_STATUS);
    EXPECT_EQ(client_->get_state(BAND_5G).first, 0);
    EXPECT_EQ(rank().status, STATUS_FAILED) << qon_->output();   // no driver at all
    start_sim();
    EXPECT_EQ(rank().status, 0) << qon_->output();
    EXPECT_EQ(stop_qon(), 0);
}

// ------------------------------------------------------- mangled answers

// The answers a ranking reads its facts from: the scan results, the survey
// and the channel lists. The vendor scan trigger keeps its answer: a cookie
// cut short is never matched, and that scan is one that never ends.
std::vector<std::vector<std::string>> readers_of(iface i)
{
    if (i == iface::ioctl) {
        return {{"ioctl", "0x8B19"}, {"ioctl", "0x8BE7"}};
    }
    return {{"nl80211", "32"}, {"nl80211", "50"}, {"vendor", "75"}, {"vendor", "163"}};
}

TEST_P(interface_fault_test, mangled_answers_leave_the_daemon_ranking)
{
    start(GetParam());
    for (const char* kind : {"truncate", "oversize"}) {
        SCOPED_TRACE(kind);
        for (std::vector<std::string> words : readers_of(GetParam())) {
            words.insert(words.begin(), kind);
            fault(words);
        }
        request_result r = rank();
        EXPECT_EQ(r.status, 0) << qon_->output();
        EXPECT_TRUE(r.served);
        if (GetParam() == iface::cfg && std::string(kind) == "truncate") {
            EXPECT_TRUE(qon_says("nl80211: Failed to parse nested attributes\n", 1000)) << qon_->output();
        }
        expect_recovery();
    }
    EXPECT_EQ(stop_qon(), 0);
}

TEST_F(fault_test, a_vendor_scan_that_hangs_is_ranked_on_when_the_driver_ends_it)
{
    start(iface::cfg);
    fault({"endless-scan", "vendor"});
    steady::time_point asked = steady::now();
    client_->send_ranked(BAND_5G, 0, "orv1", 10, 5, ++tid_);
    EXPECT_TRUE(test_support::eventually(
        [&] { return other_->get_state(BAND_5G).second == STATE_80211_SCAN; }, 5000));
    fault({"clear"});   // the driver's scan-done comes now
    EXPECT_EQ(reply_status(RANKED_RSP, steady::now() + std::chrono::milliseconds(EXCHANGE_BOUND_MS + MARGIN_MS)), 0)
        << qon_->output();
    EXPECT_LT(steady::now() - asked, std::chrono::milliseconds(SCAN_BUDGET_MS));
    EXPECT_EQ(client_->get_state(BAND_5G), std::make_pair(0, STATE_IDLE));
    EXPECT_EQ(stop_qon(), 0);
}

}  // namespace
