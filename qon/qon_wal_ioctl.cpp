/*
 * Carries out the wireless operations through ioctls on the two sockets of the device record, and
 * by running iwpriv and iwconfig where the channel and width are set. Parameter gets and sets
 * share one helper, and spectral requests go through another that fills the radio's own request
 * record. The 802.11 scan is the longest path: it checks the interface, changes the scan settings,
 * starts the scan, polls for results, and puts the settings back before it parses what it read.
 * Return conventions differ between operations, so a caller must know which one it is using.
 */
#include "qon_wal_ioctl.h"

// <net/if.h> before <linux/wireless.h>, so the kernel header leaves the C
// library's interface records alone.
#include <net/if.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>

#include <sys/select.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "spawn_process.h"

#include "driver_iface.h"
#include "drvseam.h"
#include "qon_log.h"
#include "qon_scan.h"
#include "qon_scan_job.h"
#include "qon_scan_chanlist.h"
#include "qon_sys_ioctl.h"
#include "qon_utils.h"
#include "qon_wal.h"
#include "qon_wal_backend.h"

// Wireless-extension modes below this one are known (IW_MODE_AUTO ..
// IW_MODE_MESH).
constexpr uint32_t QON_IW_MODE_COUNT = 8;

// A failed query sets the flag to 0 as well as returning 0, so a caller that looks only at the
// flag sees the interface as down.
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

// On failure the flag is left as the caller had it, unlike in the is_dev_up operation, so the
// return value has to be tested before the flag is used.
int qon_wal_ioctl_is_dev_ap(QON_DEV_T* pdev, const char* ifname, int* flag)
{
    struct iwreq wrq;
    memset(&wrq, 0, sizeof(wrq));
    qon_strlcpy(wrq.ifr_name, ifname, sizeof(wrq.ifr_name));
    if (qon_sys_ioctl(pdev->ioctl_sock, SIOCGIWMODE, &wrq) < 0) {
        perror("qon : ioctl");
        return 0;
    }
    // The mode is unsigned, so this one comparison bounds it to 0..7. A mode of 8 or more counts
    // as a failed query, not as "not an access point".
    if (wrq.u.mode >= QON_IW_MODE_COUNT) {
        QON_ERR("Unknown mode\n");
        return 0;
    }
    *flag = wrq.u.mode == IW_MODE_MASTER;
    return 1;
}

// ------------------------------------------------------ driver parameters

namespace {

// Radio parameters are told apart from VAP parameters by this bit.
constexpr int QON_RADIO_PARAM_BIT = 0x1000;

// This number and the next two are radio parameters and are sent with QON_RADIO_PARAM_BIT added:
// 357 | 0x1000 is 4453. The DFS and regulatory domain numbers further down go out as they stand,
// without the bit.
constexpr int QON_PARAM_QON_ACTIVE = 357;
constexpr int QON_PARAM_NOMINAL_NOISEFLOOR = 358;
constexpr int QON_PARAM_CLEAR_CHAN_PROPS = 359;
constexpr int QON_PARAM_DFS_DOMAIN = 313;
constexpr int QON_PARAM_REG_DOMAIN = 8192;

// Wireless-extension versions this daemon understands.
constexpr int QON_WE_VERSION_MIN = 16;
constexpr int QON_WE_VERSION_MAX = 22;

// Command word of the driver's 160 MHz channel table request.
constexpr uint32_t QON_CHANINFO_160_CMD = 29;

// A parameter request: the number and the value in the first two words of
// the union. Returns the ioctl's result; a get leaves the value in *value.
int param_ioctl(int fd, unsigned long request, const char* ifname, int param, int* value)
{
    struct iwreq iwr;
    memset(&iwr, 0, sizeof(iwr));
    qon_strlcpy(iwr.ifr_name, ifname, sizeof(iwr.ifr_name));
    // Both words are sent for a get as well, so *value must be initialised before the call. A set
    // carries its value in the second word, while the answer to a get comes back in the first,
    // where the parameter number was.
    int words[2] = {param, *value};
    memcpy(iwr.u.name, words, sizeof(words));
    int result = qon_sys_ioctl(fd, request, &iwr);
    // The words are copied back even when the ioctl failed, and the first may then still be the
    // parameter number. Callers therefore test the result before they use the value.
    memcpy(words, iwr.u.name, sizeof(words));
    *value = words[0];
    return result;
}

// Operations that receive only the radio's record get the sockets from here; those that are handed
// a device record use that one instead.
QON_DEV_T* dev()
{
    return qon_get_pdev();
}

}  // namespace

int qon_wal_ioctl_get_radio_param(QON_DEV_T* pdev, const char* radio_ifname, int param, int* value)
{
    *value = 0;
    // The bit is added here, so callers pass the bare parameter number. With the bit the driver is
    // addressed for the radio; without it the same number would name a VAP parameter.
    if (param_ioctl(pdev->ioctl_sock, QON_IOCTL_GETPARAM, radio_ifname, param | QON_RADIO_PARAM_BIT, value) < 0) {
        perror("ORV_IOCTL_GETPARAM");
        return -1;
    }
    return 0;
}

int qon_wal_ioctl_set_radio_param(QON_DEV_T* pdev, const char* radio_ifname, int param, int value)
{
    // The helper writes its reply word into value, which is this function's own copy, so the
    // caller's argument is unaffected.
    if (param_ioctl(pdev->ioctl_sock, QON_IOCTL_SETPARAM, radio_ifname, param | QON_RADIO_PARAM_BIT, &value) < 0) {
        perror("ORV_IOCTL_SETPARAM");
        return -1;
    }
    return 0;
}

