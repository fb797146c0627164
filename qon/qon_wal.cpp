#include "qon_wal.h"

#include <cassert>
#include <cstring>

#include "qon_log.h"
#include "qon_wal_backend.h"
#include "qon_wal_ioctl.h"
#include "qon_wal_mblcfg.h"
#include "qon_wal_rtrcfg.h"

namespace {

// One record of driver operations per backend.
struct wal_ops {
    // The public functions call these pointers without a null test, so a new operation needs an
    // entry in all three tables; one left out would be null and crash on its first use.
    int (*is_spectral_enabled)(QON_INFO_T*);
    int (*get_spectral_params)(QON_INFO_T*, struct spectral_params*);
    int (*set_spectral_params)(QON_INFO_T*, struct spectral_params*);
    int (*get_spectral_capabilities)(QON_INFO_T*, struct spectral_caps*);
    int (*start_spectral_scan)(QON_INFO_T*);
    int (*stop_spectral_scan)(QON_INFO_T*);
    int (*set_spectral_debug_level)(QON_INFO_T*, int);
    int (*clear_chan_properties)(QON_INFO_T*);
    int (*get_chan_vendorsurvey_info)(QON_INFO_T*, int);
    int (*set_qon_active)(QON_INFO_T*, int);
    int (*get_nominal_noisefloor)(QON_INFO_T*);
    // The only operation without a result, so a caller cannot learn whether the backend did
    // anything.
    void (*init_channel_params)(QON_INFO_T*);
    int (*do_80211_scan)(QON_INFO_T*);
    int (*cancel_80211_scan)(QON_INFO_T*);
    int (*priv_ioctl)(struct iwreq*, const char*, int, void*, size_t);
    int (*get_reg_domain)(QON_INFO_T*);
    int (*get_dfs_domain)(QON_INFO_T*);
    int (*get_current_channel)(const char*);
    int (*get_ieee_chaninfo)(QON_INFO_T*);
    int (*get_range_info)(const char*, struct iw_range*);
    int (*is_dev_up)(QON_DEV_T*, const char*, int*);
    int (*is_dev_ap)(QON_DEV_T*, const char*, int*);
    // The value comes back through the last pointer and the result only tells success, unlike
    // get_vap_param, which has nothing but its result to carry the value.
    int (*get_radio_param)(QON_DEV_T*, const char*, int, int*);
    int (*set_radio_param)(QON_DEV_T*, const char*, int, int);
    int (*get_vap_param)(QON_DEV_T*, const char*, int);
    int (*set_vap_param)(QON_DEV_T*, const char*, int, int);
    int (*get_channel_width)(QON_INFO_T*);
    int (*set_width_and_channel)(QON_INFO_T*, const char*);
    int (*set_chan_config)(QON_INFO_T*, struct QON_CHAN_CONFIG_T*);
    int (*get_channel_status)(QON_INFO_T*);
    int (*get_chan_rropinfo)(QON_INFO_T*);
    int (*get_radio_pri20_blockchanlist)(QON_INFO_T*);
    int (*get_radio_chan_rf_characterization_info)(QON_INFO_T*);
    int (*clear_ext_chansel_in_progress)(QON_INFO_T*);
};

// ------------------------------------------------ answers without the driver

// Requests a backend has no use for: done, nothing to do.
int nothing_to_do(QON_INFO_T*)
{
    // 1 stands for success here, so a caller must not take only 0 as done.
    return 1;
}
// The functions that follow differ only in their parameters: a table entry must have exactly the
// type of its slot, so nothing_to_do cannot serve these slots.
int no_vendor_survey_needed(QON_INFO_T*, int)
{
    return 1;
}
int no_private_ioctl_needed(struct iwreq*, const char*, int, void*, size_t)
{
    return 1;
}
// The 1 is the fixed "done" answer and not a channel number that was read.
int no_current_channel_needed(const char*)
{
    return 1;
}
// The range structure stays as the caller passed it, although the answer is success.
int no_range_needed(const char*, struct iw_range*)
{
    return 1;
}
// Leaves the caller's value alone, so qon_wal_read_radio_param returns its initial 0 through this
// entry.
int no_radio_param_read(QON_DEV_T*, const char*, int, int*)
{
    return 1;
}
int no_radio_param_write(QON_DEV_T*, const char*, int, int)
{
    return 1;
}
// There is no output pointer in this slot, so the 1 is all the caller receives, whichever
// parameter was asked for.
int no_vap_param_read(QON_DEV_T*, const char*, int)
{
    return 1;
}
int no_vap_param_write(QON_DEV_T*, const char*, int, int)
{
    return 1;
}
int no_chan_config_needed(QON_INFO_T*, struct QON_CHAN_CONFIG_T*)
{
    return 1;
}

// ---------------------------------------------------------- no backend
// Every operation fails silently.

int fail_radio(QON_INFO_T*)
{
    return -1;
}
int fail_radio_params(QON_INFO_T*, struct spectral_params*)
{
    return -1;
}
// Answers 0 where its neighbours answer -1, and the capability structure is not filled.
int fail_radio_caps(QON_INFO_T*, struct spectral_caps*)
{
    return 0;
}
int fail_radio_int(QON_INFO_T*, int)
{
    return -1;
}
void do_nothing(QON_INFO_T*) {}
int fail_priv_ioctl(struct iwreq*, const char*, int, void*, size_t)
{
    return -1;
}
int fail_ifname(const char*)
{
    return -1;
}
int fail_range(const char*, struct iw_range*)
{
    return -1;
}
// Serves both the up and the AP question. The flag is not written, so the result has to be checked
// before the flag is read.
int fail_dev_flag(QON_DEV_T*, const char*, int*)
{
    return -1;
}
int fail_param_read(QON_DEV_T*, const char*, int, int*)
{
    return -1;
}
// Radio and VAP writes have the same signature, so one function fills both slots.
int fail_param_write(QON_DEV_T*, const char*, int, int)
{
    return -1;
}
int fail_vap_read(QON_DEV_T*, const char*, int)
{
    return -1;
}
int fail_radio_ifname(QON_INFO_T*, const char*)
{
    return -1;
}
int fail_chan_config(QON_INFO_T*, struct QON_CHAN_CONFIG_T*)
{
    return -1;
}
// Used for clearing the external channel selection mark, where having no backend is answered with
// 0 instead of -1.
int fail_quietly(QON_INFO_T*)
{
    return 0;
}

// ------------------------------------------------------------------ tables

const wal_ops ioctl_ops = {
    .is_spectral_enabled = qon_wal_ioctl_is_spectral_enabled,
    .get_spectral_params = qon_wal_ioctl_get_spectral_params,
    .set_spectral_params = qon_wal_ioctl_set_spectral_params,
    // The ioctl interface has no capability request: the driver tells its
    // capabilities through its vendor interface, open with either backend.
    .get_spectral_capabilities = qon_wal_rtrcfg_get_spectral_capabilities,
    .start_spectral_scan = qon_wal_ioctl_start_spectral_scan,
    .stop_spectral_scan = qon_wal_ioctl_stop_spectral_scan,
    .set_spectral_debug_level = qon_wal_ioctl_set_spectral_debug_level,
    .clear_chan_properties = qon_wal_ioctl_clear_chan_properties,
    .get_chan_vendorsurvey_info = qon_wal_ioctl_get_chan_vendorsurvey_info,
    .set_qon_active = qon_wal_ioctl_set_qon_active,
    .get_nominal_noisefloor = qon_wal_ioctl_get_nominal_noisefloor,
    .init_channel_params = qon_wal_ioctl_init_channel_params,
    .do_80211_scan = qon_wal_ioctl_do_80211_scan,
    .cancel_80211_scan = qon_wal_ioctl_cancel_80211_scan,
    .priv_ioctl = qon_wal_ioctl_priv_ioctl,
    .get_reg_domain = qon_wal_ioctl_get_reg_domain,
    .get_dfs_domain = qon_wal_ioctl_get_dfs_domain,
    .get_current_channel = qon_wal_ioctl_get_current_channel,
    .get_ieee_chaninfo = qon_wal_ioctl_get_ieee_chaninfo,
    .get_range_info = qon_wal_ioctl_get_range_info,
    .is_dev_up = qon_wal_ioctl_is_dev_up,
    .is_dev_ap = qon_wal_ioctl_is_dev_ap,
    .get_radio_param = qon_wal_ioctl_get_radio_param,
    .set_radio_param = qon_wal_ioctl_set_radio_param,
    .get_vap_param = qon_wal_ioctl_get_vap_param,
    .set_vap_param = qon_wal_ioctl_set_vap_param,
    .get_channel_width = qon_wal_ioctl_get_channel_width,
    .set_width_and_channel = qon_wal_ioctl_set_width_and_channel,
    .set_chan_config = no_chan_config_needed,
    .get_channel_status = nothing_to_do,
    .get_chan_rropinfo = nothing_to_do,
    .get_radio_pri20_blockchanlist = nothing_to_do,
    .get_radio_chan_rf_characterization_info = nothing_to_do,
    .clear_ext_chansel_in_progress = nothing_to_do,
};

// Combines two families of driver calls: the mblcfg functions do the scans, the width and channel
// change, the channel status and the rropinfo request, and the rtrcfg functions do most of the
// rest. Survey, IEEE channel information and the radio and VAP parameters are answered without a
// driver call, so success from those entries does not mean that data arrived.
const wal_ops cfg_ops = {
    .is_spectral_enabled = qon_wal_rtrcfg_is_spectral_enabled,
    .get_spectral_params = qon_wal_rtrcfg_get_spectral_params,
    .set_spectral_params = qon_wal_rtrcfg_set_spectral_params,
    .get_spectral_capabilities = qon_wal_rtrcfg_get_spectral_capabilities,
    .start_spectral_scan = qon_wal_rtrcfg_start_spectral_scan,
    .stop_spectral_scan = qon_wal_rtrcfg_stop_spectral_scan,
    .set_spectral_debug_level = qon_wal_rtrcfg_set_spectral_debug_level,
    .clear_chan_properties = nothing_to_do,
    .get_chan_vendorsurvey_info = no_vendor_survey_needed,
    .set_qon_active = qon_wal_rtrcfg_set_qon_active,
    .get_nominal_noisefloor = qon_wal_rtrcfg_get_nominal_noisefloor,
    .init_channel_params = qon_wal_cfg_init_channel_params,
    .do_80211_scan = qon_wal_mblcfg_do_80211_scan,
    .cancel_80211_scan = qon_wal_mblcfg_cancel_80211_scan,
    .priv_ioctl = no_private_ioctl_needed,
    .get_reg_domain = qon_wal_rtrcfg_get_reg_domain,
    .get_dfs_domain = qon_wal_rtrcfg_get_dfs_domain,
    .get_current_channel = no_current_channel_needed,
    .get_ieee_chaninfo = nothing_to_do,
    .get_range_info = no_range_needed,
    .is_dev_up = qon_wal_ioctl_is_dev_up,    // interface flags: the same ioctl in both backends
    .is_dev_ap = qon_wal_rtrcfg_is_dev_ap,   // interface type from the driver
    .get_radio_param = no_radio_param_read,
    .set_radio_param = no_radio_param_write,
    .get_vap_param = no_vap_param_read,
    .set_vap_param = no_vap_param_write,
    .get_channel_width = nothing_to_do,
    .set_width_and_channel = qon_wal_mblcfg_set_width_and_channel,
    .set_chan_config = qon_wal_rtrcfg_set_chan_config,
    .get_channel_status = qon_wal_mblcfg_get_channel_status,
    .get_chan_rropinfo = qon_wal_mblcfg_get_chan_rropinfo,
    .get_radio_pri20_blockchanlist = qon_wal_rtrcfg_get_radio_pri20_blockchanlist,
    .get_radio_chan_rf_characterization_info = qon_wal_rtrcfg_get_radio_chan_rf_characterization_info,
    .clear_ext_chansel_in_progress = qon_wal_rtrcfg_clear_ext_chansel_in_progress,
};

// Reached for any wal_flag other than 1 and 2. It keeps the pointers valid, so callers can run
// without a backend and get a result instead of a crash.
const wal_ops no_backend_ops = {
    .is_spectral_enabled = fail_radio,
    .get_spectral_params = fail_radio_params,
    .set_spectral_params = fail_radio_params,
    .get_spectral_capabilities = fail_radio_caps,
    .start_spectral_scan = fail_radio,
    .stop_spectral_scan = fail_radio,
    .set_spectral_debug_level = fail_radio_int,
    .clear_chan_properties = fail_radio,
    .get_chan_vendorsurvey_info = fail_radio_int,
    .set_qon_active = fail_radio_int,
    .get_nominal_noisefloor = fail_radio,
    .init_channel_params = do_nothing,
    .do_80211_scan = fail_radio,
    .cancel_80211_scan = fail_radio,
    .priv_ioctl = fail_priv_ioctl,
    .get_reg_domain = fail_radio,
    .get_dfs_domain = fail_radio,
    .get_current_channel = fail_ifname,
    .get_ieee_chaninfo = fail_radio,
    .get_range_info = fail_range,
    .is_dev_up = fail_dev_flag,
    .is_dev_ap = fail_dev_flag,
    .get_radio_param = fail_param_read,
    .set_radio_param = fail_param_write,
    .get_vap_param = fail_vap_read,
    .set_vap_param = fail_param_write,
    .get_channel_width = fail_radio,
    .set_width_and_channel = fail_radio_ifname,
    .set_chan_config = fail_chan_config,
    .get_channel_status = fail_radio,
    .get_chan_rropinfo = fail_radio,
    .get_radio_pri20_blockchanlist = fail_radio,
    .get_radio_chan_rf_characterization_info = fail_radio,
    .clear_ext_chansel_in_progress = fail_quietly,
};

// Returns a reference to one of three constant tables that live as long as the program, so it can
// be called for every request at no cost beyond the comparison.
const wal_ops& ops_for(int32_t wal_flag)
{
    if (wal_flag == 1) {
        return ioctl_ops;
    }
    if (wal_flag == 2) {
        return cfg_ops;
    }
    return no_backend_ops;
}

// The backend of the moment, read at every call.
const wal_ops& ops()
{
    // Nothing is cached, so a changed wal_flag takes effect with the next request. The device
    // pointer is used without a test, so the device has to exist before any function that goes
    // through here is called.
    return ops_for(qon_get_pdev()->pconf.wal_flag);
}

// For requests that bring their own device: the flag is taken from that device and not from the
// global one.
const wal_ops& ops(const QON_DEV_T* pdev)
{
    return ops_for(pdev->pconf.wal_flag);
}

}  // namespace

