// The spectral parameter table of the cfg backend, both directions, and the
// capability and status reply decoders.
#include "driver_nl80211_spectral.h"

#include <gtest/gtest.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <cstring>
#include <set>

#include "driver_iface.h"

namespace {

// A vendor reply (or request) whose vendor data fill() writes.
template <typename Fill>
nl_msg* vendor_message(Fill fill)
{
    // The caller owns the message and frees it with nlmsg_free.
    nl_msg* msg = nlmsg_alloc();
    genlmsg_put(msg, 0, 0, 0x10, 0, 0, NL80211_CMD_VENDOR, 0);
    nlattr* data = nla_nest_start(msg, NL80211_ATTR_VENDOR_DATA);
    fill(msg);
    nla_nest_end(msg, data);
    return msg;
}

// Numbers the 16-bit words of the record: the word at byte offset 2i holds base + i, so with base
// 0x1100 offset 6 holds 0x1103. A field copied to the wrong place then shows up as a wrong number.
spectral_params pattern(uint16_t base)
{
    spectral_params p;
    auto* words = reinterpret_cast<uint16_t*>(&p);
    for (size_t i = 0; i < SPECTRAL_PARAMS_LEN / 2; i++) {
        words[i] = static_cast<uint16_t>(base + i);
    }
    return p;
}

// Reads a field by its byte offset, as the table names it; memcpy keeps this free of alignment and
// aliasing trouble.
uint16_t word_at(const spectral_params& p, size_t offset)
{
    uint16_t v;
    memcpy(&v, reinterpret_cast<const uint8_t*>(&p) + offset, 2);
    return v;
}

// A set drops repeated offsets, so its size is the number of distinct fields in the table.
std::set<size_t> carried_offsets()
{
    std::set<size_t> offsets;
    for (size_t i = 0; i < qon_spectral_param_attr_count; i++) {
        offsets.insert(qon_spectral_param_attrs[i].offset);
    }
    return offsets;
}

TEST(spectral_param_table, round_trip_carries_exactly_the_table_fields)
{
    // The 40 words sent run from 0x1100 to 0x1127 and those already in the receiving record from
    // 0x7700 to 0x7727. The ranges do not overlap, so each word tells which side it came from.
    const spectral_params sent = pattern(0x1100);
    nl_msg* msg = vendor_message([&](nl_msg* m) { ASSERT_EQ(nl80211_spectral_params_put(m, &sent), 0); });

    spectral_params got = pattern(0x7700);
    nl80211_spectral_params_handler(msg, &got);
    const std::set<size_t> carried = carried_offsets();
    EXPECT_EQ(carried.size(), 20u);
    for (size_t off = 0; off < SPECTRAL_PARAMS_LEN; off += 2) {
        // A carried offset must show the sender's word, any other the receiver's old one: offset 4
        // is not carried and stays 0x7702.
        const spectral_params& expect = carried.count(off) != 0 ? sent : pattern(0x7700);
        EXPECT_EQ(word_at(got, off), word_at(expect, off)) << "byte offset " << off;
    }
    // fft_recapture (4), the unnamed field (10) and bytes 44..79 never travel.
    for (size_t off : {size_t{4}, size_t{10}, size_t{44}, size_t{78}}) {
        EXPECT_EQ(carried.count(off), 0u) << off;
    }
    nlmsg_free(msg);
}

TEST(spectral_param_table, request_attributes_are_1_to_18_20_21_in_order)
{
    const spectral_params sent = pattern(1);
    nl_msg* msg = vendor_message([&](nl_msg* m) { nl80211_spectral_params_put(m, &sent); });
    // The parser fills indexes 0 to the maximum, hence one more slot than the highest attribute.
    nlattr* top[QON_NL80211_ATTR_MAX + 1];
    ASSERT_EQ(genlmsg_parse(nlmsg_hdr(msg), 0, top, QON_NL80211_ATTR_MAX, nullptr), 0);
    std::vector<int> types;
    nlattr* a;
    int rem;
    nla_for_each_nested(a, top[NL80211_ATTR_VENDOR_DATA], rem) {
        types.push_back(nla_type(a));
        // Each field is 16 bits wide in the record but travels as a u32.
        EXPECT_EQ(nla_len(a), 4);
    }
    // Number 19 is skipped, which leaves 20 attributes for the table's 20 fields.
    const std::vector<int> expect = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21};
    EXPECT_EQ(types, expect);
    nlmsg_free(msg);
}