// The value and the failure code share the return, so a parameter whose real value is -1 cannot be
// told from a failed read.
int qon_wal_ioctl_get_vap_param(QON_DEV_T* pdev, const char* vap_ifname, int param)
{
    int value = 0;
    if (param_ioctl(pdev->ioctl_sock, QON_IOCTL_GETPARAM, vap_ifname, param, &value) < 0) {
        perror("IEEE80211_IOCTL_GETPARAM");
        return -1;
    }
    return value;
}

int qon_wal_ioctl_set_vap_param(QON_DEV_T* pdev, const char* vap_ifname, int param, int value)
{
    if (param_ioctl(pdev->ioctl_sock, QON_IOCTL_SETPARAM, vap_ifname, param, &value) < 0) {
        perror("IEEE80211_IOCTL_SETPARAM");
        return -1;
    }
    return 0;
}

// Turns the 0/-1 of the parameter call into the 1/0 that this operation promises. The 0 passed
// along is just the value word of the set request.
int qon_wal_ioctl_clear_chan_properties(QON_INFO_T* pqon)
{
    if (qon_wal_ioctl_set_radio_param(dev(), pqon->radio_ifname, QON_PARAM_CLEAR_CHAN_PROPS, 0) < 0) {
        fprintf(stderr, "%-8.16s  Could not clear channel properties\n\n", pqon->radio_ifname);
        return 0;
    }
    return 1;
}

int qon_wal_ioctl_set_qon_active(QON_INFO_T* pqon, int value)
{
    if (qon_wal_ioctl_set_radio_param(dev(), pqon->radio_ifname, QON_PARAM_QON_ACTIVE, value) < 0) {
        fprintf(stderr, "%-8.16s  Could not set qon active value %d\n\n", pqon->radio_ifname, value);
        return 0;
    }
    return 1;
}

// Calls the parameter helper directly and not through the radio getter, which gives it its own
// error text and lets it return the value itself. A return of 0 is also the failure answer.
int qon_wal_ioctl_get_nominal_noisefloor(QON_INFO_T* pqon)
{
    int value = 0;
    if (param_ioctl(dev()->ioctl_sock, QON_IOCTL_GETPARAM, pqon->radio_ifname,
                    QON_PARAM_NOMINAL_NOISEFLOOR | QON_RADIO_PARAM_BIT, &value) < 0) {
        perror("qon : ioctl fail (OL_ORV_PARAM_NOMINAL_NOISEFLOOR)");
        return 0;
    }
    return value;
}

// Answers 0/-1, the reverse sense of the DFS domain query below. The result is stored in the
// radio's record only on success, so a failed read keeps the earlier domain.
int qon_wal_ioctl_get_reg_domain(QON_INFO_T* pqon)
{
    int value = 0;
    if (param_ioctl(dev()->spectral_sock, QON_IOCTL_GETPARAM, pqon->radio_ifname, QON_PARAM_REG_DOMAIN, &value) <
        0) {
        fprintf(stderr, "%-8.16s Could not get regulatory domain.\n\n", pqon->radio_ifname);
        perror("ioctl(domain)");
        return -1;
    }
    pqon->regdomain = value;
    return 0;
}

// Asks the dev_ifname interface, where the regulatory domain query asks radio_ifname, and answers
// 1/0. On failure the stored DFS domain stays as it was.
int qon_wal_ioctl_get_dfs_domain(QON_INFO_T* pqon)
{
    int value = 0;
    if (param_ioctl(dev()->spectral_sock, QON_IOCTL_GETPARAM, pqon->dev_ifname, QON_PARAM_DFS_DOMAIN, &value) < 0) {
        perror("IEEE80211_IOCTL_GETPARAM");
        return 0;
    }
    pqon->dfs_domain = value;
    return 1;
}

// ------------------------------------------------------- channel lists

void qon_wal_ioctl_init_channel_params(QON_INFO_T* pqon)
{
    // This driver's lists hold no 6 GHz channels: those entries keep band 0
    // and their controls.
    qon_wal_clear_band_lists(pqon, QON_BAND_5G);
}

namespace {

// Indexed by the distance of the request number from SIOCIWFIRSTPRIV, so the order matters and a
// number without a name needs its placeholder. SIOCIWFIRSTPRIV+2, for example, selects the SETKEY
// text. The names serve error messages only.
const char* const priv_ioctl_names[] = {
    "ioctl[IEEE80211_IOCTL_SETPARAM]", "ioctl[IEEE80211_IOCTL_GETPARAM]", "ioctl[IEEE80211_IOCTL_SETKEY]",
    "ioctl[SIOCIWFIRSTPRIV+3]",        "ioctl[IEEE80211_IOCTL_DELKEY]",   "ioctl[SIOCIWFIRSTPRIV+5]",
    "ioctl[IEEE80211_IOCTL_SETMLME]",  "ioctl[SIOCIWFIRSTPRIV+7]",        "ioctl[IEEE80211_IOCTL_SETOPTIE]",
    "ioctl[IEEE80211_IOCTL_GETOPTIE]", "ioctl[IEEE80211_IOCTL_ADDMAC]",   "ioctl[SIOCIWFIRSTPRIV+11]",
    "ioctl[IEEE80211_IOCTL_DELMAC]",   "ioctl[SIOCIWFIRSTPRIV+13]",       "ioctl[IEEE80211_IOCTL_CHANLIST]",
    "ioctl[SIOCIWFIRSTPRIV+15]",       "ioctl[IEEE80211_IOCTL_GETRSN]",   "ioctl[SIOCIWFIRSTPRIV+17]",
    "ioctl[IEEE80211_IOCTL_GETKEY]",
};

const char* priv_ioctl_name(int op)
{
    int index = op - SIOCIWFIRSTPRIV;
    if (index < 0 || index >= static_cast<int>(sizeof(priv_ioctl_names) / sizeof(priv_ioctl_names[0]))) {
        return "ioctl[unknown???]";
    }
    return priv_ioctl_names[index];
}

}  // namespace

