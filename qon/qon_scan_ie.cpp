// Information elements of a scanned BSS: the walk over its element buffer
// and the HT, VHT, HE, spatial-reuse and EHT parsers that store operating
// parameters in the scan entry and update the single-element counters.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "qon_log.h"
#include "qon_scan.h"

namespace {

// Bytes a parser needs from the element start (id and length included).
constexpr size_t ht_op_len = 24;
constexpr size_t vht_op_len = 7;
constexpr size_t he_cap_len = 20;
constexpr size_t he_op_len = 9;
constexpr size_t srp_len = 4;
// Up to and including the EHT centre frequency segment 1; the disabled
// subchannel bitmap that may follow is not read, but an element that
// announces it must hold it.
constexpr size_t eht_op_len = 11;
constexpr size_t eht_op_bitmap_len = 2;

// Optional parts of the HE Operation element, in the order they follow it.
constexpr size_t he_op_vht_info_len = 3;
constexpr size_t he_op_cohosted_len = 1;
constexpr size_t he_op_6g_info_len = 5;

bool is_ht_band(int32_t band)
{
    return band == QON_BAND_2_4G || band == QON_BAND_5G;
}

QON_SCAN_ENTRY_T* parser_entry(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, const uint8_t* iebuf)
{
    assert(((void*)0) != pqon);
    assert(((void*)0) != state);
    assert(((void*)0) != iebuf);
    return qon_get_scan_entry(pqon, state->ap_num);
}

// The entry an HT or VHT element describes; nullptr, logged, for a BSS
// outside 2.4 and 5 GHz.
QON_SCAN_ENTRY_T* ht_band_entry(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, const uint8_t* iebuf, const char* func)
{
    QON_SCAN_ENTRY_T* entry = parser_entry(pqon, state, iebuf);
    if (is_ht_band(entry->band)) {
        return entry;
    }
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, "%s: Ignoring unexpected band %d\n", func, entry->band);
    return nullptr;
}

struct vht_width {
    int32_t width;
    int32_t seg1;
    int32_t seg2;
};

// VHT width and segments with 160 and 80+80 MHz told apart by the
// distance of the two segments (80 MHz signalling with segment 1 set).
vht_width normalise_vht_width(uint8_t width, uint8_t seg0, uint8_t seg1)
{
    if (width == 1 && seg1 != 0) {
        int distance = seg1 > seg0 ? seg1 - seg0 : seg0 - seg1;
        if (distance == 8) {
            return {2, seg1, 0};
        }
        if (distance > 8) {
            return {3, seg0, seg1};
        }
    }
    return {width, seg0, seg1};
}

// The HT secondary 20 MHz channel, or 0 when the element names none.
int32_t ht_secondary_20(int32_t pri_chan, int32_t ext_chan_offset)
{
    if (ext_chan_offset == 1) {
        return pri_chan + 4;
    }
    if (ext_chan_offset == 3) {
        return std::max(pri_chan - 4, 0);
    }
    return 0;
}

// Dispatches one Element ID Extension element; remaining counts the bytes
// from the element start that the parser may read.
void parse_extension(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, const uint8_t* iebuf, size_t remaining)
{
    if (remaining <= 2) {
        return;
    }
    switch (iebuf[2]) {
    case QON_IE_EXT_HE_CAPABILITIES:
        qon_parse_and_update_hecap(pqon, state, iebuf, remaining);
        break;
    case QON_IE_EXT_HE_OPERATION:
        qon_parse_and_update_heop(pqon, state, iebuf, remaining);
        break;
    case QON_IE_EXT_SPATIAL_REUSE:
        qon_parse_and_update_srp(pqon, state, iebuf, remaining);
        break;
    case QON_IE_EXT_EHT_OPERATION:
        qon_parse_and_update_ehtop(pqon, state, iebuf, remaining);
        break;
    default:
        break;
    }
}

}  // namespace

uint8_t qon_get_bits(const uint8_t* field, unsigned pos, unsigned n)
{
    const uint8_t* p = field + pos / 8;
    unsigned shift = pos % 8;
    unsigned value = p[0] >> shift;
    if (shift + n > 8) {
        value |= static_cast<unsigned>(p[1]) << (8 - shift);
    }
    return static_cast<uint8_t>(value & ((1u << n) - 1));
}

