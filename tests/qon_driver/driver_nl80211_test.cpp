// qon's nl80211 transport against a simulator of its own. Joining the
// simulator's USERSOCK groups needs root, so each test runs in a network
// namespace of its own and is skipped without root.
#include "driver_nl80211.h"

#include <gtest/gtest.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <netlink/socket.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "drvseam.h"
#include "qon_config.h"
#include "qon_spectral.h"
#include "qon_log.h"
#include "qon_wal.h"
#include "sim_fixture.h"

namespace {

using json = nlohmann::json;

// Each test gets a simulator and a transport of its own, but the device record is process-wide.
// The usual order is to start the simulator, open the transport through init(), which points the
// device at it, and let TearDown close it. TearDown runs after a skipped SetUp as well, so it must
// cope with a transport that was never opened.
class transport : public sim_test {
protected:
    void SetUp() override
    {
        QON_SKIP_WITHOUT_USERSOCK();
        if (!wifisim_client::enter_private_netns()) {
            GTEST_SKIP() << "joining the simulator's USERSOCK groups needs root and a network namespace of its own";
        }
        qon_config_set_defaults(&pdev->pconf);
        // Many tests look for qon's log lines on stdout, so the level and the module bits must let
        // them through.
        pdev->pconf.debug_level = QON_LOG_MINOR;
        pdev->pconf.debug_module_bitmap = 0xff;
        // Init results are judged by this pointer, so a leftover from an earlier test must not be
        // there.
        pdev->nl80211 = nullptr;
    }
    void TearDown() override
    {
        driver_nl80211_deinit(pdev);
        unsetenv("WIFISIM_DIR");
        drvseam_set_log(nullptr);
        qon_config_set_defaults(&pdev->pconf);
    }

    // Starts a simulator on home.json changed by CHANGE.
    void start_with(const std::function<void(json&)>& change)
    {
        // The variant is written into the test's temporary directory and the shipped scene stays
        // as it is.
        start(wifisim_client::scene_variant(tmp_.path(), "home", change));
    }

    // Opens the transport on the running simulator; its result and log.
    int init(std::string* log = nullptr)
    {
        // The transport finds its simulator through this variable, so it must be set before the
        // init call.
        setenv("WIFISIM_DIR", dir().c_str(), 1);
        ::testing::internal::CaptureStdout();
        // gtest allows one stdout capture at a time, so init() must not be called while a test is
        // capturing.
        int ret = nl80211_global_init(pdev);
        std::string text = ::testing::internal::GetCapturedStdout();
        if (log != nullptr) {
            *log = text;
        }
        return ret;
    }

    // For the tests that need the unchanged scene and a working transport.
    void start_and_init()
    {
        start();
        ASSERT_EQ(init(), 0);
        global = pdev->nl80211;
    }

    QON_DEV_T* pdev = qon_get_pdev();
    // Borrowed from the device, not owned: it is no longer valid once driver_nl80211_deinit has
    // run.
    nl80211_global* global = nullptr;
};

// ------------------------------------------------------------ opening

TEST_F(transport, init_resolves_the_family_and_its_groups)
{
    start_and_init();
    // A fatal failure inside start_and_init ends just that helper, so the pointer is checked again
    // before it is read through.
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->ctx, pdev);
    // The family number and the group numbers below are the ones the home scene hands out.
    EXPECT_EQ(global->family_id, 34);
    EXPECT_NE(global->nl, nullptr);
    EXPECT_NE(global->nl_event, nullptr);
    EXPECT_EQ(nl80211_mcast_group_id(global, "vendor"), 4);
    EXPECT_EQ(nl80211_mcast_group_id(global, "regulatory"), 3);
}

TEST_F(transport, init_fails_without_the_family_or_a_required_group)
{
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        const char* line;
    };
    // The scan and mlme groups are required: without one of them the whole init fails. The -2 in
    // the lines is -ENOENT, a group name that was not found.
    const Case cases[] = {
        {"no family", [](json& s) { s["family"] = nullptr; }, "nl80211: 'nl80211' generic netlink not found\n"},
        {"no scan group", [](json& s) { s["family"]["groups"].erase("scan"); },
         "nl80211: Could not add multicast membership for scan events: -2 ("},
        {"no mlme group", [](json& s) { s["family"]["groups"].erase("mlme"); },
         "nl80211: Could not add multicast membership for mlme events: -2 ("},
    };
    for (const Case& c : cases) {
        // A scene is read by a fresh simulator, so the one of the previous round has to go first.
        sim_.stop();
        start_with(c.change);
        std::string log;
        EXPECT_EQ(init(&log), -1) << c.what;
        // A failed init leaves no transport behind, which is why this loop needs no deinit between
        // its rounds.
        EXPECT_EQ(pdev->nl80211, nullptr) << c.what;
        EXPECT_NE(log.find(c.line), std::string::npos) << c.what << "\n" << log;
    }
}

