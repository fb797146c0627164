// The cfg backend's driver parameters, driver lists, spectral wrappers and
// interface queries, all as nl80211 (vendor) commands.
#ifndef QON_WAL_RTRCFG_H
#define QON_WAL_RTRCFG_H

#include "qon_types.h"

struct spectral_params;
struct spectral_caps;
struct QON_CHAN_CONFIG_T;

int qon_wal_rtrcfg_is_spectral_enabled(QON_INFO_T* pqon);
int qon_wal_rtrcfg_get_spectral_params(QON_INFO_T* pqon, struct spectral_params* params);
int qon_wal_rtrcfg_set_spectral_params(QON_INFO_T* pqon, struct spectral_params* params);
int qon_wal_rtrcfg_get_spectral_capabilities(QON_INFO_T* pqon, struct spectral_caps* scaps);
int qon_wal_rtrcfg_start_spectral_scan(QON_INFO_T* pqon);
int qon_wal_rtrcfg_stop_spectral_scan(QON_INFO_T* pqon);
int qon_wal_rtrcfg_set_spectral_debug_level(QON_INFO_T* pqon, int level);
int qon_wal_rtrcfg_set_qon_active(QON_INFO_T* pqon, int value);
int qon_wal_rtrcfg_get_nominal_noisefloor(QON_INFO_T* pqon);
int qon_wal_rtrcfg_clear_ext_chansel_in_progress(QON_INFO_T* pqon);
int qon_wal_rtrcfg_get_reg_domain(QON_INFO_T* pqon);
int qon_wal_rtrcfg_get_dfs_domain(QON_INFO_T* pqon);
int qon_wal_rtrcfg_set_chan_config(QON_INFO_T* pqon, struct QON_CHAN_CONFIG_T* config);
int qon_wal_rtrcfg_get_radio_pri20_blockchanlist(QON_INFO_T* pqon);
int qon_wal_rtrcfg_get_radio_chan_rf_characterization_info(QON_INFO_T* pqon);

// NL80211_CMD_GET_INTERFACE: 1 with *flag = interface type AP, or 0 when
// the interface is unknown or the driver does not answer.
int qon_wal_rtrcfg_is_dev_ap(QON_DEV_T* pdev, const char* ifname, int* flag);

#endif
