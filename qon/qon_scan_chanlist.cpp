/*
 * Reads a radio's channels from the driver, sorts them into bands and ranks a band's channels for
 * a reply. Discovery decodes the driver's table into a radio-wide list, applies the exclusions and
 * copies each channel into the list of its band. The functions that take a single driver record
 * complete entries already in those band lists, so discovery has to run before them. Ranking joins
 * a band list with the per-channel statistics and the scan list, and packs the result into a heap
 * buffer for the caller.
 */
#include "qon_scan_chanlist.h"

// <net/if.h> before <linux/wireless.h>, so the kernel header leaves the C
// library's interface records alone.
#include <net/if.h>
#include <linux/wireless.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>

#include "qon_cmd_proto.h"
#include "qon_log.h"
#include "qon_selector.h"
#include "qon_sys_ioctl.h"
#include "qon_utils.h"
#include "qon_wal.h"
#include "wire.h"

namespace {

// Reads fields by byte offset up to r[28], so the record must have at least 29 bytes. Bytes 11 and
// 16 to 23 are not used.
QON_DRV_CHAN_T decode_record(const uint8_t* r)
{
    QON_DRV_CHAN_T c;
    c.flags = wire_get_le(r, 8);
    // The power bytes are signed: 0xFD is read as -3.
    c.maxregpower = static_cast<int8_t>(r[8]);
    c.maxpower = static_cast<int8_t>(r[9]);
    c.minpower = static_cast<int8_t>(r[10]);
    c.freq = static_cast<uint16_t>(wire_get_le16(r + 12));
    c.flagext = static_cast<uint16_t>(wire_get_le16(r + 14));
    c.ieee = r[24];
    c.regclass = r[25];
    c.antennamax = r[26];
    c.cfreq_seg1 = r[27];
    c.cfreq_seg2 = r[28];
    return c;
}

// Regulatory domains whose 5 GHz channels 120-128 and 144 the daemon never
// picks on its own.
bool auto_excluded(int32_t regdomain, int32_t band, int chan)
{
    bool domain = regdomain == 36 || regdomain == 124 || regdomain == 840;
    bool channel = chan == 120 || chan == 124 || chan == 128 || chan == 144;
    // The band matters as well as the number: in domain 840, channel 124 is excluded on 5 GHz, but
    // the same number in another band is not.
    return domain && band == QON_BAND_5G && channel;
}

// Covers only what is taken over unchanged. Channel number, frequency, band and centre channels
// are left to the callers.
void copy_record(QON_CHANNEL_T* ch, const QON_DRV_CHAN_T& rec)
{
    ch->flags = rec.flags;
    ch->flagext = rec.flagext;
    ch->ic_ieee = rec.ieee;
    ch->maxregpower = rec.maxregpower;
    ch->maxpower = rec.maxpower;
    ch->minpower = rec.minpower;
    ch->regclass_id = rec.regclass;
    ch->antennamax = rec.antennamax;
}

// Step 3 of the discovery: the driver's table into the radio-wide list.
int fill_radio_chlist(QON_INFO_T* pqon)
{
    std::vector<QON_DRV_CHAN_T> recs;
    // A failed request and an empty table are logged differently, but both return 0 and leave the
    // list without new entries.
    if (!qon_read_drv_chaninfo(pqon->dev_ifname, &recs)) {
        qon_log("%-8.16s  no frequency information.\n\n", pqon->dev_ifname);
        return 0;
    }
    if (recs.empty()) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SCAN, "No channel information available\n");
        return 0;
    }
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, "%-8.16s  %d available frequencies :\n", pqon->dev_ifname,
            static_cast<int>(recs.size()));
    QON_CHANNEL_LIST_T* list = &pqon->chlist;
    for (const QON_DRV_CHAN_T& rec : recs) {
        // The 6 GHz test is off here, so a record that carries only the 6 GHz flag is skipped.
        int32_t band = qon_drv_chan_band(rec.flags, 0);
        if (band == QON_BAND_INVALID) {
            qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, "Channel found with unrecognized/unsupported band. Skipping.\n");
            continue;
        }
        if (list->count >= QON_MAX_CHANNELS) {
            break;   // the list holds no more; the driver listed more than any band has
        }
        int chan = qon_freq_to_chan(rec.freq);
        uint8_t excluded = auto_excluded(pqon->regdomain, band, chan) ? 1 : 0;
        // The flag is only ever set here; a channel that is not auto-excluded keeps the value it
        // had.
        if (excluded) {
            pqon->band_info[band].chan_ctrl[chan].excluded = 1;
        }
        QON_CHANNEL_T* ch = &list->ch[list->count++];
        // Entries are reused by later discoveries. Clearing them also resets the centre channels,
        // which are later filled only where they are zero.
        memset(ch, 0, sizeof(*ch));
        ch->chan_num = chan;
        // The record holds MHz and the list Hz: 5180 becomes 5180000000, too large for 32 bits.
        ch->freq = rec.freq * 1000000.0;
        ch->band = band;
        copy_record(ch, rec);
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, "%-8.16s  Frequency %f Hz (Channel %d) (Auto Excluded=%d)\n",
                pqon->dev_ifname, ch->freq, chan, excluded);
    }
    return 1;
}

