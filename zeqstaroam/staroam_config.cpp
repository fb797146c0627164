/*
 * Reads the "wireless" configuration and turns the options of a station's section into the fields
 * the daemon works with. A staroam_wireless is loaded first, its sections are looked up by station
 * number, and the readers then fetch options through option_of, which tolerates a missing section.
 * Missing or unusable numbers become defaults, so a bad option does not stop the daemon. The
 * loaded object owns the sections and texts and has to stay alive while they are read.
 */
#include "staroam_config.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include <uci.h>

#include "ifname.h"
#include "number.h"
#include "staroam_sys.h"

namespace {

// Indexed by station number; the names serve as section names and in the log.
const char* const station_names[STAROAM_STATIONS] = {"sta0", "sta1"};

// Signal values and differences in dBm; anything outside is a typing error.
constexpr int DBM_LIMIT = 1000;
// "r_r" is the roaming threshold less this; without it the threshold is
// ROAM_RSSI_DEFAULT.
constexpr int ROAM_RSSI_OFFSET = 10;
constexpr int ROAM_RSSI_DEFAULT = -40;

// One row of the table below: the option's name, its default and range, and a member pointer to
// the field that receives it. A new shared number needs only a field and a row.
struct int_setting {
    const char* option;
    const char* label;   // as the log names it
    int fallback;
    int min;
    int max;
    int staroam_shared::*field;
};

// In the order they are read and logged. Waits and the age are seconds and
// never negative (a negative wait would block the daemon for good).
const int_setting shared_settings[] = {
    {"s_s1", "scan_sleep1", 10, 0, INT_MAX, &staroam_shared::scan_sleep1},
    {"s_s2", "scan_sleep2", 20, 0, INT_MAX, &staroam_shared::scan_sleep2},
    {"s_s3", "scan_sleep3", 20, 0, INT_MAX, &staroam_shared::scan_sleep3},
    {"r_s0", "roam_sleep0", 6, 0, INT_MAX, &staroam_shared::roam_sleep0},
    {"r_s1", "roam_sleep1", 6, 0, INT_MAX, &staroam_shared::roam_sleep1},
    {"s_r_d", "rssi_diff", 7, -DBM_LIMIT, DBM_LIMIT, &staroam_shared::rssi_diff},
    {"s_f_r", "full_scan_rssi", -85, -DBM_LIMIT, DBM_LIMIT, &staroam_shared::full_scan_rssi},
    {"zeqroam_age", "zeqroam_age", 180, 0, INT_MAX, &staroam_shared::roam_age},
};

// Gives null for a missing section or option alike. The text belongs to the loaded package, so it
// must be copied if it is to be kept.
const char* option_of(uci_section* sec, const char* option)
{
    return sec != nullptr ? uci_lookup_option_string(sec->package->ctx, sec, option) : nullptr;
}

// The leading decimal number of an option ("-70dBm" is -70) within
// [min, max]: `fallback` when the option is missing, or when its value
// starts with no such number (logged).
int read_int(uci_section* sec, int s, const char* option, int fallback, int min, int max)
{
    const char* text = option_of(sec, option);
    if (text == nullptr) {
        return fallback;
    }
    int value = 0;
    if (!number_leading_int(text, min, max, &value)) {
        staroam_log(STAROAM_LOG_WARNING, "%s %s: \"%s\" is no number from %d to %d, using %d\n", station_names[s],
                    option, staroam_printable(text).c_str(), min, max, fallback);
        return fallback;
    }
    return value;
}

void read_roam_freq(staroam_station* st, int s, uci_section* sec)
{
    const char* text = option_of(sec, "roam_freq");
    // A missing option clears the earlier value, which returns roaming scans to the learned
    // frequencies.
    st->roam_freq = text != nullptr ? text : "";
    if (text != nullptr) {
        staroam_log(STAROAM_LOG_DEBUG, "%s roam_freq %s\n", station_names[s], staroam_printable(text).c_str());
    }
}

void read_roam_rssi(staroam_station* st, int s, uci_section* sec)
{
    // The default has the offset taken off because it is added back to whatever is read: a missing
    // "r_r" gives -50 + 10 = -40, and "-70" gives -60.
    st->roam_rssi =
        read_int(sec, s, "r_r", ROAM_RSSI_DEFAULT - ROAM_RSSI_OFFSET, -DBM_LIMIT, DBM_LIMIT) + ROAM_RSSI_OFFSET;
    staroam_log(STAROAM_LOG_DEBUG, "%s roam_rssi %d\n", station_names[s], st->roam_rssi);
}

}  // namespace

