/*
 * Sets up one radio from the driver's capability record. The entry point reads the radio's address
 * first, then copies the scalar capabilities and the preferred channel list into the radio
 * context, and turns each listed frequency into a channel entry with its centre channels. The
 * bands met on the way are collected in a mark array and published after the last channel. Only
 * then are the home and best channel reset, the scan list emptied and the selector initialised.
 */
#include "qon_radio_cap.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "driver_nl80211.h"
#include "driver_nl80211_vendor.h"
#include "qon_log.h"
#include "qon_selector_run.h"
#include "qon_spectral.h"
#include "qon_utils.h"
#include "qon_wal.h"

namespace {

// The shift is done on the 64-bit value, so bits above 31, such as 48, can be tested; n must stay
// below 64.
bool bit(uint64_t flags, int n)
{
    return ((flags >> n) & 1ULL) != 0;
}

// Zero counts as not set: a field that holds 42 keeps it when 58 is offered, so the first centre
// found for a channel stays.
void set_if_zero(uint8_t* field, uint8_t value)
{
    if (*field == 0) {
        *field = value;
    }
}

// The radio context owns the list and both arrays. The old ones are freed here and the new list is
// installed only once it is filled, so pcl is null in between. The record needs a weight for each
// of its frequencies.
void replace_pcl(QON_INFO_T* pqon, const QON_CAP_INFO_T* cap)
{
    if (pqon->pcl != nullptr) {
        free(pqon->pcl->freqs);
        free(pqon->pcl->weights);
        free(pqon->pcl);
        pqon->pcl = nullptr;
    }
    uint32_t len = static_cast<uint32_t>(cap->pcl_freqs.size());
    QON_PCL_T* pcl = static_cast<QON_PCL_T*>(calloc(1, sizeof(QON_PCL_T)));
    // An empty list needs no arrays.
    uint32_t* freqs = len != 0 ? static_cast<uint32_t*>(calloc(len, sizeof(uint32_t))) : nullptr;
    uint8_t* weights = len != 0 ? static_cast<uint8_t*>(calloc(len, sizeof(uint8_t))) : nullptr;
    // A null array counts as a failure only when the list has entries. A real allocation failure
    // ends the daemon, because the old list is already gone.
    if (pcl == nullptr || (len != 0 && (freqs == nullptr || weights == nullptr))) {
        qon_log("QON: Failed to allocate memory\n");
        exit(1);
    }
    pcl->len = len;
    pcl->policy = cap->pcl_policy;
    pcl->freqs = freqs;
    pcl->weights = weights;
    qon_log("PCL list: (len=%d, policy=%s)\n", static_cast<int>(len), qon_pcl_policy_name(cap->pcl_policy));
    for (uint32_t i = 0; i < len; i++) {
        freqs[i] = cap->pcl_freqs[i];
        weights[i] = cap->pcl_weights[i];
        qon_log("\tChannel: %d [Weight: %d] ", static_cast<int>(freqs[i]), weights[i]);
    }
    pqon->pcl = pcl;
}

// The first channel record of the frequency, or -1.
int find_chan_info(const QON_CAP_INFO_T* cap, uint32_t freq)
{
    for (int k = 0; k < QON_CAP_MAX_CHANS; k++) {
        if (cap->chan_info[k].freq == freq) {
            return k;
        }
    }
    return -1;
}

// Leaves the centre channels alone; qon_cap_set_centres adds them afterwards.
void fill_channel(QON_CHANNEL_T* ch, const QON_CAP_CHAN_INFO_T& ci, const QON_CAP_CHAN_PWR_T& cp, uint32_t freq)
{
    ch->freq = freq;
    ch->chan_num = qon_freq_to_chan(freq);
    // The field is one byte, so a number outside 1 to 255 is stored as 0; plain truncation would
    // turn 300 into 44.
    ch->ic_ieee = static_cast<uint8_t>(ch->chan_num > 0 && ch->chan_num <= 255 ? ch->chan_num : 0);
    ch->flags = ci.flags;
    ch->flagext = ci.flagext;
    ch->maxregpower = static_cast<int8_t>(ci.maxregpower);
    ch->pwr_modes = cp.pwr_modes;
    ch->maxregpower_lpi = cp.maxregpower[0];
    ch->maxregpower_sp = cp.maxregpower[1];
    ch->maxregpower_vlp = cp.maxregpower[2];
    ch->maxpower = static_cast<int8_t>(ci.maxpower);
    ch->minpower = static_cast<int8_t>(ci.minpower);
    ch->regclass_id = ci.regclass_id;
    ch->antennamax = ci.antennamax;
    ch->puncture_bitmap = 0;
}

// One position of the frequency list into entry i of the radio's list;
// its band is marked in marks.
void apply_position(QON_INFO_T* pqon, const QON_CAP_INFO_T* cap, size_t i, uint8_t* marks)
{
    uint32_t freq = cap->freq_list[i];
    int k = find_chan_info(cap, freq);
    if (k < 0) {
        qon_log("No channel info found for %u MHz\n", freq);
        return;
    }
    // The same index serves both arrays: record k of chan_pwr belongs to record k of chan_info.
    const QON_CAP_CHAN_INFO_T& ci = cap->chan_info[k];
    const QON_CAP_CHAN_PWR_T& cp = cap->chan_pwr[k];
    qon_log("\tfreq: %u, flags: 0x%llx, flagext: 0x%x, maxregpower: %d, maxpower: %d, minpower: %d, regclassId: %u, antennamax: %u, seg1: %u, seg2: %u\n",
            freq, static_cast<unsigned long long>(ci.flags), ci.flagext, ci.maxregpower, ci.maxpower, ci.minpower,
            ci.regclass_id, ci.antennamax, ci.seg1, ci.seg2);
    if (cap->afc_capable) {
        qon_log("\tSupported power modes: %d, SP maxregpower: %d, LPI maxregpower: %d, VLP maxregpower: %d\n",
                cp.pwr_modes, cp.maxregpower[1], cp.maxregpower[0], cp.maxregpower[2]);
    }
    int32_t band = qon_freq_to_band(freq);
    // The band indexes marks, which has QON_BAND_MAX elements, so a frequency without a band must
    // stop here.
    if (band < QON_BAND_2_4G || band >= QON_BAND_MAX) {
        qon_log("Unable to map frequency %u to recognized band. Skipping channel.\n", freq);
        return;
    }
    qon_log("\tAdding band %s as a candidate band.\n", qon_band_name(band));
    marks[band] = 1;
    QON_CHANNEL_T* ch = &pqon->chlist.ch[i];
    fill_channel(ch, ci, cp, freq);
    // The neighbour is the next record of the capability table, not the next frequency of the
    // list. The last record has none, and -1 keeps the read inside the array.
    int next_seg2 = k + 1 < QON_CAP_MAX_CHANS ? cap->chan_info[k + 1].seg2 : -1;
    if (bit(ci.flags, 48) && (bit(ci.flags, 8) || bit(ci.flags, 36)) && next_seg2 < 0) {
        qon_log("No overlapping segment 2 found for %u MHz\n", freq);
    }
    qon_cap_set_centres(ch, ci.flags, ci.seg1, ci.seg2, next_seg2);
}

void set_tuning(QON_INFO_T* pqon)
{
    // Each set of usage factors adds up to 100, for example 10 + 15 + 25 + 50 for f320_6g. The
    // copies take the size of these tables, so the fields of the context must be at least as long.
    static const uint8_t f80[] = {50, 50}, f160[] = {35, 35, 30}, f320_6g[] = {10, 15, 25, 50},
                         f320_5g[] = {50, 20, 15, 15}, f80p80[] = {50, 50}, scale[] = {20, 40, 80, 120, 150, 120};
    memcpy(pqon->usage_factors_80, f80, sizeof(f80));
    memcpy(pqon->usage_factors_160, f160, sizeof(f160));
    memcpy(pqon->usage_factors_320_6g, f320_6g, sizeof(f320_6g));
    memcpy(pqon->usage_factors_320_5g, f320_5g, sizeof(f320_5g));
    memcpy(pqon->usage_factors_80p80, f80p80, sizeof(f80p80));
    memcpy(pqon->multiband_scale, scale, sizeof(scale));
    pqon->multiband_scale_div = 160;
    pqon->multiband_usab_delta = 2000;
}

}  // namespace

