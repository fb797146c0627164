/*
 * Finds the radios and their VAPs by name under the sysfs class/net directory and fills one
 * QON_INFO_T per radio from the configuration and the driver. qon_configure_radio_iface drives it:
 * it lists the radio names, matches each against the slots already in use, then either refreshes a
 * slot through qon_init_radio_iface or sets up a new one through qon_radio_init. Both routes
 * gather the radio's VAPs first, because the driver's PHY mode and channel are read through one of
 * them. The initialized flag of a slot decides which route a later pass takes. The name listings
 * are growable arrays owned by the function that asked for them.
 */
#include "qon_radio.h"

#include <dirent.h>
#include <limits.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drvseam.h"
#include "qon_log.h"
#include "qon_spectral.h"
#include "qon_sys_ioctl.h"
#include "qon_utils.h"
#include "qon_wal.h"

namespace {

constexpr int QON_VAP_PARAM_CHANNEL = 315;
constexpr int QON_VAP_PARAM_PHYMODE = 316;
constexpr int QON_VAP_PARAM_EXT_ACS = 401;

// Names longer than this are never examined further.
constexpr size_t QON_NAME_EXAMINED = QON_IFNAME_LEN - 1;

// The name starts with the prefix, then a digit, then only digits.
bool prefix_and_digits(const char* name, const char* prefix)
{
    // With prefix "wifi", "wifi10" passes, "wifi" fails because the character after the prefix is
    // the terminator, and "wifi0.1" fails at the dot.
    size_t plen = strlen(prefix);
    if (strncmp(name, prefix, plen) != 0) {
        return false;
    }
    size_t i = plen;
    if (!isdigit(static_cast<unsigned char>(name[i]))) {
        return false;
    }
    // The bound keeps the index inside a buffer of QON_IFNAME_LEN bytes, which is the size of the
    // name that build_listing passes in.
    for (; i < QON_NAME_EXAMINED && name[i] != '\0'; i++) {
        if (!isdigit(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

std::string net_class_dir()
{
    return drvseam_sysfs_root() + "/class/net";
}

using name_test_fn = int (*)(const char*);

int add_to_listing(QON_IFNAME_LISTING_T* listing, const char* name)
{
    // Anything but QON_LISTING_FULL means the name is stored. Only a full listing goes on to be
    // grown and tried once more.
    if (qon_listing_add(listing, name) != QON_LISTING_FULL) {
        return 1;
    }
    // A failed growth leaves the names gathered so far in the listing, and its owner still has to
    // free it.
    if (!qon_listing_grow(listing)) {
        QON_ERR("Could not extend ifnames allocation\n");
        return 0;
    }
    if (qon_listing_add(listing, name) != 0) {
        QON_ERR("Could not add to ifnames\n");
        return 0;
    }
    return 1;
}

int build_listing(QON_IFNAME_LISTING_T* listing, name_test_fn test)
{
    // Names are appended to a listing that must already be initialized. Nothing is freed here, so
    // the caller frees the listing after a failure as well as after success.
    std::string dir = net_class_dir();
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        perror("qon : /sys/class/net");
        return 0;
    }
    int result = 1;
    for (struct dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
        // Interfaces in sysfs are symbolic links and pass this test. An entry whose type the file
        // system doesn't report is passed over before its name is looked at.
        if (e->d_type == DT_UNKNOWN || e->d_type == DT_FIFO) {
            continue;
        }
        // The copy has the row size of the listing, so the name tested is the same one that is
        // stored. The entries "." and ".." drop out at the name test.
        char name[QON_IFNAME_LEN];
        qon_strlcpy(name, e->d_name, sizeof(name));
        if (test(name) && !add_to_listing(listing, name)) {
            result = 0;
            // Leaving by break rather than return lets the directory be closed on this path too.
            break;
        }
    }
    closedir(d);
    return result;
}

// One row per PHY mode number; the last row stands for every other number.
struct phy_mode_row {
    // QON_BAND_INVALID here makes read_radio_state give up on the radio, even where the row has a
    // valid width and PHY standard.
    int32_t band;
    int32_t width;
    int32_t phy_spec;
};

constexpr int32_t B24 = QON_BAND_2_4G;
constexpr int32_t B5 = QON_BAND_5G;
constexpr int32_t BX = QON_BAND_INVALID;

// The position of a row is its mode number, so rows must not be reordered. Mode 19, for example,
// gives 5 GHz, 80 MHz and 11AC.
const phy_mode_row phy_modes[] = {
    {BX, QON_CH_BW_INVALID, QON_PHY_SPEC_INVALID},   // 0: automatic
    {B5, QON_CH_BW_20, QON_PHY_SPEC_11A},
    {B24, QON_CH_BW_20, QON_PHY_SPEC_11B},
    {B24, QON_CH_BW_20, QON_PHY_SPEC_11G},
    {B24, QON_CH_BW_20, QON_PHY_SPEC_FH},
    {B5, QON_CH_BW_20, QON_PHY_SPEC_TURBO_A},
    {B24, QON_CH_BW_20, QON_PHY_SPEC_TURBO_G},
    {B5, QON_CH_BW_20, QON_PHY_SPEC_11NA},
    {B24, QON_CH_BW_20, QON_PHY_SPEC_11NG},
    {B5, QON_CH_BW_40PLUS, QON_PHY_SPEC_11NA},
    {B5, QON_CH_BW_40MINUS, QON_PHY_SPEC_11NA},
    {B24, QON_CH_BW_40PLUS, QON_PHY_SPEC_11NG},
    {B24, QON_CH_BW_40MINUS, QON_PHY_SPEC_11NG},
    {B24, QON_CH_BW_40, QON_PHY_SPEC_11NG},
    {B5, QON_CH_BW_40, QON_PHY_SPEC_11NA},
    {B5, QON_CH_BW_20, QON_PHY_SPEC_11AC},
    {B5, QON_CH_BW_40PLUS, QON_PHY_SPEC_11AC},
    {B5, QON_CH_BW_40MINUS, QON_PHY_SPEC_11AC},
    {B5, QON_CH_BW_40, QON_PHY_SPEC_11AC},
    {B5, QON_CH_BW_80, QON_PHY_SPEC_11AC},
    {B5, QON_CH_BW_160, QON_PHY_SPEC_11AC},
    {B5, QON_CH_BW_80_PLUS_80, QON_PHY_SPEC_11AC},
    {B5, QON_CH_BW_20, QON_PHY_SPEC_11AXA},
    {B24, QON_CH_BW_20, QON_PHY_SPEC_11AXG},
    {B5, QON_CH_BW_40PLUS, QON_PHY_SPEC_11AXA},
    {B5, QON_CH_BW_40MINUS, QON_PHY_SPEC_11AXA},
    {B24, QON_CH_BW_40PLUS, QON_PHY_SPEC_11AXG},
    {B24, QON_CH_BW_40MINUS, QON_PHY_SPEC_11AXG},
    {B5, QON_CH_BW_40, QON_PHY_SPEC_11AXA},
    {B24, QON_CH_BW_40, QON_PHY_SPEC_11AXG},
    {B5, QON_CH_BW_80, QON_PHY_SPEC_11AXA},
    {B5, QON_CH_BW_160, QON_PHY_SPEC_11AXA},
    {B5, QON_CH_BW_80_PLUS_80, QON_PHY_SPEC_11AXA},
    // 11BE modes: known to the width and PHY-standard translations only.
    {BX, QON_CH_BW_20, QON_PHY_SPEC_11BEA},
    {BX, QON_CH_BW_20, QON_PHY_SPEC_11BEG},
    {BX, QON_CH_BW_40PLUS, QON_PHY_SPEC_11BEA},
    {BX, QON_CH_BW_40MINUS, QON_PHY_SPEC_11BEA},
    {BX, QON_CH_BW_40PLUS, QON_PHY_SPEC_11BEG},
    {BX, QON_CH_BW_40MINUS, QON_PHY_SPEC_11BEG},
    {BX, QON_CH_BW_40, QON_PHY_SPEC_11BEA},
    {BX, QON_CH_BW_40, QON_PHY_SPEC_11BEG},
    {BX, QON_CH_BW_80, QON_PHY_SPEC_11BEA},
    {BX, QON_CH_BW_160, QON_PHY_SPEC_11BEA},
    {BX, QON_CH_BW_320, QON_PHY_SPEC_11BEA},
    {BX, QON_CH_BW_INVALID, QON_PHY_SPEC_INVALID},   // any other number
};
constexpr int phy_mode_rows = sizeof(phy_modes) / sizeof(phy_modes[0]);
// This catches a row added or dropped by mistake, but not two rows that changed places.
static_assert(phy_mode_rows == 45, "modes 0..43 and one row for the rest");

const phy_mode_row& phy_mode_of(int mode)
{
    // Rows 0 to 43 are reached by number. Mode 44, larger numbers and negative ones, such as a
    // negative result from a parameter read, all get the last row, whose three values are invalid.
    return (mode >= 0 && mode < phy_mode_rows - 1) ? phy_modes[mode] : phy_modes[phy_mode_rows - 1];
}

void warn_automode(int mode, const char* func)
{
    // This only logs. The caller still goes on to the lookup and returns the invalid value of row
    // 0.
    if (mode == 0) {
        qon_log("qon : %s %d automode Currently not supported\n\n", func, __LINE__);
    }
}

// The parent's first line without its line end.
int read_parent(const char* vapname, char* parent, size_t len)
{
    std::string path = net_class_dir() + "/" + vapname + "/parent";
    // PATH_MAX counts the terminating null, so a path of exactly that length is refused as well.
    if (path.size() >= PATH_MAX) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Error forming path name for VAP parent\n");
        return 0;
    }
    // The "e" flag sets close-on-exec, so a program started meanwhile by another thread doesn't
    // inherit the descriptor.
    FILE* f = fopen(path.c_str(), "re");
    if (f == nullptr) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Error opening file for VAP parent\n");
        return 0;
    }
    // At most len - 1 characters are read. An empty file gives null, which is reported as a
    // failure below, after the file is closed.
    char* line = fgets(parent, static_cast<int>(len), f);
    fclose(f);
    if (line == nullptr) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Error reading name for VAP parent\n");
        return 0;
    }
    // Without a newline strcspn returns the string's length, and the write then only replaces the
    // terminator with itself.
    parent[strcspn(parent, "\n")] = '\0';
    return 1;
}

}  // namespace

