/*
 * Starts and aborts channel scans, copies per-channel driver data into the band statistics after a
 * scan, and applies a channel and width to an interface. A scan started from a scan job blocks
 * until its result arrives through atomics in the radio record; other callers return once the scan
 * has started. The post-scan readers find their target records by frequency. Setting a channel
 * builds a request in channel numbers under the selection lock, converts it to frequencies, then
 * hands it to either the command-line tools or the driver configuration call.
 */
#include "qon_wal_mblcfg.h"

#include <pthread.h>
#include <time.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver_nl80211_vendor.h"
#include "qon_log.h"
#include "qon_scan_job.h"
#include "qon_utils.h"
#include "qon_wal.h"
#include "qon_wal_backend.h"

namespace {

// The band's statistics record of a frequency, or nullptr with the line
// naming what is skipped.
QON_CHAN_STATS_T* stats_of_freq(QON_INFO_T* pqon, uint32_t freq, const char* what)
{
    QON_CHAN_STATS_T* stats = qon_chan_stats_of_freq(pqon, freq);
    if (stats == nullptr) {
        qon_log("Unable to map frequency %u to recognized band. Skipping %s instance.\n", freq, what);
    }
    return stats;
}

}  // namespace

// --------------------------------------------------------- channel lists

void qon_wal_cfg_init_channel_params(QON_INFO_T* pqon)
{
    qon_wal_clear_band_lists(pqon, QON_BAND_6G);
}

// ------------------------------------------------------------------ scan

