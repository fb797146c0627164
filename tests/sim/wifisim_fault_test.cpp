// Driver faults on purpose: which requests a fault takes, what it does to
// their answers, and a simulator that dies in an exchange and comes back on
// the same port.
#include <gtest/gtest.h>
#include <linux/wireless.h>
#include <netlink/attr.h>
#include <netlink/socket.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "drvseam_ioctl.h"
#include "probe.h"
#include "sim_fixture.h"

namespace {

using json = nlohmann::json;
using bytes = std::vector<uint8_t>;

// Makes the simulator misbehave on purpose and checks what a client sees, both through the ioctl
// seam and over netlink. A test starts the simulator, sets a fault by command or in the scene,
// sends a request and then looks at the result, the answer and sometimes the request log. For
// ioctls the result of the exchange and the driver's errno are separate: a fault may break the
// exchange itself or only change the answer it brings. A fault with a count is spent after that
// many requests, while the scan faults set without one last until they are cleared.
constexpr uint16_t FAMILY = 34;
constexpr uint8_t GET_REG = 31;
constexpr uint8_t VENDOR = 103;
constexpr uint32_t GETPARAM = 0x8BE1;
constexpr uint32_t GETCHANINFO = 0x8BE7;
constexpr uint32_t VENDOR_GROUP = 4;
constexpr uint32_t ORV0 = 101;   // the 2.4 GHz AP VAP of home.json

class sim_fault_test : public sim_test {
protected:
    void SetUp() override
    {
        sim_test::SetUp();
        // ioctl_request() names neither a directory nor a port, so the variable has to be in place
        // before the first exchange.
        setenv("WIFISIM_DIR", dir().c_str(), 1);
    }
    // The environment belongs to the whole test process; left set, the variable would still name
    // this test's directory in later ones.
    void TearDown() override { unsetenv("WIFISIM_DIR"); }

    void fault(std::vector<std::string> words) const
    {
        words.insert(words.begin(), "fault");
        test_support::run_result r = ctl(words);
        // A failed ASSERT returns only from this helper: the test is marked as failed, but its
        // body carries on without the fault.
        ASSERT_EQ(r.exit_status, 0) << r.err;
    }

    // An ioctl through the seam: the exchange's result; *ans the answer.
    static int ioctl_request(uint32_t request, const char* ifname, const bytes& fixed, drvseam_ioctl_answer* ans,
                             std::vector<bytes> bufs = {}, std::vector<uint32_t> room = {}, int timeout_ms = 2000)
    {
        drvseam_ioctl_request req;
        req.request = request;
        strcpy(req.ifname, ifname);
        req.fixed = fixed;
        // `bufs` holds the bytes sent for each buffer and `room` the bytes that may come back; an
        // empty buffer with room 65512 only receives.
        req.bufs = std::move(bufs);
        req.out_room = std::move(room);
        return drvseam_ioctl_exchange(req, ans, timeout_ms);
    }

    // GETPARAM of the radio's nominal noise floor: the exchange's result,
    // the driver's errno in *error.
    static int get_noise_floor(int* error)
    {
        drvseam_ioctl_answer ans;
        // Two little-endian words: the parameter number 0x1166, which is 0x1000 + 358, and a zero
        // in the place of the value.
        int r = ioctl_request(GETPARAM, "wifi0", {0x66, 0x11, 0, 0, 0, 0, 0, 0}, &ans);
        *error = ans.error;
        return r;
    }

    // GET_REG on a probe that gives up after 300 ms: the result (1 when
    // nothing came) and the reply's attributes in *tb.
    int get_reg(nlattr** tb)
    {
        probe p(port_);
        struct timeval tv = {0, 300000};
        // Without this limit the receive would go on waiting when a silent fault swallows the
        // request.
        setsockopt(nl_socket_get_fd(p.sock()), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        replies_.clear();
        int r = p.request(FAMILY, GET_REG, 0, nullptr, &replies_);
        // Success needs exactly one reply that parses; none or several become -EPROTO. Other
        // results, such as 1 for a timeout or a negative errno, pass through unchanged, and *tb is
        // then not filled anew.
        if (r == 0 && (replies_.size() != 1 || !genl_attrs(replies_[0], tb, 355))) {
            return -EPROTO;
        }
        return r;
    }

    // Needs at least one logged request, since back() on an empty vector is undefined. An entry
    // without an "answer" field gives an empty string.
    std::string last_answer() const { return requests().back().value("answer", ""); }

    // Kept in the fixture because the table filled by get_reg() points into the reply. The next
    // get_reg() clears it, so entries of an earlier table must not be read after that.
    std::vector<message> replies_;
};

TEST_F(sim_fault_test, faults_are_set_listed_and_cleared_and_bad_ones_refused)
{
    start();
    fault({"error", "5", "ioctl", "0x8BE1", "count", "2"});
    fault({"silent", "vendor", "106"});
    fault({"endless-scan"});
    json list = json::parse(ctl({"fault", "list"}).out);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], (json{{"fault", "error"}, {"errno", 5}, {"on", "ioctl"}, {"request", 0x8BE1}, {"count", 2},
                             {"hits", 0}}));
    EXPECT_EQ(list[1]["on"], "vendor");
    // The third fault was given no target, which makes it apply to any request.
    EXPECT_EQ(list[2]["on"], "any");
    fault({"clear"});
    EXPECT_EQ(ctl({"fault", "list"}).out, "[]\n");

