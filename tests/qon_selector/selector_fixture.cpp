/*
 * Puts radio 0 into the state a scene describes and undoes the shared parts afterwards. The
 * selector_world constructor resets the configuration and the radio, fills a list of quiet
 * channels, derives the wide blocks from it and only then lays the scene's rows on top, so each
 * step relies on the ones before it. Configuration, radio context and driver readers are shared,
 * so two worlds alive at once would overwrite each other. The free functions after the class
 * members build channel lists and AP rows for scenes, or open the dump.
 */
#include "selector_fixture.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "qon_selector.h"
#include "qon_utils.h"

namespace {

// File scope because the installed readers take no scene argument; install_driver_readers sets the
// value before it installs the reader that returns it.
int32_t fake_nominal_nf = 0;

int fake_nominal_nf_reader(QON_INFO_T*, int32_t* nf_dbm)
{
    *nf_dbm = fake_nominal_nf;
    return 1;
}

int failing_nominal_nf_reader(QON_INFO_T*, int32_t*)
{
    // The output stays unwritten on failure, so the caller's variable keeps whatever it held.
    return 0;
}

int32_t fake_emi_war = 0;

int32_t fake_emi_war_reader(QON_INFO_T*)
{
    return fake_emi_war;
}

uint64_t band_flag(int32_t band)
{
    switch (band) {
    case QON_BAND_2_4G:
        return QON_CHAN_FLAG_2GHZ;
    case QON_BAND_5G:
        return QON_CHAN_FLAG_5GHZ;
    default:
        return QON_CHAN_FLAG_6GHZ;
    }
}

// A kind of block of a band: its size in 20 MHz channels, the lowest
// channel of each block, the centre field it fills (nullptr for 40 MHz
// pairs) and the capability bits each PHY generation (11NA, 11AC, 11AXA,
// 11BEA) adds for the lower and the upper channel of a 40 MHz pair.
struct block_grid {
    int size;
    std::vector<int32_t> lowest;
    uint8_t QON_CHANNEL_T::*centre;
    // Added to the lowest channel number to get the centre: 36 + 6 = 42 for the 80 MHz block
    // 36..48, 1 + 14 = 15 for the 160 MHz block 1..29.
    int centre_offset;
    std::array<uint64_t, 4> lower_caps;
    std::array<uint64_t, 4> upper_caps;
};

const std::array<uint64_t, 4> plus_caps = {QON_CHAN_FLAG_HT40PLUS, QON_CHAN_FLAG_VHT40PLUS, QON_CHAN_FLAG_HE40PLUS,
                                           QON_CHAN_FLAG_EHT40PLUS};
const std::array<uint64_t, 4> minus_caps = {QON_CHAN_FLAG_HT40MINUS, QON_CHAN_FLAG_VHT40MINUS,
                                            QON_CHAN_FLAG_HE40MINUS, QON_CHAN_FLAG_EHT40MINUS};
const std::array<uint64_t, 4> caps_80 = {0, QON_CHAN_FLAG_VHT80 | QON_CHAN_FLAG_VHT80_80,
                                         QON_CHAN_FLAG_HE80 | QON_CHAN_FLAG_HE80_80, QON_CHAN_FLAG_EHT80};
const std::array<uint64_t, 4> caps_160 = {0, QON_CHAN_FLAG_VHT160, QON_CHAN_FLAG_HE160, QON_CHAN_FLAG_EHT160};
const std::array<uint64_t, 4> caps_320 = {0, 0, 0, QON_CHAN_FLAG_EHT320};

const std::vector<block_grid>& grids_of(int32_t band)
{
    // The 320 MHz entry spans only 12 channels, 100..144, yet uses the same offset as the
    // 16-channel blocks of 6 GHz, which gives centre 130.
    static const std::vector<block_grid> grids_5g = {
        {2, {36, 44, 52, 60, 100, 108, 116, 124, 132, 140, 149, 157, 165, 173}, nullptr, 0, plus_caps, minus_caps},
        {4, {36, 52, 100, 116, 132, 149, 165}, &QON_CHANNEL_T::cfreq_80, 6, caps_80, caps_80},
        {8, {36, 100, 149}, &QON_CHANNEL_T::cfreq_160, 14, caps_160, caps_160},
        {12, {100}, &QON_CHANNEL_T::cfreq_320, 30, caps_320, caps_320},
    };
    // The two 320 MHz grids overlap and fill different centre fields: channel 33 lies in 1..61
    // (cfreq_320 = 31) and in 33..93 (cfreq_320_seg2 = 63). The ranges may start blocks that run
    // past channel 233, because derive_blocks drops a block with a missing channel.
    static const std::vector<block_grid> grids_6g = {
        {2, channel_range(1, 233, 8), nullptr, 0, plus_caps, minus_caps},
        {4, channel_range(1, 233, 16), &QON_CHANNEL_T::cfreq_80, 6, caps_80, caps_80},
        {8, channel_range(1, 233, 32), &QON_CHANNEL_T::cfreq_160, 14, caps_160, caps_160},
        {16, channel_range(1, 233, 64), &QON_CHANNEL_T::cfreq_320, 30, caps_320, caps_320},
        {16, channel_range(33, 233, 64), &QON_CHANNEL_T::cfreq_320_seg2, 30, caps_320, caps_320},
    };
    static const std::vector<block_grid> none;
    return band == QON_BAND_5G ? grids_5g : band == QON_BAND_6G ? grids_6g : none;
}

// The result counts how many leading entries of a caps array apply, so 0 means that no width bits
// are added.
int generation_of(int32_t phy)
{
    switch (phy) {
    case QON_PHY_SPEC_11NA:
        return 1;
    case QON_PHY_SPEC_11AC:
        return 2;
    case QON_PHY_SPEC_11AXA:
        return 3;
    case QON_PHY_SPEC_11BEA:
        return 4;
    default:
        return 0;
    }
}

uint64_t caps_up_to(const std::array<uint64_t, 4>& caps, int generation)
{
    uint64_t bits = 0;
    // Generations accumulate: 11AXA is 3 and collects entries 0 to 2, the HT, VHT and HE bits.
    for (int g = 0; g < generation; g++) {
        bits |= caps[static_cast<size_t>(g)];
    }
    return bits;
}

void apply_policy(QON_CONFIG_T* pconf, const scene_policy& p)
{
    // The name is a strdup copy made by enable_selection_dump; it is released before the defaults
    // are written over the configuration. Freeing a null pointer does nothing.
    free(pconf->seldbg_filename);
    pconf->seldbg_filename = nullptr;
    qon_config_set_defaults(pconf);
    pconf->rej_policy_bitmask = p.rej_mask;
    // Decoding is handed only pconf, so the scene's mask has to be stored there first.
    qon_decode_rej_policy(pconf);
    pconf->nf_enab = p.nf_enab;
    pconf->chanload_enab = p.chanload_enab;
    pconf->server_mode = p.server_mode;
    pconf->rep_txpower_policy = p.rep_txpower_policy;
    pconf->chan_grade_usage = p.chan_grade_usage;
    pconf->debug_module_bitmap = p.debug_module_bitmap;
}

// The tuning values radio initialisation and the capability event store.
void init_tuning(QON_INFO_T* pqon, const scene_policy& p)
{
    static const uint8_t uf80[] = {50, 50};
    static const uint8_t uf160[] = {35, 35, 30};
    static const uint8_t uf320_6g[] = {10, 15, 25, 50};
    static const uint8_t uf320_5g[] = {50, 20, 15, 15};
    static const uint8_t mb_scale[] = {20, 40, 80, 120, 150, 120};
    static const uint8_t punct[] = {70, 15, 15};
    memcpy(pqon->usage_factors_80, uf80, sizeof(uf80));
    memcpy(pqon->usage_factors_160, uf160, sizeof(uf160));
    memcpy(pqon->usage_factors_320_6g, uf320_6g, sizeof(uf320_6g));
    memcpy(pqon->usage_factors_320_5g, uf320_5g, sizeof(uf320_5g));
    memcpy(pqon->usage_factors_80p80, uf80, sizeof(uf80));
    memcpy(pqon->multiband_scale, mb_scale, sizeof(mb_scale));
    memcpy(pqon->puncture_weights, punct, sizeof(punct));
    pqon->multiband_scale_div = 160;
    pqon->multiband_usab_delta = 2000;
    pqon->txpower_usab_delta = 2000;
    pqon->unii3_usab_delta = 2000;
    pqon->rep_txpower_policy = p.rep_txpower_policy;
    pqon->chan_grade_usage = p.chan_grade_usage;
    // A failing read also needs the switch on, otherwise the selector would have no reason to call
    // the failing reader.
    pqon->use_nominal_nf = p.nominal_nf.has_value() || p.nominal_nf_fails;
    pqon->dfs_domain = p.dfs_domain;
    pqon->afc_capable = p.afc_capable;
    pqon->unii3_pref_11ax = p.unii3_pref_11ax;
}

void install_driver_readers(const scene_policy& p)
{
    // Failure takes precedence: a scene that sets both nominal_nf_fails and nominal_nf gets the
    // failing reader.
    if (p.nominal_nf_fails) {
        qon_selector_set_nominal_nf_reader(failing_nominal_nf_reader);
    } else if (p.nominal_nf) {
        fake_nominal_nf = *p.nominal_nf;
        qon_selector_set_nominal_nf_reader(fake_nominal_nf_reader);
    } else {
        qon_selector_set_nominal_nf_reader(nullptr);
    }
    // The scene's driver answers the workaround question; unset means off.
    fake_emi_war = p.emi_war.value_or(0);
    qon_selector_set_emi_war_reader(fake_emi_war_reader);
}

}  // namespace

