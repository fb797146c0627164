// The simulator's spectral reports, run through the daemon's classifier:
// for each interferer kind and each 2.4 GHz channel, the verdict the
// classifier reaches after a stretch of sampled air must be exactly what
// the scene holds there. Both threshold sets are covered: the advanced
// generation-2 hardware of the cfg interface and the zeroed capabilities
// the ioctl interface leaves (no gain compensation).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "orv_classifier.h"
#include "qon_types.h"
#include "scene.h"
#include "sim.h"
#include "wifisim_client.h"

namespace {

constexpr uint64_t REPORT_US = 250;
constexpr uint64_t AIR_US = 1200000;   // sampled air per channel

struct caps_case {
    const char* name;
    uint8_t advanced;
    uint32_t hw_gen;
    int fft_size;    // what the daemon configures on each interface
};

const caps_case caps_cases[] = {
    {"cfg_advanced_gen2", 1, 2, 8},
    {"ioctl_zeroed_caps", 0, 0, 7},
};

struct scene_case {
    const char* name;
    const char* interferers;       // JSON array, or the name of a scene in sim/scenes
    std::vector<std::pair<int, uint32_t>> marks;   // channel -> verdict bits; others 0
};

constexpr uint32_t MWO = QON_INTF_MWO;
constexpr uint32_t CW = QON_INTF_CW;
constexpr uint32_t WIFI = QON_INTF_WIFI;
constexpr uint32_t FHSS = QON_INTF_FHSS;

const scene_case scene_cases[] = {
    {"nothing", "[]", {}},
    // The kitchen's oven, 2454-2474 MHz: channels 8-11 hear it.
    {"oven_near_channels_8_to_11", R"([{"type": "mwo", "freq": 2464, "bandwidth": 20, "rssi": -50}])",
     {{8, MWO}, {9, MWO}, {10, MWO}, {11, MWO}}},
    // A wide oven reaches channels 4-11; the classifier looks for ovens
    // from channel 6 (2437 MHz) up only.
    {"wide_oven", R"([{"type": "mwo", "freq": 2450, "bandwidth": 40, "rssi": -55, "mains_hz": 60}])",
     {{6, MWO}, {7, MWO}, {8, MWO}, {9, MWO}, {10, MWO}, {11, MWO}}},
    {"cw_tone_on_channel_1", R"([{"type": "cw", "freq": 2405, "rssi": -55}])", {{1, CW}}},
    {"cw_tone_between_channels", R"([{"type": "cw", "freq": 2440, "rssi": -60, "duty_percent": 30}])",
     {{5, CW}, {6, CW}, {7, CW}, {8, CW}}},
    {"bluetooth_like_hopper", R"([{"type": "fhss", "freq": 2441, "bandwidth": 78, "rssi": -50}])",
     {{1, FHSS}, {2, FHSS}, {3, FHSS}, {4, FHSS}, {5, FHSS}, {6, FHSS}, {7, FHSS}, {8, FHSS}, {9, FHSS},
      {10, FHSS}, {11, FHSS}}},
    {"wifi_bursts_on_channel_6", R"([{"type": "wifi", "freq": 2437, "rssi": -50, "duty_percent": 30}])",
     {{6, WIFI}}},
    // Too weak to count (below the energy-detect level), or switched off.
    {"weak_or_off", R"([{"type": "cw", "freq": 2412, "rssi": -70},
                        {"type": "mwo", "freq": 2455, "rssi": -40, "on": false}])", {}},
    // The shipped scenes hold what their descriptions say.
    {"kitchen_scene", "kitchen", {{8, MWO}, {9, MWO}, {10, MWO}, {11, MWO}}},
    {"cw_tone_scene", "cw-tone", {{1, CW}}},
    {"hopper_scene", "hopper",
     {{1, FHSS}, {2, FHSS}, {3, FHSS}, {4, FHSS}, {5, FHSS}, {6, FHSS}, {7, FHSS}, {8, FHSS}, {9, FHSS},
      {10, FHSS}, {11, FHSS}}},
    {"home_scene_oven_at_2450", "home", {{6, MWO}, {7, MWO}, {8, MWO}, {9, MWO}, {10, MWO}, {11, MWO}}},
};

