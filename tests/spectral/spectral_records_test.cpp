// The spectral records' wire codec: every field lands at the driver's
// offset, little-endian; short buffers are refused and touch nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "spectral_records.h"

namespace {

// One run of expected bytes. A run may span several neighbouring fields, so {0, {1, 2, 3, 4}}
// checks four one-byte fields at once.
struct field_bytes {
    size_t offset;
    std::vector<uint8_t> bytes;
};

// Compares the listed offsets and nothing between them. The indexing is unchecked, so each run
// must end inside wire; the tests assert the encoded length before calling this.
void expect_bytes(const std::vector<uint8_t>& wire, const std::vector<field_bytes>& fields)
{
    for (const field_bytes& f : fields) {
        for (size_t i = 0; i < f.bytes.size(); i++) {
            EXPECT_EQ(wire[f.offset + i], f.bytes[i]) << "offset " << f.offset + i;
        }
    }
}

// Decoding the wire form and encoding it again gives the same bytes.
template <class Rec>
std::vector<uint8_t> reencode(const std::vector<uint8_t>& wire,
                              bool (*decode)(const uint8_t*, size_t, Rec*),
                              size_t (*encode)(const Rec*, uint8_t*, size_t))
{
    // Zeroed first, so a field that decode fails to fill is encoded as 0 and differs from any
    // nonzero byte in wire.
    Rec rec{};
    EXPECT_TRUE(decode(wire.data(), wire.size(), &rec));
    // The filler exposes bytes that encode skips: a padding byte left unwritten stays 0xaa where
    // wire holds 0.
    std::vector<uint8_t> again(wire.size(), 0xaa);
    EXPECT_EQ(encode(&rec, again.data(), again.size()), wire.size());
    return again;
}

spectral_caps sample_caps()
{
    // Neighbouring one-byte fields get different values, so two swapped fields show up, and the
    // wider values have unequal bytes, so a wrong byte order does too.
    spectral_caps c{};
    c.phy_diag_cap = 1;
    c.radar_cap = 2;
    c.spectral_cap = 3;
    c.advanced_spectral_cap = 4;
    c.hw_gen = 0x01020304;
    c.is_scaling_params_populated = 5;
    c.formula_id = 0x0a0b;
    c.low_level_offset = -2;
    c.high_level_offset = 0x1234;
    // Needs both bytes: -300 is 0xfed4, on the wire d4 fe. Keeping only the low byte would give
    // -44.
    c.rssi_thr = -300;
    c.default_agc_max_gain = 6;
    c.agile_spectral_cap = 7;
    c.agile_spectral_cap_160 = 8;
    c.agile_spectral_cap_80p80 = 9;
    c.agile_spectral_cap_320 = 10;
    c.num_detectors_20mhz = 0x11;
    c.num_detectors_40mhz = 0x22;
    c.num_detectors_80mhz = 0x33;
    c.num_detectors_160mhz = 0x44;
    c.num_detectors_80p80mhz = 0x55;
    c.num_detectors_320mhz = 0xa1b2c3d4;
    return c;
}

TEST(SpectralRecords, CapsFieldsAtTheDriversOffsets)
{
    spectral_caps c = sample_caps();
    std::vector<uint8_t> wire(SPECTRAL_CAPS_LEN);
    ASSERT_EQ(spectral_caps_encode(&c, wire.data(), wire.size()), SPECTRAL_CAPS_LEN);
    // The five one-byte fields from 18 hold 6 to 10 and end at 22; the zero at 23 is padding that
    // puts the four-byte detector counts on 24. Four of those take 16 bytes, which places the
    // 80p80 count at 40.
    expect_bytes(wire, {
                           {0, {1, 2, 3, 4}},
                           {4, {0x04, 0x03, 0x02, 0x01}},
                           {8, {5, 0}},
                           {10, {0x0b, 0x0a}},
                           {12, {0xfe, 0xff}},
                           {14, {0x34, 0x12}},
                           {16, {0xd4, 0xfe}},
                           {18, {6, 7, 8, 9, 10, 0}},
                           {24, {0x11, 0, 0, 0, 0x22, 0, 0, 0}},
                           {40, {0x55, 0, 0, 0}},
                           {44, {0xd4, 0xc3, 0xb2, 0xa1}},
                       });
    EXPECT_EQ(reencode(wire, spectral_caps_decode, spectral_caps_encode), wire);

    // The round trip alone would pass if both directions mixed up the same two fields, so some
    // decoded values are also checked by name, including a negative one and one with its top bit
    // set.
    spectral_caps back{};
    ASSERT_TRUE(spectral_caps_decode(wire.data(), wire.size(), &back));
    EXPECT_EQ(back.hw_gen, 0x01020304u);
    EXPECT_EQ(back.rssi_thr, -300);
    EXPECT_EQ(back.num_detectors_320mhz, 0xa1b2c3d4u);
}

TEST(SpectralRecords, ParamsFieldsAtTheDriversOffsets)
{
    spectral_params p{};
    p.fft_period = 0x0102;
    p.unnamed_10 = 0x0a0a;
    p.priority = 1;
    p.fft_size = 9;
    p.restart_ena = 1;
    p.noise_floor_ref = -96;
    p.rssi_thr = -1;
    p.chn_mask = 0xbeef;
    // Index 17 checks the element size as well as the start: 44 + 17 * 2 = 78, where the expected
    // bytes 88 77 stand.
    p.unnamed_44[17] = 0x7788;
    std::vector<uint8_t> wire(SPECTRAL_PARAMS_LEN);
    ASSERT_EQ(spectral_params_encode(&p, wire.data(), wire.size()), SPECTRAL_PARAMS_LEN);
    // The run at 12 reads in pairs: priority 1 at 12, fft_size 9 at 14, zeros at 16 and
    // restart_ena 1 at 18. The negative noise floor -96 is 0xffa0, so a0 comes first.
    expect_bytes(wire, {
                           {0, {0x02, 0x01}},
                           {10, {0x0a, 0x0a}},
                           {12, {1, 0, 9, 0, 0, 0, 1, 0}},
                           {20, {0xa0, 0xff}},
                           {32, {0xff, 0xff}},
                           {42, {0xef, 0xbe}},
                           {78, {0x88, 0x77}},
                       });
    EXPECT_EQ(reencode(wire, spectral_params_decode, spectral_params_encode), wire);
}

spectral_samp_msg sample_msg()
{
    spectral_samp_msg m{};
    m.signature = SPECTRAL_SIGNATURE;
    m.target_reset_count = 7;
    m.primary_frequency = 2437;
    m.sscan_cfreq1 = 2442;
    m.sscan_cfreq2 = 5180;
    m.num_fft_bins = 2048;
    // Both indexes are nonzero, so a wrong span size or a wrong detector size moves these fields
    // away from their expected offsets.
    spectral_det& d = m.spans[1].det[1];
    d.start_freq = 2427;
    d.end_freq = 2447;
    d.timestamp = 0x11223344;
    d.reset_delay = 0x55;
    d.leb_num = 3;
    d.leb_start = 0x0102;
    d.reb_num = 4;
    d.reb_start = 0x0304;
    d.start_bin_idx = 0x0506;
    d.end_bin_idx = 0x0708;
    d.nf = -95;
    d.rssi = -3;
    d.agc_gain = 62;
    d.gain_change = 1;
    d.pri80_indication = 1;
    d.sec_indication = 1;
    d.blanking_status = 9;
    m.spans[2].num_det = 2;
    const uint8_t mac[6] = {0x00, 0x03, 0x7f, 0x12, 0x34, 0x56};
    memcpy(m.macaddr, mac, 6);
    m.mode = SPECTRAL_MODE_AGILE;
    m.operating_channel_width = 2;
    m.sscan_channel_width = 9;
    m.dcs_enabled = SPECTRAL_DCS_CW | SPECTRAL_DCS_WLAN;
    m.int_type = SPECTRAL_MSG_WLAN_INTF;
    m.num_freq_spans = 3;
    // Marking the first and last bin pins both ends of the array: it starts at 401, and 401 + 2047
    // = 2448.
    m.bins[0] = 0x10;
    m.bins[2047] = 0xff;
    return m;
}

TEST(SpectralRecords, SampleMessageFieldsAtTheDriversOffsets)
{
    spectral_samp_msg m = sample_msg();
    std::vector<uint8_t> wire(SPECTRAL_SAMP_MSG_LEN);
    ASSERT_EQ(spectral_samp_msg_encode(&m, wire.data(), wire.size()), SPECTRAL_SAMP_MSG_LEN);
    // Spans start at 32. Each is two 56-byte detectors and a four-byte num_det, 116 bytes in all,
    // so this detector starts at 204.
    const size_t det = 32 + 116 + 56;    // span 1, detector 1
    // Frequencies are four bytes wide: 2437 is 0x0985, so 85 09 00 00. The last span's num_det is
    // at 32 + 232 + 112 = 376 and ends at 380, where eight reserved bytes lead up to the MAC
    // address at 388. In the run at 394, the zero in fourth place is the reserved byte 397.
    expect_bytes(wire, {
                           {0, {0xef, 0xbe, 0xad, 0xde}},
                           {4, {7, 0, 0, 0}},
                           {8, {0x85, 0x09, 0, 0}},
                           {20, {0x8a, 0x09, 0, 0, 0x3c, 0x14, 0, 0}},
                           {28, {0, 0x08, 0, 0}},
                           {det + 0, {0x7b, 0x09, 0, 0, 0x8f, 0x09, 0, 0}},
                           {det + 8, {0x44, 0x33, 0x22, 0x11}},
                           {det + 28, {0x55, 0, 0, 0}},
                           {det + 32, {3, 0, 0x02, 0x01, 4, 0, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07}},
                           {det + 48, {0xa1, 0xff, 0xfd, 62, 1, 1, 1, 9}},
                           {32 + 2 * 116 + 112, {2, 0, 0, 0}},
                           {380, {0, 0, 0, 0, 0, 0, 0, 0}},
                           {388, {0x00, 0x03, 0x7f, 0x12, 0x34, 0x56}},
                           {394, {1, 2, 9, 0, 3, 2, 3}},
                           {401, {0x10}},
                           {2448, {0xff}},
                       });
    EXPECT_EQ(reencode(wire, spectral_samp_msg_decode, spectral_samp_msg_encode), wire);

    spectral_samp_msg back{};
    ASSERT_TRUE(spectral_samp_msg_decode(wire.data(), wire.size(), &back));
    EXPECT_EQ(back.spans[1].det[1].rssi, -3);
    EXPECT_EQ(back.spans[1].det[1].nf, -95);
    EXPECT_EQ(back.spans[1].det[1].end_bin_idx, 0x0708);
    EXPECT_EQ(back.num_freq_spans, 3);
}

TEST(SpectralRecords, ReservedBytesAreNotRead)
{
    std::vector<uint8_t> wire(SPECTRAL_SAMP_MSG_LEN, 0);
    // Two gaps inside the first detector, the byte after the low byte of the first span's num_det,
    // both ends of the gap before the MAC address, and the single byte at 397.
    const size_t reserved[] = {32 + 12, 32 + 44, 32 + 113, 380, 387, 397};
    for (size_t off : reserved) {
        wire[off] = 0x5a;
    }
    spectral_samp_msg back{};
    // The signature in this wire is 0 and decoding must still succeed: the codec judges the
    // length, not the content.
    ASSERT_TRUE(spectral_samp_msg_decode(wire.data(), wire.size(), &back));
    std::vector<uint8_t> again(SPECTRAL_SAMP_MSG_LEN);
    spectral_samp_msg_encode(&back, again.data(), again.size());
    // All other input bytes are zero, so a 0x5a taken into a field would come back out here.
    EXPECT_EQ(again, std::vector<uint8_t>(SPECTRAL_SAMP_MSG_LEN, 0));
}

TEST(SpectralRecords, LongerBuffersAreAcceptedAndTheirTailIgnored)
{
    spectral_samp_msg m = sample_msg();
    // The filler differs from the zeros and bins of the sample, so the byte right after the record
    // shows whether encode ran over its length.
    std::vector<uint8_t> wire(SPECTRAL_SAMP_MSG_MAX_LEN, 0x77);
    ASSERT_EQ(spectral_samp_msg_encode(&m, wire.data(), wire.size()), SPECTRAL_SAMP_MSG_LEN);
    EXPECT_EQ(wire[SPECTRAL_SAMP_MSG_LEN], 0x77) << "nothing written past the record";
    spectral_samp_msg back{};
    ASSERT_TRUE(spectral_samp_msg_decode(wire.data(), wire.size(), &back));
    EXPECT_EQ(back.bins[2047], 0xff);
}

TEST(SpectralRecords, ShortBuffersAreRefusedAndTouchNothing)
{
    // One byte short is the tightest case for the length check.
    std::vector<uint8_t> wire(SPECTRAL_SAMP_MSG_LEN - 1, 0x33);
    spectral_samp_msg m = sample_msg();
    EXPECT_EQ(spectral_samp_msg_encode(&m, wire.data(), wire.size()), 0u);
    EXPECT_EQ(wire, std::vector<uint8_t>(SPECTRAL_SAMP_MSG_LEN - 1, 0x33));

    // Filled beforehand so that a partial decode is visible: the wire is all 0x33, which would
    // replace the frequency 2437.
    spectral_samp_msg kept = sample_msg();
    EXPECT_FALSE(spectral_samp_msg_decode(wire.data(), wire.size(), &kept));
    EXPECT_EQ(kept.primary_frequency, 2437u);

    // Serves both smaller records: it is one byte short for the caps, and the params are longer
    // still, with a field at offset 78.
    uint8_t small[SPECTRAL_CAPS_LEN - 1] = {};
    spectral_caps caps = sample_caps();
    EXPECT_EQ(spectral_caps_encode(&caps, small, sizeof(small)), 0u);
    EXPECT_FALSE(spectral_caps_decode(small, sizeof(small), &caps));
    EXPECT_EQ(caps.hw_gen, 0x01020304u);
    spectral_params params{};
    EXPECT_EQ(spectral_params_encode(&params, small, sizeof(small)), 0u);
    EXPECT_FALSE(spectral_params_decode(small, sizeof(small), &params));
    // The length is sufficient here, so only a check of the pointer itself can refuse this call.
    EXPECT_FALSE(spectral_samp_msg_decode(nullptr, SPECTRAL_SAMP_MSG_LEN, &kept));
}

}  // namespace