namespace {

constexpr uint64_t JOB_SCAN_BUDGET_MS = 30000;

// A scan job ranks on the results of its own scan: it waits for the main
// loop to store them, within the scan budget and as long as nobody cancels.
int wait_for_job_scan(QON_INFO_T* pqon)
{
    // One deadline covers the whole wait. With a 50 ms pause per round, 30000 ms allows roughly
    // 600 polls, and a cancel is noticed within about one pause.
    uint64_t deadline = qon_now_ms() + JOB_SCAN_BUDGET_MS;
    for (;;) {
        // Zero means no result yet, a positive value success and a negative one failure. The
        // acquire load makes data written before a release store of the result visible here.
        // Testing the result first lets a finished scan win over a cancel or timeout seen in the
        // same round.
        int32_t result = __atomic_load_n(&pqon->job_scan_result, __ATOMIC_ACQUIRE);
        if (result != 0) {
            return result > 0 ? 0 : -1;
        }
        if (qon_get_scan_cancel(pqon)) {
            // The scan-done of the aborted scan still reaches the main loop,
            // which sees it belongs to this job.
            nl80211_abort_scan(pqon);
            printf("%-8.16s  Scan cancelled\n\n", pqon->dev_ifname);
            qon_set_activity(pqon, QON_ACTIVITY_IDLE);
            // Cancellation has its own code, -2, so that callers can tell it from a failed or
            // overdue scan, which gives -1.
            return -2;
        }
        if (qon_now_ms() >= deadline) {
            qon_log("qon : %s %d vendor scan did not end within %llu ms\n", "qon_wal_mblcfg_do_80211_scan", __LINE__,
                    static_cast<unsigned long long>(JOB_SCAN_BUDGET_MS));
            return -1;
        }
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

// Returns -2 when cancelled and the driver call's own code when the scan cannot start. Otherwise 0
// means "started" outside a scan job, but "finished with a good result" inside one.
int qon_wal_mblcfg_do_80211_scan(QON_INFO_T* pqon)
{
    pthread_mutex_lock(&pqon->scan_mutex);
    bool cancelled = pqon->scan_cancel != 0;
    pthread_mutex_unlock(&pqon->scan_mutex);
    if (cancelled) {
        printf("%-8.16s  Scan cancelled\n\n", pqon->dev_ifname);
        qon_set_activity(pqon, QON_ACTIVITY_IDLE);
        return -2;
    }
    // The stored count is capped at QON_MAX_CHANNELS so that the loop stays within the channel
    // array.
    int32_t count = pqon->chlist.count < QON_MAX_CHANNELS ? pqon->chlist.count : QON_MAX_CHANNELS;
    std::vector<uint32_t> freqs;
    freqs.reserve(static_cast<size_t>(count) + 1);
    for (int32_t i = 0; i < count; i++) {
        freqs.push_back(static_cast<uint32_t>(pqon->chlist.ch[i].freq));
    }
    // The scan call receives a bare pointer without a length, so a zero frequency marks the end.
    // An empty channel list is passed as just this terminator.
    freqs.push_back(0);
    bool job = qon_in_scan_job() != 0;
    if (job) {
        // Both stores must come before the scan starts. Clearing the result keeps an earlier
        // scan's value from ending the new wait at once, and raising the flag first means even a
        // very quick completion finds it set.
        __atomic_store_n(&pqon->job_scan_result, 0, __ATOMIC_RELEASE);
        __atomic_store_n(&pqon->scan_for_job, 1, __ATOMIC_RELEASE);
    }
    int ret = nl80211_vendor_scan(pqon, freqs.data());
    if (ret != 0) {
        if (job) {
            // No scan is running for this job, so the mark is withdrawn; otherwise a later,
            // unrelated completion could be taken for the job's own.
            __atomic_store_n(&pqon->scan_for_job, 0, __ATOMIC_RELEASE);
        }
        qon_log("qon : %s %d qon: failed to start vendor scan\n", __func__, __LINE__);
        return ret;
    }
    return job ? wait_for_job_scan(pqon) : 0;
}

int qon_wal_mblcfg_cancel_80211_scan(QON_INFO_T* pqon)
{
    // This requests the abort and changes no job state, so a job blocked in wait_for_job_scan
    // still leaves through its result, the cancel flag or the deadline.
    return nl80211_abort_scan(pqon);
}

// ------------------------------------------------------ post-scan lists

int qon_wal_mblcfg_get_channel_status(QON_INFO_T* pqon)
{
    // Starting with a null entries pointer makes the free on the failure path harmless when
    // nothing was allocated. The list is released here on both paths.
    QON_OCAC_LIST_T list = {0, nullptr};
    if (driver_get_wifi_offchancac_status(pqon->nl80211_radio.global, pqon->radio_ifname, &list) != 0) {
        qon_log("qon : %s %d qon: Failed to get channel status info\n\n", __func__, __LINE__);
        free(list.entries);
        return -1;
    }
    // Old statuses are wiped once the query has succeeded, so a channel absent from the new list
    // reads 0 instead of a stale value. After a failed query the previous statuses stay.
    for (QON_BAND_INFO_T& info : pqon->band_info) {
        for (QON_CHAN_STATS_T& stats : info.chan_stats) {
            stats.ocac_status = 0;
        }
    }
    if (list.count == 0) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_MAIN, "OCAC list is empty. Disabling rejection\n");
        // The policy lives in the configuration reached through qon_get_pdev(), not in this
        // radio's record, so the change is not confined to pqon.
        QON_CONFIG_T* conf = &qon_get_pdev()->pconf;
        conf->rej_policy[15].bit1 = 1;   // no CAC status: the OCAC rejections cannot be judged
        conf->rej_policy[16].bit1 = 1;
    }
    for (int i = 0; i < list.count && list.entries != nullptr; i++) {
        QON_CHAN_STATS_T* stats = stats_of_freq(pqon, list.entries[i].freq, "OCAC");
        if (stats != nullptr) {
            stats->ocac_status = static_cast<uint8_t>(list.entries[i].status);
        }
    }
    free(list.entries);
    return 0;
}

int qon_wal_mblcfg_get_chan_rropinfo(QON_INFO_T* pqon)
{
    QON_RROP_INFO_T info = {nullptr, 0};
    if (nl80211_get_rropinfo(&pqon->nl80211_radio, &info) != 0) {
        qon_log("qon : %s %d qon: Failed to get RROP info\n", __func__, __LINE__);
        free(info.rtpl);
        return -1;
    }
    // Unlike the off-channel CAC list, an empty answer counts as a failure here. Existing values
    // are not reset beforehand, so channels missing from the answer keep their earlier figures.
    if (info.rtpl == nullptr || info.num_rtpl == 0) {
        qon_log("qon : %s %d qon: Failed to get RTPL\n", __func__, __LINE__);
        free(info.rtpl);
        return -1;
    }
    for (uint32_t i = 0; i < info.num_rtpl; i++) {
        QON_CHAN_STATS_T* stats = stats_of_freq(pqon, info.rtpl[i].freq, "RTPL");
        if (stats != nullptr) {
            stats->rep_txpower_throughput = info.rtpl[i].txpower_throughput;
            stats->rep_txpower_range = info.rtpl[i].txpower_range;
        }
    }
    free(info.rtpl);
    return 0;
}

// ------------------------------------------------------ width and channel

namespace {

// The helpers log under the name of the public function, which __func__ would not give inside
// them.
constexpr const char* SET_CHANNEL_FN = "qon_wal_mblcfg_set_width_and_channel";
constexpr int32_t QON_SEL_MODE_MANUAL = 3;

// The channels of one request, by channel number (0: none).
struct chan_request {
    int32_t band;
    int32_t width;
    int pri;
    int sec;
    int cfreq1;
    int cfreq2;
    const QON_CHANNEL_T* entry;   // the listed channel, or nullptr
    // Mode string composed from the PHY and the width. It goes to the mode tool and into the
    // success messages.
    char phymode[24];
};

// The single candidate band, or QON_BAND_INVALID after the line that says
// why there is none.
bool single_band_check(QON_INFO_T* pqon)
{
    int n = qon_get_num_candidate_bands(pqon);
    if (n < 0) {
        qon_log("qon : %s %d Error when trying to retrieve the number of candidate bands\n\n", SET_CHANNEL_FN, __LINE__);
        return false;
    }
    if (n == 0) {
        qon_log("qon : %s %d No candidate bands present\n\n", SET_CHANNEL_FN, __LINE__);
        return false;
    }
    if (n > 1) {
        qon_log("qon : %s %d Multi-band scenarios not handled\n\n", SET_CHANNEL_FN, __LINE__);
        return false;
    }
    // Exactly one candidate band passes. The band itself is not returned; choose_channel fetches
    // it when it falls back to the default channel.
    return true;
}

// Band, channel and width to set: false when none can be chosen.
bool choose_channel(QON_INFO_T* pqon, chan_request* req)
{
    // Manual mode comes first and ignores any best channel. The home channel is taken unchecked,
    // so 0 passes through as a request for no channel, whereas the automatic fallback below
    // rejects a home channel of 0.
    if (pqon->sel_mode == QON_SEL_MODE_MANUAL) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "In manual channel selection mode; using default channel\n");
        req->band = qon_get_single_candidate_band(pqon);
        if (req->band == QON_BAND_INVALID) {
            qon_log("qon : %s %d Error when trying to retrieve single candidate band for manual channel selection mode\n\n",
                    SET_CHANNEL_FN, __LINE__);
            return false;
        }
        req->pri = pqon->home_channel;
        req->width = pqon->channel_width;
        return true;
    }
    // Zero counts as a set value here and becomes a request for no channel; a negative value such
    // as -1 moves on to the default channel.
    if (pqon->best_channel >= 0) {
        req->band = pqon->best_band;
        req->pri = pqon->best_channel;
        req->width = pqon->best_width;
        return true;
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Best channel not set/invalid. Considering default channel instead.\n");
    if (pqon->home_channel == 0) {
        qon_log("qon : %s %d Both best channel and default channel are not set/invalid\n", SET_CHANNEL_FN, __LINE__);
        return false;
    }
    req->band = qon_get_single_candidate_band(pqon);
    if (req->band == QON_BAND_INVALID) {
        qon_log("qon : %s %d Error when trying to retrieve single candidate band\n\n", SET_CHANNEL_FN, __LINE__);
        return false;
    }
    req->pri = pqon->home_channel;
    req->width = pqon->channel_width;
    return true;
}

const QON_CHANNEL_T* find_listed(const QON_INFO_T* pqon, int chan, int32_t band)
{
    int32_t count = pqon->chlist.count < QON_MAX_CHANNELS ? pqon->chlist.count : QON_MAX_CHANNELS;
    for (int32_t i = 0; i < count; i++) {
        // The band must match as well, because channel numbers repeat across bands: channel 1
        // exists in both 2.4 GHz and 6 GHz.
        if (pqon->chlist.ch[i].chan_num == chan && pqon->chlist.ch[i].band == band) {
            return &pqon->chlist.ch[i];
        }
    }
    return nullptr;
}

// Secondary and centre channels of the width; all four channels 0 when the
// channel is not listed or the width is unknown.
void derive_channels(QON_INFO_T* pqon, chan_request* req)
{
    if (req->pri == 0) {
        return;
    }
    req->entry = find_listed(pqon, req->pri, req->band);
    if (req->entry == nullptr) {
        qon_log("qon : %s %d Selected channel %d in band %s is not present in supported channel list\n", SET_CHANNEL_FN,
                __LINE__, req->pri, qon_band_name(req->band));
        // Clearing the primary turns the request into "no channel" instead of stopping it, so the
        // caller still sends a configuration with zero frequencies.
        req->pri = 0;
        return;
    }
    if (req->width < 0 || req->width > QON_CH_BW_320) {
        qon_log("qon : %s %d Invalid channel width enumeration %u\n", SET_CHANNEL_FN, __LINE__,
                static_cast<unsigned>(req->width));
        req->pri = 0;
        return;
    }
    uint32_t low_flags = static_cast<uint32_t>(req->entry->flags);
    switch (req->width) {
    case QON_CH_BW_40MINUS:
        // The secondary lies four channel numbers away: primary 40 with 40MINUS gives 36, and
        // primary 36 with 40PLUS gives 40.
        req->sec = req->pri - 4;
        break;
    case QON_CH_BW_40PLUS:
        req->sec = req->pri + 4;
        break;
    case QON_CH_BW_80_PLUS_80:
        req->cfreq1 = req->entry->cfreq_80;
        // The second segment's centre comes from the selection result, not from the listed
        // channel, which supplies the first centre.
        req->cfreq2 = pqon->best_cfreq2_idx;
        break;
    case QON_CH_BW_80:
    case QON_CH_BW_160:
    case QON_CH_BW_320:
        req->cfreq1 = req->entry->cfreq_80;
        // The listed channel's flags decide the side of the secondary. A bit from the first mask
        // puts it above, so 36 gives 40; otherwise a bit from the second puts it below, so 40
        // gives 36. With neither it stays 0.
        req->sec = (low_flags & 0x20200000U) != 0 ? req->pri + 4 : (low_flags & 0x40400000U) != 0 ? req->pri - 4 : 0;
        break;
    default:
        break;
    }
    if (qon_compose_phymode_str(pqon->phy_spec, req->width, req->phymode, sizeof(req->phymode)) == nullptr) {
        req->pri = 0;
    }
}

// Frequency of one channel of the request (0 for none): false after the
// line naming the channel that has no frequency.
bool freq_of(const chan_request& req, int chan, const char* what, uint32_t* freq)
{
    *freq = 0;
    // An absent channel is valid and keeps frequency 0, which separates it from a channel whose
    // conversion fails.
    if (chan == 0) {
        return true;
    }
    *freq = qon_chan_to_freq(static_cast<uint32_t>(chan), req.band);
    if (*freq == 0) {
        qon_log("qon : %s %d Unable to convert %s channel index %d in band %s to frequency, set channel failed.\n\n",
                SET_CHANNEL_FN, __LINE__, what, chan, qon_band_name(req.band));
        return false;
    }
    return true;
}

bool fill_entry(QON_INFO_T* pqon, const chan_request& req, QON_CHAN_CONFIG_ENTRY_T* e)
{
    *e = {};
    // The band is checked when there is something to convert, so an empty request passes even with
    // an invalid band.
    bool any = req.pri != 0 || req.sec != 0 || req.cfreq1 != 0 || req.cfreq2 != 0;
    if (any && (req.band < QON_BAND_2_4G || req.band > QON_BAND_6G)) {
        qon_log("qon : %s %d Invalid band value %d. Unable to convert channel index to frequency, set channel failed.\n\n",
                SET_CHANNEL_FN, __LINE__, req.band);
        return false;
    }
    // Conversion stops at the first failure, so one log line names the channel at fault.
    if (!freq_of(req, req.pri, "primary", &e->pri_freq) || !freq_of(req, req.sec, "secondary", &e->sec_freq) ||
        !freq_of(req, req.cfreq1, "cfreq1", &e->cfreq1) || !freq_of(req, req.cfreq2, "cfreq2", &e->cfreq2)) {
        return false;
    }
    e->width = qon_width_to_drv_code(req.width);
    // With no channel (and no band to read a table of) nothing is punctured.
    if (req.pri > 0 && req.pri < QON_MAX_CHANNELS && req.band <= QON_BAND_6G) {
        e->puncture_bitmap = pqon->band_info[req.band].chan_stats[req.pri].puncture_bitmap;
    }
    return true;
}

// A 2.4 GHz channel of a radio that sweeps the spectrum is set with the
// tools, so the sweep can move the radio the same way later.
bool spectral_path(const QON_INFO_T* pqon, const chan_request& req)
{
    return req.pri != 0 && req.entry != nullptr && (req.entry->flags & QON_CHAN_FLAG_2GHZ) != 0 &&
           qon_get_pdev()->pconf.spectral_24g_enab != 0 && pqon->spectral_capable != 0;
}

bool run_or_log(const char* const* argv, const char* what)
{
    if (qon_wal_run_tool(argv)) {
        return true;
    }
    char cmdline[1024] = "";
    size_t at = 0;
    // snprintf returns the length it wanted to write, so the offset can pass the buffer size after
    // truncation. The loop condition then ends the loop before the remaining size could wrap
    // around.
    for (int i = 0; argv[i] != nullptr && at < sizeof(cmdline); i++) {
        at += static_cast<size_t>(snprintf(cmdline + at, sizeof(cmdline) - at, i != 0 ? " %s" : "%s", argv[i]));
    }
    qon_log("qon : %s %d Error in setting %s; command was: %s\n", SET_CHANNEL_FN, __LINE__, what, cmdline);
    return false;
}

bool set_with_tools(const char* ifname, const chan_request& req)
{
    // Twelve bytes hold any 32-bit int: up to ten digits, a sign and the terminator.
    char chan[12];
    snprintf(chan, sizeof(chan), "%1d", req.pri);
    const char* mode_argv[] = {"wlvcmd", ifname, "mode", req.phymode, nullptr};
    const char* chan_argv[] = {"iwconfig", ifname, "channel", chan, nullptr};
    // The mode is set before the channel, and a failed mode command leaves the channel command
    // unrun. If the second command fails, the new mode is not rolled back.
    return run_or_log(mode_argv, "mode") && run_or_log(chan_argv, "channel");
}

void log_success(const chan_request& req)
{
    qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Successfully set channel %d mode %s\n", req.pri, req.phymode);
    if (req.width == QON_CH_BW_80_PLUS_80) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Successfully set secondary 80 MHz channel index %d mode %s\n", req.cfreq2,
                req.phymode);
    }
}

}  // namespace

