// Wireless-extensions scan results: accumulation of the decoded events into
// the scan list, and the stream walk over hostile buffers.
#include <gtest/gtest.h>

// clang-format off
#include <net/if.h>
#include <linux/wireless.h>
// clang-format on

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qon_log.h"
#include "qon_scan.h"
#include "scan_fixture.h"

using namespace scan_fixture;

namespace {

const uint8_t mac_a[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t mac_b[6] = {0x02, 0x66, 0x77, 0x88, 0x99, 0xaa};

struct wext_scan : ::testing::Test {
    QON_INFO_T* pqon = get_pqon(0);
    guarded_buffer guarded{65536};

    void SetUp() override { reset_radio(pqon); }

    // Walks the stream from memory that ends at an unmapped page.
    int walk(const bytes& stream, int we_version = 22)
    {
        return qon_walk_scan_stream(pqon, guarded.place(stream), stream.size(), range(we_version));
    }

    std::string walk_logged(const bytes& stream)
    {
        qon_get_pdev()->pconf.debug_module_bitmap = QON_MOD_SCAN;
        ::testing::internal::CaptureStdout();
        walk(stream);
        return ::testing::internal::GetCapturedStdout();
    }

    const QON_SCAN_ENTRY_T& entry(int i) const { return pqon->slist.elem[i]; }
    const QON_CHANNEL_T& chan(int32_t band, int32_t num) { return *qon_find_band_chan(pqon, band, num); }
};

bytes text(const std::string& s)
{
    return bytes(s.begin(), s.end());
}

TEST_F(wext_scan, first_bss_lands_in_entry_2)
{
    wext_stream s;
    s.ap(mac_a).mode(3).essid(text("home")).freq_mhz(5180).qual(0xc4, 0xa1, 0x0e);
    s.genie(concat({ht_op(36, 1, true), vht_op(1, 42, 0)}));
    s.ap(mac_b).freq_mhz(2437);
    EXPECT_EQ(walk(s.data()), 1);

    EXPECT_EQ(entry(0).is_valid, 0);
    EXPECT_EQ(entry(1).is_valid, 0);
    const QON_SCAN_ENTRY_T& e = entry(2);
    EXPECT_EQ(memcmp(e.bssid, mac_a, 6), 0);
    EXPECT_EQ(e.is_valid, 1);
    EXPECT_DOUBLE_EQ(e.freq, 5180.0);
    EXPECT_EQ(e.channel, 36);
    EXPECT_EQ(e.band, QON_BAND_5G);
    EXPECT_EQ(e.mode, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.ssid)), "home");
    EXPECT_EQ(e.ssid_length, 4);
    EXPECT_EQ(e.rssi, 35);   // -60 dBm over -95 dBm
    EXPECT_EQ(e.is_filled, 1);
    EXPECT_EQ(e.vht_chan_width, 1);
    EXPECT_EQ(memcmp(entry(3).bssid, mac_b, 6), 0);
    EXPECT_EQ(entry(3).channel, 6);

    // Each stored BSS counts with the configured weight.
    const QON_CHANNEL_T& c36 = chan(QON_BAND_5G, 36);
    EXPECT_EQ(c36.num_obss, 1);
    EXPECT_EQ(c36.num_obss_80, 1);
    EXPECT_EQ(c36.num_obss_20, 0);
    EXPECT_DOUBLE_EQ(c36.wpf_sum, 1.0);
    EXPECT_DOUBLE_EQ(c36.wpf_sum_80, 1.0);
    EXPECT_EQ(chan(QON_BAND_5G, 40).num_sec20, 1);
    EXPECT_EQ(chan(QON_BAND_2_4G, 6).num_obss_20, 1);
    EXPECT_DOUBLE_EQ(chan(QON_BAND_2_4G, 6).wpf_sum_20, 1.0);
    EXPECT_EQ(obss_faults(pqon), "");
}

TEST_F(wext_scan, configured_weight)
{
    qon_get_pdev()->pconf.rssi_weightage = 0.2;
    qon_get_pdev()->pconf.bss_count_weightage = 0.7;
    wext_stream s;
    s.ap(mac_a).freq_mhz(5180).ap(mac_b).freq_mhz(5180);
    walk(s.data());
    EXPECT_EQ(chan(QON_BAND_5G, 36).num_obss, 2);
    EXPECT_NEAR(chan(QON_BAND_5G, 36).wpf_sum, 1.8, 1e-9);
    EXPECT_NEAR(pqon->last_wpf, 0.9, 1e-9);
}

TEST_F(wext_scan, quality_flags)
{
    const struct {
        uint8_t level, noise, updated;
        int8_t rssi;
        uint8_t is_filled;
    } rows[] = {
        {0xc4, 0xa1, 0x0e, 35, 1},     // level, noise updated, dBm
        {0xc4, 0xa1, 0x0f, 35, 1},     // quality updated too
        {0xc4, 0xa1, 0x0a, -128, 0},   // noise not updated
        {0xc4, 0xa1, 0x0c, -128, 0},   // level not updated
        {0xc4, 0xa1, 0x06, -128, 0},   // not in dBm
        {0xc4, 0xa1, 0x00, -128, 0},
        {0xff, 0x00, 0x0e, 127, 1},    // kept inside the field
        {0x00, 0xff, 0x0e, -128, 1},
    };
    for (const auto& r : rows) {
        reset_radio(pqon);
        wext_stream s;
        s.ap(mac_a).freq_mhz(5180).qual(r.level, r.noise, r.updated);
        walk(s.data());
        EXPECT_EQ(entry(2).rssi, r.rssi) << int(r.updated);
        EXPECT_EQ(entry(2).is_filled, r.is_filled) << int(r.updated);
    }
}

