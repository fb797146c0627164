/*
 * Converts between frequencies, channel numbers, bands and widths, turns enumerator values into
 * text, and logs a radio's channels, scan entries and statistics. The names come from tables
 * indexed by the enumerator value, with one shared bounds check that supplies a fallback. A
 * frequency is resolved to a band and a channel number separately, and the per-channel lookups
 * accept it only when both are valid. Candidate marks are replaced together under a process-wide
 * mutex, while a second mutex guards selection results. Time is read through a replaceable
 * function pointer, so callers of the clock need not know which source is installed.
 */
#include "qon_utils.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "qon_log.h"

namespace {

// Indexed by band value, so the order has to follow the enumerators; an entry inserted in the
// middle would rename the bands behind it.
const char* const band_names[] = {"QON_BAND_2_4G", "QON_BAND_5G", "QON_BAND_6G"};

// The width order here is repeated in width_short and in the suffix table of
// qon_compose_phymode_str; a new width has to go to the same position in all three.
const char* const ch_bw_names[] = {
    "QON_CH_BW_20",  "QON_CH_BW_40MINUS", "QON_CH_BW_40PLUS",     "QON_CH_BW_40",
    "QON_CH_BW_80",  "QON_CH_BW_160",     "QON_CH_BW_80_PLUS_80", "QON_CH_BW_320",
};

const char* const phy_spec_names[] = {
    "QON_PHY_SPEC_11A",     "QON_PHY_SPEC_11B",     "QON_PHY_SPEC_11G",
    "QON_PHY_SPEC_FH",      "QON_PHY_SPEC_TURBO_A", "QON_PHY_SPEC_TURBO_G",
    "QON_PHY_SPEC_11NA",    "QON_PHY_SPEC_11NG",    "QON_PHY_SPEC_11AC",
    "QON_PHY_SPEC_11AXA",   "QON_PHY_SPEC_11AXG",   "QON_PHY_SPEC_11BEG",
    "QON_PHY_SPEC_11BEA",   "QON_PHY_SPEC_ANY",
};

// Same order as phy_spec_names and phymode_base. The longest entries, "TURBO A" and "TURBO G",
// take 8 bytes with the terminator, which is the minimum length qon_get_phy_spec_str asks for.
const char* const phy_spec_short[] = {
    "11A", "11B", "11G", "FH", "TURBO A", "TURBO G", "11NA",
    "11NG", "11AC", "11AXA", "11AXG", "11BEG", "11BEA", "ANY",
};

const char* const pwr_mode_short[] = {"LPI", "SP", "VLP"};

const char* const width_short[] = {"20", "40MINUS", "40PLUS", "40", "80", "160", "80+80", "320"};

// N is deduced from the array passed in, so the accepted range follows the table by itself. With
// the 3 band names, values 0..2 give a name, while -1 and 3 give the fallback.
template <size_t N>
const char* table_name(const char* const (&table)[N], int32_t value, const char* other)
{
    if (value < 0 || static_cast<size_t>(value) >= N) {
        return other;
    }
    return table[value];
}

// Writes a table's short name (or "none") when the buffer holds min_len
// bytes; 1 for a known value.
template <size_t N>
int short_name(const char* const (&table)[N], int32_t value, char* buf, size_t len, size_t min_len)
{
    // A missing or short buffer is left untouched, so the caller must look at the 0 before reading
    // it.
    if (buf == nullptr || len < min_len) {
        return 0;
    }
    // The nullptr fallback is what tells an unknown value from a known one; the text "none" is
    // chosen only afterwards.
    const char* name = table_name(table, value, nullptr);
    qon_strlcpy(buf, name ? name : "none", len);
    return name != nullptr;
}

const char dash_line[] = "-----------------------------------------------------------";
static_assert(sizeof(dash_line) == 60, "59 dashes");

uint64_t monotonic_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The seconds are widened before the multiplication, so a 32-bit time_t cannot overflow.
    // Nanoseconds are cut, not rounded: 2 s and 1999999 ns give 2001.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Holds a callable function at all times: qon_set_clock puts monotonic_ms back when it is given
// nullptr, so qon_now_ms calls it without a test.
qon_clock_fn clock_source = monotonic_ms;

}  // namespace