// A mandatory list works by exclusion: every channel of every band is ruled out, then the listed
// ones with a non-zero weight are let in again. With 5180 MHz at weight 10 and 5200 MHz at weight
// 0, only channel 36 remains. This also lifts an automatic exclusion set earlier for a listed
// channel.
void apply_mandatory_pcl(QON_INFO_T* pqon)
{
    const QON_PCL_T* pcl = pqon->pcl;
    // An empty mandatory list changes nothing; going on would exclude all channels.
    if (pcl == nullptr || pcl->len == 0 || pcl->policy != QON_PCL_MANDATORY) {
        return;
    }
    for (QON_BAND_INFO_T& info : pqon->band_info) {
        for (QON_CHAN_CTRL_T& ctrl : info.chan_ctrl) {
            ctrl.excluded = 1;
        }
    }
    for (uint32_t i = 0; i < pcl->len; i++) {
        if (pcl->weights[i] == 0) {
            continue;
        }
        int32_t band = qon_freq_to_band(pcl->freqs[i]);
        if (band < 0 || band >= QON_BAND_MAX) {
            qon_log("Unable to map frequency %u to recognized band. Skipping PCL entry.\n", pcl->freqs[i]);
            continue;
        }
        pqon->band_info[band].chan_ctrl[qon_freq_to_chan(pcl->freqs[i])].excluded = 0;
    }
}

// 2.4 GHz primaries are the non-overlapping channels; outside server mode
// a fixed 40 MHz bonding rules out the edge whose secondary lies outside.
uint8_t is_candidate_24g(const QON_INFO_T* pqon, int chan)
{
    if (chan != 1 && chan != 6 && chan != 11) {
        return 0;
    }
    if (qon_get_pdev()->pconf.server_mode == 0) {
        // The secondary channel lies four numbers away: below channel 1 that would be -3, above
        // channel 11 it would be 15.
        if (chan == 1 && pqon->channel_width == QON_CH_BW_40MINUS) {
            return 0;
        }
        if (chan == 11 && pqon->channel_width == QON_CH_BW_40PLUS) {
            return 0;
        }
    }
    return 1;
}

// The radio-wide list into the per-band lists; marks[band] = 1 for each
// band that has channels.
void distribute_bands(QON_INFO_T* pqon, uint8_t marks[QON_BAND_MAX])
{
    int count[QON_BAND_MAX] = {};
    for (int i = 0; i < pqon->chlist.count; i++) {
        const QON_CHANNEL_T& src = pqon->chlist.ch[i];
        int32_t band = qon_drv_chan_band(src.flags, 1);
        if (band == QON_BAND_INVALID) {
            qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, "Channel found with unrecognized/unsupported band. Skipping\n");
            continue;
        }
        // A full band skips only its own channels; the loop goes on because later entries may
        // belong to other bands.
        if ((band == QON_BAND_2_4G && src.chan_num < 1) || count[band] >= QON_MAX_CHANNELS) {
            continue;
        }
        QON_CHANNEL_T* dst = &pqon->band_info[band].chlist.ch[count[band]++];
        *dst = src;
        // Must follow the copy of the entry, which would overwrite the mark.
        dst->is_candidate_chan = band == QON_BAND_2_4G ? is_candidate_24g(pqon, src.chan_num) : 1;
    }
    // Bands without channels are written too, so a list left from an earlier discovery is emptied.
    for (int32_t band = QON_BAND_2_4G; band < QON_BAND_MAX; band++) {
        pqon->band_info[band].chlist.count = count[band];
        marks[band] = count[band] > 0 ? 1 : 0;
    }
}

}  // namespace