TEST_F(transport, init_tolerates_missing_regulatory_and_vendor_groups)
{
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        const char* line;
    };
    // These groups are optional: their absence is logged with the same wording, yet init returns
    // 0. The last case guards the name comparison, since a prefix match would take "vendorx" for
    // "vendor" and log nothing.
    const Case cases[] = {
        {"no vendor group", [](json& s) { s["family"]["groups"].erase("vendor"); },
         "nl80211: Could not add multicast membership for vendor events: -2 ("},
        {"no regulatory group", [](json& s) { s["family"]["groups"].erase("regulatory"); },
         "nl80211: Could not add multicast membership for regulatory events: -2 ("},
        {"a group that only begins with \"vendor\"",
         [](json& s) {
             s["family"]["groups"].erase("vendor");
             s["family"]["groups"]["vendorx"] = 9;
         },
         "nl80211: Could not add multicast membership for vendor events: -2 ("},
    };
    for (const Case& c : cases) {
        sim_.stop();
        // The previous round's init succeeded, so its transport must be closed before the next one
        // is opened; in the first round there is nothing to close.
        driver_nl80211_deinit(pdev);
        start_with(c.change);
        std::string log;
        EXPECT_EQ(init(&log), 0) << c.what;
        EXPECT_NE(pdev->nl80211, nullptr) << c.what;
        EXPECT_NE(log.find(c.line), std::string::npos) << c.what << "\n" << log;
    }
}

TEST_F(transport, group_names_match_whole)
{
    // With both names present, a match on the beginning alone could return 9 for "vendor" or 4 for
    // "vend", depending on the order; the right answer for "vend" is -2 (-ENOENT).
    start_with([](json& s) { s["family"]["groups"]["vendorx"] = 9; });
    ASSERT_EQ(init(), 0);
    global = pdev->nl80211;
    EXPECT_EQ(nl80211_mcast_group_id(global, "vendor"), 4);
    EXPECT_EQ(nl80211_mcast_group_id(global, "vendorx"), 9);
    EXPECT_EQ(nl80211_mcast_group_id(global, "vend"), -2);
}

TEST_F(transport, deinit_closes_and_clears)
{
    start_and_init();
    EXPECT_EQ(driver_nl80211_deinit(pdev), 0);
    EXPECT_EQ(pdev->nl80211, nullptr);
    // A null device is accepted and counts as success.
    EXPECT_EQ(driver_nl80211_deinit(nullptr), 0);
}

// ------------------------------------------------------------ exchanges

struct replies {
    // Counts handler calls, whether or not the message could be parsed; the indexes are recorded
    // just for replies that carry one.
    int count = 0;
    std::vector<uint32_t> ifindexes;
};

int count_replies(nl_msg* msg, void* arg)
{
    auto* r = static_cast<replies*>(arg);
    nlattr* tb[QON_NL80211_ATTR_MAX + 1];
    r->count++;
    if (nl80211_parse(msg, tb, nullptr) == 0 && tb[NL80211_ATTR_IFINDEX] != nullptr) {
        r->ifindexes.push_back(nla_get_u32(tb[NL80211_ATTR_IFINDEX]));
    }
    // NL_SKIP drops this message and lets libnl go on with the next, so a dump reaches the handler
    // once per part.
    return NL_SKIP;
}

// A vendor request with u32 vendor-data attributes.
nl_msg* vendor_request(nl80211_global* g, int ifindex, uint32_t subcmd, std::vector<std::pair<int, uint32_t>> data)
{
    nl_msg* msg = nl80211_vendor_msg(g, ifindex, subcmd);
    // The attributes have to be put between opening the nest and nla_nest_end, which writes the
    // nest's final length.
    nlattr* nest = nl80211_vendor_data_start(msg);
    for (const auto& [type, value] : data) {
        nla_put_u32(msg, type, value);
    }
    nla_nest_end(msg, nest);
    return msg;
}

TEST(send_and_recv, no_message_fails_at_once)
{
    // A null message is taken for a failed allocation, hence -ENOMEM. The check comes before the
    // other arguments are used, as all of them are null here, and so the test needs no simulator.
    EXPECT_EQ(send_and_recv(nullptr, nullptr, nullptr, nullptr, nullptr), -ENOMEM);
}

