// The cfg backend's decoders on crafted driver messages: the capability
// event, the three driver lists, the radio-parameter and RROP replies, the
// scan and survey dumps, and the centre channels of a capability record.
#include "driver_nl80211_vendor.h"

#include <gtest/gtest.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "driver_iface.h"
#include "qon_drv_event.h"
#include "qon_radio_cap.h"

namespace {

using msg_ptr = std::unique_ptr<nl_msg, void (*)(nl_msg*)>;
using filler = std::function<void(nl_msg*)>;

// A generic-netlink message of nl80211 whose top-level attributes the
// filler writes.
msg_ptr message(const filler& fill)
{
    // The puts in this file are not checked, so a message that is too small would lose attributes
    // without a sign. The largest case here, 257 channels of 76 bytes each, needs about 19.5 kB,
    // more than a default netlink message of one 4 kB page holds.
    nl_msg* msg = nlmsg_alloc_size(1 << 16);   // room for a full channel table
    // The user header length is 0, so attributes start right after the generic-netlink header.
    // vendor_data() relies on this when it searches from GENL_HDRLEN.
    genlmsg_put(msg, 0, 0, 34, 0, 0, NL80211_CMD_VENDOR, 0);
    fill(msg);
    return msg_ptr(msg, nlmsg_free);
}

// The same with the filler writing inside NL80211_ATTR_VENDOR_DATA.
msg_ptr vendor_message(const filler& fill)
{
    return message([&](nl_msg* msg) {
        // The nest's length is written by nla_nest_end, so the filler has to run between the two
        // calls for its attributes to count as vendor data.
        nlattr* data = nla_nest_start(msg, NL80211_ATTR_VENDOR_DATA);
        fill(msg);
        nla_nest_end(msg, data);
    });
}

// Returns a pointer into the message's own buffer, or null when the attribute is absent. The
// message must stay alive while the result is in use.
nlattr* vendor_data(nl_msg* msg)
{
    return nlmsg_find_attr(nlmsg_hdr(msg), GENL_HDRLEN, NL80211_ATTR_VENDOR_DATA);
}

// ------------------------------------------------------- capability event

struct chan {
    // The tests fill this struct by position, so the order of the fields is part of how every
    // brace list below reads.
    uint16_t freq;
    uint32_t flags_lo = 0;
    uint32_t flags_hi = 0;
    std::vector<std::pair<int, uint32_t>> powers = {{0, 30}};   // {mode (-1 none), power}
    // Zero means that attribute 16 is not written at all.
    uint32_t block2 = 0;                                        // attribute 16
    // When false, attribute 15 is missing altogether. An empty powers list would still write the
    // nest, with nothing in it.
    bool with_powers = true;
};

// Writes one channel as a nest whose attribute type is its index n. The two centres are derived
// from the primary: for 5180 MHz they are 5210 and 5250 MHz, channels 42 and 50.
void put_chan(nl_msg* msg, int n, const chan& c)
{
    nlattr* e = nla_nest_start(msg, n);
    nla_put_u32(msg, 1, c.flags_lo);
    nla_put_u32(msg, 11, c.flags_hi);
    nla_put_u16(msg, 3, c.freq);
    nla_put_u32(msg, 4, 23);
    nla_put_u32(msg, 12, c.freq + 30);
    nla_put_u32(msg, 13, c.freq + 70);
    if (c.with_powers) {
        nlattr* p = nla_nest_start(msg, 15);
        int k = 0;
        for (auto [mode, power] : c.powers) {
            nlattr* pe = nla_nest_start(msg, k++);
            // A negative mode leaves out attribute 1, which makes the entry depend on the one
            // before it.
            if (mode >= 0) {
                nla_put_u8(msg, 1, static_cast<uint8_t>(mode));
            }
            nla_put_u32(msg, 3, power);
            nla_nest_end(msg, pe);
        }
        nla_nest_end(msg, p);
    }
    if (c.block2 != 0) {
        nla_put_u32(msg, 16, c.block2);
    }
    nla_nest_end(msg, e);
}

// The defaults describe an event that the decoder accepts, so a test changes just the part whose
// effect it wants to see.
struct cap_event {
    std::vector<chan> chans = {{5180}};
    bool with_chans = true;
    bool with_pcl = false;
    uint16_t rrop = 1;
};

// Builds the event, decodes it and owns the result, which is null when the decoder refuses the
// event. The message is freed on return, so the tests read the record after its source is gone.
std::unique_ptr<QON_CAP_INFO_T> decode(const cap_event& ev)
{
    msg_ptr msg = vendor_message([&](nl_msg* m) {
        nla_put_u8(m, 1, 3);
        nla_put_flag(m, 2);
        nla_put_u8(m, 7, 2);
        nla_put_u32(m, 9, 30);
        uint32_t freqs[] = {5180, 5200};
        // The frequencies go out as one attribute holding a plain array of 32-bit values, not as a
        // nest with an entry for each.
        nla_put(m, 10, sizeof(freqs), freqs);
        nla_put_u16(m, 14, ev.rrop);
        // The preferred-channel list and its policy, attribute 13, are present or absent together,
        // which lets a test see the defaults of both.
        if (ev.with_pcl) {
            nlattr* l = nla_nest_start(m, 11);
            nlattr* e = nla_nest_start(m, 0);
            nla_put_u8(m, 2, 80);
            nla_put_u32(m, 3, 5200);
            nla_nest_end(m, e);
            nla_nest_end(m, l);
            nla_put_u32(m, 13, 1);
        }
        if (ev.with_chans) {
            nlattr* l = nla_nest_start(m, 12);
            for (size_t i = 0; i < ev.chans.size(); i++) {
                put_chan(m, static_cast<int>(i), ev.chans[i]);
            }
            nla_nest_end(m, l);
        }
    });
    return std::unique_ptr<QON_CAP_INFO_T>(nl80211_decode_cap_info(vendor_data(msg.get())));
}

TEST(capability_event, scalars_lists_and_one_channel)
{
    cap_event ev;
    ev.with_pcl = true;
    // Traced through the powers: mode 0 gets 24, mode 1 gets 30, and the entry without a mode then
    // falls on mode 1 again and replaces 30 by 18.
    ev.chans = {{5180, 0x100, 0x1, {{0, 24}, {1, 30}, {-1, 18}}}};
    auto cap = decode(ev);
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->reselect_reason, 3);
    EXPECT_EQ(cap->spectral_capable, 1);
    EXPECT_EQ(cap->offload_enabled, 0);
    EXPECT_EQ(cap->chan_width, 2);
    EXPECT_EQ(cap->phy_mode, 30u);
    EXPECT_EQ(cap->freq_list, (std::vector<uint32_t>{5180, 5200}));
    EXPECT_EQ(cap->pcl_policy, 1u);
    EXPECT_EQ(cap->pcl_freqs, std::vector<uint32_t>{5200});
    EXPECT_EQ(cap->pcl_weights, std::vector<uint8_t>{80});
    const QON_CAP_CHAN_INFO_T& ci = cap->chan_info[0];
    EXPECT_EQ(ci.flags, 0x100000100ULL);   // attribute 11 is the high word
    EXPECT_EQ(ci.freq, 5180);
    // In the 5 GHz band a channel number is (MHz - 5000) / 5, so 5180 gives 36, and the centres
    // 5210 and 5250 give 42 and 50.
    EXPECT_EQ(ci.ieee, 36);
    EXPECT_EQ(ci.maxregpower, 23);
    EXPECT_EQ(ci.seg1, 42);
    EXPECT_EQ(ci.seg2, 50);
    // An entry without a mode keeps the previous one's.
    EXPECT_EQ(cap->chan_pwr[0].maxregpower[0], 24);
    EXPECT_EQ(cap->chan_pwr[0].maxregpower[1], 18);
    // The slot after the last channel keeps frequency 0, which tells a used entry of the table
    // from an empty one.
    EXPECT_EQ(cap->chan_info[1].freq, 0);
}