// ------------------------------------------------------------------ spectral

int qon_wal_is_spectral_enabled(QON_INFO_T* pqon)
{
    return ops().is_spectral_enabled(pqon);
}

int qon_wal_get_spectral_params(QON_INFO_T* pqon, struct spectral_params* params)
{
    return ops().get_spectral_params(pqon, params);
}

int qon_wal_set_spectral_params(QON_INFO_T* pqon, struct spectral_params* params)
{
    return ops().set_spectral_params(pqon, params);
}

int qon_wal_get_spectral_capabilities(QON_INFO_T* pqon, struct spectral_caps* scaps)
{
    // The pointers are checked here, before the backend is chosen, so a null stops in a build with
    // assertions even if the table entry would not touch it.
    assert(pqon != ((void*)0));
    assert(scaps != ((void*)0));
    return ops().get_spectral_capabilities(pqon, scaps);
}

int qon_wal_start_spectral_scan(QON_INFO_T* pqon)
{
    return ops().start_spectral_scan(pqon);
}

int qon_wal_stop_spectral_scan(QON_INFO_T* pqon)
{
    return ops().stop_spectral_scan(pqon);
}

int qon_wal_set_spectral_debug_level(QON_INFO_T* pqon, int level)
{
    return ops().set_spectral_debug_level(pqon, level);
}

