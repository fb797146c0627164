// The reply decoders on messages built here: what a driver may send that
// the simulator does not.
#include <gtest/gtest.h>
#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <cstring>
#include <functional>
#include <string>

#include "iwinfo_replies.h"

namespace {

constexpr uint8_t AP[6] = {0x02, 0x10, 0, 0, 0, 0x01};

// A reply of the nl80211 family with the attributes `fill` puts.
struct reply {
    // The handlers are called directly on msg, so no socket fills in the header: port and sequence
    // stay 0. The interface index 101 goes in ahead of what `fill` adds, so the replies built here
    // all carry it.
    explicit reply(const std::function<void(nl_msg*)>& fill) : msg(nlmsg_alloc())
    {
        genlmsg_put(msg, 0, 0, 34, 0, 0, NL80211_CMD_NEW_INTERFACE, 1);
        nla_put_u32(msg, NL80211_ATTR_IFINDEX, 101);
        fill(msg);
    }
    ~reply() { nlmsg_free(msg); }
    // The destructor frees msg, so a copy would free the same message twice.
    reply(const reply&) = delete;
    reply& operator=(const reply&) = delete;
    nl_msg* msg;
};

// `fill` has to run between start and end: nla_nest_end writes the length of the nest from what
// has been added by then.
void put_bss(nl_msg* msg, const std::function<void(nl_msg*)>& fill)
{
    nlattr* nest = nla_nest_start(msg, NL80211_ATTR_BSS);
    fill(msg);
    nla_nest_end(msg, nest);
}

struct scan_case {
    const char* name;
    std::function<void(nl_msg*)> bss;
    bool found;
};

// Status 1 is associated, 0 authenticated and 2 IBSS joined. Only the first counts, and only with
// a BSSID of 6 bytes and a status of 4: the value 1 sent as a u16 is refused like a missing one.
TEST(IwinfoReplies, OnlyTheAssociatedBssWithAFullBssidCounts)
{
    const scan_case cases[] = {
        {"associated", [](nl_msg* m) { nla_put(m, NL80211_BSS_BSSID, 6, AP); nla_put_u32(m, NL80211_BSS_STATUS, 1); },
         true},
        {"authenticated only",
         [](nl_msg* m) { nla_put(m, NL80211_BSS_BSSID, 6, AP); nla_put_u32(m, NL80211_BSS_STATUS, 0); }, false},
        {"IBSS joined", [](nl_msg* m) { nla_put(m, NL80211_BSS_BSSID, 6, AP); nla_put_u32(m, NL80211_BSS_STATUS, 2); },
         false},
        {"no status", [](nl_msg* m) { nla_put(m, NL80211_BSS_BSSID, 6, AP); }, false},
        {"BSSID of 2 bytes", [](nl_msg* m) { nla_put(m, NL80211_BSS_BSSID, 2, AP); nla_put_u32(m, NL80211_BSS_STATUS, 1); },
         false},
        {"status of 2 bytes",
         [](nl_msg* m) { nla_put(m, NL80211_BSS_BSSID, 6, AP); nla_put_u16(m, NL80211_BSS_STATUS, 1); }, false},
    };
    for (const scan_case& c : cases) {
        // Message and result are built anew for each case, so a `found` set by one case cannot
        // leak into the next.
        reply r([&](nl_msg* m) { put_bss(m, c.bss); });
        iwinfo_scan_reply out;
        iwinfo_scan_handler(r.msg, &out);
        EXPECT_EQ(out.found, c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(0, memcmp(out.bssid, AP, 6)) << c.name;
        }
    }
}

// 32 bytes is the longest SSID 802.11 allows. At that length the reply is taken whole; one byte
// more and nothing of it is kept, not just the SSID left out.
TEST(IwinfoReplies, SsidOverThirtyTwoBytesRefusesTheReply)
{
    const std::string longest(32, 'S');
    reply ok([&](nl_msg* m) { nla_put(m, NL80211_ATTR_SSID, 32, longest.data()); });
    iwinfo_interface_reply out;
    iwinfo_interface_handler(ok.msg, &out);
    EXPECT_TRUE(out.known);
    EXPECT_EQ(out.ssid, longest);

    const std::string too_long(33, 'S');
    // The frequency is valid by itself and follows the bad SSID, so has_freq shows whether a
    // refused reply leaves parts behind.
    reply bad([&](nl_msg* m) {
        nla_put(m, NL80211_ATTR_SSID, 33, too_long.data());
        nla_put_u32(m, NL80211_ATTR_WIPHY_FREQ, 2412);
    });
    iwinfo_interface_reply refused;
    iwinfo_interface_handler(bad.msg, &refused);
    EXPECT_FALSE(refused.known);
    EXPECT_FALSE(refused.has_ssid);
    EXPECT_FALSE(refused.has_freq);
}

// The three messages go into the same result, in this order. The one without a signal leaves
// `found` false, -72 fills it, and -40 must not replace it.
TEST(IwinfoReplies, SignalIsSignedAndTheFirstEntryWins)
{
    auto station = [](int dbm) {
        return [dbm](nl_msg* m) {
            nlattr* info = nla_nest_start(m, NL80211_ATTR_STA_INFO);
            // The attribute is an unsigned byte that carries a signed value: -72 travels as 184
            // (0xB8), and the decoder has to turn 184 back into -72.
            nla_put_u8(m, NL80211_STA_INFO_SIGNAL, static_cast<uint8_t>(static_cast<int8_t>(dbm)));
            nla_nest_end(m, info);
        };
    };
    // A station entry that is present but holds no signal, which must not count as found.
    reply no_signal([](nl_msg* m) {
        nlattr* info = nla_nest_start(m, NL80211_ATTR_STA_INFO);
        nla_put_u32(m, NL80211_STA_INFO_INACTIVE_TIME, 10);
        nla_nest_end(m, info);
    });
    reply first(station(-72));
    reply second(station(-40));
    iwinfo_station_reply out;
    iwinfo_station_handler(no_signal.msg, &out);
    EXPECT_FALSE(out.found);
    iwinfo_station_handler(first.msg, &out);
    iwinfo_station_handler(second.msg, &out);
    EXPECT_TRUE(out.found);
    EXPECT_EQ(out.dbm, -72);
}

}  // namespace
