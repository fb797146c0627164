// The interference classifier on synthetic sample streams: each detector
// declares at exactly the message its timings give, with its exact text,
// and lapses after its quiet time; malformed messages are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "orv_classifier.h"
#include "spectral_stream.h"

namespace {

constexpr uint8_t MAC_SAME_INDEX[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x0f};   // index of STREAM_MAC
// SetUp prepares STREAM_MAC's state alone, so the state behind this address stays zeroed.
constexpr uint8_t MAC_OTHER_INDEX[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x10};

// Six dwells of 1000 us and four of 3000 us: six similar ones are just enough for a pattern. Each
// hop takes its dwell plus 100 us, so the ten end at 18000 + 1000 = 19000.
const std::vector<uint32_t> HOP_PATTERN = {1000, 1000, 1000, 1000, 1000, 1000, 3000, 3000, 3000, 3000};

// The messages, each changed alike.
sample_stream with(sample_stream msgs, const std::function<void(spectral_samp_msg&)>& change)
{
    // The stream was passed by value, so the caller's messages keep their content.
    for (spectral_samp_msg& msg : msgs) {
        change(msg);
    }
    return msgs;
}

// Both indices count within the stream given to one run call, even when the classifier state
// carries over from an earlier call.
struct outcome {
    int declared_at;        // index of the message that set the bit, -1 if none
    int lapsed_at;          // index of the message that cleared it again, -1 if none
    std::string output;     // everything the classifier printed
};

// Starts each test from wiped states and a prepared STREAM_MAC. The states live in the global
// device and survive between run calls, which the lapse tests rely on to continue a timeline.
// Tests that loop over a table call SetUp themselves, so that one row's verdicts and timers do not
// reach the next.
class ClassifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QON_DEV_T* dev = qon_get_pdev();
        // The wipe has to precede configure, which stores the thresholds in these same states.
        memset(dev->classifier, 0, sizeof(dev->classifier));
        init_dB_to_linear();
        // Without the advanced capability the higher thresholds apply, and generation 1 leaves out
        // the gain handling and sample dropping of generation 2.
        configure(0, 1);
    }

    static void configure(uint8_t advanced, uint32_t hw_gen, const uint8_t* mac = STREAM_MAC)
    {
        // Capabilities not set here stay zero.
        spectral_caps caps{};
        caps.spectral_cap = 1;
        caps.advanced_spectral_cap = advanced;
        caps.hw_gen = hw_gen;
        init_classifier_data(mac, &caps, sizeof(caps));
    }

    static ORV_CLASSIFIER_T* state(const uint8_t* mac = STREAM_MAC) { return get_classifier_state(mac); }

    // Classifies the messages in order, each with the state of its sender,
    // as the spectral receive path does.
    static outcome run(sample_stream msgs, uint32_t bit, bool gain_comp = true)
    {
        outcome out{-1, -1, ""};
        testing::internal::CaptureStdout();
        for (size_t i = 0; i < msgs.size(); i++) {
            ORV_CLASSIFIER_T* pclas = get_classifier_state(msgs[i].macaddr);
            // Gain compensation rewrites the bins of the message in place; msgs is a copy, so the
            // caller's stream can be used again.
            classifier_process_msg(&msgs[i], pclas, gain_comp);
            bool set = pclas->intf_result & bit;
            // Just the first rise and the first fall after it are recorded. A bit already set by
            // an earlier run counts as declared at message 0.
            if (out.declared_at < 0 && set) {
                out.declared_at = static_cast<int>(i);
            } else if (out.declared_at >= 0 && out.lapsed_at < 0 && !set) {
                out.lapsed_at = static_cast<int>(i);
            }
        }
        out.output = testing::internal::GetCapturedStdout();
        return out;
    }

};

// --------------------------------------------------------- microwave oven

// Two trains whose completions lie `gap` apart: the second starts at `gap`,
// after the first has completed (at 6 x period).
sample_stream two_trains(uint32_t gap, uint32_t period = 12000)
{
    sample_stream s = mwo_train(0, 6, period);
    // Both trains use the same period, so their completions are as far apart as their starts.
    append(s, mwo_train(gap, 6, period));
    return s;
}

TEST_F(ClassifierTest, MwoDeclaredWhenTheSecondTrainCompletes)
{
    sample_stream s = two_trains(100000);
    outcome out = run(s, QON_INTF_MWO);
    // Each train has 13 messages, so index 25 is the very last one: the verdict comes with the end
    // of the second train and not before.
    EXPECT_EQ(out.declared_at, 25);
    EXPECT_EQ(s.size(), 26u);
    EXPECT_EQ(out.output, "Spectral Classifier: Found MWO Interference on span 0\n");
}

struct mwo_case {
    const char* name;
    sample_stream stream;
    bool declared;
};

TEST_F(ClassifierTest, MwoNeedsTwoFullTrainsInTimeOnTheOvenBand)
{
    auto short_by_one = [] {
        sample_stream s = two_trains(100000);
        s.pop_back();
        return s;
    };
    auto on_freq = [](uint32_t freq) {
        return with(two_trains(100000), [=](spectral_samp_msg& m) { m.primary_frequency = freq; });
    };
    // A burst lasts 2000 us, so the pause between bursts is the period less 2000: 10000 gives 8 ms
    // and 18000 gives 16 ms, both still accepted. These rows start the second train at 200000
    // because six periods of 18000 take 108000, which would overlap a start at 100000. The limit
    // of 500000 between trains is exclusive.
    const mwo_case cases[] = {
        {"trains 499999 apart", two_trains(499999), true},
        {"trains 500000 apart", two_trains(500000), false},
        {"one message short", short_by_one(), false},
        {"bursts 8 ms apart", two_trains(200000, 10000), true},
        {"bursts 16 ms apart", two_trains(200000, 18000), true},
        {"bursts more than 16 ms apart", two_trains(200000, 18001), false},
        {"bursts less than 8 ms apart", two_trains(200000, 9999), false},
        {"2482 MHz", on_freq(2482), true},
        {"2432 MHz", on_freq(2432), false},
        {"2487 MHz", on_freq(2487), false},
        {"agile span", with(two_trains(100000), [](spectral_samp_msg& m) { m.mode = SPECTRAL_MODE_AGILE; }),
         false},
    };
    for (const mwo_case& c : cases) {
        SetUp();
        outcome out = run(c.stream, QON_INTF_MWO);
        // A declared row has to declare exactly at its last message; the next check makes sure
        // that a refused row does not declare earlier either.
        EXPECT_EQ(out.declared_at == static_cast<int>(c.stream.size()) - 1, c.declared) << c.name;
        EXPECT_EQ(out.declared_at >= 0, c.declared) << c.name;
    }
}

struct mwo_run_case {
    const char* name;
    spectral_samp_msg later;
    bool still_in_burst;
};

