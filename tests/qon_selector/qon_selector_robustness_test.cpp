// Whatever the driver, the scan analysis or a client leaves in a radio's
// tables, a 5 or 6 GHz selection ends with a channel number or -1: no
// assertion, no access outside a table, no undefined arithmetic (the
// sanitizer build runs these rounds too).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "qon_log.h"
#include "qon_selector.h"
#include "selector_fixture.h"
#include "test_support.h"

namespace {

// Fills the tables of random 5 and 6 GHz radios with arbitrary and extreme values and checks that
// selection still returns a channel number or -1. One random source feeds everything: it shapes
// the scene, then the statistics and channel entries, then the radio's weights and policies, and
// finally the call arguments. Its seed is fixed, so a failing round can be repeated, but adding or
// removing a single draw changes all that follows. Each round builds a new radio and selects on it
// several times, and some rounds also exercise the dump and the console table.
class garbage {
public:
    explicit garbage(uint64_t seed) : rng_(seed) {}

    uint64_t bits() { return rng_(); }
    bool chance(int percent) { return static_cast<int>(rng_() % 100) < percent; }
    // Both ends are included. The difference high - low is taken in 32 bits, so the range must be
    // narrow enough not to overflow, and low must not exceed high.
    int32_t pick(int32_t low, int32_t high) { return low + static_cast<int32_t>(rng_() % uint64_t(high - low + 1)); }

    int32_t i32()
    {
        static const int32_t edges[] = {0, 1, -1, 2, 65535, std::numeric_limits<int32_t>::min(),
                                        std::numeric_limits<int32_t>::max()};
        // Half of the draws come from the edge list, since a uniform 32-bit draw would almost
        // never hit 0, -1 or the limits.
        return chance(50) ? edges[rng_() % std::size(edges)] : static_cast<int32_t>(rng_());
    }

    double real()
    {
        // Includes values just past the 16-bit and 32-bit ranges, NaN and both infinities, for
        // which a direct conversion to an integer type is undefined.
        static const double edges[] = {0.0, 0.4, 1.0, 2.6, -1.0, -1e9, 1e300, 65536.0, 4294967296.5,
                                       std::numeric_limits<double>::quiet_NaN(),
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity()};
        return chance(60) ? edges[rng_() % std::size(edges)] : static_cast<double>(pick(0, 40)) / 3.0;
    }

