// Synthetic spectral sample messages for the classifier's tests and
// benchmark. Every message is built the way the driver sends it: a record
// is filled, encoded and decoded back, so it has been through the codec.
// The sequences carry the timing each detector looks for; times are the
// messages' microsecond timestamps.
#ifndef SPECTRAL_STREAM_H
#define SPECTRAL_STREAM_H

#include <cstdint>
#include <vector>

#include "spectral_records.h"

using sample_stream = std::vector<spectral_samp_msg>;

constexpr uint32_t STREAM_FREQ = 2437;       // MHz; the oven detector runs here
constexpr int STREAM_SPAN_BINS = 64;         // one 20 MHz span
constexpr uint8_t STREAM_MAC[6] = {0x00, 0x03, 0x7f, 0x12, 0x34, 0x56};

// The message as the daemon receives it: encoded, then decoded.
spectral_samp_msg over_the_wire(const spectral_samp_msg& msg);

// A normal-mode message of one empty 20 MHz span (bins 0..63) centred on
// primary_freq, sent by STREAM_MAC.
spectral_samp_msg quiet_sample(uint32_t ts, int8_t rssi = 0, uint32_t primary_freq = STREAM_FREQ);

// Adds a further empty 20 MHz span of 64 bins starting at first_bin.
void add_span(spectral_samp_msg& msg, uint32_t start_freq, uint16_t first_bin, uint32_t ts, int8_t rssi);

// Shapes painted into span `span` of a message.
void paint_wifi(spectral_samp_msg& msg, int span, uint8_t level = 60);
void paint_tone(spectral_samp_msg& msg, int span, int bin, uint8_t level);
void paint_mwo_edge(spectral_samp_msg& msg, int span);

// One Wi-Fi-shaped sample.
spectral_samp_msg wifi_sample(uint32_t ts, int8_t rssi = 20);

// An oven train: `bursts` bursts of two edge samples 2 ms apart, one burst
// every `period` us, and the edge that ends the last of them
// (2 x bursts + 1 messages). The train completes at start + bursts x period.
sample_stream mwo_train(uint32_t start, int bursts = 6, uint32_t period = 12000);

// A CW run: `samples` tone samples `spacing` apart at bin 20.
constexpr uint8_t CW_LEVEL = 250;
sample_stream cw_run(uint32_t start, int samples, uint32_t spacing = 400, uint8_t level = CW_LEVEL);

// Hops that dwell dwells[i] each (two samples per hop, 100 us between
// hops) at peaks that move each time (`peaks` in turn; by default spread
// over the span), then the first sample of the next hop, which ends the
// last one (2 x dwells + 1 messages).
sample_stream fhss_hops(uint32_t start, const std::vector<uint32_t>& dwells, const std::vector<int>& peaks = {});

// Appends b to a.
void append(sample_stream& a, const sample_stream& b);

#endif