TEST_F(ClassifierTest, MwoBurstEndsAfter30msOfWeakOrFlatSamples)
{
    // The RSSI of 20 is not weak, but equal bins have no oven shape, so such a sample must count
    // as silence too.
    auto flat = [](uint32_t ts) {
        spectral_samp_msg m = quiet_sample(ts, 20);
        memset(m.bins, 50, STREAM_SPAN_BINS);
        return over_the_wire(m);
    };
    const mwo_run_case cases[] = {
        {"weak sample at 30000", quiet_sample(30000), true},
        {"weak sample at 30001", quiet_sample(30001), false},
        {"flat sample at 30000", flat(30000), true},
        {"flat sample at 30001", flat(30001), false},
    };
    for (const mwo_run_case& c : cases) {
        SetUp();
        // The first message of a train opens a burst at time 0, and c.later is then the only other
        // sample. The limit is inclusive: 30000 keeps the burst and 30001 ends it.
        run({mwo_train(0, 0)[0], c.later}, QON_INTF_MWO);
        EXPECT_EQ(state()->span[0].mwo.in_burst, c.still_in_burst ? 1u : 0u) << c.name;
    }
}

TEST_F(ClassifierTest, MwoLapsesFiveSecondsAfterTheLastTrain)
{
    // The second train starts at 100000 and completes six periods of 12000 later.
    const uint32_t declared = 100000 + 72000;
    run(two_trains(100000), QON_INTF_MWO);
    // Exactly five seconds still holds, and one microsecond more lapses. This run leaves the
    // verdict in place for the next one, so the order of the two matters.
    outcome held = run({quiet_sample(declared + 5000000)}, QON_INTF_MWO);
    EXPECT_EQ(held.output, "");
    EXPECT_EQ(state()->intf_result, QON_INTF_MWO);
    outcome gone = run({quiet_sample(declared + 5000001)}, QON_INTF_MWO);
    EXPECT_EQ(gone.output, "Spectral Classifier: No MWO Interferencei on span 0\n");
    EXPECT_EQ(state()->intf_result, 0u);
}

TEST_F(ClassifierTest, MwoHoldsWhileTrainsKeepArriving)
{
    run(two_trains(100000), QON_INTF_MWO);
    run(mwo_train(4000000), QON_INTF_MWO);    // completes at 4072000
    // This is 8900000 after the declaration at 172000, but exactly five seconds after the third
    // train: each completed train restarts the quiet time.
    outcome out = run({quiet_sample(4072000 + 5000000)}, QON_INTF_MWO);
    EXPECT_EQ(out.output, "");
    EXPECT_EQ(state()->intf_result, QON_INTF_MWO);
}

// ------------------------------------------------------------------ Wi-Fi

TEST_F(ClassifierTest, WifiDeclaredAtTheSecondPassingSampleWithItsMeanRssi)
{
    outcome out = run({wifi_sample(0, 20), wifi_sample(400000, 30)}, QON_INTF_WIFI);
    EXPECT_EQ(out.declared_at, 1);
    // The RSSI printed is the mean over the two passing samples, (20 + 30) / 2 = 25.
    EXPECT_EQ(out.output, "Spectral Classifier: Found Wi-Fi interference on span 0 with RSSI 25\n");
}

// A 40 MHz span of 128 bins with a Wi-Fi channel in its upper 20 MHz only:
// found by the 20 MHz segments, not by the 40 MHz one.
spectral_samp_msg upper_half_of_40(uint32_t ts)
{
    spectral_samp_msg m = quiet_sample(ts, 20);
    m.spans[0].det[0].end_freq += 20;
    // The span doubles in both bandwidth and bins, so its last bin is 127 and the bin spacing is
    // unchanged.
    m.spans[0].det[0].end_bin_idx = 2 * STREAM_SPAN_BINS - 1;
    // Paints bins 68 to 123. The four bins left at each end of the upper half give that segment
    // quiet edges to stand out from.
    memset(m.bins + STREAM_SPAN_BINS + 4, 60, STREAM_SPAN_BINS - 8);
    return over_the_wire(m);
}

// Also used by the CW and FHSS tables. declared_at is the index of the declaring message, or -1
// when the verdict must not appear.
struct wifi_case {
    const char* name;
    sample_stream stream;
    int declared_at;
};

TEST_F(ClassifierTest, WifiNeedsTwoPassingSamplesWithinHalfASecond)
{
    auto second_changed = [](const std::function<void(spectral_samp_msg&)>& change) {
        sample_stream s = {wifi_sample(0), wifi_sample(400000)};
        change(s[1]);
        return s;
    };
    // The half second is exclusive. When it has passed, the late sample becomes the new first one,
    // so 600000 pairs with 700000 and index 2 declares. A message with an unusable scan width
    // neither counts nor restarts: the samples at 0 and 400000 still pair around it, again at
    // index 2.
    const wifi_case cases[] = {
        {"499999 apart", {wifi_sample(0), wifi_sample(499999)}, 1},
        {"500000 apart", {wifi_sample(0), wifi_sample(500000)}, -1},
        {"600000 apart restarts the count", {wifi_sample(0), wifi_sample(600000), wifi_sample(700000)}, 2},
        {"RSSI 10 does not pass", second_changed([](spectral_samp_msg& m) { m.spans[0].det[0].rssi = 10; }), -1},
        {"a 5 MHz span is skipped",
         second_changed([](spectral_samp_msg& m) { m.spans[0].det[0].end_freq = m.spans[0].det[0].start_freq + 5; }),
         -1},
        {"scan width 9 skips that message only",
         {wifi_sample(0), with({wifi_sample(100000)}, [](spectral_samp_msg& m) { m.sscan_channel_width = 9; })[0],
          wifi_sample(400000)},
         2},
        {"upper half of a 40 MHz span", {upper_half_of_40(0), upper_half_of_40(400000)}, 1},
        {"edge bins as strong as the centre",
         second_changed([](spectral_samp_msg& m) { memset(m.bins, 60, STREAM_SPAN_BINS); }), -1},
    };
    for (const wifi_case& c : cases) {
        SetUp();
        EXPECT_EQ(run(c.stream, QON_INTF_WIFI).declared_at, c.declared_at) << c.name;
    }
}

TEST_F(ClassifierTest, WifiLapsesFiveSecondsAfterTheLastPassingSample)
{
    // The third sample, at 1000000, comes after the declaration and still restarts the quiet time,
    // so the verdict holds up to 6000000.
    run({wifi_sample(0), wifi_sample(400000), wifi_sample(1000000)}, QON_INTF_WIFI);
    EXPECT_EQ(run({quiet_sample(6000000, 20)}, QON_INTF_WIFI).output, "");
    outcome gone = run({quiet_sample(6000001, 20)}, QON_INTF_WIFI);
    EXPECT_EQ(gone.output, "Spectral Classifier: No WiFi interference on span 0\n");
    EXPECT_EQ(state()->intf_result, 0u);
}