// ------------------------------------------------------------ radio state

int qon_wal_clear_chan_properties(QON_INFO_T* pqon)
{
    return ops().clear_chan_properties(pqon);
}

// Only the ioctl table passes this on to a driver call. The cfg table answers 1 at once, and the
// band's statistics stay as they are.
int qon_wal_get_chan_vendorsurvey_info(QON_INFO_T* pqon, int band)
{
    return ops().get_chan_vendorsurvey_info(pqon, band);
}

int qon_wal_set_qon_active(QON_INFO_T* pqon, int value)
{
    return ops().set_qon_active(pqon, value);
}

int qon_wal_get_nominal_noisefloor(QON_INFO_T* pqon)
{
    return ops().get_nominal_noisefloor(pqon);
}

void qon_wal_init_channel_params(QON_INFO_T* pqon)
{
    ops().init_channel_params(pqon);
}

int qon_wal_clear_ext_chansel_in_progress(QON_INFO_T* pqon)
{
    return ops().clear_ext_chansel_in_progress(pqon);
}

// ------------------------------------------------------------------ scanning

int qon_wal_do_80211_scan(QON_INFO_T* pqon)
{
    // The ioctl table and the cfg table lead to different scan functions; the cancel request below
    // follows the same flag, so the flag should not change between a scan and its cancellation.
    return ops().do_80211_scan(pqon);
}