TEST(capability_event, what_is_dropped_and_what_is_defaulted)
{
    cap_event no_pcl;
    auto cap = decode(no_pcl);
    ASSERT_NE(cap, nullptr);
    // A missing policy reads as all ones, so it can be told from a policy of 0 that the driver did
    // send.
    EXPECT_EQ(cap->pcl_policy, static_cast<uint32_t>(-1));
    EXPECT_TRUE(cap->pcl_freqs.empty());

    cap_event bad_rrop;
    bad_rrop.rrop = 5;
    // An unknown value costs just this field: it falls back to 0 while the event still decodes, or
    // the dereference here would fail.
    EXPECT_EQ(decode(bad_rrop)->rrop_avail, 0u);

    cap_event mode3;
    // The first channel is good and the second has a power entry for mode 3. The whole event is
    // refused, not just the bad channel.
    mode3.chans = {{5180}, {5200, 0, 0, {{3, 20}}}};
    EXPECT_EQ(decode(mode3), nullptr);

    cap_event no_chans;
    no_chans.with_chans = false;
    EXPECT_EQ(decode(no_chans), nullptr);

    cap_event no_powers;
    // The last initialiser is with_powers, so this channel has no attribute 15. That too makes the
    // decoder return null.
    no_powers.chans = {{5180, 0, 0, {}, 0, false}};
    EXPECT_EQ(decode(no_powers), nullptr);
}