TEST_F(ClassifierTest, WifiPassingSampleAfterTheQuietTimeLapsesTheVerdict)
{
    run({wifi_sample(0), wifi_sample(400000)}, QON_INTF_WIFI);
    // The last pass was at 400000, so this sample is 5000001 later. It has the Wi-Fi shape, yet
    // the lapse wins: it does not renew the old verdict, and one sample is not enough for a new
    // one.
    outcome out = run({wifi_sample(5400001)}, QON_INTF_WIFI);
    EXPECT_EQ(out.output, "Spectral Classifier: No WiFi interference on span 0\n");
    EXPECT_EQ(state()->intf_result, 0u);
}

// -------------------------------------------------------- continuous wave

// Three runs of 51 samples, 400 us apart: they confirm at 20000, 40400 and
// run3_start + 20000.
sample_stream three_runs(uint32_t run3_start = 40800, int run3_samples = 51)
{
    // 51 samples at 400 us put the last one 50 * 400 = 20000 after the first. The next run starts
    // one spacing later, so the three join without a gap.
    sample_stream s = cw_run(0, 51);
    append(s, cw_run(20400, 51));
    append(s, cw_run(run3_start, run3_samples));
    return s;
}

TEST_F(ClassifierTest, CwDeclaredAtTheThirdConfirmedRun)
{
    outcome out = run(three_runs(), QON_INTF_CW);
    // Three runs of 51 make 153 messages, and the last one, index 152, confirms the third run.
    EXPECT_EQ(out.declared_at, 152);
    EXPECT_EQ(out.output, "Spectral Classifier: Found CW interference on span 0\n");
}

struct cw_run_case {
    int samples;
    uint32_t spacing;
    bool confirmed;
};

TEST_F(ClassifierTest, CwRunConfirmsWithMoreThanFiftySamplesOverMoreThan15ms)
{
    // Both conditions are strict. 50 samples at 400 us last 19600 us but are too few; 51 at 300 us
    // last exactly 15000 us, which is not more than 15 ms; 52 at 300 us last 15300 us and pass.
    const cw_run_case cases[] = {
        {51, 400, true}, {50, 400, false}, {51, 300, false}, {52, 300, true},
    };
    for (const cw_run_case& c : cases) {
        SetUp();
        run(cw_run(0, c.samples, c.spacing), QON_INTF_CW);
        EXPECT_EQ(state()->span[0].cw.det_count, c.confirmed ? 1 : 0) << c.samples << " x " << c.spacing;
    }
}

struct shape_case {
    const char* name;
    std::vector<std::pair<int, uint8_t>> bins;    // (bin, level) of the span
    bool matches;
};

// One sample with these bins, starting a CW run or a hop when it is one.
spectral_samp_msg shaped(const std::vector<std::pair<int, uint8_t>>& bins)
{
    spectral_samp_msg m = quiet_sample(0, 20);
    for (auto [bin, level] : bins) {
        m.bins[bin] = level;
    }
    return over_the_wire(m);
}

TEST_F(ClassifierTest, CwSampleIsAToneAboveItsSideTriplets)
{
    // With the thresholds of SetUp the tone region has to sum to more than 200, so a lone 200
    // fails. A side triplet may not exceed a quarter of the region: beside 250 the limit is 62.5,
    // so a sum of 70 fails and 60 passes. The tones on bins 0 and 63 have no room for one of the
    // triplets and must match without it.
    const shape_case cases[] = {
        {"single tone", {{20, 250}}, true},
        {"tone of 200", {{20, 200}}, false},
        {"tone with a strong right neighbour", {{20, 250}, {21, 200}}, true},
        {"tone with a strong left neighbour", {{20, 250}, {19, 200}}, true},
        {"right triplet above a quarter of the region", {{20, 210}, {22, 60}, {23, 60}, {24, 60}}, false},
        {"right triplet of 70 beside a tone of 250", {{20, 250}, {22, 30}, {23, 20}, {24, 20}}, false},
        {"right triplet of 60 beside a tone of 250", {{20, 250}, {22, 20}, {23, 20}, {24, 20}}, true},
        {"left triplet above a quarter of the region", {{20, 210}, {16, 60}, {17, 60}, {18, 60}}, false},
        {"triplet on the FFT centre bins does not count", {{28, 210}, {30, 60}, {31, 60}, {32, 60}}, true},
        {"tone at the first bin", {{0, 250}}, true},
        {"tone at the last bin", {{63, 250}}, true},
    };
    for (const shape_case& c : cases) {
        SetUp();
        run({shaped(c.bins)}, QON_INTF_CW);
        EXPECT_EQ(state()->span[0].cw.in_progress, c.matches ? 1 : 0) << c.name;
    }
}

TEST_F(ClassifierTest, HopCandidateIsANarrowPeakAboveOneHundred)
{
    // The peak has to be above 100. The side triplet must stay below a quarter of the centre, and
    // equality fails: beside 200 the limit is 50, so 20 + 20 + 10 is refused and 20 + 20 + 9
    // passes. The left triplet matters only for peaks below bin 5, so the same shape is refused at
    // bin 4 and accepted at bin 5.
    const shape_case cases[] = {
        {"peak of 101", {{20, 101}}, true},
        {"peak of 100", {{20, 100}}, false},
        {"right triplet at a quarter of the centre", {{20, 200}, {22, 20}, {23, 20}, {24, 10}}, false},
        {"right triplet below a quarter", {{20, 200}, {22, 20}, {23, 20}, {24, 9}}, true},
        {"left triplet counts below bin 5", {{4, 200}, {0, 20}, {1, 20}, {2, 20}}, false},
        {"left triplet ignored from bin 5", {{5, 200}, {1, 20}, {2, 20}, {3, 20}}, true},
        {"peak at the first bin", {{0, 200}}, true},
        {"peak at the last bin", {{63, 200}}, true},
    };
    for (const shape_case& c : cases) {
        SetUp();
        run({shaped(c.bins)}, QON_INTF_FHSS);
        EXPECT_EQ(state()->span[0].fhss.hops[0].active, c.matches ? 1 : 0) << c.name;
    }
}

TEST_F(ClassifierTest, CwNeedsTheThirdRunWithin100msOfTheFirst)
{
    auto runs_of_50 = [] {
        sample_stream s;
        for (uint32_t start : {0u, 21000u, 42000u, 63000u}) {
            append(s, cw_run(start, 50));
            // A run of 50 ends at 49 * 400 = 19600. The quiet sample 1001 us later closes it, so
            // that its samples are not joined to those of the next run, which would then pass 50.
            s.push_back(quiet_sample(start + 49 * 400 + 1001, 20));    // ends the run
        }
        return s;
    };
    // Runs are timed by their confirmations. The first confirms at 20000, so a third run starting
    // at 99999 confirms at 119999, 99999 later; starting at 100000 it reaches the exclusive limit.
    const wifi_case cases[] = {
        {"third confirms 99999 after the first", three_runs(99999), 152},
        {"third confirms 100000 after the first", three_runs(100000), -1},
        {"third run one sample short", three_runs(40800, 50), -1},
        {"runs of 50 samples", runs_of_50(), -1},
    };
    for (const wifi_case& c : cases) {
        SetUp();
        EXPECT_EQ(run(c.stream, QON_INTF_CW).declared_at, c.declared_at) << c.name;
    }
}

