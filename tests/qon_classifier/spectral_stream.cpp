/*
 * Builds spectral messages with chosen bin levels and timestamps, singly or as timed sequences. A
 * zeroed record first gets its header and one span, paint functions then write levels into that
 * span's bins, and over_the_wire comes last. quiet_sample, add_span and the paint functions work
 * on the plain record, so a caller composing a message from them has to make the codec trip
 * itself.
 */
#include "spectral_stream.h"

#include <cstring>

namespace {

constexpr uint8_t HOP_LEVEL = 200;
// Neighbouring entries lie at least 10 bins apart, also where the list wraps from 46 to 14, so
// successive hops differ clearly in peak.
constexpr int HOP_PEAKS[] = {14, 24, 34, 44, 19, 29, 39, 49, 16, 26, 36, 46};
constexpr int HOP_PEAK_COUNT = sizeof(HOP_PEAKS) / sizeof(HOP_PEAKS[0]);

spectral_det empty_det(uint32_t start_freq, uint16_t first_bin, uint32_t ts, int8_t rssi)
{
    spectral_det det{};
    det.start_freq = start_freq;
    det.end_freq = start_freq + 20;
    det.timestamp = ts;
    det.start_bin_idx = first_bin;
    // The end index is inclusive: a first bin of 64 gives 127.
    det.end_bin_idx = static_cast<uint16_t>(first_bin + STREAM_SPAN_BINS - 1);
    det.nf = -95;
    det.rssi = rssi;
    det.agc_gain = 40;
    return det;
}

uint8_t* span_bins(spectral_samp_msg& msg, int span)
{
    // All spans share one bins array, so the span must already have its start index. With a second
    // span starting at 64, its bin 5 is bins[69].
    return msg.bins + msg.spans[span].det[0].start_bin_idx;
}

spectral_samp_msg tone_sample(uint32_t ts, int bin, uint8_t level)
{
    spectral_samp_msg msg = quiet_sample(ts, 20);
    paint_tone(msg, 0, bin, level);
    return over_the_wire(msg);
}

}  // namespace

spectral_samp_msg over_the_wire(const spectral_samp_msg& msg)
{
    uint8_t wire[SPECTRAL_SAMP_MSG_MAX_LEN];
    size_t len = spectral_samp_msg_encode(&msg, wire, sizeof(wire));
    spectral_samp_msg received{};
    spectral_samp_msg_decode(wire, len, &received);
    return received;
}

spectral_samp_msg quiet_sample(uint32_t ts, int8_t rssi, uint32_t primary_freq)
{
    spectral_samp_msg msg{};
    msg.signature = SPECTRAL_SIGNATURE;
    msg.primary_frequency = primary_freq;
    msg.operating_channel_cfreq1 = primary_freq;
    msg.sscan_cfreq1 = primary_freq;
    msg.num_fft_bins = STREAM_SPAN_BINS;
    // The span starts 10 MHz below the centre: 2437 gives 2427 to 2447.
    msg.spans[0].det[0] = empty_det(primary_freq - 10, 0, ts, rssi);
    msg.spans[0].num_det = 1;
    memcpy(msg.macaddr, STREAM_MAC, sizeof(msg.macaddr));
    msg.mode = SPECTRAL_MODE_NORMAL;
    msg.int_type = SPECTRAL_MSG_SAMPLE;
    msg.num_freq_spans = 1;
    return msg;
}

void add_span(spectral_samp_msg& msg, uint32_t start_freq, uint16_t first_bin, uint32_t ts, int8_t rssi)
{
    // The old count is the index, so the first span added after quiet_sample lands in spans[1].
    // The array must have a free slot.
    spectral_span& span = msg.spans[msg.num_freq_spans++];
    span.det[0] = empty_det(start_freq, first_bin, ts, rssi);
    span.num_det = 1;
}

// Flat across the channel but for four empty bins at each edge.
void paint_wifi(spectral_samp_msg& msg, int span, uint8_t level)
{
    // Fills bins 4 to 59 of the span.
    memset(span_bins(msg, span) + 4, level, STREAM_SPAN_BINS - 8);
}

void paint_tone(spectral_samp_msg& msg, int span, int bin, uint8_t level)
{
    span_bins(msg, span)[bin] = level;
}

// All the power in the upper edge bins: the edge difference of a burst.
void paint_mwo_edge(spectral_samp_msg& msg, int span)
{
    memset(span_bins(msg, span) + STREAM_SPAN_BINS - 10, 100, 10);
}

spectral_samp_msg wifi_sample(uint32_t ts, int8_t rssi)
{
    spectral_samp_msg msg = quiet_sample(ts, rssi);
    paint_wifi(msg, 0);
    return over_the_wire(msg);
}

// With start 0 and the defaults, edges fall at 0, 2000, 12000, 14000 and so on to 60000, 62000,
// then the closing one at 72000.
sample_stream mwo_train(uint32_t start, int bursts, uint32_t period)
{
    auto edge = [](uint32_t ts) {
        spectral_samp_msg msg = quiet_sample(ts, 20);
        paint_mwo_edge(msg, 0);
        return over_the_wire(msg);
    };
    sample_stream train;
    for (int b = 0; b < bursts; b++) {
        uint32_t burst = start + period * b;
        train.push_back(edge(burst));
        train.push_back(edge(burst + 2000));
    }
    train.push_back(edge(start + period * bursts));
    return train;
}

sample_stream cw_run(uint32_t start, int samples, uint32_t spacing, uint8_t level)
{
    sample_stream run;
    for (int i = 0; i < samples; i++) {
        run.push_back(tone_sample(start + spacing * i, 20, level));
    }
    return run;
}

sample_stream fhss_hops(uint32_t start, const std::vector<uint32_t>& dwells, const std::vector<int>& peaks)
{
    const std::vector<int> spread(HOP_PEAKS, HOP_PEAKS + HOP_PEAK_COUNT);
    const std::vector<int>& at = peaks.empty() ? spread : peaks;
    sample_stream hops;
    uint32_t ts = start;
    size_t hop = 0;
    for (uint32_t dwell : dwells) {
        // The modulo reuses the peaks in turn when there are more dwells than peaks.
        int peak = at[hop++ % at.size()];
        hops.push_back(tone_sample(ts, peak, HOP_LEVEL));
        hops.push_back(tone_sample(ts + dwell, peak, HOP_LEVEL));
        // From 0, a dwell of 400 gives samples at 0 and 400, and the next hop starts at 500.
        ts += dwell + 100;
    }
    // Here hop equals the number of dwells, so this takes the next peak in turn; with no dwells it
    // is the sole sample.
    hops.push_back(tone_sample(ts, at[hop % at.size()], HOP_LEVEL));
    return hops;
}

void append(sample_stream& a, const sample_stream& b)
{
    // a and b must be different vectors, as insert may not read from the vector it grows.
    a.insert(a.end(), b.begin(), b.end());
}