// ------------------------------------------------------------------ listings

int qon_listing_init(QON_IFNAME_LISTING_T* listing)
{
    // Any block the listing already holds is not released, so this is for a new or freed listing.
    // If the allocation fails, the capacity of 0 makes the next add report a full listing.
    listing->names = static_cast<char(*)[QON_IFNAME_LEN]>(calloc(QON_LISTING_INITIAL, QON_IFNAME_LEN));
    listing->capacity = listing->names != nullptr ? QON_LISTING_INITIAL : 0;
    listing->count = 0;
    return listing->names != nullptr;
}

int qon_listing_add(QON_IFNAME_LISTING_T* listing, const char* name)
{
    // A full listing is left unchanged, so the caller can grow it and add the same name again.
    // Duplicates are not looked for.
    if (listing->count >= listing->capacity) {
        return QON_LISTING_FULL;
    }
    qon_strlcpy(listing->names[listing->count++], name, QON_IFNAME_LEN);
    return 0;
}

int qon_listing_grow(QON_IFNAME_LISTING_T* listing)
{
    int capacity = listing->capacity + QON_LISTING_STEP;
    // The result goes to a separate pointer because a failed realloc keeps the old block alive,
    // and the listing must still own it. Rows gained by growing are not cleared, so only rows
    // below count may be read.
    void* grown = realloc(listing->names, static_cast<size_t>(capacity) * QON_IFNAME_LEN);
    if (grown == nullptr) {
        return 0;
    }
    listing->names = static_cast<char(*)[QON_IFNAME_LEN]>(grown);
    listing->capacity = capacity;
    return 1;
}

