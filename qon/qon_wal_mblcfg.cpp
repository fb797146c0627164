#include "qon_wal_mblcfg.h"

#include "qon_wal_backend.h"

// ------------------------------------------ operations still to be built
// Each answers the failure value of its operation.

void qon_wal_cfg_init_channel_params(QON_INFO_T* /*pqon*/)
{
    qon_wal_not_available(__func__, 0);
}

int qon_wal_mblcfg_do_80211_scan(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, -1);
}

int qon_wal_mblcfg_cancel_80211_scan(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, -1);
}

int qon_wal_mblcfg_set_width_and_channel(QON_INFO_T* /*pqon*/, const char* /*ifname*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_mblcfg_get_channel_status(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, -1);
}

int qon_wal_mblcfg_get_chan_rropinfo(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, -1);
}
