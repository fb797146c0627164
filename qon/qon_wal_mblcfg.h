// The cfg backend's channel moves, scan trigger, post-scan lists and channel
// list preparation.
#ifndef QON_WAL_MBLCFG_H
#define QON_WAL_MBLCFG_H

#include "qon_types.h"

void qon_wal_cfg_init_channel_params(QON_INFO_T* pqon);
int qon_wal_mblcfg_do_80211_scan(QON_INFO_T* pqon);
int qon_wal_mblcfg_cancel_80211_scan(QON_INFO_T* pqon);
int qon_wal_mblcfg_set_width_and_channel(QON_INFO_T* pqon, const char* ifname);
int qon_wal_mblcfg_get_channel_status(QON_INFO_T* pqon);
int qon_wal_mblcfg_get_chan_rropinfo(QON_INFO_T* pqon);

#endif