// The scene of a case, its 2.4 GHz radio first, with the FFT size the
// daemon would configure.
wifisim::scene scene_of(const char* interferers, int fft_size)
{
    wifisim::scene s;
    std::string error;
    if (interferers[0] == '[') {
        std::string text = R"({"radios": [{"name": "wifi0", "band": "2.4", "macaddr": "02:00:00:11:22:33"}],
            "interferers": )" + std::string(interferers) + "}";
        EXPECT_TRUE(wifisim::scene_parse(text, &s, &error)) << error;
    } else {
        EXPECT_TRUE(wifisim::scene_load(wifisim_client::scene_path(interferers), &s, &error)) << error;
    }
    if (!s.radios.empty()) {
        s.radios[0].spectral_params[14] = static_cast<uint8_t>(fft_size);
    }
    return s;
}

// What the daemon makes of AIR_US of reports on one channel: the OR of the
// classifier's result after every message, as it marks the channel.
uint32_t verdict(wifisim::scene& s, int channel, const caps_case& caps, uint64_t* air_us)
{
    wifisim::scene_radio& radio = s.radios[0];
    radio.channel = channel;
    spectral_caps c{};
    c.advanced_spectral_cap = caps.advanced;
    c.hw_gen = caps.hw_gen;
    init_classifier_data(radio.mac, &c, sizeof(c));
    ORV_CLASSIFIER_T* state = get_classifier_state(radio.mac);

    uint32_t result = 0;
    for (uint64_t end = *air_us + AIR_US; *air_us < end; *air_us += REPORT_US) {
        spectral_samp_msg sent = wifisim::spectral_report(s, radio, *air_us);
        uint8_t wire[SPECTRAL_SAMP_MSG_LEN];
        EXPECT_EQ(spectral_samp_msg_encode(&sent, wire, sizeof(wire)), sizeof(wire));
        spectral_samp_msg msg;
        EXPECT_TRUE(spectral_samp_msg_decode(wire, sizeof(wire), &msg));
        classifier_process_msg(&msg, state, true);
        result |= state->intf_result;
    }
    return result;
}

class spectral_verdicts : public ::testing::TestWithParam<std::tuple<scene_case, caps_case>> {
protected:
    static void SetUpTestSuite() { init_dB_to_linear(); }
};

TEST_P(spectral_verdicts, classifier_declares_exactly_what_each_channel_hears)
{
    const auto& [sc, caps] = GetParam();
    wifisim::scene s = scene_of(sc.interferers, caps.fft_size);
    ASSERT_FALSE(s.radios.empty());
    ASSERT_EQ(s.radios[0].band, "2.4");
    uint64_t air_us = 0;
    // Channels in sweep order: each change of primary frequency resets the
    // classifier, so nothing carries from one channel to the next.
    for (int channel = 1; channel <= 11; channel++) {
        uint32_t expected = 0;
        for (const auto& [ch, bits] : sc.marks) {
            expected |= ch == channel ? bits : 0;
        }
        EXPECT_EQ(verdict(s, channel, caps, &air_us), expected) << "channel " << channel;
    }
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<scene_case, caps_case>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(sim, spectral_verdicts,
                         ::testing::Combine(::testing::ValuesIn(scene_cases), ::testing::ValuesIn(caps_cases)),
                         case_name);

TEST(spectral_report, carries_the_radio_and_its_channel)
{
    wifisim::scene s = scene_of("[]", 7);
    wifisim::scene_radio& radio = s.radios[0];
    radio.channel = 9;
    spectral_samp_msg m = wifisim::spectral_report(s, radio, 123456);
    EXPECT_EQ(m.signature, SPECTRAL_SIGNATURE);
    EXPECT_EQ(m.primary_frequency, 2452u);
    EXPECT_EQ(m.operating_channel_cfreq1, 2452u);
    EXPECT_EQ(m.num_fft_bins, 128u);
    EXPECT_EQ(m.num_freq_spans, 1);
    EXPECT_EQ(m.spans[0].num_det, 1);
    EXPECT_EQ(m.spans[0].det[0].start_freq, 2442u);
    EXPECT_EQ(m.spans[0].det[0].end_freq, 2462u);
    EXPECT_EQ(m.spans[0].det[0].end_bin_idx, 127);
    EXPECT_EQ(m.spans[0].det[0].timestamp, 123456u);
    EXPECT_EQ(m.spans[0].det[0].nf, -95);
    EXPECT_EQ(m.spans[0].det[0].rssi, 0);   // nothing above the noise floor
    EXPECT_EQ(memcmp(m.macaddr, radio.mac, 6), 0);
    EXPECT_EQ(m.int_type, SPECTRAL_MSG_SAMPLE);
}

}  // namespace
