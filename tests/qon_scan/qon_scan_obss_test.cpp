// OBSS width classes and secondary-channel marks: the analyses after the
// VHT, HE and EHT operation elements, and the rule that a BSS stands in one
// class and marks its channels once whatever elements it carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qon_log.h"
#include "qon_scan.h"
#include "scan_fixture.h"

using namespace scan_fixture;
using strings = std::vector<std::string>;

namespace {

// One snapshot serves all the tests here. changes_of overwrites it, so a test that takes its own
// must compare against it before calling changes_of.
QON_INFO_T before;   // large: kept out of the stack

// Works on radio 0, which SetUp resets before each test. The helpers reset it again on entry, so a
// test can call them in a loop, and after a call the radio still holds the state that the last
// call left.
struct obss_analysis : ::testing::Test {
    QON_INFO_T* pqon = get_pqon(0);

    void SetUp() override { reset_radio(pqon); }

    // Counter changes that the elements of one BSS make, on a fresh radio.
    strings changes_of(uint32_t freq_mhz, const bytes& ies)
    {
        reset_radio(pqon);
        store_bss(pqon, 0, freq_mhz);
        // Taken after store_bss, which has already counted the BSS in the 20 MHz class. A wider
        // BSS therefore shows as a move: num_obss_20 -1 with its own class +1, and the same for
        // the weights, while num_obss itself does not appear.
        before = *pqon;
        parse_elements(pqon, 0, ies);
        return counter_changes(before, *pqon);
    }

