// A scene: the simulated access point and the air around it, read from JSON
// (the format is described in sim/README.md).
#ifndef SIM_SCENE_H
#define SIM_SCENE_H

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wifisim {

using bytes = std::vector<uint8_t>;

// Parameter numbers: radio parameters travel with this offset; VAP
// parameters 315 and 316 read and write the radio's channel and PHY mode.
constexpr uint32_t RADIO_PARAM_OFFSET = 0x1000;
constexpr uint32_t PARAM_REGDOMAIN = 8192;
constexpr uint32_t VAP_PARAM_CHANNEL = 315;
constexpr uint32_t VAP_PARAM_PHY_MODE = 316;

struct scene_vap {
    std::string name;
    unsigned ifindex = 0;
    std::string mode;           // "ap", "sta" or "monitor"
    uint8_t mac[6] = {};
    std::string ssid;
    bool up = true;
    // Driver parameters by number, as the parameter ioctls address them;
    // 315 (channel) and 316 (PHY mode) are the radio's and not kept here.
    std::map<uint32_t, int64_t> params;
};

struct scene_channel {
    uint32_t freq = 0;
    uint64_t flags = 0;
    uint16_t flagext = 0;
    int maxregpower = 0;
    int maxpower = 0;
    int minpower = 0;
    int regclass = 0;
    int antennamax = 0;
    uint16_t pwr_modes = 0;
    int maxregpower_6g[3] = {};   // LPI, SP, VLP
    uint8_t cfreq_seg2 = 0;       // centre channel of an 80+80 second segment
};

struct scene_survey {
    uint32_t freq = 0;
    int noise = 0;
    uint64_t time = 0;
    uint64_t busy = 0;
    uint64_t tx = 0;
    uint64_t rx = 0;
    bool in_use = false;
};

// What the radio's capability event announces besides its channels.
struct scene_capability {
    bool spectral = true;
    bool offload = true;
    bool chan_stats = true;     // additional channel statistics
    bool afc = false;
    uint16_t rrop = 1;          // 0 none, 1 fetched at the capability event, 2 after each scan
    uint8_t reselect_reason = 0;
    int pcl_policy = -1;        // -1 no policy attribute, 0 preferred, 1 mandatory
    std::vector<std::pair<uint32_t, uint8_t>> pcl;   // frequency, weight
};

// The driver's lists of a radio (vendor get 75 and RROP 163).
struct scene_rf_grade {
    uint32_t freq = 0;
    uint8_t grade = 100;
    uint32_t chan_bw = 0;
};

struct scene_ocac {
    uint32_t freq = 0;
    uint32_t status = 0;
};

struct scene_rrop {
    uint32_t freq = 0;
    int throughput = 0;         // dBm
    int range = 0;              // dBm
};

struct scene_radio {
    std::string name;
    unsigned ifindex = 0;
    uint32_t wiphy = 0;
    std::string band;           // "2.4", "5" or "6"
    uint8_t mac[6] = {};
    int phy_mode = 0;
    int channel = 0;
    int width = 20;             // MHz
    int noise_floor = -95;
    // Driver parameters by number as they are addressed: radio parameters
    // with the 0x1000 offset, plus the regulatory domain 8192.
    std::map<uint32_t, int64_t> params;
    int wext_version = 22;      // wireless-extensions version compiled in
    std::vector<scene_channel> channels;
    std::vector<scene_survey> survey;
    std::vector<scene_vap> vaps;
    scene_capability capability;
    std::vector<uint32_t> pri20_blocked;          // MHz
    std::vector<scene_rf_grade> rf_characterization;
    std::vector<scene_ocac> ocac;
    std::vector<scene_rrop> rrop;                 // empty: each channel's maxpower and maxregpower
    // What the simulator changes while it runs.
    bool scanning = false;      // a wireless-extensions scan is running
    int64_t scan_ends_ms = 0;   // on the monotonic clock
    uint32_t cfreq1 = 0;        // MHz, centres and puncturing of the last vendor set channel
    uint32_t cfreq2 = 0;        // MHz, also set with iwpriv cfreq2
    uint16_t puncture = 0;
    uint64_t scan_cookie = 0;   // the vendor scan pending, 0 none
    // The spectral engine: its 80-byte parameter record (forty u16, little-
    // endian; priority 0, FFT size 7, restart off until a daemon sets them),
    // hardware generation, and whether a scan runs.
    std::array<uint8_t, 80> spectral_params = default_spectral_params();
    uint32_t spectral_hw_gen = 2;
    bool spectral_active = false;
    uint32_t spectral_reports_per_second = 1000;   // sample messages while the scan runs
    uint64_t spectral_reports = 0;                 // sent so far
    static std::array<uint8_t, 80> default_spectral_params()
    {
        std::array<uint8_t, 80> p{};
        for (size_t i = 0; i < p.size(); i += 2) {
            p[i] = static_cast<uint8_t>(10 + i / 2);   // distinct driver values
        }
        p[12] = 0;   // priority
        p[14] = 7;   // fft_size
        p[18] = 0;   // restart_ena
        return p;
    }
};

struct scene_neighbour {
    uint8_t bssid[6] = {};
    std::string ssid;
    uint32_t freq = 0;
    int signal = -70;           // dBm
    uint16_t beacon_interval = 100;
    uint16_t capability = 0;
    uint32_t seen_ms_ago = 0;
    bytes ies;                  // raw information elements, then those of "elements"
    nlohmann::json elements;    // operation elements as fields
    // What the air model knows of it: its width (MHz; from its operation
    // elements unless the scene gives it), the side of a 40 MHz secondary
    // in 2.4 GHz (+1 above, -1 below) and the share of time it is on air.
    int width = 20;
    int secondary = 1;
    int load_percent = 5;
};

// A non-Wi-Fi source of energy: it occupies its band for duty_percent of
// the time at rssi dBm. Control commands switch it off and on.
struct scene_interferer {
    std::string name;           // unique; default the type and its position ("mwo0")
    std::string type;           // "mwo", "cw", "wifi" or "fhss"
    uint32_t freq = 0;          // MHz, the band's centre
    int bandwidth = 0;          // MHz; 0 in the scene: the type's usual band
    int rssi = -60;             // dBm
    int duty_percent = 50;
    int mains_hz = 50;          // an oven pulses once per cycle of its mains
    bool on = true;
};

// What a station (client) VAP sees: the neighbour it is associated with and
// the signal it hears from it. Control commands change both.
struct scene_station {
    std::string ifname;         // a VAP of mode "sta"
    bool associated = false;
    uint8_t bssid[6] = {};      // a neighbour's BSSID while associated
    int signal = -60;           // dBm
};

struct scene_family {
    bool present = true;
    std::string name = "nl80211";
    uint16_t id = 34;
    std::map<std::string, uint32_t> groups;   // name -> USERSOCK group 1..32
};

struct scene_vendor_reply {
    uint32_t subcmd = 0;
    std::string ifname;         // empty: any interface
    std::map<uint16_t, bytes> match;   // vendor-data attribute -> payload
    int error = 0;              // errno answered instead of a reply
    bool has_attrs = false;
    bytes attrs;                // the reply's vendor data, encoded
};

struct scene {
    std::string name;
    scene_family family;
    uint32_t link_group = 5;    // 0: no link notifications
    std::string country = "US";
    uint8_t dfs_region = 1;
    uint32_t regdomain = 0;     // numeric country code (840 for "US")
    uint32_t scan_duration_ms = 200;   // a wireless-extensions scan's time
    // Measurement error of the derived survey: each channel's busy time is
    // off by up to this share, the same on every read, drawn from seed.
    int survey_jitter_percent = 0;
    uint32_t seed = 1;
    std::vector<scene_radio> radios;
    std::vector<scene_neighbour> neighbours;
    std::vector<scene_vendor_reply> vendor_replies;
    std::vector<scene_interferer> interferers;
    std::vector<scene_station> stations;
    nlohmann::json cfr;
    nlohmann::json faults;      // driver faults, read by the simulator (sim_fault.cpp)
};

// Reads a scene. On failure *error names the file position or key that is
// wrong and the scene is unusable.
bool scene_parse(const std::string& text, scene* out, std::string* error);
bool scene_load(const std::string& path, scene* out, std::string* error);

// Reads one neighbour, an object as in the scene's "neighbours" array (a
// network that appears while the simulator runs).
bool scene_parse_neighbour(const std::string& text, scene_neighbour* out, std::string* error);

// The neighbour with this BSSID, or nullptr.
const scene_neighbour* scene_find_neighbour(const scene& s, const uint8_t bssid[6]);

// The band ("2.4", "5" or "6") of a frequency in MHz.
std::string scene_band_of(uint32_t freq);

// Channel number of a frequency (MHz) in its band, 0 when it has none.
int scene_freq_to_chan(uint32_t freq);

// Appends the elements a neighbour's "elements" fields describe (HT, VHT,
// HE with spatial reuse, EHT Operation); false with *error naming the
// field under PATH that is wrong.
bool scene_build_elements(const nlohmann::json& elements, uint32_t freq, const std::string& path, bytes* out,
                          std::string* error);

// Centre channel of the block of WIDTH MHz (80, 160 or 320) that holds the
// 20 MHz channel at FREQ, 0 when the band has no such block there.
int scene_centre_chan(uint32_t freq, int width);

}  // namespace wifisim

#endif