TEST(capability_event, a_channel_of_two_320_blocks_is_stored_twice_and_the_table_is_capped)
{
    cap_event twice;
    // The middle channel names a second block centred on 6135 MHz, in 6 GHz numbering (6135 -
    // 5950) / 5 = 37. Its attribute 13 holds 5975 + 70 = 6045 MHz, channel 19, so the two copies
    // can be told apart by seg2.
    twice.chans = {{5955}, {5975, 0, 0, {{0, 30}}, 6135}, {5995}};
    auto cap = decode(twice);
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->chan_info[1].freq, 5975);
    EXPECT_EQ(cap->chan_info[2].freq, 5975);
    EXPECT_NE(cap->chan_info[1].seg2, cap->chan_info[2].seg2);
    EXPECT_EQ(cap->chan_info[2].seg2, 37);   // 6135 MHz
    // The extra copy pushes the later channels back by one: the third channel sent lands in the
    // fourth slot.
    EXPECT_EQ(cap->chan_info[3].freq, 5995);

    cap_event many;
    many.chans.assign(257, chan{5180});
    // The surplus entry has a frequency of its own. If it overwrote the last slot, the check below
    // would find 5200 there.
    many.chans[256].freq = 5200;
    cap = decode(many);
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->chan_info[255].freq, 5180);   // the 257th entry is left out
}

// -------------------------------------------------------------- driver lists

msg_ptr list_reply(uint32_t length, size_t held)
{
    // Attribute 1 carries the bytes and attribute 2 the length the driver claims for them. They
    // are separate parameters so that a test can make them disagree.
    return vendor_message([&](nl_msg* m) {
        std::vector<uint8_t> data(held);
        for (size_t i = 0; i < held; i++) {
            // The bytes count up from 1, so a decoded value shows which offset it was read from.
            data[i] = static_cast<uint8_t>(i + 1);
        }
        nla_put(m, 1, static_cast<int>(data.size()), data.data());
        nla_put_u32(m, 2, length);
    });
}

TEST(driver_lists, counts_follow_the_stated_length)
{
    struct row {
        uint32_t length;
        int pri20;
        int rf;
    };
    // A frequency takes 2 bytes and a record 8. So 7 bytes give 3 frequencies, 600 bytes would
    // give 300 and are cut to 255, and 600 / 8 gives 75 records. A length that 8 does not divide,
    // such as 12, gives no records at all.
    const row rows[] = {
        {7, 3, 0},       // 3 frequencies; not a whole RF record
        {12, 6, 0},      // not an exact multiple of 8
        {16, 8, 2},
        {600, 255, 75},  // at most 255 frequencies
        {2048, 255, 0},  // 256 records count as 0
    };
    for (const row& r : rows) {
        msg_ptr msg = list_reply(r.length, r.length);
        QON_PRI20_BLOCKLIST_T pri20{};
        wifi_pri20_blockchanlist_handler(msg.get(), &pri20);
        EXPECT_EQ(pri20.count, r.pri20) << r.length;
        QON_RF_CHAR_INFO_T rf{};
        wifi_chan_rf_characterization_info_handler(msg.get(), &rf);
        EXPECT_EQ(rf.count, r.rf) << r.length;
        // The handler allocates the entries and the caller releases them with free(). With a count
        // of 0 the pointer may still be null, which free() accepts.
        QON_OCAC_LIST_T ocac{0, nullptr};
        wifi_offchancac_status_handler(msg.get(), &ocac);
        EXPECT_EQ(ocac.count, r.rf) << r.length;
        free(ocac.entries);
    }
    // A stated length beyond the attribute's own bytes reads only those.
    msg_ptr short_data = list_reply(400, 6);
    QON_PRI20_BLOCKLIST_T pri20{};
    wifi_pri20_blockchanlist_handler(short_data.get(), &pri20);
    // 400 stated bytes would make 200 frequencies, but the 6 bytes held make 3. The first is made
    // of the bytes 1 and 2, low byte first, hence 0x0201.
    EXPECT_EQ(pri20.count, 3);
    EXPECT_EQ(pri20.freqs[0], 0x0201);
}