void qon_listing_free(QON_IFNAME_LISTING_T* listing)
{
    free(listing->names);
    // Clearing the fields makes a second call harmless, since free accepts a null pointer.
    listing->names = nullptr;
    listing->capacity = 0;
    listing->count = 0;
}

int qon_is_radio_name(const char* name)
{
    return prefix_and_digits(name, "wifi");
}

int qon_is_vap_name(const char* name)
{
    return prefix_and_digits(name, "orv") || prefix_and_digits(name, "wlan");
}

int qon_build_radio_listing(QON_IFNAME_LISTING_T* listing)
{
    // The radio listing is initialized here, unlike the VAP listing. The caller frees it whatever
    // the result, because names may have been stored before a failure.
    if (!qon_listing_init(listing)) {
        QON_ERR("Could not initialize radio listing\n");
        return 0;
    }
    return build_listing(listing, qon_is_radio_name);
}

int qon_build_vap_listing(QON_IFNAME_LISTING_T* listing)
{
    // The caller must have run qon_listing_init first, as both qon_is_dev_ifname_present and
    // qon_init_radio_iface do.
    return build_listing(listing, qon_is_vap_name);
}

// The whole parent name must match: a radio whose name begins another
// radio's name (wifi1, wifi10) owns only its own VAPs.
int qon_is_vap_of_radio(const char* vapname, const char* radioname)
{
    if (vapname == nullptr) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Error: vapname is NULL\n");
        return 0;
    }
    if (radioname == nullptr) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Error: radioname is NULL\n");
        return 0;
    }
    char parent[QON_IFNAME_LEN];
    // A parent that can't be read gives the same 0 as a parent that differs, so an interface that
    // disappears during the walk is simply not counted.
    if (!read_parent(vapname, parent, sizeof(parent))) {
        return 0;
    }
    return strncmp(parent, radioname, QON_IFNAME_LEN) == 0;
}