TEST_F(ClassifierTest, CwLapsesTwoSecondsAfterTheLastConfirmedRun)
{
    run(three_runs(), QON_INTF_CW);
    // 60800 is the third confirmation, 40800 + 20000. Two full seconds after it still hold.
    EXPECT_EQ(run({quiet_sample(60800 + 2000000)}, QON_INTF_CW).output, "");
    outcome gone = run({quiet_sample(60800 + 2000001)}, QON_INTF_CW);
    EXPECT_EQ(gone.output, "Spectral Classifier: No CW interference on span 0\n");
    EXPECT_EQ(state()->intf_result, 0u);
}

// ----------------------------------------------------- frequency hopping

// Two hop sequences; the first is judged at 19000 (for HOP_PATTERN), the
// second starts at `second`.
sample_stream two_patterns(const std::vector<uint32_t>& dwells, uint32_t second = 100000)
{
    sample_stream s = fhss_hops(0, dwells);
    append(s, fhss_hops(second, dwells));
    return s;
}

TEST_F(ClassifierTest, FhssDeclaredAtTheSecondHoppingPattern)
{
    outcome out = run(two_patterns(HOP_PATTERN), QON_INTF_FHSS);
    // Each sequence has 21 messages, so index 41 is the last of the second one, the message that
    // ends its tenth hop.
    EXPECT_EQ(out.declared_at, 41);
    EXPECT_EQ(out.output, "Spectral Classifier: Found FHSS interference on span 0\n");
}

TEST_F(ClassifierTest, FhssNeedsSixSimilarDwellsAndTwoPatternsWithinFiveSeconds)
{
    // The oven is declared at 172000, before either hop sequence starts, and is still held at
    // 400000, so two otherwise sufficient patterns must not be reported.
    auto mwo_first = [] {
        sample_stream s = two_trains(100000);
        append(s, fhss_hops(300000, HOP_PATTERN));
        append(s, fhss_hops(400000, HOP_PATTERN));
        return s;
    };
    // Dwells are compared with the second hop's and must lie strictly within a quarter of it: with
    // 1000, 751 counts while 750 and 1250 do not. That is why six dwells of 1000 fail when the
    // second hop lasts 3000: only four dwells resemble the reference. Both patterns are judged
    // 19000 after their start, so the distance between starts is also the distance tested against
    // the five seconds.
    const wifi_case cases[] = {
        {"five short and five long dwells",
         two_patterns({1000, 1000, 1000, 1000, 1000, 3000, 3000, 3000, 3000, 3000}), -1},
        {"sixth similar dwell on the lower limit",
         two_patterns({1000, 1000, 1000, 1000, 1000, 750, 3000, 3000, 3000, 3000}), -1},
        {"sixth similar dwell just inside the lower limit",
         two_patterns({1000, 1000, 1000, 1000, 1000, 751, 3000, 3000, 3000, 3000}), 41},
        {"sixth similar dwell on the upper limit",
         two_patterns({1000, 1000, 1000, 1000, 1000, 1250, 3000, 3000, 3000, 3000}), -1},
        {"dwells judged by the second hop",
         two_patterns({1000, 3000, 3000, 3000, 3000, 1000, 1000, 1000, 1000, 1000}), -1},
        {"second pattern 4999999 after the first", two_patterns(HOP_PATTERN, 4999999), 41},
        {"second pattern 5000000 after the first", two_patterns(HOP_PATTERN, 5000000), -1},
        {"one message short", [] { sample_stream s = two_patterns(HOP_PATTERN); s.pop_back(); return s; }(), -1},
        {"not looked for while an oven is declared", mwo_first(), -1},
    };
    for (const wifi_case& c : cases) {
        SetUp();
        EXPECT_EQ(run(c.stream, QON_INTF_FHSS).declared_at, c.declared_at) << c.name;
    }
}

TEST_F(ClassifierTest, FhssHopsTimeOutAfter450msWithoutCandidates)
{
    sample_stream s = fhss_hops(0, {1000, 1000, 1000, 1000, 1000});    // hop 5 starts at 5500
    s.push_back(quiet_sample(5500 + 450000, 20));
    run(s, QON_INTF_FHSS);
    EXPECT_EQ(state()->span[0].fhss.hop_idx, 5);
    // Continues from the same state one microsecond past the limit. The five finished dwells are
    // then dropped and hop collection starts again from index 0.
    s = {quiet_sample(5500 + 450001, 20)};
    run(s, QON_INTF_FHSS);
    EXPECT_EQ(state()->span[0].fhss.hop_idx, 0);
}

TEST_F(ClassifierTest, FhssLapsesTenSecondsAfterTheLastPattern)
{
    // The second sequence starts at 100000 and is judged 19000 later.
    const uint32_t declared = 100000 + 19000;
    run(two_patterns(HOP_PATTERN), QON_INTF_FHSS);
    EXPECT_EQ(run({quiet_sample(declared + 10000000)}, QON_INTF_FHSS).output, "");
    outcome gone = run({quiet_sample(declared + 10000001)}, QON_INTF_FHSS);
    EXPECT_EQ(gone.output, "Spectral Classifier: No FHSS interference on span 0\n");
    EXPECT_EQ(state()->intf_result, 0u);
}

// ------------------------------------------------------- result and spans

TEST_F(ClassifierTest, NewPrimaryFrequencyWipesTheVerdicts)
{
    run({wifi_sample(0), wifi_sample(400000)}, QON_INTF_WIFI);
    // The sample is on another primary frequency. The wipe is silent, unlike a lapse: no "No WiFi"
    // line is printed although the verdict goes away.
    outcome out = run({quiet_sample(500000, 20, 2442)}, QON_INTF_WIFI);
    EXPECT_EQ(out.output, "");
    EXPECT_EQ(state()->intf_result, 0u);
    EXPECT_EQ(state()->span[0].wifi.detected, 0);
    EXPECT_EQ(state()->last_freq, 2442u);
}

TEST_F(ClassifierTest, NewAgileCentreWipesTheVerdicts)
{
    auto agile = [](uint32_t ts, uint32_t cfreq2) {
        spectral_samp_msg m = wifi_sample(ts);
        m.mode = SPECTRAL_MODE_AGILE;
        m.sscan_cfreq2 = cfreq2;
        return m;
    };
    outcome out = run({agile(0, 0), agile(400000, 0)}, QON_INTF_WIFI);
    EXPECT_EQ(out.output, "Spectral Classifier: Found Wi-Fi interference on Agile span 0 with RSSI 20\n");
    // The primary frequency stays the same; in agile mode a different sscan_cfreq2 is enough to
    // wipe the state.
    run({agile(500000, 5180)}, QON_INTF_WIFI);
    EXPECT_EQ(state()->intf_result, 0u);
}