    template <typename T>
    T small() { return static_cast<T>(rng_()); }

private:
    std::mt19937_64 rng_;
};

void garble_channel(garbage& g, QON_CHANNEL_T& ch)
{
    if (g.chance(10)) {
        ch.chan_num = g.chance(50) ? g.i32() : g.pick(-8, 260);
        // Added in 64 bits because chan_num may be the largest int32_t. The sum treats the new
        // number as the lowest channel of an 80 MHz block, as 36 + 6 = 42, so a changed number can
        // still come with a matching centre.
        ch.cfreq_80 = static_cast<uint8_t>(int64_t{ch.chan_num} + 6);
    }
    if (g.chance(20)) {
        ch.freq = g.real() * 6000;
    }
    // Either all bits are random, or each bit flips with a chance of one in four, because two
    // random words are combined with AND. The second form keeps many of the real flags, so
    // channels are not all turned away at once.
    ch.flags = g.chance(50) ? g.bits() : ch.flags ^ (g.bits() & g.bits());
    ch.flagext = g.small<uint16_t>();
    for (uint8_t* centre : {&ch.cfreq_80, &ch.cfreq_160, &ch.cfreq_320, &ch.cfreq_320_seg2}) {
        if (g.chance(30)) {
            *centre = g.small<uint8_t>();
        }
    }
    for (double* sum : {&ch.wpf_sum, &ch.wpf_sum_20, &ch.wpf_sum_40, &ch.wpf_sum_80, &ch.wpf_sum_160,
                        &ch.wpf_sum_320, &ch.wpf_sum_80p80}) {
        *sum = g.real();
    }
    for (int32_t* count : {&ch.num_obss, &ch.num_obss_srp, &ch.num_obss_client_srp, &ch.num_obss_client_obsspd}) {
        *count = g.chance(50) ? g.i32() : 0;
    }
    for (uint16_t* count : {&ch.num_sec20, &ch.num_sec40_160, &ch.num_sec80_160, &ch.num_sec80_80p80,
                            &ch.num_sec40_320}) {
        *count = g.chance(20) ? g.small<uint16_t>() : 0;
    }
    ch.maxregpower = g.small<int8_t>();
    ch.maxpower = g.small<int8_t>();
    ch.pwr_modes = g.small<uint16_t>();
    ch.puncture_bitmap = g.small<uint16_t>();
}

void garble_tables(garbage& g, QON_CHAN_STATS_T& st, QON_CHAN_CTRL_T& ct)
{
    st.free_time = static_cast<uint32_t>(g.i32());
    st.noise_floor = g.i32();
    st.grade = g.small<uint8_t>();
    st.ocac_status = g.small<uint8_t>() % 3;
    st.rep_txpower_throughput = g.i32();
    st.rep_txpower_range = g.i32();
    ct.excluded = g.chance(10);
    ct.pri20_blocked = g.chance(10);
    for (uint8_t& mode : ct.pwr_mode_unsupported) {
        mode = g.chance(30);
    }
    ct.baseline_usability = g.chance(70) ? 65535 : g.small<uint16_t>();
}

// Taking the array by reference lets N be deduced, so the loop fits weight tables of different
// lengths.
template <size_t N>
void garble_weights(garbage& g, uint8_t (&weights)[N])
{
    // Half of the time the radio's own weights stay. Random ones need not add up to 100.
    if (g.chance(50)) {
        for (uint8_t& w : weights) {
            w = g.small<uint8_t>();
        }
    }
}

void garble_radio(garbage& g, QON_INFO_T* pqon)
{
    garble_weights(g, pqon->usage_factors_80);
    garble_weights(g, pqon->usage_factors_160);
    garble_weights(g, pqon->usage_factors_320_6g);
    garble_weights(g, pqon->usage_factors_320_5g);
    garble_weights(g, pqon->usage_factors_80p80);
    garble_weights(g, pqon->puncture_weights);
    pqon->afc_capable = g.small<uint8_t>();
    pqon->dfs_domain = g.pick(0, 3);
    pqon->rep_txpower_policy = g.pick(-1, 3);
    pqon->txpower_usab_delta = g.small<uint16_t>();
    pqon->unii3_pref_11ax = g.small<uint8_t>();
    pqon->unii3_usab_delta = g.small<uint16_t>();
    pqon->chan_grade_usage = g.small<uint8_t>();
}

radio_scene random_scene(garbage& g)
{
    radio_scene scene;
    scene.band = g.chance(50) ? QON_BAND_5G : QON_BAND_6G;
    static const int32_t wide_phys[] = {QON_PHY_SPEC_11NA, QON_PHY_SPEC_11AC, QON_PHY_SPEC_11AXA, QON_PHY_SPEC_11BEA};
    scene.phy = g.chance(80) ? wide_phys[g.pick(0, 3)] : g.pick(0, 15);
    // The channel list follows the band, so the starting tables are consistent and the disorder
    // comes from the garble functions.
    scene.channels = scene.band == QON_BAND_5G ? channels_5g() : channels_6g();
    scene.policy.rej_mask = g.chance(50) ? QON_REJ_POLICY_DEFAULT : g.bits();
    scene.policy.nf_enab = g.pick(0, 1);
    scene.policy.chanload_enab = g.pick(0, 1);
    scene.policy.server_mode = g.pick(0, 1);
    if (g.chance(30)) {
        scene.policy.nominal_nf = g.i32();
    }
    if (g.chance(30)) {
        scene.policy.emi_war = g.i32();
    }
    return scene;
}

bool is_result(int r)
{
    // Zero is not accepted: a failed selection has to say -1.
    return r == -1 || (r >= 1 && r <= 255);
}

TEST(SelectionRobustness, AnyTableContentEndsInAChannelOrMinusOne)
{
    garbage g(0x5e1ec7);
    test_support::temp_dir dir;
    int channels_found = 0;
    for (int round = 0; round < 300; round++) {
        selector_world w(random_scene(g));
        QON_INFO_T* pqon = w.pqon();
        QON_CHANNEL_LIST_T& list = pqon->band_info[w.band()].chlist;
        for (int i = 0; i < list.count; i++) {
            QON_CHANNEL_T& ch = list.ch[i];
            // Must run before garble_channel, which may replace chan_num; the lookups of
            // statistics and control entries here need the real number.
            garble_tables(g, w.stats(ch.chan_num), w.ctrl(ch.chan_num));
            garble_channel(g, ch);
        }
        garble_radio(g, pqon);
        // Done after the loop over the list, which uses this count. A count of 300 or -5 must then
        // be handled by the selection itself.
        if (g.chance(10)) {
            list.count = g.chance(50) ? 300 : -5;
        }
        bool dump = round % 10 == 0;
        if (dump) {
            ASSERT_TRUE(w.enable_dump(dir.path() + "/sel.csv"));
            qon_get_pdev()->pconf.debug_module_bitmap = QON_MOD_SELECTOR;
            // Capturing keeps the console table out of the test output. It has to be ended under
            // the same condition below, as GoogleTest allows one stdout capture at a time.
            testing::internal::CaptureStdout();
        }
        // The calls share one radio, so whatever a selection leaves in the tables is input for the
        // next.
        for (int call = 0; call < 12; call++) {
            // Most widths are drawn from 0 to 7, the others from a range reaching beyond it on
            // both sides; segment and power mode also include values such as -1.
            int32_t width = g.chance(80) ? g.pick(0, 7) : g.pick(-3, 12);
            int seg = g.pick(-1, 2);
            int32_t pwr_mode = g.pick(-1, 4);
            int32_t primary = g.chance(50) ? g.pick(-1, 256) : g.i32();
            int r = qon_select_best_chan_5_or_6ghz(pqon, w.band(), width, seg, primary, pwr_mode);
            EXPECT_TRUE(is_result(r)) << "round " << round << " width " << width << " gave " << r;
            channels_found += r > 0;
            r = qon_best_cfreq2_selection_helper(pqon, w.band(), primary);
            EXPECT_TRUE(is_result(r)) << "round " << round << " segment gave " << r;
        }
        if (dump) {
            testing::internal::GetCapturedStdout();
        }
    }
    // The rounds reach the span arithmetic, not only the refusals.
    EXPECT_GT(channels_found, 300);
}

}  // namespace