// The caller owns the request record because a short answer comes back inside it: with an inline
// payload nothing is copied back to data, and the caller has to read the record's union. With a
// payload passed by address, data itself is the buffer the driver works on.
int qon_wal_ioctl_priv_ioctl(struct iwreq* iwr, const char* ifname, int op, void* data, size_t len)
{
    memset(iwr, 0, sizeof(*iwr));
    qon_strlcpy(iwr->ifr_name, ifname, sizeof(iwr->ifr_name));
    // Payloads of up to 15 bytes travel inside the request, larger ones by address. An 8-byte
    // argument is copied into the union, while one of exactly 16 bytes is already passed as a
    // pointer and length.
    if (len < IFNAMSIZ) {
        if (data != nullptr && len > 0) {
            memcpy(iwr->u.name, data, len);
        }
    } else {
        iwr->u.data.pointer = data;
        // The length field is 16 bits wide, so a payload must not exceed 65535 bytes.
        iwr->u.data.length = static_cast<uint16_t>(len);
    }
    if (qon_sys_ioctl(dev()->spectral_sock, static_cast<unsigned long>(op), iwr) < 0) {
        perror(priv_ioctl_name(op));
        return -1;
    }
    return 0;
}

int qon_wal_ioctl_get_current_channel(const char* ifname)
{
    if (ifname == nullptr) {
        return -1;
    }
    struct iwreq iwr;
    memset(&iwr, 0, sizeof(iwr));
    qon_strlcpy(iwr.ifr_name, ifname, sizeof(iwr.ifr_name));
    if (qon_sys_ioctl(dev()->spectral_sock, SIOCGIWFREQ, &iwr) < 0) {
        fprintf(stderr, "%-8.16s Could not get channel info.\n\n", ifname);
        return -1;
    }
    // Dividing the mantissa by 100000 gives MHz when the driver reports in units of 10 Hz:
    // 518000000 becomes 5180, which is then turned into a channel number. The exponent is not
    // consulted.
    return qon_freq_to_chan(static_cast<uint32_t>(iwr.u.freq.m / 100000));
}

int qon_wal_ioctl_get_range_info(const char* ifname, struct iw_range* range)
{
    if (ifname == nullptr || range == nullptr) {
        return 0;
    }
    // The driver writes into a local record, and the caller's is filled only after the size and
    // version checks pass. After a failure the caller's range is therefore exactly what it was
    // before.
    struct iw_range buf;
    memset(&buf, 0, sizeof(buf));
    struct iwreq iwr;
    memset(&iwr, 0, sizeof(iwr));
    qon_strlcpy(iwr.ifr_name, ifname, sizeof(iwr.ifr_name));
    iwr.u.data.pointer = &buf;
    iwr.u.data.length = sizeof(buf);
    if (qon_sys_ioctl(dev()->spectral_sock, SIOCGIWRANGE, &iwr) < 0) {
        return 0;
    }
    // The length the driver returns must match this build's record exactly. A different length
    // means a different layout, in which the version field could not be relied on, so it ends in
    // the "too old" message whatever version it holds.
    if (iwr.u.data.length == sizeof(buf) && buf.we_version_compiled >= QON_WE_VERSION_MIN) {
        if (buf.we_version_compiled <= QON_WE_VERSION_MAX) {
            memcpy(range, &buf, sizeof(buf));
            return 1;
        }
        fprintf(stderr, "%-8.16s  Driver compiled for version %d. We can handle only upto version %d\n\n", ifname,
                buf.we_version_compiled, QON_WE_VERSION_MAX);
        return 0;
    }
    fprintf(stderr, "%-8.16s  Driver compiled with too old a version of WIRELESS_EXT\n\n", ifname);
    return 0;
}

int qon_wal_ioctl_get_ieee_chaninfo(QON_INFO_T* pqon)
{
    // Both driver lists are read before either is applied. If the 160 MHz request fails, the
    // function returns without having entered any of the first list's records into the radio's
    // tables.
    std::vector<QON_DRV_CHAN_T> recs;
    if (!qon_read_drv_chaninfo(pqon->dev_ifname, &recs)) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SCAN, "unable to get channel information\n");
        return 0;
    }
    std::vector<uint8_t> buf(QON_DRV_CHANLIST_BUF_LEN, 0);
    const uint32_t command = QON_CHANINFO_160_CMD;
    // The buffer serves both ways: its first four bytes carry the command to the driver, and the
    // driver's channel table is decoded from the same buffer afterwards.
    memcpy(buf.data(), &command, sizeof(command));
    struct iwreq iwr;
    memset(&iwr, 0, sizeof(iwr));
    qon_strlcpy(iwr.ifr_name, pqon->dev_ifname, sizeof(iwr.ifr_name));
    iwr.u.data.pointer = buf.data();
    iwr.u.data.length = static_cast<uint16_t>(buf.size());
    if (qon_sys_ioctl(dev()->ioctl_sock, QON_IOCTL_CHANINFO_160, &iwr) < 0) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SCAN, "unable to get channel information for 160 MHz\n");
        return 0;
    }
    for (const QON_DRV_CHAN_T& rec : recs) {
        qon_update_ieee_chaninfo(pqon, rec);
    }
    // The 160 MHz details are appended after the plain channel records have been entered, so this
    // loop has to stay second.
    for (const QON_DRV_CHAN_T& rec : qon_decode_drv_chanlist(buf.data(), buf.size())) {
        qon_append_160MHz_channel_ieee_info(pqon, rec);
    }
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, "%s exit \n", __func__);
    return 1;
}