TEST_F(ClassifierTest, OtherModesNameThePlainSpan)
{
    auto mode2 = [](sample_stream s) {
        return with(std::move(s), [](spectral_samp_msg& m) { m.mode = 2; });
    };
    outcome out = run(mode2({wifi_sample(0), wifi_sample(400000)}), QON_INTF_WIFI);
    EXPECT_EQ(out.output, "Spectral Classifier: Found Wi-Fi interference on span 0 with RSSI 20\n");
}

// A message of two 20 MHz spans, each with or without a Wi-Fi channel.
spectral_samp_msg two_span_sample(uint32_t ts, bool wifi0, bool wifi1)
{
    spectral_samp_msg m = quiet_sample(ts, 20);
    // The second span follows the first in the same message and has the same width and RSSI, so
    // each can hold its own verdict.
    add_span(m, STREAM_FREQ + 10, STREAM_SPAN_BINS, ts, 20);
    if (wifi0) {
        paint_wifi(m, 0);
    }
    if (wifi1) {
        paint_wifi(m, 1);
    }
    return over_the_wire(m);
}

TEST_F(ClassifierTest, ResultBitStaysWhileAnotherSpanHoldsTheVerdict)
{
    outcome both = run({two_span_sample(0, true, true), two_span_sample(400000, true, true)}, QON_INTF_WIFI);
    EXPECT_EQ(both.output,
              "Spectral Classifier: Found Wi-Fi interference on span 0 with RSSI 20\n"
              "Spectral Classifier: Found Wi-Fi interference on span 1 with RSSI 20\n");
    // Renews span 1 alone, which sets the two quiet times apart: span 0 counts from 400000 and
    // span 1 from 3000000.
    run({two_span_sample(3000000, false, true)}, QON_INTF_WIFI);

    outcome first = run({two_span_sample(5400001, false, false)}, QON_INTF_WIFI);
    EXPECT_EQ(first.output, "Spectral Classifier: No WiFi interference on span 0\n");
    // At 5400001 span 0 has been quiet for 5000001 and span 1 for 2400001. The result bit is
    // shared by the spans and may be cleared only when none of them holds the verdict.
    EXPECT_EQ(state()->intf_result, QON_INTF_WIFI);

    outcome second = run({two_span_sample(8000001, false, false)}, QON_INTF_WIFI);
    EXPECT_EQ(second.output, "Spectral Classifier: No WiFi interference on span 1\n");
    EXPECT_EQ(state()->intf_result, 0u);
}

// ------------------------------------------------------------ short spans

using bin_levels = std::vector<std::pair<int, uint8_t>>;

// Span 0 cut to its first n bins; the bins past it are emptied, so that
// nothing read beyond the span adds to a shape.
void cut_span(spectral_samp_msg& m, int n)
{
    // The end index is inclusive, so n bins end at n - 1.
    m.spans[0].det[0].end_bin_idx = static_cast<uint16_t>(n - 1);
    memset(m.bins + n, 0, sizeof(m.bins) - n);
}

// Span 0 cut to n bins that hold only `levels`.
void reshape(spectral_samp_msg& m, int n, const bin_levels& levels)
{
    cut_span(m, n);
    // cut_span has already emptied everything from bin n on, so after this the array holds nothing
    // but the given levels.
    memset(m.bins, 0, n);
    for (auto [bin, level] : levels) {
        m.bins[bin] = level;
    }
}

// The 20 MHz channel around 2412 MHz, where the oven detector never runs.
void on_2412(spectral_samp_msg& m)
{
    m.primary_frequency = m.operating_channel_cfreq1 = m.sscan_cfreq1 = 2412;
    m.spans[0].det[0].start_freq = 2402;
    m.spans[0].det[0].end_freq = 2422;
}

// A tone of 200 with 50 on either side, around the middle of n bins: for 8
// bins [0,0,50,200,50,0,0,0].
bin_levels tone_in(int n)
{
    // For n = 8 the peak is at 3. The lower bound of 0 keeps it inside the span when n is 2 or 3,
    // and the two checks below leave out a neighbour that would fall outside.
    int p = std::max(0, n / 2 - 1);
    bin_levels levels = {{p, 200}};
    if (p > 0) {
        levels.push_back({p - 1, 50});
    }
    if (p + 1 < n) {
        levels.push_back({p + 1, 50});
    }
    return levels;
}

// 200 tone samples 250 us apart: three runs of 62 samples confirm at
// messages 61, 123 and 185.
sample_stream cw_tone(int n)
{
    // At 250 us, 61 samples last exactly 15000 us, which is not enough, so a run needs 62 samples
    // and 15250 us. The next run starts with the following message, which gives 61, 123 and 185.
    return with(cw_run(0, 200, 250), [n](spectral_samp_msg& m) {
        reshape(m, n, tone_in(n));
        on_2412(m);
    });
}

TEST_F(ClassifierTest, CwToneOnAnEightBinSpanIsDeclaredAtTheThirdConfirmedRun)
{
    sample_stream s = cw_tone(8);
    ASSERT_EQ(s.size(), 200u);
    outcome out = run(s, QON_INTF_CW);
    EXPECT_EQ(out.declared_at, 185);
    EXPECT_EQ(out.output, "Spectral Classifier: Found CW interference on span 0\n");
}

// What each detector is shown on a span of n bins: a stream that declares
// its verdict on a full span, then one quiet sample just past the quiet
// time, which lapses it.
struct detector_world {
    const char* name;
    uint32_t bit;
    // Builds the stream for a given bin count, so that one detector can be tried on spans of
    // different sizes.
    sample_stream (*stream)(int n);
    const char* lines;    // printed when it declares and lapses on span 0
};

sample_stream quiet_after(spectral_samp_msg m, int n)
{
    reshape(m, n, {});
    return {m};
}

// Two trains with all the power in the last bin, RSSI 30: only that bin
// lies in the upper edge alone once the span has 11 bins; at 10 the two
// edges are the same bins.
sample_stream oven_in(int n)
{
    sample_stream s = with(two_trains(100000), [n](spectral_samp_msg& m) {
        reshape(m, n, {{n - 1, 255}});
        m.spans[0].det[0].rssi = 30;
    });
    // 172000 is when the second train completes; the extra microsecond puts this sample past the
    // five-second hold.
    append(s, quiet_after(quiet_sample(172000 + 5000001), n));
    return s;
}