std::vector<QON_DRV_CHAN_T> qon_decode_drv_chanlist(const uint8_t* buf, size_t len)
{
    std::vector<QON_DRV_CHAN_T> out;
    // Also keeps the unsigned subtraction below from wrapping around.
    if (len < QON_DRV_CHANLIST_HDR_LEN) {
        return out;
    }
    size_t count = wire_get_le32(buf);
    // The driver's count is cut to the whole records that fit: a header that says 100 before room
    // for 40 records gives 40.
    count = std::min(count, (len - QON_DRV_CHANLIST_HDR_LEN) / QON_DRV_CHAN_REC_LEN);
    out.reserve(count);
    for (size_t i = 0; i < count; i++) {
        out.push_back(decode_record(buf + QON_DRV_CHANLIST_HDR_LEN + i * QON_DRV_CHAN_REC_LEN));
    }
    return out;
}

// The tests run in a fixed order, so a record flagged for both 5 and 6 GHz counts as 5 GHz.
int32_t qon_drv_chan_band(uint64_t flags, int with_6g)
{
    if (flags & QON_CHAN_FLAG_2GHZ) {
        return QON_BAND_2_4G;
    }
    if (flags & QON_CHAN_FLAG_5GHZ) {
        return QON_BAND_5G;
    }
    if (with_6g && (flags & QON_CHAN_FLAG_6GHZ)) {
        return QON_BAND_6G;
    }
    return QON_BAND_INVALID;
}

int qon_read_drv_chaninfo(const char* dev_ifname, std::vector<QON_DRV_CHAN_T>* out)
{
    // Starts zeroed, so a request that succeeds without writing anything decodes as zero records.
    // The return value 1 therefore does not promise a non-empty list.
    std::vector<uint8_t> buf(QON_DRV_CHANLIST_BUF_LEN, 0);
    struct iwreq iwr;
    if (qon_wal_priv_ioctl(&iwr, dev_ifname, static_cast<int>(QON_IOCTL_GETCHANINFO), buf.data(), buf.size()) != 0) {
        return 0;
    }
    *out = qon_decode_drv_chanlist(buf.data(), buf.size());
    return 1;
}

int qon_get_supported_channels(QON_INFO_T* pqon)
{
    assert(pqon != nullptr && "pqon != ((void*)0)");
    int result = 1;
    // With wal_flag 2 the driver is not asked; the radio-wide list already in the context is used
    // as it stands.
    if (qon_get_pdev()->pconf.wal_flag != 2) {
        pqon->chlist.count = 0;
        // Has to come before the table is read, because the automatic exclusions depend on
        // regdomain.
        if (qon_wal_get_reg_domain(pqon) != 0) {
            qon_log("%8.16s  no regulatory information.\n\n", pqon->radio_ifname);
            return 0;   // the candidate bands stay, as below
        }
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, "%-8.16s  resolved regulatory domain=%d\n", pqon->radio_ifname,
                pqon->regdomain);
        result = fill_radio_chlist(pqon);
    }
    // Covers entries that were not read here as well, and now accepts 6 GHz.
    for (int i = 0; i < pqon->chlist.count; i++) {
        QON_CHANNEL_T* ch = &pqon->chlist.ch[i];
        int32_t band = qon_drv_chan_band(ch->flags, 1);
        if (band == QON_BAND_INVALID) {
            qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, "Channel found with unrecognized/unsupported band. Skipping.\n");
            continue;
        }
        ch->band = band;
    }
    // Runs after the table is read, so that a mandatory list has the last word on the exclusions.
    apply_mandatory_pcl(pqon);
    uint8_t marks[QON_BAND_MAX] = {};
    distribute_bands(pqon, marks);
    // A failed read keeps the radio's candidate bands: requests still find
    // the radio, and the next one reads its channels again.
    if (result == 1) {
        qon_publish_candidate_bands(pqon, marks);
    }
    return result;
}