// Returns 1 when a real channel was set and 0 otherwise, including when the driver accepts a
// request for no channel.
int qon_wal_mblcfg_set_width_and_channel(QON_INFO_T* pqon, const char* ifname)
{
    chan_request req = {};
    {
        qon_selection_lock hold;   // one selection's channel and width
        // A single candidate band is needed just where the default channel may be used, because
        // that channel carries no band of its own. A best channel outside manual mode brings
        // best_band along.
        if ((pqon->sel_mode == QON_SEL_MODE_MANUAL || pqon->best_channel < 0) && !single_band_check(pqon)) {
            return 0;
        }
        if (!choose_channel(pqon, &req)) {
            return 0;
        }
        derive_channels(pqon, &req);
    }
    QON_CHAN_CONFIG_ENTRY_T entry;
    if (!fill_entry(pqon, req, &entry)) {
        return 0;
    }
    if (req.pri == 0) {
        qon_log("QON: No Usable channel found. Setting 0 to indicate channel selection failed/completed");
    }
    if (spectral_path(pqon, req)) {
        // This path uses the channel number and mode string; the converted entry and its puncture
        // bitmap are not passed on. A failed frequency conversion has still stopped the request
        // earlier.
        if (!set_with_tools(ifname, req)) {
            return 0;
        }
        log_success(req);
        return 1;
    }
    QON_CHAN_CONFIG_T config = {};
    qon_strlcpy(config.ifname, ifname, sizeof(config.ifname));
    config.reason = pqon->reselect_reason;
    config.count = 1;
    // The configuration borrows the local entry, which stays alive until this function returns.
    config.entries = &entry;
    if (qon_wal_set_chan_config(pqon, &config) != 0) {
        qon_log("qon : %s %d Error in setting channel; \n", SET_CHANNEL_FN, __LINE__);
        return 0;
    }
    // The driver has accepted the zero request, but no channel is in use as a result, so the
    // caller gets 0 and not 1.
    if (req.pri == 0) {
        qon_log("set_channel success with channel %d", 0);
        return 0;
    }
    log_success(req);
    return 1;
}
