// The air model: what a radio senses on a channel, from small scenes.
#include "sim_air.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

// The four listed channels form one whole 80 MHz block, 5170 to 5250. The tests rely on this list,
// on channel 36 being in use and on the noise floor of -95.
const char five_ghz_radio[] = R"({"name": "wifi1", "band": "5", "channel": 36, "width": 20, "noise_floor": -95,
    "channels": [{"freq": 5180}, {"freq": 5200}, {"freq": 5220}, {"freq": 5240}]})";

// Wraps JSON fragments into a whole scene: radio is a single object, while neighbours and
// interferers are complete arrays with their brackets.
wifisim::scene scene_of(const std::string& radio, const std::string& neighbours, const std::string& interferers = "[]")
{
    wifisim::scene s;
    std::string error;
    std::string text =
        R"({"radios": [)" + radio + R"(], "neighbours": )" + neighbours + R"(, "interferers": )" + interferers + "}";
    // A failed parse is recorded but does not stop the test, because gtest's ASSERT macros cannot
    // be used in a function that returns a value.
    EXPECT_TRUE(wifisim::scene_parse(text, &s, &error)) << error << " in " << text;
    return s;
}

TEST(air, busy_free_and_proxy_of_small_scenes)
{
    const double full_20 = 20 * 234.0 / 256;
    struct Case {
        const char* what;
        const char* neighbours;
        const char* interferers;
        uint32_t freq;
        int width;
        double busy;
    };
    // Which level applies depends on where the neighbour's primary lies. Inside the sensed span,
    // -80 is heard and -85 is not; when only its secondary channels reach the span, -60 counts and
    // -70 does not. Airtimes are summed and capped, so 60 % and 70 % give 1, and a neighbour
    // without a load counts as 5 %.
    const Case cases[] = {
        {"empty air", "[]", "[]", 5180, 20, 0},
        {"co-channel, heard", R"([{"bssid": "02:00:00:00:00:01", "freq": 5180, "signal": -70, "load_percent": 30}])",
         "[]", 5180, 20, 0.3},
        {"co-channel, below the preamble level",
         R"([{"bssid": "02:00:00:00:00:01", "freq": 5180, "signal": -85, "load_percent": 30}])", "[]", 5180, 20, 0},
        {"its primary in a secondary of ours",
         R"([{"bssid": "02:00:00:00:00:01", "freq": 5200, "signal": -80, "load_percent": 30}])", "[]", 5180, 80, 0.3},
        {"its secondary on our primary, weak: energy detect only",
         R"([{"bssid": "02:00:00:00:00:01", "freq": 5220, "signal": -70, "width": 80, "load_percent": 30}])", "[]", 5180,
         20, 0},
        {"its secondary on our primary, strong",
         R"([{"bssid": "02:00:00:00:00:01", "freq": 5220, "signal": -60, "width": 80, "load_percent": 30}])", "[]", 5180,
         20, 0.3},
        {"next channel, no overlap", R"([{"bssid": "02:00:00:00:00:01", "freq": 5200, "signal": -40}])", "[]", 5180, 20,
         0},
        {"default load", R"([{"bssid": "02:00:00:00:00:01", "freq": 5180}])", "[]", 5180, 20, 0.05},
        {"airtimes add up to at most all of it",
         R"([{"bssid": "02:00:00:00:00:01", "freq": 5180, "load_percent": 60},
             {"bssid": "02:00:00:00:00:02", "freq": 5180, "load_percent": 70}])",
         "[]", 5180, 20, 1},
        {"a strong carrier", "[]", R"([{"type": "cw", "freq": 5181, "rssi": -50, "duty_percent": 20}])", 5180, 20, 0.2},
        {"a weak carrier", "[]", R"([{"type": "cw", "freq": 5181, "rssi": -70, "duty_percent": 20}])", 5180, 20, 0},
        {"a carrier beside the span", "[]", R"([{"type": "cw", "freq": 5195, "rssi": -50}])", 5180, 20, 0},
    };
    for (const Case& c : cases) {
        wifisim::scene s = scene_of(five_ghz_radio, c.neighbours, c.interferers);
        wifisim::air_span span;
        // Without a valid span the checks below would mean nothing, so a refusal ends the test
        // here.
        ASSERT_TRUE(wifisim::air_span_of(c.freq, c.width, 1, &span)) << c.what;
        wifisim::air_sense sense = wifisim::air_sense_span(s, span);
        EXPECT_NEAR(sense.busy, c.busy, 1e-9) << c.what;
        EXPECT_NEAR(sense.free, 1 - c.busy, 1e-9) << c.what;
        double efficiency = c.width == 20 ? 234.0 / 256 : 980.0 / 1024;
        // The proxy is the free share times the usable width. At 80 MHz with 30 % busy that is 0.7
        // x 80 x 980 / 1024 = 53.59.
        EXPECT_NEAR(sense.proxy, (1 - c.busy) * c.width * efficiency, 1e-9) << c.what;
        if (c.width == 20) {
            // Sensing the same span a second time must give the same value, so a call may not
            // depend on an earlier one.
            EXPECT_NEAR(wifisim::air_sense_span(s, span).proxy, (1 - c.busy) * full_20, 1e-9) << c.what;
        }
    }
}