int qon_wal_cancel_80211_scan(QON_INFO_T* pqon)
{
    return ops().cancel_80211_scan(pqon);
}

// ------------------------------------------------------- channel information

int qon_wal_priv_ioctl(struct iwreq* iwr, const char* ifname, int op, void* data, size_t len)
{
    // With the cfg backend nothing is sent and data is not filled, yet the answer is 1; code that
    // needs the data has to know which backend is active.
    return ops().priv_ioctl(iwr, ifname, op, data, len);
}

int qon_wal_get_reg_domain(QON_INFO_T* pqon)
{
    return ops().get_reg_domain(pqon);
}

int qon_wal_get_dfs_domain(QON_INFO_T* pqon)
{
    return ops().get_dfs_domain(pqon);
}

// Takes only an interface name, so the backend is found through the global device.
int qon_wal_get_current_channel(const char* ifname)
{
    return ops().get_current_channel(ifname);
}

int qon_wal_get_ieee_chaninfo(QON_INFO_T* pqon)
{
    return ops().get_ieee_chaninfo(pqon);
}

int qon_wal_get_range_info(const char* ifname, struct iw_range* range)
{
    return ops().get_range_info(ifname, range);
}

// --------------------------------------------------------- interfaces

int qon_wal_is_dev_up(QON_DEV_T* pdev, const char* ifname, int* flag)
{
    // Both working backends use the same function here, whereas the AP question below has one
    // function per backend.
    return ops(pdev).is_dev_up(pdev, ifname, flag);
}