// ------------------------------------------------------------ survey, cancel

namespace {
constexpr uint32_t QON_EXT_SUBCMD_VENDORSURVEY = 16;   // EXTENDED_SUBIOCTL_GET_CHAN_VENDORSURVEY_INFO
constexpr uint32_t QON_SCAN_CANCEL_WORD = 0x028A0000;
}  // namespace

// Fetches the channel statistics of one band into the radio's record. band is used directly as an
// index into band_info, so the caller must pass a valid one.
int qon_wal_ioctl_get_chan_vendorsurvey_info(QON_INFO_T* pqon, int band)
{
    // A name of 16 characters or more would be cut by the copy below and could then address
    // another interface, so it is refused before the request is built.
    if (strlen(pqon->radio_ifname) >= IFNAMSIZ) {
        fprintf(stderr, "ad_name too long: %s\n", pqon->radio_ifname);
        return 0;
    }
    // The driver's reply is copied into these records byte for byte, so their size is part of the
    // interface. A changed field that alters the 36 bytes stops the build here instead of shifting
    // every later record.
    static_assert(sizeof(pqon->band_info[0].chan_stats[0]) == 36);
    constexpr size_t records = 255;
    // The reply area starts zeroed and holds 255 records of 36 bytes, 9180 bytes in all. Records
    // the driver does not fill thus arrive as zeros, and a failed request leaves the band's
    // earlier statistics in place.
    std::vector<QON_CHAN_STATS_T> reply(records);
    QON_EXTENDED_IOCTL_T ext;
    memset(&ext, 0, sizeof(ext));
    ext.cmd = QON_EXT_SUBCMD_VENDORSURVEY;
    ext.data = reply.data();
    ext.data_len = static_cast<uint32_t>(records * sizeof(QON_CHAN_STATS_T));
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    qon_strlcpy(ifr.ifr_name, pqon->radio_ifname, sizeof(ifr.ifr_name));
    ifr.ifr_data = reinterpret_cast<char*>(&ext);
    if (qon_sys_ioctl(dev()->spectral_sock, QON_IOCTL_EXTENDED, &ifr) < 0) {
        perror("qon : ioctl fail (SIOCGORVEXTENDED subcmd: EXTENDED_SUBIOCTL_GET_CHAN_VENDORSURVEY_INFO)");
        return 0;
    }
    memcpy(pqon->band_info[band].chan_stats, reply.data(), records * sizeof(QON_CHAN_STATS_T));
    return 1;
}

int qon_wal_ioctl_cancel_80211_scan(QON_INFO_T* pqon)
{
    // The request is a flat byte record: the interface name in the first 16 bytes, two 32-bit
    // words at offsets 16 and 20, and zeros in whatever follows. The words are copied with memcpy
    // because a byte array promises no alignment for them.
    uint8_t rec[QON_SCAN_CANCEL_LEN] = {};
    qon_strlcpy(reinterpret_cast<char*>(rec), pqon->dev_ifname, IFNAMSIZ);
    uint32_t words[2] = {0, QON_SCAN_CANCEL_WORD};
    memcpy(rec + IFNAMSIZ, words, sizeof(words));
    if (qon_sys_ioctl(dev()->ioctl_sock, QON_IOCTL_SCAN_CANCEL, rec) < 0) {
        perror("qon : ioctl to cancel request");
        return 0;
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SCAN, "%s: Cancelled scan\n", "qon_wal_ioctl_cancel_80211_scan");
    return 1;
}

// ------------------------------------------------------------- 802.11 scan

namespace {

constexpr int QON_WE_VERSION_SCAN_MIN = 16;       // the last version without scanning is 15
// The limits are in microseconds: 30 s for the whole wait, 0.25 s before the first read and 0.1 s
// between later ones.
constexpr int QON_SCAN_BUDGET_US = 30000000;
constexpr int QON_SCAN_FIRST_WAIT_US = 250000;
constexpr int QON_SCAN_STEP_US = 100000;
constexpr size_t QON_SCAN_BUF_START = 4096;
constexpr size_t QON_SCAN_BUF_MAX = 65535;        // the length field's limit

// How a scan ends once it has begun: the settings are put back and the
// radio is idle again.
int end_scan(QON_DEV_T* pdev, QON_INFO_T* pqon, int result)
{
    qon_restore_scan_settings(pdev, pqon);
    qon_set_activity(pqon, QON_ACTIVITY_IDLE);
    return result;
}

// settings_changed says whether the scan settings have been altered yet. Only then is there
// something to restore; a cancel before that point just makes the radio idle. Both ways give -2,
// which sets a cancel apart from a failure.
int cancelled(QON_DEV_T* pdev, QON_INFO_T* pqon, bool settings_changed)
{
    qon_log("%-8.16s  Scan cancelled\n\n", pqon->dev_ifname);
    if (settings_changed) {
        return end_scan(pdev, pqon, -2);
    }
    qon_set_activity(pqon, QON_ACTIVITY_IDLE);
    return -2;
}

// Steps 1 and 2: the range record and whether the radio offloads scans.
int scan_prerequisites(QON_DEV_T* pdev, QON_INFO_T* pqon, struct iw_range* range)
{
    // The outcome is judged only after the offload query, so offload_enabled is updated even for
    // an interface that then turns out to be unable to scan.
    int have_range = qon_wal_get_range_info(pqon->dev_ifname, range);
    int offload = 0;
    if (qon_wal_get_radio_param(pdev, pqon->radio_ifname, QON_RADIO_PARAM_11AC_OFFLOAD, &offload) < 0) {
        qon_log("%-8.16s Unable to determine if radio is 11ac offload based.\n\n", pqon->radio_ifname);
        return 0;
    }
    pqon->offload_enabled = offload != 0;
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, offload ? "qon : Scan interface %s is 11ac offload based.\n"
                                                   : "qon : Scan interface %s is not 11ac offload based.\n",
            pqon->dev_ifname);
    if (have_range != 1 || range->we_version_compiled < QON_WE_VERSION_SCAN_MIN) {
        qon_log("%-8.16s Cannot scan with the interface.\n\n", pqon->dev_ifname);
        return 0;
    }
    return 1;
}