sample_stream tone_in_stream(int n)
{
    sample_stream s = cw_tone(n);
    // The third run confirms at message 185, thus at 185 * 250 = 46250. The 14 tones after it are
    // too few for a fourth run and do not move the quiet time.
    spectral_samp_msg quiet = quiet_sample(185 * 250 + 2000001);
    // The closing sample has to be on the tones' frequency: a change of primary frequency would
    // wipe the verdict silently and the expected lapse line would be missing.
    on_2412(quiet);
    append(s, quiet_after(quiet, n));
    return s;
}

// A channel of 100 with a peak of 250 just before the middle: its centre
// quartet stands above both edge quartets once the span has 10 bins; below
// that the centre quartet is the left one.
sample_stream wifi_in(int n)
{
    auto channel = [n](spectral_samp_msg& m) {
        bin_levels levels;
        // For n = 10 this fills bins 1 to 5 with 100, except bin 4 with 250, and leaves bin 0 and
        // bins 6 to 9 empty.
        for (int i = 1; i <= n / 2; i++) {
            levels.push_back({i, i == n / 2 - 1 ? 250 : 100});
        }
        reshape(m, n, levels);
    };
    sample_stream s = with({wifi_sample(0), wifi_sample(400000)}, channel);
    append(s, quiet_after(quiet_sample(400000 + 5000001), n));
    return s;
}

// Hops between the first and the last bin of the span; the second sequence
// starts at the bin where the first one did not end.
sample_stream hops_in(int n)
{
    sample_stream s = fhss_hops(0, HOP_PATTERN, {0, n - 1});
    append(s, fhss_hops(100000, HOP_PATTERN, {n - 1, 0}));
    // The span is cut after the hops are built: cut_span keeps the first n bins, where both peaks
    // lie, and changes only the end index and what follows.
    s = with(s, [n](spectral_samp_msg& m) { cut_span(m, n); });
    append(s, quiet_after(quiet_sample(119000 + 10000001), n));
    return s;
}

const detector_world OVEN = {"oven", QON_INTF_MWO, oven_in,
                             "Spectral Classifier: Found MWO Interference on span 0\n"
                             "Spectral Classifier: No MWO Interferencei on span 0\n"};
const detector_world CW = {"CW", QON_INTF_CW, tone_in_stream,
                           "Spectral Classifier: Found CW interference on span 0\n"
                           "Spectral Classifier: No CW interference on span 0\n"};
const detector_world WIFI = {"Wi-Fi", QON_INTF_WIFI, wifi_in,
                             "Spectral Classifier: Found Wi-Fi interference on span 0 with RSSI 20\n"
                             "Spectral Classifier: No WiFi interference on span 0\n"};
const detector_world FHSS = {"FHSS", QON_INTF_FHSS, hops_in,
                             "Spectral Classifier: Found FHSS interference on span 0\n"
                             "Spectral Classifier: No FHSS interference on span 0\n"};

// lapsed_at is expected on the closing quiet sample, the last message of the stream, or -1 where
// nothing was declared.
struct short_span_case {
    const detector_world* detector;
    int bins;
    int declared_at;    // -1: nothing is printed
    int lapsed_at;
};

// Only the oven detector needs ten bins (its edge sums); the others run on
// every span their shapes fit: the CW centre region (3 or 4 bins), the hop
// centre triplet (3), a Wi-Fi segment whose centre quartet differs from its
// edge quartets (10).
TEST_F(ClassifierTest, ShortSpansReachEveryDetectorTheirShapesFit)
{
    // The indices follow from the stream lengths and do not change with the bin count: 26 oven
    // messages, 200 tones, 2 Wi-Fi samples or 42 hop messages, then the quiet sample. What varies
    // is the smallest span that declares: 11 bins for the oven, 3 for CW and FHSS, 10 for Wi-Fi.
    const short_span_case cases[] = {
        {&OVEN, 2, -1, -1},  {&OVEN, 3, -1, -1},    {&OVEN, 4, -1, -1},    {&OVEN, 8, -1, -1},
        {&OVEN, 9, -1, -1},  {&OVEN, 10, -1, -1},   {&OVEN, 11, 25, 26},   {&OVEN, 64, 25, 26},
        {&CW, 2, -1, -1},    {&CW, 3, 185, 200},    {&CW, 4, 185, 200},    {&CW, 8, 185, 200},
        {&CW, 9, 185, 200},  {&CW, 10, 185, 200},   {&CW, 11, 185, 200},   {&CW, 64, 185, 200},
        {&WIFI, 2, -1, -1},  {&WIFI, 3, -1, -1},    {&WIFI, 4, -1, -1},    {&WIFI, 8, -1, -1},
        {&WIFI, 9, -1, -1},  {&WIFI, 10, 1, 2},     {&WIFI, 11, 1, 2},     {&WIFI, 64, 1, 2},
        {&FHSS, 2, -1, -1},  {&FHSS, 3, 41, 42},    {&FHSS, 4, 41, 42},    {&FHSS, 8, 41, 42},
        {&FHSS, 9, 41, 42},  {&FHSS, 10, 41, 42},   {&FHSS, 11, 41, 42},   {&FHSS, 64, 41, 42},
    };
    for (const short_span_case& c : cases) {
        SetUp();
        sample_stream s = c.detector->stream(c.bins);
        outcome out = run(s, c.detector->bit);
        std::string label = std::string(c.detector->name) + " on " + std::to_string(c.bins) + " bins";
        EXPECT_EQ(out.declared_at, c.declared_at) << label;
        EXPECT_EQ(out.lapsed_at, c.lapsed_at) << label;
        // Comparing the whole output also shows that no other detector reports on a stream meant
        // for this one.
        EXPECT_EQ(out.output, c.declared_at >= 0 ? c.detector->lines : "") << label;
        if (c.lapsed_at >= 0) {
            EXPECT_EQ(c.lapsed_at, static_cast<int>(s.size()) - 1) << label;
        }
    }
}

// ------------------------------------------------------ states and caps

TEST_F(ClassifierTest, AddressesWithTheSameIndexShareOneState)
{
    EXPECT_EQ(get_classifier_state(MAC_SAME_INDEX), state());
    EXPECT_NE(get_classifier_state(MAC_OTHER_INDEX), state());

    spectral_samp_msg second = wifi_sample(400000);
    memcpy(second.macaddr, MAC_SAME_INDEX, 6);
    // The two samples come from different addresses and still pair up, because both go to one
    // state. The address kept there is that of the latest sender.
    EXPECT_EQ(run({wifi_sample(0), second}, QON_INTF_WIFI).declared_at, 1);
    EXPECT_EQ(memcmp(state()->macaddr, MAC_SAME_INDEX, 6), 0);
    EXPECT_EQ(state()->in_use, 1u);
}