int qon_wal_is_dev_ap(QON_DEV_T* pdev, const char* ifname, int* flag)
{
    return ops(pdev).is_dev_ap(pdev, ifname, flag);
}

// ---------------------------------------------------------- driver parameters

int qon_wal_get_radio_param(QON_DEV_T* pdev, const char* radio_ifname, int param, int* value)
{
    return ops(pdev).get_radio_param(pdev, radio_ifname, param, value);
}

// Turns the pointer style of the parameter read into a plain return value. Since -1 reports a
// failure, a parameter whose stored value is -1 cannot be told from one.
int qon_wal_read_radio_param(QON_INFO_T* pqon, int param)
{
    // The 0 matters: a backend may report success without writing the value, and this is then what
    // the caller gets.
    int value = 0;
    // A radio without a name is passed on as the text "none", so the backend receives a string in
    // either case.
    const char* radio = pqon->radio_ifname ? pqon->radio_ifname : "none";
    if (qon_wal_get_radio_param(qon_get_pdev(), radio, param, &value) < 0) {
        return -1;
    }
    return value;
}

int qon_wal_set_radio_param(QON_DEV_T* pdev, const char* radio_ifname, int param, int value)
{
    return ops(pdev).set_radio_param(pdev, radio_ifname, param, value);
}