// Step 5: the one band this scan covers, or QON_BAND_INVALID.
int32_t scan_band(QON_INFO_T* pqon)
{
    // Exactly one candidate band is accepted. A radio with candidates in two bands gives 2 here
    // and the scan is refused, as is one with none; each case logs its own message.
    int n = qon_get_num_candidate_bands(pqon);
    if (n < 0) {
        qon_log("%-8.16s Error when trying to retrieve the number of candidate bands.\n\n", pqon->dev_ifname);
    } else if (n == 0) {
        qon_log("%-8.16s No candidate band found.\n\n", pqon->dev_ifname);
    } else if (n > 1) {
        qon_log("%-8.16s Multi-band scenarios not handled.\n\n", pqon->dev_ifname);
    } else {
        int32_t band = qon_get_single_candidate_band(pqon);
        if (band != QON_BAND_INVALID) {
            return band;
        }
        qon_log("%-8.16s Error when trying to retrieve single candidate band.\n\n", pqon->dev_ifname);
    }
    return QON_BAND_INVALID;
}

// Waits without using signals or file descriptors. On Linux select() writes the time left back
// into tv, so a wait interrupted by a signal resumes with the remainder and does not start over.
void sleep_us(int us)
{
    struct timeval tv;
    tv.tv_sec = us / 1000000;
    tv.tv_usec = us % 1000000;
    while (select(0, nullptr, nullptr, nullptr, &tv) < 0 && (errno == EINTR || errno == EAGAIN)) {
    }
}

// Steps 8 and 9: waits and reads until the driver has the results. 1 with
// *len bytes in buf, 0 for a read failure, -2 when cancelled meanwhile.
int read_scan_results(QON_DEV_T* pdev, QON_INFO_T* pqon, const struct iw_range* range, int first_wait,
                      std::vector<uint8_t>* buf, size_t* len)
{
    int wait = first_wait;
    int budget = QON_SCAN_BUDGET_US - first_wait;
    size_t size = QON_SCAN_BUF_START;
    for (;;) {
        // Tested before every wait, so a cancel is noticed after at most one wait and read. The
        // driver's scan is stopped here, but restoring the settings and the activity is left to
        // the caller.
        if (qon_get_scan_cancel(pqon)) {
            qon_wal_cancel_80211_scan(pqon);
            return -2;
        }
        sleep_us(wait);
        buf->assign(size, 0);
        struct iwreq iwr;
        memset(&iwr, 0, sizeof(iwr));
        qon_strlcpy(iwr.ifr_name, pqon->dev_ifname, sizeof(iwr.ifr_name));
        iwr.u.data.pointer = buf->data();
        iwr.u.data.length = static_cast<uint16_t>(size);
        if (qon_sys_ioctl(pdev->ioctl_sock, SIOCGIWSCAN, &iwr) == 0) {
            *len = iwr.u.data.length;
            return 1;
        }
        // The buffer was too small. The size the driver suggests is taken if it is larger,
        // otherwise the size doubles: 4096, 8192, 16384, 32768, then 65535. At that limit the
        // condition is false, so a further E2BIG ends as a read failure and the loop cannot go on
        // growing.
        if (errno == E2BIG && range->we_version_compiled > QON_WE_VERSION_SCAN_MIN && size < QON_SCAN_BUF_MAX) {
            size = iwr.u.data.length > size ? iwr.u.data.length : size * 2;
            size = std::min(size, QON_SCAN_BUF_MAX);
            // The results are already there, so the retry does not wait, and it is not charged to
            // the time budget.
            wait = 0;
            continue;
        }
        // The driver is still scanning. After a first wait of 250000 the budget is 29750000; the
        // 297th such answer leaves 50000 and polling goes on, while the 298th makes it negative
        // and the scan is given up after about 30 s.
        if (errno == EAGAIN) {
            wait = QON_SCAN_STEP_US;
            budget -= QON_SCAN_STEP_US;
            if (budget > 0) {
                continue;
            }
        }
        qon_log("%-8.16s  Failed to read scan data : %s\n\n", pqon->dev_ifname, strerror(errno));
        return 0;
    }
}

}  // namespace