TEST_F(ClassifierTest, StateNeverPreparedIsNotClassified)
{
    auto from_other = [](spectral_samp_msg m) {
        memcpy(m.macaddr, MAC_OTHER_INDEX, 6);
        return m;
    };
    // These two samples would declare for STREAM_MAC. This state was wiped and never configured,
    // so it must not even be marked in use.
    outcome out = run({from_other(wifi_sample(0)), from_other(wifi_sample(400000))}, QON_INTF_WIFI);
    EXPECT_EQ(out.declared_at, -1);
    EXPECT_EQ(get_classifier_state(MAC_OTHER_INDEX)->in_use, 0u);
}

TEST_F(ClassifierTest, MessageWithoutTheSignatureIsIgnored)
{
    spectral_samp_msg m = wifi_sample(0);
    m.signature = 0xdeadbeee;
    run({m}, QON_INTF_WIFI);
    // Both fields are still zero after SetUp has configured the state, so they are set by the
    // first accepted message and show here that none was accepted.
    EXPECT_EQ(state()->in_use, 0u);
    EXPECT_EQ(state()->initialized, 0);
}

struct caps_case {
    uint8_t advanced;
    uint32_t cw, wifi, fhss_shift, mwo;
    bool weak_cw_declared;      // a tone whose region sums to 150
    bool weak_wifi_declared;    // centre 120 above the edges
};

TEST_F(ClassifierTest, ThresholdsFollowTheSpectralCapability)
{
    // Only the value 1 selects the lower thresholds; 2 is treated like 0, so the field is not a
    // plain true or false.
    const caps_case cases[] = {
        {1, 60, 20, 0, 2000, true, true},
        {0, 200, 200, 2, 3000, false, false},
        {2, 200, 200, 2, 3000, false, false},
    };
    auto weak_wifi = [](uint32_t ts) {
        spectral_samp_msg m = quiet_sample(ts, 20);
        // A level of 30 makes four centre bins sum to 120, which is above the threshold of 20 and
        // below that of 200.
        paint_wifi(m, 0, 30);
        return over_the_wire(m);
    };
    for (const caps_case& c : cases) {
        SetUp();
        configure(c.advanced, 1);
        EXPECT_EQ(state()->cw_thresh, c.cw);
        EXPECT_EQ(state()->wifi_thresh, c.wifi);
        EXPECT_EQ(state()->fhss_shift, c.fhss_shift);
        EXPECT_EQ(state()->mwo_thresh, c.mwo);

        // The region sums to 150, between the CW thresholds of 60 and 200. The three runs have the
        // timing of three_runs, so the level alone decides.
        sample_stream tones = cw_run(0, 51, 400, 150);
        append(tones, cw_run(20400, 51, 400, 150));
        append(tones, cw_run(40800, 51, 400, 150));
        EXPECT_EQ(run(tones, QON_INTF_CW).declared_at >= 0, c.weak_cw_declared) << int(c.advanced);

        // Clears what the tones left behind, so that the Wi-Fi samples meet a fresh state with the
        // same thresholds.
        SetUp();
        configure(c.advanced, 1);
        EXPECT_EQ(run({weak_wifi(0), weak_wifi(400000)}, QON_INTF_WIFI).declared_at >= 0, c.weak_wifi_declared)
            << int(c.advanced);
    }
}

// ------------------------------------------------ generation-2 messages

struct gen2_case {
    const char* name;
    uint32_t hw_gen;
    std::function<void(spectral_samp_msg&)> change;
    bool kept;
};

TEST_F(ClassifierTest, Gen2DropsSamplesTakenAcrossAGainChangeOrOnTheWrongSegment)
{
    auto second_det = [](spectral_samp_msg& m, uint8_t num_det) {
        // Copies detector 0 first, so the gain change is the only difference, and num_det alone
        // decides whether detector 1 is looked at.
        m.spans[0].det[1] = m.spans[0].det[0];
        m.spans[0].det[1].gain_change = 1;
        m.spans[0].num_det = num_det;
    };
    // A gain change counts only in generation 2, and only in detectors and spans that the
    // message's own counts cover. The segment rule depends on the mode: a normal scan is dropped
    // when the secondary flag is set, an agile scan when the primary 80 flag is.
    const gen2_case cases[] = {
        {"clean sample", 2, [](spectral_samp_msg&) {}, true},
        {"gain change", 2, [](spectral_samp_msg& m) { m.spans[0].det[0].gain_change = 1; }, false},
        {"gain change, generation 1", 1, [](spectral_samp_msg& m) { m.spans[0].det[0].gain_change = 1; }, true},
        {"gain change in the second detector", 2, [&](spectral_samp_msg& m) { second_det(m, 2); }, false},
        {"gain change in an unused detector", 2, [&](spectral_samp_msg& m) { second_det(m, 1); }, true},
        {"gain change in an unused span", 2, [](spectral_samp_msg& m) { m.spans[1].det[0].gain_change = 1; },
         true},
        {"gain change in the second span", 2,
         [](spectral_samp_msg& m) {
             m.spans[1].det[0].gain_change = 1;
             m.num_freq_spans = 2;
         },
         false},
        {"normal, primary 80 only", 2, [](spectral_samp_msg& m) { m.spans[0].det[0].pri80_indication = 1; }, true},
        {"normal, primary 80 and secondary", 2,
         [](spectral_samp_msg& m) {
             m.spans[0].det[0].pri80_indication = 1;
             m.spans[0].det[0].sec_indication = 1;
         },
         false},
        {"agile, primary 80", 2,
         [](spectral_samp_msg& m) {
             m.mode = SPECTRAL_MODE_AGILE;
             m.spans[0].det[0].pri80_indication = 1;
         },
         false},
        {"agile, secondary only", 2,
         [](spectral_samp_msg& m) {
             m.mode = SPECTRAL_MODE_AGILE;
             m.spans[0].det[0].sec_indication = 1;
         },
         true},
    };
    for (const gen2_case& c : cases) {
        SetUp();
        configure(0, c.hw_gen);
        spectral_samp_msg m = wifi_sample(0);
        c.change(m);
        classifier_process_msg(&m, state(), true);
        // A dropped message returns before the state is marked in use, which makes this field the
        // sign that the sample was kept.
        EXPECT_EQ(state()->in_use, c.kept ? 1u : 0u) << c.name;
    }
}

struct gain_case {
    const char* name;
    uint32_t hw_gen;
    bool comp;
    uint8_t agc_gain;
    int8_t rssi;
    uint8_t bin;
    uint8_t expected;
};