// The sensed span is 2402 to 2422 and the neighbour covers 2412 to 2432. They overlap by half, but
// its primary channel is not ours, so it counts only from -62 upwards; -70 and -60 lie on either
// side of that.
TEST(air, partial_overlap_in_2_4_ghz_needs_energy)
{
    const char radio[] = R"({"name": "wifi0", "band": "2.4", "channels": [{"freq": 2412}]})";
    wifisim::air_span span;
    ASSERT_TRUE(wifisim::air_span_of(2412, 20, 1, &span));
    for (int signal : {-70, -60}) {
        std::string n = R"([{"bssid": "02:00:00:00:00:01", "freq": 2422, "load_percent": 40, "signal": )" +
                        std::to_string(signal) + "}]";
        EXPECT_NEAR(wifisim::air_sense_span(scene_of(radio, n), span).busy, signal >= -62 ? 0.4 : 0, 1e-9) << signal;
    }
}

TEST(air, spans_of_channels)
{
    struct Case {
        uint32_t freq;
        int width;
        int secondary;
        bool ok;
        uint32_t low, high;
    };
    // In 5 and 6 GHz the blocks are fixed, so 5200 at 40 MHz gives 5170 to 5210 even with the
    // secondary given as 1. In 2.4 GHz the sign decides: 2412 with -1 would start at 2382, below
    // the band, and is refused. 320 MHz is refused in 5 GHz and 80 MHz in 2.4 GHz.
    const Case cases[] = {
        {5180, 20, 1, true, 5170, 5190},  {5200, 40, 1, true, 5170, 5210},  {5240, 80, 1, true, 5170, 5250},
        {5300, 160, 1, true, 5170, 5330}, {5745, 80, 1, true, 5735, 5815},  {5180, 320, 1, false, 0, 0},
        {2412, 40, 1, true, 2402, 2442},  {2462, 40, -1, true, 2432, 2472}, {2412, 40, -1, false, 0, 0},
        {5955, 320, 1, true, 5945, 6265}, {6115, 160, 1, true, 6105, 6265}, {2437, 80, 1, false, 0, 0},
    };
    for (const Case& c : cases) {
        wifisim::air_span span;
        EXPECT_EQ(wifisim::air_span_of(c.freq, c.width, c.secondary, &span), c.ok) << c.freq << "/" << c.width;
        // A refused span is not looked at, so the zeros in those rows are only fillers.
        if (c.ok) {
            EXPECT_EQ(span.low, c.low) << c.freq << "/" << c.width;
            EXPECT_EQ(span.high, c.high) << c.freq << "/" << c.width;
        }
    }
}