const char* qon_band_name(int32_t band)
{
    return table_name(band_names, band, "QON_BAND_INVALID");
}

const char* qon_ch_bw_name(int32_t width)
{
    return table_name(ch_bw_names, width, "QON_CH_BW_INVALID");
}

const char* qon_phy_spec_name(int32_t phy_spec)
{
    return table_name(phy_spec_names, phy_spec, "QON_PHY_SPEC_INVALID");
}

const char* qon_pwr_mode_name(int32_t mode)
{
    return table_name(pwr_mode_short, mode, "none");
}

const char* qon_pcl_policy_name(uint32_t policy)
{
    switch (policy) {
    case QON_PCL_PREFERRED:
        return "PCL_PREFERRED";
    case QON_PCL_MANDATORY:
        return "PCL_MANDATORY";
    default:
        return "Invalid/No Policy";
    }
}

// ----------------------------------------------------------------- conversions

static uint32_t raw_freq_to_chan(uint32_t f)
{
    if (f == 0) {
        return 0;
    }
    // Channel 14 lies off the 5 MHz grid; the formula below would give (2484 - 2407) / 5 = 15.
    if (f == 2484) {
        return 14;
    }
    // 2437 gives 30 / 5 = 6. Below 2407 the unsigned subtraction wraps to a huge number, which
    // qon_freq_to_chan then turns into 0.
    if (f < 2484) {
        return (f - 2407) / 5;
    }
    // Steps of 20 MHz counted from 15: 2512 gives 15 and 2532 gives 16. From 2485 to 2511 the
    // subtraction wraps, and the caller's range check rejects the result.
    if (f <= 4900) {
        return (f - 2512) / 20 + 15;
    }
    // These two ranges surround the one handled next and count from 4000: 4920 gives 920 / 5 =
    // 184.
    if ((f >= 4901 && f <= 4940) || (f >= 4990 && f <= 4999)) {
        return (f - 4000) / 5;
    }
    // Here the channel number advances by 2 per MHz: 4945 gives (49450 - 49400) / 5 = 10.
    // Frequencies ending in 2 or 7 get 5 more before the division, so 4942 gives 25 / 5 = 5
    // instead of 4.
    if (f >= 4941 && f <= 4989) {
        return (10 * f + (f % 5 == 2 ? 5 : 0) - 49400) / 5;
    }
    if (f >= 5000 && f <= 5925) {
        return (f - 5000) / 5;
    }
    // 5935 is below the 5950 base of the last formula, so it needs its own case; 5955 gives 1
    // there and 7115 gives 233.
    if (f == 5935) {
        return 2;
    }
    return (f - 5950) / 5;
}

int qon_freq_to_chan(uint32_t freq)
{
    uint32_t chan = raw_freq_to_chan(freq);
    // One check catches the wrapped subtractions as well as results that are too large: 7225 still
    // gives 255, but 7230 would give 256 and becomes 0.
    return (chan >= 1 && chan <= 255) ? static_cast<int>(chan) : 0;
}

// Rebuilds the centre frequency, for which the band is needed because numbers repeat: channel 1 is
// 2412 MHz in one band and 5955 in another. In the 6 GHz band number 2 stands for 5935, not 5960.
// Only the 2.4 GHz case limits the number; 15 and above give 0 there.
uint32_t qon_chan_to_freq(uint32_t chan, int32_t band)
{
    switch (band) {
    case QON_BAND_2_4G:
        if (chan == 14) {
            return 2484;
        }
        return chan <= 13 ? 2407 + 5 * chan : 0;
    case QON_BAND_5G:
        return 5000 + 5 * chan;
    case QON_BAND_6G:
        return chan == 2 ? 5935 : 5950 + 5 * chan;
    default:
        return 0;
    }
}