int qon_is_dev_ifname_present(QON_INFO_T* pqon, const char* name, int* present)
{
    *present = 0;
    // The return value only says whether the listing could be built. The answer itself is in
    // present, which stays 0 on a failure.
    QON_IFNAME_LISTING_T listing;
    if (!qon_listing_init(&listing)) {
        return 0;
    }
    if (!qon_build_vap_listing(&listing)) {
        qon_listing_free(&listing);
        return 0;
    }
    for (int i = 0; i < listing.count; i++) {
        // The name is compared first, so the parent file is opened only for an interface that has
        // the wanted name.
        if (strncmp(listing.names[i], name, QON_IFNAME_LEN) == 0 &&
            qon_is_vap_of_radio(listing.names[i], pqon->radio_ifname)) {
            *present = 1;
            break;
        }
    }
    qon_listing_free(&listing);
    return 1;
}

// --------------------------------------------------------------- PHY modes

int32_t qon_get_radio_band(int mode)
{
    warn_automode(mode, __func__);
    return phy_mode_of(mode).band;
}

int32_t qon_get_radio_channel_width(int mode)
{
    warn_automode(mode, __func__);
    return phy_mode_of(mode).width;
}

int32_t qon_get_radio_phy_spec(int mode)
{
    // Mode 0 is not logged here. read_radio_state asks for the band right after this value, and
    // that lookup logs it.
    return phy_mode_of(mode).phy_spec;
}

// ------------------------------------------------------------- radio set-up

namespace {

// Step 2 of the interface set-up: the radio's VAPs, and the first in AP
// mode as the interface the daemon works through.
int collect_vaps(QON_DEV_T* pdev, QON_INFO_T* pqon, const QON_IFNAME_LISTING_T& listing, const char* radio_ifname)
{
    int count = 0;
    bool have_ap = false;
    for (int i = 0; i < listing.count; i++) {
        const char* vap = listing.names[i];
        if (!qon_is_vap_of_radio(vap, radio_ifname)) {
            continue;
        }
        // The walk continues past the limit so that each VAP left out gets its own log line.
        if (count >= QON_MAX_VAPS) {
            qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "VAP %s left out: a radio holds at most %d VAPs\n", vap,
                    QON_MAX_VAPS);
            continue;
        }
        // Names are written from slot 0 again on every pass. Entries past the returned count may
        // be left from an earlier pass and must not be read.
        qon_strlcpy(pqon->vap_ifnames[count++], vap, QON_IFNAME_LEN);
        int is_ap = 0;
        // Once an AP is found, have_ap stops further driver queries. If none is found, dev_ifname
        // keeps its earlier value, which after fill_from_config is the configured name or "none".
        if (!have_ap && qon_wal_is_dev_ap(pdev, vap, &is_ap) == 1 && is_ap) {
            qon_strlcpy(pqon->dev_ifname, vap, sizeof(pqon->dev_ifname));
            have_ap = true;
        }
    }
    return count;
}