    // Returns everything printed while the elements are parsed, so the tests compare whole texts
    // and one extra message fails them.
    std::string logged(uint32_t freq_mhz, const bytes& ies)
    {
        reset_radio(pqon);
        qon_get_pdev()->pconf.debug_module_bitmap = QON_MOD_SCAN;
        // Stored before the capture starts, which keeps anything that storing prints out of the
        // text.
        store_bss(pqon, 0, freq_mhz);
        ::testing::internal::CaptureStdout();
        parse_elements(pqon, 0, ies);
        return ::testing::internal::GetCapturedStdout();
    }
};

// 6 GHz primary 37: 80 MHz centre 39, 160 MHz centre 47, 320 MHz centre 63.
const uint32_t freq_37 = 6135;
// The info_6g values are primary channel, width code, first and second segment centre. Code 3
// covers both 160 and 80+80 MHz, and the distance between the centres decides: 39 and 47 are 8
// apart for 160, 39 and 71 are 32 apart for 80+80.
const bytes he_6g_20 = he_op({}, false, info_6g{37, 0, 37, 0});
const bytes he_6g_80 = he_op({}, false, info_6g{37, 2, 39, 0});
const bytes he_6g_160 = he_op({}, false, info_6g{37, 3, 39, 47});
const bytes he_6g_80p80 = he_op({}, false, info_6g{37, 3, 39, 71});
// EHT has a width code of its own for 320 MHz, and its centres are one step wider: 47 is the
// centre of the primary 160 MHz and 63 that of the whole 320. With code 3, as below, they are the
// centres of the primary 80 and of the 160.
const bytes eht_320 = eht_op(vht_info{4, 47, 63});
const bytes eht_160 = eht_op(vht_info{3, 39, 47});

// The list has 18 lines: four for the move from the 20 to the 320 class (count and weight, out and
// in), then 2 secondary 40, 4 secondary 80 and 8 secondary 160 channels. The secondary 20 at 33
// gets no line.
TEST_F(obss_analysis, eht_320_in_6ghz)
{
    // Primary 37 sits in the lower 80 of the lower 160 (33..61): secondary
    // 20 at 33 (the driver flags of 37 put it below), secondary 40 at 41 and
    // 45, secondary 80 at 49..61, secondary 160 at 65..93.
    const strings expected = {
        "6G/37 num_obss_20 -1",       "6G/37 num_obss_320 +1",      "6G/37 wpf_sum_20 -1",
        "6G/37 wpf_sum_320 +1",       "6G/41 num_sec40_320 +1",     "6G/45 num_sec40_320 +1",
        "6G/49 num_sec80_320 +1",     "6G/53 num_sec80_320 +1",     "6G/57 num_sec80_320 +1",
        "6G/61 num_sec80_320 +1",     "6G/65 num_sec160_320 +1",    "6G/69 num_sec160_320 +1",
        "6G/73 num_sec160_320 +1",    "6G/77 num_sec160_320 +1",    "6G/81 num_sec160_320 +1",
        "6G/85 num_sec160_320 +1",    "6G/89 num_sec160_320 +1",    "6G/93 num_sec160_320 +1",
    };
    // Whether the HE Operation said 160 MHz first or only 20 MHz, the BSS
    // ends in the 320 class with the 320 MHz marks only.
    EXPECT_EQ(changes_of(freq_37, concat({he_6g_160, eht_320})), expected);
    // From 20 MHz there are no secondary marks to take back. In the case above, the HE step has
    // marked 41, 45 and 49 to 61 for 160 MHz, and any mark not withdrawn would show as an extra
    // _160 line.
    EXPECT_EQ(changes_of(freq_37, concat({he_6g_20, eht_320})), expected);
    EXPECT_EQ(obss_faults(pqon), "");
}

// The channel lookups learn each list. A list rewritten since (another
// order, a channel renumbered in place, one channel fewer) is followed.
TEST_F(obss_analysis, marks_follow_a_rewritten_list)
{
    const bytes ies = concat({he_6g_20, eht_320});
    // Rewrites the 6 GHz list between the reset and the store, so each call starts from the list
    // that reset_radio leaves and rewrites do not pile up. The rewrite is a plain function
    // pointer, so the lambdas passed in cannot capture anything.
    auto sorted_changes = [&](void (*rewrite)(QON_CHANNEL_LIST_T&)) {
        reset_radio(pqon);
        rewrite(pqon->band_info[QON_BAND_6G].chlist);
        store_bss(pqon, 0, freq_37);
        before = *pqon;
        parse_elements(pqon, 0, ies);
        strings changes = counter_changes(before, *pqon);
        // Sorted because a reordered list may report the same changes in another order.
        std::sort(changes.begin(), changes.end());
        return changes;
    };
    auto without = [](strings lines, const std::string& line) {
        lines.erase(std::remove(lines.begin(), lines.end(), line), lines.end());
        return lines;
    };
    const strings all = sorted_changes([](QON_CHANNEL_LIST_T&) {});
    // Stops the test if the baseline is wrong: with an empty one, the comparisons below could pass
    // without any marks being made.
    ASSERT_EQ(all.size(), 18u);
    EXPECT_EQ(sorted_changes([](QON_CHANNEL_LIST_T& l) { std::reverse(l.ch, l.ch + l.count); }), all);
    // Entry i holds channel 1 + 4 * i, so entry 13 is 53. The count and every other entry stay as
    // they were, and only the mark on 53 may vanish.
    EXPECT_EQ(sorted_changes([](QON_CHANNEL_LIST_T& l) { l.ch[13].chan_num = 250; }),   // was 53
              without(all, "6G/53 num_sec80_320 +1"));
    EXPECT_EQ(sorted_changes([](QON_CHANNEL_LIST_T& l) {
                  // Moves entries 13 and up one place down, over entry 12 (1 + 4 * 12 = 49). The
                  // ranges overlap, which std::copy allows because the destination begins before
                  // the source.
                  std::copy(l.ch + 13, l.ch + l.count, l.ch + 12);   // 49 goes
                  // The old last slot still holds a copy of the last channel, and lowering the
                  // count is what takes it out of the list.
                  l.count--;
              }),
              without(all, "6G/49 num_sec80_320 +1"));
    // And back: the first list again.
    EXPECT_EQ(sorted_changes([](QON_CHANNEL_LIST_T&) {}), all);
}

// Two BSSs share primary 37, one at 160 MHz and one that goes from 20 to 320. Moving the second
// must not withdraw marks that belong to the first.
TEST_F(obss_analysis, eht_320_leaves_other_bsss_marks)
{
    store_bss(pqon, 0, freq_37);
    parse_elements(pqon, 0, he_6g_160);
    // Taken before the second BSS is stored, unlike in changes_of, so the changes also include its
    // first counting.
    before = *pqon;
    store_bss(pqon, 1, freq_37);
    parse_elements(pqon, 1, concat({he_6g_20, eht_320}));
    strings changes = counter_changes(before, *pqon);
    for (const auto& c : changes) {
        // Matches a decrease of a counter whose name ends in _160, such as "6G/49 num_sec80_160
        // -1". The new num_sec160_320 marks do not match.
        EXPECT_EQ(c.find("_160 -"), std::string::npos) << c;
    }
    // Channel 49 lies in the secondary 80 of both BSSs, and each width has its own counter, so
    // both read 1.
    const QON_CHANNEL_T* ch49 = qon_find_band_chan(pqon, QON_BAND_6G, 49);
    EXPECT_EQ(ch49->num_sec80_160, 1);
    EXPECT_EQ(ch49->num_sec80_320, 1);
    EXPECT_EQ(obss_faults(pqon), "");
}

TEST_F(obss_analysis, secondary_channel_marks)
{
    // Each row lists all the changes in channel order, and an empty list means the BSS stays in
    // the 20 MHz class unmarked. In the first row primary 41 pairs with 45 inside the 80 MHz block
    // 33 to 45, which leaves 33 and 37 as secondary 40 and 49 to 61 as secondary 80. An 80+80 BSS
    // marks its secondary 40 in num_sec40_160, but its secondary 80 in num_sec80_80p80.
    const struct {
        const char* name;
        uint32_t freq_mhz;
        bytes ies;
        strings changes;
    } rows[] = {
        {"6 GHz 160 MHz: secondary 20 from the driver flags (41 lower of its pair)", 6155,
         concat({he_op({}, false, info_6g{41, 3, 39, 47})}),
         {"6G/33 num_sec40_160 +1", "6G/37 num_sec40_160 +1", "6G/41 num_obss_20 -1", "6G/41 num_obss_160 +1",
          "6G/41 wpf_sum_20 -1", "6G/41 wpf_sum_160 +1", "6G/49 num_sec80_160 +1", "6G/53 num_sec80_160 +1",
          "6G/57 num_sec80_160 +1", "6G/61 num_sec80_160 +1"}},
        {"6 GHz 160 MHz, primary in the upper half", 6215, he_op({}, false, info_6g{53, 3, 55, 47}),
         {"6G/33 num_sec80_160 +1", "6G/37 num_sec80_160 +1", "6G/41 num_sec80_160 +1", "6G/45 num_sec80_160 +1",
          "6G/53 num_obss_20 -1", "6G/53 num_obss_160 +1", "6G/53 wpf_sum_20 -1", "6G/53 wpf_sum_160 +1",
          "6G/57 num_sec40_160 +1", "6G/61 num_sec40_160 +1"}},
        {"6 GHz 80+80 MHz", freq_37, he_6g_80p80,
         {"6G/37 num_obss_20 -1", "6G/37 num_obss_80p80 +1", "6G/37 wpf_sum_20 -1", "6G/37 wpf_sum_80p80 +1",
          "6G/41 num_sec40_160 +1", "6G/45 num_sec40_160 +1", "6G/65 num_sec80_80p80 +1",
          "6G/69 num_sec80_80p80 +1", "6G/73 num_sec80_80p80 +1", "6G/77 num_sec80_80p80 +1"}},
        {"6 GHz width 3 with segments 12 apart", freq_37, he_op({}, false, info_6g{37, 3, 39, 51}), {}},
        {"6 GHz 80+80 with the primary on its segment centre marks nothing", 6145,
         he_op({}, false, info_6g{39, 3, 39, 71}), {}},
        {"5 GHz 160 MHz, secondary 20 from the driver flags (44 lower of its pair)", 5220,
         concat({ht_op(44, 0, true), vht_op(1, 42, 50)}),
         {"5G/36 num_sec40_160 +1", "5G/40 num_sec40_160 +1", "5G/44 num_obss_20 -1", "5G/44 num_obss_160 +1",
          "5G/44 wpf_sum_20 -1", "5G/44 wpf_sum_160 +1", "5G/52 num_sec80_160 +1", "5G/56 num_sec80_160 +1",
          "5G/60 num_sec80_160 +1", "5G/64 num_sec80_160 +1"}},
        {"5 GHz 160 MHz, primary not listed: no secondary 40", 5190, concat({ht_op(38, 0, true), vht_op(1, 42, 50)}),
         {"5G/52 num_sec80_160 +1", "5G/56 num_sec80_160 +1", "5G/60 num_sec80_160 +1", "5G/64 num_sec80_160 +1"}},
        {"VHT 80+80 with the primary on its segment centre still marks the second segment", 5210,
         concat({ht_op(42, 1, true), vht_op(1, 42, 155)}),
         {"5G/149 num_sec80_80p80 +1", "5G/153 num_sec80_80p80 +1", "5G/157 num_sec80_80p80 +1",
          "5G/161 num_sec80_80p80 +1"}},
        {"HE 80+80 with the primary on its segment centre marks nothing", 5210,
         concat({ht_op(42, 1, true), he_op(vht_info{1, 42, 155}, false, {})}), {}},
        {"EHT 160 in 5 GHz after VHT 160", 5180,
         concat({ht_op(36, 1, true), vht_op(1, 42, 50), eht_op(vht_info{3, 42, 50})}),
         {"5G/36 num_obss_20 -1", "5G/36 num_obss_160 +1", "5G/36 wpf_sum_20 -1", "5G/36 wpf_sum_160 +1",
          "5G/40 num_sec20 +1", "5G/44 num_sec40_160 +1", "5G/48 num_sec40_160 +1", "5G/52 num_sec80_160 +1",
          "5G/56 num_sec80_160 +1", "5G/60 num_sec80_160 +1", "5G/64 num_sec80_160 +1"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(changes_of(r.freq_mhz, r.ies), r.changes);
        EXPECT_EQ(obss_faults(pqon), "");
    }
}

TEST_F(obss_analysis, contradictions_are_logged)
{
    // The primary, 42, equals the centre of the first segment, so it lies in neither half of the
    // 80 MHz block. This text and the next end without a newline.
    EXPECT_EQ(logged(5210, concat({ht_op(42, 1, true), vht_op(1, 42, 155)})),
              "qon: Unknown VHTOP and HTINFO Combination");
    EXPECT_EQ(logged(5210, concat({ht_op(42, 1, true), he_op(vht_info{1, 42, 155}, false, {})})),
              "qon: Unknown HE-VHTOP and HTINFO Combination");
    EXPECT_EQ(logged(6145, he_op({}, false, info_6g{39, 3, 39, 71})),
              "qon: Incorrect primary channel and first segment combination in 6 GHz Op Info\n");
    // This message is a notice, not a refusal: the same element still sets its 160 MHz marks in
    // secondary_channel_marks.
    EXPECT_EQ(logged(6155, he_op({}, false, info_6g{41, 3, 39, 47})),
              "qon: Invalid extension channel indicated by OBSS or extension channel indication unavailable. "
              "Determining from regulatory rules.\n");
}

TEST_F(obss_analysis, width_messages)
{
    // The text is the whole output. HE at 20 MHz in 6 GHz prints nothing, so the rows that put it
    // before an EHT element show the EHT message alone.
    const struct {
        uint32_t freq_mhz;
        bytes ies;
        const char* text;
    } rows[] = {
        {5180, concat({ht_op(36, 1, true), vht_op(0, 0, 0)}), "qon: VHT 20/40MHz (No Sec 40)\n"},
        {5180, concat({ht_op(36, 1, true), vht_op(1, 42, 0)}), "qon: VHT 80MHz (No Sec 40)\n"},
        {5180, concat({ht_op(36, 1, true), he_op(vht_info{0, 0, 0}, false, {})}), "qon: HE 20/40MHz (No Sec 40)\n"},
        {5180, concat({ht_op(36, 1, true), he_op(vht_info{1, 42, 0}, false, {})}), "qon: HE 80MHz (No Sec 40)\n"},
        {freq_37, he_6g_20, ""},
        {freq_37, he_op({}, false, info_6g{37, 1, 35, 0}), "qon: HE 20/40MHz (No Sec 40)\n"},
        {freq_37, he_6g_80, "qon: HE 80MHz\n"},
        {freq_37, concat({he_6g_20, eht_op(vht_info{1, 35, 0})}), "qon: EHT 20/40 (No Sec 40)\n"},
        {freq_37, concat({he_6g_20, eht_op(vht_info{2, 39, 0})}), "qon: EHT 80MHz (No Sec 40)\n"},
        {6155, concat({he_op({}, false, info_6g{41, 0, 41, 0}), eht_op(vht_info{3, 39, 47})}),
         "qon: Invalid extension channel indicated by OBSS or extension channel indication unavailable. "
         "Determining from regulatory rules.\nqon: EHT 160MHz\n"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(logged(r.freq_mhz, r.ies), r.text) << r.text;
    }
}

// A BSS whose elements repeat or restate its width is classified like the
// one element that gives that width: no class below zero, class counts and
// weights adding up, every secondary channel marked once.
TEST_F(obss_analysis, one_class_and_one_set_of_marks_per_bss)
{
    // Primary 36 with its secondary 20 above it, at 40, and 40 MHz allowed. The VHT elements below
    // share width code 1, and the second centre tells them apart: 0 means 80 MHz, 50 means 160,
    // and 155, as used in the rows, means 80+80.
    const bytes ht36 = ht_op(36, 1, true);
    const bytes vht80 = vht_op(1, 42, 0);
    const bytes vht160 = vht_op(1, 42, 50);
    const bytes he_vht160 = he_op(vht_info{1, 42, 50}, false, {});
    // The reference is a shorter sequence that must end in the same counters. A narrower element
    // after a wider one changes nothing (HE 80 then EHT 40 stays at 80), a wider one moves the BSS
    // up, and EHT 160 after VHT 80+80 leaves it at 80+80. Order matters for EHT in 6 GHz: ahead of
    // the HE Operation, its 320 MHz does not count.
    const struct {
        const char* name;
        uint32_t freq_mhz;
        bytes ies;
        bytes reference;
    } rows[] = {
        {"VHT 160 then HE with VHT 160", 5180, concat({ht36, vht160, he_vht160}), concat({ht36, vht160})},
        {"VHT 80 then HE with VHT 160", 5180, concat({ht36, vht80, he_vht160}), concat({ht36, he_vht160})},
        {"HE with VHT 160 then VHT 80", 5180, concat({ht36, he_vht160, vht80}), concat({ht36, he_vht160})},
        {"HT without 40 MHz, VHT 80", 5180, concat({ht_op(36, 1, false), vht80}), concat({ht36, vht80})},
        {"VHT 80+80 then EHT 160", 5180, concat({ht36, vht_op(1, 42, 155), eht_op(vht_info{3, 42, 50})}),
         concat({ht36, vht_op(1, 42, 155)})},
        {"HE 160 then EHT 160", freq_37, concat({he_6g_160, eht_160}), he_6g_160},
        {"HE 80 then EHT 40", freq_37, concat({he_6g_80, eht_op(vht_info{1, 35, 0})}), he_6g_80},
        {"HE 80+80 then EHT 320", freq_37, concat({he_6g_80p80, eht_320}), concat({he_6g_20, eht_320})},
        {"EHT 320 then EHT 160", freq_37, concat({he_6g_160, eht_320, eht_160}), concat({he_6g_20, eht_320})},
        {"EHT before HE", freq_37, concat({eht_320, he_6g_160}), he_6g_160},
        {"2.4 GHz HT 40 then EHT 40", 2412, concat({ht_op(1, 1, true), eht_op(vht_info{1, 3, 0})}),
         ht_op(1, 1, true)},
        {"everything twice", 5180,
         concat({ht36, he_cap(true), vht160, he_vht160, srp(0), ht36, he_cap(true), vht160, he_vht160, srp(0)}),
         concat({ht36, he_cap(true), vht160, srp(0)})},
        {"a realistic 6 GHz EHT AP twice", freq_37,
         concat({realistic_ies({QON_BAND_6G, 37, 320, true}, "a"), realistic_ies({QON_BAND_6G, 37, 320, true}, "a")}),
         realistic_ies({QON_BAND_6G, 37, 320, true}, "a")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The reference runs first so that the radio holds the result of the sequence under test
        // when obss_faults looks at it.
        strings reference = changes_of(r.freq_mhz, r.reference);
        strings changes = changes_of(r.freq_mhz, r.ies);
        EXPECT_EQ(obss_faults(pqon), "");
        EXPECT_EQ(changes, reference);
    }
}

// Fills every scan entry, so that errors which cancel out or stay hidden with one BSS can show up
// in the sums.
TEST_F(obss_analysis, a_full_scan_keeps_the_invariants)
{
    std::vector<scan_bss> scan = realistic_scan(QON_MAX_SCAN_ENTRIES);
    for (int i = 0; i < QON_MAX_SCAN_ENTRIES; i++) {
        store_bss(pqon, i, scan[i].freq_mhz);
        parse_elements(pqon, i, scan[i].ies);
    }
    EXPECT_EQ(obss_faults(pqon), "");
    int32_t counted = 0;
    for (const auto& band : pqon->band_info) {
        for (int i = 0; i < band.chlist.count; i++) {
            counted += band.chlist.ch[i].num_obss;
        }
    }
    // Each BSS adds one to num_obss on its primary channel alone, however many secondary channels
    // it marks, so the sum over all bands equals the number of entries.
    EXPECT_EQ(counted, QON_MAX_SCAN_ENTRIES);
    const QON_CHANNEL_T* ch37 = qon_find_band_chan(pqon, QON_BAND_6G, 37);
    // Without this check the next one would also hold if channel 37 had no BSS at all (0 == 0).
    EXPECT_GT(ch37->num_obss_320, 0);
    EXPECT_EQ(ch37->num_obss_320, ch37->num_obss);
}

TEST_F(obss_analysis, weight_comes_from_the_configuration)
{
    // A reference to the live configuration, so the weights must be set before store_bss uses
    // them.
    QON_CONFIG_T& conf = qon_get_pdev()->pconf;
    conf.rssi_weightage = 0.25;
    conf.bss_count_weightage = 0.5;
    store_bss(pqon, 0, 5180);
    // The weight of a BSS is the sum of the two settings: 0.25 + 0.5 = 0.75. These fractions are
    // exact in binary.
    EXPECT_DOUBLE_EQ(pqon->last_wpf, 0.75);
    parse_elements(pqon, 0, concat({ht_op(36, 1, true), vht_op(1, 42, 0)}));
    const QON_CHANNEL_T* ch36 = qon_find_band_chan(pqon, QON_BAND_5G, 36);
    EXPECT_EQ(ch36->num_obss, 1);
    EXPECT_DOUBLE_EQ(ch36->wpf_sum, 0.75);
    // The weight moves with the class: the full 0.75 now stands under 80 MHz, nothing is left
    // under 20 or 40, and the channel total is the same as before the elements.
    EXPECT_DOUBLE_EQ(ch36->wpf_sum_80, 0.75);
    EXPECT_DOUBLE_EQ(ch36->wpf_sum_20, 0.0);
    EXPECT_DOUBLE_EQ(ch36->wpf_sum_40, 0.0);

    // A BSS on a channel the radio does not list is stored but not counted.
    before = *pqon;
    // 5190 MHz is channel 38, which the list lacks. The elements that follow claim 80 MHz around
    // 42, yet they must leave no count, weight or secondary mark on the listed channels nearby.
    store_bss(pqon, 1, 5190);
    parse_elements(pqon, 1, concat({ht_op(38, 1, true), vht_op(1, 42, 0)}));
    EXPECT_EQ(counter_changes(before, *pqon), strings{});
    EXPECT_DOUBLE_EQ(pqon->last_wpf, 0.75);
}

}  // namespace