TEST(driver_lists, radio_parameter_prefers_the_64_bit_value_and_rrop_skips_incomplete_entries)
{
    msg_ptr both = vendor_message([](nl_msg* m) {
        uint32_t v = 5;
        nla_put(m, 1, 4, &v);
        nla_put_u32(m, 2, 4);
        // The value has a bit above the low 32. The result is 32 bits wide, so 0x100000009 comes
        // back as 9, while the data attribute would have given 5.
        nla_put_u64(m, 7, 0x100000009ULL);
    });
    uint32_t value = 0;
    nl80211_radio_param_handler(both.get(), &value);
    EXPECT_EQ(value, 9u);
    msg_ptr only_data = vendor_message([](nl_msg* m) {
        uint32_t v = 5;
        nla_put(m, 1, 4, &v);
        nla_put_u32(m, 2, 4);
    });
    // The variable still holds 9 from the call before, so reading 5 proves that the handler wrote
    // it from attribute 1.
    nl80211_radio_param_handler(only_data.get(), &value);
    EXPECT_EQ(value, 5u);

    QON_RROP_INFO_T rrop{nullptr, 0};
    msg_ptr rrop_msg = vendor_message([](nl_msg* m) {
        nlattr* l = nla_nest_start(m, 1);
        for (int i = 0; i < 3; i++) {
            nlattr* e = nla_nest_start(m, i);
            nla_put_u32(m, 4, 5180 + 20 * static_cast<uint32_t>(i));
            // The middle entry, 5200 MHz, lacks attribute 2 and is skipped. The kept ones close
            // up, so 5220 MHz moves from index 2 to index 1.
            if (i != 1) {
                nla_put_u32(m, 2, 20);
            }
            nla_put_u32(m, 3, 17);
            nla_nest_end(m, e);
        }
        nla_nest_end(m, l);
    });
    rropinfo_handler(rrop_msg.get(), &rrop);
    ASSERT_EQ(rrop.num_rtpl, 2u);
    EXPECT_EQ(rrop.rtpl[0].freq, 5180u);
    EXPECT_EQ(rrop.rtpl[1].freq, 5220u);
    EXPECT_EQ(rrop.rtpl[1].txpower_range, 17);
    // The table was allocated by the handler and belongs to the caller.
    free(rrop.rtpl);

    uint64_t cookie = 0;
    msg_ptr scan = vendor_message([](nl_msg* m) { nla_put_u64(m, 7, 0xabcdef); });
    vendor_scan_cookie_handler(scan.get(), &cookie);
    EXPECT_EQ(cookie, 0xabcdefu);
}

// ------------------------------------------------------- scan and survey

msg_ptr bss_message(const uint8_t bssid[6], const char* ssid, uint32_t age, bool associated)
{
    return message([&](nl_msg* m) {
        nlattr* b = nla_nest_start(m, NL80211_ATTR_BSS);
        nla_put(m, 1, 6, bssid);
        nla_put_u32(m, 2, 5180);
        // An information element is an id, a length and the body. Id 0 is the SSID, so "net"
        // becomes 0, 3, 'n', 'e', 't'.
        std::vector<uint8_t> ies = {0, static_cast<uint8_t>(strlen(ssid))};
        ies.insert(ies.end(), ssid, ssid + strlen(ssid));
        nla_put(m, 6, static_cast<int>(ies.size()), ies.data());
        // The signal is in hundredths of a dBm, sent as the bit pattern of a negative number.
        // -6500 has to come out as -65.
        nla_put_u32(m, 7, static_cast<uint32_t>(-6500));
        nla_put_u32(m, 10, age);
        // A BSS that is not associated carries no status attribute, rather than one with a value
        // of 0.
        if (associated) {
            nla_put_u32(m, 9, 1);
        }
        nla_nest_end(m, b);
    });
}

