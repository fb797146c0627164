// The ioctl backend of the WAL: wireless-extension and private ioctls (all
// through qon_sys_ioctl) and the wireless tools.
#ifndef QON_WAL_IOCTL_H
#define QON_WAL_IOCTL_H

#include <cstddef>

#include "qon_types.h"

struct spectral_params;
struct iw_range;
struct iwreq;

int qon_wal_ioctl_is_spectral_enabled(QON_INFO_T* pqon);
int qon_wal_ioctl_get_spectral_params(QON_INFO_T* pqon, struct spectral_params* params);
int qon_wal_ioctl_set_spectral_params(QON_INFO_T* pqon, struct spectral_params* params);
int qon_wal_ioctl_start_spectral_scan(QON_INFO_T* pqon);
int qon_wal_ioctl_stop_spectral_scan(QON_INFO_T* pqon);
int qon_wal_ioctl_set_spectral_debug_level(QON_INFO_T* pqon, int level);
int qon_wal_ioctl_clear_chan_properties(QON_INFO_T* pqon);
int qon_wal_ioctl_get_chan_vendorsurvey_info(QON_INFO_T* pqon, int band);
int qon_wal_ioctl_set_qon_active(QON_INFO_T* pqon, int value);
int qon_wal_ioctl_get_nominal_noisefloor(QON_INFO_T* pqon);
void qon_wal_ioctl_init_channel_params(QON_INFO_T* pqon);
int qon_wal_ioctl_do_80211_scan(QON_INFO_T* pqon);
int qon_wal_ioctl_cancel_80211_scan(QON_INFO_T* pqon);
int qon_wal_ioctl_priv_ioctl(struct iwreq* iwr, const char* ifname, int op, void* data, size_t len);
int qon_wal_ioctl_get_reg_domain(QON_INFO_T* pqon);
int qon_wal_ioctl_get_dfs_domain(QON_INFO_T* pqon);
int qon_wal_ioctl_get_current_channel(const char* ifname);
int qon_wal_ioctl_get_ieee_chaninfo(QON_INFO_T* pqon);
int qon_wal_ioctl_get_range_info(const char* ifname, struct iw_range* range);

// SIOCGIFFLAGS: 1 with *flag = IFF_UP set, or 0 (flag 0) when the ioctl
// fails. The cfg backend asks the same way.
int qon_wal_ioctl_is_dev_up(QON_DEV_T* pdev, const char* ifname, int* flag);
// SIOCGIWMODE: 1 with *flag = master mode for a mode below 8; 0 for any
// other mode or a failed ioctl.
int qon_wal_ioctl_is_dev_ap(QON_DEV_T* pdev, const char* ifname, int* flag);

int qon_wal_ioctl_get_radio_param(QON_DEV_T* pdev, const char* radio_ifname, int param, int* value);
int qon_wal_ioctl_set_radio_param(QON_DEV_T* pdev, const char* radio_ifname, int param, int value);
int qon_wal_ioctl_get_vap_param(QON_DEV_T* pdev, const char* vap_ifname, int param);
int qon_wal_ioctl_set_vap_param(QON_DEV_T* pdev, const char* vap_ifname, int param, int value);
int qon_wal_ioctl_get_channel_width(QON_INFO_T* pqon);
int qon_wal_ioctl_set_width_and_channel(QON_INFO_T* pqon, const char* ifname);

#endif