// Bit 8 is tested first and wins; without it, every centre depends on bit 36. The 80 MHz centres
// are written only where they are still zero, while the 160 and 320 MHz centres are overwritten on
// each call.
void qon_cap_set_centres(QON_CHANNEL_T* ch, uint64_t flags, uint8_t seg1, uint8_t seg2, int next_seg2)
{
    bool is5g = bit(flags, 8);
    bool b36 = bit(flags, 36);
    bool has160;
    if (is5g) {
        if (bit(flags, 23) || bit(flags, 27) || bit(flags, 33) || bit(flags, 35) || bit(flags, 46)) {
            set_if_zero(&ch->cfreq_80, seg1);
        }
        if (bit(flags, 27) || bit(flags, 35)) {
            set_if_zero(&ch->cfreq_80p80_seg2, seg2);
        }
        has160 = bit(flags, 26) || bit(flags, 34) || bit(flags, 47);
    } else {
        if (b36 && (bit(flags, 33) || bit(flags, 35) || bit(flags, 46))) {
            set_if_zero(&ch->cfreq_80, seg1);
        }
        if (b36 && bit(flags, 35)) {
            set_if_zero(&ch->cfreq_80p80_seg2, seg2);
        }
        has160 = b36 && (bit(flags, 34) || bit(flags, 47));
    }
    // Provisional when bit 48 is set too: seg2 is then the 320 MHz centre, and the 160 MHz centre
    // is worked out again below.
    if (has160) {
        ch->cfreq_160 = seg2;
    }
    if (!bit(flags, 48) || !(is5g || b36)) {
        return;
    }
    ch->cfreq_320 = seg2;
    if (next_seg2 < 0) {
        return;
    }
    qon_log("\tOverlapping 320 MHz seg2: %u\n", static_cast<unsigned>(next_seg2));
    ch->cfreq_320_seg2 = static_cast<uint8_t>(next_seg2);
    // The 160 MHz centre lies 16 channel numbers from the 320 MHz centre, on the side of the 80
    // MHz centre. With cfreq_80 = 39 and cfreq_320 = 31, 39 is not below 31, so the result is 31 +
    // 16 = 47.
    if (has160) {
        ch->cfreq_160 = static_cast<uint8_t>(ch->cfreq_80 < ch->cfreq_320 ? ch->cfreq_320 - 16 : ch->cfreq_320 + 16);
    }
}