    // The rows in turn have no fault name, an unknown one, a missing and a zero errno, an unknown
    // target, a negative and a surplus request number, and a zero and a missing count.
    const std::vector<std::vector<std::string>> bad = {
        {"fault"},
        {"fault", "melt"},
        {"fault", "error"},
        {"fault", "error", "0"},
        {"fault", "silent", "radio"},
        {"fault", "silent", "ioctl", "-1"},
        {"fault", "silent", "ioctl", "1", "2"},
        {"fault", "truncate", "count", "0"},
        {"fault", "exit", "count"},
    };
    for (const auto& words : bad) {
        test_support::run_result r = ctl(words);
        EXPECT_EQ(r.exit_status, 2) << words.size() << " " << words.back();
        EXPECT_NE(r.err.find("wifisim: fault: "), std::string::npos) << r.err;
    }
    // Refused commands must not leave a half-made fault in the list.
    EXPECT_EQ(ctl({"fault", "list"}).out, "[]\n");
}

TEST_F(sim_fault_test, a_scene_sets_faults_and_a_bad_one_stops_the_start)
{
    start(wifisim_client::scene_variant(tmp_.path(), "home", [](json& s) {
        // The outer braces build a JSON array with one object in it; errno 5 is EIO.
        s["faults"] = {{{"fault", "error"}, {"errno", 5}, {"on", "ioctl"}, {"count", 1}}};
    }));
    int error = 0;
    // The exchange succeeds although the driver reports EIO: an error fault changes the errno in
    // the answer, not the transport.
    EXPECT_EQ(get_noise_floor(&error), 0);
    EXPECT_EQ(error, EIO);
    EXPECT_EQ(requests().back()["fault"], "error");
    EXPECT_EQ(get_noise_floor(&error), 0);
    EXPECT_EQ(error, 0);   // the one request is taken, the fault is spent
    sim_.stop();

    std::string scene = wifisim_client::scene_variant(
        tmp_.path(), "home", [](json& s) { s["faults"] = {{{"fault", "error"}, {"on", "ioctl"}}}; });
    test_support::run_result r =
        test_support::run_program({wifisim_client::wifisim_path(), "run", tmp_.path() + "/other", scene});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find("scene.faults[0].errno: "), std::string::npos) << r.err;
}

TEST_F(sim_fault_test, ioctl_answers_go_wrong_as_the_fault_says)
{
    start();
    int error = 0;
    fault({"silent", "ioctl", std::to_string(GETPARAM), "count", "1"});
    // Here the exchange itself fails, once its default wait of 2000 ms is over; the log still
    // holds the request, with "none" as its answer.
    EXPECT_EQ(get_noise_floor(&error), -ETIMEDOUT);
    EXPECT_EQ(last_answer(), "none");
    EXPECT_EQ(get_noise_floor(&error), 0);

    // A cut buffer, and one that overflows its room.
    drvseam_ioctl_answer whole;
    // The bytes e8 ff are the iw_point length 0xffe8 = 65512, the same as the room offered. This
    // undisturbed answer is the measure for the two faults below.
    ASSERT_EQ(ioctl_request(GETCHANINFO, "orv0", {0xe8, 0xff, 0, 0}, &whole, {{}}, {65512}), 0);
    ASSERT_EQ(whole.bufs.size(), 1u);
    fault({"truncate", "ioctl", "count", "1"});
    drvseam_ioctl_answer cut;
    ASSERT_EQ(ioctl_request(GETCHANINFO, "orv0", {0xe8, 0xff, 0, 0}, &cut, {{}}, {65512}), 0);
    EXPECT_EQ(cut.bufs.at(0).size(), whole.bufs[0].size() / 2);
    fault({"oversize", "ioctl", "count", "1"});
    // The room is exactly the size of the undisturbed list, so whatever the fault adds no longer
    // fits.
    EXPECT_EQ(ioctl_request(GETCHANINFO, "orv0", {0xe8, 0xff, 0, 0}, &cut, {{}}, {uint32_t(whole.bufs[0].size())}),
              -EPROTO);

    // The scan started under the fault never has results, until the fault
    // is cleared.
    fault({"endless-scan", "ioctl"});
    drvseam_ioctl_answer ans;
    ASSERT_EQ(ioctl_request(SIOCSIWSCAN, "orv0", {0, 0, 0, 0}, &ans, {{}}, {0}), 0);
    ASSERT_EQ(ans.error, 0);
    EXPECT_TRUE(test_support::eventually([&] { return json::parse(ctl({"state"}).out)["radios"][0]["scanning"]; },
                                         2000));
    ASSERT_EQ(ioctl_request(SIOCGIWSCAN, "orv0", {0, 0x10, 0, 0}, &ans, {{}}, {4096}), 0);
    // EAGAIN is how the wireless extensions say that a scan has no results yet.
    EXPECT_EQ(ans.error, EAGAIN);
    fault({"clear"});
    ASSERT_EQ(ioctl_request(SIOCGIWSCAN, "orv0", {0, 0x10, 0, 0}, &ans, {{}}, {65535}), 0);
    EXPECT_EQ(ans.error, 0);
}