TEST_F(transport, acknowledged_request_calls_no_handler)
{
    start_and_init();
    replies r;
    nl_msg* msg = vendor_request(global, 100, ZMT_NL80211_VENDOR_SUBCMD_SET_WIFI_CONFIGURATION,
                                 {{17, 200}, {18, 0x1165}, {19, 1}});
    EXPECT_EQ(send_and_recv_cmd(global, msg, count_replies, &r), 0);
    // An acknowledgement ends the exchange but is no reply with data, so the handler must not see
    // it.
    EXPECT_EQ(r.count, 0);

    json last = requests().back();
    EXPECT_EQ(last["vendor_subcmd"], 74);
    // The simulator logs the attribute bytes in hex, low byte first: 200 is 0xc8 and gives
    // c8000000, 0x1165 gives 65110000. Index 100 comes back as wifi0.
    EXPECT_EQ(last["vendor_data"], (json{{"17", "c8000000"}, {"18", "65110000"}, {"19", "01000000"}}));
    EXPECT_EQ(last["ifname"], "wifi0");
}

TEST_F(transport, driver_error_is_the_result)
{
    // The scene makes the simulator refuse one subcommand with errno 95, which is EOPNOTSUPP; it
    // must reach the caller as a negative result.
    start_with([](json& s) { s["vendor_replies"] = json::array({{{"subcmd", 161}, {"error", 95}}}); });
    ASSERT_EQ(init(), 0);
    global = pdev->nl80211;
    EXPECT_EQ(send_and_recv_cmd(global, nl80211_vendor_msg(global, 100, QON_VENDOR_SUBCMD_SPECTRAL_GET_STATUS),
                                nullptr, nullptr),
              -EOPNOTSUPP);
    // The scene has no interface 999, so this error comes from the simulator's lookup and not from
    // a scripted reply.
    EXPECT_EQ(send_and_recv_cmd(global, nl80211_ifindex_msg(global, 999, 0, NL80211_CMD_GET_INTERFACE), nullptr,
                                nullptr),
              -ENODEV);
}

TEST_F(transport, dump_collects_every_part)
{
    start_and_init();
    replies r;
    // Index 0 restricts the dump to no interface. The answer lists the two VAPs, 101 and 103, and
    // not the radio wifi0 with its index 100.
    EXPECT_EQ(send_and_recv_cmd(global, nl80211_ifindex_msg(global, 0, QON_NL80211_DUMP_FLAGS, NL80211_CMD_GET_INTERFACE),
                                count_replies, &r),
              0);
    EXPECT_EQ(r.count, 2);
    EXPECT_EQ(r.ifindexes, (std::vector<uint32_t>{101, 103}));

    // A fresh counter, as the first one already stands at 2.
    replies survey;
    EXPECT_EQ(send_and_recv_cmd(global, nl80211_ifindex_msg(global, 103, QON_NL80211_DUMP_FLAGS, NL80211_CMD_GET_SURVEY),
                                count_replies, &survey),
              0);
    EXPECT_EQ(survey.count, 25);
}

int radio_param_value(nl_msg* msg, void* arg)
{
    nlattr* tb[QON_NL80211_ATTR_MAX + 1];
    // Eight slots hold attributes 0 to 7, and 7 is the one that carries the value.
    nlattr* data[8];
    if (nl80211_parse(msg, tb, nullptr) == 0 && tb[NL80211_ATTR_VENDOR_DATA] != nullptr &&
        nla_parse_nested(data, 7, tb[NL80211_ATTR_VENDOR_DATA], nullptr) == 0 && data[7] != nullptr) {
        *static_cast<int*>(arg) = static_cast<int>(nla_get_u64(data[7]));
    }
    return NL_SKIP;
}

// The value arrives as an unsigned 64-bit attribute and is narrowed to int, which gives the
// negative noise floor back. The parameter 0x1166 is 0x1000 + 358, the number the ioctl backend
// uses for the same question.
TEST_F(transport, vendor_reply_reaches_the_handler)
{
    start_and_init();
    int value = 0;
    nl_msg* msg = vendor_request(global, 102, ZMT_NL80211_VENDOR_SUBCMD_GET_WIFI_CONFIGURATION, {{17, 200}, {18, 0x1166}});
    EXPECT_EQ(send_and_recv_cmd(global, msg, radio_param_value, &value), 0);
    EXPECT_EQ(value, -98);
}

