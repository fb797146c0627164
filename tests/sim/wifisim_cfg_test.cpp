// The driver's own vendor commands and events: generic get/set and the
// driver lists, RROP, the vendor scan with its cookie and scan-done event,
// ABORT_SCAN, the vendor set channel and the capability event, decoded here
// with plain libnl from the attribute layouts.
#include <gtest/gtest.h>
#include <netlink/attr.h>

#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>

#include "probe.h"
#include "sim_fixture.h"

namespace {

// The family id is used directly as the message type, with no lookup by name first.
constexpr uint16_t FAMILY = 34;
constexpr uint8_t GET_SCAN = 32;
constexpr uint8_t VENDOR = 103;
constexpr uint8_t ABORT_SCAN = 114;
// The highest attribute number parsed. Tables filled by genl_attrs need MAXTYPE + 1 slots, as they
// are indexed by the number itself, from 0 on.
constexpr int MAXTYPE = 355;
constexpr uint32_t OUI = 0x001374;
// The same number scene_test.cpp expects for the "vendor" group by default; a scene with other
// groups would need another one here.
constexpr uint32_t VENDOR_GROUP = 4;

// Builds vendor data with nested parts: a function that fills the nest.
using filler = std::function<void(nl_msg*)>;

// Wraps vendor data in the outer attributes: 3 is the interface index, 195 the vendor id, 196 the
// sub-command and 197 the nest that holds the data.
filler vendor(uint32_t ifindex, uint32_t subcmd, const filler& data)
{
    // Captures by value, since the filler is called after this function has returned; references
    // to the parameters would dangle by then.
    return [=](nl_msg* msg) {
        nla_put_u32(msg, 3, ifindex);
        nla_put_u32(msg, 195, OUI);
        nla_put_u32(msg, 196, subcmd);
        nlattr* nest = nla_nest_start(msg, 197);
        // Callers pass nullptr for a request without arguments, and calling an empty std::function
        // would throw.
        if (data) {
            data(msg);
        }
        nla_nest_end(msg, nest);
    };
}

// Fills plain u32 attributes in the order given. The generic get and set requests use it with 17
// for the command, 18 for the parameter and 19 for the value.
filler u32s(std::vector<std::pair<int, uint32_t>> attrs)
{
    return [=](nl_msg* msg) {
        for (const auto& [type, value] : attrs) {
            nla_put_u32(msg, type, value);
        }
    };
}

// The attributes of a nest by number (the last of a number wins).
std::map<int, nlattr*> nest_of(nlattr* nest)
{
    // The pointers lead into the message, so the map is good only while that message lives
    // unchanged. Looking up a missing number with [] yields a null pointer but also inserts the
    // number, so absence has to be tested with count() before any [] on the same number.
    std::map<int, nlattr*> out;
    nlattr* a;
    int rem;
    nla_for_each_nested(a, nest, rem) {
        out[nla_type(a)] = a;
    }
    return out;
}

// The entries of a nested list, in order.
std::vector<nlattr*> entries_of(nlattr* nest)
{
    // Keeps every entry whatever its number, where nest_of would fold entries with equal numbers
    // into one. The pointers have the same lifetime limit.
    std::vector<nlattr*> out;
    nlattr* a;
    int rem;
    nla_for_each_nested(a, nest, rem) {
        out.push_back(a);
    }
    return out;
}

// Sends single vendor requests to a running simulator and keeps the reply for the test to read.
// start() must have run first, as it sets port_.
class sim_cfg_test : public sim_test {
protected:
    // The vendor data of the one reply to a vendor request; the request's
    // result in *error.
    std::map<int, nlattr*> ask(uint32_t ifindex, uint32_t subcmd, const filler& data, int* error)
    {
        probe p(port_);
        // Drops the previous reply, so a map returned by an earlier ask() must not be read after
        // this; copy values out first.
        replies_.clear();
        *error = p.request(FAMILY, VENDOR, 0, vendor(ifindex, subcmd, data), &replies_);
        // An empty map also comes back when a request is merely acknowledged, as for the set
        // commands. It is therefore no sign of failure; *error is.
        if (replies_.size() != 1 || !genl_attrs(replies_[0], tb_, MAXTYPE) || tb_[197] == nullptr) {
            return {};
        }
        return nest_of(tb_[197]);
    }

