// Element parsing: bytes of one BSS -> the fields of its scan entry and the
// changes of the per-channel counters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qon_log.h"
#include "qon_scan.h"
#include "scan_fixture.h"

using namespace scan_fixture;
using strings = std::vector<std::string>;

namespace {

// One row of a test table: the raw element bytes of a single BSS and all that they should leave
// behind. Both lists are compared whole and in order, so an extra, missing or reordered string
// fails the row, and an empty list asserts that nothing was set or changed.
struct element_row {
    const char* name;
    // Selects the band and channel the BSS is stored on, e.g. 5180 is 5 GHz channel 36 (5000 + 5 *
    // 36) and 5975 is 6 GHz channel 5 (5950 + 5 * 5).
    uint32_t freq_mhz;
    bytes ies;
    strings fields;    // non-zero element fields of the entry afterwards
    strings changes;   // counter changes made by the elements
};

// Snapshot that parse() overwrites on each call, so it only holds the state from the latest one.
QON_INFO_T before;   // large: kept out of the stack

// Runs element bytes through the parser against radio 0. check() resets the radio for each row,
// calls parse() and compares the entry's fields and the counter differences with the row.
struct element_parsing : ::testing::Test {
    QON_INFO_T* pqon = get_pqon(0);

    // check() resets again for each row; this reset serves tests that call parse() directly.
    void SetUp() override { reset_radio(pqon); }

    // Stores the BSS, then parses its elements; returns what the elements
    // changed.
    strings parse(uint32_t freq_mhz, const bytes& ies)
    {
        // Storing must come before the snapshot: it already counts the BSS as a 20 MHz one, and
        // that count should not show up as a change made by the elements. This is why a wider BSS
        // reads as "num_obss_20 -1" plus +1 on its real width.
        store_bss(pqon, 0, freq_mhz);
        before = *pqon;
        parse_elements(pqon, 0, ies);
        // Only the net difference of the two snapshots is visible. A BSS moved more than once by
        // successive elements shows just its first and last width.
        return counter_changes(before, *pqon);
    }