// Returns 0 when the scan has finished, even with no results, -1 on failure and -2 when cancelled.
// Each exit undoes just what has been set up by then, so a step added in between needs its undo in
// all the exits after it.
int qon_wal_ioctl_do_80211_scan(QON_INFO_T* pqon)
{
    QON_DEV_T* pdev = dev();
    struct iw_range range;
    memset(&range, 0, sizeof(range));
    if (!scan_prerequisites(pdev, pqon, &range)) {
        return -1;
    }
    // The old results are dropped only once the interface is known to be able to scan; a failed
    // prerequisite leaves the previous list intact.
    memset(&pqon->slist, 0, sizeof(pqon->slist));
    qon_set_activity(pqon, QON_ACTIVITY_80211_SCAN);
    // No driver setting has been touched yet, hence the false: there is nothing to restore.
    if (qon_get_scan_cancel(pqon)) {
        return cancelled(pdev, pqon, false);
    }
    int32_t band = scan_band(pqon);
    if (band == QON_BAND_INVALID || !qon_configure_scanband(pdev, pqon, band)) {
        qon_set_activity(pqon, QON_ACTIVITY_IDLE);
        return -1;
    }
    // Only the band has been changed at this point, so this failure restores the band alone and
    // not the full set of scan settings.
    if (!qon_enable_scan_chan_events(pdev, pqon)) {
        qon_set_activity(pqon, QON_ACTIVITY_IDLE);
        qon_restore_scanband(pdev, pqon);
        return -1;
    }
    qon_enable_additional_ies(pdev, pqon);

    struct iwreq iwr;
    memset(&iwr, 0, sizeof(iwr));
    qon_strlcpy(iwr.ifr_name, pqon->dev_ifname, sizeof(iwr.ifr_name));
    int first_wait = QON_SCAN_FIRST_WAIT_US;
    // An EPERM does not end the scan: reading goes ahead without the first wait. With any other
    // error the settings are restored and the scan fails.
    if (qon_sys_ioctl(pdev->ioctl_sock, SIOCSIWSCAN, &iwr) < 0) {
        if (errno != EPERM) {
            qon_log("%-8.16s  Interface doesn't support scanning : %s\n\n", pqon->dev_ifname, strerror(errno));
            return end_scan(pdev, pqon, -1);
        }
        first_wait = 0;   // another scan runs: its results may be read at once
    }
    std::vector<uint8_t> buf;
    size_t len = 0;
    int r = read_scan_results(pdev, pqon, &range, first_wait, &buf, &len);
    if (r == -2) {
        return cancelled(pdev, pqon, true);
    }
    if (r == 0) {
        return end_scan(pdev, pqon, -1);
    }
    {
        // The cancel test and the done flag under one hold of the lock.
        pthread_mutex_lock(&pqon->scan_mutex);
        // With test and flag in one critical section, a cancel made under the same mutex comes
        // either before the test and is honoured, or after scan_done is already set. The lock is
        // released before cancelled() does its cleanup.
        bool cancel = pqon->scan_cancel != 0;
        if (!cancel) {
            pqon->scan_done = 1;
        }
        pthread_mutex_unlock(&pqon->scan_mutex);
        if (cancel) {
            return cancelled(pdev, pqon, true);
        }
    }
    // The results are already in buf, so the driver can have its settings back before the parsing
    // starts. From here on end_scan() must not be used, since it would restore them a second time.
    qon_restore_scan_settings(pdev, pqon);
    if (len != 0) {
        qon_walk_scan_stream(pqon, buf.data(), len, &range);
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, "\n");
    } else {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, "%-8.16s  No scan results\n\n", pqon->dev_ifname);
    }
    // The radio stays marked as scanning until the results have been walked, not just until the
    // driver has delivered them.
    qon_set_activity(pqon, QON_ACTIVITY_IDLE);
    return 0;
}

// ------------------------------------------------------ width and channel