// The ranges leave gaps and do not match those of the channel formula exactly: 5925 MHz yields
// channel number 185 but no band, so a caller that needs both has to test both.
int32_t qon_freq_to_band(uint32_t freq)
{
    if (freq >= 2412 && freq <= 2484) {
        return QON_BAND_2_4G;
    }
    if (freq >= 5180 && freq <= 5920) {
        return QON_BAND_5G;
    }
    if (freq >= 5935 && freq <= 7115) {
        return QON_BAND_6G;
    }
    return QON_BAND_INVALID;
}

// The three 40 MHz variants share code 1, so the side of the extension channel cannot be recovered
// from the result.
uint8_t qon_width_to_drv_code(int32_t width)
{
    switch (width) {
    case QON_CH_BW_20:
        return 0;
    case QON_CH_BW_40MINUS:
    case QON_CH_BW_40PLUS:
    case QON_CH_BW_40:
        return 1;
    case QON_CH_BW_80:
        return 2;
    case QON_CH_BW_160:
        return 3;
    case QON_CH_BW_80_PLUS_80:
        return 4;
    case QON_CH_BW_320:
        return 5;
    default:
        return 255;
    }
}

uint32_t qon_width_to_mhz(int32_t width)
{
    switch (width) {
    case QON_CH_BW_40MINUS:
    case QON_CH_BW_40PLUS:
    case QON_CH_BW_40:
        return 40;
    case QON_CH_BW_80:
        return 80;
    case QON_CH_BW_160:
        return 160;
    case QON_CH_BW_320:
        return 320;
    // 20 MHz, 80+80 and unknown values all end here, so the result is never 0.
    default:
        // 80+80 counts as 20: its segments are not one contiguous span.
        return 20;
    }
}

// ------------------------------------------------------------ candidate bands

int qon_get_num_candidate_bands(const QON_INFO_T* pqon)
{
    assert(pqon != ((void*)0));
    int n = 0;
    // No lock is taken here; a caller on another thread than the radio's selection holds
    // qon_candidate_lock around the call.
    for (const QON_BAND_INFO_T& info : pqon->band_info) {
        n += info.is_candidate ? 1 : 0;
    }
    return n;
}

// Counts first and searches second, so two marked bands give QON_BAND_INVALID rather than the
// lower one.
int32_t qon_get_single_candidate_band(const QON_INFO_T* pqon)
{
    assert(pqon != ((void*)0));
    if (qon_get_num_candidate_bands(pqon) != 1) {
        return QON_BAND_INVALID;
    }
    for (int32_t band = 0; band < QON_BAND_MAX; band++) {
        if (pqon->band_info[band].is_candidate) {
            return band;
        }
    }
    return QON_BAND_INVALID;
}

// A band out of range returns -1 before anything is published, so the old marks stay. Otherwise
// the other bands lose their marks in the same locked step that sets this one.
int qon_set_single_candidate_band(QON_INFO_T* pqon, int32_t band)
{
    assert(pqon != ((void*)0));
    if (band < 0 || band >= QON_BAND_MAX) {
        return -1;
    }
    uint8_t marks[QON_BAND_MAX] = {};
    marks[band] = 1;
    qon_publish_candidate_bands(pqon, marks);
    return 0;
}