selector_world::selector_world(const radio_scene& scene) : pqon_(get_pqon(0)), band_(scene.band)
{
    QON_DEV_T* pdev = qon_get_pdev();
    // A dump still open from earlier use is closed before apply_policy frees its file name.
    qon_deinit_seldbg_dump(pdev);
    apply_policy(&pdev->pconf, scene.policy);
    install_driver_readers(scene.policy);

    // Clearing must come before init_tuning, which writes into the same structure. It also sets
    // the channel count to 0, so add_channel starts at the first slot, and leaves pcl null for
    // scenes without a preferred list.
    memset(pqon_, 0, sizeof(*pqon_));
    pqon_->phy_spec = scene.phy;
    init_tuning(pqon_, scene.policy);
    pqon_->band_info[band_].is_candidate = 1;

    uint64_t flags = band_flag(band_) | scene.chan_flags;
    if (band_ == QON_BAND_2_4G) {
        for (int32_t c = 1; c <= scene.chan_count; c++) {
            add_channel(c, flags);
        }
    } else {
        for (int32_t c : scene.channels) {
            add_channel(c, flags);
        }
    }
    for (int i = 0; i < pqon_->band_info[band_].chlist.count; i++) {
        pqon_->band_info[band_].chlist.ch[i].flagext = scene.chan_flagext;
    }
    // Needs the complete channel list, since a block counts only when all its channels are found.
    // The rows follow so that their edits can clear or replace what is derived here.
    derive_blocks(scene.phy);
    for (const scene_chan& row : scene.chans) {
        apply(row);
    }
    if (!scene.pcl.empty()) {
        for (const scene_pcl_entry& e : scene.pcl) {
            pcl_freqs_.push_back(e.freq);
            pcl_weights_.push_back(e.weight);
        }
        // The list points into the two vectors, so the pointers are taken only after the last
        // push_back, which could have moved their storage.
        pcl_ = {static_cast<uint32_t>(scene.pcl.size()), scene.pcl_policy, pcl_freqs_.data(), pcl_weights_.data()};
        pqon_->pcl = &pcl_;
    }
}

