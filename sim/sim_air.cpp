/*
 * Works out how busy each channel and width of a radio would look, from the neighbours and
 * interferers of a scene. air_span_of turns a primary frequency and a width into spectrum edges,
 * air_sense_span adds up the airtime heard between those edges, and air_options runs both over the
 * radio's channel list. air_best and air_json then rank and print the options, while air_survey
 * uses the same sensing on 20 MHz spans to make counters. The scene is only read and no state is
 * kept between calls; even the survey's jitter comes from the scene's seed.
 */
#include "sim_air.h"

#include <algorithm>
#include <cmath>

#include "sim.h"

namespace wifisim {

namespace {

constexpr uint16_t CHANNEL_FLAGEXT_DFS = 0x2;

// Spans that only touch share nothing: 5170-5190 and 5190-5210 give 0. Comparing before
// subtracting keeps the unsigned difference from wrapping when the spans are apart.
uint32_t overlap(const air_span& a, const air_span& b)
{
    uint32_t low = std::max(a.low, b.low);
    uint32_t high = std::min(a.high, b.high);
    return high > low ? high - low : 0;
}

bool contains(const air_span& outer, const air_span& inner)
{
    return inner.low >= outer.low && inner.high <= outer.high;
}

air_span primary_of(uint32_t freq)
{
    return {freq - 10, freq + 10};
}

// The lowest 20 MHz channel of the standard 40 MHz pair holding CHAN.
int pair_low(uint32_t freq, int chan)
{
    // Pairs start at channel 1 and repeat every 8 numbers: 5 gives 4 / 8 * 8 + 1 = 1, and 13 gives
    // 12 / 8 * 8 + 1 = 9.
    if (freq >= 5950) {
        return (chan - 1) / 8 * 8 + 1;
    }
    // The grid restarts at 149, because counting on from 36 in steps of 8 would reach 148. So 48
    // gives 44, and 161 gives 157.
    int first = chan >= 149 ? 149 : 36;
    return (chan - first) / 8 * 8 + first;
}

// Narrowest first: air_best keeps the first of equal options, so on one channel a tie goes to the
// narrower width. Widths too large for a band are turned down by air_span_of.
const int band_widths[] = {20, 40, 80, 160, 320};

int widest_of(const std::string& band)
{
    return band == "2.4" ? 40 : (band == "5" ? 160 : 320);
}

// Three decimals, for the JSON only; air_best compares the unrounded values.
double rounded(double v)
{
    return std::round(v * 1000) / 1000;
}

// One flagged 20 MHz channel inside the span marks the whole wide channel. The centres are
// compared, so a channel that only borders on the span does not count.
bool is_dfs(const scene_radio& radio, const air_span& span)
{
    return std::any_of(radio.channels.begin(), radio.channels.end(), [&span](const scene_channel& c) {
        return c.freq > span.low && c.freq < span.high && (c.flagext & CHANNEL_FLAGEXT_DFS) != 0;
    });
}

nlohmann::json option_json(const scene_radio& radio, const air_option& o)
{
    return {{"channel", scene_freq_to_chan(o.freq)},
            {"dfs", is_dfs(radio, o.span)},
            {"freq", o.freq},
            {"width", o.width},
            {"low", o.span.low},
            {"high", o.span.high},
            {"busy", rounded(o.sense.busy)},
            {"free", rounded(o.sense.free)},
            {"proxy", rounded(o.sense.proxy)}};
}

bool in_list(const scene_radio& radio, uint32_t freq)
{
    return std::any_of(radio.channels.begin(), radio.channels.end(),
                       [freq](const scene_channel& c) { return c.freq == freq; });
}

// Every 20 MHz channel of the span is one of the radio's.
bool span_in_list(const scene_radio& radio, const air_span& span)
{
    // Steps through the 20 MHz centres: 5170-5250 checks 5180, 5200, 5220 and 5240. A 2.4 GHz span
    // of 2402-2442 checks 2412 and 2432.
    for (uint32_t centre = span.low + 10; centre < span.high; centre += 20) {
        if (!in_list(radio, centre)) {
            return false;
        }
    }
    return true;
}

air_option option_of(const scene& s, uint32_t freq, int width, const air_span& span)
{
    air_option o;
    o.freq = freq;
    o.width = width;
    o.span = span;
    o.sense = air_sense_span(s, span);
    return o;
}

// A number in [-1, 1] fixed by the scene's seed and a channel.
double jitter_of(uint32_t seed, uint32_t freq)
{
    // The seed fills the upper 32 bits and the frequency the lower, so no two pairs of seed and
    // channel start from the same value.
    uint64_t z = (static_cast<uint64_t>(seed) << 32 | freq) + 0x9e3779b97f4a7c15ULL;   // splitmix64
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    // The top 53 bits divided by 2^52 lie in [0, 2), and taking 1 off moves that to [-1, 1).
    return static_cast<double>(z >> 11) / static_cast<double>(1ULL << 52) - 1;
}

}  // namespace

bool air_span_of(uint32_t freq, int width, int secondary, air_span* span)
{
    int chan = scene_freq_to_chan(freq);
    std::string band = scene_band_of(freq);
    if (chan == 0 || width > widest_of(band)) {
        return false;
    }
    if (width == 20) {
        *span = primary_of(freq);
        return true;
    }
    if (width == 40 && band == "2.4") {
        *span = secondary < 0 ? air_span{freq - 30, freq + 10} : air_span{freq - 10, freq + 30};
        // The secondary lies 20 MHz away, which is 4 channel numbers at 2.4 GHz, and must fall
        // within 1 to 13. Channel 9 with the secondary above reaches 13 and fits; channel 1 with
        // it below reaches -3 and does not.
        return chan + 4 * (secondary < 0 ? -1 : 1) >= 1 && chan + 4 * (secondary < 0 ? -1 : 1) <= 13;
    }
    // Outside 2.4 GHz the channel grid fixes the pair, so SECONDARY is ignored. Primary 5200 is
    // channel 40, whose pair starts at 36 (5180), giving 5170-5210.
    if (width == 40) {
        uint32_t low = chan_to_freq(band, pair_low(freq, chan));
        *span = {low - 10, low + 30};
        return true;
    }
    int centre = scene_centre_chan(freq, width);
    if (centre == 0) {
        return false;
    }
    // Wider channels are laid out around their centre: 80 MHz on channel 42 is centred at 5210 and
    // spans 5170-5250.
    uint32_t mid = chan_to_freq(band, centre);
    *span = {mid - static_cast<uint32_t>(width / 2), mid + static_cast<uint32_t>(width / 2)};
    return true;
}

air_span air_neighbour_span(const scene_neighbour& n)
{
    air_span span = primary_of(n.freq);
    air_span_of(n.freq, n.width, n.secondary, &span);
    return span;
}

// The share is about 0.914 at 20 and 40 MHz and 0.957 from 80 MHz up, so the proxy depends mainly
// on free time and width.
double air_efficiency(int width)
{
    // Data tones of the widest resource unit over all tones of the FFT.
    switch (width) {
    case 20:
        return 234.0 / 256;
    case 40:
        return 468.0 / 512;
    case 80:
        return 980.0 / 1024;
    case 160:
        return 1960.0 / 2048;
    default:
        return 3920.0 / 4096;
    }
}

air_span air_interferer_band(const scene_interferer& in)
{
    // The upper edge lies at least 1 MHz above the centre, so a bandwidth of 0 or 1 still gives a
    // band that can overlap a span.
    uint32_t half = static_cast<uint32_t>(in.bandwidth) / 2;
    return {in.freq - half, in.freq + std::max<uint32_t>(half, 1)};
}

bool air_interferer_heard(const scene_interferer& in, const air_span& span)
{
    return in.on && overlap(span, air_interferer_band(in)) > 0 && in.rssi >= AIR_ENERGY_DETECT_DBM;
}

air_sense air_sense_span(const scene& s, const air_span& span)
{
    // Those who hear each other take turns: their airtimes add up.
    double busy = 0;
    for (const scene_neighbour& n : s.neighbours) {
        // The level depends on where the neighbour's primary lies, not on how much overlaps. To a
        // receiver on 5170-5210, an 80 MHz neighbour with its primary at 5220 overlaps by 40 MHz
        // but counts only from -62 dBm; with its primary at 5180 it counts from -82.
        int level = contains(span, primary_of(n.freq)) ? AIR_PREAMBLE_DETECT_DBM : AIR_ENERGY_DETECT_DBM;
        if (overlap(span, air_neighbour_span(n)) > 0 && n.signal >= level) {
            busy += n.load_percent / 100.0;
        }
    }
    for (const scene_interferer& in : s.interferers) {
        if (air_interferer_heard(in, span)) {
            busy += in.duty_percent / 100.0;
        }
    }
    air_sense sense;
    // The sum can pass 1, as with neighbours of 70 and 50 percent, so it is capped to keep free
    // from going negative.
    sense.busy = std::min(busy, 1.0);
    sense.free = 1 - sense.busy;
    int width = static_cast<int>(span.high - span.low);
    // An 80 MHz span that is half busy scores 0.5 * 80 * 0.957, about 38.3, more than the 18.3 of
    // an idle 20 MHz one.
    sense.proxy = sense.free * width * air_efficiency(width);
    return sense;
}

std::vector<air_option> air_options(const scene& s, const scene_radio& radio)
{
    std::vector<air_option> out;
    for (const scene_channel& c : radio.channels) {
        for (int width : band_widths) {
            // Both 2.4 GHz options have the same freq and width and differ only in their span:
            // channel 6 gives 2427-2467 and 2407-2447. For other widths and bands a second pass
            // would only add a duplicate.
            for (int secondary : {1, -1}) {
                air_span span;
                if (air_span_of(c.freq, width, secondary, &span) && span_in_list(radio, span)) {
                    out.push_back(option_of(s, c.freq, width, span));
                }
                if (width != 40 || radio.band != "2.4") {
                    break;   // only a 2.4 GHz 40 MHz channel has two sides
                }
            }
        }
    }
    return out;
}

// The result points into OPTIONS and is valid only while that vector lives unchanged.
const air_option* air_best(const std::vector<air_option>& options)
{
    const air_option* best = nullptr;
    for (const air_option& o : options) {
        best = (best == nullptr || o.sense.proxy > best->sense.proxy) ? &o : best;
    }
    return best;
}

std::vector<scene_survey> air_survey(const scene& s, const scene_radio& radio, uint64_t time_ms)
{
    // Channel 0 stands for a radio that is on no channel; current is then 0 and matches no real
    // frequency.
    uint32_t current = radio.channel != 0 ? chan_to_freq(radio.band, radio.channel) : 0;
    std::vector<scene_survey> out;
    for (const scene_channel& c : radio.channels) {
        air_span span = primary_of(c.freq);
        double rx = 0;
        for (const scene_neighbour& n : s.neighbours) {
            // Only neighbours with their primary on this very channel count as received. One whose
            // secondary part covers it adds to busy but not to rx.
            rx += (n.freq == c.freq && n.signal >= AIR_PREAMBLE_DETECT_DBM) ? n.load_percent / 100.0 : 0;
        }
        // The noise the radio measures: its floor plus the mean power of
        // the interferers on the channel.
        double noise_mw = std::pow(10, radio.noise_floor / 10.0);
        // Powers are added in milliwatts, since dB values cannot be summed. Interferers below the
        // energy-detect level count here too. With a floor of -95 dBm, an interferer at -65 dBm
        // and 10 percent duty averages -75 and lifts the noise to about -75.
        for (const scene_interferer& in : s.interferers) {
            if (in.on && overlap(span, air_interferer_band(in)) > 0) {
                noise_mw += in.duty_percent / 100.0 * std::pow(10, in.rssi / 10.0);
            }
        }
        scene_survey sv;
        sv.freq = c.freq;
        sv.noise = static_cast<int>(std::lround(10 * std::log10(noise_mw)));
        sv.time = time_ms;
        // The jitter scales the busy share: 0.5 with 10 percent jitter ends between 0.45 and 0.55.
        // The clamp on the next line keeps the busy time within time_ms.
        double busy = air_sense_span(s, span).busy * (1 + s.survey_jitter_percent / 100.0 * jitter_of(s.seed, c.freq));
        sv.busy = static_cast<uint64_t>(std::llround(std::clamp(busy, 0.0, 1.0) * static_cast<double>(time_ms)));
        // Receive time is part of busy time, so it is capped by it, also where jitter has lowered
        // busy or several neighbours add up to more than the whole time.
        sv.rx = std::min(sv.busy, static_cast<uint64_t>(std::llround(rx * static_cast<double>(time_ms))));
        sv.in_use = c.freq == current;
        out.push_back(sv);
    }
    return out;
}

nlohmann::json air_json(const scene& s, const scene_radio& radio)
{
    std::vector<air_option> options = air_options(s, radio);
    nlohmann::json list = nlohmann::json::array();
    for (const air_option& o : options) {
        list.push_back(option_json(radio, o));
    }
    const air_option* best = air_best(options);
    nlohmann::json current = nullptr;
    air_span span;
    uint32_t freq = radio.channel != 0 ? chan_to_freq(radio.band, radio.channel) : 0;
    // A centre frequency, when set, decides the side: primary 2437 with cfreq1 2427 has its
    // secondary below. Without one the phy mode decides. The side matters only for 40 MHz at 2.4
    // GHz.
    int secondary = (radio.cfreq1 != 0 ? radio.cfreq1 < freq : phy_mode_below(radio.phy_mode)) ? -1 : 1;
    // Current stays null when the radio has no channel or its width does not fit there.
    if (freq != 0 && air_span_of(freq, radio.width, secondary, &span)) {
        current = option_json(radio, option_of(s, freq, radio.width, span));
    }
    return {{"radio", radio.name},
            {"band", radio.band},
            {"current", current},
            {"best", best != nullptr ? option_json(radio, *best) : nlohmann::json(nullptr)},
            {"options", list}};
}

}  // namespace wifisim