    // Asks the simulator anew on each call, so two calls around a request show what it changed.
    nlohmann::json state() const { return nlohmann::json::parse(ctl({"state"}).out); }

    // Owns the bytes that the maps returned by ask() point into.
    std::vector<message> replies_;
    // Scratch table, overwritten by each parse. The returned maps do not depend on it, because
    // they hold pointers into the message.
    nlattr* tb_[MAXTYPE + 1];
};

TEST_F(sim_cfg_test, generic_parameters_and_driver_lists)
{
    // Erasing vendor_replies leaves the scene without prepared answers, so the replies below come
    // from the radio's own data, including the three lists added here.
    start(wifisim_client::scene_variant(tmp_.path(), "home", [](nlohmann::json& s) {
        s.erase("vendor_replies");
        s["radios"][1]["pri20_blocked"] = {5260, 5280};
        s["radios"][1]["rf_characterization"] = {{{"freq", 5180}, {"grade", 80}}};
        s["radios"][1]["ocac"] = {{{"freq", 5500}, {"status", 2}}};
    }));
    int error = 0;
    // Interface 102 is the second radio. Sub-command 75 reads and 74 writes; 0x1166 is 0x1000 +
    // 358, the parameter that scene_test.cpp finds to hold the noise floor.
    std::map<int, nlattr*> d = ask(102, 75, u32s({{17, 200}, {18, 0x1166}}), &error);
    ASSERT_EQ(error, 0);
    ASSERT_TRUE(d[1] && d[2] && d[7]);
    EXPECT_EQ(static_cast<int32_t>(nla_get_u32(d[1])), -98);
    EXPECT_EQ(nla_get_u32(d[2]), 4u);
    // Attribute 7 repeats the value in 64 bits. The cast keeps the low 32 bits, so the check does
    // not depend on how the upper half is filled.
    EXPECT_EQ(static_cast<int32_t>(nla_get_u64(d[7])), -98);

    ask(102, 74, u32s({{17, 200}, {18, 0x11A7}, {19, 1}}), &error);
    EXPECT_EQ(error, 0);
    // The state lists parameters by their full decimal number: 0x11A7 is 4519.
    EXPECT_EQ(state()["radios"][1]["params"]["4519"], 1);
    // A parameter without the radio offset is none of the driver's radio
    // parameters: only acknowledged, nothing kept.
    ask(102, 74, u32s({{17, 200}, {18, 357}, {19, 1}}), &error);
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(state()["radios"][1]["params"].contains("357"));
    // 4453 is 4096 + 357. Its unchanged 0 shows that the bare 357 was not taken for the offset
    // parameter.
    EXPECT_EQ(state()["radios"][1]["params"]["4453"], 0);

    d = ask(102, 75, u32s({{17, 286}}), &error);
    ASSERT_TRUE(d[1] && d[2]);
    ASSERT_EQ(nla_get_u32(d[2]), 4u);
    // The list is packed binary data, not nested attributes: here two 16-bit frequencies, low byte
    // first, which makes the 4 bytes checked above.
    const uint8_t* p = static_cast<const uint8_t*>(nla_data(d[1]));
    EXPECT_EQ(p[0] | p[1] << 8, 5260);
    EXPECT_EQ(p[2] | p[3] << 8, 5280);

    d = ask(102, 75, u32s({{17, 292}}), &error);
    ASSERT_TRUE(d[1] && nla_get_u32(d[2]) == 8u);
    p = static_cast<const uint8_t*>(nla_data(d[1]));
    // One 8-byte entry: the frequency in the first two bytes, the grade in the third.
    EXPECT_EQ(p[0] | p[1] << 8, 5180);
    EXPECT_EQ(p[2], 80);

    d = ask(102, 75, u32s({{17, 321}}), &error);
    ASSERT_TRUE(d[1] && nla_get_u32(d[2]) == 8u);
    p = static_cast<const uint8_t*>(nla_data(d[1]));
    EXPECT_EQ(p[0] | p[1] << 8, 5500);
    // This entry is 8 bytes long too, but its status is at offset 4, not at 2 as the grade is.
    EXPECT_EQ(p[4], 2);

    // The 2.4 GHz radio has no lists: length 0, no data.
    d = ask(100, 75, u32s({{17, 321}}), &error);
    ASSERT_TRUE(d[2]);
    EXPECT_EQ(nla_get_u32(d[2]), 0u);
    // Uses count() because d[1] would insert the very entry that must be missing.
    EXPECT_EQ(d.count(1), 0u);

    // RROP: from the channel list when the scene gives none.
    d = ask(102, 163, nullptr, &error);
    ASSERT_TRUE(d[1]);
    std::vector<nlattr*> rtpl = entries_of(d[1]);
    // One entry per channel, matching the 25 channels that scene_test.cpp counts for the last
    // radio of home.
    ASSERT_EQ(rtpl.size(), 25u);
    std::map<int, nlattr*> first = nest_of(rtpl[0]);
    EXPECT_EQ(nla_get_u32(first[4]), 5180u);
    EXPECT_EQ(nla_get_u32(first[2]), 23u);
    EXPECT_EQ(nla_get_u32(first[3]), 30u);
}

// A set-channel request with one entry.
filler channel_config(uint8_t reason, uint32_t pri, uint32_t sec, uint8_t width, uint32_t cf1, uint32_t cf2,
                      uint16_t puncture)
{
    // The reason stands at the top level, while the channel sits two nests deep: list 9, then an
    // entry numbered 0. The width is a code, 2 for 80 MHz and 5 for 320 MHz.
    return [=](nl_msg* msg) {
        nla_put_u8(msg, 1, reason);
        nlattr* list = nla_nest_start(msg, 9);
        nlattr* entry = nla_nest_start(msg, 0);
        nla_put_u32(msg, 10, pri);
        nla_put_u32(msg, 11, sec);
        nla_put_u8(msg, 8, width);
        nla_put_u32(msg, 12, cf1);
        nla_put_u32(msg, 13, cf2);
        nla_put_u16(msg, 14, puncture);
        nla_nest_end(msg, entry);
        nla_nest_end(msg, list);
    };
}

TEST_F(sim_cfg_test, set_channel_moves_the_radio)
{
    start(wifisim_client::scene_path("sixg"));
    int error = 0;
    // With one VAP on each of the three radios the indexes run from 100 to 105, so 105 is the
    // third radio's VAP. 6135 MHz is channel (6135 - 5950) / 5 = 37, and 6105 MHz is channel 31,
    // the centre of the block 1-61.
    ask(105, 147, channel_config(3, 6135, 0, 5, 6105, 0, 0x0004), &error);   // orv2, channel 37 at 320 MHz
    ASSERT_EQ(error, 0);
    nlohmann::json radio = state()["radios"][2];
    EXPECT_EQ(radio["channel"], 37);
    EXPECT_EQ(radio["width"], 320);
    EXPECT_EQ(radio["cfreq1"], 6105);
    EXPECT_EQ(radio["puncture"], 4);
    // Must be read before the next ask(), whose own record would then be the last one.
    nlohmann::json last = requests().back();
    EXPECT_EQ(last["set_channel"], (nlohmann::json{{"reason", 3}, {"pri_freq", 6135}, {"sec_freq", 0}, {"width", 5},
                                                   {"cfreq1", 6105}, {"cfreq2", 0}, {"puncture", 4}}));

    ask(105, 147, channel_config(0, 0, 0, 0, 0, 0, 0), &error);   // no channel selected
    EXPECT_EQ(error, 0);
    // A request without a channel succeeds but leaves the radio where the first request put it.
    EXPECT_EQ(state()["radios"][2]["channel"], 37);
    ask(105, 147, channel_config(0, 5180, 0, 2, 5210, 0, 0), &error);   // not a channel of this radio
    EXPECT_EQ(error, -EINVAL);
    // Without vendor data there is no channel entry at all, which is refused, unlike the entry of
    // zeros above.
    ask(105, 147, nullptr, &error);
    EXPECT_EQ(error, -EINVAL);
}

TEST_F(sim_cfg_test, scan_dump_of_an_ap_vap)
{
    start();
    probe p(port_);
    std::vector<message> replies;
    // Sent through the probe directly, because ask() accepts just one reply and a dump brings one
    // message per neighbour. 103 is the VAP of the 5 GHz radio.
    ASSERT_EQ(p.request(FAMILY, GET_SCAN, NLM_F_DUMP, [](nl_msg* m) { nla_put_u32(m, 3, 103); }, &replies), 0);
    ASSERT_EQ(replies.size(), 6u);   // the 5 GHz neighbours
    nlattr* tb[MAXTYPE + 1];
    ASSERT_TRUE(genl_attrs(replies[0], tb, MAXTYPE));
    std::map<int, nlattr*> bss = nest_of(tb[47]);
    ASSERT_TRUE(bss[1] && bss[2] && bss[6] && bss[7]);
    EXPECT_EQ(nla_get_u32(bss[2]), 5180u);
    // The signal is in hundredths of a dBm, so -5800 is -58 dBm.
    EXPECT_EQ(static_cast<int32_t>(nla_get_u32(bss[7])), -5800);
    EXPECT_EQ(bss.count(9), 0u);   // no association status
    const uint8_t* ies = static_cast<const uint8_t*>(nla_data(bss[6]));
    // Information elements are id, length, body. Id 0 is the SSID, so its text starts at offset 2
    // and ies[1] gives its length.
    EXPECT_EQ(ies[0], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ies + 2), ies[1]), "Neighbour-5G");
}

