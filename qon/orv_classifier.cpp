#include "orv_classifier.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

float dB_to_linear[256];

// Thresholds per capability: advanced spectral hardware reports cleaner
// FFTs, so it is trusted with lower ones.
struct classifier_thresholds {
    uint32_t cw;
    uint32_t wifi;
    uint32_t fhss_shift;
    uint32_t mwo;
};
constexpr classifier_thresholds ADVANCED_THRESHOLDS = {60, 20, 0, 2000};
constexpr classifier_thresholds BASIC_THRESHOLDS = {200, 200, 2, 3000};

constexpr uint32_t HW_GEN_2 = 2;
constexpr uint8_t SSCAN_WIDTH_NO_WIFI = 9;    // the Wi-Fi detector sits this width out
constexpr uint32_t SKIPPED_SPAN_BW = 5;       // MHz
// The oven detector compares the ten bins at each edge of a span; the other
// detectors look at a few bins around a peak and run on shorter spans.
constexpr int EDGE_BINS = 10;
constexpr int HOP_CENTRE_BINS = 3;
constexpr uint32_t MWO_MIN_FREQ = 2437;
constexpr uint32_t MWO_MAX_FREQ = 2482;
constexpr uint64_t MWO_AVG_DIFF_START = 3000;
constexpr uint32_t MWO_TRAIN_BURSTS = 6;

// Quiet time after the last corroboration before a verdict lapses, in
// microseconds of the message timestamps.
constexpr int32_t MWO_QUIET = 5000000;
constexpr int32_t WIFI_QUIET = 5000000;
constexpr int32_t CW_QUIET = 2000000;
constexpr int32_t FHSS_QUIET = 10000000;

// Summary of one span of a message, built from its valid detectors.
struct span_prms {
    int16_t rssi;
    uint32_t timestamp;
    uint16_t start_bin_idx;
    uint16_t end_bin_idx;
    uint16_t num_bins;
    uint32_t start_freq;
    uint32_t end_freq;
    uint32_t span_bw;
    uint8_t freq_span_id;
};

// ------------------------------------------------------------ small helpers

// Time from `since` to `now` on the 32-bit microsecond timestamp clock. The
// burst and dwell limits read it unsigned, every other limit signed.
uint32_t elapsed(uint32_t now, uint32_t since)
{
    return now - since;
}

int32_t elapsed_signed(uint32_t now, uint32_t since)
{
    return static_cast<int32_t>(now - since);
}

int valid_span_count(const spectral_samp_msg& msg)
{
    return std::min<int>(msg.num_freq_spans, SPECTRAL_MAX_SPANS);
}

// Detector 0 always describes the span; detector 1 joins it when the span
// says it carries two.
int valid_det_count(const spectral_span& span)
{
    return span.num_det >= SPECTRAL_MAX_DETS ? SPECTRAL_MAX_DETS : 1;
}

template <class Fn>
void for_each_valid_det(const spectral_samp_msg& msg, Fn fn)
{
    for (int s = 0; s < valid_span_count(msg); s++) {
        for (int d = 0; d < valid_det_count(msg.spans[s]); d++) {
            fn(msg.spans[s].det[d]);
        }
    }
}

int sum_bins(const uint8_t* bins, int count)
{
    int sum = 0;
    for (int i = 0; i < count; i++) {
        sum += bins[i];
    }
    return sum;
}

// Index of the first largest bin; 0 when all are 0.
int peak_index(const uint8_t* bins, int count)
{
    return static_cast<int>(std::max_element(bins, bins + count) - bins);
}

// "span N" or "Agile span N": names the span in the printed verdicts.
struct region_text {
    char str[32];
};

region_text populate_detection_region_descriptor_str(const spectral_samp_msg& msg, unsigned span_idx)
{
    region_text text;
    const char* kind = msg.mode == SPECTRAL_MODE_AGILE ? "Agile span" : "span";
    snprintf(text.str, sizeof(text.str), "%s %u", kind, span_idx);
    return text;
}