namespace {

// One mutex serves all radios and is visible only in this source, so other code reaches it through
// the lock type alone.
pthread_mutex_t candidate_mutex = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

qon_candidate_lock::qon_candidate_lock() : qon_mutex_hold(&candidate_mutex) {}

namespace {

// Separate from the candidate mutex, so holding one does not block users of the other. Code that
// needs both at once must take them in the same order everywhere, or two threads can wait for each
// other.
pthread_mutex_t selection_mutex = PTHREAD_MUTEX_INITIALIZER;

}  // namespace

qon_selection_lock::qon_selection_lock() : qon_mutex_hold(&selection_mutex) {}

void qon_set_activity(QON_INFO_T* pqon, int32_t state)
{
    // Relaxed order keeps the value itself whole but orders nothing else: a reader that sees the
    // new state may not yet see other fields written before it.
    __atomic_store_n(&pqon->activity_state, state, __ATOMIC_RELAXED);
}

// Takes the candidate lock itself, and the mutex is not recursive, so a caller must not already
// hold it. Any nonzero mark is stored as 1.
void qon_publish_candidate_bands(QON_INFO_T* pqon, const uint8_t marks[QON_BAND_MAX])
{
    qon_candidate_lock hold;
    for (int32_t band = 0; band < QON_BAND_MAX; band++) {
        pqon->band_info[band].is_candidate = marks[band] ? 1 : 0;
    }
}

// ------------------------------------------------------------------- names

int qon_get_phy_spec_str(int32_t phy_spec, char* buf, size_t len)
{
    return short_name(phy_spec_short, phy_spec, buf, len, 8);
}

int qon_get_pwr_mode_str(int32_t mode, char* buf, size_t len)
{
    // 4 bytes hold the longest known name, three letters and the terminator.
    return short_name(pwr_mode_short, mode, buf, len, 4);
}

int qon_get_width_str(int32_t width, char* buf, size_t len)
{
    return short_name(width_short, width, buf, len, 8);
}

// Two calls in one log statement would print the same address twice, and threads share the buffer
// as well; copy the text if it has to outlast the next call.
const char* qon_mac_to_str(const uint8_t* mac)
{
    static char text[32];
    snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
             mac[4], mac[5]);
    return text;
}

// A result of size or more means the text was cut: "11ACVHT" into 4 bytes leaves "11A" and returns
// 7. With size 0 nothing is written. The two areas must not overlap, since memcpy is used.
size_t qon_strlcpy(char* dst, const char* src, size_t size)
{
    size_t src_len = strlen(src);
    if (size > 0) {
        size_t n = src_len < size - 1 ? src_len : size - 1;
        memcpy(dst, src, n);
        dst[n] = '\0';
    }
    return src_len;
}

// Base names of the driver PHY-mode strings, by PHY standard. The first six
// carry no width suffix.
static const char* const phymode_base[] = {
    "11A", "11B", "11G", "FH", "TA", "TG", "11NAHT", "11NGHT", "11ACVHT",
    "11AHE", "11GHE", "11GEHT", "11AEHT", "ANY",
};
// Also the index of the first base name that takes a width suffix, "11NAHT", so it has to move if
// the table gets another entry before that one.
constexpr int32_t PHYMODE_FIXED_COUNT = 6;

// Whether the PHY standard can carry a width of 80 MHz or more, and the text of
// that width in the refusal message.
static bool phymode_allows_wide(int32_t p, int32_t w, const char** width_text)
{
    switch (w) {
    case QON_CH_BW_80:
        *width_text = "80 MHz";
        return p == QON_PHY_SPEC_11AC || p == QON_PHY_SPEC_11AXA || p == QON_PHY_SPEC_11BEA;
    case QON_CH_BW_160:
        *width_text = "160 MHz";
        return p == QON_PHY_SPEC_11AC || p == QON_PHY_SPEC_11AXA || p == QON_PHY_SPEC_11BEA;
    case QON_CH_BW_80_PLUS_80:
        *width_text = "80+80 MHz";
        return p == QON_PHY_SPEC_11AC || p == QON_PHY_SPEC_11AXA;
    // The caller asks only about widths from QON_CH_BW_80 up, so what remains here is 320.
    default:
        *width_text = "320 MHz";
        return p == QON_PHY_SPEC_11BEA;
    }
}