// Adds what the event tests need: a network namespace in which multicast works, and a reader for
// vendor events.
class sim_cfg_events : public sim_cfg_test {
protected:
    void SetUp() override
    {
        QON_SKIP_WITHOUT_USERSOCK();
        // Has to happen before the test calls start(), so that the simulator's process inherits
        // the new namespace and shares it with the probes.
        if (!wifisim_client::enter_private_netns()) {
            GTEST_SKIP() << "multicast on USERSOCK groups needs root and a network namespace of its own";
        }
    }

    // The next vendor event on the group: its sub-command, interface index
    // and vendor data.
    bool next_event(probe& p, message* msg, uint32_t* subcmd, uint32_t* ifindex, std::map<int, nlattr*>* data)
    {
        // Holds the sender's port, compared with port_ at the end so that a message from another
        // sender does not pass as an event. On success *data points into *msg, so reusing msg for
        // the next event ends the life of the old map.
        uint32_t from = 0;
        if (!p.receive(msg, &from) || !genl_attrs(*msg, tb_, MAXTYPE) || tb_[196] == nullptr || tb_[3] == nullptr) {
            return false;
        }
        *subcmd = nla_get_u32(tb_[196]);
        *ifindex = nla_get_u32(tb_[3]);
        *data = tb_[197] != nullptr ? nest_of(tb_[197]) : std::map<int, nlattr*>();
        return from == port_;
    }
};