// Completes the band list entry of the record's channel. A record without a known band or a listed
// channel is ignored; nothing is added to the list.
void qon_update_ieee_chaninfo(QON_INFO_T* pqon, const QON_DRV_CHAN_T& rec)
{
    int32_t band = qon_drv_chan_band(rec.flags, 1);
    if (band == QON_BAND_INVALID) {
        return;
    }
    QON_CHANNEL_LIST_T* list = &pqon->band_info[band].chlist;
    int idx = qon_get_chan_idx(list, qon_freq_to_chan(rec.freq));
    if (idx < 0) {
        return;
    }
    QON_CHANNEL_T* ch = &list->ch[idx];
    copy_record(ch, rec);
    ch->freq = rec.freq;
    const uint64_t f = rec.flags;
    bool seg1 = false;
    bool seg2 = false;
    if (band == QON_BAND_5G) {
        // Conversion to bool tests the whole 64-bit result against zero, so flags in the upper
        // half are not lost.
        seg1 = f & (QON_CHAN_FLAG_VHT80 | QON_CHAN_FLAG_VHT80_80 | QON_CHAN_FLAG_HE80 | QON_CHAN_FLAG_HE80_80);
        seg2 = f & (QON_CHAN_FLAG_VHT80_80 | QON_CHAN_FLAG_HE80_80);
    } else {
        bool is6g = f & QON_CHAN_FLAG_6GHZ;
        seg1 = is6g && (f & (QON_CHAN_FLAG_HE80 | QON_CHAN_FLAG_HE80_80));
        seg2 = is6g && (f & QON_CHAN_FLAG_HE80_80);
    }
    // Several records can name the same channel; the first non-zero centre is kept.
    if (seg1 && ch->cfreq_80 == 0) {
        ch->cfreq_80 = rec.cfreq_seg1;
    }
    if (seg2 && ch->cfreq_80p80_seg2 == 0) {
        ch->cfreq_80p80_seg2 = rec.cfreq_seg2;
    }
}

// Returns 1 when the centre was stored, otherwise 0. The 5 GHz flag is looked at first: a record
// that has it but no 160 MHz flag is refused without trying 6 GHz.
int qon_append_160MHz_channel_ieee_info(QON_INFO_T* pqon, const QON_DRV_CHAN_T& rec)
{
    int32_t band = QON_BAND_INVALID;
    if (rec.flags & QON_CHAN_FLAG_5GHZ) {
        if (rec.flags & (QON_CHAN_FLAG_VHT160 | QON_CHAN_FLAG_HE160)) {
            band = QON_BAND_5G;
        }
    } else if ((rec.flags & QON_CHAN_FLAG_6GHZ) && (rec.flags & QON_CHAN_FLAG_HE160)) {
        band = QON_BAND_6G;
    }
    if (band == QON_BAND_INVALID) {
        return 0;
    }
    QON_CHANNEL_LIST_T* list = &pqon->band_info[band].chlist;
    int idx = qon_get_chan_idx(list, qon_freq_to_chan(rec.freq));
    // An entry the first table did not describe: the driver's two tables
    // disagree, and the 160 MHz data has nothing to complete.
    if (idx < 0 || list->ch[idx].ic_ieee == 0) {
        return 0;
    }
    QON_CHANNEL_T* ch = &list->ch[idx];
    ch->cfreq_160 = rec.cfreq_seg1;
    if (band == QON_BAND_5G && (rec.flags & QON_CHAN_FLAG_VHT160)) {
        ch->flags |= QON_CHAN_FLAG_VHT160 | QON_CHAN_FLAG_5GHZ;
    }
    if (rec.flags & QON_CHAN_FLAG_HE160) {
        ch->flags |= QON_CHAN_FLAG_5GHZ | QON_CHAN_FLAG_HE160;
    }
    return 1;
}

// ---------------------------------------------------------- ranked list

int QON_CHANNEL_T_comparator(const void* a, const void* b)
{
    const QON_CHANNEL_T* x = static_cast<const QON_CHANNEL_T*>(a);
    const QON_CHANNEL_T* y = static_cast<const QON_CHANNEL_T*>(b);
    // Higher usability comes first, and ties go to the lower channel number: channel 11 at 80,
    // then 1 and 6 at 50 each. The second key fixes the order, as qsort promises none for equal
    // elements.
    if (x->usability != y->usability) {
        return x->usability > y->usability ? -1 : 1;
    }
    if (x->chan_num != y->chan_num) {
        return x->chan_num < y->chan_num ? -1 : 1;
    }
    QON_ERR("Unexpected sort condition on QON_CHANNEL_T\n");
    return 0;
}