// Joins a base name and a width suffix in the caller's buffer and returns that buffer, so there is
// nothing to free. Both INVALID enumerators give nullptr and a log line; other values outside the
// enumerations give the text built so far.
char* qon_compose_phymode_str(int32_t p, int32_t w, char* buf, int len)
{
    static const char* const suffix[] = {"20", "40MINUS", "40PLUS", "40", "80", "160", "80_80", "320"};

    if (buf == nullptr) {
        QON_ERR("%s: NULL char buffer passed\n", __func__);
        return nullptr;
    }
    // The longest result, "11ACVHT40MINUS", has 14 characters and needs 15 bytes with its
    // terminator.
    if (len <= 14) {
        QON_ERR("%s: Insufficient char buffer length %d\n", __func__, len);
        return nullptr;
    }
    // Clearing first makes the early return for an out-of-range standard hand back an empty
    // string.
    memset(buf, 0, static_cast<size_t>(len));
    if (p == QON_PHY_SPEC_INVALID) {
        QON_ERR("%s: Invalid PHY spec enumeration %d\n", __func__, p);
        return nullptr;
    }
    if (p < 0 || p > QON_PHY_SPEC_INVALID) {
        return buf;
    }
    qon_strlcpy(buf, phymode_base[p], static_cast<size_t>(len));
    // The first six standards return before the width is looked at, so for them even an invalid
    // width succeeds.
    if (p < PHYMODE_FIXED_COUNT) {
        return buf;
    }
    if (w == QON_CH_BW_INVALID) {
        QON_ERR("%s: Invalid width enumeration %d\n", __func__, w);
        return nullptr;
    }
    if (w < 0 || w > QON_CH_BW_INVALID) {
        return buf;
    }
    const char* width_text = nullptr;
    // The comparison relies on the enumerator order: QON_CH_BW_80 and the values after it are the
    // wide ones.
    if (w >= QON_CH_BW_80 && !phymode_allows_wide(p, w, &width_text)) {
        QON_ERR("%s: Invalid PHY spec enumeration %d with width %s\n", __func__, p, width_text);
        return nullptr;
    }
    // strncat wants the room without the terminator: with len 15 and "11ACVHT" in place that is 15
    // - 7 - 1 = 7, just enough for "40MINUS".
    strncat(buf, suffix[w], static_cast<size_t>(len) - strlen(buf) - 1);
    return buf;
}

// ------------------------------------------------------------ other helpers

int qon_get_free_mem(size_t* free_mem_bytes)
{
    return qon_get_free_mem_from("/proc/meminfo", free_mem_bytes);
}

int qon_get_free_mem_from(const char* meminfo_path, size_t* free_mem_bytes)
{
    assert(free_mem_bytes != ((void*)0));
    // The "e" sets close-on-exec, so a program started meanwhile does not inherit the file.
    FILE* fp = fopen(meminfo_path, "re");
    if (fp == nullptr) {
        perror("fopen");
        return -1;
    }
    char line[256];
    int result = -1;
    while (fgets(line, sizeof(line), fp) != nullptr) {
        size_t kb = 0;
        // The pattern has to match from the start of the line, which skips the other entries; its
        // blank accepts any run of spaces. The number is in kB, so 2048 becomes 2097152 bytes.
        // Without a match the output is left unset and -1 is returned.
        if (sscanf(line, "MemFree: %zu kB", &kb) == 1) {
            *free_mem_bytes = kb * 1024;
            result = 0;
            break;
        }
    }
    fclose(fp);
    return result;
}

int qon_get_chan_idx(const QON_CHANNEL_LIST_T* pchlist, int chan_num)
{
    int count = pchlist->count;
    // The stored count may exceed the array, so the search stops at the array's end.
    if (count > QON_MAX_CHANNELS) {
        count = QON_MAX_CHANNELS;
    }
    for (int i = 0; i < count; i++) {
        if (pchlist->ch[i].chan_num == chan_num) {
            return i;
        }
    }
    return -1;
}

int qon_is_unii3_chan(int chan_num, int flag)
{
    if (flag != 1) {
        return 0;
    }
    switch (chan_num) {
    case 149:
    case 153:
    case 157:
    case 161:
    case 165:
        return 1;
    default:
        return 0;
    }
}