TEST(scan_dump, duplicates_keep_the_associated_then_the_most_recent_record)
{
    const uint8_t a[6] = {2, 0, 0, 0, 0, 1};
    const uint8_t b[6] = {2, 0, 0, 0, 0, 2};
    struct record {
        const uint8_t* bssid;
        const char* ssid;
        uint32_t age;
        bool associated;
    };
    struct row {
        std::vector<record> dump;
        std::vector<uint32_t> ages;   // of the records kept, in order
    };
    // Records are duplicates when both BSSID and SSID match. The first two rows hold the same pair
    // in both orders, so neither "keep the first" nor "keep the last" would pass both.
    const row rows[] = {
        {{{a, "net", 900, false}, {a, "net", 100, false}}, {100}},          // more recent wins
        {{{a, "net", 100, false}, {a, "net", 900, false}}, {100}},
        {{{a, "net", 100, false}, {a, "net", 900, true}}, {900}},           // associated wins
        {{{a, "net", 100, true}, {a, "net", 50, false}}, {50}},             // ... unless the new one is younger
        {{{a, "net", 100, false}, {a, "guest", 900, false}}, {100, 900}},   // two virtual APs
        {{{a, "net", 100, false}, {b, "net", 900, false}}, {100, 900}},
    };
    for (const row& r : rows) {
        // One result object collects a whole dump, as the handler sees one message at a time and
        // compares it with what is already held.
        QON_SCAN_RESULTS_T results{};
        for (const record& rec : r.dump) {
            msg_ptr msg = bss_message(rec.bssid, rec.ssid, rec.age, rec.associated);
            nl80211_bss_handler(msg.get(), &results);
        }
        std::vector<uint32_t> ages;
        for (const QON_SCAN_BSS_T& bss : results.bss) {
            ages.push_back(bss.age);
            EXPECT_EQ(bss.level, -65);
        }
        EXPECT_EQ(ages, r.ages);
    }
}

TEST(scan_dump, survey_entries_become_free_time_with_busy_capped)
{
    QON_SCAN_RESULTS_T results{};
    struct entry {
        uint32_t freq;
        uint64_t time;
        uint64_t busy;
    };
    // The first entry is free for 750 of 1000, the second has no active time to divide by, and the
    // third claims more busy than active time.
    const entry entries[] = {{5180, 1000, 250}, {5200, 0, 0}, {5220, 100, 400}};
    for (const entry& e : entries) {
        msg_ptr msg = message([&](nl_msg* m) {
            nlattr* s = nla_nest_start(m, NL80211_ATTR_SURVEY_INFO);
            nla_put_u32(m, 1, e.freq);
            // The noise is a signed value in an unsigned byte: -95 travels as 161 and must be read
            // back with its sign.
            nla_put_u8(m, 2, static_cast<uint8_t>(-95));
            nla_put_u64(m, 4, e.time);
            nla_put_u64(m, 5, e.busy);
            nla_nest_end(m, s);
        });
        nl80211_survey_handler(msg.get(), &results);
    }
    ASSERT_EQ(results.survey.num_survey, 3u);
    static QON_INFO_T radio;
    // Static storage outlives a run of the test, so the record is cleared by hand before a
    // repeated run can meet old results.
    radio = {};
    qon_store_scan_results(&radio, &results);
    const QON_CHAN_STATS_T* stats = radio.band_info[QON_BAND_5G].chan_stats;
    // Free time is a fraction of 65535: 750 * 65535 / 1000 is 49151 after rounding down. The table
    // is indexed by channel number, 36 for 5180 MHz.
    EXPECT_EQ(stats[36].free_time, 750u * 65535u / 1000u);
    EXPECT_EQ(stats[36].noise_floor, -95);
    EXPECT_EQ(stats[40].free_time, 0u);
    EXPECT_EQ(stats[44].free_time, 0u);   // more busy than active: busy all the time
}

TEST(scan_dump, a_second_scan_with_fewer_bsss_leaves_nothing_of_the_first)
{
    static QON_INFO_T radio;
    radio = {};
    const uint8_t a[6] = {2, 0, 0, 0, 0, 1};
    const uint8_t b[6] = {2, 0, 0, 0, 0, 2};
    QON_SCAN_RESULTS_T first{};
    for (const uint8_t* bssid : {a, b}) {
        msg_ptr msg = bss_message(bssid, "a-long-network-name", 10, false);
        nl80211_bss_handler(msg.get(), &first);
    }
    qon_store_scan_results(&radio, &first);
    ASSERT_EQ(radio.slist.elem[1].is_valid, 1);
    // A fresh result object, so anything left of the first scan could come only from the radio's
    // own list.
    QON_SCAN_RESULTS_T second{};
    msg_ptr msg = bss_message(b, "n", 10, false);
    nl80211_bss_handler(msg.get(), &second);
    qon_store_scan_results(&radio, &second);
    EXPECT_EQ(radio.slist.elem[0].bssid[5], 2);
    EXPECT_EQ(radio.slist.elem[0].ssid_length, 1);
    // The byte just after "n" is where the longer name had its second character. Zero here shows
    // that the slot was cleared, not just overwritten up to the new length.
    EXPECT_EQ(radio.slist.elem[0].ssid[1], 0);   // nothing of the longer name
    EXPECT_EQ(radio.slist.elem[1].is_valid, 0);
    EXPECT_EQ(radio.slist.elem[1].is_filled, 0);
}

