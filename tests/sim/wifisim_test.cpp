// The simulator's answers, checked with plain libnl and the seam's ioctl
// framing: nothing of the programs' own decoders.
#include <gtest/gtest.h>
#include <linux/genetlink.h>
#include <linux/sockios.h>
#include <linux/wireless.h>
#include <netlink/attr.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "drvseam_ioctl.h"
#include "probe.h"
#include "sim_fixture.h"

namespace {

// Wire numbers as the driver defines them.
constexpr uint16_t FAMILY = 34;
constexpr uint8_t GET_INTERFACE = 5;
constexpr uint8_t GET_REG = 31;
constexpr uint8_t GET_SCAN = 32;
constexpr uint8_t GET_SURVEY = 50;
constexpr uint8_t VENDOR = 103;
// Highest attribute number the parser keeps. Tables indexed by attribute number run from 0 to this
// value, so they are declared with MAXTYPE + 1 entries.
constexpr int MAXTYPE = 355;
// The same command behaves differently with this flag: GET_INTERFACE returns one interface without
// it and the whole list with it.
constexpr int DUMP = NLM_F_DUMP;

// Attribute 3 carries the interface index, in requests and in the answers read back as tb[3].
void put_ifindex(nl_msg* msg, uint32_t ifindex)
{
    nla_put_u32(msg, 3, ifindex);
}

// A vendor request for an interface with the given vendor-data attributes.
std::function<void(nl_msg*)> vendor(uint32_t ifindex, uint32_t oui, uint32_t subcmd,
                                    std::vector<std::pair<int, uint32_t>> data)
{
    // Captures by value because the returned function runs after vendor has returned, when
    // references to its parameters would dangle.
    return [=](nl_msg* msg) {
        put_ifindex(msg, ifindex);
        nla_put_u32(msg, 195, oui);
        nla_put_u32(msg, 196, subcmd);
        // With no data the nested attribute is left out entirely, not sent empty.
        if (!data.empty()) {
            nlattr* nest = nla_nest_start(msg, 197);
            for (const auto& [type, value] : data) {
                nla_put_u32(msg, type, value);
            }
            // Closing the nest writes its final length, so it must come after the last inner
            // attribute.
            nla_nest_end(msg, nest);
        }
    };
}

// A string attribute may or may not carry its closing NUL; strnlen stops at the NUL or at the
// attribute's end, whichever comes first. An absent attribute gives an empty string, so a
// comparison fails cleanly instead of reading through null.
std::string text_of(nlattr* a)
{
    return a ? std::string(static_cast<const char*>(nla_data(a)), strnlen(static_cast<const char*>(nla_data(a)), nla_len(a)))
             : std::string();
}

// Starts a simulator on the default scene before each test. In that scene index 100 is the radio
// wifi0, 101 its interface orv0 and 103 the interface orv1 of the second radio.
class wifisim_test : public sim_test {
protected:
    void SetUp() override { start(); }