int qon_wal_get_vap_param(QON_DEV_T* pdev, const char* vap_ifname, int param)
{
    return ops(pdev).get_vap_param(pdev, vap_ifname, param);
}

int qon_wal_set_vap_param(QON_DEV_T* pdev, const char* vap_ifname, int param, int value)
{
    return ops(pdev).set_vap_param(pdev, vap_ifname, param, value);
}

// ------------------------------------------------------------ channel moves

int qon_wal_get_channel_width(QON_INFO_T* pqon)
{
    // Under the cfg backend the answer is the fixed 1 of nothing_to_do, which is not a width.
    return ops().get_channel_width(pqon);
}

int qon_wal_set_width_and_channel(QON_INFO_T* pqon, const char* ifname)
{
    return ops().set_width_and_channel(pqon, ifname);
}

int qon_wal_set_chan_config(QON_INFO_T* pqon, struct QON_CHAN_CONFIG_T* config)
{
    // The counterpart of the parameter writes: here the cfg backend does the work and the ioctl
    // backend answers 1 without reading the configuration.
    return ops().set_chan_config(pqon, config);
}

// ------------------------------------------------- driver lists after a scan

int qon_wal_get_channel_status(QON_INFO_T* pqon)
{
    // This and the next three requests reach a driver only through the cfg backend. With ioctl
    // they answer 1 and leave the radio's data unchanged, so the same calls can follow a scan in
    // both cases.
    return ops().get_channel_status(pqon);
}

int qon_wal_get_chan_rropinfo(QON_INFO_T* pqon)
{
    return ops().get_chan_rropinfo(pqon);
}

int qon_wal_get_radio_pri20_blockchanlist(QON_INFO_T* pqon)
{
    return ops().get_radio_pri20_blockchanlist(pqon);
}

int qon_wal_get_radio_chan_rf_characterization_info(QON_INFO_T* pqon)
{
    return ops().get_radio_chan_rf_characterization_info(pqon);
}

// Empties the channel lists of all bands, but prepares the entries and resets the channel controls
// only up to last_band. With last_band at 5 GHz, the 6 GHz list is emptied while its exclusions
// and usabilities stay as they were.
void qon_wal_clear_band_lists(QON_INFO_T* pqon, int32_t last_band)
{
    // The string literal is always true and does not affect the test; it only adds its text to the
    // assertion message.
    assert(pqon != nullptr && "pqon != ((void*)0)");
    for (int32_t band = QON_BAND_2_4G; band < QON_BAND_MAX; band++) {
        QON_BAND_INFO_T* info = &pqon->band_info[band];
        info->chlist.count = 0;
        info->chlist.spectral_pos = 0;
        // Clears the whole array and not just the entries that were counted, so no old flags or
        // numbers remain behind the new end.
        memset(info->chlist.ch, 0, sizeof(info->chlist.ch));
        if (band > last_band) {
            continue;
        }
        // Has to come after the memset, which sets the band of each entry to 0, the value of the
        // 2.4 GHz band.
        for (QON_CHANNEL_T& ch : info->chlist.ch) {
            ch.band = band;
        }
        // The controls are kept outside the channel list, so the memset does not reach them.
        // 0xFFFF is the highest 16-bit usability, so a channel starts at the top of the range.
        for (QON_CHAN_CTRL_T& ctrl : info->chan_ctrl) {
            ctrl.excluded = 0;
            ctrl.baseline_usability = 0xFFFF;
        }
    }
}
