#include "qon_wal_ioctl.h"

// <net/if.h> before <linux/wireless.h>, so the kernel header leaves the C
// library's interface records alone.
#include <net/if.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>

#include <cstdio>
#include <cstring>

#include "qon_log.h"
#include "qon_sys_ioctl.h"
#include "qon_utils.h"
#include "qon_wal_backend.h"

// Wireless-extension modes below this one are known (IW_MODE_AUTO ..
// IW_MODE_MESH).
constexpr uint32_t QON_IW_MODE_COUNT = 8;

int qon_wal_ioctl_is_dev_up(QON_DEV_T* pdev, const char* ifname, int* flag)
{
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    qon_strlcpy(ifr.ifr_name, ifname, sizeof(ifr.ifr_name));
    if (qon_sys_ioctl(pdev->ioctl_sock, SIOCGIFFLAGS, &ifr) < 0) {
        perror("qon : ioctl");
        *flag = 0;
        return 0;
    }
    *flag = (ifr.ifr_flags & IFF_UP) != 0;
    return 1;
}

int qon_wal_ioctl_is_dev_ap(QON_DEV_T* pdev, const char* ifname, int* flag)
{
    struct iwreq wrq;
    memset(&wrq, 0, sizeof(wrq));
    qon_strlcpy(wrq.ifr_name, ifname, sizeof(wrq.ifr_name));
    if (qon_sys_ioctl(pdev->ioctl_sock, SIOCGIWMODE, &wrq) < 0) {
        perror("qon : ioctl");
        return 0;
    }
    if (wrq.u.mode >= QON_IW_MODE_COUNT) {
        QON_ERR("Unknown mode\n");
        return 0;
    }
    *flag = wrq.u.mode == IW_MODE_MASTER;
    return 1;
}

// ------------------------------------------ operations still to be built
// Each answers the failure value of its operation.

int qon_wal_ioctl_is_spectral_enabled(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_ioctl_get_spectral_params(QON_INFO_T* /*pqon*/, struct spectral_params* /*params*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_ioctl_set_spectral_params(QON_INFO_T* /*pqon*/, struct spectral_params* /*params*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_ioctl_start_spectral_scan(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_ioctl_stop_spectral_scan(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_ioctl_set_spectral_debug_level(QON_INFO_T* /*pqon*/, int /*level*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_ioctl_clear_chan_properties(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_ioctl_get_chan_vendorsurvey_info(QON_INFO_T* /*pqon*/, int /*band*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_ioctl_set_qon_active(QON_INFO_T* /*pqon*/, int /*value*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_ioctl_get_nominal_noisefloor(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, 0);
}

void qon_wal_ioctl_init_channel_params(QON_INFO_T* /*pqon*/)
{
    qon_wal_not_available(__func__, 0);
}

int qon_wal_ioctl_do_80211_scan(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, -1);
}

int qon_wal_ioctl_cancel_80211_scan(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_ioctl_priv_ioctl(struct iwreq* /*iwr*/, const char* /*ifname*/, int /*op*/, void* /*data*/,
                             size_t /*len*/)
{
    return qon_wal_not_available(__func__, -1);
}

int qon_wal_ioctl_get_reg_domain(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, -1);
}

int qon_wal_ioctl_get_dfs_domain(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_ioctl_get_current_channel(const char* /*ifname*/)
{
    return qon_wal_not_available(__func__, -1);
}

int qon_wal_ioctl_get_ieee_chaninfo(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_ioctl_get_range_info(const char* /*ifname*/, struct iw_range* /*range*/)
{
    return qon_wal_not_available(__func__, 0);
}

int qon_wal_ioctl_get_radio_param(QON_DEV_T* /*pdev*/, const char* /*radio_ifname*/, int /*param*/,
                                  int* /*value*/)
{
    return qon_wal_not_available(__func__, -1);
}

int qon_wal_ioctl_set_radio_param(QON_DEV_T* /*pdev*/, const char* /*radio_ifname*/, int /*param*/,
                                  int /*value*/)
{
    return qon_wal_not_available(__func__, -1);
}

int qon_wal_ioctl_get_vap_param(QON_DEV_T* /*pdev*/, const char* /*vap_ifname*/, int /*param*/)
{
    return qon_wal_not_available(__func__, -1);
}

int qon_wal_ioctl_set_vap_param(QON_DEV_T* /*pdev*/, const char* /*vap_ifname*/, int /*param*/,
                                int /*value*/)
{
    return qon_wal_not_available(__func__, -1);
}

int qon_wal_ioctl_get_channel_width(QON_INFO_T* /*pqon*/)
{
    return qon_wal_not_available(__func__, 255);
}

int qon_wal_ioctl_set_width_and_channel(QON_INFO_T* /*pqon*/, const char* /*ifname*/)
{
    return qon_wal_not_available(__func__, 0);
}