TEST_F(sim_cfg_events, vendor_scan_gets_a_cookie_and_a_scan_done_event)
{
    // A duration of 0 lets the scan finish at once, so the test need not wait for its event.
    start(wifisim_client::scene_variant(tmp_.path(), "home", [](nlohmann::json& s) { s["scan_duration_ms"] = 0; }));
    probe events(port_);
    // Joined before the request is sent, since a multicast message does not reach sockets that
    // join later. A socket of its own also keeps events apart from the replies.
    ASSERT_TRUE(events.join(VENDOR_GROUP));
    int error = 0;
    // The frequencies are a nested list under 2, numbered 1 and 2; the scan-done event is expected
    // to give the list back with its numbering.
    std::map<int, nlattr*> d = ask(103, 106, [](nl_msg* m) {
        nlattr* list = nla_nest_start(m, 2);
        nla_put_u32(m, 1, 5180);
        nla_put_u32(m, 2, 5200);
        nla_nest_end(m, list);
        nla_put_u64(m, 12, 300000);
    }, &error);
    ASSERT_EQ(error, 0);
    ASSERT_TRUE(d[7]);
    uint64_t cookie = nla_get_u64(d[7]);
    EXPECT_NE(cookie, 0u);

    message msg;
    uint32_t subcmd = 0;
    uint32_t ifindex = 0;
    std::map<int, nlattr*> done;
    ASSERT_TRUE(next_event(events, &msg, &subcmd, &ifindex, &done));
    EXPECT_EQ(subcmd, 107u);
    EXPECT_EQ(ifindex, 103u);
    ASSERT_TRUE(done[2] && done[7] && done[8]);
    // The cookie ties the event to the request that was answered with it.
    EXPECT_EQ(nla_get_u64(done[7]), cookie);
    EXPECT_EQ(nla_get_u8(done[8]), 0);
    std::vector<nlattr*> freqs = entries_of(done[2]);
    ASSERT_EQ(freqs.size(), 2u);
    EXPECT_EQ(nla_type(freqs[0]), 1);
    EXPECT_EQ(nla_get_u32(freqs[1]), 5200u);
    // A cookie of 0 stands for no scan pending, which is why the one handed out above must differ
    // from 0.
    EXPECT_EQ(state()["radios"][1]["scan_cookie"], 0);

    // Nothing pending: ABORT_SCAN is refused.
    probe p(port_);
    std::vector<message> replies;
    EXPECT_EQ(p.request(FAMILY, ABORT_SCAN, 0, [](nl_msg* m) { nla_put_u32(m, 3, 103); }, &replies), -ENOENT);
}