namespace {

constexpr int QON_RANKED_MAX_CHANNELS = 255;
// The number of access points is sent in one byte, which holds 255 at most.
constexpr int QON_RANKED_MAX_APS = 255;
// Only the first 128 scan entries are searched.
constexpr int QON_RANKED_SCAN_LOOKS = 128;

// The scan entries of one channel, strongest first, cut to the limits.
std::vector<const QON_SCAN_ENTRY_T*> aps_of(const QON_INFO_T* pqon, const QON_CHANNEL_T& ch)
{
    std::vector<const QON_SCAN_ENTRY_T*> found;
    // The search ends once num_obss entries are found, before any sorting, so later matches are
    // not considered.
    for (int k = 0; k < QON_RANKED_SCAN_LOOKS && static_cast<int>(found.size()) < ch.num_obss; k++) {
        const QON_SCAN_ENTRY_T* e = &pqon->slist.elem[k];
        if (e->is_valid && e->channel == ch.chan_num) {
            found.push_back(e);
        }
    }
    // Strongest first; equal signals keep their scan order.
    std::stable_sort(found.begin(), found.end(),
                     [](const QON_SCAN_ENTRY_T* x, const QON_SCAN_ENTRY_T* y) { return x->rssi > y->rssi; });
    size_t limit = QON_RANKED_MAX_APS;
    // Zero means that no limit is configured; a configured one can only lower the fixed limit.
    if (pqon->max_aps_per_channel != 0) {
        limit = std::min<size_t>(limit, pqon->max_aps_per_channel);
    }
    // Cutting after the sort drops the weakest. The pointers lead into the radio's scan list,
    // which must not change until the records are written.
    found.resize(std::min(found.size(), limit));
    return found;
}

// Fills 41 bytes: SSID length, 32 bytes of SSID, six of BSSID, signal and a zero. The rest of a
// short SSID is not written and relies on the buffer being zeroed.
void write_ap_record(uint8_t* p, const QON_SCAN_ENTRY_T* e)
{
    uint8_t len = std::min<uint8_t>(e->ssid_length, QON_SSID_LEN);
    p[0] = len;
    memcpy(p + 1, e->ssid, len);
    memcpy(p + 33, e->bssid, 6);
    // Sent as a two's complement byte: -60 becomes 196.
    p[39] = static_cast<uint8_t>(e->rssi);
    p[40] = 0;
}

}  // namespace

// On success the caller owns the buffer and releases it with free. On failure none of the three
// outputs is written.
int qon_prepare_channelinfo(QON_INFO_T* pqon, int32_t band, uint8_t** buf, int* count, uint32_t* len)
{
    if (band != QON_BAND_2_4G && band != QON_BAND_5G) {
        QON_ERR("%s: Band %d not supported\n\n", __func__, band);
        return 0;
    }
    const QON_BAND_INFO_T* info = &pqon->band_info[band];
    // The copy below trusts this number, so it is kept within the size of the array.
    int total = std::clamp(info->chlist.count, 0, QON_MAX_CHANNELS);
    // On the heap: a scanner thread's stack is small on the router.
    std::vector<QON_CHANNEL_T> chans(info->chlist.ch, info->chlist.ch + total);
    for (QON_CHANNEL_T& ch : chans) {
        // Ranking works on copies: the band list keeps its order, and a channel number that cannot
        // index the statistics gets usability 0.
        ch.usability = qon_chan_num_valid(ch.chan_num) ? info->chan_stats[ch.chan_num].usability : 0;
    }
    // An empty vector may have a null data pointer, which qsort must not be given.
    if (!chans.empty()) {
        qsort(chans.data(), chans.size(), sizeof(QON_CHANNEL_T), QON_CHANNEL_T_comparator);
    }

    int n = std::min(total, QON_RANKED_MAX_CHANNELS);
    // Zero means no configured limit. The cut follows the sort, so the best channels stay.
    if (pqon->max_channels != 0 && pqon->max_channels < n) {
        n = pqon->max_channels;
    }
    // Each entry counts the AP records actually written, so the buffer is
    // sized once they are collected.
    std::vector<std::vector<const QON_SCAN_ENTRY_T*>> aps(static_cast<size_t>(n));
    size_t size = 0;
    for (int i = 0; i < n; i++) {
        aps[i] = aps_of(pqon, chans[i]);
        size += QON_RANKED_ENTRY_HDR_LEN + QON_RANKED_AP_LEN * aps[i].size();
    }
    // A request for zero bytes may return null and look like a failure, so one byte is the
    // minimum; the reported length still says 0.
    uint8_t* out = static_cast<uint8_t*>(calloc(size > 0 ? size : 1, 1));
    if (out == nullptr) {
        QON_ERR("Could not allocate memory for channel info array\n");
        return 0;
    }
    uint8_t* p = out;
    for (int i = 0; i < n; i++) {
        // Entry header: channel number, usability in two bytes, then the number of access point
        // records that follow.
        p[0] = static_cast<uint8_t>(chans[i].chan_num);
        wire_put_le(p + 1, chans[i].usability, 2);
        p[3] = static_cast<uint8_t>(aps[i].size());
        p += QON_RANKED_ENTRY_HDR_LEN;
        for (const QON_SCAN_ENTRY_T* e : aps[i]) {
            write_ap_record(p, e);
            p += QON_RANKED_AP_LEN;
        }
    }
    *buf = out;
    *count = n;
    *len = static_cast<uint32_t>(size);
    return 1;
}
