// The wireless abstraction layer: every request qon makes of the Wi-Fi
// driver. Each operation reads `wal_flag` at the moment of the call and
// forwards to the ioctl backend (1), the cfg backend (2) or, for any other
// value, to no backend at all (a silent failure). Answers a backend gives
// without asking the driver are part of that backend's operation table, so
// no caller ever tests the backend itself. The layer keeps no state.
//
// Return conventions, per operation: 1/0 (most), 0/-1, 0/-errno, or a value
// read from the driver; the comments say which.
#ifndef QON_WAL_H
#define QON_WAL_H

#include <cstddef>
#include <cstdint>

#include "qon_types.h"

struct spectral_params;
struct spectral_caps;
struct iw_range;
struct iwreq;
struct QON_CHAN_CONFIG_T;

// ------------------------------------------------------------------ spectral

int qon_wal_is_spectral_enabled(QON_INFO_T* pqon);          // 1/0; -1 failure (cfg, none)
int qon_wal_get_spectral_params(QON_INFO_T* pqon, struct spectral_params* params);
int qon_wal_set_spectral_params(QON_INFO_T* pqon, struct spectral_params* params);
int qon_wal_get_spectral_capabilities(QON_INFO_T* pqon, struct spectral_caps* scaps);
int qon_wal_start_spectral_scan(QON_INFO_T* pqon);
int qon_wal_stop_spectral_scan(QON_INFO_T* pqon);
int qon_wal_set_spectral_debug_level(QON_INFO_T* pqon, int level);

// ------------------------------------------------------------ radio state

int qon_wal_clear_chan_properties(QON_INFO_T* pqon);
int qon_wal_get_chan_vendorsurvey_info(QON_INFO_T* pqon, int band);
int qon_wal_set_qon_active(QON_INFO_T* pqon, int value);
int qon_wal_get_nominal_noisefloor(QON_INFO_T* pqon);       // the value
void qon_wal_init_channel_params(QON_INFO_T* pqon);
int qon_wal_clear_ext_chansel_in_progress(QON_INFO_T* pqon);

// ------------------------------------------------------------------ scanning

int qon_wal_do_80211_scan(QON_INFO_T* pqon);
int qon_wal_cancel_80211_scan(QON_INFO_T* pqon);            // of dev_ifname

// ------------------------------------------------------- channel information

// Private ioctl with the caller's request record: 0/-1.
int qon_wal_priv_ioctl(struct iwreq* iwr, const char* ifname, int op, void* data, size_t len);
int qon_wal_get_reg_domain(QON_INFO_T* pqon);               // 0/-1
int qon_wal_get_dfs_domain(QON_INFO_T* pqon);               // 1/0
int qon_wal_get_current_channel(const char* ifname);        // channel or -1
int qon_wal_get_ieee_chaninfo(QON_INFO_T* pqon);
int qon_wal_get_range_info(const char* ifname, struct iw_range* range);

// --------------------------------------------------------- interfaces

int qon_wal_is_dev_up(QON_DEV_T* pdev, const char* ifname, int* flag);
int qon_wal_is_dev_ap(QON_DEV_T* pdev, const char* ifname, int* flag);

// ---------------------------------------------------------- driver parameters

int qon_wal_get_radio_param(QON_DEV_T* pdev, const char* radio_ifname, int param, int* value);  // 0/-1
int qon_wal_set_radio_param(QON_DEV_T* pdev, const char* radio_ifname, int param, int value);   // 0/-1
int qon_wal_get_vap_param(QON_DEV_T* pdev, const char* vap_ifname, int param);                 // value or -1

// A radio parameter of the radio's `radio_ifname` as a value (the 11ac
// offload flag, the 80+80 EMI workaround); negative when it cannot be read.
// The cfg backend delivers no value: the parameter then reads as 0 (not
// offload based, workaround off).
int qon_wal_read_radio_param(QON_INFO_T* pqon, int param);
int qon_wal_set_vap_param(QON_DEV_T* pdev, const char* vap_ifname, int param, int value);      // 0/-1

// ------------------------------------------------------------ channel moves

int qon_wal_get_channel_width(QON_INFO_T* pqon);            // driver width code; 255 failure (ioctl)
int qon_wal_set_width_and_channel(QON_INFO_T* pqon, const char* ifname);
int qon_wal_set_chan_config(QON_INFO_T* pqon, struct QON_CHAN_CONFIG_T* config);  // 0/-errno (cfg)

// ------------------------------------------------- driver lists after a scan

int qon_wal_get_channel_status(QON_INFO_T* pqon);           // 0/-1 (cfg)
int qon_wal_get_chan_rropinfo(QON_INFO_T* pqon);            // 0/-1 (cfg)
int qon_wal_get_radio_pri20_blockchanlist(QON_INFO_T* pqon);            // 0/-1 (cfg)
int qon_wal_get_radio_chan_rf_characterization_info(QON_INFO_T* pqon);  // 0/-1 (cfg)

#endif