int qon_wal_run_tool(const char* const* argv)
{
    // The string has to live until spawn_run() returns, because the request only points into it.
    // argv[0] keeps the plain tool name; just the path is resolved.
    std::string program = drvseam_tool_path(argv[0]);
    spawn_request req{};
    req.argv = argv;
    req.path = program.c_str();
    int status = spawn_run(&req, nullptr);
    if (status == -1) {
        perror("qon : system");
        return 0;
    }
    // A tool ended by a signal has no exit status and counts as a failure, the same as a nonzero
    // exit. Neither prints anything here; run_or_log() reports them.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Joins the arguments with single spaces and without quoting, so the text is for reading and not
// for running again. The vector must end with a null pointer.
std::string qon_wal_tool_cmdline(const char* const* argv)
{
    std::string line;
    for (int i = 0; argv[i] != nullptr; i++) {
        line += i ? " " : "";
        line += argv[i];
    }
    return line.substr(0, 1023);
}

namespace {

// Runs one tool; a failure logs the operation's line with the command.
int run_or_log(const char* const* argv, const char* func, const char* what)
{
    // func is handed in because __func__ would name this helper and not the operation that failed.
    if (qon_wal_run_tool(argv)) {
        return 1;
    }
    qon_log("qon : %s %d Error in setting %s; command was: %s\n", func, __LINE__, what,
            qon_wal_tool_cmdline(argv).c_str());
    return 0;
}

// 80+80: the second segment's centre frequency, or 0 after the message.
uint32_t cfreq2_frequency(QON_INFO_T* pqon, int cfreq2_chan)
{
    const char* f = "qon_wal_ioctl_set_width_and_channel";
    int n = qon_get_num_candidate_bands(pqon);
    if (n < 0) {
        qon_log("qon : %s %d Error when trying to retrieve the number of candidate bands\n\n", f, __LINE__);
        return 0;
    }
    if (n == 0) {
        qon_log("qon : %s %d No candidate band found\n\n", f, __LINE__);
        return 0;
    }
    if (n > 1) {
        qon_log("qon : %s %d Multi-band scenarios not handled\n\n", f, __LINE__);
        return 0;
    }
    int32_t band = qon_get_single_candidate_band(pqon);
    if (band == QON_BAND_INVALID) {
        qon_log("qon : %s %d Error when trying to retrieve single candidate band\n\n", f, __LINE__);
        return 0;
    }
    // The 6 GHz band is refused for a second segment; the other bands go on to the channel
    // conversion.
    if (band == QON_BAND_6G) {
        qon_log("qon : %s %d Unsupported band %d\n", f, __LINE__, band);
        return 0;
    }
    uint32_t freq = qon_chan_to_freq(static_cast<uint32_t>(cfreq2_chan), band);
    if (freq == 0) {
        qon_log("qon : %s %d Could not convert channel %d to frequency for band %d\n", f, __LINE__, cfreq2_chan, band);
    }
    return freq;
}

}  // namespace

// Takes the manual choice, the best channel or the default one, then applies it with up to three
// tool runs: mode, second segment for 80+80, and channel. The first failure ends it with 0, and
// runs that already succeeded are not undone.
int qon_wal_ioctl_set_width_and_channel(QON_INFO_T* pqon, const char* ifname)
{
    const char* f = "qon_wal_ioctl_set_width_and_channel";
    int channel = 0;
    int32_t width = 0;
    int cfreq2_chan = 0;
    {
        // The selection is copied into locals and the lock ends with this block, so it is not held
        // while the external tools run. Channel, width and second segment must all be read inside
        // it, or they could stem from two different selections.
        qon_selection_lock hold;   // one selection's channel and width
        if (pqon->sel_mode == 3) {
            qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "In manual channel selection mode; using default channel\n");
            channel = pqon->home_channel;
            width = pqon->channel_width;
        } else if (pqon->best_channel > 0) {
            channel = pqon->best_channel;
            width = pqon->best_width;
        } else {
            qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Best channel not set/invalid. Considering default channel instead.\n");
            channel = pqon->home_channel;
            width = pqon->channel_width;
            if (channel == 0) {
                qon_log("qon : %s %d Both best channel and default channel are not set/invalid\n", f, __LINE__);
                return 0;
            }
        }
        // The width may come from either source, so it is checked once here, before it is used to
        // compose the mode name.
        if (width < 0 || width > QON_CH_BW_320) {
            qon_log("qon : %s %d Invalid channel width enumeration %u\n", f, __LINE__, static_cast<unsigned>(width));
            return 0;
        }
        cfreq2_chan = width == QON_CH_BW_80_PLUS_80 ? pqon->best_cfreq2_idx : 0;
    }
    char phymode[24];
    if (qon_compose_phymode_str(pqon->phy_spec, width, phymode, sizeof(phymode)) == nullptr) {
        return 0;
    }
    const char* mode_argv[] = {"iwpriv", ifname, "mode", phymode, nullptr};
    if (!run_or_log(mode_argv, f, "mode")) {
        return 0;
    }
    if (width == QON_CH_BW_80_PLUS_80) {
        // The tool is given a frequency, while the selection holds a channel index, so it is
        // converted first. A 0 has already been logged by the helper.
        uint32_t freq = cfreq2_frequency(pqon, cfreq2_chan);
        if (freq == 0) {
            return 0;
        }
        std::string text = std::to_string(freq);
        const char* cfreq2_argv[] = {"iwpriv", ifname, "cfreq2", text.c_str(), nullptr};
        if (!run_or_log(cfreq2_argv, f, "channel")) {
            return 0;
        }
    }
    std::string chan_text = std::to_string(channel);
    const char* chan_argv[] = {"iwconfig", ifname, "channel", chan_text.c_str(), nullptr};
    if (!run_or_log(chan_argv, f, "channel")) {
        return 0;
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Successfully set channel %d mode %s\n", channel, phymode);
    if (width == QON_CH_BW_80_PLUS_80) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Successfully set secondary 80 MHz channel index %d mode %s\n",
                cfreq2_chan, phymode);
    }
    return 1;
}

// ------------------------------------------------------------------ spectral
// Every spectral request goes through the radio's request record, which the
// interface request carries by address.

namespace {

enum : uint16_t {
    SPECTRAL_SET_CONFIG = 0x401E,
    SPECTRAL_GET_CONFIG = 0x801F,
    SPECTRAL_ACTIVATE_SCAN = 0x8023,
    SPECTRAL_STOP_SCAN = 0x8024,
    SPECTRAL_SET_DEBUG_LEVEL = 0x8025,
    SPECTRAL_IS_ENABLED = 0x8027,
    SPECTRAL_GET_CHAN_WIDTH = 0x802F,
};

// Fills all five fields of the request and issues it: the ioctl's result.
int phyerr_request(QON_INFO_T* pqon, uint16_t code, void* in, uint16_t in_len, void* out, uint32_t out_len)
{
    // The record belongs to the radio and is reused by every spectral request, so two requests for
    // one radio must not overlap. All fields are set each time because the buffer pointers left
    // from the previous request may refer to locals of a function that has returned.
    QON_SPECTRAL_REQ_T* req = &pqon->spectral_req;
    req->ad_request = code;
    req->ad_in_len = in_len;
    req->ad_in_buf = in;
    req->ad_out_buf = out;
    req->ad_out_len = out_len;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    qon_strlcpy(ifr.ifr_name, req->spectral_ifname, sizeof(ifr.ifr_name));
    ifr.ifr_data = reinterpret_cast<char*>(req);
    return qon_sys_ioctl(dev()->spectral_sock, QON_IOCTL_PHYERR, &ifr);
}

bool ad_name_fits(const QON_INFO_T* pqon)
{
    const char* name = pqon->spectral_req.spectral_ifname;
    // The search is bounded by the array, so a name without a terminator is handled too. A name of
    // 15 characters passes; one of 16 leaves no room for the terminator in the interface request
    // and is refused.
    if (strnlen(name, sizeof(pqon->spectral_req.spectral_ifname)) >= IFNAMSIZ) {
        fprintf(stderr, "ad_name too long: %.*s\n", IFNAMSIZ, name);
        return false;
    }
    return true;
}

// A request whose answer is a 4-byte word preset to 1: the word, or 0
// after perror(failure).
int word_request(QON_INFO_T* pqon, uint16_t code, const char* failure)
{
    if (!ad_name_fits(pqon)) {
        return 0;
    }
    // The preset makes the ioctl's success the default answer: if the driver leaves the word
    // alone, start and stop return 1. If it writes 0, that 0 is returned and looks the same as a
    // failed ioctl.
    uint32_t word = 1;
    if (phyerr_request(pqon, code, nullptr, 0, &word, sizeof(word)) < 0) {
        perror(failure);
        return 0;
    }
    return static_cast<int>(word);
}

// func and line come from the caller, so the message points to the operation that was given the
// null pointer.
bool radio_and_params_valid(const QON_INFO_T* pqon, const void* params, const char* func, int line)
{
    if (pqon == nullptr) {
        qon_log("qon : %s %d qon: QON Information structure is invalid\n", func, line);
        return false;
    }
    if (params == nullptr) {
        qon_log("qon : %s %d qon: Spectral Parameters structure is invalid\n", func, line);
        return false;
    }
    return true;
}

}  // namespace