TEST_F(wext_scan, mode_and_essid)
{
    const struct {
        uint32_t mode;
        int32_t stored;
    } modes[] = {{0, 0}, {3, 3}, {6, 6}, {7, 7}, {1000, 7}};
    for (const auto& m : modes) {
        reset_radio(pqon);
        wext_stream s;
        s.ap(mac_a).mode(m.mode);
        walk(s.data());
        EXPECT_EQ(entry(2).mode, m.stored) << m.mode;
    }

    const std::string full(32, 'x');
    const struct {
        std::string ssid;
        std::string stored;
        uint8_t length;
    } ssids[] = {
        {"home", "home", 4},
        {full, full, 32},
        {full + "y", full, 32},   // longer than an SSID: at most 32 bytes
        {"", "", 0},
    };
    for (const auto& r : ssids) {
        reset_radio(pqon);
        wext_stream s;
        s.ap(mac_a).essid(text(r.ssid));
        walk(s.data());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry(2).ssid), entry(2).ssid_length), r.stored);
        EXPECT_EQ(entry(2).ssid_length, r.length);
    }
}

TEST_F(wext_scan, unmapped_frequency_drops_the_bss)
{
    wext_stream s;
    s.ap(mac_a).freq_mhz(5930).qual(0xc4, 0xa1, 0x0e).genie(ht_op(36, 1, true));
    s.ap(mac_b).freq(1, 30000);   // a frequency beyond any number
    s.ap(mac_a).freq(-518000000, 1);
    EXPECT_EQ(walk_logged(s.data()),
              "qon: Unable to map frequency 5930 to recognized band. Skipping scan entry.\n"
              "qon: Unable to map frequency 0 to recognized band. Skipping scan entry.\n"
              "qon: Unable to map frequency 0 to recognized band. Skipping scan entry.\n"
              "qon: \n");
    EXPECT_EQ(entry(2).is_valid, 0);
    EXPECT_EQ(entry(2).is_filled, 0);
    EXPECT_EQ(entry(2).ht_present, 0);
    EXPECT_EQ(entry(3).is_valid, 0);
    EXPECT_EQ(entry(4).is_valid, 0);
    EXPECT_EQ(obss_faults(pqon), "");
}

TEST_F(wext_scan, events_outside_a_placed_bss_are_ignored)
{
    wext_stream s;
    s.freq_mhz(5180).genie(ht_op(36, 1, true));        // before any address
    s.ap(mac_a).genie(ht_op(36, 1, true)).freq_mhz(5180);   // elements before the frequency
    s.freq_mhz(5200);                                    // a second frequency
    walk(s.data());
    EXPECT_EQ(entry(1).is_valid, 0);
    EXPECT_EQ(entry(1).freq, 0.0);
    EXPECT_EQ(entry(2).ht_present, 0);
    EXPECT_EQ(entry(2).channel, 36);
    EXPECT_EQ(chan(QON_BAND_5G, 36).num_obss, 1);
    EXPECT_EQ(chan(QON_BAND_5G, 40).num_obss, 0);
    EXPECT_EQ(obss_faults(pqon), "");
}

TEST_F(wext_scan, database_full)
{
    wext_stream s;
    for (int i = 0; i < 128; i++) {
        const uint8_t mac[6] = {0x02, 0, 0, 0, 0, static_cast<uint8_t>(i)};
        s.ap(mac).freq_mhz(5180);
    }
    std::string out = walk_logged(s.data());
    // The 126th address fills entry 127; its frequency and the two BSSs
    // after it (five events) are refused.
    size_t refused = 0;
    for (size_t pos = 0; (pos = out.find("qon: error : scan database full\n", pos)) != std::string::npos; pos++) {
        refused++;
    }
    EXPECT_EQ(refused, 5u);
    EXPECT_EQ(entry(127).is_valid, 1);
    EXPECT_EQ(entry(127).bssid[5], 125);
    EXPECT_EQ(entry(127).freq, 0.0);
    EXPECT_EQ(entry(126).freq, 5180.0);
    EXPECT_EQ(chan(QON_BAND_5G, 36).num_obss, 125);
}

