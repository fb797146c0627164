#include "qon_wal_rtrcfg.h"

#include <cassert>
#include <cstring>

#include "driver_nl80211.h"
#include "drvseam.h"
#include "qon_log.h"
#include "qon_wal_backend.h"

int qon_wal_rtrcfg_is_dev_ap(QON_DEV_T* pdev, const char* ifname, int* flag)
{
    int ifindex = static_cast<int>(drvseam_if_nametoindex(ifname));
    if (ifindex == 0) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, "nl80211: if_nametoindex() failed\n");
        return 0;
    }
    if (pdev->nl80211 == nullptr) {
        return 0;
    }
    nl80211_iface_info info;
    int ret = nl80211_get_iface_info(pdev->nl80211, ifindex, &info);
    if (ret != 0) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, "nl80211: get interface type failed ret=%d (%s)\n", ret,
                strerror(-ret));
        return 0;
    }
    *flag = info.iftype == NL80211_IFTYPE_AP;
    return 1;
}

// ------------------------------------------ operations still to be built
// Each answers the failure value of its operation.

int qon_wal_rtrcfg_is_spectral_enabled(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, -1);
}

int qon_wal_rtrcfg_get_spectral_params(QON_INFO_T* /*pqon*/, struct spectral_params* /*params*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_rtrcfg_set_spectral_params(QON_INFO_T* /*pqon*/, struct spectral_params* /*params*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_rtrcfg_get_spectral_capabilities(QON_INFO_T* pqon, struct spectral_caps* scaps)
{
    assert(pqon != ((void*)0));
    assert(scaps != ((void*)0));
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_rtrcfg_start_spectral_scan(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_rtrcfg_stop_spectral_scan(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_rtrcfg_set_spectral_debug_level(QON_INFO_T* /*pqon*/, int /*level*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_rtrcfg_set_qon_active(QON_INFO_T* /*pqon*/, int /*value*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_rtrcfg_get_nominal_noisefloor(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_rtrcfg_clear_ext_chansel_in_progress(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_rtrcfg_get_reg_domain(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, -1);
}

int qon_wal_rtrcfg_get_dfs_domain(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_rtrcfg_set_chan_config(QON_INFO_T* /*pqon*/, struct QON_CHAN_CONFIG_T* /*config*/)
{
    return qon_wal_not_available(__func__, -1);
}

int qon_wal_rtrcfg_get_radio_pri20_blockchanlist(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, -1);
}

int qon_wal_rtrcfg_get_radio_chan_rf_characterization_info(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, -1);
}
