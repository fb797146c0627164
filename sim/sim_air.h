// The air model: what a radio of the scene would sense on each channel and
// width it could use, from the neighbours' airtime and the interferers'
// duty. It is the ground truth the survey counters are derived from and
// that channel choices are scored against (sim/README.md, "Air model").
#ifndef SIM_AIR_H
#define SIM_AIR_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <vector>

#include "scene.h"

namespace wifisim {

// Carrier-sense levels: a Wi-Fi frame whose primary 20 MHz lies in the
// receiver's span is detected from its preamble, anything else only by
// its energy.
constexpr int AIR_PREAMBLE_DETECT_DBM = -82;
constexpr int AIR_ENERGY_DETECT_DBM = -62;

// A part of the spectrum, MHz edges.
struct air_span {
    uint32_t low = 0;
    uint32_t high = 0;
};

struct air_sense {
    double busy = 0;            // fraction of time the medium is sensed busy
    double free = 1;
    double proxy = 0;           // free x width x efficiency, MHz of clean air
};

// One channel and width the radio could use.
struct air_option {
    uint32_t freq = 0;          // primary 20 MHz, MHz
    int width = 20;
    air_span span;
    air_sense sense;
};

// The span of a channel of WIDTH MHz whose primary 20 MHz is at FREQ;
// SECONDARY (+1 above, -1 below) places a 2.4 GHz 40 MHz secondary. False
// when the band has no such channel there.
bool air_span_of(uint32_t freq, int width, int secondary, air_span* span);

// The span a neighbour occupies (its primary alone if its width does not fit).
air_span air_neighbour_span(const scene_neighbour& n);

// The band an interferer occupies, and whether a receiver on SPAN counts it:
// it is switched on, its band overlaps the span and it is at or above the
// energy-detect level.
air_span air_interferer_band(const scene_interferer& in);
bool air_interferer_heard(const scene_interferer& in, const air_span& span);

// Share of the subcarriers that carry data at a width (HE tone plans).
double air_efficiency(int width);

// What a receiver on SPAN senses.
air_sense air_sense_span(const scene& s, const air_span& span);

// Every channel and width the radio could use: each channel of its list as
// primary, each width of its band whose 20 MHz channels are all in the list.
std::vector<air_option> air_options(const scene& s, const scene_radio& radio);

// The option with the largest proxy (the first of equals), or nullptr.
const air_option* air_best(const std::vector<air_option>& options);

// The survey entries of a radio without survey values in its scene: one
// per channel of its list, counted over TIME_MS.
std::vector<scene_survey> air_survey(const scene& s, const scene_radio& radio, uint64_t time_ms);

// `wifisim ctl DIR air [RADIO]`: each radio's options and best choice.
nlohmann::json air_json(const scene& s, const scene_radio& radio);

}  // namespace wifisim

#endif