TEST_F(sim_cfg_events, abort_ends_the_scan_with_an_aborted_scan_done)
{
    // A minute is far longer than the test takes, so the scan is still pending for both the second
    // request and the abort.
    start(wifisim_client::scene_variant(tmp_.path(), "home", [](nlohmann::json& s) { s["scan_duration_ms"] = 60000; }));
    probe events(port_);
    ASSERT_TRUE(events.join(VENDOR_GROUP));
    int error = 0;
    // No vendor data is needed to start a scan: nullptr sends neither frequencies nor options.
    std::map<int, nlattr*> d = ask(101, 106, nullptr, &error);
    ASSERT_EQ(error, 0);
    uint64_t cookie = nla_get_u64(d[7]);
    EXPECT_EQ(state()["radios"][0]["scan_cookie"], cookie);
    ask(101, 106, nullptr, &error);
    EXPECT_EQ(error, -EBUSY);   // one vendor scan at a time
    probe p(port_);
    std::vector<message> replies;
    ASSERT_EQ(p.request(FAMILY, ABORT_SCAN, 0, [](nl_msg* m) { nla_put_u32(m, 3, 101); }, &replies), 0);
    message msg;
    uint32_t subcmd = 0;
    uint32_t ifindex = 0;
    std::map<int, nlattr*> done;
    // The event is raised by the abort and not by the timer, as receive() gives up after 5
    // seconds.
    ASSERT_TRUE(next_event(events, &msg, &subcmd, &ifindex, &done));
    EXPECT_EQ(subcmd, 107u);
    EXPECT_EQ(nla_get_u64(done[7]), cookie);
    EXPECT_EQ(nla_get_u8(done[8]), 1);   // aborted
    // The record of the abort request names the scan that it ended.
    EXPECT_EQ(requests().back()["cookie"], cookie);
    EXPECT_EQ(state()["radios"][0]["scan_cookie"], 0);
}