// ------------------------------------------------ verdicts and their bits

bool span_has_verdict(const ORV_SPAN_STATE_T& span, uint32_t bit)
{
    switch (bit) {
    case QON_INTF_MWO:
        return span.mwo.detected;
    case QON_INTF_CW:
        return span.cw.detected;
    case QON_INTF_WIFI:
        return span.wifi.detected;
    default:
        return span.fhss.detected;
    }
}

template <class Det>
void declare(ORV_CLASSIFIER_T* pclas, Det& det, uint32_t bit, uint32_t now)
{
    pclas->intf_result |= bit;
    det.last_det_ts = now;
    det.detected = 1;
}

// The bit stays while another span still holds the same verdict.
template <class Det>
void lapse(ORV_CLASSIFIER_T* pclas, Det& det, uint32_t bit)
{
    det.det_count = 0;
    det.detected = 0;
    for (const ORV_SPAN_STATE_T& span : pclas->span) {
        if (span_has_verdict(span, bit)) {
            return;
        }
    }
    pclas->intf_result &= ~bit;
}

template <class Det>
bool quiet_too_long(const Det& det, uint32_t now, int32_t quiet)
{
    return det.detected && elapsed_signed(now, det.last_det_ts) > quiet;
}

// How many corroborations within how long declare a verdict, and where the
// count restarts when they come too far apart.
struct corroboration {
    uint16_t needed;
    int32_t window;
    uint16_t restart_count;
};
constexpr corroboration MWO_RULE = {2, 500000, 1};
constexpr corroboration WIFI_RULE = {2, 500000, 1};
constexpr corroboration CW_RULE = {3, 100000, 0};
constexpr corroboration FHSS_RULE = {2, 5000000, 0};