    // Asks the simulator; the answer must succeed with PARTS messages, and
    // *msg / tb are message PART and its attributes.
    ::testing::AssertionResult answer(uint8_t cmd, int flags, const std::function<void(nl_msg*)>& fill, size_t parts,
                                      size_t part, message* msg, nlattr** tb)
    {
        probe p(port_);
        std::vector<message> replies;
        int result = p.request(FAMILY, cmd, flags, fill, &replies);
        // Checking the number of replies first makes it valid to index them with part, which must
        // be smaller than parts.
        if (result != 0 || replies.size() != parts) {
            return ::testing::AssertionFailure() << "result " << result << " with " << replies.size() << " parts";
        }
        *msg = replies[part];
        // The table points into the message it was parsed from. Parsing the caller's copy, not the
        // local vector's element, keeps those pointers valid after this function returns.
        return genl_attrs(*msg, tb, MAXTYPE) ? ::testing::AssertionSuccess()
                                              : ::testing::AssertionFailure() << "part " << part << " does not parse";
    }
};

// Fill function for requests that need nothing but an interface index.
std::function<void(nl_msg*)> ifindex(uint32_t index)
{
    return [index](nl_msg* m) { put_ifindex(m, index); };
}

TEST_F(wifisim_test, controller_names_the_family_and_its_groups)
{
    probe p(port_);
    // The other tests send to FAMILY directly without resolving it, so this line is what ties that
    // number to the name.
    EXPECT_EQ(genl_ctrl_resolve(p.sock(), "nl80211"), FAMILY);
    EXPECT_EQ(genl_ctrl_resolve(p.sock(), "nlctrl"), GENL_ID_CTRL);
    // A name nobody registered must fail, which libnl reports as a negative number.
    EXPECT_LT(genl_ctrl_resolve(p.sock(), "nl80212"), 0);
    EXPECT_EQ(genl_ctrl_resolve_grp(p.sock(), "nl80211", "scan"), 1);
    EXPECT_EQ(genl_ctrl_resolve_grp(p.sock(), "nl80211", "mlme"), 2);
    EXPECT_EQ(genl_ctrl_resolve_grp(p.sock(), "nl80211", "regulatory"), 3);
    EXPECT_EQ(genl_ctrl_resolve_grp(p.sock(), "nl80211", "vendor"), 4);
}

TEST_F(wifisim_test, interface_of_a_vap)
{
    message reply;
    nlattr* tb[MAXTYPE + 1];
    ASSERT_TRUE(answer(GET_INTERFACE, 0, ifindex(101), 1, 0, &reply, tb));
    EXPECT_EQ(text_of(tb[4]), "orv0");
    // nla_get_u32 and nla_data read through their pointer, so these attributes are confirmed
    // before use.
    ASSERT_TRUE(tb[5] && tb[1] && tb[6] && tb[38]);
    EXPECT_EQ(nla_get_u32(tb[5]), 3u);   // AP
    EXPECT_EQ(nla_get_u32(tb[1]), 0u);
    ASSERT_EQ(nla_len(tb[6]), 6);
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x01};
    EXPECT_EQ(memcmp(nla_data(tb[6]), mac, 6), 0);
    // Compared by the attribute's length, since an SSID is a run of bytes without a closing NUL.
    EXPECT_EQ(std::string(static_cast<const char*>(nla_data(tb[52])), nla_len(tb[52])), "HomeNet");
    EXPECT_EQ(nla_get_u32(tb[38]), 2437u);
}

TEST_F(wifisim_test, interface_requests_the_driver_cannot_answer)
{
    struct Case {
        const char* what;
        std::function<void(nl_msg*)> fill;
        int error;
    };
    // The radio has an index of its own but is no wireless interface, so it gets the same error as
    // an unknown index. A null fill function sends the request with no attributes.
    const Case cases[] = {
        {"a radio", ifindex(100), -ENODEV},
        {"an unknown index", ifindex(999), -ENODEV},
        {"no index", nullptr, -EINVAL},
    };
    probe p(port_);
    for (const Case& c : cases) {
        std::vector<message> replies;
        EXPECT_EQ(p.request(FAMILY, GET_INTERFACE, 0, c.fill, &replies), c.error) << c.what;
        EXPECT_TRUE(replies.empty()) << c.what;
    }
}

TEST_F(wifisim_test, interface_dump_lists_every_vap)
{
    message reply;
    nlattr* tb[MAXTYPE + 1];
    // Two messages are expected, one for each VAP; the radios aren't listed. Part 1 is the second
    // of them.
    ASSERT_TRUE(answer(GET_INTERFACE, DUMP, nullptr, 2, 1, &reply, tb));
    EXPECT_EQ(text_of(tb[4]), "orv1");
    EXPECT_EQ(nla_get_u32(tb[3]), 103u);
}

TEST_F(wifisim_test, regulatory_domain)
{
    message reply;
    nlattr* tb[MAXTYPE + 1];
    ASSERT_TRUE(answer(GET_REG, 0, ifindex(103), 1, 0, &reply, tb));
    EXPECT_EQ(text_of(tb[33]), "US");
    ASSERT_TRUE(tb[146] && tb[1]);
    EXPECT_EQ(nla_get_u8(tb[146]), 1);
    // Attribute 1 is the radio's number. Asking through interface 103 leads to radio 1, where 101
    // belongs to radio 0.
    EXPECT_EQ(nla_get_u32(tb[1]), 1u);
}

TEST_F(wifisim_test, survey_dump_of_a_radio)
{
    message reply;
    nlattr* tb[MAXTYPE + 1];
    // The dump has one message per 2.4 GHz channel, 11 in all, and starts with channel 1 at 2412
    // MHz.
    ASSERT_TRUE(answer(GET_SURVEY, DUMP, ifindex(101), 11, 0, &reply, tb));
    ASSERT_NE(tb[84], nullptr);
    // Nine entries because the table is indexed from 0 up to the highest type parsed, 8.
    nlattr* info[9];
    ASSERT_EQ(nla_parse_nested(info, 8, tb[84], nullptr), 0);
    EXPECT_EQ(nla_get_u32(info[1]), 2412u);
    // Noise is a single signed byte in dBm; 160 on the wire is -96.
    EXPECT_EQ(static_cast<int8_t>(nla_get_u8(info[2])), -96);
    EXPECT_EQ(nla_get_u64(info[4]), 1000u);
    // Time and busy time are 64-bit milliseconds: the channel was busy for 120 of 1000.
    EXPECT_EQ(nla_get_u64(info[5]), 120u);
}