TEST_F(sim_cfg_events, capability_event_when_the_daemon_announces_itself)
{
    start(wifisim_client::scene_variant(tmp_.path(), "home", [](nlohmann::json& s) {
        s.erase("vendor_replies");
        // Values that are looked for again in the event: the policy 1 in attribute 13, the list in
        // 11, rrop 2 in 14, and the two booleans as the presence of 15 and the absence of 2.
        s["radios"][1]["capability"] = {{"pcl_policy", 1}, {"pcl", {{{"freq", 5180}, {"weight", 0}}, {{"freq", 5200}, {"weight", 100}}}},
                                        {"afc", true}, {"rrop", 2}, {"spectral", false}};
    }));
    probe events(port_);
    ASSERT_TRUE(events.join(VENDOR_GROUP));
    int error = 0;
    // 0x1165 is 0x1000 + 357, the parameter that starts out as 0. It is set on the radio, 102, but
    // the event names the VAP below it.
    ask(102, 74, u32s({{17, 200}, {18, 0x1165}, {19, 1}}), &error);
    ASSERT_EQ(error, 0);
    message msg;
    uint32_t subcmd = 0;
    uint32_t ifindex = 0;
    std::map<int, nlattr*> cap;
    ASSERT_TRUE(next_event(events, &msg, &subcmd, &ifindex, &cap));
    EXPECT_EQ(subcmd, 147u);
    EXPECT_EQ(ifindex, 103u);   // raised by orv1
    ASSERT_TRUE(cap[1] && cap[7] && cap[9] && cap[10] && cap[11] && cap[12] && cap[13] && cap[14]);
    // Number 2 is left out of the [] lookups above, so count() still tells whether the event
    // carried it.
    EXPECT_EQ(cap.count(2), 0u);   // not spectral capable
    EXPECT_EQ(cap.count(3), 1u);   // offload
    EXPECT_EQ(cap.count(15), 1u);  // AFC
    EXPECT_EQ(nla_get_u8(cap[7]), 2);    // 80 MHz
    EXPECT_EQ(nla_get_u32(cap[9]), 30u); // the PHY mode
    // One 4-byte value for each of the 25 channels.
    EXPECT_EQ(nla_len(cap[10]), 25 * 4);
    EXPECT_EQ(nla_get_u32(cap[13]), 1u);
    EXPECT_EQ(nla_get_u16(cap[14]), 2);
    std::vector<nlattr*> pcl = entries_of(cap[11]);
    ASSERT_EQ(pcl.size(), 2u);
    EXPECT_EQ(nla_get_u8(nest_of(pcl[1])[2]), 100);
    EXPECT_EQ(nla_get_u32(nest_of(pcl[1])[3]), 5200u);

    std::vector<nlattr*> chans = entries_of(cap[12]);
    ASSERT_EQ(chans.size(), 25u);
    std::map<int, nlattr*> c36 = nest_of(chans[0]);
    ASSERT_TRUE(c36[1] && c36[11] && c36[3] && c36[4] && c36[12] && c36[13] && c36[15]);
    // The 64 flag bits are split over two attributes, the low half in 1 and the high half in 11.
    // 0x400000000 is bit 34, so it comes from bit 2 of attribute 11.
    uint64_t flags = nla_get_u32(c36[1]) | static_cast<uint64_t>(nla_get_u32(c36[11])) << 32;
    EXPECT_TRUE(flags & 0x100);
    EXPECT_TRUE(flags & 0x400000000ULL);   // 160 MHz (HE)
    EXPECT_EQ(nla_get_u16(c36[3]), 5180);
    EXPECT_EQ(nla_get_u32(c36[4]), 30u);
    EXPECT_EQ(nla_get_u32(c36[12]), 5210u);   // the 80 MHz centre, channel 42
    EXPECT_EQ(nla_get_u32(c36[13]), 5250u);   // the 160 MHz centre, channel 50
    std::vector<nlattr*> powers = entries_of(c36[15]);
    ASSERT_EQ(powers.size(), 1u);
    EXPECT_EQ(nla_get_u8(nest_of(powers[0])[1]), 0);
    EXPECT_EQ(nla_get_u32(nest_of(powers[0])[3]), 30u);
    // The list is in channel order in steps of 4 from 36, so index 4 is 36 + 4 * 4 = 52.
    std::map<int, nlattr*> c52 = nest_of(chans[4]);
    EXPECT_EQ(nla_get_u32(c52[2]), 2u);   // DFS

    // Setting it again (the daemon does after each capability event) raises
    // none; withdrawing and announcing again does.
    ask(102, 74, u32s({{17, 200}, {18, 0x1165}, {19, 1}}), &error);
    ask(102, 74, u32s({{17, 200}, {18, 0x1165}, {19, 0}}), &error);
    ask(102, 74, u32s({{17, 200}, {18, 0x1165}, {19, 1}}), &error);
    // Takes the event of the last request. Had the repeated 1 or the withdrawal raised one as
    // well, it would still be queued and turn up in place of the 99 below.
    ASSERT_TRUE(next_event(events, &msg, &subcmd, &ifindex, &cap));
    EXPECT_EQ(subcmd, 147u);
    ASSERT_EQ(ctl({"event", "link", "orv1"}).exit_status, 0);   // not on the vendor group
    // Serves as a marker: events arrive in order, so reading 99 next proves that neither a surplus
    // capability event nor the link event was waiting on this group.
    ASSERT_EQ(ctl({"event", "vendor", "99", "-", "orv1"}).exit_status, 0);
    ASSERT_TRUE(next_event(events, &msg, &subcmd, &ifindex, &cap));
    EXPECT_EQ(subcmd, 99u);   // nothing came between

    // And on request, for the named interface.
    ASSERT_EQ(ctl({"event", "capability", "wifi0"}).exit_status, 0);
    ASSERT_TRUE(next_event(events, &msg, &subcmd, &ifindex, &cap));
    EXPECT_EQ(subcmd, 147u);
    // The radio's name is accepted, but the event again carries its VAP's index, 101.
    EXPECT_EQ(ifindex, 101u);
    EXPECT_EQ(entries_of(cap[12]).size(), 11u);
    EXPECT_NE(ctl({"event", "capability", "eth3"}).exit_status, 0);
}

