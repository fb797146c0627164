/*
 * Converts spectral records between wire bytes and structs. Each record type has one walk() that
 * pairs offsets with fields, and the Io object passed in decides the direction: field_reader
 * stores into the fields, field_writer stores into the buffer. decode_record and encode_record
 * check pointers and length once, clear the destination and then run the walk, so the field
 * accessors do no bounds checks of their own. The public functions bind a record type to its wire
 * length.
 */
#include "spectral_records.h"

#include <cstring>
#include <type_traits>

#include "wire.h"

namespace {

// Little-endian fields at fixed offsets of a record in a byte buffer.
class field_reader {
public:
    explicit field_reader(const uint8_t* buf, size_t base = 0) : buf_(buf), base_(base) {}
    // Nested records use offsets relative to their own start; at() adds to the base, so the calls
    // can be stacked.
    field_reader at(size_t off) const { return field_reader(buf_, base_ + off); }

    void u8(size_t off, uint8_t& v) const { v = byte(off); }
    // The byte is reinterpreted as two's complement: 0xc4 (196) becomes -60.
    void s8(size_t off, int8_t& v) const { v = static_cast<int8_t>(byte(off)); }
    void u16(size_t off, uint16_t& v) const { v = wire_get_le16(buf_ + base_ + off); }
    void s16(size_t off, int16_t& v) const
    {
        // Goes through an unsigned temporary because u16 needs a uint16_t to bind to; 0xffa0 then
        // becomes -96.
        uint16_t raw;
        u16(off, raw);
        v = static_cast<int16_t>(raw);
    }
    void u32(size_t off, uint32_t& v) const { v = wire_get_le32(buf_ + base_ + off); }
    void bytes(size_t off, uint8_t* dst, size_t n) const { memcpy(dst, buf_ + base_ + off, n); }

private:
    uint8_t byte(size_t off) const { return buf_[base_ + off]; }
    const uint8_t* buf_;
    size_t base_;
};

// Has the same method names and offsets as field_reader, which is what lets one walk() accept
// either. Values are taken by value, so a const record can be written. The methods are const
// because walk() takes its Io by const reference; the bytes change through the pointer.
class field_writer {
public:
    explicit field_writer(uint8_t* buf, size_t base = 0) : buf_(buf), base_(base) {}
    field_writer at(size_t off) const { return field_writer(buf_, base_ + off); }