TEST(air, neighbour_width_comes_from_its_elements_unless_given)
{
    struct Case {
        const char* neighbour;
        int width;
    };
    // VHT overrides the 40 MHz that HT alone would give, and an explicit width of 160 overrides
    // the elements.
    const Case cases[] = {
        {R"({"bssid": "02:00:00:00:00:01", "freq": 5180})", 20},
        {R"({"bssid": "02:00:00:00:00:01", "freq": 5180, "elements": {"ht": {"secondary": "above"}}})", 40},
        {R"({"bssid": "02:00:00:00:00:01", "freq": 5180,
             "elements": {"ht": {"secondary": "above"}, "vht": {"width": 1, "seg0": 42}}})", 80},
        {R"({"bssid": "02:00:00:00:00:01", "freq": 6135, "elements": {"eht": {"width": 4, "seg0": 31}}})", 320},
        {R"({"bssid": "02:00:00:00:00:01", "freq": 5180, "width": 160,
             "elements": {"ht": {"secondary": "above"}}})", 160},
    };
    for (const Case& c : cases) {
        wifisim::scene s = scene_of(five_ghz_radio, std::string("[") + c.neighbour + "]");
        ASSERT_EQ(s.neighbours.size(), 1u) << c.neighbour;
        EXPECT_EQ(s.neighbours[0].width, c.width) << c.neighbour;
    }
}

TEST(air, scene_errors_name_the_key)
{
    struct Case {
        const char* neighbours;
        const char* interferers;
        const char* error;
    };
    // A width must exist in the neighbour's band: 320 fails at 5180 and 30 fails at 2412. When a
    // required key is absent, as freq is in the last row, the error names the entry itself.
    const Case cases[] = {
        {R"([{"bssid": "02:00:00:00:00:01", "freq": 5180, "width": 320}])", "[]", "neighbours[0].width"},
        {R"([{"bssid": "02:00:00:00:00:01", "freq": 2412, "width": 30}])", "[]", "neighbours[0].width"},
        {R"([{"bssid": "02:00:00:00:00:01", "freq": 5180, "load_percent": 101}])", "[]", "neighbours[0].load_percent"},
        {"[]", R"([{"type": "laser", "freq": 2450}])", "interferers[0].type"},
        {"[]", R"([{"type": "mwo", "freq": 2450, "duty_percent": -1}])", "interferers[0].duty_percent"},
        {"[]", R"([{"type": "mwo"}])", "interferers[0]"},
    };
    for (const Case& c : cases) {
        wifisim::scene s;
        std::string error;
        // The text is put together here because scene_of expects its scene to parse.
        std::string text = std::string(R"({"radios": [)") + five_ghz_radio + R"(], "neighbours": )" + c.neighbours +
                           R"(, "interferers": )" + c.interferers + "}";
        EXPECT_FALSE(wifisim::scene_parse(text, &s, &error)) << text;
        // Only the path of the key is looked for, so the rest of the message can be reworded
        // freely.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

TEST(air, options_cover_every_width_the_list_allows_and_the_best_is_the_freest)
{
    // The loads sit in different 40 MHz halves of the block. The upper half is 10 % busy and
    // yields 0.9 x 40 x 980 / 1024 = 34.45, the whole block is 60 % busy and yields 30.63, and an
    // idle 20 MHz channel yields 18.28.
    wifisim::scene s = scene_of(five_ghz_radio, R"([{"bssid": "02:00:00:00:00:01", "freq": 5180, "load_percent": 50},
        {"bssid": "02:00:00:00:00:02", "freq": 5220, "load_percent": 10}])");
    std::vector<wifisim::air_option> options = wifisim::air_options(s, s.radios[0]);
    EXPECT_EQ(options.size(), 12u);   // four channels at 20, 40 and 80 MHz; no 160 MHz block in the list
    const wifisim::air_option* best = wifisim::air_best(options);
    ASSERT_NE(best, nullptr);
    // 90 % of 40 MHz beats 40 % of 80 MHz and all of 20 MHz.
    EXPECT_EQ(best->width, 40);
    // 5220 and 5240 share the block 5210 to 5250, and the test fixes 5220 as the primary to pick.
    EXPECT_EQ(best->freq, 5220u);
    EXPECT_NEAR(best->sense.busy, 0.1, 1e-9);

    // A 40 MHz option needs the channel 20 MHz away to be listed too. 2412 pairs with 2432 and
    // 2417 with 2437, while 2422 and 2427 would need 2442 and 2447 or 2402 and 2407.
    const char radio[] = R"({"name": "wifi0", "band": "2.4", "channels": [{"freq": 2412}, {"freq": 2417},
        {"freq": 2422}, {"freq": 2427}, {"freq": 2432}, {"freq": 2437}]})";
    // 20 MHz on each of 1..6; 40 MHz above on 1 and 2, below on 5 and 6.
    EXPECT_EQ(wifisim::air_options(scene_of(radio, "[]"), scene_of(radio, "[]").radios[0]).size(), 10u);
}