selector_world::~selector_world()
{
    QON_DEV_T* pdev = qon_get_pdev();
    qon_deinit_seldbg_dump(pdev);
    free(pdev->pconf.seldbg_filename);
    pdev->pconf.seldbg_filename = nullptr;
    pdev->pconf.enable_seldbg_dump = 0;
    qon_selector_set_nominal_nf_reader(nullptr);
    qon_selector_set_emi_war_reader(nullptr);
    // The list lives inside this object, so the radio must not keep a pointer to it.
    pqon_->pcl = nullptr;
}

void selector_world::add_channel(int32_t chan_num, uint64_t flags)
{
    QON_CHANNEL_LIST_T& list = pqon_->band_info[band_].chlist;
    QON_CHANNEL_T& ch = list.ch[list.count++];
    ch.freq = qon_chan_to_freq(static_cast<uint32_t>(chan_num), band_);
    ch.chan_num = chan_num;
    ch.ic_ieee = static_cast<uint8_t>(chan_num);
    ch.band = band_;
    ch.flags = flags;
    ch.is_candidate_chan = 1;
    ch.maxregpower = 20;
    ch.maxpower = 20;
    // These quiet values match the defaults of scene_chan. Keep the two in step, because apply
    // writes every plain field of a row, including those the scene left at their defaults.
    QON_CHAN_STATS_T& st = stats(chan_num);
    st.free_time = 65535;
    st.noise_floor = -95;
    st.grade = 100;
    ctrl(chan_num).baseline_usability = 65535;
}