TEST(scan_dump, a_bss_without_elements_is_stored_without_a_name)
{
    static QON_INFO_T radio;
    radio = {};
    msg_ptr msg = message([](nl_msg* m) {
        const uint8_t bssid[6] = {2, 0, 0, 0, 0, 3};
        nlattr* b = nla_nest_start(m, NL80211_ATTR_BSS);
        nla_put(m, 1, 6, bssid);
        nla_put_u32(m, 2, 5200);
        nla_put_u32(m, 7, static_cast<uint32_t>(-7000));
        nla_nest_end(m, b);
    });
    QON_SCAN_RESULTS_T results{};
    nl80211_bss_handler(msg.get(), &results);
    // The missing elements do not make the handler drop the record. Only what would come from
    // them, the name and the HT flag, stays at zero.
    ASSERT_EQ(results.bss.size(), 1u);
    qon_store_scan_results(&radio, &results);
    const QON_SCAN_ENTRY_T& e = radio.slist.elem[0];
    EXPECT_EQ(e.is_valid, 1);
    EXPECT_EQ(e.channel, 40);
    EXPECT_EQ(e.rssi, -70);
    EXPECT_EQ(e.ssid_length, 0);
    EXPECT_EQ(e.ht_present, 0);
}

// -------------------------------------------------------- centre channels

TEST(capability_centres, flags_give_the_centres_of_the_wider_blocks)
{
    constexpr uint64_t B5G = 1ULL << 8;
    struct row {
        const char* name;
        uint64_t flags;
        int next_seg2;
        // The expected centres, with 0 for a width that the flags do not grant.
        uint8_t c80, c160, c80p80, c320, c320_2;
    };
    // The inputs are seg1 = 42 and seg2 = 50 throughout. seg2 is the 160 MHz centre, the second 80
    // MHz segment or the 320 MHz centre, depending on the flags. In the 320 row, 34 lies 16
    // channel numbers (80 MHz) below 50, the distance from a 320 MHz centre to that of its lower
    // half.
    const row rows[] = {
        {"5 GHz 80", B5G | (1ULL << 23), -1, 42, 0, 0, 0, 0},
        {"5 GHz 80+80", B5G | (1ULL << 27), -1, 42, 0, 50, 0, 0},
        {"5 GHz 160", B5G | (1ULL << 23) | (1ULL << 26), -1, 42, 50, 0, 0, 0},
        {"6 GHz 80", (1ULL << 33) | (1ULL << 36), -1, 42, 0, 0, 0, 0},
        {"6 GHz bit 33 without 36", 1ULL << 33, -1, 0, 0, 0, 0, 0},
        {"2.4 GHz never", (1ULL << 7) | (1ULL << 23) | (1ULL << 48), 60, 0, 0, 0, 0, 0},
        {"6 GHz 320, second block", (1ULL << 36) | (1ULL << 33) | (1ULL << 34) | (1ULL << 48), 60, 42, 34, 0, 50, 60},
        {"6 GHz 320, last record", (1ULL << 36) | (1ULL << 48), -1, 0, 0, 0, 50, 0},
    };
    for (const row& r : rows) {
        QON_CHANNEL_T ch{};
        // The last argument is the seg2 of the following record, which supplies the second 320 MHz
        // centre. -1 says there is no such record.
        qon_cap_set_centres(&ch, r.flags, 42, 50, r.next_seg2);
        EXPECT_EQ(ch.cfreq_80, r.c80) << r.name;
        EXPECT_EQ(ch.cfreq_160, r.c160) << r.name;
        EXPECT_EQ(ch.cfreq_80p80_seg2, r.c80p80) << r.name;
        EXPECT_EQ(ch.cfreq_320, r.c320) << r.name;
        EXPECT_EQ(ch.cfreq_320_seg2, r.c320_2) << r.name;
    }
}

}  // namespace