TEST_F(wifisim_test, vendor_request_answered_from_the_scene)
{
    message reply;
    nlattr* tb[MAXTYPE + 1];
    ASSERT_TRUE(answer(VENDOR, 0, vendor(100, 0x001374, 75, {{17, 200}, {18, 0x1166}}), 1, 0, &reply, tb));
    ASSERT_NE(tb[197], nullptr);
    nlattr* data[8];
    ASSERT_EQ(nla_parse_nested(data, 7, tb[197], nullptr), 0);
    ASSERT_NE(data[7], nullptr);
    // The value arrives in a 64-bit attribute, but the number is in its low 32 bits. The cast
    // takes those and restores the sign, whether or not the upper half was sign-extended.
    EXPECT_EQ(static_cast<int32_t>(nla_get_u64(data[7])), -96);
}

TEST_F(wifisim_test, vendor_requests_without_a_scene_reply_are_acked)
{
    probe p(port_);
    std::vector<message> replies;
    // Result 0 with no reply messages is a bare acknowledgement: the request was accepted but
    // there is no data to return.
    EXPECT_EQ(p.request(FAMILY, VENDOR, 0, vendor(100, 0x001374, 74, {{17, 200}, {18, 0x1165}, {19, 1}}), &replies), 0);
    EXPECT_TRUE(replies.empty());
    // A sub-command the driver has no answer of its own for: only acked too.
    EXPECT_EQ(p.request(FAMILY, VENDOR, 0, vendor(100, 0x001374, 99, {{17, 200}}), &replies), 0);
    EXPECT_TRUE(replies.empty());
}

TEST_F(wifisim_test, requests_the_driver_refuses)
{
    struct Case {
        const char* what;
        uint16_t family;
        uint8_t cmd;
        std::function<void(nl_msg*)> fill;
        int error;
    };
    // One thing is wrong in each case. The request without a sub-command is built by hand because
    // vendor() writes attribute 196 in every message. The survey differs from the valid one by the
    // missing dump flag alone.
    const Case cases[] = {
        {"another vendor", FAMILY, VENDOR, vendor(100, 0x00a0c6, 75, {}), -EOPNOTSUPP},
        {"no sub-command", FAMILY, VENDOR, [](nl_msg* m) { put_ifindex(m, 100); nla_put_u32(m, 195, 0x001374); },
         -EINVAL},
        {"an unknown interface", FAMILY, VENDOR, vendor(7, 0x001374, 75, {}), -ENODEV},
        {"a command not served", FAMILY, GET_SCAN, ifindex(101), -EOPNOTSUPP},
        {"an unknown family", 0x99, 1, nullptr, -ENOENT},
        {"a survey that is no dump", FAMILY, GET_SURVEY, ifindex(101), -EOPNOTSUPP},
    };
    probe p(port_);
    for (const Case& c : cases) {
        std::vector<message> replies;
        EXPECT_EQ(p.request(c.family, c.cmd, 0, c.fill, &replies), c.error) << c.what;
    }
}

TEST_F(wifisim_test, every_request_is_recorded)
{
    probe p(port_);
    std::vector<message> replies;
    // The lookup is made for the record it leaves; its result is tested elsewhere. It is the one
    // controller request expected below.
    genl_ctrl_resolve(p.sock(), "nl80211");
    p.request(FAMILY, VENDOR, 0, vendor(100, 0x001374, 75, {{17, 200}, {18, 0x1166}}), &replies);
    p.request(FAMILY, VENDOR, 0, vendor(100, 0x00a0c6, 75, {}), &replies);

    std::vector<nlohmann::json> lines = requests();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["kind"], "ctrl");
    EXPECT_EQ(lines[0]["command"], CTRL_CMD_GETFAMILY);
    const nlohmann::json& v = lines[1];
    EXPECT_EQ(v["kind"], "nl80211");
    EXPECT_EQ(v["command"], VENDOR);
    EXPECT_EQ(v["ifname"], "wifi0");
    EXPECT_EQ(v["vendor_id"], 0x001374);
    EXPECT_EQ(v["vendor_subcmd"], 75);
    // Attribute data is recorded as hex in wire order, low byte first: 200 is c8000000 and 0x1166
    // is 66110000. The keys are the attribute numbers as text.
    EXPECT_EQ(v["vendor_data"], (nlohmann::json{{"17", "c8000000"}, {"18", "66110000"}}));
    EXPECT_EQ(v["attrs"]["3"], "64000000");
    EXPECT_EQ(v["answer"], "reply");
    // Refused requests are recorded too, with the negative errno sent back: -95 is -EOPNOTSUPP.
    EXPECT_EQ(lines[2]["answer"], "error -95");
}