// Steps 5-7: PHY mode, band, width, channel and address of a radio with VAPs.
int read_radio_state(QON_DEV_T* pdev, QON_INFO_T* pqon)
{
    // With wal_flag 2 the PHY standard, band, width and channel keep the values they had, and only
    // the address is read.
    if (pdev->pconf.wal_flag != 2) {
        int mode = qon_wal_get_vap_param(pdev, pqon->dev_ifname, QON_VAP_PARAM_PHYMODE);
        pqon->phy_spec = qon_get_radio_phy_spec(mode);
        int32_t band = qon_get_radio_band(mode);
        // Mode 0, modes 33 to 43 and numbers outside the table have no band. They end the set-up
        // here, with the PHY standard already replaced but width, channel and address untouched.
        if (band == QON_BAND_INVALID) {
            qon_log("qon : %s %d Could not get radio's band\n\n", "qon_init_radio_iface", __LINE__);
            return 0;
        }
        qon_set_single_candidate_band(pqon, band);
        pqon->channel_width = qon_get_radio_channel_width(mode);
        // A failed read keeps the channel known so far.
        int channel = qon_wal_get_vap_param(pdev, pqon->dev_ifname, QON_VAP_PARAM_CHANNEL);
        if (channel >= 0) {
            pqon->home_channel = channel;
        }
    }
    if (!qon_get_ifhwaddr(pdev, pqon->radio_ifname, pqon->radio_macaddr)) {
        qon_log("qon : %s %d Could not get address of VAP\n", "qon_init_radio_iface", __LINE__);
        return 0;
    }
    return 1;
}

}  // namespace

int qon_init_radio_iface(QON_INFO_T* pqon, const char* radio_ifname)
{
    QON_DEV_T* pdev = qon_get_pdev();
    QON_IFNAME_LISTING_T listing;
    if (!qon_listing_init(&listing)) {
        QON_ERR("Could not initialize VAP listing\n");
        return 0;
    }
    if (!qon_build_vap_listing(&listing)) {
        QON_ERR("Could not create VAP listing\n");
        qon_listing_free(&listing);
        return 0;
    }
    int count = collect_vaps(pdev, pqon, listing, radio_ifname);
    // collect_vaps copied the names it kept, so nothing points into the listing any more.
    qon_listing_free(&listing);
    // A radio found again by a link event keeps its name untouched: its
    // channel-set thread may be reading it meanwhile.
    if (strncmp(pqon->radio_ifname, radio_ifname, QON_IFNAME_LEN) != 0) {
        qon_strlcpy(pqon->radio_ifname, radio_ifname, QON_IFNAME_LEN);
    }
    pqon->num_vaps = static_cast<uint8_t>(count);
    // A radio without VAPs counts as success, but there is no interface to ask for its state.
    // qon_radio_init looks at num_vaps to tell this case apart.
    if (count == 0) {
        return 1;
    }
    return read_radio_state(pdev, pqon);
}