// Weight of the first list entry naming the channel, 0 when none does.
static uint8_t pcl_weight_of(const QON_PCL_T& pcl, int32_t band, int32_t chan_num)
{
    // Band and number are compared together because a number alone is ambiguous: 2412 and 5955 MHz
    // are both channel 1.
    for (uint32_t i = 0; i < pcl.len; i++) {
        uint32_t freq = pcl.freqs[i];
        if (qon_freq_to_band(freq) == band && qon_freq_to_chan(freq) == chan_num) {
            return pcl.weights[i];
        }
    }
    return 0;
}

uint16_t qon_apply_pcl_weight(const QON_INFO_T* pqon, int32_t band, int32_t chan_num, uint16_t usability)
{
    const QON_PCL_T* pcl = pqon->pcl;
    // Without a usable list the value passes unchanged. That differs from a list that does not
    // name the channel, which costs the full 255 * 128 = 32640.
    if (pcl == nullptr || pcl->len == 0 || pcl->freqs == nullptr || pcl->weights == nullptr) {
        return usability;
    }
    // Weight 255 costs nothing; weight 200 costs 55 * 128 = 7040, so a usability of 50000 becomes
    // 42960. The 32-bit type leaves room for the product.
    uint32_t penalty = (255u - pcl_weight_of(*pcl, band, chan_num)) * 128u;
    // A channel the driver dislikes must never rank up, so the penalty
    // stops at 0 instead of wrapping around.
    return usability > penalty ? static_cast<uint16_t>(usability - penalty) : 0;
}

uint64_t qon_now_ms()
{
    return clock_source();
}

void qon_set_clock(qon_clock_fn fn)
{
    clock_source = fn ? fn : monotonic_ms;
}

// ------------------------------------------------------------------- dumps

void qon_print_dash_line(uint16_t module)
{
    qon_dbg_cont(QON_LOG_DEFAULT, module, "%s\n", dash_line);
}

static int count_bss_on_channel(const QON_INFO_T* pqon, int chan_num)
{
    int n = 0;
    for (const QON_SCAN_ENTRY_T& e : pqon->slist.elem) {
        n += (e.is_valid && e.channel == chan_num) ? 1 : 0;
    }
    return n;
}

static void print_intf_lines(uint32_t intf_flags)
{
    static const char* const intf_text[] = {
        "\t- MWO Interfernce detected\n",          "\t- CW Interfernce detected\n",
        "\t- WiFi Interfernce detected\n",         "\t- CORDLESS 2.4GHz Interfernce detected\n",
        "\t- CORDLESS 5GHz Interfernce detected\n", "\t- BT Interfernce detected\n",
        "\t- FHSS Interfernce detected\n",
    };
    // Bit n selects line n, so the text order is fixed by the flag layout. Several lines can
    // appear, and bits beyond the table print nothing.
    for (unsigned bit = 0; bit < sizeof(intf_text) / sizeof(intf_text[0]); bit++) {
        if (intf_flags & (1u << bit)) {
            qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "%s", intf_text[bit]);
        }
    }
}

static bool bit_set(uint64_t flags, unsigned bit)
{
    // Shifting the 64-bit value down, rather than an int up, keeps bits above 31 such as 37..41
    // reachable.
    return (flags >> bit) & 1u;
}

// The one PHY-mode line of a channel, or nullptr.
static const char* chan_mode_text(uint64_t flags)
{
    bool ht = bit_set(flags, 16) || bit_set(flags, 17) || bit_set(flags, 18);
    // The first match wins, so order matters: a channel with bit 8, an HT bit and bit 37 is shown
    // as 11na, not 11a.
    if (bit_set(flags, 8) && ht) {
        return "\t11na\n";
    }
    if (bit_set(flags, 37)) {
        return "\t11a\n";
    }
    if (bit_set(flags, 7) && ht) {
        return "\t11ng\n";
    }
    if (bit_set(flags, 39) || bit_set(flags, 40)) {
        return "\t11g\n";
    }
    if (bit_set(flags, 38)) {
        return "\t11b\n";
    }
    return nullptr;
}