void qon_parse_gen_ie(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, const uint8_t* buffer, size_t length)
{
    assert(((void*)0) != pqon);
    assert(((void*)0) != state);
    assert(((void*)0) != buffer);
    const QON_SCAN_ENTRY_T* entry = qon_get_scan_entry(pqon, state->ap_num);
    const int32_t band = entry->band;
    qon_steady_chanlist steady(pqon, band);

    // left goes below 2 (negative when an element claims more than the
    // buffer holds) where the walk ends: one test per element.
    size_t offset = 0;
    for (ptrdiff_t left = static_cast<ptrdiff_t>(std::min<size_t>(length, PTRDIFF_MAX)); left >= 2;) {
        const uint8_t* ie = buffer + offset;
        const size_t whole = ie[1] + 2u;
        // A parser sees its element only, cut where the buffer ends.
        auto span = [&] { return std::min(whole, static_cast<size_t>(left)); };
        switch (ie[0]) {
        case QON_IE_HT_OPERATION:
            qon_parse_and_update_htinfo(pqon, state, ie, span());
            break;
        case QON_IE_VHT_OPERATION:
            // The VHT information of an HE Operation element already seen
            // describes the BSS.
            if (is_ht_band(band) && !(entry->he_present && entry->he_vht_present)) {
                qon_parse_and_update_vhtop(pqon, state, ie, span());
            }
            break;
        case QON_IE_EXTENSION:
            parse_extension(pqon, state, ie, span());
            break;
        default:
            break;
        }
        offset += whole;
        left -= static_cast<ptrdiff_t>(whole);
    }
}

void qon_parse_and_update_htinfo(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, const uint8_t* iebuf,
                                 size_t remaining)
{
    QON_SCAN_ENTRY_T* entry = ht_band_entry(pqon, state, iebuf, __func__);
    if (entry == nullptr || remaining < ht_op_len || entry->ht_present) {
        return;
    }
    const uint8_t* info = iebuf + 3;
    entry->ht_present = 1;
    entry->ht_pri_chan = iebuf[2];
    entry->ht_ext_chan_offset = qon_get_bits(info, 0, 2);
    entry->ht_tx_chan_width = qon_get_bits(info, 2, 1);
    entry->ht_non_gf_present = qon_get_bits(info, 10, 1);
    entry->ht_tx_burst_limit = qon_get_bits(info, 11, 1);
    entry->ht_obss_nonht_present = qon_get_bits(info, 12, 1);
    if (entry->ht_pri_chan == 0) {
        return;
    }
    if (entry->ht_tx_chan_width == 1) {
        qon_widen_obss_class(pqon, state, QON_OBSS_40);
    }
    int32_t sec20 = ht_secondary_20(entry->ht_pri_chan, entry->ht_ext_chan_offset);
    QON_CHANNEL_T* sec = sec20 ? qon_find_band_chan(pqon, entry->band, sec20) : nullptr;
    if (sec != nullptr) {
        sec->num_sec20++;
    }
}

void qon_parse_and_update_vhtop(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, const uint8_t* iebuf,
                                size_t remaining)
{
    QON_SCAN_ENTRY_T* entry = ht_band_entry(pqon, state, iebuf, __func__);
    if (entry == nullptr || remaining < vht_op_len || entry->vht_present) {
        return;
    }
    vht_width w = normalise_vht_width(iebuf[2], iebuf[3], iebuf[4]);
    entry->vht_present = 1;
    entry->vht_chan_width = w.width;
    entry->vht_cfreq_seg1 = w.seg1;
    entry->vht_cfreq_seg2 = w.seg2;
    qon_analyze_vht_channels(pqon, state);
}

void qon_parse_and_update_hecap(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, const uint8_t* iebuf,
                                size_t remaining)
{
    QON_SCAN_ENTRY_T* entry = parser_entry(pqon, state, iebuf);
    if (remaining < he_cap_len || entry->hecap_present) {
        return;
    }
    entry->hecap_present = 1;
    // Bit 56 of the HE PHY Capabilities Information.
    entry->he_srp_supported = qon_get_bits(iebuf + 16, 0, 1);
    assert(pqon->slist.elem[state->ap_num].band < QON_BAND_MAX);
    QON_CHANNEL_T* ch = qon_find_band_chan(pqon, entry->band, entry->channel);
    if (ch != nullptr && entry->he_srp_supported) {
        ch->num_obss_srp++;
    }
}