namespace {

void fill_from_config(QON_DEV_T* pdev, QON_INFO_T* pqon, int index)
{
    const QON_CONFIG_T& conf = pdev->pconf;
    QON_RADIO_CONFIG_T* rc = &pdev->pconf.radio_conf[index];
    pqon->radio_index = static_cast<uint8_t>(index);
    pqon->phy_spec = rc->phy_spec;
    // dev_ifname is never left empty: "none" stands in until collect_vaps finds an AP.
    qon_strlcpy(pqon->dev_ifname, rc->dev_ifname[0] != '\0' ? rc->dev_ifname : "none", sizeof(pqon->dev_ifname));
    // This shares the configuration's buffer rather than copying it. When qon_init_radio_iface
    // writes a new name through pqon, the name in radio_conf changes with it.
    pqon->radio_ifname = rc->radio_ifname;
    pqon->home_channel = rc->channel;
    pqon->channel_width = rc->channel_width;
    pqon->best_channel = 0;
    pqon->use_nominal_nf = conf.use_nominal_nf;
    pqon->rep_txpower_policy = conf.rep_txpower_policy;
    pqon->unii3_pref_11ax = conf.unii3_pref_11ax;
    pqon->chan_grade_usage = conf.chan_grade_usage;
    pqon->txpower_usab_delta = 2000;
    pqon->unii3_usab_delta = 2000;
    // Each set of factors adds up to 100: 50 + 50, 35 + 35 + 30, and 50 + 50. Keep that sum when
    // changing one of them.
    pqon->usage_factors_80[0] = 50;
    pqon->usage_factors_80[1] = 50;
    pqon->usage_factors_160[0] = 35;
    pqon->usage_factors_160[1] = 35;
    pqon->usage_factors_160[2] = 30;
    pqon->usage_factors_80p80[0] = 50;
    pqon->usage_factors_80p80[1] = 50;
}

int create_thread_objects(QON_INFO_T* pqon)
{
    // Threads started with these attributes are detached: they can't be joined, and their
    // resources are released when they end.
    if (pthread_attr_init(&pqon->scan_thread_attr) != 0 ||
        pthread_attr_setdetachstate(&pqon->scan_thread_attr, PTHREAD_CREATE_DETACHED) != 0 ||
        pthread_mutex_init(&pqon->scan_mutex, nullptr) != 0) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Could not initialize scanner thread\n");
        return 0;
    }
    bool ok = true;
    if (pthread_attr_init(&pqon->chanset_thread_attr) != 0) {
        perror("qon : pthread_attr_init");
        ok = false;
    } else if (pthread_attr_setdetachstate(&pqon->chanset_thread_attr, PTHREAD_CREATE_DETACHED) != 0) {
        perror("qon : pthread_attr_setdetachstate");
        ok = false;
    } else if (pthread_mutex_init(&pqon->chanset_mutex, nullptr) != 0) {
        perror("qon : pthread_mutex_init");
        ok = false;
    }
    if (!ok) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Could not initialize channel set thread\n");
        return 0;
    }
    return 1;
}

}  // namespace

int qon_radio_init(QON_DEV_T* pdev, const char* radio_ifname, int index)
{
    assert(pdev != nullptr && "pdev != ((void*)0)");
    assert(radio_ifname != nullptr && "radio_ifname != ((void*)0)");
    if (index < 0 || index >= QON_MAX_RADIOS) {
        qon_log("Invalid radio index %d, name = %s\n", index, radio_ifname);
        return 0;
    }
    QON_INFO_T* pqon = get_pqon(index);
    // A radio already set up is left exactly as it is, so its mutexes are not initialized a second
    // time.
    if (pqon->initialized) {
        return 1;
    }
    // The configured values go in first, because qon_init_radio_iface then overwrites those the
    // driver can report.
    fill_from_config(pdev, pqon, index);
    if (!qon_init_radio_iface(pqon, radio_ifname)) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Could not initialize the radio %d interface\n", index);
        return 0;
    }
    if (pqon->num_vaps == 0 && pdev->pconf.wal_flag != 2) {
        return 1;   // a later link event that brings a VAP finishes the set-up
    }
    assert(pdev->nl80211 != nullptr && "pdev->nl80211 != ((void*)0)");
    pqon->nl80211_radio.global = pdev->nl80211;
    // The index is looked up from dev_ifname, so this has to follow qon_init_radio_iface, which
    // may have replaced that name with the first AP's.
    pqon->nl80211_radio.ifindex = static_cast<int32_t>(drvseam_if_nametoindex(pqon->dev_ifname));
    pqon->nl80211_radio.ctx = pqon;
    memset(&pqon->slist, 0, sizeof(pqon->slist));
    // A failure here is only logged, and the radio still completes its set-up.
    if (pdev->pconf.wal_flag != 2 && qon_prepare_radio_spectral(pdev, pqon) < 0) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Radio %s is not prepared for spectral scans\n", radio_ifname);
    }
    qon_wal_set_qon_active(pqon, 1);
    qon_wal_init_channel_params(pqon);
    qon_set_activity(pqon, QON_ACTIVITY_IDLE);
    pqon->sel_mode = 1;
    if (!create_thread_objects(pqon)) {
        return 0;
    }
    pqon->chanset_jobs = {};
    pqon->chanset_deferred = {};
    pqon->scan_type = pdev->pconf.spectral_24g_enab ? 3 : 1;
    // Every radio the driver was told about is withdrawn at shutdown,
    // whether or not its spectral socket opened.
    pdev->ext_acs_radios |= static_cast<uint8_t>(1u << index);
    // The flag is set last, so every earlier return leaves it clear and the next discovery runs
    // the set-up from the start.
    pqon->initialized = 1;
    return 1;
}