void selector_world::derive_blocks(int32_t phy)
{
    int generation = generation_of(phy);
    for (const block_grid& grid : grids_of(band_)) {
        for (int32_t low : grid.lowest) {
            // A block is all or nothing: with only 36..48 in the list the 80 MHz block is held,
            // while the 160 MHz block fails at channel 52 and leaves cfreq_160 at 0.
            bool held = true;
            for (int i = 0; i < grid.size && held; i++) {
                held = chan(low + 4 * i) != nullptr;
            }
            for (int i = 0; i < grid.size && held; i++) {
                QON_CHANNEL_T* ch = chan(low + 4 * i);
                // The centre is set whatever the PHY, so 11NA channels get cfreq_80 too, though no
                // 80 MHz capability bit.
                if (grid.centre != nullptr) {
                    ch->*grid.centre = static_cast<uint8_t>(low + grid.centre_offset);
                }
                // Lower and upper differ only for 40 MHz pairs: 36 gets the PLUS bits and 40 the
                // MINUS bits. Wider grids hold the same array twice.
                ch->flags |= caps_up_to(i % 2 == 0 ? grid.lower_caps : grid.upper_caps, generation);
            }
        }
    }
}

void selector_world::apply(const scene_chan& row)
{
    QON_CHANNEL_T* ch = chan(row.chan);
    if (ch == nullptr) {
        abort();   // a scene names a channel its band list does not hold
    }
    // The count drops any fraction, so an obss of 2.5 counts as 2 APs, while the weight sums are
    // assigned row.obss itself.
    ch->num_obss = static_cast<int32_t>(row.obss);
    ch->num_obss_20 = ch->num_obss;
    ch->wpf_sum = row.obss;
    ch->wpf_sum_20 = row.obss;
    ch->num_sec20 = row.sec20;
    ch->num_obss_srp = row.srp;
    ch->num_obss_client_srp = row.client_srp;
    ch->num_obss_client_obsspd = row.obsspd;
    ch->intf_flags = row.intf;
    QON_CHAN_STATS_T& st = stats(row.chan);
    st.free_time = row.free_time;
    st.noise_floor = row.nf;
    st.grade = row.grade;
    st.rep_txpower_throughput = row.txp_tput;
    st.rep_txpower_range = row.txp_range;
    QON_CHAN_CTRL_T& ct = ctrl(row.chan);
    ct.excluded = row.excluded;
    ct.pri20_blocked = row.blocked;
    ct.baseline_usability = row.baseline;
    // Runs last so that it can build on the row: obss = 2 with an edit of aps(ap_width::w80, 3)
    // ends with num_obss 5, num_obss_20 2 and num_obss_80 3.
    if (row.edit) {
        row.edit(*ch, st, ct);
    }
}