TEST_F(sim_cfg_events, capability_of_a_320_mhz_radio_names_both_blocks)
{
    start(wifisim_client::scene_path("sixg"));
    probe events(port_);
    ASSERT_TRUE(events.join(VENDOR_GROUP));
    ASSERT_EQ(ctl({"event", "capability", "orv2"}).exit_status, 0);
    message msg;
    uint32_t subcmd = 0;
    uint32_t ifindex = 0;
    std::map<int, nlattr*> cap;
    ASSERT_TRUE(next_event(events, &msg, &subcmd, &ifindex, &cap));
    EXPECT_EQ(nla_get_u8(cap[7]), 5);   // 320 MHz
    std::vector<nlattr*> chans = entries_of(cap[12]);
    ASSERT_EQ(chans.size(), 59u);
    struct Case {
        size_t index;
        uint32_t seg2;      // first 320 MHz block
        uint32_t overlap;   // the other block, 0 none
    };
    // Channel numbers are 1 + 4 * index, so index 9 is channel 37. It lies in both the block 1-61
    // with centre 31, 5950 + 155 = 6105 MHz, and the block 33-93 with centre 63, 5950 + 315 = 6265
    // MHz. Channel 1 is only in the first of them.
    const Case cases[] = {
        {0, 5950 + 5 * 31, 0},             // channel 1
        {9, 5950 + 5 * 31, 5950 + 5 * 63}, // channel 37
        {55, 5950 + 5 * 191, 0},           // channel 221, in the last block only
        {56, 0, 0},                        // channel 225: no 320 MHz
    };
    for (const Case& c : cases) {
        std::map<int, nlattr*> e = nest_of(chans[c.index]);
        uint64_t flags = nla_get_u32(e[1]) | static_cast<uint64_t>(nla_get_u32(e[11])) << 32;
        // Bit 48, which is bit 16 of attribute 11, must be set exactly when the channel has a 320
        // MHz block.
        EXPECT_EQ((flags & (1ULL << 48)) != 0, c.seg2 != 0) << c.index;
        // On this radio attribute 13 holds the 320 MHz centre, while on the 5 GHz radio above it
        // held the 160 MHz one.
        EXPECT_EQ(nla_get_u32(e[13]), c.seg2) << c.index;
        // Attribute 16 may be left out when there is no second block; count() keeps the missing
        // case from being read as a null attribute.
        EXPECT_EQ(e.count(16) ? nla_get_u32(e[16]) : 0u, c.overlap) << c.index;
        EXPECT_EQ(entries_of(e[15]).size(), 3u) << c.index;   // LPI, SP, VLP
    }
}

}  // namespace