int qon_vap_init_with_cap_info(QON_DEV_T* pdev, QON_CAP_INFO_T* cap, int index)
{
    QON_INFO_T* pqon = get_pqon(index);
    assert(pqon != ((void*)0));
    qon_log("Received Capability information\n");
    // Done before any other field is written, so a failure leaves the rest of the radio context as
    // it was.
    if (nl80211_get_macaddr(pqon, pqon->dev_ifname, pqon->radio_macaddr) != 0) {
        qon_log("nl80211: Failed to get mac address.");
        return -1;
    }
    const uint8_t* a = pqon->radio_macaddr;
    qon_log("Dev Index %d, phy_mode: %s, iface_name: %s, addr: %02x:%02x:%02x:%02x:%02x:%02x\nchan_width: %s, spectral_capable: %d, add_chan_stat_supported: %d afc_capable: %d\n",
            index, qon_phy_spec_name(static_cast<int32_t>(cap->phy_mode)), pqon->dev_ifname, a[0], a[1], a[2], a[3],
            a[4], a[5], qon_ch_bw_name(cap->chan_width), cap->spectral_capable, cap->add_chan_stat_supported,
            cap->afc_capable);
    pqon->phy_spec = static_cast<int32_t>(cap->phy_mode);
    pqon->channel_width = cap->chan_width;
    pqon->spectral_capable = cap->spectral_capable;
    pqon->rrop_avail = cap->rrop_avail;
    pdev->pconf.chanload_enab = cap->add_chan_stat_supported;
    pqon->afc_capable = cap->afc_capable;
    // The three weights add up to 100.
    pqon->puncture_weights[0] = 70;
    pqon->puncture_weights[1] = 15;
    pqon->puncture_weights[2] = 15;
    replace_pcl(pqon, cap);
    qon_log("\noffload_enabled: %d, reselect_reason: %d\n", cap->offload_enabled, cap->reselect_reason);
    pqon->offload_enabled = cap->offload_enabled;
    pqon->reselect_reason = cap->reselect_reason;

    // Positions beyond the capacity of the channel list are dropped, since apply_position writes
    // to the entry with the same index.
    size_t count = cap->freq_list.size() < QON_MAX_CHANNELS ? cap->freq_list.size() : QON_MAX_CHANNELS;
    qon_log("Frequency list length: %zu, Channel Information: \n", cap->freq_list.size());
    pqon->chlist.count = static_cast<int32_t>(count);
    uint8_t marks[QON_BAND_MAX] = {};
    for (size_t i = 0; i < count; i++) {
        apply_position(pqon, cap, i, marks);
    }
    qon_publish_candidate_bands(pqon, marks);
    assert(pqon->radio_ifname != ((void*)0));
    {
        // Both channels are cleared under one hold of the lock, so another holder never sees just
        // one of them reset. The block ends the hold before the slower steps below.
        qon_selection_lock hold;
        pqon->home_channel = 0;
        pqon->best_channel = 0;
    }
    // The release order makes the writes above visible to a thread that sees the flag through an
    // acquire load.
    __atomic_store_n(&pqon->selection_pending, 1, __ATOMIC_RELEASE);
    set_tuning(pqon);
    qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Radio address for %s = %02x:%02x:%02x:%02x:%02x:%02x\n", pqon->radio_ifname,
            a[0], a[1], a[2], a[3], a[4], a[5]);
    memset(&pqon->slist, 0, sizeof(pqon->slist));

    bool spectral = pdev->pconf.spectral_24g_enab && pqon->spectral_capable;
    // A radio that does not need spectral preparation counts as successful.
    int spectral_ok = spectral ? qon_prepare_radio_spectral(pdev, pqon) > 0 : 1;
    qon_wal_set_qon_active(pqon, 1);
    qon_wal_init_channel_params(pqon);
    qon_set_activity(pqon, QON_ACTIVITY_IDLE);
    pqon->sel_mode = 1;
    // The thread objects were made once when the radio was set up; queued
    // channel-set jobs survive a new capability event.
    pqon->scan_type = spectral ? 3 : 1;
    // One bit per radio: index 2 sets or clears 0x04. The field is cast to eight bits, so the
    // index must be below 8.
    if (spectral_ok) {
        pdev->ext_acs_radios |= static_cast<uint8_t>(1u << index);
    } else {
        pdev->ext_acs_radios &= static_cast<uint8_t>(~(1u << index));
    }
    // Runs even after a failed spectral preparation; either failure makes the function return 0.
    if (qon_selector_init(pqon) != 1) {
        qon_log("selector init failed\n");
        return 0;
    }
    return spectral_ok;
}