QON_CHANNEL_T* selector_world::chan(int32_t chan_num) const
{
    QON_CHANNEL_LIST_T& list = pqon_->band_info[band_].chlist;
    int idx = qon_get_chan_idx(&list, chan_num);
    // Null tells derive_blocks that a block is incomplete and makes apply abort.
    return idx >= 0 ? &list.ch[idx] : nullptr;
}

QON_CHAN_STATS_T& selector_world::stats(int32_t chan_num) const
{
    return *qon_chan_stats(pqon_, band_, chan_num);
}

QON_CHAN_CTRL_T& selector_world::ctrl(int32_t chan_num) const
{
    return *qon_chan_ctrl(pqon_, band_, chan_num);
}

bool selector_world::enable_dump(const std::string& path)
{
    // The dump belongs to the device configuration, not to this radio, so the member only
    // forwards; the destructor closes it.
    return enable_selection_dump(path);
}

bool enable_selection_dump(const std::string& path)
{
    QON_CONFIG_T& pconf = qon_get_pdev()->pconf;
    free(pconf.seldbg_filename);
    // The configuration owns a heap copy, which matches the free calls here, in apply_policy and
    // in the destructor.
    pconf.seldbg_filename = strdup(path.c_str());
    pconf.enable_seldbg_dump = 1;
    return qon_init_seldbg_dump(qon_get_pdev()) == 1;
}

std::vector<scene_chan> busy_neighbourhood(int32_t chan_count, int total)
{
    // The step is explicit because 2.4 GHz channels are numbered one apart, while the default of 4
    // suits the other bands.
    return busy_neighbourhood(channel_range(1, chan_count, 1), total);
}

std::vector<scene_chan> busy_neighbourhood(const std::vector<int32_t>& channels, int total)
{
    std::vector<scene_chan> rows;
    for (int32_t c : channels) {
        rows.push_back({.chan = c});
    }
    for (int i = 0; i < total; i++) {
        // Needs at least one channel when total is above 0, as the index is taken modulo the row
        // count. With 13 channels and 60 APs the first 8 rows get 5 APs and the other 5 rows get
        // 4.
        scene_chan& row = rows[static_cast<size_t>(i) % rows.size()];
        row.obss += 1;
        row.srp += (i % 3 == 0) ? 1 : 0;
        row.client_srp += (i % 5 == 0) ? 1 : 0;
    }
    return rows;
}

std::vector<int32_t> channels_5g()
{
    // Three ranges are needed because 149 is not a multiple of 4 away from 36 and the numbering
    // has gaps. Appending them in this order keeps the list ascending, as radio_scene expects.
    std::vector<int32_t> out = channel_range(36, 64);
    for (const std::vector<int32_t>& part : {channel_range(100, 144), channel_range(149, 165)}) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

std::vector<int32_t> channels_6g()
{
    return channel_range(1, 233);
}

std::vector<int32_t> channel_range(int32_t first, int32_t last, int32_t step)
{
    std::vector<int32_t> out;
    // The last value is included only when a step lands on it: 1 to 233 by 64 gives 1, 65, 129,
    // 193. The step must be positive; a first above last gives an empty list.
    for (int32_t c = first; c <= last; c += step) {
        out.push_back(c);
    }
    return out;
}