    void u8(size_t off, uint8_t v) const { byte(off) = v; }
    void s8(size_t off, int8_t v) const { byte(off) = static_cast<uint8_t>(v); }
    void u16(size_t off, uint16_t v) const { wire_put_le(buf_ + base_ + off, v, 2); }
    void s16(size_t off, int16_t v) const { u16(off, static_cast<uint16_t>(v)); }
    void u32(size_t off, uint32_t v) const { wire_put_le(buf_ + base_ + off, v, 4); }
    void bytes(size_t off, const uint8_t* src, size_t n) const { memcpy(buf_ + base_ + off, src, n); }

private:
    uint8_t& byte(size_t off) const { return buf_[base_ + off]; }
    uint8_t* buf_;
    size_t base_;
};

// One layout description per record serves both directions: the reader
// fills a record, the writer reads a const one. Offsets are the driver's.
template <class Rec, class Base>
concept record_of = std::is_same_v<std::remove_const_t<Rec>, Base>;

// Caps is deduced as spectral_caps when decoding and const spectral_caps when encoding; the
// constraint accepts both and selects the overload by record type. Offsets 9 and 23 are padding
// and are not visited, so they keep the zeros set before the walk.
template <class Io, record_of<spectral_caps> Caps>
void walk(const Io& io, Caps& c)
{
    io.u8(0, c.phy_diag_cap);
    io.u8(1, c.radar_cap);
    io.u8(2, c.spectral_cap);
    io.u8(3, c.advanced_spectral_cap);
    io.u32(4, c.hw_gen);
    io.u8(8, c.is_scaling_params_populated);
    io.u16(10, c.formula_id);
    io.s16(12, c.low_level_offset);
    io.s16(14, c.high_level_offset);
    io.s16(16, c.rssi_thr);
    io.u8(18, c.default_agc_max_gain);
    io.u8(19, c.agile_spectral_cap);
    io.u8(20, c.agile_spectral_cap_160);
    io.u8(21, c.agile_spectral_cap_80p80);
    io.u8(22, c.agile_spectral_cap_320);
    io.u32(24, c.num_detectors_20mhz);
    io.u32(28, c.num_detectors_40mhz);
    io.u32(32, c.num_detectors_80mhz);
    io.u32(36, c.num_detectors_160mhz);
    io.u32(40, c.num_detectors_80p80mhz);
    io.u32(44, c.num_detectors_320mhz);
}

template <class Io, record_of<spectral_params> Params>
void walk(const Io& io, Params& p)
{
    io.u16(0, p.fft_period);
    io.u16(2, p.scan_period);
    io.u16(4, p.fft_recapture);
    io.u16(6, p.scan_count);
    io.u16(8, p.short_report);
    io.u16(10, p.unnamed_10);
    io.u16(12, p.priority);
    io.u16(14, p.fft_size);
    io.u16(16, p.gc_ena);
    io.u16(18, p.restart_ena);
    io.s16(20, p.noise_floor_ref);
    io.u16(22, p.init_delay);
    io.u16(24, p.nb_tone_thr);
    io.u16(26, p.str_bin_thr);
    io.u16(28, p.wb_rpt_mode);
    io.u16(30, p.rssi_rpt_mode);
    io.s16(32, p.rssi_thr);
    io.u16(34, p.pwr_format);
    io.u16(36, p.rpt_mode);
    io.u16(38, p.bin_scale);
    io.u16(40, p.dBm_adj);
    io.u16(42, p.chn_mask);
    // The last element, i = 17, sits at 44 + 34 = 78 and ends at 80, the record length.
    for (size_t i = 0; i < 18; i++) {
        io.u16(44 + 2 * i, p.unnamed_44[i]);
    }
}

// Skips the reserved bytes at 12..15 and 44..47. The offsets are relative to the detector, whose
// 56 bytes are placed by the span's walk.
template <class Io, record_of<spectral_det> Det>
void walk(const Io& io, Det& d)
{
    io.u32(0, d.start_freq);
    io.u32(4, d.end_freq);
    io.u32(8, d.timestamp);
    io.u32(16, d.last_raw_timestamp);
    io.u32(20, d.timestamp_war_offset);
    io.u32(24, d.raw_timestamp);
    io.u32(28, d.reset_delay);
    io.u16(32, d.leb_num);
    io.u16(34, d.leb_start);
    io.u16(36, d.reb_num);
    io.u16(38, d.reb_start);
    io.u16(40, d.start_bin_idx);
    io.u16(42, d.end_bin_idx);
    io.s16(48, d.nf);
    io.s8(50, d.rssi);
    io.u8(51, d.agc_gain);
    io.u8(52, d.gain_change);
    io.u8(53, d.pri80_indication);
    io.u8(54, d.sec_indication);
    io.u8(55, d.blanking_status);
}

template <class Io, record_of<spectral_span> Span>
void walk(const Io& io, Span& s)
{
    // Both detectors are carried whatever num_det says, since their places in the layout are
    // fixed.
    walk(io.at(0), s.det[0]);
    walk(io.at(56), s.det[1]);
    io.u8(112, s.num_det);
}

template <class Io, record_of<spectral_samp_msg> Msg>
void walk(const Io& io, Msg& m)
{
    io.u32(0, m.signature);
    io.u32(4, m.target_reset_count);
    io.u32(8, m.primary_frequency);
    io.u32(12, m.operating_channel_cfreq1);
    io.u32(16, m.operating_channel_cfreq2);
    io.u32(20, m.sscan_cfreq1);
    io.u32(24, m.sscan_cfreq2);
    io.u32(28, m.num_fft_bins);
    for (size_t s = 0; s < SPECTRAL_MAX_SPANS; s++) {
        // Spans start at 32, 148 and 264, and the last ends at 380, where the reserved bytes
        // begin. The nf of det[1] in spans[2] is thus at 264 + 56 + 48 = 368.
        walk(io.at(32 + 116 * s), m.spans[s]);
    }
    io.bytes(388, m.macaddr, sizeof(m.macaddr));
    io.u8(394, m.mode);
    io.u8(395, m.operating_channel_width);
    io.u8(396, m.sscan_channel_width);
    io.u8(398, m.dcs_enabled);
    io.u8(399, m.int_type);
    io.u8(400, m.num_freq_spans);
    // The whole array is copied regardless of num_fft_bins; it covers 401..2448.
    io.bytes(401, m.bins, sizeof(m.bins));
}

// Len is given explicitly because sizeof can exceed the wire length: spectral_samp_msg holds 2449
// wire bytes, but its uint32_t members round the struct up to 2452.
template <size_t Len, class Rec>
bool decode_record(const uint8_t* buf, size_t len, Rec* out)
{
    // Tested before *out is touched, so a refused buffer leaves the caller's record intact.
    if (buf == nullptr || out == nullptr || len < Len) {
        return false;
    }
    *out = Rec{};
    walk(field_reader(buf), *out);
    return true;
}

template <size_t Len, class Rec>
size_t encode_record(const Rec* rec, uint8_t* buf, size_t len)
{
    if (rec == nullptr || buf == nullptr || len < Len) {
        return 0;
    }
    // The walk does not visit padding and reserved bytes; without this they would carry whatever
    // the buffer held before. Bytes past Len are not touched.
    memset(buf, 0, Len);
    walk(field_writer(buf), *rec);
    return Len;
}

}  // namespace

bool spectral_caps_decode(const uint8_t* buf, size_t len, spectral_caps* out)
{
    return decode_record<SPECTRAL_CAPS_LEN>(buf, len, out);
}

bool spectral_params_decode(const uint8_t* buf, size_t len, spectral_params* out)
{
    return decode_record<SPECTRAL_PARAMS_LEN>(buf, len, out);
}

// A true result speaks for the length alone: signature, num_fft_bins and num_freq_spans are copied
// as they come.
bool spectral_samp_msg_decode(const uint8_t* buf, size_t len, spectral_samp_msg* out)
{
    return decode_record<SPECTRAL_SAMP_MSG_LEN>(buf, len, out);
}

size_t spectral_caps_encode(const spectral_caps* rec, uint8_t* buf, size_t len)
{
    return encode_record<SPECTRAL_CAPS_LEN>(rec, buf, len);
}

size_t spectral_params_encode(const spectral_params* rec, uint8_t* buf, size_t len)
{
    return encode_record<SPECTRAL_PARAMS_LEN>(rec, buf, len);
}

// Values in the record's reserved and padding members are not sent; they go out as zero.
size_t spectral_samp_msg_encode(const spectral_samp_msg* rec, uint8_t* buf, size_t len)
{
    return encode_record<SPECTRAL_SAMP_MSG_LEN>(rec, buf, len);
}
