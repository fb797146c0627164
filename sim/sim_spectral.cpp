// Spectral sample messages. While a radio's spectral scan runs, its FFT
// reports what it hears on the 20 MHz of its current channel, one sample
// message per report, every 250 microseconds of sampled air. The messages
// go to every spectral socket that announced its port. The interferers of
// the scene are drawn into the bins as the air would show them:
//
//   mwo   pulses once per mains cycle; while on, a comb of lines over its
//         band, rising in level towards its upper end
//   cw    a single line at its frequency, on for duty_percent of each second
//   fhss  a narrow line hopping over its band, one hop per 1875 us slot,
//         on for the first 1250 us, duty_percent of the slots used
//   wifi  an OFDM-like block over 83 % of its bandwidth, in bursts of
//         duty_percent of each 5 ms
//
// Reports carry the air clock, which runs only while some radio scans; a
// batch of reports is sent every 50 ms of real time.
#include <linux/netlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <numeric>

#include "sim.h"
#include "sim_air.h"
#include "textesc.h"

namespace wifisim {

namespace {

constexpr uint64_t REPORT_US = 250;
constexpr int64_t BATCH_MS = 50;
constexpr int64_t MAX_BATCHES_BEHIND = 4;   // after a stall, catch up this far only
constexpr size_t MAX_LISTENERS = 16;
constexpr int SPAN_MHZ = 20;

// Bin levels as the hardware reports them (before its gain compensation).
constexpr int LINE_LEVEL = 140;
constexpr int LINE_SKIRT = 35;
constexpr int WIFI_LEVEL = 64;
constexpr int OVEN_LOW_LEVEL = 70;          // at the lower end of its band
constexpr int OVEN_LINE_SPACING = 3;        // bins

constexpr uint64_t CW_PERIOD_US = 1000000;
constexpr uint64_t WIFI_PERIOD_US = 5000;
constexpr uint64_t HOP_SLOT_US = 1875;
constexpr uint64_t HOP_ON_US = 1250;
constexpr uint32_t MIN_HOP_DISTANCE_MHZ = 21;
constexpr double WIFI_OCCUPIED = 0.83;

// The span of one report: its first MHz and its number of bins.
struct span_grid {
    uint32_t low;
    int bins;
    double bin_centre(int i) const { return low + (i + 0.5) * SPAN_MHZ / bins; }
    int bin_of(double mhz) const
    {
        int i = static_cast<int>(std::floor((mhz - low) * bins / SPAN_MHZ));
        return std::clamp(i, 0, bins - 1);
    }
};

// 2^fft_size bins, from the radio's parameter record (128 to 512).
int bins_of(const scene_radio& radio)
{
    int fft_size = radio.spectral_params[14] | radio.spectral_params[15] << 8;
    return 1 << std::clamp(fft_size, 7, 9);
}

bool oven_on(const scene_interferer& in, uint64_t t)
{
    uint64_t period = 1000000 / static_cast<uint64_t>(in.mains_hz);
    // The magnetron runs on one half-wave: at most half the cycle, and
    // never so briefly that a pulse goes unseen.
    uint64_t on = period * static_cast<uint64_t>(std::clamp(in.duty_percent, 20, 50)) / 100;
    return t % period < on;
}

bool share_on(const scene_interferer& in, uint64_t t, uint64_t period)
{
    return t % period < period * static_cast<uint64_t>(in.duty_percent) / 100;
}

// The hop slots used are spread evenly: slot k is used when it brings the
// count of used slots up to its share.
bool hop_slot_used(const scene_interferer& in, uint64_t k)
{
    auto used = [&in](uint64_t n) { return n * static_cast<uint64_t>(in.duty_percent) / 100; };
    return used(k + 1) > used(k);
}

// The hop of slot k: the band's whole MHz visited with a stride coprime
// with their count and at least 21 MHz either way, so no two consecutive
// hops fall into one 20 MHz channel.
uint32_t hop_freq(const scene_interferer& in, uint64_t k)
{
    air_span band = air_interferer_band(in);
    uint32_t count = band.high - band.low + 1;
    uint32_t stride = MIN_HOP_DISTANCE_MHZ;
    while (stride < count && (std::gcd(stride, count) != 1 || count - stride < MIN_HOP_DISTANCE_MHZ)) {
        stride++;
    }
    return band.low + static_cast<uint32_t>((k * stride) % count);
}

void add(std::vector<int>* bins, int i, double level)
{
    if (i >= 0 && i < static_cast<int>(bins->size())) {
        (*bins)[static_cast<size_t>(i)] += static_cast<int>(std::lround(level));
    }
}

void draw_line(const span_grid& g, double mhz, double scale, std::vector<int>* bins)
{
    int p = g.bin_of(mhz);
    add(bins, p - 1, LINE_SKIRT * scale);
    add(bins, p, LINE_LEVEL * scale);
    add(bins, p + 1, LINE_SKIRT * scale);
}

void draw_block(const span_grid& g, double low, double high, double level, std::vector<int>* bins)
{
    for (int i = 0; i < g.bins; i++) {
        if (g.bin_centre(i) >= low && g.bin_centre(i) <= high) {
            add(bins, i, level);
        }
    }
}

void draw_oven(const span_grid& g, const scene_interferer& in, double scale, std::vector<int>* bins)
{
    air_span band = air_interferer_band(in);
    double width = band.high - band.low;
    for (int i = 1; i < g.bins; i += OVEN_LINE_SPACING) {
        double f = g.bin_centre(i);
        if (f >= band.low && f <= band.high) {
            add(bins, i, scale * OVEN_LOW_LEVEL * (1 + (f - band.low) / width));
        }
    }
}

// Whether the interferer sounds in the span at air time t (a hop may land
// outside it).
bool sounding(const span_grid& g, const scene_interferer& in, uint64_t t)
{
    if (in.type == "mwo") {
        return oven_on(in, t);
    }
    if (in.type == "cw") {
        return share_on(in, t, CW_PERIOD_US);
    }
    if (in.type == "fhss") {
        uint64_t k = t / HOP_SLOT_US;
        uint32_t f = hop_freq(in, k);
        return t % HOP_SLOT_US < HOP_ON_US && hop_slot_used(in, k) && f >= g.low && f < g.low + SPAN_MHZ;
    }
    return share_on(in, t, WIFI_PERIOD_US);
}

void draw(const span_grid& g, const scene_interferer& in, uint64_t t, double scale, std::vector<int>* bins)
{
    if (in.type == "mwo") {
        draw_oven(g, in, scale, bins);
    } else if (in.type == "cw") {
        draw_line(g, in.freq, scale, bins);
    } else if (in.type == "fhss") {
        draw_line(g, hop_freq(in, t / HOP_SLOT_US), scale, bins);
    } else {
        double half = in.bandwidth * WIFI_OCCUPIED / 2;
        draw_block(g, in.freq - half, in.freq + half, scale * WIFI_LEVEL, bins);
    }
}

uint8_t width_code(int width)
{
    return width >= 320 ? 5 : width >= 160 ? 3 : width >= 80 ? 2 : width >= 40 ? 1 : 0;
}

uint32_t centre_of(const scene_radio& radio, uint32_t primary)
{
    if (radio.band == "2.4" && radio.width >= 40) {
        return phy_mode_below(radio.phy_mode) ? primary - 10 : primary + 10;
    }
    return radio.cfreq1 != 0 ? radio.cfreq1 : primary;
}

bool any_active(const sim& s)
{
    return std::any_of(s.sc.radios.begin(), s.sc.radios.end(),
                       [](const scene_radio& r) { return r.spectral_active && r.channel != 0; });
}

void send_message(sim* s, scene_radio* radio, const spectral_samp_msg& msg)
{
    // The netlink header (length, type 0, flags 0, sequence, port), then
    // the record.
    bytes frame;
    put_le(&frame, NLMSG_HDRLEN + SPECTRAL_SAMP_MSG_LEN, 4);
    put_le(&frame, 0, 4);
    put_le(&frame, radio->spectral_reports++, 4);
    put_le(&frame, s->port, 4);
    frame.resize(NLMSG_HDRLEN + SPECTRAL_SAMP_MSG_LEN);
    spectral_samp_msg_encode(&msg, frame.data() + NLMSG_HDRLEN, SPECTRAL_SAMP_MSG_LEN);
    std::vector<uint32_t> kept;
    for (uint32_t port : s->spectral_listeners) {
        struct sockaddr_nl dst{};
        dst.nl_family = AF_NETLINK;
        dst.nl_pid = port;
        // A full receive buffer loses the report, as the driver's would; a
        // socket that is gone is forgotten.
        if (sendto(s->nl_fd, frame.data(), frame.size(), MSG_DONTWAIT, reinterpret_cast<struct sockaddr*>(&dst),
                   sizeof(dst)) >= 0 ||
            errno != ECONNREFUSED) {
            kept.push_back(port);
        }
    }
    s->spectral_listeners.swap(kept);
}

void send_batch(sim* s)
{
    uint64_t reports = 0;
    for (scene_radio& r : s->sc.radios) {
        if (r.spectral_active && r.channel != 0) {
            uint64_t n = r.spectral_reports_per_second * static_cast<uint64_t>(BATCH_MS) / 1000;
            for (uint64_t i = 0; i < n; i++) {
                send_message(s, &r, spectral_report(s->sc, r, s->spectral_air_us + i * REPORT_US));
            }
            reports = std::max(reports, n);
        }
    }
    s->spectral_air_us += reports * REPORT_US;
}

}  // namespace

spectral_samp_msg spectral_report(const scene& sc, const scene_radio& radio, uint64_t air_us)
{
    spectral_samp_msg msg{};
    uint32_t primary = chan_to_freq(radio.band, radio.channel);
    span_grid grid{primary - SPAN_MHZ / 2, bins_of(radio)};
    air_span span{grid.low, grid.low + SPAN_MHZ};

    // The strongest interferer sounding sets the report's RSSI; weaker ones
    // show at their level below it.
    std::vector<const scene_interferer*> heard;
    int rssi = radio.noise_floor;
    for (const scene_interferer& in : sc.interferers) {
        if (air_interferer_heard(in, span) && sounding(grid, in, air_us)) {
            heard.push_back(&in);
            rssi = std::max(rssi, in.rssi);
        }
    }
    std::vector<int> bins(static_cast<size_t>(grid.bins), 0);
    for (const scene_interferer* in : heard) {
        draw(grid, *in, air_us, std::pow(10, (in->rssi - rssi) / 20.0), &bins);
    }

    msg.signature = SPECTRAL_SIGNATURE;
    msg.primary_frequency = primary;
    msg.operating_channel_cfreq1 = centre_of(radio, primary);
    msg.num_fft_bins = static_cast<uint32_t>(grid.bins);
    spectral_det& det = msg.spans[0].det[0];
    det.start_freq = span.low;
    det.end_freq = span.high;
    det.timestamp = static_cast<uint32_t>(air_us);
    det.raw_timestamp = det.timestamp;
    det.start_bin_idx = 0;
    det.end_bin_idx = static_cast<uint16_t>(grid.bins - 1);
    det.nf = static_cast<int16_t>(radio.noise_floor);
    // The detector's RSSI is its level above the noise floor.
    det.rssi = static_cast<int8_t>(std::clamp(rssi - radio.noise_floor, 0, 127));
    det.pri80_indication = 1;
    msg.spans[0].num_det = 1;
    std::copy(radio.mac, radio.mac + 6, msg.macaddr);
    msg.mode = SPECTRAL_MODE_NORMAL;
    msg.operating_channel_width = width_code(radio.width);
    msg.sscan_channel_width = width_code(radio.width);
    msg.int_type = SPECTRAL_MSG_SAMPLE;
    msg.num_freq_spans = 1;
    for (size_t i = 0; i < bins.size(); i++) {
        msg.bins[i] = static_cast<uint8_t>(std::min(bins[i], 255));
    }
    return msg;
}

void spectral_register(sim* s, uint32_t port)
{
    auto& ports = s->spectral_listeners;
    if (std::find(ports.begin(), ports.end(), port) != ports.end()) {
        return;
    }
    if (ports.size() >= MAX_LISTENERS) {
        ports.erase(ports.begin());
    }
    ports.push_back(port);
    record_request(s, {{"kind", "spectral"}, {"port", port}, {"answer", "registered"}});
}

int spectral_tick(sim* s)
{
    if (!any_active(*s)) {
        s->spectral_due_ms = 0;
        return -1;
    }
    int64_t now = now_ms();
    if (s->spectral_due_ms == 0 || now - s->spectral_due_ms > MAX_BATCHES_BEHIND * BATCH_MS) {
        s->spectral_due_ms = now;
    }
    while (s->spectral_due_ms <= now) {
        send_batch(s);
        s->spectral_due_ms += BATCH_MS;
    }
    return static_cast<int>(s->spectral_due_ms - now);
}

std::string spectral_indication(sim* s, const std::string& radio_name, uint8_t type, uint8_t dcs)
{
    scene_radio* radio = nullptr;
    scene_vap* vap = nullptr;
    if (!find_interface(s, radio_name, &radio, &vap) || vap != nullptr) {
        return "no radio \"" + text_printable(radio_name.data(), radio_name.size()) + "\" in this scene";
    }
    if (s->spectral_listeners.empty()) {
        return "no spectral socket has announced itself";
    }
    spectral_samp_msg msg = spectral_report(s->sc, *radio, s->spectral_air_us);
    msg.int_type = type;
    msg.dcs_enabled = dcs;
    send_message(s, radio, msg);
    return "";
}

}  // namespace wifisim