// The lines come out in a fixed order. There are two tables because the DFS line, which depends on
// flagext and not on flags, is printed between them.
static void print_mode_lines(uint64_t flags, uint16_t flagext)
{
    struct flag_line {
        unsigned bit;
        const char* text;
    };
    static const flag_line after_mode[] = {
        {4, "\tTurbo\n"},
        {16, "\tControl capable\n"},
        {17, "\tControl capable upper\n"},
        {18, "\tControl capable lower\n"},
    };
    static const flag_line last[] = {
        {14, "\tHalf\n"},
        {9, "\tPassive\n"},
        {15, "\tQuarter\n"},
    };

    if (bit_set(flags, 41)) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "\tFHSS\n");
    }
    if (const char* mode = chan_mode_text(flags)) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "%s", mode);
    }
    for (const flag_line& l : after_mode) {
        if (bit_set(flags, l.bit)) {
            qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "%s", l.text);
        }
    }
    if (flagext & (1u << 1)) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "\tDFS\n");
    }
    for (const flag_line& l : last) {
        if (bit_set(flags, l.bit)) {
            qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "%s", l.text);
        }
    }
}

void qon_print_chaninfo(QON_INFO_T* pqon, int list_sel)
{
    static const char* const titles[] = {
        "\nSupported 2.4 GHz Channels\n",
        "\nSupported 5 GHz Channels\n",
        "\nSupported 6 GHz Channels\n",
    };
    // Any selector that is not a band, such as -1, means the radio's combined list. The test also
    // guards the index into titles.
    bool per_band = list_sel >= 0 && list_sel < QON_BAND_MAX;
    const QON_CHANNEL_LIST_T* list = per_band ? &pqon->band_info[list_sel].chlist : &pqon->chlist;

    qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "%s", per_band ? titles[list_sel] : "\nSupported Channels\n");
    qon_print_dash_line(QON_MOD_UTILS);
    qon_dbg(QON_LOG_MAJOR, QON_MOD_UTILS, "total number of channels = %d\n", list->count);

    // The total logged above is the stored count; only the loop is limited to the array.
    int count = list->count > QON_MAX_CHANNELS ? QON_MAX_CHANNELS : list->count;
    for (int i = 0; i < count; i++) {
        const QON_CHANNEL_T& ch = list->ch[i];
        int bss_count = count_bss_on_channel(pqon, ch.chan_num);
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "\nchannel : %d : Freq = %d MHz\n", ch.chan_num,
                static_cast<int>(ch.freq));
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "\t- Is extension channel 20 MHz : %s\n",
                ch.num_sec20 ? "Yes" : "No");
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "\t- Is secondary 40 MHz of 160/80+80 MHz BSS : %s\n",
                ch.num_sec40_160 ? "Yes" : "No");
        if (bss_count != 0) {
            qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "\t- Number of WNW %d\n", bss_count);
        }
        print_intf_lines(ch.intf_flags);
        print_mode_lines(ch.flags, ch.flagext);
    }
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "\n");
}

void qon_print_band_chaninfo(QON_INFO_T* pqon)
{
    for (int band = 0; band < QON_BAND_MAX; band++) {
        qon_print_chaninfo(pqon, band);
    }
}

static void print_width_block(const char* title, int32_t width, int32_t seg1, int32_t seg2)
{
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "%s", title);
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "\tChannel Width   : %d\n", width);
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "\tChannel CF Seg1 : %d\n", seg1);
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "\tChannel CF Seg2 : %d\n", seg2);
}