TEST_F(transport, reply_from_a_wrong_sender_is_dropped)
{
    start_and_init();
    // Someone else's "error" waits on the command handle before the
    // simulator's ack: taken for the driver's, it would end the exchange
    // with EPERM.
    int intruder = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK);
    sockaddr_nl self{};
    self.nl_family = AF_NETLINK;
    ASSERT_EQ(bind(intruder, reinterpret_cast<sockaddr*>(&self), sizeof(self)), 0);
    socklen_t len = sizeof(self);
    // The bind left the port at 0 for the kernel to choose; the chosen number is needed for the
    // log check at the end.
    getsockname(intruder, reinterpret_cast<sockaddr*>(&self), &len);
    struct {
        nlmsghdr hdr;
        nlmsgerr err;
    } fake{};
    fake.hdr.nlmsg_len = sizeof(fake);
    fake.hdr.nlmsg_type = NLMSG_ERROR;
    // Netlink errors carry a negative errno; 0 in this field would be an acknowledgement.
    fake.err.error = -EPERM;
    sockaddr_nl to{};
    to.nl_family = AF_NETLINK;
    // Addressed to the port of the command handle, where the exchange below waits for its answer.
    to.nl_pid = nl_socket_get_local_port(global->nl);
    ASSERT_EQ(sendto(intruder, &fake, sizeof(fake), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
              static_cast<ssize_t>(sizeof(fake)));

    ::testing::internal::CaptureStdout();
    int ret = send_and_recv_cmd(global, vendor_request(global, 100, 74, {{17, 200}}), nullptr, nullptr);
    std::string log = ::testing::internal::GetCapturedStdout();
    close(intruder);
    // The exchange must end with the simulator's own acknowledgement, after the foreign message
    // has been dropped and logged.
    EXPECT_EQ(ret, 0);
    EXPECT_NE(log.find("dropped a netlink message from port " + std::to_string(self.nl_pid)), std::string::npos)
        << log;
}

TEST_F(transport, exchanges_of_three_threads_do_not_mix)
{
    start_and_init();
    // Starts at the number of workers, before any of them exists, so the reading loop below cannot
    // end before all three are done.
    std::atomic<int> running{3};
    std::atomic<int> wrong{0};
    // Byte 4 of the MAC address tells the two VAPs apart, 0x44 for index 101 and 0x55 for 103. A
    // reply that went to a thread asking about the other interface shows as a wrong byte.
    auto worker = [&](int ifindex, uint8_t mac_byte) {
        for (int i = 0; i < 30; i++) {
            nl80211_iface_info info;
            if (nl80211_get_iface_info(global, ifindex, &info) != 0 || info.mac[4] != mac_byte) {
                wrong++;
            }
        }
        running--;
    };
    std::thread a(worker, 101, 0x44);
    std::thread b(worker, 103, 0x55);
    std::thread c(worker, 101, 0x44);
    // Meanwhile the main loop keeps reading the command handle; it must
    // never take another thread's reply.
    while (running > 0) {
        // This call does not block on an idle handle, so the loop keeps competing with the workers
        // for it until the last one finishes.
        driver_nl80211_event_receive(global->nl_cb, global->nl);
    }
    a.join();
    b.join();
    c.join();
    // Read after the joins, when no worker can add to it any more.
    EXPECT_EQ(wrong, 0);
}

// ------------------------------------------------------------ events

struct seen_event {
    int count = 0;
    uint32_t subcmd = 0;
    uint32_t ifindex = 0;
};

int record_event(nl_msg* msg, void* arg)
{
    auto* e = static_cast<seen_event*>(arg);
    nlattr* tb[QON_NL80211_ATTR_MAX + 1];
    if (nl80211_parse(msg, tb, nullptr) == 0) {
        e->count++;
        // A missing attribute is stored as 0, so a 0 in the record cannot be told from an
        // attribute with that value.
        e->subcmd = tb[NL80211_ATTR_VENDOR_SUBCMD] ? nla_get_u32(tb[NL80211_ATTR_VENDOR_SUBCMD]) : 0;
        e->ifindex = tb[NL80211_ATTR_IFINDEX] ? nla_get_u32(tb[NL80211_ATTR_IFINDEX]) : 0;
    }
    return NL_SKIP;
}

// Waits up to five seconds for a message. A time-out (0) and a poll error (-1) both come out as
// false.
bool readable(nl_sock* handle)
{
    pollfd pfd = {nl_socket_get_fd(handle), POLLIN, 0};
    return poll(&pfd, 1, 5000) == 1;
}