    void check(const std::vector<element_row>& rows)
    {
        for (const auto& r : rows) {
            SCOPED_TRACE(r.name);
            // Rows share entry 0 and the channel counters, so without this reset the results of
            // one row would leak into the next.
            reset_radio(pqon);
            strings changes = parse(r.freq_mhz, r.ies);
            // Reads the same entry 0 that parse() filled. EXPECT rather than ASSERT lets the
            // remaining rows run after a mismatch, with the row's name in the trace.
            EXPECT_EQ(element_fields(pqon->slist.elem[0]), r.fields);
            EXPECT_EQ(changes, r.changes);
            EXPECT_EQ(obss_faults(pqon), "");
        }
    }
};

// Drops bytes from the end but leaves the element's length byte as it was, so the element claims
// more than is there. It has to be the last one in the buffer, or the next element's bytes would
// fill the gap. drop must not exceed the size, as the unsigned subtraction would wrap.
bytes cut(bytes b, size_t drop)
{
    b.resize(b.size() - drop);
    return b;
}

// The secondary channel lies 4 channel numbers from the primary: offset 1 is above (36 marks 40),
// offset 3 is below (11 marks 7). Primary 4 with offset 3 gives 0, so no channel gets num_sec20,
// yet the BSS still moves from 20 to 40 MHz.
TEST_F(element_parsing, ht_operation)
{
    // In the first row 0x1c sets bits 2, 3 and 4, one for each of the three protection fields. The
    // move to 40 MHz follows the STA width flag while the secondary mark follows the offset alone,
    // so 40 with offset 3 and no width flag marks 36 but moves nothing.
    check({
        {"20 MHz with protection bits", 2437, ht_op(6, 0, false, 0x1c),
         {"ht_present=1", "ht_pri_chan=6", "ht_obss_nonht_present=1", "ht_tx_burst_limit=1",
          "ht_non_gf_present=1"},
         {}},
        {"40 MHz, secondary above", 5180, ht_op(36, 1, true),
         {"ht_present=1", "ht_pri_chan=36", "ht_ext_chan_offset=1", "ht_tx_chan_width=1"},
         {"5G/36 num_obss_20 -1", "5G/36 num_obss_40 +1", "5G/36 wpf_sum_20 -1", "5G/36 wpf_sum_40 +1",
          "5G/40 num_sec20 +1"}},
        {"secondary below channel 11", 2462, ht_op(11, 3, true),
         {"ht_present=1", "ht_pri_chan=11", "ht_ext_chan_offset=3", "ht_tx_chan_width=1"},
         {"2G/7 num_sec20 +1", "2G/11 num_obss_20 -1", "2G/11 num_obss_40 +1", "2G/11 wpf_sum_20 -1",
          "2G/11 wpf_sum_40 +1"}},
        {"secondary below channel 4 is no channel", 2427, ht_op(4, 3, true),
         {"ht_present=1", "ht_pri_chan=4", "ht_ext_chan_offset=3", "ht_tx_chan_width=1"},
         {"2G/4 num_obss_20 -1", "2G/4 num_obss_40 +1", "2G/4 wpf_sum_20 -1", "2G/4 wpf_sum_40 +1"}},
        {"secondary marked without 40 MHz STA width", 5200, ht_op(40, 3, false),
         {"ht_present=1", "ht_pri_chan=40", "ht_ext_chan_offset=3"},
         {"5G/36 num_sec20 +1"}},
        {"primary 0 moves and marks nothing", 5180, ht_op(0, 1, true),
         {"ht_present=1", "ht_ext_chan_offset=1", "ht_tx_chan_width=1"},
         {}},
        {"cut by the buffer end", 5180, cut(ht_op(36, 1, true), 1), {}, {}},
        {"short length byte, followed by more elements", 5180,
         concat({element(61, {36, 0x05, 0, 0, 0, 0}), element(221, bytes(30, 0))}), {}, {}},
        {"6 GHz BSS", 5975, ht_op(5, 1, true), {}, {}},
        {"only the first HT Operation element counts", 5180, concat({ht_op(36, 1, true), ht_op(36, 1, true)}),
         {"ht_present=1", "ht_pri_chan=36", "ht_ext_chan_offset=1", "ht_tx_chan_width=1"},
         {"5G/36 num_obss_20 -1", "5G/36 num_obss_40 +1", "5G/36 wpf_sum_20 -1", "5G/36 wpf_sum_40 +1",
          "5G/40 num_sec20 +1"}},
    });
}

// With width 1 the real width comes from the distance between the two centre segments: 42 and 50
// are 8 apart, giving 160 MHz; 42 and 155 give 80+80; 42 and 46 are only 4 apart and stay 80. For
// 160 MHz the entry keeps 50, the centre of the whole block, as its first segment.
TEST_F(element_parsing, vht_operation)
{
    const strings ht36 = {"ht_present=1", "ht_pri_chan=36", "ht_ext_chan_offset=1", "ht_tx_chan_width=1"};
    // Appends to the HT fields, so extra fields must be listed in the order the entry reports
    // them.
    auto with = [&](strings extra) {
        strings all = ht36;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    // For a 160 MHz BSS with primary 36, channel 40 is the secondary 20, 44 and 48 the secondary
    // 40, and 52 to 64 the secondary 80. With 80+80 that last part moves to 149 to 161, around
    // centre 155. Once HE Operation has supplied VHT information, a later VHT element is not even
    // stored: its 42/50 would have meant 160 MHz, but the BSS stays at 80.
    check({
        // The BSS ends with num_obss 1 and num_obss_80 1 on 36, nothing in 20 or 40.
        {"80 MHz", 5180, concat({ht_op(36, 1, true), vht_op(1, 42, 0)}),
         with({"vht_present=1", "vht_chan_width=1", "vht_cfreq_seg1=42"}),
         {"5G/36 num_obss_20 -1", "5G/36 num_obss_80 +1", "5G/36 wpf_sum_20 -1", "5G/36 wpf_sum_80 +1",
          "5G/40 num_sec20 +1"}},
        {"segments 8 apart are 160 MHz", 5180, concat({ht_op(36, 1, true), vht_op(1, 42, 50)}),
         with({"vht_present=1", "vht_chan_width=2", "vht_cfreq_seg1=50"}),
         {"5G/36 num_obss_20 -1", "5G/36 num_obss_160 +1", "5G/36 wpf_sum_20 -1", "5G/36 wpf_sum_160 +1",
          "5G/40 num_sec20 +1", "5G/44 num_sec40_160 +1", "5G/48 num_sec40_160 +1", "5G/52 num_sec80_160 +1",
          "5G/56 num_sec80_160 +1", "5G/60 num_sec80_160 +1", "5G/64 num_sec80_160 +1"}},
        {"segments far apart are 80+80 MHz", 5180, concat({ht_op(36, 1, true), vht_op(1, 42, 155)}),
         with({"vht_present=1", "vht_chan_width=3", "vht_cfreq_seg1=42", "vht_cfreq_seg2=155"}),
         {"5G/36 num_obss_20 -1", "5G/36 num_obss_80p80 +1", "5G/36 wpf_sum_20 -1", "5G/36 wpf_sum_80p80 +1",
          "5G/40 num_sec20 +1", "5G/44 num_sec40_160 +1", "5G/48 num_sec40_160 +1",
          "5G/149 num_sec80_80p80 +1", "5G/153 num_sec80_80p80 +1", "5G/157 num_sec80_80p80 +1",
          "5G/161 num_sec80_80p80 +1"}},
        {"segments 4 apart stay 80 MHz", 5180, concat({ht_op(36, 1, true), vht_op(1, 42, 46)}),
         with({"vht_present=1", "vht_chan_width=1", "vht_cfreq_seg1=42", "vht_cfreq_seg2=46"}),
         {"5G/36 num_obss_20 -1", "5G/36 num_obss_80 +1", "5G/36 wpf_sum_20 -1", "5G/36 wpf_sum_80 +1",
          "5G/40 num_sec20 +1"}},
        {"older 160 MHz signalling", 5180, concat({ht_op(36, 1, true), vht_op(2, 50, 0)}),
         with({"vht_present=1", "vht_chan_width=2", "vht_cfreq_seg1=50"}),
         {"5G/36 num_obss_20 -1", "5G/36 num_obss_160 +1", "5G/36 wpf_sum_20 -1", "5G/36 wpf_sum_160 +1",
          "5G/40 num_sec20 +1", "5G/44 num_sec40_160 +1", "5G/48 num_sec40_160 +1", "5G/52 num_sec80_160 +1",
          "5G/56 num_sec80_160 +1", "5G/60 num_sec80_160 +1", "5G/64 num_sec80_160 +1"}},
        {"after HE Operation with VHT information", 5180,
         concat({ht_op(36, 1, true), he_op(vht_info{1, 42, 0}, false, {}), vht_op(1, 42, 50)}),
         with({"he_present=1", "he_vht_present=1", "he_chan_width=1", "he_cfreq_seg1=42"}),
         {"5G/36 num_obss_20 -1", "5G/36 num_obss_80 +1", "5G/36 wpf_sum_20 -1", "5G/36 wpf_sum_80 +1",
          "5G/40 num_sec20 +1"}},
        {"2.4 GHz: stored, not analysed", 2437, concat({ht_op(6, 0, false), vht_op(1, 42, 0)}),
         {"ht_present=1", "ht_pri_chan=6", "vht_present=1", "vht_chan_width=1", "vht_cfreq_seg1=42"},
         {}},
        {"without HT Operation: stored, not analysed", 5180, vht_op(1, 42, 0),
         {"vht_present=1", "vht_chan_width=1", "vht_cfreq_seg1=42"}, {}},
        {"cut by the buffer end", 5180, concat({ht_op(36, 0, false), cut(vht_op(1, 42, 0), 1)}),
         {"ht_present=1", "ht_pri_chan=36"}, {}},
    });
}

// The client counters count what a neighbour permits, so each disallow bit that is set takes away
// one +1. Control 0x00 raises both, 0x01 leaves only obsspd and 0x02 only srp.
TEST_F(element_parsing, he_capabilities_and_spatial_reuse)
{
    // The too-short capabilities are filled with 0xff, so a parser that read them anyway would
    // report SRP support. 5190 MHz shows that fields are still stored when the channel has no
    // counters. Control 0x1f shows that the bits above the lowest two do not reach these fields.
    check({
        {"SRP supported", 5180, he_cap(true), {"hecap_present=1", "he_srp_supported=1"},
         {"5G/36 num_obss_srp +1"}},
        {"SRP not supported", 5180, he_cap(false), {"hecap_present=1"}, {}},
        {"capabilities too short", 5180, ext_element(QON_IE_EXT_HE_CAPABILITIES, bytes(16, 0xff)), {}, {}},
        {"channel not listed", 5190, he_cap(true), {"hecap_present=1", "he_srp_supported=1"}, {}},
        {"spatial reuse allowed", 5180, srp(0x00), {"srp_present=1"},
         {"5G/36 num_obss_client_srp +1", "5G/36 num_obss_client_obsspd +1"}},
        {"SRP disallowed", 5180, srp(0x01), {"srp_present=1", "srp_disallowed=1"},
         {"5G/36 num_obss_client_obsspd +1"}},
        {"non-SRG OBSS PD disallowed keeps its bit", 5180, srp(0x02),
         {"srp_present=1", "non_srg_obsspd_disallowed=2"}, {"5G/36 num_obss_client_srp +1"}},
        {"both disallowed", 5180, srp(0x1f), {"srp_present=1", "srp_disallowed=1", "non_srg_obsspd_disallowed=2"},
         {}},
        {"spatial reuse without control", 5180, ext_element(QON_IE_EXT_SPATIAL_REUSE, {}), {}, {}},
    });
}

TEST_F(element_parsing, he_operation)
{
    // Control byte 0x81 must come out as width 1, because only its low bits hold the width. When
    // the optional part is cut, he_present stays set from the fixed part and nothing else is
    // taken; a cut fixed part leaves no trace.
    check({
        {"5 GHz with VHT information, 160 MHz", 5180,
         concat({ht_op(36, 1, true), he_op(vht_info{1, 42, 50}, false, {})}),
         {"ht_present=1", "ht_pri_chan=36", "ht_ext_chan_offset=1", "ht_tx_chan_width=1", "he_present=1",
          "he_vht_present=1", "he_chan_width=2", "he_cfreq_seg1=50"},
         {"5G/36 num_obss_20 -1", "5G/36 num_obss_160 +1", "5G/36 wpf_sum_20 -1", "5G/36 wpf_sum_160 +1",
          "5G/40 num_sec20 +1", "5G/44 num_sec40_160 +1", "5G/48 num_sec40_160 +1", "5G/52 num_sec80_160 +1",
          "5G/56 num_sec80_160 +1", "5G/60 num_sec80_160 +1", "5G/64 num_sec80_160 +1"}},
        {"6 GHz, 80 MHz", 5975, he_op({}, false, info_6g{5, 2, 7, 0}),
         {"he_present=1", "he_6g_present=1", "he_6g_pri_chan=5", "he_6g_chan_width=2", "he_6g_cfreq_seg0=7"},
         {"6G/5 num_obss_20 -1", "6G/5 num_obss_80 +1", "6G/5 wpf_sum_20 -1", "6G/5 wpf_sum_80 +1"}},
        {"6 GHz information after VHT information and co-hosted indicator", 5975,
         he_op(vht_info{1, 42, 0}, true, info_6g{5, 0x81, 3, 0}),
         {"he_present=1", "he_6g_present=1", "he_6g_pri_chan=5", "he_6g_chan_width=1", "he_6g_cfreq_seg0=3"},
         {"6G/5 num_obss_20 -1", "6G/5 num_obss_40 +1", "6G/5 wpf_sum_20 -1", "6G/5 wpf_sum_40 +1"}},
        {"6 GHz, 20 MHz", 5975, he_op({}, false, info_6g{5, 0, 5, 0}),
         {"he_present=1", "he_6g_present=1", "he_6g_pri_chan=5", "he_6g_cfreq_seg0=5"}, {}},
        {"optional part cut by the buffer end", 5975, cut(he_op({}, false, info_6g{5, 2, 7, 0}), 1),
         {"he_present=1"}, {}},
        {"5 GHz without VHT information", 5180, he_op({}, false, info_6g{36, 2, 42, 0}), {"he_present=1"}, {}},
        {"2.4 GHz", 2437, he_op(vht_info{1, 42, 0}, false, {}), {"he_present=1"}, {}},
        {"fixed part too short", 5180, ext_element(QON_IE_EXT_HE_OPERATION, bytes(5, 0)), {}, {}},
    });
}

// EHT Operation carries no primary channel, so its width can only be counted after HE Operation
// has supplied one. Without it the fields are stored and the counters stay as they are.
TEST_F(element_parsing, eht_operation)
{
    // Primary 37 (6135 MHz) at width 0 keeps the BSS at 20 MHz, so any counter change in these
    // rows comes from the EHT element.
    const bytes he20 = he_op({}, false, info_6g{37, 0, 37, 0});
    const strings he_fields = {"he_present=1", "he_6g_present=1", "he_6g_pri_chan=37", "he_6g_cfreq_seg0=37"};
    auto with = [&](strings extra) {
        strings all = he_fields;
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    };
    // Width 2 is 80 MHz: the BSS leaves the 20 MHz counters of its primary channel and enters the
    // 80 MHz ones. Puncturing does not alter this.
    const strings move_37_to_80 = {"6G/37 num_obss_20 -1", "6G/37 num_obss_80 +1", "6G/37 wpf_sum_20 -1",
                                   "6G/37 wpf_sum_80 +1"};
    // An element is taken whole or not at all: losing one byte of the two-byte bitmap also
    // discards the width and centre in front of it. Width 7 is stored as received but moves no
    // counter.
    check({
        {"without EHT Operation Information", 6135, concat({he20, eht_op({})}), he_fields, {}},
        {"information without disabled subchannels", 6135, concat({he20, eht_op(vht_info{2, 39, 0})}),
         with({"eht_present=1", "eht_chan_width=2", "eht_cfreq_seg0=39"}), move_37_to_80},
        {"punctured", 6135, concat({he20, eht_op(vht_info{2, 39, 0}, true)}),
         with({"eht_present=1", "eht_chan_width=2", "eht_cfreq_seg0=39"}), move_37_to_80},
        {"information cut by the buffer end", 6135, concat({he20, cut(eht_op(vht_info{2, 39, 0}), 1)}),
         he_fields, {}},
        // The fields are all there, the bitmap the element announces is not.
        {"disabled-subchannel bitmap cut by the buffer end", 6135,
         concat({he20, cut(eht_op(vht_info{2, 39, 0}, true), 2)}), he_fields, {}},
        {"one byte of the bitmap cut", 6135, concat({he20, cut(eht_op(vht_info{2, 39, 0}, true), 1)}), he_fields,
         {}},
        {"without a primary channel: stored, not analysed", 6135, eht_op(vht_info{2, 39, 0}),
         {"eht_present=1", "eht_chan_width=2", "eht_cfreq_seg0=39"}, {}},
        {"width 0 and widths above 4 change nothing", 6135, concat({he20, eht_op(vht_info{7, 39, 0})}),
         with({"eht_present=1", "eht_chan_width=7", "eht_cfreq_seg0=39"}), {}},
    });
}

// Malformed tails must end the walk without undoing what was parsed before them, hence the valid
// HT Operation in front of several of them.
TEST_F(element_parsing, element_walk_stays_inside_the_buffer)
{
    const bytes vendor = element(221, {0x00, 0x50, 0xf2, 0x04});
    // {61, 200, 40} announces 200 bytes with one left. {255, 0} has no room for an extension id,
    // and {255, 1, 36} has the id but no body.
    check({
        {"unknown elements are skipped", 5180, concat({vendor, ht_op(36, 0, false), vendor}),
         {"ht_present=1", "ht_pri_chan=36"}, {}},
        {"a last single byte is no element", 5180, concat({ht_op(36, 0, false), {61}}),
         {"ht_present=1", "ht_pri_chan=36"}, {}},
        {"an element claiming more than the buffer holds", 5180, concat({ht_op(36, 0, false), {61, 200, 40}}),
         {"ht_present=1", "ht_pri_chan=36"}, {}},
        {"an extension element with no extension id", 5180, {255, 0}, {}, {}},
        {"an extension element of two bytes", 5180, {255, 1, 36}, {}, {}},
        {"an empty buffer", 5180, {}, {}, {}},
    });
}

// Bits count from the least significant bit of the first byte, and later bytes supply the higher
// bits of the result. Position 12 with 6 bits takes the high nibble of 0x3c (3) and the low two
// bits of 0x02 (2), giving 3 + (2 << 4) = 0x23.
TEST(get_bits, fields_across_byte_boundaries)
{
    const uint8_t field[] = {0xa5, 0x3c, 0x02};
    const struct {
        unsigned pos, n;
        uint8_t value;
    } rows[] = {
        {0, 2, 0x1}, {2, 1, 0x1}, {5, 3, 0x5}, {6, 4, 0x2}, {8, 8, 0x3c}, {12, 6, 0x23}, {17, 1, 0x1}, {16, 1, 0x0},
    };
    for (const auto& r : rows) {
        // The position and width are printed on failure because these rows have no names.
        EXPECT_EQ(qon_get_bits(field, r.pos, r.n), r.value) << r.pos << "/" << r.n;
    }
}

// HT Operation is not expected on 6 GHz, so the parser logs it and passes over it.
TEST_F(element_parsing, unexpected_band_is_logged)
{
    QON_CONFIG_T& conf = qon_get_pdev()->pconf;
    // Must be set before parse(), as it turns on the scan module's messages that the capture below
    // expects.
    conf.debug_module_bitmap = QON_MOD_SCAN;
    ::testing::internal::CaptureStdout();
    parse(5975, concat({ht_op(5, 1, true), vht_op(1, 7, 0)}));
    // The comparison is exact, so it also requires that the VHT element after the HT one logs
    // nothing on this band.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "qon: qon_parse_and_update_htinfo: Ignoring unexpected band 2\n");
}

}  // namespace