TEST_F(ClassifierTest, Gen2GainCompensationRescalesTheDetectorBins)
{
    // Decibels here scale amplitude, by 10^(dB/20), and the result is cut to an integer: 5 dB
    // turns 100 into 177. At the high AGC gain the amount is 28 less the RSSI, never below 0: RSSI
    // 10 gives 18 dB and 10 becomes 79, RSSI 5 gives 23 dB and 10 becomes 141. 20 would become 282
    // there and stops at 255.
    const gain_case cases[] = {
        {"low AGC gain: 5 dB", 2, true, 61, 20, 100, 177},
        {"high AGC gain, RSSI 10: 18 dB", 2, true, 62, 10, 10, 79},
        {"high AGC gain, RSSI 5: 23 dB", 2, true, 62, 5, 10, 141},
        {"clipped at 255", 2, true, 62, 5, 20, 255},
        {"RSSI 28: 0 dB", 2, true, 62, 28, 100, 100},
        {"RSSI 40: never below 0 dB", 2, true, 62, 40, 100, 100},
        {"compensation off", 2, false, 61, 20, 100, 100},
        {"generation 1", 1, true, 61, 20, 100, 100},
    };
    for (const gain_case& c : cases) {
        SetUp();
        configure(0, c.hw_gen);
        spectral_samp_msg m = quiet_sample(0, c.rssi);
        m.spans[0].det[0].agc_gain = c.agc_gain;
        // One bin more than the detector covers is filled, so that scaling one too many would
        // show.
        memset(m.bins, c.bin, STREAM_SPAN_BINS + 1);
        classifier_process_msg(&m, state(), c.comp);
        EXPECT_EQ(m.bins[0], c.expected) << c.name;
        EXPECT_EQ(m.bins[STREAM_SPAN_BINS - 1], c.expected) << c.name;
        EXPECT_EQ(m.bins[STREAM_SPAN_BINS], c.bin) << c.name << ": bin past the detector";
    }
}

struct edge_case {
    const char* name;
    uint16_t leb_start, leb_num, reb_start, reb_num;
    int scaled_bin;      // -1: nothing past the main range is scaled
};

TEST_F(ClassifierTest, Gen2GainCompensationCoversEdgeRangesInsideTheBinArray)
{
    // A range is scaled whole or not at all. 100 with 4 bins ends at 103, and 2046 with 2 ends on
    // the last bin, 2047; one more bin leaves the entire range alone. In the last row 1 + 0xffff
    // is 65536, which would be 0 in 16 bits, so the sum has to be kept wider.
    const edge_case cases[] = {
        {"left edge range", 100, 4, 0, 0, 103},
        {"right edge range", 0, 0, 2046, 2, 2047},
        {"right edge past the array", 0, 0, 2046, 3, -1},
        {"left edge starting past the array", 2048, 1, 0, 0, -1},
        {"huge edge count", 1, 0xffff, 0, 0, -1},
    };
    for (const edge_case& c : cases) {
        SetUp();
        configure(0, 2);
        spectral_samp_msg m = quiet_sample(0, 20);
        spectral_det& det = m.spans[0].det[0];
        det.agc_gain = 61;
        det.leb_start = c.leb_start;
        det.leb_num = c.leb_num;
        det.reb_start = c.reb_start;
        det.reb_num = c.reb_num;
        memset(m.bins, 100, sizeof(m.bins));
        classifier_process_msg(&m, state(), true);
        // Starts after the main range, bins 0 to 63, which is scaled in every row whether or not
        // the edge range is accepted.
        for (int i = STREAM_SPAN_BINS; i < SPECTRAL_MAX_BINS; i++) {
            bool scaled = c.scaled_bin >= 0 && i <= c.scaled_bin &&
                          i >= (c.leb_num ? c.leb_start : c.reb_start);
            ASSERT_EQ(m.bins[i], scaled ? 177 : 100) << c.name << " bin " << i;
        }
    }
}

// ---------------------------------------------------- malformed messages

struct malformed_case {
    const char* name;
    std::function<void(spectral_samp_msg&)> change;
    bool declared;
};

TEST_F(ClassifierTest, SpansTheDetectorsCannotHandleAreSkipped)
{
    // Moves the indices and not the painted bins. The last bins of the array are thus a valid span
    // that happens to be quiet, and that row fails for lack of a signal.
    auto move_span = [](uint16_t first, uint16_t last) {
        return [=](spectral_samp_msg& m) {
            m.spans[0].det[0].start_bin_idx = first;
            m.spans[0].det[0].end_bin_idx = last;
        };
    };
    const malformed_case cases[] = {
        {"end bin past the array", move_span(1985, 2048), false},
        {"end bin before the start bin", move_span(40, 30), false},
        {"nine bins", move_span(0, 8), false},    // handled, but no Wi-Fi shape in so few bins
        {"ten bins", move_span(0, 9), false},
        {"last bins of the array", move_span(1984, 2047), false},
        {"no detector count: detector 0 describes the span", [](spectral_samp_msg& m) { m.spans[0].num_det = 0; },
         true},
        {"second detector past the array",
         [](spectral_samp_msg& m) {
             m.spans[0].num_det = 2;
             m.spans[0].det[1] = m.spans[0].det[0];
             m.spans[0].det[1].end_bin_idx = 4000;
         },
         false},
        {"second detector with two detectors' count 9",
         [](spectral_samp_msg& m) {
             m.spans[0].num_det = 9;
             m.spans[0].det[1] = m.spans[0].det[0];
         },
         true},
        {"frequencies backwards",
         [](spectral_samp_msg& m) { m.spans[0].det[0].end_freq = m.spans[0].det[0].start_freq - 1; }, false},
        {"no bandwidth", [](spectral_samp_msg& m) { m.spans[0].det[0].end_freq = m.spans[0].det[0].start_freq; },
         false},
        {"span count 200: three spans at most", [](spectral_samp_msg& m) { m.num_freq_spans = 200; }, true},
        {"span count 0", [](spectral_samp_msg& m) { m.num_freq_spans = 0; }, false},
    };
    for (const malformed_case& c : cases) {
        SetUp();
        // Both samples are changed alike, so a skipped span leaves no passing sample at all.
        sample_stream s = with({wifi_sample(0), wifi_sample(400000)}, c.change);
        EXPECT_EQ(run(s, QON_INTF_WIFI).declared_at >= 0, c.declared) << c.name;
    }
}

TEST_F(ClassifierTest, HopPeakAtTheEndOfTheBinArrayReadsNothingPastIt)
{
    spectral_samp_msg m = quiet_sample(0, 20);
    m.spans[0].det[0].start_bin_idx = SPECTRAL_MAX_BINS - STREAM_SPAN_BINS;
    m.spans[0].det[0].end_bin_idx = SPECTRAL_MAX_BINS - 1;
    // The peak is at bin 2044, so its right triplet would be 2046 to 2048, while the array ends at
    // 2047. The hop still has to be accepted, and its peak is stored relative to the span: 2044 -
    // 1984 = 60.
    m.bins[SPECTRAL_MAX_BINS - 4] = 200;    // right triplet would reach one bin past the array
    run({m}, QON_INTF_FHSS);
    EXPECT_EQ(state()->span[0].fhss.hops[0].active, 1);
    EXPECT_EQ(state()->span[0].fhss.hops[0].peak_bin, STREAM_SPAN_BINS - 4);
}

}  // namespace