TEST_F(sim_fault_test, netlink_answers_go_wrong_as_the_fault_says)
{
    // With a duration of 0 a scan would end at once, so only the fault can hold back the scan-done
    // event below.
    start(wifisim_client::scene_variant(tmp_.path(), "home", [](json& s) { s["scan_duration_ms"] = 0; }));
    nlattr* tb[356] = {};
    ASSERT_EQ(get_reg(tb), 0);
    ASSERT_TRUE(tb[33]);
    EXPECT_EQ(nla_len(tb[33]), 3);   // "US" and its zero

    fault({"error", "16", "nl80211", std::to_string(GET_REG), "count", "1"});
    EXPECT_EQ(get_reg(tb), -16);
    fault({"silent", "nl80211", "count", "1"});
    EXPECT_EQ(get_reg(tb), 1);
    EXPECT_EQ(last_answer(), "none");
    fault({"truncate", "nl80211", "count", "1"});
    ASSERT_EQ(get_reg(tb), 0);
    // The cut halves the payload and rounds down: 3 bytes become 1. The oversize fault below adds
    // 256 bytes instead, giving 259.
    EXPECT_EQ(nla_len(tb[33]), 1);
    fault({"oversize", "any", "count", "1"});
    ASSERT_EQ(get_reg(tb), 0);
    EXPECT_EQ(nla_len(tb[33]), 3 + 256);

    // A vendor scan under the fault has no scan-done until it is cleared.
    probe events(port_);
    // Joined before the scan is started, so that its scan-done event cannot go out unheard.
    ASSERT_TRUE(events.join(VENDOR_GROUP));
    fault({"endless-scan", "vendor"});
    probe p(port_);
    std::vector<message> replies;
    ASSERT_EQ(p.request(FAMILY, VENDOR, 0, [](nl_msg* m) {
        nla_put_u32(m, 3, ORV0);
        nla_put_u32(m, 195, 0x001374);
        nla_put_u32(m, 196, 106);
    }, &replies), 0);
    message msg;
    uint32_t from = 0;
    // A nonzero cookie shows the scan as still open; it must be back at 0 once the event has come.
    EXPECT_EQ(json::parse(ctl({"state"}).out)["radios"][0]["scan_cookie"] == 0, false);
    fault({"clear"});
    ASSERT_TRUE(events.receive(&msg, &from));
    EXPECT_EQ(genl_cmd(msg), VENDOR);
    EXPECT_EQ(json::parse(ctl({"state"}).out)["radios"][0]["scan_cookie"], 0);
}

TEST_F(sim_fault_test, a_simulator_that_dies_in_an_exchange_comes_back_on_its_port)
{
    start();
    uint32_t first_port = port_;
    fault({"exit", "ioctl"});
    int error = 0;
    // A closed connection gives -EIO at once, unlike the -ETIMEDOUT of a silent simulator that
    // stays alive.
    EXPECT_EQ(get_noise_floor(&error), -EIO);   // it closed without an answer
    EXPECT_EQ(sim_.stop(), 3);
    std::ifstream(dir() + "/port") >> port_;
    EXPECT_EQ(port_, first_port);   // left behind, as a dead driver leaves it

    // Started again in the same directory, the simulator takes the port number found there. The
    // exit fault was lost with the old process, so the next request is answered normally.
    start();
    EXPECT_EQ(port_, first_port);
    EXPECT_EQ(get_noise_floor(&error), 0);
    EXPECT_EQ(error, 0);
}

}  // namespace