// Adds ioctls to the running simulator of the base fixture, exporting its directory for the time
// of one test.
class sim_ioctl : public wifisim_test {
protected:
    void SetUp() override
    {
        // Overriding SetUp replaces the base version, so it has to be called here or no simulator
        // would be started.
        wifisim_test::SetUp();
        setenv("WIFISIM_DIR", dir().c_str(), 1);
    }
    void TearDown() override { unsetenv("WIFISIM_DIR"); }

    // The errno of the answer (0 on success) and its fixed part.
    int ask(uint32_t request, const char* ifname, size_t fixed_len, std::vector<uint8_t>* fixed)
    {
        drvseam_ioctl_request req;
        req.request = request;
        strcpy(req.ifname, ifname);
        // The content is zeros and just the length matters: requests state how large a fixed part
        // they carry, and a wrong size is itself one of the cases tested.
        req.fixed.assign(fixed_len, 0);
        drvseam_ioctl_answer ans;
        EXPECT_EQ(drvseam_ioctl_exchange(req, &ans), 0);
        *fixed = ans.fixed;
        return ans.error;
    }
};

TEST_F(sim_ioctl, interface_requests)
{
    std::vector<uint8_t> fixed;
    ASSERT_EQ(ask(SIOCGIFFLAGS, "orv0", 2, &fixed), 0);
    EXPECT_TRUE(fixed[0] & 0x01);   // IFF_UP
    ASSERT_EQ(ask(SIOCGIFHWADDR, "orv1", 16, &fixed), 0);
    // A sockaddr of 16 bytes: the hardware type 1 for Ethernet as a u16, the six bytes of the MAC,
    // and eight bytes of zero padding.
    EXPECT_EQ(fixed, (std::vector<uint8_t>{1, 0, 0x02, 0x11, 0x22, 0x33, 0x55, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(ask(SIOCGIWNAME, "orv0", 16, &fixed), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(fixed.data()), "IEEE 802.11");
    ASSERT_EQ(ask(SIOCGIWMODE, "orv0", 4, &fixed), 0);
    EXPECT_EQ(fixed, (std::vector<uint8_t>{3, 0, 0, 0}));   // master
}

TEST_F(sim_ioctl, requests_the_driver_refuses)
{
    struct Case {
        const char* what;
        uint32_t request;
        const char* ifname;
        size_t fixed_len;
        int error;
    };
    const Case cases[] = {
        {"an unknown request", SIOCSIWFREQ, "orv0", 8, EOPNOTSUPP},
        {"an unknown interface", SIOCGIFFLAGS, "eth9", 2, ENODEV},
        {"a fixed part of the wrong size", SIOCGIFFLAGS, "orv0", 4, EINVAL},
        {"the mode of a radio", SIOCGIWMODE, "wifi0", 4, EOPNOTSUPP},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> fixed;
        EXPECT_EQ(ask(c.request, c.ifname, c.fixed_len, &fixed), c.error) << c.what;
    }
    std::vector<nlohmann::json> lines = requests();
    // All four refusals are recorded, the unknown interface and the wrong size included.
    ASSERT_EQ(lines.size(), 4u);
    // The second case of the table. ioctl errors are recorded as positive errnos, 19 being ENODEV,
    // unlike the negative ones of netlink.
    EXPECT_EQ(lines[1], (nlohmann::json{{"kind", "ioctl"}, {"ioctl", SIOCGIFFLAGS}, {"ifname", "eth9"},
                                        {"answer", "error 19"}}));
}

TEST_F(wifisim_test, sysfs_tree_names_each_vaps_radio)
{
    // A file that can't be opened reads as an empty string, so a missing file shows up as a
    // mismatch.
    auto read = [this](const std::string& rel) {
        std::ifstream in(dir() + "/sys/class/net/" + rel);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    EXPECT_EQ(read("orv0/parent"), "wifi0\n");
    EXPECT_EQ(read("orv1/parent"), "wifi1\n");
    EXPECT_EQ(read("orv1/ifindex"), "103\n");
    EXPECT_EQ(read("wifi0/address"), "02:11:22:33:44:00\n");
    struct stat st;
    // A radio has no parent file, which sets it apart from a VAP. This is tested with stat because
    // read would return the same for a missing file and an empty one.
    EXPECT_NE(stat((dir() + "/sys/class/net/wifi0/parent").c_str(), &st), 0);
}

TEST_F(wifisim_test, state_shows_the_radios)
{
    test_support::run_result r = ctl({"state"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    nlohmann::json state = nlohmann::json::parse(r.out);
    ASSERT_EQ(state["radios"].size(), 2u);
    EXPECT_EQ(state["radios"][0]["name"], "wifi0");
    EXPECT_EQ(state["radios"][0]["channel"], 6);
    EXPECT_EQ(state["radios"][1]["vaps"][0]["name"], "orv1");
    // The port reported over the control socket must be the one the netlink tests connect to.
    EXPECT_EQ(state["port"], port_);
}

TEST_F(wifisim_test, stops_on_sigterm_and_clears_its_runtime_files)
{
    EXPECT_EQ(sim_.stop(), 0);
    struct stat st;
    // The port file, both sockets and the link group file must be gone, so that nobody finds a
    // simulator that no longer runs.
    for (const char* name : {"/port", "/ioctl.sock", "/ctl.sock", "/link_group"}) {
        EXPECT_NE(stat((dir() + name).c_str(), &st), 0) << name;
    }
    // The sysfs tree, in contrast, is left in place after the stop.
    EXPECT_EQ(stat((dir() + "/sys/class/net/orv0").c_str(), &st), 0);
    test_support::run_result r = ctl({"state"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("cannot reach the simulator"), std::string::npos) << r.err;
}

TEST_F(wifisim_test, a_second_simulator_refuses_a_directory_already_served)
{
    // Started directly and not through start(), because this run is expected to exit at once with
    // an error.
    test_support::run_result r =
        test_support::run_program({wifisim_client::wifisim_path(), "run", dir(), wifisim_client::scene_path("home")});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "wifisim: " + dir() + " is served by another simulator\n");
    // The first one still serves, with its own port.
    test_support::run_result state = ctl({"state"});
    ASSERT_EQ(state.exit_status, 0) << state.err;
    EXPECT_EQ(nlohmann::json::parse(state.out)["port"], port_);
    // Once it has stopped, the directory can be served again.
    EXPECT_EQ(sim_.stop(), 0);
    start();
}

// Uses the plain fixture so that no simulator holds the directory; the failure can then come from
// the scene alone.
TEST_F(sim_test, scene_errors_stop_the_start_with_their_place)
{
    std::string scene = tmp_.write_file("bad.json", R"({"radios": [{"name": "wifi0", "band": "7"}]})");
    test_support::run_result r = test_support::run_program({wifisim_client::wifisim_path(), "run", dir(), scene});
    EXPECT_EQ(r.exit_status, 2);
    // The message names the path to the wrong key, including the index in the array.
    EXPECT_NE(r.err.find("scene.radios[0].band: must be"), std::string::npos) << r.err;
    struct stat st;
    // No port file may appear, since it would announce a simulator that didn't start.
    EXPECT_NE(stat((dir() + "/port").c_str(), &st), 0);
}

TEST_F(sim_test, usage_errors)
{
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{}, 2},
        {{"run", "only-a-dir"}, 2},
        {{"walk", "a", "b"}, 2},
    };
    for (const Case& c : cases) {
        // The program's path comes first, so the empty case runs it with no arguments at all.
        std::vector<std::string> argv = {wifisim_client::wifisim_path()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        test_support::run_result r = test_support::run_program(argv);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_NE(r.err.find("usage: wifisim run DIR SCENE.json"), std::string::npos);
    }
}

// A simulator is running here, so status 2 comes from the words themselves; an unreachable one
// would give status 1. Among the cases are a surplus word, a sub-command that isn't a number and
// data that isn't hex.
TEST_F(wifisim_test, control_usage_errors)
{
    const std::vector<std::string> cases[] = {
        {"bogus"}, {"requests", "extra"}, {"event"}, {"event", "vendor", "x", "00", "orv0"},
        {"event", "vendor", "107", "0g", "orv0"}, {"event", "radar", "orv0"},
    };
    for (const std::vector<std::string>& words : cases) {
        test_support::run_result r = ctl(words);
        EXPECT_EQ(r.exit_status, 2) << words[0];
        EXPECT_NE(r.err.find("usage: wifisim ctl DIR requests"), std::string::npos);
    }
}

}  // namespace