TEST(air, survey_counters_follow_the_model)
{
    // The neighbour at 5220 has no load of its own and so adds the default 5 %, and its 80 MHz
    // reach every listed channel at -55. The carrier at 5200 is exactly as strong as the noise
    // floor.
    wifisim::scene s = scene_of(five_ghz_radio,
                                R"([{"bssid": "02:00:00:00:00:01", "freq": 5180, "signal": -70, "load_percent": 30},
                                    {"bssid": "02:00:00:00:00:02", "freq": 5220, "signal": -55, "width": 80},
                                    {"bssid": "02:00:00:00:00:03", "freq": 5240, "signal": -90, "load_percent": 50}])",
                                R"([{"type": "cw", "freq": 5200, "rssi": -95, "duty_percent": 100}])");
    // Results come in the order of the radio's channel list, so index 1 is 5200 and index 3 is
    // 5240. Over a time of 2000, 30 % is 600 and 5 % is 100.
    std::vector<wifisim::scene_survey> survey = wifisim::air_survey(s, s.radios[0], 2000);
    ASSERT_EQ(survey.size(), 4u);
    const wifisim::scene_survey& c36 = survey[0];
    EXPECT_EQ(c36.freq, 5180u);
    EXPECT_TRUE(c36.in_use);
    EXPECT_EQ(c36.time, 2000u);
    EXPECT_EQ(c36.busy, 700u);   // 30 % heard, 5 % of the strong 80 MHz neighbour
    EXPECT_EQ(c36.rx, 600u);     // only what starts on this channel is received
    EXPECT_EQ(c36.tx, 0u);
    EXPECT_EQ(c36.noise, -95);
    EXPECT_FALSE(survey[1].in_use);
    EXPECT_EQ(survey[1].noise, -92);   // the carrier doubles the noise power on 40
    EXPECT_EQ(survey[3].busy, 100u);   // the weak neighbour on 48 is not heard
}

TEST(air, seeded_jitter_moves_the_survey_within_its_share)
{
    // Each channel has the same load, so without jitter the four busy times are equal and any
    // spread comes from the jitter.
    const char neighbours[] = R"([{"bssid": "02:00:00:00:00:01", "freq": 5180, "load_percent": 40},
        {"bssid": "02:00:00:00:00:02", "freq": 5200, "load_percent": 40},
        {"bssid": "02:00:00:00:00:03", "freq": 5220, "load_percent": 40},
        {"bssid": "02:00:00:00:00:04", "freq": 5240, "load_percent": 40}])";
    // Parses a new scene for each call, so nothing carries over from one survey to the next and
    // the seed alone has to reproduce the error.
    auto busy_with = [&neighbours](int jitter, uint32_t seed) {
        wifisim::scene s = scene_of(five_ghz_radio, neighbours);
        s.survey_jitter_percent = jitter;
        s.seed = seed;
        std::vector<uint64_t> busy;
        for (const wifisim::scene_survey& sv : wifisim::air_survey(s, s.radios[0], 10000)) {
            busy.push_back(sv.busy);
        }
        return busy;
    };
    EXPECT_EQ(busy_with(0, 5), std::vector<uint64_t>(4, 4000));
    std::vector<uint64_t> jittered = busy_with(25, 5);
    EXPECT_EQ(jittered, busy_with(25, 5));   // the same seed, the same error
    EXPECT_NE(jittered, busy_with(25, 6));
    EXPECT_NE(jittered, busy_with(0, 5));
    // The share is taken of the busy time, not of the survey time: 25 % of 4000 is 1000 either
    // way, which gives 3000 to 5000.
    for (uint64_t b : jittered) {
        EXPECT_GE(b, 3000u);
        EXPECT_LE(b, 5000u);
    }
}

}  // namespace