TEST_F(transport, events_arrive_on_the_event_handle)
{
    start_and_init();
    seen_event seen;
    // Replaces the handler for valid messages in the transport's callback set, the same set that
    // is passed to the receive call below.
    nl_cb_set(global->nl_cb, NL_CB_VALID, NL_CB_CUSTOM, record_event, &seen);
    ASSERT_EQ(ctl({"event", "vendor", "107", "0800070001000000", "orv1"}).exit_status, 0);
    // The simulator is another process, so the event may still be on its way when the control
    // command returns.
    ASSERT_TRUE(readable(global->nl_event));
    ::testing::internal::CaptureStdout();
    EXPECT_GE(driver_nl80211_event_receive(global->nl_cb, global->nl_event), 0);
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("nl80211: Event message available\n"), std::string::npos);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.subcmd, 107u);
    // 103 is the index of orv1, the interface named in the command.
    EXPECT_EQ(seen.ifindex, 103u);
}

TEST_F(transport, an_event_of_no_known_radio_is_dropped_and_said)
{
    start_and_init();
    // No handler is set here, unlike in the test above, so the event runs into the transport's own
    // one, whose log line is the thing to check.
    ASSERT_EQ(ctl({"event", "vendor", "147", "-", "orv0"}).exit_status, 0);
    ASSERT_TRUE(readable(global->nl_event));
    ::testing::internal::CaptureStdout();
    driver_nl80211_event_receive(global->nl_cb, global->nl_event);
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("for foreign interface"), std::string::npos) << log;
}

TEST_F(transport, reading_an_idle_command_handle_returns_at_once)
{
    start_and_init();
    // Nothing was sent, so the result is 0 and the call must not wait for data; the thread test
    // above depends on this.
    EXPECT_EQ(driver_nl80211_event_receive(global->nl_cb, global->nl), 0);
}

// ------------------------------------------------------------ queries

