/*
 * Builds a radio with known channel lists, encodes the elements and wireless-extensions events
 * that a scan would deliver, and checks the statistics that the scan analysis leaves behind. A
 * test starts with reset_radio, because the other radio functions work on the channel lists it
 * fills. Scans then go through analyse_scan, which clears the old results, stores one BSS per
 * entry and hands its element bytes to the parser. The element builders return plain byte vectors,
 * so they can be nested, concatenated and reused as the payload of stream events. The comparison
 * and invariant functions read the radio state without changing it and report as text, where an
 * empty result means nothing to report.
 */
#include "scan_fixture.h"

// clang-format off
#include <net/if.h>
#include <linux/wireless.h>
// clang-format on

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "qon_config.h"
#include "qon_utils.h"

namespace scan_fixture {

namespace {

// Appends at list->count, so the list must have been zeroed first and must have room left, as the
// index is not checked. chan_num is computed back from the frequency, while ic_ieee keeps the
// number passed in.
void add_channel(QON_CHANNEL_LIST_T* list, int32_t band, uint32_t chan, uint64_t flags)
{
    QON_CHANNEL_T& ch = list->ch[list->count++];
    ch.freq = qon_chan_to_freq(chan, band);
    ch.chan_num = qon_freq_to_chan(static_cast<uint32_t>(ch.freq));
    ch.ic_ieee = static_cast<uint8_t>(chan);
    ch.band = band;
    ch.flags = flags;
    ch.is_candidate_chan = 1;
}

// 1 when the channel is the lower one of its 40 MHz pair.
bool lower_of_pair(int32_t band, uint32_t chan)
{
    // 6 GHz numbering starts at 1: channel 33 gives 32 / 4 = 8, even, so it is the lower one, and
    // 37 gives 9, so it is the upper one.
    if (band == QON_BAND_6G) {
        return ((chan - 1) / 4) % 2 == 0;
    }
    // In 5 GHz the pairs are counted from the start of the channel's own group. Channel 157 gives
    // (157 - 149) / 4 = 2, the lower one of its pair, and 161 gives 3, the upper one.
    uint32_t first = chan >= 149 ? 149 : chan >= 100 ? 100 : 36;
    return ((chan - first) / 4) % 2 == 0;
}

// Steps by 4, the distance between neighbouring 20 MHz channels in 5 and 6 GHz, and includes last.
// The lower channel of each 40 MHz pair gets lower_flag on top of flags; the upper one gets flags
// alone.
void add_range(QON_CHANNEL_LIST_T* list, int32_t band, uint32_t first, uint32_t last, uint64_t flags,
               uint64_t lower_flag)
{
    for (uint32_t chan = first; chan <= last; chan += 4) {
        add_channel(list, band, chan, flags | (lower_of_pair(band, chan) ? lower_flag : 0));
    }
}

// Centre of the block of `width` MHz (80, 160, 320) holding the channel.
uint8_t centre_5g(uint8_t pri, int width)
{
    // Each row covers up to 160 MHz, with the centres of its lower and upper 80 MHz halves and of
    // the whole. The 132..144 row is a single 80 MHz block, so both 80 MHz centres are the same
    // and the 160 MHz centre is 0 for none.
    static const struct {
        uint8_t first, last, c80a, c80b, c160;
    } blocks[] = {
        {36, 64, 42, 58, 50}, {100, 128, 106, 122, 114}, {132, 144, 138, 138, 0}, {149, 177, 155, 171, 163},
    };
    for (const auto& b : blocks) {
        if (pri >= b.first && pri <= b.last) {
            if (width == 80) {
                // Four channels of 4 numbers each make up 80 MHz, hence 16. For primary 52 in the
                // 36..64 row, 52 < 52 is false, so the upper centre 58 is returned.
                return pri < b.first + 16 ? b.c80a : b.c80b;
            }
            return b.c160;
        }
    }
    // 0 also stands for a primary outside the table, the same value as a block without a 160 MHz
    // centre.
    return 0;
}

// Rounds the primary down to the start of its block, then adds half a block. Primary 37 at 80 MHz
// has span 16: 36 / 16 = 2, so 32 + 8 - 1 = 39. At 160 MHz it gives 47 and at 320 MHz it gives 31.
uint8_t centre_6g(uint8_t pri, int width)
{
    int span = width / 5;   // channel numbers per block
    return static_cast<uint8_t>(((pri - 1) / span) * span + span / 2 - 1);
}

uint8_t centre_of(int32_t band, uint8_t pri, int width)
{
    return band == QON_BAND_6G ? centre_6g(pri, width) : centre_5g(pri, width);
}

// HT secondary channel offset of a 40 MHz BSS: 1 above, 3 below.
uint8_t sec_offset(int32_t band, uint8_t pri)
{
    // 2.4 GHz channels do not form fixed pairs, so the secondary goes to the side with room in the
    // band: above up to channel 7, below from channel 8.
    if (band == QON_BAND_2_4G) {
        return pri <= 7 ? 1 : 3;
    }
    return lower_of_pair(band, pri) ? 1 : 3;
}

// Low byte first, the order of the stream's 16-bit fields on a little-endian host: 0x1234 is
// appended as 0x34, 0x12.
void put16(bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

void reset_radio(QON_INFO_T* pqon)
{
    // The configuration belongs to the device returned by qon_get_pdev, not to pqon, so this reset
    // reaches beyond the radio passed in.
    qon_config_set_defaults(&qon_get_pdev()->pconf);
    memset(&pqon->slist, 0, sizeof(pqon->slist));
    // Has to come before the channels are added: it sets each list's count back to 0, where
    // add_channel starts to append. Without it a second reset would add the channels again behind
    // the first set.
    memset(pqon->band_info, 0, sizeof(pqon->band_info));
    pqon->last_wpf = 0;
    QON_CHANNEL_LIST_T* l24 = &pqon->band_info[QON_BAND_2_4G].chlist;
    for (uint32_t chan = 1; chan <= 13; chan++) {
        add_channel(l24, QON_BAND_2_4G, chan, QON_CHAN_FLAG_2GHZ);
    }
    QON_CHANNEL_LIST_T* l5 = &pqon->band_info[QON_BAND_5G].chlist;
    add_range(l5, QON_BAND_5G, 36, 64, QON_CHAN_FLAG_5GHZ, flag_sec_above_5g);
    add_range(l5, QON_BAND_5G, 100, 144, QON_CHAN_FLAG_5GHZ, flag_sec_above_5g);
    add_range(l5, QON_BAND_5G, 149, 177, QON_CHAN_FLAG_5GHZ, flag_sec_above_5g);
    // Channels 1, 5, ... 233 make 59 entries. 6 GHz uses a different secondary-above flag from 5
    // GHz, and the 2.4 GHz channels above carry neither.
    add_range(&pqon->band_info[QON_BAND_6G].chlist, QON_BAND_6G, 1, 233, QON_CHAN_FLAG_6GHZ, flag_sec_above);
}

void clear_scan(QON_INFO_T* pqon)
{
    memset(&pqon->slist, 0, sizeof(pqon->slist));
    for (QON_BAND_INFO_T& band : pqon->band_info) {
        for (int i = 0; i < band.chlist.count; i++) {
            QON_CHANNEL_T& c = band.chlist.ch[i];
            // Everything not copied below becomes zero, so statistics added to the channel type
            // later are cleared without a change here. A new field that describes the channel
            // itself must be added to the copies, or it is lost with each new scan.
            QON_CHANNEL_T fresh{};
            fresh.freq = c.freq;
            fresh.chan_num = c.chan_num;
            fresh.ic_ieee = c.ic_ieee;
            fresh.band = c.band;
            fresh.flags = c.flags;
            fresh.is_candidate_chan = c.is_candidate_chan;
            c = fresh;
        }
    }
}

// Channel and band are derived from the frequency, so the three cannot disagree. The entry is
// filled in completely before qon_count_new_obss is called with its number. The last address byte
// is the low byte of ap_num, so addresses repeat after 256 entries.
void store_bss(QON_INFO_T* pqon, int32_t ap_num, uint32_t freq_mhz)
{
    QON_SCAN_ENTRY_T* e = qon_get_scan_entry(pqon, ap_num);
    e->bssid[0] = 0x02;
    e->bssid[5] = static_cast<uint8_t>(ap_num);
    e->freq = freq_mhz;
    e->channel = qon_freq_to_chan(freq_mhz);
    e->band = qon_freq_to_band(freq_mhz);
    e->is_filled = 1;
    e->is_valid = 1;
    qon_count_new_obss(pqon, ap_num);
}

void parse_elements(QON_INFO_T* pqon, int32_t ap_num, const bytes& ies)
{
    QON_SCAN_STATE_T state = {ap_num};
    static const uint8_t none = 0;
    // data() of an empty vector may be null, so an empty buffer is passed as a pointer to a real
    // byte with length 0.
    qon_parse_gen_ie(pqon, &state, ies.empty() ? &none : ies.data(), ies.size());
}

// ------------------------------------------------------------------ elements

bytes element(uint8_t id, const bytes& body)
{
    // The length is a single octet, so the body may have at most 255 bytes; with more, the octet
    // would hold only the size modulo 256. An extension element has room for one byte less,
    // because its extension ID counts as body.
    bytes b = {id, static_cast<uint8_t>(body.size())};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

bytes ext_element(uint8_t ext_id, const bytes& body)
{
    bytes inner = {ext_id};
    inner.insert(inner.end(), body.begin(), body.end());
    return element(QON_IE_EXTENSION, inner);
}

bytes concat(const std::vector<bytes>& parts)
{
    bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

bytes ht_op(uint8_t pri_chan, uint8_t sec_offset_bits, bool sta_width_40, uint8_t octet2)
{
    bytes body(22, 0);
    body[0] = pri_chan;
    // Bits 0-1 hold the secondary offset and bit 2 the station width: offset 1 with 40 MHz gives
    // 0x05, offset 3 gives 0x07.
    body[1] = static_cast<uint8_t>((sec_offset_bits & 0x03) | (sta_width_40 ? 0x04 : 0));
    body[2] = octet2;
    return element(QON_IE_HT_OPERATION, body);
}

bytes vht_op(uint8_t width, uint8_t seg0, uint8_t seg1)
{
    return element(QON_IE_VHT_OPERATION, {width, seg0, seg1, 0xfc, 0xff});
}

// The body is laid out by offset: MAC capabilities at 0, PHY capabilities at 6 and the MCS map at
// 17. PHY bit 56 is bit 0 of PHY byte 56 / 8 = 7, which is why spatial reuse support is written at
// 6 + 7.
bytes he_cap(bool srp_supported)
{
    bytes body(21, 0);
    // MAC capabilities (6), PHY capabilities (11), MCS map for 80 MHz (4).
    body[0] = 0x01;
    body[6] = 0x0e;                              // 40/80/160 MHz in 5 GHz
    body[6 + 7] = srp_supported ? 0x01 : 0x00;   // PHY bit 56
    body[17] = 0xfa;
    body[18] = 0xff;
    body[19] = 0xfa;
    body[20] = 0xff;
    return ext_element(QON_IE_EXT_HE_CAPABILITIES, body);
}

// Bits 14, 15 and 17 of the 24-bit parameters announce the optional parts, and the parts must be
// appended in that same order, since a parser finds each one by the flags before it. With only the
// 6 GHz part the parameters are 0x3ff0 | 0x20000 = 0x23ff0, sent as f0 3f 02.
bytes he_op(std::optional<vht_info> vht, bool cohosted, std::optional<info_6g> six)
{
    uint32_t params = 0x3ff0;   // default PE duration, RTS threshold
    params &= ~(1u << 14);
    if (vht) {
        params |= 1u << 14;
    }
    if (cohosted) {
        params |= 1u << 15;
    }
    if (six) {
        params |= 1u << 17;
    }
    bytes body = {static_cast<uint8_t>(params), static_cast<uint8_t>(params >> 8),
                  static_cast<uint8_t>(params >> 16), 0x01, 0xfc, 0xff};
    if (vht) {
        body.insert(body.end(), {vht->width, vht->seg0, vht->seg1});
    }
    if (cohosted) {
        body.push_back(0x02);
    }
    if (six) {
        body.insert(body.end(), {six->pri_chan, six->control, six->seg0, six->seg1, 0x06});
    }
    return ext_element(QON_IE_EXT_HE_OPERATION, body);
}

bytes srp(uint8_t sr_control)
{
    return ext_element(QON_IE_EXT_SPATIAL_REUSE, {sr_control});
}

// Bit 0 of the first byte announces the width and segments, bit 1 the bitmap that follows them.
// With info and puncturing the body is 1 + 4 + 3 + 2 = 10 bytes, and the first byte is 0x03.
bytes eht_op(std::optional<vht_info> info, bool punctured)
{
    uint8_t params = info ? 0x01 : 0x00;
    if (punctured) {
        params |= 0x02;
    }
    bytes body = {params, 0x44, 0x44, 0x44, 0x44};
    if (info) {
        body.insert(body.end(), {static_cast<uint8_t>(info->width & 0x07), info->seg0, info->seg1});
        if (punctured) {
            body.insert(body.end(), {0x02, 0x00});
        }
    }
    return ext_element(QON_IE_EXT_EHT_OPERATION, body);
}

// Derives the segment centres from the primary channel once, then encodes the same channel layout
// in each operation element that applies to the band, so that the generations describe one
// consistent BSS. The profile must be a valid combination; nothing here rejects, for instance, 160
// MHz on channel 132.
bytes realistic_ies(const bss_profile& p, const std::string& ssid)
{
    const bool b24 = p.band == QON_BAND_2_4G;
    const bool b6 = p.band == QON_BAND_6G;
    std::vector<bytes> parts;
    parts.push_back(element(0, bytes(ssid.begin(), ssid.end())));
    parts.push_back(b24 ? element(1, {0x82, 0x84, 0x8b, 0x96, 0x0c, 0x12, 0x18, 0x24})
                        : element(1, {0x8c, 0x12, 0x98, 0x24, 0xb0, 0x48, 0x60, 0x6c}));
    if (b24) {
        parts.push_back(element(3, {p.pri_chan}));
    }
    parts.push_back(element(5, {0x00, 0x01, 0x00, 0x00}));
    parts.push_back(element(7, {'U', 'S', 0x20, 0x24, 0x04, 0x17, 0x95, 0x05, 0x1e}));
    parts.push_back(element(48, {0x01, 0x00, 0x00, 0x0f, 0xac, 0x04, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x04, 0x01,
                                 0x00, 0x00, 0x0f, 0xac, 0x08, 0xcc, 0x00}));
    // A centre of 0 means that the band has no such width: 2.4 GHz gets none of them and 320 MHz
    // exists in 6 GHz alone.
    const uint8_t c80 = b24 ? 0 : centre_of(p.band, p.pri_chan, 80);
    const uint8_t c160 = b24 ? 0 : centre_of(p.band, p.pri_chan, 160);
    const uint8_t c320 = b6 ? centre_of(p.band, p.pri_chan, 320) : 0;
    const bool wide = p.width_mhz >= 40;
    if (!b6) {
        bytes ht_cap(26, 0);
        ht_cap[0] = 0xef;
        ht_cap[1] = 0x09;
        ht_cap[3] = 0xff;
        ht_cap[4] = 0xff;
        parts.push_back(element(45, ht_cap));
        parts.push_back(ht_op(p.pri_chan, wide ? sec_offset(p.band, p.pri_chan) : 0, wide, 0x04));
    }
    parts.push_back(element(127, {0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x40}));
    std::optional<vht_info> vht;
    if (p.band == QON_BAND_5G) {
        if (p.width_mhz >= 160) {
            // 160 MHz is signalled with width code 1, the code also used for 80 MHz, and told
            // apart by a non-zero second segment. Primary 44 gives 1, 42, 50, while primary 36 at
            // 80 MHz gives 1, 42, 0.
            vht = vht_info{1, c80, c160};
        } else {
            vht = vht_info{static_cast<uint8_t>(p.width_mhz == 80 ? 1 : 0), p.width_mhz == 80 ? c80 : uint8_t{0},
                           0};
        }
        parts.push_back(element(191, {0xb2, 0x79, 0x83, 0x0f, 0xaa, 0xff, 0x00, 0x00, 0xaa, 0xff, 0x00, 0x20}));
        parts.push_back(vht_op(vht->width, vht->seg0, vht->seg1));
    }
    parts.push_back(he_cap(true));
    std::optional<info_6g> six;
    if (b6) {
        // HE reaches 160 MHz at most, so a 320 MHz BSS advertises its primary 160 MHz here and the
        // full width in the EHT element below. Primary 37 at 320 MHz gives control 3 with segments
        // 39 and 47.
        int he_width = std::min(p.width_mhz, 160);
        uint8_t control = he_width == 160 ? 3 : he_width == 80 ? 2 : he_width == 40 ? 1 : 0;
        uint8_t seg0 = he_width >= 80 ? c80 : p.pri_chan;
        uint8_t seg1 = he_width == 160 ? c160 : 0;
        six = info_6g{p.pri_chan, control, seg0, seg1};
    }
    parts.push_back(he_op(std::nullopt, false, six));
    parts.push_back(srp(0x00));
    parts.push_back(ext_element(38, {0x00, 0x03, 0xa4, 0x08, 0x20, 0xa4, 0x08, 0x40, 0x43, 0x08, 0x60, 0x32, 0x08}));
    if (b6) {
        parts.push_back(ext_element(59, {0xbd, 0x00}));
    }
    if (p.eht) {
        parts.push_back(ext_element(108, {0x00, 0x00, 0xe2, 0xff, 0xdb, 0x00, 0x18, 0x36, 0xd8, 0x1e, 0x00,
                                          0x44, 0x44, 0x44, 0x44, 0x44, 0x44}));
        // The last arm is a comparison used as a number: 1 for 40 MHz and 0 for 20 MHz.
        uint8_t w = p.width_mhz == 320 ? 4 : p.width_mhz == 160 ? 3 : p.width_mhz == 80 ? 2 : p.width_mhz == 40;
        // Segment 0 is the centre of the primary half and segment 1 that of the whole channel.
        // Primary 37 at 320 MHz gives 47 and 31; primary 133 at 160 MHz gives 135 and 143.
        uint8_t s0 = p.width_mhz == 320 ? c160 : p.width_mhz >= 80 ? c80 : p.pri_chan;
        uint8_t s1 = p.width_mhz == 320 ? c320 : p.width_mhz == 160 ? c160 : 0;
        parts.push_back(eht_op(vht_info{w, s0, s1}));
    }
    parts.push_back(element(221, {0x00, 0x50, 0xf2, 0x02, 0x01, 0x01, 0x80, 0x00, 0x03, 0xa4, 0x00, 0x00, 0x27,
                                  0xa4, 0x00, 0x00, 0x42, 0x43, 0x5e, 0x00, 0x62, 0x32, 0x2f, 0x00}));
    parts.push_back(element(221, {0x00, 0x0c, 0xe7, 0x08, 0x00, 0x00, 0x00}));
    return concat(parts);
}

// Walks the 16 profiles in a cycle, so any count works: i = 18 takes row 2 again, channel 11 in
// 2.4 GHz. Repeated profiles still differ in SSID, which carries i. A count of 0 or less gives an
// empty scan.
std::vector<scan_bss> realistic_scan(int count)
{
    static const bss_profile profiles[] = {
        {QON_BAND_2_4G, 1, 20, false},  {QON_BAND_2_4G, 6, 20, false},   {QON_BAND_2_4G, 11, 40, false},
        {QON_BAND_5G, 36, 80, false},   {QON_BAND_5G, 44, 160, false},   {QON_BAND_5G, 52, 80, false},
        {QON_BAND_5G, 100, 160, true},  {QON_BAND_5G, 149, 80, false},   {QON_BAND_5G, 157, 40, false},
        {QON_BAND_5G, 120, 80, true},   {QON_BAND_6G, 37, 320, true},    {QON_BAND_6G, 5, 160, false},
        {QON_BAND_6G, 101, 320, true},  {QON_BAND_6G, 69, 80, false},    {QON_BAND_6G, 133, 160, true},
        {QON_BAND_5G, 60, 20, false},
    };
    std::vector<scan_bss> out;
    for (int i = 0; i < count; i++) {
        const bss_profile& p = profiles[i % (sizeof(profiles) / sizeof(profiles[0]))];
        std::string ssid = "net-" + std::to_string(i);
        out.push_back({p, qon_chan_to_freq(p.pri_chan, p.band), realistic_ies(p, ssid)});
    }
    return out;
}

void analyse_scan(QON_INFO_T* pqon, const std::vector<scan_bss>& scan)
{
    clear_scan(pqon);
    analyse_bsss(pqon, scan);
}

// The position in the scan is the entry number, so each call starts again at entry 0. BSSs beyond
// QON_MAX_SCAN_ENTRIES are dropped. Each BSS is stored before its elements are parsed, because the
// parser works on the entry of that number.
void analyse_bsss(QON_INFO_T* pqon, const std::vector<scan_bss>& scan)
{
    for (int32_t i = 0; i < static_cast<int32_t>(scan.size()) && i < QON_MAX_SCAN_ENTRIES; i++) {
        store_bss(pqon, i, scan[i].freq_mhz);
        parse_elements(pqon, i, scan[i].ies);
    }
}

// --------------------------------------------------------- wireless extensions

wext_stream& wext_stream::raw(uint16_t cmd, const bytes& after_header, std::optional<uint16_t> len)
{
    // The length counts the 4-byte header too: a payload of 16 bytes gives 20. A given len
    // replaces only this field; the payload is still appended whole, which lets a test build
    // events whose length does not match their content.
    put16(data_, len.value_or(static_cast<uint16_t>(IW_EV_LCP_PK_LEN + after_header.size())));
    put16(data_, cmd);
    data_.insert(data_.end(), after_header.begin(), after_header.end());
    return *this;
}

// The payload is a whole sockaddr: a two-byte family, whose low byte comes first, then the address
// in the first six bytes after it. The rest stays zero.
wext_stream& wext_stream::ap(const uint8_t (&mac)[6])
{
    bytes sa(sizeof(sockaddr), 0);
    sa[0] = 1;   // ARPHRD_ETHER
    memcpy(sa.data() + 2, mac, 6);
    return raw(SIOCGIWAP, sa);
}

wext_stream& wext_stream::freq_mhz(uint32_t mhz)
{
    // The value is m x 10^e in Hz: 5180 MHz becomes 518000000 with exponent 1, or 5.18 GHz. The
    // mantissa fits in int32_t up to 21474 MHz.
    return freq(static_cast<int32_t>(mhz * 100000), 1);
}

wext_stream& wext_stream::freq(int32_t m, int16_t e)
{
    // Zeroed first so that the fields not set here go into the stream with a defined value.
    iw_freq f{};
    f.m = m;
    f.e = e;
    bytes b(sizeof(f));
    memcpy(b.data(), &f, sizeof(f));
    return raw(SIOCGIWFREQ, b);
}

wext_stream& wext_stream::mode(uint32_t mode)
{
    bytes b(sizeof(mode));
    memcpy(b.data(), &mode, sizeof(mode));
    return raw(SIOCGIWMODE, b);
}

// Variable-length events carry a length and flags, without the pointer that struct iw_point has in
// memory. A 5-byte SSID makes a 9-byte payload and an event of 13 bytes.
static bytes point_payload(const bytes& payload, uint16_t flags)
{
    bytes b;
    put16(b, static_cast<uint16_t>(payload.size()));
    put16(b, flags);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

wext_stream& wext_stream::essid(const bytes& ssid)
{
    return raw(SIOCGIWESSID, point_payload(ssid, 1));
}

wext_stream& wext_stream::qual(uint8_t level, uint8_t noise, uint8_t updated)
{
    return raw(IWEVQUAL, {0x40, level, noise, updated});
}

wext_stream& wext_stream::genie(const bytes& ies)
{
    return raw(IWEVGENIE, point_payload(ies, 0));
}

// Rounds the capacity up to whole pages and maps one more as the guard. With 4096-byte pages, 5000
// becomes 2 data pages, 12288 mapped bytes and a capacity_ of 8192. A capacity of 0 leaves just
// the guard page.
guarded_buffer::guarded_buffer(size_t capacity) : capacity_(capacity)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t data_pages = (capacity + page - 1) / page;
    mapped_ = (data_pages + 1) * page;
    void* m = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
    // The null test must stand first, as the address of the guard is computed from base_. Without
    // a working guard an overread would go unnoticed, so failure ends the process instead of being
    // reported.
    if (base_ == nullptr || mprotect(base_ + data_pages * page, page, PROT_NONE) != 0) {
        abort();
    }
    capacity_ = data_pages * page;
}

guarded_buffer::~guarded_buffer()
{
    munmap(base_, mapped_);
}

// Right-aligns the data: 100 bytes in a capacity of 8192 start at offset 8092. Input longer than
// the capacity loses its tail. Each call writes over the same end of the buffer, so an earlier
// result must no longer be in use, and the start may have any alignment.
const uint8_t* guarded_buffer::place(const uint8_t* data, size_t len)
{
    len = std::min(len, capacity_);
    uint8_t* start = base_ + capacity_ - len;
    // With length 0 the source may be null, which memcpy does not allow. The returned pointer is
    // then the guard itself, so reading even one byte faults.
    if (len > 0) {
        memcpy(start, data, len);
    }
    return start;
}

const iw_range* range(int we_version)
{
    // One object shared by all calls: the pointer stays valid, but the next call rewrites what it
    // points to, so two versions cannot be held at once and concurrent calls would race.
    static iw_range r;
    memset(&r, 0, sizeof(r));
    r.we_version_compiled = static_cast<uint8_t>(we_version);
    r.we_version_source = static_cast<uint8_t>(we_version);
    return &r;
}

bytes realistic_stream(int count)
{
    wext_stream s;
    std::vector<scan_bss> bsss = realistic_scan(count);
    for (size_t i = 0; i < bsss.size(); i++) {
        // The index fills the last two bytes, high byte first, so addresses stay distinct for the
        // first 65536 BSSs.
        const uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
        // Must match the name that realistic_scan puts in the SSID element, so that the ESSID
        // event and the elements of a BSS agree.
        std::string ssid = "net-" + std::to_string(i);
        s.ap(mac).mode(3).essid(bytes(ssid.begin(), ssid.end())).freq_mhz(bsss[i].freq_mhz);
        // Levels are dBm values stored as unsigned bytes, running from -40 to -89 and then
        // starting over: i = 3 gives -43, stored as 213. The noise of -95 is stored as 161.
        s.qual(static_cast<uint8_t>(-40 - static_cast<int>(i % 50)), static_cast<uint8_t>(-95), 0x0e);
        s.genie(bsss[i].ies);
    }
    return s.data();
}

// --------------------------------------------------------------- comparisons

namespace {

// Pairs a statistic's name with a function that reads it as double, so that integer counts and
// fractional weights can share one table and one comparison.
struct named_counter {
    const char* name;
    double (*get)(const QON_CHANNEL_T&);
};

// #field turns the member name into the printed name, so the two cannot drift apart. The lambda
// captures nothing and therefore converts to the plain function pointer. A statistic without a row
// in the table is invisible to counter_changes.
#define COUNTER(field) {#field, [](const QON_CHANNEL_T& c) { return static_cast<double>(c.field); }}
const named_counter channel_counters[] = {
    COUNTER(num_obss),        COUNTER(num_obss_20),     COUNTER(num_obss_40),
    COUNTER(num_obss_80),     COUNTER(num_obss_160),    COUNTER(num_obss_320),
    COUNTER(num_obss_80p80),  COUNTER(wpf_sum),         COUNTER(wpf_sum_20),
    COUNTER(wpf_sum_40),      COUNTER(wpf_sum_80),      COUNTER(wpf_sum_160),
    COUNTER(wpf_sum_320),     COUNTER(wpf_sum_80p80),   COUNTER(num_obss_srp),
    COUNTER(num_obss_client_srp), COUNTER(num_obss_client_obsspd), COUNTER(num_sec20),
    COUNTER(num_sec40_160),   COUNTER(num_sec80_160),   COUNTER(num_sec80_80p80),
    COUNTER(num_sec40_320),   COUNTER(num_sec80_320),   COUNTER(num_sec160_320),
};
#undef COUNTER

struct named_field {
    const char* name;
    long (*get)(const QON_SCAN_ENTRY_T&);
};

#define FIELD(field) {#field, [](const QON_SCAN_ENTRY_T& e) { return static_cast<long>(e.field); }}
const named_field entry_element_fields[] = {
    FIELD(ht_present),       FIELD(ht_pri_chan),       FIELD(ht_ext_chan_offset),
    FIELD(ht_tx_chan_width), FIELD(ht_obss_nonht_present), FIELD(ht_tx_burst_limit),
    FIELD(ht_non_gf_present), FIELD(vht_present),      FIELD(vht_chan_width),
    FIELD(vht_cfreq_seg1),   FIELD(vht_cfreq_seg2),    FIELD(hecap_present),
    FIELD(he_srp_supported), FIELD(he_present),        FIELD(he_vht_present),
    FIELD(he_chan_width),    FIELD(he_cfreq_seg1),     FIELD(he_cfreq_seg2),
    FIELD(he_6g_present),    FIELD(he_6g_pri_chan),    FIELD(he_6g_chan_width),
    FIELD(he_6g_cfreq_seg0), FIELD(he_6g_cfreq_seg1),  FIELD(srp_present),
    FIELD(srp_disallowed),   FIELD(non_srg_obsspd_disallowed), FIELD(eht_present),
    FIELD(eht_chan_width),   FIELD(eht_cfreq_seg0),    FIELD(eht_cfreq_seg1),
};
#undef FIELD

// Indexed by band number, so the order must follow the band constants and there must be a tag for
// each band below QON_BAND_MAX.
const char* const band_tags[] = {"2G", "5G", "6G"};

}  // namespace

// Channels are matched by position, so both states must have the same channel lists; where the
// lengths differ, the extra channels are ignored.
std::vector<std::string> counter_changes(const QON_INFO_T& before, const QON_INFO_T& after)
{
    std::vector<std::string> out;
    for (int band = 0; band < QON_BAND_MAX; band++) {
        const QON_CHANNEL_LIST_T& a = before.band_info[band].chlist;
        const QON_CHANNEL_LIST_T& b = after.band_info[band].chlist;
        for (int i = 0; i < b.count && i < a.count; i++) {
            for (const auto& counter : channel_counters) {
                double delta = counter.get(b.ch[i]) - counter.get(a.ch[i]);
                // Weights are floating-point sums, so a difference up to 1e-9 counts as rounding
                // rather than a change.
                if (std::fabs(delta) > 1e-9) {
                    std::ostringstream line;
                    line << band_tags[band] << "/" << b.ch[i].chan_num << " " << counter.name << " "
                         << (delta > 0 ? "+" : "") << delta;
                    out.push_back(line.str());
                }
            }
        }
    }
    return out;
}

// Zero values are left out, so an expected list must not name them, and a field that was parsed as
// 0 looks the same as one that was never set.
std::vector<std::string> element_fields(const QON_SCAN_ENTRY_T& entry)
{
    std::vector<std::string> out;
    for (const auto& f : entry_element_fields) {
        long v = f.get(entry);
        if (v != 0) {
            out.push_back(std::string(f.name) + "=" + std::to_string(v));
        }
    }
    return out;
}

// ---------------------------------------------------------------- invariants

std::string obss_faults(const QON_INFO_T* pqon)
{
    std::ostringstream out;
    for (int band = 0; band < QON_BAND_MAX; band++) {
        const QON_CHANNEL_LIST_T& list = pqon->band_info[band].chlist;
        for (int i = 0; i < list.count; i++) {
            const QON_CHANNEL_T& c = list.ch[i];
            // Both arrays must keep the same class order, because the index k in the messages
            // refers to either: 0 to 4 are 20, 40, 80, 160 and 320 MHz, and 5 is 80+80.
            const int32_t counts[] = {c.num_obss_20,  c.num_obss_40,  c.num_obss_80,
                                      c.num_obss_160, c.num_obss_320, c.num_obss_80p80};
            const double weights[] = {c.wpf_sum_20,  c.wpf_sum_40,  c.wpf_sum_80,
                                      c.wpf_sum_160, c.wpf_sum_320, c.wpf_sum_80p80};
            int32_t count_sum = 0;
            double weight_sum = 0;
            for (int k = 0; k < 6; k++) {
                if (counts[k] < 0 || weights[k] < -1e-9) {
                    out << "band " << band << " channel " << c.chan_num << ": class " << k << " below zero\n";
                }
                count_sum += counts[k];
                weight_sum += weights[k];
            }
            // Counts are integers and must match exactly: classes of 1, 0, 2, 0, 0, 0 sum to 3, so
            // a num_obss of 4 is reported.
            if (count_sum != c.num_obss) {
                out << "band " << band << " channel " << c.chan_num << ": classes count " << count_sum
                    << ", num_obss " << c.num_obss << "\n";
            }
            // The weights get a wider tolerance than the sign check above, since rounding errors
            // of six classes and of the separately kept total add up.
            if (std::fabs(weight_sum - c.wpf_sum) > 1e-6) {
                out << "band " << band << " channel " << c.chan_num << ": class weights " << weight_sum
                    << ", wpf_sum " << c.wpf_sum << "\n";
            }
        }
    }
    return out.str();
}

}  // namespace scan_fixture
