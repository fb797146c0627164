/*
 * Carries out requests about one radio as nl80211 calls and turns the driver's answer into the
 * result the caller gets. Radio parameter, regulatory, channel and list calls use the transport
 * held in the radio's own nl80211_radio, while spectral calls take theirs from the shared device
 * that qon_get_pdev returns. Return conventions differ: many functions give 1 for success and 0
 * for failure, the country query gives 0 or -1, and the channel and list calls hand back the
 * driver layer's code as it is. Look at the function before testing its result.
 */
#include "qon_wal_rtrcfg.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include "driver_nl80211.h"
#include "driver_nl80211_spectral.h"
#include "drvseam.h"
#include "qon_log.h"
#include "qon_utils.h"
#include "qon_wal_backend.h"
#include "driver_nl80211_vendor.h"

// The flag is written on the success path alone, so a caller may read it only after a return of 1.
int qon_wal_rtrcfg_is_dev_ap(QON_DEV_T* pdev, const char* ifname, int* flag)
{
    int ifindex = static_cast<int>(drvseam_if_nametoindex(ifname));
    if (ifindex == 0) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, "nl80211: if_nametoindex() failed\n");
        return 0;
    }
    // A device without a transport counts as a failed query, and *flag stays as it was.
    if (pdev->nl80211 == nullptr) {
        return 0;
    }
    nl80211_iface_info info;
    int ret = nl80211_get_iface_info(pdev->nl80211, ifindex, &info);
    if (ret != 0) {
        // strerror takes positive errno values, hence the negation: a result of -19 prints the
        // text for ENODEV.
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, "nl80211: get interface type failed ret=%d (%s)\n", ret,
                strerror(-ret));
        return 0;
    }
    *flag = info.iftype == NL80211_IFTYPE_AP;
    return 1;
}

// ------------------------------------------------- radio parameters

namespace {

// Adds the cfg base to a parameter number. The setters and the getter below share this step, so a
// read and a write of the same number address the same driver parameter.
uint32_t cfg_param(int param)
{
    return static_cast<uint32_t>(QON_RADIO_PARAM_CFG_BASE + param);
}

}  // namespace

int qon_wal_rtrcfg_set_qon_active(QON_INFO_T* pqon, int value)
{
    if (nl80211_set_radio_param(pqon->nl80211_radio.global, pqon->radio_ifname, cfg_param(QON_RADIO_PARAM_QON_ACTIVE),
                                static_cast<uint32_t>(value)) != 0) {
        // The format pads the interface name to 8 columns and cuts it at 16 characters.
        fprintf(stderr, "%-8.16s  Could not set qon active value %d\n\n", pqon->radio_ifname, value);
        return 0;
    }
    return 1;
}

// The driver's word is unsigned and the cast brings back the sign: 0xFFFFFFA0 is returned as -96.
// A result of 0 also stands for a failed read.
int qon_wal_rtrcfg_get_nominal_noisefloor(QON_INFO_T* pqon)
{
    uint32_t value = 0;
    if (nl80211_get_radio_param(pqon->nl80211_radio.global, pqon->radio_ifname,
                                cfg_param(QON_RADIO_PARAM_NOMINAL_NOISEFLOOR), &value) != 0) {
        perror("qon : cfg80211 command failure (OL_ORV_PARAM_NOMINAL_NOISEFLOOR)");
        return 0;
    }
    return static_cast<int>(value);
}

int qon_wal_rtrcfg_clear_ext_chansel_in_progress(QON_INFO_T* pqon)
{
    if (nl80211_set_radio_param(pqon->nl80211_radio.global, pqon->radio_ifname,
                                cfg_param(QON_RADIO_PARAM_EXT_CHANSEL), 0) != 0) {
        // The number printed here is the plain one, without the cfg base that the command itself
        // carried.
        fprintf(stderr, "%-8.16s  Could not clear the parameter %d\n", pqon->radio_ifname, QON_RADIO_PARAM_EXT_CHANSEL);
        return 0;
    }
    return 1;
}

// ------------------------------------------------------------- regulatory

int qon_wal_rtrcfg_get_reg_domain(QON_INFO_T* pqon)
{
    // The country is read to learn that the driver answers; the daemon keeps
    // no copy of it in this backend.
    char alpha2[3] = "";
    // Success is 0 here, whereas the DFS query below reports success as 1.
    if (nl80211_get_country_code(&pqon->nl80211_radio, alpha2) != 0) {
        qon_log("Error in getting country code");
        return -1;
    }
    return 0;
}