// One more corroborating event (oven train, passing Wi-Fi sample, confirmed
// CW run, hopping pattern) for a span's detector: true when it declares.
// While declared, an event only refreshes the verdict.
template <class Det>
bool corroborate(Det& det, uint32_t now, const corroboration& rule)
{
    if (det.detected || det.det_count == 0) {
        det.det_count = 1;
        det.last_det_ts = now;
        return false;
    }
    det.det_count++;
    if (det.det_count < rule.needed) {
        return false;
    }
    if (elapsed_signed(now, det.last_det_ts) >= rule.window) {
        det.det_count = rule.restart_count;
        det.last_det_ts = now;
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ resets

void reset_mwo_run(ORV_MWO_STATE_T& mwo)
{
    mwo.burst_count = 0;
    mwo.in_burst = 0;
    mwo.burst_start_ts = 0;
    mwo.last_ts = 0;
    mwo.avg_diff = MWO_AVG_DIFF_START;
}

void reset_cw_run(ORV_CW_STATE_T& cw)
{
    cw.in_progress = 0;
    cw.first_ts = 0;
    cw.last_ts = 0;
    cw.count = 0;
}

void reset_fhss_hops(ORV_FHSS_STATE_T& fhss)
{
    fhss.hop_idx = 0;
    memset(fhss.hops, 0, sizeof(fhss.hops));
}

template <class Det>
void clear_verdict(Det& det)
{
    det.last_det_ts = 0;
    det.det_count = 0;
    det.detected = 0;
}

// Wipes every run and verdict: the spans now describe another frequency.
void full_reset(ORV_CLASSIFIER_T* pclas)
{
    for (ORV_SPAN_STATE_T& span : pclas->span) {
        reset_mwo_run(span.mwo);
        reset_cw_run(span.cw);
        span.wifi.count = 0;
        span.wifi.rssi_sum = 0;
        reset_fhss_hops(span.fhss);
        clear_verdict(span.mwo);
        clear_verdict(span.cw);
        clear_verdict(span.wifi);
        span.fhss.detected = 0;
    }
    pclas->intf_result = 0;
    pclas->last_freq = 0;
    pclas->agile_cfreq1 = 0;
    pclas->agile_cfreq2 = 0;
    pclas->initialized = 1;
}

void reset_on_new_frequency(ORV_CLASSIFIER_T* pclas, const spectral_samp_msg& msg)
{
    if (!pclas->initialized) {
        full_reset(pclas);
    }
    if (msg.mode == SPECTRAL_MODE_NORMAL) {
        if (pclas->last_freq != msg.primary_frequency) {
            full_reset(pclas);
            pclas->last_freq = msg.primary_frequency;
        }
    } else if (msg.mode == SPECTRAL_MODE_AGILE) {
        if (pclas->agile_cfreq1 != msg.sscan_cfreq1 || pclas->agile_cfreq2 != msg.sscan_cfreq2) {
            full_reset(pclas);
            pclas->agile_cfreq1 = msg.sscan_cfreq1;
            pclas->agile_cfreq2 = msg.sscan_cfreq2;
        }
    }
}

// ------------------------------------------------ generation-2 messages

// Samples taken across a gain change, or on the wrong 80 MHz segment, do
// not describe the air of the span.
bool gen2_unusable(const spectral_samp_msg& msg)
{
    bool unusable = false;
    for_each_valid_det(msg, [&](const spectral_det& det) {
        if (det.gain_change) {
            unusable = true;
        } else if (msg.mode == SPECTRAL_MODE_AGILE) {
            unusable |= det.pri80_indication != 0;
        } else if (msg.mode == SPECTRAL_MODE_NORMAL) {
            unusable |= det.pri80_indication && det.sec_indication;
        }
    });
    return unusable;
}

double gain_factor(const spectral_det& det)
{
    int gain = det.agc_gain <= 61 ? 5 : std::max(0, 23 - std::max(0, det.rssi - 5));
    return std::sqrt(std::pow(10.0, gain / 10.0));
}

// A range that does not lie inside the bin array is left alone.
void scale_bins(uint8_t* bins, uint32_t first, uint32_t count, double factor)
{
    if (count == 0 || first >= SPECTRAL_MAX_BINS || count > SPECTRAL_MAX_BINS - first) {
        return;
    }
    for (uint32_t i = first; i < first + count; i++) {
        bins[i] = static_cast<uint8_t>(std::min(255.0, std::floor(bins[i] * factor)));
    }
}

void compensate_gain(spectral_samp_msg& msg)
{
    for_each_valid_det(msg, [&](const spectral_det& det) {
        double factor = gain_factor(det);
        if (det.end_bin_idx >= det.start_bin_idx) {
            scale_bins(msg.bins, det.start_bin_idx, det.end_bin_idx - det.start_bin_idx + 1u, factor);
        }
        scale_bins(msg.bins, det.leb_start, det.leb_num, factor);
        scale_bins(msg.bins, det.reb_start, det.reb_num, factor);
    });
}

// ------------------------------------------------------------ span summary

bool det_is_sound(const spectral_det& det)
{
    return det.start_bin_idx <= det.end_bin_idx && det.end_bin_idx < SPECTRAL_MAX_BINS &&
           det.start_freq <= det.end_freq;
}

// False for a span the detectors cannot handle: a detector whose bins leave
// the bin array or whose frequencies run backwards, or no bandwidth.
bool build_span_prms(const spectral_samp_msg& msg, int span_idx, span_prms* sp)
{
    const spectral_span& span = msg.spans[span_idx];
    const spectral_det& first = span.det[0];
    if (!det_is_sound(first)) {
        return false;
    }
    *sp = span_prms{first.rssi, first.timestamp, first.start_bin_idx, first.end_bin_idx, 0,
                    first.start_freq, first.end_freq, 0, static_cast<uint8_t>(span_idx)};
    for (int d = 1; d < valid_det_count(span); d++) {
        const spectral_det& det = span.det[d];
        if (!det_is_sound(det)) {
            return false;
        }
        sp->rssi = std::max<int16_t>(sp->rssi, det.rssi);
        sp->timestamp = std::min(sp->timestamp, det.timestamp);
        sp->start_bin_idx = std::min(sp->start_bin_idx, det.start_bin_idx);
        sp->end_bin_idx = std::max(sp->end_bin_idx, det.end_bin_idx);
        sp->start_freq = std::min(sp->start_freq, det.start_freq);
        sp->end_freq = std::max(sp->end_freq, det.end_freq);
    }
    sp->num_bins = static_cast<uint16_t>(sp->end_bin_idx - sp->start_bin_idx + 1);
    sp->span_bw = sp->end_freq - sp->start_freq;
    return sp->span_bw != 0;
}

const uint8_t* span_bins(const spectral_samp_msg& msg, const span_prms& sp)
{
    return msg.bins + sp.start_bin_idx;
}

// --------------------------------------------------------- microwave oven

uint64_t mwo_edge_diff(const uint8_t* bins, int num_bins, int16_t rssi)
{
    float scale = dB_to_linear[rssi & 0xff];
    uint64_t low = 0;
    uint64_t high = 0;
    for (int i = 0; i < EDGE_BINS; i++) {
        low += static_cast<uint32_t>(static_cast<float>(bins[i]) * scale + 0.5f);
        high += static_cast<uint32_t>(static_cast<float>(bins[num_bins - EDGE_BINS + i]) * scale + 0.5f);
    }
    return high > low ? high - low : low - high;
}

// Follows the bursts of an oven's magnetron at a burst edge: true when the
// sixth burst in a row completed a train (the run is then reset).
bool mwo_burst_edge(ORV_MWO_STATE_T& mwo, uint32_t now)
{
    if (!mwo.in_burst) {
        mwo.in_burst = 1;
        mwo.burst_start_ts = mwo.last_ts = now;
        return false;
    }
    uint32_t gap = elapsed(now, mwo.last_ts);
    if (gap < 8000) {
        mwo.last_ts = now;
        if (elapsed(now, mwo.burst_start_ts) > 15000) {
            reset_mwo_run(mwo);    // a burst this long is no oven
        }
        return false;
    }
    if (mwo.last_ts == mwo.burst_start_ts || gap > 16000) {
        reset_mwo_run(mwo);
        return false;
    }
    if (++mwo.burst_count < MWO_TRAIN_BURSTS) {
        mwo.burst_start_ts = mwo.last_ts = now;
        return false;
    }
    reset_mwo_run(mwo);
    return true;
}

void detect_mwo(const spectral_samp_msg& msg, ORV_CLASSIFIER_T* pclas, const span_prms& sp)
{
    if (msg.primary_frequency < MWO_MIN_FREQ || msg.primary_frequency > MWO_MAX_FREQ ||
        msg.mode == SPECTRAL_MODE_AGILE || sp.num_bins < EDGE_BINS) {
        return;
    }
    ORV_MWO_STATE_T& mwo = pclas->span[sp.freq_span_id].mwo;
    uint32_t now = sp.timestamp;
    if (sp.rssi <= 5) {
        if (mwo.in_burst && elapsed(now, mwo.burst_start_ts) > 30000) {
            reset_mwo_run(mwo);
        }
    } else {
        uint64_t diff = mwo_edge_diff(span_bins(msg, sp), sp.num_bins, sp.rssi);
        if (diff > pclas->mwo_thresh) {
            mwo.avg_diff = mwo.avg_diff - (mwo.avg_diff >> 2) + (diff >> 2);
        }
        if (diff > (7 * mwo.avg_diff) / 8) {
            if (mwo_burst_edge(mwo, now)) {
                if (corroborate(mwo, now, MWO_RULE)) {
                    declare(pclas, mwo, QON_INTF_MWO, now);
                    printf("Spectral Classifier: Found MWO Interference on %s\n",
                           populate_detection_region_descriptor_str(msg, sp.freq_span_id).str);
                }
                return;
            }
        } else if (mwo.in_burst && diff < (7 * mwo.avg_diff) / 32 &&
                   elapsed(now, mwo.burst_start_ts) > 30000) {
            reset_mwo_run(mwo);
        }
    }
    if (quiet_too_long(mwo, now, MWO_QUIET)) {
        lapse(pclas, mwo, QON_INTF_MWO);
        printf("Spectral Classifier: No MWO Interferencei on %s\n",
               populate_detection_region_descriptor_str(msg, sp.freq_span_id).str);
    }
}

// ------------------------------------------------------------------ Wi-Fi

// A Wi-Fi channel fills most of its bins and is stronger at its centre than
// at its edges.
bool wifi_segment_passes(const uint8_t* seg, int num_bins, int32_t thresh)
{
    int peak = *std::max_element(seg, seg + num_bins);
    int strong = static_cast<int>(std::count_if(seg, seg + num_bins, [&](uint8_t b) { return b >= peak / 4; }));
    if (strong < num_bins / 2) {
        return false;
    }
    int left = sum_bins(seg, 4);
    int right = sum_bins(seg + num_bins - 4, 4);
    int centre = sum_bins(seg + num_bins / 2 - 4, 4);
    return centre - right > thresh && centre - left > thresh;
}

// Looks for a Wi-Fi channel in the span, widest channels first. A width
// whose segments are too short to show the shape is passed over.
bool wifi_span_passes(const spectral_samp_msg& msg, const span_prms& sp, uint32_t thresh)
{
    static constexpr uint32_t widths[] = {320, 160, 80, 40, 20};
    for (uint32_t width : widths) {
        if (width > sp.span_bw) {
            continue;
        }
        uint32_t segments = sp.span_bw / width;
        uint32_t seg_bins = sp.num_bins / segments;
        if (seg_bins < 8) {
            continue;
        }
        for (uint32_t j = 0; j < segments; j++) {
            if (wifi_segment_passes(span_bins(msg, sp) + j * seg_bins, static_cast<int>(seg_bins),
                                    static_cast<int32_t>(thresh))) {
                return true;
            }
        }
    }
    return false;
}

void wifi_lapse(const spectral_samp_msg& msg, ORV_CLASSIFIER_T* pclas, const span_prms& sp)
{
    lapse(pclas, pclas->span[sp.freq_span_id].wifi, QON_INTF_WIFI);
    printf("Spectral Classifier: No WiFi interference on %s\n",
           populate_detection_region_descriptor_str(msg, sp.freq_span_id).str);
}

void detect_wifi(const spectral_samp_msg& msg, ORV_CLASSIFIER_T* pclas, const span_prms& sp)
{
    if (msg.sscan_channel_width == SSCAN_WIDTH_NO_WIFI) {
        return;
    }
    ORV_WIFI_STATE_T& wifi = pclas->span[sp.freq_span_id].wifi;
    uint32_t now = sp.timestamp;
    if (sp.rssi > 10 && wifi_span_passes(msg, sp, pclas->wifi_thresh)) {
        wifi.count++;
        wifi.rssi_sum += sp.rssi;
        if (wifi.detected && elapsed_signed(now, wifi.last_det_ts) > WIFI_QUIET) {
            wifi_lapse(msg, pclas, sp);
        } else if (corroborate(wifi, now, WIFI_RULE)) {
            declare(pclas, wifi, QON_INTF_WIFI, now);
            printf("Spectral Classifier: Found Wi-Fi interference on %s with RSSI %d\n",
                   populate_detection_region_descriptor_str(msg, sp.freq_span_id).str,
                   static_cast<int>(wifi.rssi_sum / static_cast<int64_t>(wifi.count)));
        }
        return;
    }
    if (quiet_too_long(wifi, now, WIFI_QUIET)) {
        wifi_lapse(msg, pclas, sp);
    }
}

// -------------------------------------------------------- continuous wave

// A tone: the energy of a narrow region around the peak stands well above
// the bins beside it. Side triplets count only inside the span and off the
// FFT's centre bins. A span too short for the centre region holds no tone.
bool is_cw_sample(const uint8_t* bins, int num_bins, uint32_t thresh)
{
    int p = peak_index(bins, num_bins);
    int third = bins[p] / 3;
    int left = p > 0 ? bins[p - 1] : 0;
    int right = p < num_bins - 1 ? bins[p + 1] : 0;

    int cw_centre_lwr_bin = p - 1;
    int len = 3;
    if (right > third && (p == 0 || left <= third || right > left)) {
        len = 4;
    } else if (left > third) {
        cw_centre_lwr_bin = p - 2;
        len = 4;
    }
    // A region that would leave the span moves inside it, keeping its
    // length; one longer than the span does not fit at all.
    int last_lwr = num_bins - len;
    if (cw_centre_lwr_bin > last_lwr || cw_centre_lwr_bin < 0) {
        if (last_lwr < 0) {
            return false;
        }
        cw_centre_lwr_bin = std::clamp(cw_centre_lwr_bin, 0, last_lwr);
    }
    int cw_centre_upr_bin = cw_centre_lwr_bin + len - 1;

    int half = num_bins / 2;
    int side = 0;
    if (cw_centre_upr_bin + 3 <= num_bins - 1 &&
        (cw_centre_upr_bin >= half || cw_centre_upr_bin + 3 < half - 1)) {
        side = std::max(side, sum_bins(bins + cw_centre_upr_bin + 1, 3));
    }
    if (cw_centre_lwr_bin >= 3 && (cw_centre_lwr_bin <= half - 1 || cw_centre_lwr_bin - 3 > half)) {
        side = std::max(side, sum_bins(bins + cw_centre_lwr_bin - 3, 3));
    }
    int region = sum_bins(bins + cw_centre_lwr_bin, len);
    return region / 4 > side && region > static_cast<int>(thresh);
}

// Counts a CW sample into the current run: true when the run was confirmed
// (and the corroboration decided).
bool cw_follow_run(const spectral_samp_msg& msg, ORV_CLASSIFIER_T* pclas, const span_prms& sp)
{
    ORV_CW_STATE_T& cw = pclas->span[sp.freq_span_id].cw;
    uint32_t now = sp.timestamp;
    cw.count++;
    if (!cw.in_progress) {
        cw.in_progress = 1;
        cw.first_ts = cw.last_ts = now;
        return false;
    }
    cw.last_ts = now;
    if (elapsed_signed(now, cw.first_ts) <= 15000 || cw.count <= 50) {
        return false;
    }
    reset_cw_run(cw);
    if (corroborate(cw, now, CW_RULE)) {
        declare(pclas, cw, QON_INTF_CW, now);
        printf("Spectral Classifier: Found CW interference on %s\n",
               populate_detection_region_descriptor_str(msg, sp.freq_span_id).str);
    }
    return true;
}

void detect_cw(const spectral_samp_msg& msg, ORV_CLASSIFIER_T* pclas, const span_prms& sp)
{
    ORV_CW_STATE_T& cw = pclas->span[sp.freq_span_id].cw;
    uint32_t now = sp.timestamp;
    if (sp.rssi > 10 && is_cw_sample(span_bins(msg, sp), sp.num_bins, pclas->cw_thresh)) {
        if (cw_follow_run(msg, pclas, sp)) {
            return;
        }
    } else if (cw.in_progress && elapsed_signed(now, cw.last_ts) > 1000) {
        reset_cw_run(cw);
    }
    if (quiet_too_long(cw, now, CW_QUIET)) {
        lapse(pclas, cw, QON_INTF_CW);
        printf("Spectral Classifier: No CW interference on %s\n",
               populate_detection_region_descriptor_str(msg, sp.freq_span_id).str);
    }
}

// ----------------------------------------------------- frequency hopping

// Bin i of the span, reading on past the span's end as the driver's array
// runs; positions outside the array count 0.
int msg_bin(const spectral_samp_msg& msg, const span_prms& sp, int i)
{
    int idx = sp.start_bin_idx + i;
    return idx < SPECTRAL_MAX_BINS ? msg.bins[idx] : 0;
}

// A hop: a narrow peak with little energy on either side. *peak gets its
// bin within the span, which must hold the centre triplet.
bool fhss_hop_candidate(const spectral_samp_msg& msg, const span_prms& sp, uint32_t shift, int* peak)
{
    int n = sp.num_bins;
    if (n < HOP_CENTRE_BINS) {
        return false;
    }
    int p = peak_index(span_bins(msg, sp), n);
    int centre_first = p == 0 ? 0 : (p == n - 1 ? p - 2 : p - 1);
    int centre = sum_bins(span_bins(msg, sp) + centre_first, 3);
    int right = 0;
    if (p + 3 < n) {
        for (int i = centre_first + 3; i < centre_first + 6; i++) {
            right += msg_bin(msg, sp, i);
        }
    }
    int left = 0;
    if (p < 5) {
        // Positions below the span's first bin contribute nothing.
        for (int i = std::max(0, centre_first - 3); i < centre_first; i++) {
            left += msg_bin(msg, sp, i);
        }
    }
    *peak = p;
    int limit = centre >> shift;
    return centre > 100 && right < limit && left < limit;
}

void start_hop(ORV_FHSS_HOP_T& hop, int peak, uint32_t now)
{
    hop.active = 1;
    hop.first_ts = hop.last_ts = now;
    hop.peak_bin = static_cast<uint16_t>(peak);
}

// Ten hops make a hopping pattern when most of them dwell as long as the
// second one did.
bool fhss_is_pattern(const ORV_FHSS_HOP_T (&hops)[ORV_FHSS_HOPS])
{
    uint64_t m = hops[1].dwell;
    if (m <= 500) {
        return false;
    }
    uint64_t lo = m - m / 4;
    uint64_t hi = m + m / 4;
    int similar = static_cast<int>(std::count_if(hops, hops + ORV_FHSS_HOPS, [&](const ORV_FHSS_HOP_T& hop) {
        return hop.dwell > lo && hop.dwell < hi;
    }));
    return similar >= 6;
}

// Follows the hop sequence at a hop candidate: true when ten hops were
// judged to be a pattern (and the corroboration decided).
bool fhss_follow_hop(const spectral_samp_msg& msg, ORV_CLASSIFIER_T* pclas, const span_prms& sp, int peak)
{
    ORV_FHSS_STATE_T& fhss = pclas->span[sp.freq_span_id].fhss;
    ORV_FHSS_HOP_T& hop = fhss.hops[fhss.hop_idx];
    uint32_t now = sp.timestamp;
    if (!hop.active) {
        start_hop(hop, peak, now);
        return false;
    }
    if (std::abs(hop.peak_bin - peak) <= 1) {
        if (elapsed_signed(now, hop.first_ts) > 15000) {
            reset_fhss_hops(fhss);    // dwells too long for a hop
        } else {
            hop.last_ts = now;
        }
        return false;
    }
    hop.dwell = hop.last_ts - hop.first_ts;
    if (hop.dwell <= 500) {
        start_hop(hop, peak, now);
        return false;
    }
    if (++fhss.hop_idx < ORV_FHSS_HOPS) {
        start_hop(fhss.hops[fhss.hop_idx], peak, now);
        return false;
    }
    bool pattern = fhss_is_pattern(fhss.hops);
    reset_fhss_hops(fhss);
    start_hop(fhss.hops[0], peak, now);
    if (!pattern) {
        return false;
    }
    if (corroborate(fhss, now, FHSS_RULE)) {
        declare(pclas, fhss, QON_INTF_FHSS, now);
        printf("Spectral Classifier: Found FHSS interference on %s\n",
               populate_detection_region_descriptor_str(msg, sp.freq_span_id).str);
    }
    return true;
}

// Not looked for while an oven is declared: its bursts look like hops.
void detect_fhss(const spectral_samp_msg& msg, ORV_CLASSIFIER_T* pclas, const span_prms& sp)
{
    ORV_FHSS_STATE_T& fhss = pclas->span[sp.freq_span_id].fhss;
    uint32_t now = sp.timestamp;
    int peak = 0;
    if (sp.rssi > 10 && !(pclas->intf_result & QON_INTF_MWO) &&
        fhss_hop_candidate(msg, sp, pclas->fhss_shift, &peak)) {
        if (fhss_follow_hop(msg, pclas, sp, peak)) {
            return;
        }
    } else if (elapsed_signed(now, fhss.hops[fhss.hop_idx].first_ts) > 450000) {
        reset_fhss_hops(fhss);
    }
    if (quiet_too_long(fhss, now, FHSS_QUIET)) {
        lapse(pclas, fhss, QON_INTF_FHSS);
        printf("Spectral Classifier: No FHSS interference on %s\n",
               populate_detection_region_descriptor_str(msg, sp.freq_span_id).str);
    }
}

}  // namespace

void init_dB_to_linear()
{
    for (int v = -128; v <= 127; v++) {
        dB_to_linear[v & 0xff] = std::pow(10.0f, static_cast<float>(v) / 20.0f);
    }
}

ORV_CLASSIFIER_T* get_classifier_state(const uint8_t* macaddr)
{
    assert(macaddr != nullptr);
    unsigned idx = (macaddr[2] ^ macaddr[3] ^ macaddr[4] ^ macaddr[5]) & 0x1f;
    return &qon_get_pdev()->classifier[idx];
}

void init_classifier_data(const uint8_t* macaddr, const spectral_caps* caps, size_t caps_len)
{
    assert(macaddr != nullptr);
    assert(caps != nullptr);
    ORV_CLASSIFIER_T* pclas = get_classifier_state(macaddr);
    assert(caps_len == sizeof(pclas->caps));
    pclas->caps = *caps;
    const classifier_thresholds& t = caps->advanced_spectral_cap == 1 ? ADVANCED_THRESHOLDS : BASIC_THRESHOLDS;
    pclas->cw_thresh = t.cw;
    pclas->wifi_thresh = t.wifi;
    pclas->fhss_shift = t.fhss_shift;
    pclas->mwo_thresh = t.mwo;
    pclas->configured = 1;
}

void classifier_process_msg(spectral_samp_msg* msg, ORV_CLASSIFIER_T* pclas, bool gain_comp)
{
    assert(msg != nullptr);
    assert(pclas != nullptr);
    if (msg->signature != SPECTRAL_SIGNATURE || !pclas->configured) {
        return;
    }
    bool gen2 = pclas->caps.hw_gen == HW_GEN_2;
    if (gen2 && gen2_unusable(*msg)) {
        return;
    }
    pclas->in_use = 1;
    memcpy(pclas->macaddr, msg->macaddr, sizeof(pclas->macaddr));
    if (gen2 && gain_comp) {
        compensate_gain(*msg);
    }
    reset_on_new_frequency(pclas, *msg);

    for (int s = 0; s < valid_span_count(*msg); s++) {
        span_prms sp;
        if (!build_span_prms(*msg, s, &sp) || sp.span_bw == SKIPPED_SPAN_BW) {
            continue;
        }
        detect_mwo(*msg, pclas, sp);
        detect_wifi(*msg, pclas, sp);
        detect_cw(*msg, pclas, sp);
        detect_fhss(*msg, pclas, sp);
    }
}
