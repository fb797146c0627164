// Builds the radio context of a selection scenario from a compact table:
// the channels of the band, what differs from a quiet channel on each, the
// driver's preferred channel list and the policy switches. Everything else
// (the scan analysis, the survey, the classifier, the driver reads) is
// filled here as those modules would leave it.
#ifndef SELECTOR_FIXTURE_H
#define SELECTOR_FIXTURE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qon_config.h"
#include "qon_types.h"

// One channel of a scene: only what differs from a quiet channel.
struct scene_chan {
    int32_t chan;
    double obss = 0;            // 20 MHz APs with their primary here (weight 1 each)
    uint16_t sec20 = 0;         // APs with their secondary 20 MHz here
    int32_t srp = 0;            // of the APs here: supporting SRP,
    int32_t client_srp = 0;     // allowing client SRP,
    int32_t obsspd = 0;         // allowing client OBSS PD
    uint32_t free_time = 65535;
    int32_t nf = -95;           // dBm
    uint32_t intf = 0;          // QON_INTF_*
    bool excluded = false;
    bool blocked = false;       // pri20_blocked
    uint16_t baseline = 65535;  // penalise-by-SSID ceiling
    uint8_t grade = 100;
    int32_t txp_tput = 0;       // representative Tx power, dBm
    int32_t txp_range = 0;
    std::function<void(QON_CHANNEL_T&, QON_CHAN_STATS_T&, QON_CHAN_CTRL_T&)> edit = {};
};

struct scene_pcl_entry {
    uint32_t freq;
    uint8_t weight;
};

// The switches of pconf and the radio that a selection reads.
struct scene_policy {
    uint64_t rej_mask = QON_REJ_POLICY_DEFAULT;
    int32_t nf_enab = 1;
    int32_t chanload_enab = 1;
    int32_t server_mode = 0;
    int32_t rep_txpower_policy = 0;
    uint8_t chan_grade_usage = 1;
    std::optional<int32_t> nominal_nf = std::nullopt;   // set: use_nominal_nf, driver gives this
    bool nominal_nf_fails = false;                     // use_nominal_nf, driver read fails
    uint16_t debug_module_bitmap = 0;                  // QON_MOD_SELECTOR shows the selector's log
    int32_t dfs_domain = 0;                            // 2: ETSI
    uint8_t afc_capable = 0;                           // bit 0: 6 GHz power modes apply
    uint8_t unii3_pref_11ax = 0;
    std::optional<int32_t> emi_war = std::nullopt;     // set: the driver's 80+80 EMI workaround indication
};

// In 5 and 6 GHz every channel gets, as a driver reports them, the centre
// of each 80, 160 and 320 MHz block of the band whose channels the list
// holds, and the width capability bits the PHY standard has for those blocks
// (and for 40 MHz pairs): 11NA the HT bits, 11AC also VHT, 11AXA also HE,
// 11BEA also EHT. Rows and edits come after and may change them.
struct radio_scene {
    int32_t band = QON_BAND_2_4G;
    int32_t phy = QON_PHY_SPEC_11NG;
    int32_t chan_count = 13;            // 2.4 GHz: channels 1..chan_count
    std::vector<int32_t> channels = {}; // other bands: the channel numbers, ascending
    uint64_t chan_flags = 0;            // added to every channel's band bit
    uint16_t chan_flagext = 0;          // every channel's extended flags
    std::vector<scene_chan> chans = {};
    std::vector<scene_pcl_entry> pcl = {};
    uint32_t pcl_policy = QON_PCL_PREFERRED;
    scene_policy policy = {};
};

// A prepared radio context (radio 0 of pdev). Destroying it restores the
// selector's driver readers and closes the dump.
class selector_world {
public:
    explicit selector_world(const radio_scene& scene);
    ~selector_world();
    selector_world(const selector_world&) = delete;
    selector_world& operator=(const selector_world&) = delete;

    QON_INFO_T* pqon() const { return pqon_; }
    int32_t band() const { return band_; }

    QON_CHANNEL_T* chan(int32_t chan_num) const;
    QON_CHAN_STATS_T& stats(int32_t chan_num) const;
    QON_CHAN_CTRL_T& ctrl(int32_t chan_num) const;
    uint16_t usability(int32_t chan_num) const { return stats(chan_num).usability; }

    // Turns the CSV dump on into `path` and opens it; false when it cannot.
    bool enable_dump(const std::string& path);

private:
    void add_channel(int32_t chan_num, uint64_t flags);
    void derive_blocks(int32_t phy);
    void apply(const scene_chan& row);

    QON_INFO_T* pqon_;
    int32_t band_;
    std::vector<uint32_t> pcl_freqs_;
    std::vector<uint8_t> pcl_weights_;
    QON_PCL_T pcl_{};
};

// Turns the daemon's CSV selection dump on into `path` and opens it; false
// when it cannot.
bool enable_selection_dump(const std::string& path);

// APs spread over the channels as a busy neighbourhood: `total` APs placed
// round-robin, every third supporting SRP, every fifth allowing client SRP.
std::vector<scene_chan> busy_neighbourhood(int32_t chan_count, int total);

// The same over any channel numbers (5 and 6 GHz lists).
std::vector<scene_chan> busy_neighbourhood(const std::vector<int32_t>& channels, int total);

// The channels first, first + step, ..., up to last.
std::vector<int32_t> channel_range(int32_t first, int32_t last, int32_t step = 4);

// The 5 GHz channels most regulatory domains allow: 36..64, 100..144 and
// 149..165 (25 channels), and the 59 channels 1..233 of 6 GHz.
std::vector<int32_t> channels_5g();
std::vector<int32_t> channels_6g();

#endif