static void print_scan_entry(int i, const QON_SCAN_ENTRY_T& e)
{
    char ssid[QON_SSID_LEN * 4 + 1];
    // The SSID is passed with a length rather than as a terminated string, and the length is
    // limited to the array in case the entry holds a larger one. The buffer leaves four characters
    // per byte and a terminator.
    unsigned ssid_len = e.ssid_length > QON_SSID_LEN ? QON_SSID_LEN : e.ssid_length;
    qon_escape_text(ssid, sizeof(ssid), e.ssid, ssid_len);

    qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "Entry No    : %d\n", i);
    qon_print_dash_line(QON_MOD_UTILS);
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "\tBSSID     : %s\n", qon_mac_to_str(e.bssid));
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "\tSSID      : %s\n", ssid);
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "\tChannel   : %d  %s\n", e.channel,
            e.channel == QON_SCAN_INVALID_CHANNEL ? "Invalid" : "Valid");
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "\tFrequency : %g\n", e.freq);
    if (e.ht_present) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "HT Operation Info\n");
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "\tExtension Channel Offset : %d\n", e.ht_ext_chan_offset);
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "\tTx Channel Width         : %d\n", e.ht_tx_chan_width);
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "\tOBSS NoHT Present        : %d\n", e.ht_obss_nonht_present);
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "\tTx Burst Limit           : %d\n", e.ht_tx_burst_limit);
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "\tNon GF Present           : %d\n", e.ht_non_gf_present);
    }
    if (e.vht_present) {
        print_width_block("VHT Operation Info\n", e.vht_chan_width, e.vht_cfreq_seg1, e.vht_cfreq_seg2);
    }
    if (e.he_present && e.he_vht_present) {
        print_width_block("HE VHT Operation Info\n", e.he_chan_width, e.he_cfreq_seg1, e.he_cfreq_seg2);
    }
    qon_print_dash_line(QON_MOD_UTILS);
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS, "\n");
}

// The entry number is the slot in the list, so the numbers in the log can have gaps.
void qon_print_scan_list(QON_INFO_T* pqon)
{
    for (int i = 0; i < QON_MAX_SCAN_ENTRIES; i++) {
        if (pqon->slist.elem[i].is_valid) {
            print_scan_entry(i, pqon->slist.elem[i]);
        }
    }
}

void qon_print_chan_props(QON_INFO_T* pqon, int32_t band)
{
    if (band < 0 || band >= QON_BAND_MAX) {
        return;
    }
    const QON_CHAN_STATS_T* stats = pqon->band_info[band].chan_stats;
    // The row index is the channel number itself, as in qon_chan_stats_of_freq, so rows for
    // numbers the band does not use are printed too.
    for (int chan = 0; chan < QON_MAX_CHANNELS; chan++) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_UTILS,
                "band=%d, chan idx=%d cycle count=%d free time=%d per=%d nf=%d\n", band, chan,
                static_cast<int>(stats[chan].cycle_count), static_cast<int>(stats[chan].free_time),
                static_cast<int>(stats[chan].per), stats[chan].noise_floor);
    }
}

namespace {

// Band and channel number of a frequency, or false when it names no channel.
bool band_chan_of_freq(uint32_t freq, int32_t* band, int* chan)
{
    *band = qon_freq_to_band(freq);
    *chan = qon_freq_to_chan(freq);
    // Both outputs are written even when the answer is false; they may be used as indexes only
    // after true. 5180 gives the 5 GHz band and channel 36, while 5925 fails on its band.
    return *band >= QON_BAND_2_4G && *band < QON_BAND_MAX && *chan > 0 && *chan < QON_MAX_CHANNELS;
}

}  // namespace

// The result points into the radio's own table, so writes through it change the radio and it must
// not be freed.
QON_CHAN_STATS_T* qon_chan_stats_of_freq(QON_INFO_T* pqon, uint32_t freq)
{
    int32_t band;
    int chan;
    return band_chan_of_freq(freq, &band, &chan) ? &pqon->band_info[band].chan_stats[chan] : nullptr;
}

QON_CHAN_CTRL_T* qon_chan_ctrl_of_freq(QON_INFO_T* pqon, uint32_t freq)
{
    int32_t band;
    int chan;
    return band_chan_of_freq(freq, &band, &chan) ? &pqon->band_info[band].chan_ctrl[chan] : nullptr;
}