void qon_parse_and_update_heop(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, const uint8_t* iebuf,
                               size_t remaining)
{
    QON_SCAN_ENTRY_T* entry = parser_entry(pqon, state, iebuf);
    if (remaining < he_op_len || entry->he_present) {
        return;
    }
    entry->he_present = 1;
    const uint8_t* params = iebuf + 3;
    const bool has_vht_info = qon_get_bits(params, 14, 1);
    const bool has_cohosted = qon_get_bits(params, 15, 1);
    const bool has_6g_info = qon_get_bits(params, 17, 1);
    const uint8_t* vht_info = iebuf + he_op_len;
    const uint8_t* info_6g = vht_info + (has_vht_info ? he_op_vht_info_len : 0) +
                             (has_cohosted ? he_op_cohosted_len : 0);
    if (remaining < static_cast<size_t>(info_6g - iebuf) + (has_6g_info ? he_op_6g_info_len : 0)) {
        return;
    }

    if (entry->band == QON_BAND_5G && has_vht_info) {
        vht_width w = normalise_vht_width(vht_info[0], vht_info[1], vht_info[2]);
        entry->he_vht_present = 1;
        entry->he_chan_width = w.width;
        entry->he_cfreq_seg1 = w.seg1;
        entry->he_cfreq_seg2 = w.seg2;
        qon_analyze_he_channels(pqon, state);
    } else if (entry->band == QON_BAND_6G && has_6g_info) {
        entry->he_6g_present = 1;
        entry->he_6g_pri_chan = info_6g[0];
        entry->he_6g_chan_width = qon_get_bits(info_6g + 1, 0, 2);
        entry->he_6g_cfreq_seg0 = info_6g[2];
        entry->he_6g_cfreq_seg1 = info_6g[3];
        qon_analyze_he_channels(pqon, state);
    }
}

void qon_parse_and_update_srp(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, const uint8_t* iebuf,
                              size_t remaining)
{
    QON_SCAN_ENTRY_T* entry = parser_entry(pqon, state, iebuf);
    if (remaining < srp_len || entry->srp_present) {
        return;
    }
    const uint8_t sr_control = iebuf[3];
    entry->srp_present = 1;
    entry->srp_disallowed = sr_control & 0x01;
    entry->non_srg_obsspd_disallowed = sr_control & 0x02;
    assert(pqon->slist.elem[state->ap_num].band < QON_BAND_MAX);
    QON_CHANNEL_T* ch = qon_find_band_chan(pqon, entry->band, entry->channel);
    if (ch == nullptr) {
        return;
    }
    if (entry->srp_disallowed == 0) {
        ch->num_obss_client_srp++;
    }
    if (entry->non_srg_obsspd_disallowed == 0) {
        ch->num_obss_client_obsspd++;
    }
}

void qon_parse_and_update_ehtop(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, const uint8_t* iebuf,
                                size_t remaining)
{
    QON_SCAN_ENTRY_T* entry = parser_entry(pqon, state, iebuf);
    if (remaining < eht_op_len || entry->eht_present) {
        return;
    }
    // EHT Operation Information present.
    if (qon_get_bits(iebuf + 3, 0, 1) == 0) {
        return;
    }
    // Cut short by the end of the buffer: the element is not whole.
    size_t needed = eht_op_len + (qon_get_bits(iebuf + 3, 1, 1) != 0 ? eht_op_bitmap_len : 0);
    if (remaining < needed || remaining < iebuf[1] + 2u) {
        return;
    }
    entry->eht_present = 1;
    entry->eht_chan_width = qon_get_bits(iebuf + 8, 0, 3);
    entry->eht_cfreq_seg0 = iebuf[9];
    entry->eht_cfreq_seg1 = iebuf[10];
    qon_analyze_eht_channels(pqon, state);
}