// Disabled and failed both read as 0 here; only the printed error tells them apart.
int qon_wal_ioctl_is_spectral_enabled(QON_INFO_T* pqon)
{
    return word_request(pqon, SPECTRAL_IS_ENABLED, "qon : ioctl fail (SPECTRAL_IS_ENABLED)");
}

int qon_wal_ioctl_get_spectral_params(QON_INFO_T* pqon, struct spectral_params* params)
{
    if (!radio_and_params_valid(pqon, params, __func__, __LINE__)) {
        return 0;
    }
    uint8_t raw[SPECTRAL_PARAMS_LEN] = {};
    if (phyerr_request(pqon, SPECTRAL_GET_CONFIG, nullptr, 0, raw, sizeof(raw)) < 0) {
        perror("qon : SIOCGORVPHYERR ioctl fail (SPECTRAL_GET_CONFIG)");
        return 0;
    }
    // The driver's answer is a byte block of fixed length, decoded into the caller's structure
    // only after a successful request. On failure params is left untouched.
    spectral_params_decode(raw, sizeof(raw), params);
    return 1;
}

int qon_wal_ioctl_set_spectral_params(QON_INFO_T* pqon, struct spectral_params* params)
{
    if (!radio_and_params_valid(pqon, params, __func__, __LINE__)) {
        return 0;
    }
    // The structure is encoded into the same fixed-length byte form that the get operation
    // decodes, so the two conversions have to be changed together.
    uint8_t raw[SPECTRAL_PARAMS_LEN];
    spectral_params_encode(params, raw, sizeof(raw));
    if (phyerr_request(pqon, SPECTRAL_SET_CONFIG, raw, sizeof(raw), nullptr, 0) < 0) {
        perror("qon : SIOCGORVPHYERR ioctl fail (SPECTRAL_SET_CONFIG)");
        return 0;
    }
    return 1;
}

int qon_wal_ioctl_start_spectral_scan(QON_INFO_T* pqon)
{
    // The activity is set before the driver is asked. Neither a failure here nor the stop
    // operation below sets it back.
    qon_set_activity(pqon, QON_ACTIVITY_SPECTRAL_SCAN);
    return word_request(pqon, SPECTRAL_ACTIVATE_SCAN, "qon : ioctl fail (SPECTRAL_ACTIVATE_SCAN)");
}

int qon_wal_ioctl_stop_spectral_scan(QON_INFO_T* pqon)
{
    return word_request(pqon, SPECTRAL_STOP_SCAN, "qon : ioctl fail (SPECTRAL_STOP_SCAN)");
}

// The level does not travel: the driver's request carries no input.
int qon_wal_ioctl_set_spectral_debug_level(QON_INFO_T* pqon, int /*level*/)
{
    if (!ad_name_fits(pqon)) {
        return 0;
    }
    // This word only gives the driver room for an answer. Success is judged by the ioctl alone, so
    // an answer of 0 still returns 1, unlike in word_request().
    uint32_t word = 0;
    if (phyerr_request(pqon, SPECTRAL_SET_DEBUG_LEVEL, nullptr, 0, &word, sizeof(word)) < 0) {
        perror("qon : ioctl fail (SPECTRAL_SET_DEBUG_LEVEL)");
        return 0;
    }
    return 1;
}

int qon_wal_ioctl_get_channel_width(QON_INFO_T* pqon)
{
    if (pqon == nullptr) {
        qon_log("qon : %s %d qon: QON Information structure is invalid\n", __func__, __LINE__);
        return 255;
    }
    // A driver that succeeds without writing the word gives width code 0. Failure is therefore
    // reported as 255, and callers must test for that value and not for 0.
    uint32_t word = 0;
    if (phyerr_request(pqon, SPECTRAL_GET_CHAN_WIDTH, nullptr, 0, &word, sizeof(word)) < 0) {
        perror("qon: SIOCGORVPHYERR ioctl fail (SPECTRAL_GET_CHAN_WIDTH)");
        return 255;
    }
    return static_cast<int>(word);
}

