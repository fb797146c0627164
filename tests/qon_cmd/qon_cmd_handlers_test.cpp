// The GET_STATE and SET_CHANNEL_SELECTION_MODE handlers over a UDP server
// on loopback, with radio contexts prepared directly.
#include <gtest/gtest.h>

#include <functional>

#include "cmd_fixture.h"

using namespace cmd_test;

namespace {

bytes state_req(uint8_t band)
{
    // The length of 6 is the 4-byte header plus the band and a channelConfig of 0, so the request
    // is well formed and the answer depends on the radios alone.
    return request(8, 0x42, 6, {band, 0});
}

// ---------------------------------------------------------------- state

struct state_case {
    const char* name;
    // Run after the fixture has reset the shared device, so a row starts without radios and adds
    // its own.
    std::function<void(QON_DEV_T*)> world;
    uint8_t band;
    uint8_t status;
    uint8_t state;
};

// Radio 0 serves band 0 and radio 1 band 1, which leaves band 2 without a radio. Marking the loop
// as running matters: without it a served band reports state 0 instead of 1, and an unserved band
// is answered with status 0 instead of 3.
void two_radios(QON_DEV_T* dev)
{
    add_radio(dev, QON_BAND_2_4G, {1, 6, 11});
    add_radio(dev, QON_BAND_5G, {36, 40, 44, 48});
    dev->loop_running = 1;
}

const state_case state_cases[] = {
    {"served_band_idle", two_radios, 0, 0, 1},
    {"second_radio_serves_5ghz", two_radios, 1, 0, 1},
    {"unserved_band_while_running", two_radios, 2, 3, 0},
    {"before_the_loop_served_band_state_0",
     [](QON_DEV_T* d) { add_radio(d, QON_BAND_2_4G, {1, 6, 11}); }, 0, 0, 0},
    {"before_the_loop_unserved_band_is_no_error",
     [](QON_DEV_T* d) { add_radio(d, QON_BAND_2_4G, {1, 6, 11}); }, 2, 0, 0},
    {"spectral_scan_in_progress",
     [](QON_DEV_T* d) {
         two_radios(d);
         d->radio[0].activity_state = QON_ACTIVITY_SPECTRAL_SCAN;
     },
     0, 0, 2},
    {"80211_scan_in_progress",
     [](QON_DEV_T* d) {
         two_radios(d);
         d->radio[1].activity_state = QON_ACTIVITY_80211_SCAN;
     },
     1, 0, 3},
    {"multi_band_radio_first_fails_the_lookup",
     [](QON_DEV_T* d) {
         two_radios(d);
         // With a second candidate band on radio 0 the lookup ends there with 255, although radio
         // 1, further on, serves the band asked for.
         d->radio[0].band_info[QON_BAND_6G].is_candidate = 1;
     },
     1, 255, 0},
    {"radio_without_band_is_skipped",
     [](QON_DEV_T* d) {
         two_radios(d);
         // With no candidate band at all radio 0 is passed over, and radio 1 still answers.
         d->radio[0].band_info[QON_BAND_2_4G].is_candidate = 0;
     },
     1, 0, 1},
    {"radios_beyond_num_radios_are_not_asked",
     [](QON_DEV_T* d) {
         two_radios(d);
         d->pconf.num_radios = 1;
     },
     1, 3, 0},
    {"num_radios_above_four_reads_four",
     [](QON_DEV_T* d) {
         two_radios(d);
         // A count of 200 must be capped to the radio array. Band 2 has no radio, so the lookup
         // runs through the whole capped range before it answers 3.
         d->pconf.num_radios = 200;
     },
     2, 3, 0},
};

class state_handler : public ::testing::TestWithParam<state_case> {};

TEST_P(state_handler, answers)
{
    const state_case& c = GetParam();
    server_fixture srv(1);
    c.world(srv.dev());
    ::testing::internal::CaptureStdout();
    decoded_reply r = srv.ask(state_req(c.band));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.state, c.state);
}

INSTANTIATE_TEST_SUITE_P(table, state_handler, ::testing::ValuesIn(state_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// ------------------------------------------------------ selection mode

struct mode_case {
    const char* name;
    bytes body;   // band, channelConfig, selectionMode, homeChannel
    uint8_t status;
    int radio;    // the radio whose fields change, -1 none
};

// A home channel of 0 is in no radio's list and still succeeds. Any other value must be in the
// list of the radio serving the band: 44 is in radio 1's, while 6 is only in radio 0's and is
// refused for band 1.
const mode_case mode_cases[] = {
    {"no_home_channel_always_succeeds", {0, 2, 3, 0}, 0, 0},
    {"home_channel_in_the_list", {1, 4, 1, 44}, 0, 1},
    {"home_channel_of_another_radio", {1, 4, 1, 6}, 3, -1},
    {"home_channel_not_supported", {0, 0, 1, 14}, 3, -1},
    {"selection_mode_4", {0, 0, 4, 0}, 3, -1},
    {"band_without_radio", {2, 0, 0, 0}, 3, -1},
    {"band_3", {3, 0, 0, 0}, 3, -1},
    {"channel_config_8", {0, 8, 0, 0}, 3, -1},
};

class mode_handler : public ::testing::TestWithParam<mode_case> {};

TEST_P(mode_handler, sets_only_on_success)
{
    const mode_case& c = GetParam();
    server_fixture srv(1);
    two_radios(srv.dev());
    // Slots without a radio are marked too, so a write to the wrong one shows. The markers 7, 99
    // and 9 occur in none of the request bodies.
    for (QON_INFO_T& r : srv.dev()->radio) {
        r.channel_width = 7;
        r.home_channel = 99;
        r.sel_mode = 9;
    }
    ::testing::internal::CaptureStdout();
    decoded_reply r = srv.ask(request(0, 0x10, 8, c.body));
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status, c.status);
    for (int i = 0; i < QON_MAX_RADIOS; i++) {
        const QON_INFO_T& pqon = srv.dev()->radio[i];
        // A refused row has radio -1, which matches no index, so all slots must still hold their
        // markers.
        if (i == c.radio) {
            EXPECT_EQ(pqon.channel_width, c.body[1]);
            EXPECT_EQ(pqon.sel_mode, c.body[2]);
            EXPECT_EQ(pqon.home_channel, c.body[3]);
        } else {
            EXPECT_EQ(pqon.channel_width, 7) << "radio " << i;
            EXPECT_EQ(pqon.home_channel, 99) << "radio " << i;
            EXPECT_EQ(pqon.sel_mode, 9) << "radio " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(table, mode_handler, ::testing::ValuesIn(mode_cases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