TEST(spectral_param_table, reply_with_some_attributes_changes_only_those)
{
    // Attribute 3 is the priority and 4 the FFT size; 0x10001 keeps its low 16 bits and becomes 1.
    nl_msg* msg = vendor_message([](nl_msg* m) {
        nla_put_u32(m, 3, 0x10001);   // truncated to 16 bits
        nla_put_u32(m, 4, 9);
    });
    spectral_params got = pattern(0x300);
    // Starting from a copy of the old record lets the memcmp below catch a change to any other
    // field.
    spectral_params expect = got;
    expect.priority = 1;
    expect.fft_size = 9;
    nl80211_spectral_params_handler(msg, &got);
    EXPECT_EQ(memcmp(&got, &expect, sizeof(got)), 0);
    nlmsg_free(msg);
}

TEST(spectral_replies, without_vendor_data_leave_records_alone)
{
    // Built by hand because vendor_message would add the vendor data nest that must be absent
    // here.
    nl_msg* msg = nlmsg_alloc();
    genlmsg_put(msg, 0, 0, 0x10, 0, 0, NL80211_CMD_VENDOR, 0);
    spectral_params params = pattern(5);
    spectral_caps caps{};
    caps.hw_gen = 7;
    ::testing::internal::CaptureStderr();
    nl80211_spectral_params_handler(msg, &params);
    nl80211_spectral_caps_handler(msg, &caps);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("vendor data attribute not present in nl_msg"), std::string::npos);
    // Word 0 of pattern(5) is 5, and 7 was put into hw_gen beforehand: a decoder that cleared its
    // record before looking for data would fail here.
    EXPECT_EQ(word_at(params, 0), 5);
    EXPECT_EQ(caps.hw_gen, 7u);
    nlmsg_free(msg);
}

TEST(spectral_replies, capabilities_and_status)
{
    // Flags carry no value, their presence is the information. Radar and advanced spectral are
    // left out, so these two must read 0.
    nl_msg* caps_msg = vendor_message([](nl_msg* m) {
        nla_put_flag(m, QON_SPECTRAL_CAP_PHYDIAG);
        nla_put_flag(m, QON_SPECTRAL_CAP_SPECTRAL);
        nla_put_u32(m, QON_SPECTRAL_CAP_HW_GEN, 2);
    });
    spectral_caps caps{};
    // The reply has no such count, so the decoder must leave what the caller set.
    caps.num_detectors_20mhz = 4;   // not the decoder's
    nl80211_spectral_caps_handler(caps_msg, &caps);
    EXPECT_EQ(caps.phy_diag_cap, 1);
    EXPECT_EQ(caps.radar_cap, 0);
    EXPECT_EQ(caps.spectral_cap, 1);
    EXPECT_EQ(caps.advanced_spectral_cap, 0);
    EXPECT_EQ(caps.hw_gen, 2u);
    EXPECT_EQ(caps.num_detectors_20mhz, 4u);
    nlmsg_free(caps_msg);

    // Attribute 2 alone: active, yet not enabled.
    nl_msg* status_msg = vendor_message([](nl_msg* m) { nla_put_flag(m, QON_SPECTRAL_STATUS_ACTIVE); });
    // Both fields start at 0, so the 1 in active can only come from the attribute.
    qon_spectral_status status = {0, 0};
    nl80211_spectral_status_handler(status_msg, &status);
    EXPECT_EQ(status.enabled, 0);
    EXPECT_EQ(status.active, 1);
    nlmsg_free(status_msg);
}

}  // namespace