const char* staroam_station_name(int s)
{
    return station_names[s];
}

staroam_wireless::~staroam_wireless()
{
    if (ctx != nullptr) {
        // The package belongs to the context, so it is unloaded first. Either pointer can be null
        // after a load that failed partway.
        if (pkg != nullptr) {
            uci_unload(ctx, pkg);
        }
        uci_free_context(ctx);
    }
}

// Expects a fresh object, since the old pointers are overwritten without being released. After a
// failure the context stays in the object for the destructor to free.
int staroam_load_wireless(staroam_wireless* w)
{
    w->ctx = uci_alloc_context();
    if (w->ctx == nullptr) {
        staroam_log(STAROAM_LOG_WARNING, "cannot read the wireless settings: out of memory\n");
        return -1;
    }
    const char* dir = getenv("UCI_CONFIG_DIR");
    // An empty variable counts as unset and leaves libuci's own directory in use.
    if (dir != nullptr && *dir != '\0' && uci_set_confdir(w->ctx, dir) != UCI_OK) {
        staroam_log(STAROAM_LOG_WARNING, "cannot use %s as the configuration directory\n",
                    staroam_printable(dir).c_str());
        return -1;
    }
    if (uci_load(w->ctx, "wireless", &w->pkg) != UCI_OK) {
        char* error = nullptr;
        uci_get_errorstr(w->ctx, &error, nullptr);
        staroam_log(STAROAM_LOG_WARNING, "cannot read %s/wireless: %s\n", w->ctx->confdir,
                    error != nullptr ? error : "unknown error");
        // libuci allocates the message for the caller; if it gave none, the pointer is still null
        // and free does nothing.
        free(error);
        // Keeps the destructor from unloading a package that was not loaded.
        w->pkg = nullptr;
        return -1;
    }
    return 0;
}

uci_section* staroam_station_section(const staroam_wireless& w, int s)
{
    return uci_lookup_section(w.ctx, w.pkg, station_names[s]);
}

// Only the exact text "1" disables a station; a missing section or option, or a word such as
// "true", leaves it enabled.
bool staroam_disabled(uci_section* sec)
{
    const char* text = option_of(sec, "disabled");
    return text != nullptr && strcmp(text, "1") == 0;
}

// Writes the name only after it has passed the check, so a false return leaves the caller's
// earlier name in place.
bool staroam_read_ifname(uci_section* sec, int s, std::string* ifname)
{
    const char* text = option_of(sec, "ifname");
    if (text == nullptr) {
        return false;
    }
    if (!ifname_is_valid(text)) {
        staroam_log(STAROAM_LOG_WARNING, "%s ifname \"%s\" is no interface name, refused\n", station_names[s],
                    staroam_printable(text).c_str());
        return false;
    }
    *ifname = text;
    return true;
}

void staroam_read_settings(staroam_daemon* d, int s, uci_section* sec)
{
    staroam_station* st = &d->sta[s];
    // The second station has always read its threshold first.
    if (s == 0) {
        read_roam_freq(st, s, sec);
    }
    read_roam_rssi(st, s, sec);
    if (s != 0) {
        read_roam_freq(st, s, sec);
    }
    for (const int_setting& set : shared_settings) {
        int value = read_int(sec, s, set.option, set.fallback, set.min, set.max);
        // The member pointer selects the field of this row. Both stations write to the same
        // fields, so the values hold only until the other one's section is read.
        d->shared.*set.field = value;
        staroam_log(STAROAM_LOG_DEBUG, "%s %s %d\n", station_names[s], set.label, value);
    }
    // The result is not needed: a valid new name is used from this tick on, and otherwise the
    // station keeps the one it had.
    staroam_read_ifname(sec, s, &st->ifname);
}