int qon_configure_radio_iface(QON_DEV_T* pdev)
{
    QON_IFNAME_LISTING_T listing;
    if (!qon_build_radio_listing(&listing)) {
        QON_ERR("Could not create radio listing\n");
        qon_listing_free(&listing);
        return 0;
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "No. of radio found %d\n", listing.count);
    // More radios may be found than there are slots. The count is capped, while the loop below
    // still walks every name found.
    pdev->pconf.num_radios = listing.count < QON_MAX_RADIOS ? listing.count : QON_MAX_RADIOS;
    // One radio that fails doesn't stop the others. The failure only shows in the value returned
    // at the end.
    int result = 1;
    for (int i = 0; i < listing.count; i++) {
        const char* name = listing.names[i];
        int k = 0;
        // The search stops at the slot that holds this name or at the first slot not yet set up.
        // With wifi0 and wifi1 in slots 0 and 1, wifi1 stops at 1 and is refreshed, while a new
        // wifi2 stops at 2 and is initialized there.
        while (k < pdev->pconf.num_radios && k < QON_MAX_RADIOS && get_pqon(k)->initialized &&
               strncmp(get_pqon(k)->radio_ifname, name, QON_IFNAME_LEN) != 0) {
            k++;
        }
        // The bound is tested before get_pqon, since k equals QON_MAX_RADIOS when every slot holds
        // another radio. qon_radio_init then refuses that index, and the radio is reported as
        // failed.
        if (k < QON_MAX_RADIOS && get_pqon(k)->initialized) {
            if (!qon_init_radio_iface(get_pqon(k), name)) {
                qon_log("Could not initialize the radio(index %d, name %s) interface\n", i, name);
                result = 0;
            }
        } else if (!qon_radio_init(pdev, name, k)) {
            qon_log("QON radio(index %d, name %s) init failed\n", k, name);
            result = 0;
        }
    }
    qon_listing_free(&listing);
    return result;
}

// ------------------------------------------------- indication and address

int qon_set_ext_acs_indication(QON_DEV_T* pdev, const char* vap_ifname)
{
    // A negative result is the only failure. The indication is set on a single VAP and stays until
    // qon_clear_ext_acs_indication is called for that same VAP.
    if (qon_wal_set_vap_param(pdev, vap_ifname, QON_VAP_PARAM_EXT_ACS, 1) < 0) {
        fprintf(stderr, "%-8.16s  Could not set external ACS in progress indicator on interface\n\n", vap_ifname);
        return 0;
    }
    return 1;
}

int qon_clear_ext_acs_indication(QON_DEV_T* pdev, const char* vap_ifname)
{
    if (qon_wal_set_vap_param(pdev, vap_ifname, QON_VAP_PARAM_EXT_ACS, 0) < 0) {
        fprintf(stderr, "%-8.16s  Could not clear external ACS in progress indicator on interface\n\n", vap_ifname);
        return 0;
    }
    return 1;
}

int qon_get_ifhwaddr(QON_DEV_T* pdev, const char* ifname, uint8_t* addr)
{
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    qon_strlcpy(ifr.ifr_name, ifname, sizeof(ifr.ifr_name));
    // The kernel finds the interface by the name in ifr, so ioctl_sock only has to be an open
    // socket and needn't be bound to that interface.
    if (qon_sys_ioctl(pdev->ioctl_sock, SIOCGIFHWADDR, &ifr) < 0) {
        perror("qon : ioctl");
        return 0;
    }
    // addr must have room for the 6 bytes of an Ethernet address. It is written only after the
    // ioctl succeeded, so a failure keeps the address known before.
    memcpy(addr, ifr.ifr_hwaddr.sa_data, 6);
    return 1;
}