TEST_F(transport, mac_address_of_an_interface)
{
    start_and_init();
    QON_INFO_T* pqon = get_pqon(0);
    // Filled in by hand with the transport, the index of orv0 and the way back to the record,
    // because this test does not run the daemon's own radio setup.
    pqon->nl80211_radio = {global, 101, pqon};
    uint8_t mac[6] = {};
    EXPECT_EQ(nl80211_get_macaddr(pqon, "orv0", mac), 0);
    const uint8_t expected[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x01};
    EXPECT_EQ(memcmp(mac, expected, 6), 0);

    struct Case {
        const char* ifname;
        uint8_t* out;
        const char* line;
    };
    uint8_t zero[6] = {};
    // Three reasons to fail: wifi0 exists but its mode is 0, orv0 is an access point (mode 3) but
    // there is no buffer to write to, and eth9 is unknown, so its index is 0.
    const Case cases[] = {
        {"wifi0", zero, "Failed to get macaddr for wifi0 (100) mode=0"},
        {"orv0", nullptr, "Failed to get macaddr for orv0 (101) mode=3"},
        {"eth9", zero, "Failed to get macaddr for eth9 (0) mode=0"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(nl80211_get_macaddr(pqon, c.ifname, c.out), -1) << c.ifname;
        std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
}

TEST_F(transport, cfg_backend_asks_the_driver_whether_a_vap_is_up_and_an_ap)
{
    // Only the second radio's VAP is changed, to a station that is down; orv0 stays the up access
    // point to compare with.
    start_with([](json& s) {
        s["radios"][1]["vaps"][0]["mode"] = "sta";
        s["radios"][1]["vaps"][0]["up"] = false;
    });
    ASSERT_EQ(init(), 0);
    pdev->pconf.wal_flag = 2;
    struct Case {
        const char* ifname;
        int result;
        int up;
        int ap;
    };
    const Case cases[] = {
        {"orv0", 1, 1, 1},
        {"orv1", 1, 0, 0},
    };
    for (const Case& c : cases) {
        // -1 is neither answer, so a call that reported success without writing its flag would be
        // noticed.
        int up = -1;
        int ap = -1;
        EXPECT_EQ(qon_wal_is_dev_up(pdev, c.ifname, &up), c.result) << c.ifname;
        EXPECT_EQ(qon_wal_is_dev_ap(pdev, c.ifname, &ap), c.result) << c.ifname;
        EXPECT_EQ(up, c.up) << c.ifname;
        EXPECT_EQ(ap, c.ap) << c.ifname;
    }
    int flag = 7;
    EXPECT_EQ(qon_wal_is_dev_ap(pdev, "eth9", &flag), 0);
    // For an unknown interface the result is 0 and the caller's flag keeps its old value.
    EXPECT_EQ(flag, 7);
}

TEST(vendor_subcmd_names, known_numbers_and_the_rest)
{
    struct Case {
        uint32_t subcmd;
        const char* name;
    };
    // Unknown numbers share one fallback text, which lacks the ZMT_ prefix, so the function
    // returns a printable string for them too.
    const Case cases[] = {
        {0, "ZMT_NL80211_VENDOR_SUBCMD_UNSPEC"},
        {74, "ZMT_NL80211_VENDOR_SUBCMD_SET_WIFI_CONFIGURATION"},
        {107, "ZMT_NL80211_VENDOR_SUBCMD_SCAN_DONE"},
        {147, "ZMT_NL80211_VENDOR_SUBCMD_EXTERNAL_ACS"},
        {154, "NL80211_VENDOR_SUBCMD_UNKNOWN"},
        {9999, "NL80211_VENDOR_SUBCMD_UNKNOWN"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(nl80211_vendor_subcmd_name(c.subcmd), c.name);
    }
}

}  // namespace

namespace {

// The spectral parameters of a radio saved, changed and put back by the
// daemon through either backend; the simulator's engine starts and stops.
TEST_F(transport, spectral_configure_and_restore_on_both_backends)
{
    start_and_init();
    QON_INFO_T* pqon = get_pqon(0);
    // The radio record outlives the tests, so what earlier ones put into it is cleared before the
    // interface name is set.
    memset(pqon, 0, sizeof(*pqon));
    strcpy(pqon->spectral_req.spectral_ifname, "wifi0");
    // Both rounds use the same simulator: the ioctl round (1) starts from what the cfg round (2)
    // restored, so its check for an FFT size of 7 also tests that restore.
    for (int32_t wal_flag : {2, 1}) {
        pdev->pconf.wal_flag = wal_flag;
        spectral_params before{};
        ASSERT_EQ(qon_wal_get_spectral_params(pqon, &before), 1) << wal_flag;
        EXPECT_EQ(before.fft_size, 7);
        // Set before the configure call, which works on this record; here it is done by hand, to
        // the generation the capabilities report further down.
        pqon->spectral_hw_gen = 2;
        // The restore call below takes no parameters of its own, so the old values must be kept
        // from here on.
        ASSERT_EQ(qon_configure_spectral_params(pqon), 1) << wal_flag;
        spectral_params during{};
        ASSERT_EQ(qon_wal_get_spectral_params(pqon, &during), 1);
        EXPECT_EQ(during.priority, 1);
        EXPECT_EQ(during.restart_ena, 1);
        // The cfg backend answers width code 1 whatever the channel; the
        // ioctl driver reports 20 MHz.
        EXPECT_EQ(during.fft_size, wal_flag == 2 ? 8 : 7);
        // A field that the configure step has no business with keeps the driver's value.
        EXPECT_EQ(during.scan_count, before.scan_count);
        EXPECT_NE(qon_wal_start_spectral_scan(pqon), 0);
        // Starting the scan also moves the radio's activity state.
        EXPECT_EQ(pqon->activity_state, QON_ACTIVITY_SPECTRAL_SCAN);
        EXPECT_NE(qon_wal_stop_spectral_scan(pqon), 0);
        // Put back after the scan has been stopped, so the parameters do not change under a
        // running scan.
        ASSERT_EQ(qon_restore_spectral_params(pqon), 1);
        spectral_params after{};
        ASSERT_EQ(qon_wal_get_spectral_params(pqon, &after), 1);
        // The ioctl record carries all 80 bytes, the cfg attributes only the
        // named fields: compare those.
        EXPECT_EQ(after.priority, before.priority) << wal_flag;
        EXPECT_EQ(after.restart_ena, before.restart_ena) << wal_flag;
        EXPECT_EQ(after.fft_size, before.fft_size) << wal_flag;
    }
    // The loop ends on the ioctl backend; the capability and status queries below are meant for
    // the cfg one.
    pdev->pconf.wal_flag = 2;
    spectral_caps caps{};
    ASSERT_EQ(qon_wal_get_spectral_capabilities(pqon, &caps), 1);
    EXPECT_EQ(caps.spectral_cap, 1);
    EXPECT_EQ(caps.hw_gen, 2u);
    EXPECT_EQ(qon_wal_is_spectral_enabled(pqon), 1);
}

}  // namespace