TEST_F(wext_scan, database_full_is_a_major_message)
{
    QON_SCAN_STATE_T state = {127};
    iw_event ev{};
    ev.cmd = SIOCGIWAP;
    qon_get_pdev()->pconf.debug_module_bitmap = QON_MOD_SCAN;
    qon_get_pdev()->pconf.debug_level = QON_LOG_MAJOR;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(qon_update_scan_results(pqon, &ev, &state, range()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "qon: error : scan database full\n");
    EXPECT_EQ(state.ap_num, 127);
}

TEST_F(wext_scan, unknown_and_multi_value_events_are_skipped)
{
    bytes rates;
    for (int r : {6000000, 12000000, 24000000}) {
        iw_param p{};
        p.value = r;
        const auto* raw = reinterpret_cast<const uint8_t*>(&p);
        rates.insert(rates.end(), raw, raw + sizeof(p));
    }
    wext_stream s;
    s.ap(mac_a).raw(0x8bff, {1, 2, 3, 4}).raw(SIOCGIWRATE, rates).raw(IWEVCUSTOM, {4, 0, 0, 0, 't', 's', 'f', '='});
    s.freq_mhz(5180);
    EXPECT_EQ(walk(s.data()), 1);
    EXPECT_EQ(entry(2).channel, 36);
}

TEST_F(wext_scan, malformed_event_ends_the_walk)
{
    const struct {
        const char* name;
        bytes tail;
    } rows[] = {
        {"length no larger than the header", wext_stream().raw(SIOCGIWFREQ, {}, 4).data()},
        {"length past the end of the buffer", wext_stream().raw(IWEVGENIE, {100, 0, 0, 0}, 200).data()},
        {"fixed part shorter than its type", wext_stream().raw(SIOCGIWFREQ, {1, 2, 3, 4}).data()},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        reset_radio(pqon);
        wext_stream s;
        s.ap(mac_a).freq_mhz(5180);
        bytes stream = concat({s.data(), r.tail, wext_stream().ap(mac_b).freq_mhz(5200).data()});
        EXPECT_EQ(walk(stream), 0);
        EXPECT_EQ(entry(2).channel, 36);   // kept
        EXPECT_EQ(entry(3).is_valid, 0);   // never reached
    }
}

// Streams that make libiw read past its buffer when it is handed the whole
// stream: each one ends at an unmapped page here, so a read past it faults.
TEST_F(wext_scan, hostile_streams_stay_inside_the_buffer)
{
    const bytes rows[] = {
        // A point event claiming a payload longer than the stream.
        wext_stream().raw(IWEVGENIE, {100, 0, 0, 0, 61, 22}, 200).data(),
        // Value events whose length makes libiw skip 4 bytes of 64-bit padding.
        wext_stream().raw(SIOCGIWFREQ, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).data(),
        wext_stream().raw(IWEVQUAL, {1, 2, 3, 4, 5, 6, 7, 8}).data(),
        wext_stream().raw(SIOCGIWFREQ, {1, 2, 3, 4, 5, 6, 7, 8}, 16).data(),
        // A point event whose fixed part ends the stream.
        wext_stream().raw(IWEVGENIE, {5, 0, 0, 0}, 100).data(),
        wext_stream().raw(IWEVQUAL, {1, 2, 3, 4}, 12).data(),
        // A point event with 64-bit padding before its payload.
        wext_stream().raw(IWEVGENIE, {10, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0, 61, 4, 1, 2, 3, 4}).data(),
        // A point event whose payload length does not match its event.
        wext_stream().raw(SIOCGIWESSID, {200, 0, 1, 0, 'a', 'b', 'c'}).data(),
        wext_stream().raw(SIOCGIWESSID, {3, 0, 1, 0, 'a', 'b'}).data(),
    };
    for (const auto& tail : rows) {
        reset_radio(pqon);
        bytes stream = concat({wext_stream().ap(mac_a).freq_mhz(5180).data(), tail});
        walk(stream);
        EXPECT_EQ(entry(2).channel, 36);
    }

    // A point event of a version-16 stream that libiw realigns for 64-bit
    // hosts: it writes past its event record unless given room.
    reset_radio(pqon);
    const bytes realigned = wext_stream()
                                .raw(IWEVGENIE, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0,
                                                 61, 2, 1, 2})
                                .data();
    walk(concat({wext_stream().ap(mac_a).data(), realigned}), 16);
    EXPECT_EQ(entry(2).ht_present, 0);

    // Random mutations of a realistic stream, every wireless-extensions
    // version the backend scans with.
    std::mt19937 rng(7);
    const bytes good = realistic_stream(8);
    for (int i = 0; i < 3000; i++) {
        bytes b = good;
        b.resize(rng() % (b.size() + 1));
        for (int k = 0, n = static_cast<int>(rng() % 8); k < n && !b.empty(); k++) {
            b[rng() % b.size()] = static_cast<uint8_t>(rng());
        }
        reset_radio(pqon);
        walk(b, 16 + static_cast<int>(rng() % 7));
        EXPECT_EQ(obss_faults(pqon), "");
    }
}

TEST_F(wext_scan, realistic_stream)
{
    EXPECT_EQ(walk(realistic_stream(126)), 1);
    int stored = 0;
    for (const auto& e : pqon->slist.elem) {
        stored += e.is_valid;
    }
    EXPECT_EQ(stored, 126);
    EXPECT_EQ(obss_faults(pqon), "");
    EXPECT_EQ(entry(2).hecap_present, 1);
}

}  // namespace