// Reads into a local first, so pqon->dfs_domain keeps its earlier value when the driver call
// fails.
int qon_wal_rtrcfg_get_dfs_domain(QON_INFO_T* pqon)
{
    int dfs_domain = 0;
    if (nl80211_get_dfs_domain(&pqon->nl80211_radio, &dfs_domain) != 0) {
        return 0;
    }
    pqon->dfs_domain = dfs_domain;
    return 1;
}

// ------------------------------------------------------ channel and lists

int qon_wal_rtrcfg_set_chan_config(QON_INFO_T* pqon, struct QON_CHAN_CONFIG_T* config)
{
    return nl80211_set_channel(pqon->nl80211_radio.global, config);
}

int qon_wal_rtrcfg_get_radio_pri20_blockchanlist(QON_INFO_T* pqon)
{
    // A non-null pqon is a precondition; the assert checks it only in builds without NDEBUG.
    assert(pqon != ((void*)0));
    return driver_get_wifi_pri20_blockchanlist(pqon->nl80211_radio.global, pqon->radio_ifname, &pqon->pri20_blocklist);
}

int qon_wal_rtrcfg_get_radio_chan_rf_characterization_info(QON_INFO_T* pqon)
{
    assert(pqon != ((void*)0));
    return driver_get_wifi_chan_rf_characterization_info(pqon->nl80211_radio.global, pqon->radio_ifname,
                                                         &pqon->rf_char_info);
}

// ------------------------------------------------------------------ spectral
// Every spectral command addresses the radio's spectral_ifname.

namespace {

nl80211_global* transport()
{
    return qon_get_pdev()->nl80211;
}

const char* spectral_name(const QON_INFO_T* pqon)
{
    return pqon->spectral_req.spectral_ifname;
}

// 1 when the driver answered 0, else 0 after the failure line.
int spectral_result(int ret, const char* failure)
{
    if (ret != 0) {
        qon_log("%s", failure);
        return 0;
    }
    return 1;
}

}  // namespace

// The result has three cases: -1 when the query failed, otherwise the driver's enabled value.
// Compare it explicitly, because a plain truth test takes -1 for enabled.
int qon_wal_rtrcfg_is_spectral_enabled(QON_INFO_T* pqon)
{
    qon_spectral_status status = {0, 0};
    if (driver_nl80211_get_spectral_status(transport(), spectral_name(pqon), &status) != 0) {
        qon_log("Spectral is enabled command failed\n");
        return -1;
    }
    return status.enabled;
}

int qon_wal_rtrcfg_get_spectral_params(QON_INFO_T* pqon, struct spectral_params* params)
{
    return spectral_result(driver_nl80211_get_spectral_params(transport(), spectral_name(pqon), params),
                           "Spectral get params command failed\n");
}

int qon_wal_rtrcfg_set_spectral_params(QON_INFO_T* pqon, struct spectral_params* params)
{
    // A null record is refused before any driver call, with the same 0 that a driver failure
    // gives.
    if (params == nullptr) {
        QON_ERR("qon: Spectral Parameters structure is invalid\n");
        return 0;
    }
    return spectral_result(driver_nl80211_set_spectral_params(transport(), spectral_name(pqon), params),
                           "Spectral set params command failed\n");
}

int qon_wal_rtrcfg_get_spectral_capabilities(QON_INFO_T* pqon, struct spectral_caps* scaps)
{
    assert(pqon != ((void*)0));
    assert(scaps != ((void*)0));
    return spectral_result(driver_nl80211_get_spectral_caps(transport(), spectral_name(pqon), scaps),
                           "Spectral get capabilities command failed\n");
}

int qon_wal_rtrcfg_start_spectral_scan(QON_INFO_T* pqon)
{
    // This does not go through spectral_result because a step follows on success: the activity may
    // be marked only once the driver has accepted the start.
    if (driver_nl80211_start_spectral_scan(transport(), spectral_name(pqon)) != 0) {
        qon_log("Spectral scan start command failed\n");
        return 0;
    }
    qon_set_activity(pqon, QON_ACTIVITY_SPECTRAL_SCAN);
    return 1;
}

int qon_wal_rtrcfg_stop_spectral_scan(QON_INFO_T* pqon)
{
    return spectral_result(driver_nl80211_stop_spectral_scan(transport(), spectral_name(pqon)),
                           "Spectral stop scan command failed\n");
}

int qon_wal_rtrcfg_set_spectral_debug_level(QON_INFO_T* pqon, int level)
{
    return spectral_result(
        driver_nl80211_set_spectral_debug_level(transport(), spectral_name(pqon), static_cast<uint32_t>(level)),
        "Spectral set debug level command failed\n");
}
