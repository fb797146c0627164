// The selector's usability model (rejection codes and policy, noise-floor
// threshold, measured-usability cap, band/PHY/width fit) and the penalties
// and scaling helpers every band selection shares.
#include "qon_selector.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "qon_config.h"
#include "qon_log.h"
#include "qon_utils.h"
#include "qon_wal.h"

namespace {

struct rej_code_names {
    const char* short_name;
    const char* long_name;
};

// Rows are found by position, so their order must follow QON_REJ_CODE_T. A code added to the enum
// without a row here would get null names, which the two name functions would hand out unchecked.
const rej_code_names rej_names[QON_REJ_CODE_MAX] = {
    {"NotRej", "Not rejected"},
    {"PriExcl", "Primary excluded by external entity"},
    {"BndExcl", "Bonding channel excluded by external entity"},
    {"OvlExcl", "Overlapping channel excluded by external entity"},
    {"PriIncap", "Primary channel incapable of PHY spec and/or width requested"},
    {"PriOnSec20", "Primary channel falls on secondary 20 MHz of OBSS"},
    {"PriOnSec40", "Primary channel falls on secondary 40 MHz of 160/80+80 MHz OBSS"},
    {"BndOnPri20", "Bonding channel falls on primary 20 MHz of OBSS"},
    {"Sec20Taken", "Secondary 20 MHz already occupied by primary 20 MHz of OBSS"},
    {"Sec40Taken",
     "Secondary 40 MHz of desired 160/80+80 MHz BSS already occupied by primary 20 MHz of OBSS"},
    {"OvlOnPri20", "Overlapping channel falls on primary 20 MHz of OBSS"},
    {"PriETSI", "Primary channel is a weather radar channel in the ETSI domain"},
    {"BndETSI", "Bonding channel is a weather radar channel in the ETSI domain"},
    {"PriCW", "Primary channel suffers CW interference"},
    {"BndCW", "Bonding channel suffers CW interference"},
    {"PriOCAC", "Primary channel is OCAC incomplete"},
    {"BndOCAC", "Bonding channel is OCAC incomplete"},
};

bool is_rej_code(int32_t code)
{
    // Keeps both ends in range because callers pass a plain int32_t and use it directly as an
    // index into rej_names.
    return code >= 0 && code < QON_REJ_CODE_MAX;
}

// The backends answer a failed read with 0 and no backend with -1;
// neither is a noise floor.
int driver_nominal_nf(QON_INFO_T* pqon, int32_t* nf_dbm)
{
    int value = qon_wal_get_nominal_noisefloor(pqon);
    if (value == 0 || value == -1) {
        // *nf_dbm is left as it was on failure, so the caller must look at the return value before
        // using it.
        return 0;
    }
    *nf_dbm = value;
    return 1;
}

// One reader for the whole process, not one per QON_INFO_T: replacing it through
// qon_selector_set_nominal_nf_reader changes the threshold source for every later
// qon_get_nf_threshold call.
qon_nominal_nf_reader_fn nominal_nf_reader = driver_nominal_nf;

const QON_CONFIG_T& conf()
{
    // The pdev is dereferenced without a check, so it must exist before the rejection policy or
    // the measured cap is asked for.
    return qon_get_pdev()->pconf;
}

// A driver's value near the limits of int32 must not wrap the threshold.
int32_t saturate_i32(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

bool is_phy_any_of(int32_t phy, std::initializer_list<int32_t> set)
{
    for (int32_t p : set) {
        if (p == phy) {
            return true;
        }
    }
    return false;
}

}  // namespace

// ------------------------------------------------------------ rejection codes

const char* qon_rej_code_short_name(int32_t code)
{
    return is_rej_code(code) ? rej_names[code].short_name : "Inval Code";
}

const char* qon_rej_code_long_name(int32_t code)
{
    return is_rej_code(code) ? rej_names[code].long_name : "Invalid enumeration";
}

int qon_rej_enabled(QON_REJ_CODE_T code)
{
    return qon_rejection_applies(&conf(), code);
}

int qon_rej_enabled(QON_REJ_CODE_T a, QON_REJ_CODE_T b)
{
    // The pair counts as enabled only when the policy applies both codes; b is not looked up if a
    // is already off.
    return qon_rej_enabled(a) && qon_rej_enabled(b);
}

uint32_t qon_rej_enabled_mask()
{
    // Bit n of the mask stands for code n, so codes 0 and 3 alone give 0x9. The shift needs
    // QON_REJ_CODE_MAX to stay at 32 or below.
    uint32_t mask = 0;
    for (int32_t code = 0; code < QON_REJ_CODE_MAX; code++) {
        mask |= qon_rej_enabled(static_cast<QON_REJ_CODE_T>(code)) ? 1u << code : 0u;
    }
    return mask;
}

// ------------------------------------------------------- common evaluation

void qon_selector_set_nominal_nf_reader(qon_nominal_nf_reader_fn fn)
{
    // Passing null puts the driver's reader back.
    nominal_nf_reader = fn ? fn : driver_nominal_nf;
}

int32_t qon_get_nf_threshold(QON_INFO_T* pqon)
{
    if (!pqon->use_nominal_nf) {
        return QON_NF_THRESHOLD_DEFAULT;
    }
    int32_t nominal = 0;
    // Only a return of exactly 1 counts as success; a replacement reader that answers with another
    // non-zero value ends up at the default threshold.
    if (nominal_nf_reader(pqon, &nominal) != 1) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR,
                "No nominal noise floor from the driver; noise floor threshold %d dBm\n",
                QON_NF_THRESHOLD_DEFAULT);
        return QON_NF_THRESHOLD_DEFAULT;
    }
    // The sum is formed in 64 bits first, since adding the margin in 32 bits could overflow before
    // saturate_i32 sees the value.
    return saturate_i32(int64_t{nominal} + QON_NOMINAL_NF_MARGIN);
}

static uint16_t clamp_usability(uint64_t value)
{
    // Limits before narrowing: a plain cast would wrap 65537 to 1 and turn a very good value into
    // a very bad one.
    return value > QON_USABILITY_MAX ? QON_USABILITY_MAX : static_cast<uint16_t>(value);
}

// The measurement can only lower usability, never raise it. It is first scaled by baseline /
// QON_USABILITY_MAX: with a baseline of half the maximum, a measured 1000 becomes 500, so a
// usability of 800 drops to 500 while one of 400 stays at 400.
uint16_t qon_apply_measured_cap(uint32_t measured, uint16_t baseline, uint16_t usability,
                                QON_SELDBG_MEASURED_T* rec)
{
    uint64_t scaled = measured;
    bool penalized = baseline != QON_USABILITY_MAX;
    if (penalized) {
        // Multiplying before dividing keeps the precision, and the 64-bit type holds the full
        // product of a 32-bit and a 16-bit value.
        scaled = scaled * baseline / QON_USABILITY_MAX;
    }
    // The record is optional and is filled before the decision below, so it shows the scaled
    // measurement even when chanload_enab is off or the cap does not bite.
    if (rec != nullptr) {
        qon_seldbg_set(rec->pre_penalization, clamp_usability(measured));
        qon_seldbg_set(rec->penalized, penalized);
        qon_seldbg_set(rec->final_value, clamp_usability(scaled));
    }
    if (scaled < usability && conf().chanload_enab) {
        // The cast loses nothing, because scaled is below a 16-bit value here.
        return static_cast<uint16_t>(scaled);
    }
    return usability;
}

int qon_is_unii3_member(int32_t band, int32_t chan_num)
{
    return qon_is_unii3_chan(chan_num, band == QON_BAND_5G ? 1 : 0);
}

// Tells whether a PHY can run a width in a band. The comparisons with <= and >= depend on the
// numeric order of the QON_CH_BW values, so reordering or inserting widths changes the answers.
int qon_selector_width_fits(int32_t band, int32_t phy_spec, int32_t width)
{
    if (width < QON_CH_BW_20 || width >= QON_CH_BW_INVALID) {
        return 0;
    }
    // 20 MHz fits each valid band whatever the PHY, so phy_spec is not consulted.
    if (width == QON_CH_BW_20) {
        return band >= 0 && band < QON_BAND_MAX;
    }
    switch (band) {
    case QON_BAND_2_4G:
        return width <= QON_CH_BW_40 &&
               is_phy_any_of(phy_spec, {QON_PHY_SPEC_11NG, QON_PHY_SPEC_11AXG, QON_PHY_SPEC_11BEG});
    case QON_BAND_5G:
    case QON_BAND_6G:
        // 5 and 6 GHz share these lists. QON_PHY_SPEC_11NA appears only in the list for widths up
        // to 40 MHz and is refused for anything wider.
        if (width <= QON_CH_BW_40) {
            return is_phy_any_of(phy_spec, {QON_PHY_SPEC_11NA, QON_PHY_SPEC_11AC, QON_PHY_SPEC_11AXA,
                                            QON_PHY_SPEC_11BEA});
        }
        return is_phy_any_of(phy_spec, {QON_PHY_SPEC_11AC, QON_PHY_SPEC_11AXA, QON_PHY_SPEC_11BEA});
    default:
        return 0;
    }
}

// Returns a pointer into the band's own channel list, so writes through it change the shared
// channel data; nullptr means an invalid band or a channel that is not listed.
QON_CHANNEL_T* qon_selector_find_chan(QON_INFO_T* pqon, int32_t band, int32_t chan_num)
{
    if (band < 0 || band >= QON_BAND_MAX) {
        return nullptr;
    }
    QON_CHANNEL_LIST_T& list = pqon->band_info[band].chlist;
    int count = list.count > QON_MAX_CHANNELS ? QON_MAX_CHANNELS : list.count;
    if (band == QON_BAND_2_4G) {
        int idx = chan_num - 1;
        // The 2.4 GHz list is addressed directly, channel 6 at index 5. Comparing the stored
        // number as well turns a list with gaps or another layout into nullptr instead of a wrong
        // channel.
        bool held = idx >= 0 && idx < count && list.ch[idx].chan_num == chan_num;
        return held ? &list.ch[idx] : nullptr;
    }
    int idx = qon_get_chan_idx(&list, chan_num);
    return idx >= 0 ? &list.ch[idx] : nullptr;
}

void qon_log_stats_block(int dashes, int32_t chan_num, const QON_STAT_ROW_T* rows, int count)
{
    // Leaves early so that a disabled log level costs one check rather than a call for each row.
    if (!qon_log_enabled(QON_LOG_DEFAULT, QON_MOD_SELECTOR)) {
        return;
    }
    // The precision cuts the line to the requested number of dashes; a request longer than the
    // literal prints the whole literal.
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "%.*s\n", dashes,
            "--------------------------------------------------------------------------------");
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Channel %d - statistics from scan:\n", chan_num);
    for (int i = 0; i < count; i++) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "%-61s:%lld%s\n", rows[i].label, rows[i].value,
                rows[i].unit);
    }
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "\n");
}

// ------------------------------------------------------ penalties, scaling

void qon_penalize_11ax_srp(uint16_t chan, int is_sec80, uint16_t* usability,
                           uint16_t num_ap_srp_supported, uint16_t num_ap_client_srp_allowed,
                           uint16_t num_ap_client_obsspd_allowed)
{
    assert(qon_get_pdev() != ((void*)0));
    assert(usability != ((void*)0));
    // At least one count must be non-zero, because together they form the divisor below.
    assert(!((num_ap_srp_supported == 0) && (num_ap_client_srp_allowed == 0) &&
             (num_ap_client_obsspd_allowed == 0)));

    // APs that support SRP weigh double. With one of them and one AP whose clients may use SRP the
    // divisor is 1 + 2 + 0 = 3, and a usability of 900 becomes 300. A divisor of 1 leaves
    // usability unchanged.
    uint32_t divisor = num_ap_client_srp_allowed + 2u * num_ap_srp_supported + num_ap_client_obsspd_allowed;
    uint16_t old_usability = *usability;
    *usability = static_cast<uint16_t>(old_usability / divisor);
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR,
            "%s %hu - 11ax SR penalization: num_ap_srp_supported = %hu num_ap_client_srp_allowed=%hu "
            "num_ap_client_obsspd_allowed=%u\n old usability=%hu new usability=%hu\n",
            is_sec80 ? "Sec80 with first chan" : "Pri20 chan", chan, num_ap_srp_supported,
            num_ap_client_srp_allowed, static_cast<unsigned>(num_ap_client_obsspd_allowed), old_usability,
            *usability);
}

// Scales usability by a percentage and reports which factor was used; the factor that was not
// applied stays 0 in the result.
QON_INTF_DEGRADE_T qon_degrade_usability_intf(uint32_t intf_flags, uint16_t* usability)
{
    constexpr uint8_t mwo_factor = 40;
    constexpr uint8_t fhss_factor = 60;
    QON_INTF_DEGRADE_T applied{};
    // The two penalties do not add up: with both flags set only the MWO factor counts, so 1000
    // becomes 400, not 240. FHSS alone gives 600.
    if (intf_flags & QON_INTF_MWO) {
        applied.mwo_factor = mwo_factor;
        *usability = static_cast<uint16_t>(*usability * mwo_factor / 100u);
    } else if (intf_flags & QON_INTF_FHSS) {
        applied.fhss_factor = fhss_factor;
        *usability = static_cast<uint16_t>(*usability * fhss_factor / 100u);
    }
    return applied;
}

int qon_downgrade_usability_grade(const QON_INFO_T* pqon, uint16_t chan, uint8_t grade,
                                  uint16_t* usability)
{
    // A grade of 100 or more means no reduction, which also keeps the scaling from ever raising
    // usability. Below that the grade is a percentage: 1000 at grade 75 becomes 750, and grade 0
    // gives 0.
    if (!pqon->chan_grade_usage || grade >= 100) {
        return 0;
    }
    uint16_t old_usability = *usability;
    *usability = static_cast<uint16_t>(old_usability * grade / 100u);
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR,
            "Pri20 channel=%hu Channel grade=%hhu: Usability downgraded from %hu to %hu.\n", chan, grade,
            old_usability, *usability);
    return 1;
}

void qon_apply_grade(const QON_INFO_T* pqon, uint16_t chan, uint8_t grade, uint16_t* usability,
                     QON_SELDBG_DECINFO_T* rec)
{
    // Must be recorded before the downgrade at the end, which overwrites *usability. Unlike in
    // qon_apply_measured_cap, rec must not be null.
    qon_seldbg_set(rec->usab_pre_grade, *usability);
    if (pqon->chan_grade_usage) {
        qon_seldbg_set(rec->grade, grade);
    } else {
        // Marks the grade as unused so that a reader of the record does not take a stale or zero
        // grade for one that was applied.
        rec->grade.status = QON_SELDBG_NOT_USED;
    }
    qon_downgrade_usability_grade(pqon, chan, grade, usability);
}

// Returns the percentage that was applied, so a PSC channel answers 100 and keeps its usability.
uint8_t qon_penalize_6g_non_psc(uint16_t chan, uint16_t flagext, uint16_t* usability)
{
    if (flagext & QON_CHAN_FLAGEXT_PSC) {
        return 100;
    }
    uint16_t old_usability = *usability;
    *usability = static_cast<uint16_t>(old_usability * QON_NON_PSC_FACTOR / 100u);
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR,
            "Pri20 channel=%hu 6 GHz non-PSC penalization factor in percentage=%hhu. Usability "
            "downgraded from %hu to %hu.\n",
            chan, QON_NON_PSC_FACTOR, old_usability, *usability);
    return QON_NON_PSC_FACTOR;
}

// ------------------------------------------------------------- puncturing

namespace {

// Lets qon_validate_puncture_bitmap search all patterns of a width at once with bit operations
// instead of testing them one by one.
struct puncture_table {
    uint16_t mask;
    const uint16_t* patterns;
    // Bit i stands for patterns[i]: the patterns that puncture subchannel s
    // (covering[s]) and those that keep within the mask.
    uint32_t covering[16];
    uint32_t within_mask;
};

// The order of each list is a preference, since the first fitting pattern wins. Patterns with
// fewer punctured subchannels come first, so a bitmap is widened as little as possible; keep that
// order when adding one.
constexpr uint16_t patterns_80[] = {0x1, 0x2, 0x4, 0x8, 0x0};
constexpr uint16_t patterns_160[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x3, 0xC, 0x30, 0xC0, 0x0};
constexpr uint16_t patterns_320[] = {
    0x3,    0xC,    0x30,   0xC0,   0x300,  0xC00,  0x3000, 0xC000, 0xF,    0xF0,   0xF00,   0xF000, 0xF003,
    0xF00C, 0xF030, 0xF0C0, 0xF300, 0xFC00, 0x3F,   0xCF,   0x30F,  0xC0F,  0x300F, 0xC00F, 0x0,
};

// Builds the lookup masks at compile time. For patterns_160, subchannel 2 is punctured by 0x4
// (index 2) and 0xC (index 9), so covering[2] is 0x204.
template <size_t N>
constexpr puncture_table table_of(uint16_t mask, const uint16_t (&patterns)[N])
{
    static_assert(N <= 32, "one bit per pattern");
    puncture_table t{mask, patterns, {}, 0};
    for (size_t i = 0; i < N; i++) {
        t.within_mask |= (patterns[i] & ~mask) == 0 ? 1u << i : 0u;
        for (int s = 0; s < 16; s++) {
            t.covering[s] |= (patterns[i] >> s) & 1u ? 1u << i : 0u;
        }
    }
    return t;
}

// The allowed patterns of a width, or nullptr.
const puncture_table* puncture_patterns(int32_t width)
{
    // Static storage keeps the returned pointers valid for the life of the program.
    static constexpr puncture_table t80 = table_of(0xF, patterns_80);
    static constexpr puncture_table t160 = table_of(0xFF, patterns_160);
    static constexpr puncture_table t320 = table_of(0xFFFF, patterns_320);
    switch (width) {
    case QON_CH_BW_80:
        return &t80;
    case QON_CH_BW_160:
        return &t160;
    case QON_CH_BW_320:
        return &t320;
    default:
        return nullptr;
    }
}

template <size_t N>
char* append_text(char* out, const char (&text)[N])
{
    // Copies the literal without its terminating zero and does not check for room; the caller's
    // buffer must be large enough.
    memcpy(out, text, N - 1);
    return out + N - 1;
}

// "Puncture bitmap : %u scaling down usability to %u\n", formatted by hand:
// a 6 GHz selection prints it for every punctured candidate.
void log_puncture_scaling(uint16_t bitmap, uint16_t usability)
{
    // The longest line takes 18 + 5 + 27 + 5 + 1 = 56 characters, counting five digits for each
    // number. Check this sum again when changing the text.
    char line[64];
    char* end = line + sizeof(line) - 1;
    char* p = append_text(line, "Puncture bitmap : ");
    p = std::to_chars(p, end, bitmap).ptr;
    p = append_text(p, " scaling down usability to ");
    p = std::to_chars(p, end, usability).ptr;
    p = append_text(p, "\n");
    // The line has no terminating zero, so its length is passed along.
    qon_log_text(line, static_cast<size_t>(p - line));
}

// The block centre of a width that the channel lies in, and the number of
// 20 MHz subchannels of the block.
bool block_of(const QON_CHANNEL_T* ch, int32_t width, int seg, int* centre, int* subchannels)
{
    switch (width) {
    case QON_CH_BW_80:
    // For 80+80 MHz only the 80 MHz block that holds the primary is described. For 320 MHz, seg
    // picks between the channel's two possible centres.
    case QON_CH_BW_80_PLUS_80:
        *centre = ch->cfreq_80;
        *subchannels = 4;
        return true;
    case QON_CH_BW_160:
        *centre = ch->cfreq_160;
        *subchannels = 8;
        return true;
    case QON_CH_BW_320:
        *centre = seg ? ch->cfreq_320_seg2 : ch->cfreq_320;
        *subchannels = 16;
        return true;
    default:
        return false;
    }
}

}  // namespace

// Gives the position of the primary in its block, counted from the lowest 20 MHz subchannel, or -1
// when the width has no block here or the channel does not lie in it. The result matches the bit
// numbering of puncture_bitmap.
int qon_pri20_block_index(const QON_CHANNEL_T* ch, int32_t width, int seg)
{
    switch (width) {
    case QON_CH_BW_20:
    case QON_CH_BW_40PLUS:
        return 0;
    case QON_CH_BW_40MINUS:
        return 1;
    default:
        break;
    }
    int centre = 0;
    int subchannels = 0;
    if (!block_of(ch, width, seg, &centre, &subchannels)) {
        return -1;
    }
    // The lowest channel of a block of n subchannels lies 2(n - 1) below
    // its centre; the primary is k 20 MHz steps (4 channel numbers) above.
    int offset = ch->chan_num - (centre - 2 * (subchannels - 1));
    // Channel 44 in the 80 MHz block centred on 42 has its lowest channel at 36, so the offset is
    // 8 and the index 2. An offset outside the block or off the 20 MHz grid means that the stored
    // centre does not belong to this channel.
    if (offset < 0 || offset % 4 != 0 || offset / 4 >= subchannels) {
        return -1;
    }
    return offset / 4;
}

// Replaces the channel's bitmap by the allowed pattern that covers it. Returns 0, with the bitmap
// unchanged, when nothing fits; 1 means the bitmap can be used, is zero or holds
// QON_PUNCTURE_INCAPABLE.
int qon_validate_puncture_bitmap(QON_CHANNEL_T* ch, int32_t width, int seg)
{
    assert(ch != ((void*)0));
    if (ch->puncture_bitmap == 0) {
        return 1;
    }
    if (!qon_is_puncture_capable(ch)) {
        // This is a marker and not a pattern, yet the call still reports success, so callers must
        // test for it before reading the bitmap as subchannels.
        ch->puncture_bitmap = QON_PUNCTURE_INCAPABLE;
        return 1;
    }
    if (width == QON_CH_BW_20 || width == QON_CH_BW_40) {
        ch->puncture_bitmap = 0;
        return 1;
    }
    const puncture_table* table = puncture_patterns(width);
    if (table == nullptr) {
        qon_log("Invalid channel width %d\n", width);
        return 0;
    }
    // The primary 20 MHz channel carries the BSS: it is never punctured.
    int pri = qon_pri20_block_index(ch, width, seg);
    // Besides rejecting a mismatched block, this keeps -1 from being used as an index into
    // covering.
    if (pri < 0) {
        return 0;
    }
    // The first pattern p with ((bitmap | p) & mask) == p that spares the
    // primary: p keeps within the mask and punctures every subchannel of
    // the bitmap inside it.
    uint32_t fits = table->within_mask & ~table->covering[pri];
    // Each round takes the lowest set bit and keeps only the patterns that puncture that
    // subchannel too. At 160 MHz with the primary at index 0, bitmap 0xC leaves just index 9,
    // pattern 0xC, while 0x14 leaves nothing because no pattern joins subchannels 2 and 4.
    for (uint32_t bits = ch->puncture_bitmap & table->mask; bits != 0; bits &= bits - 1) {
        fits &= table->covering[std::countr_zero(bits)];
    }
    if (fits == 0) {
        return 0;
    }
    // The lowest remaining bit is the earliest pattern in the list. At 320 MHz with the primary at
    // index 0, bitmap 0x4 grows to 0xC, the first pattern that contains it.
    ch->puncture_bitmap = table->patterns[std::countr_zero(fits)];
    return 1;
}

// Finds the unpunctured width around the primary by halving the block and following the half that
// holds the primary, until that half has no punctured subchannel. The centres and channel number
// tell which half to follow.
uint32_t qon_find_non_punctured_bw(const QON_CHANNEL_T* ch, int32_t width, int seg)
{
    assert(ch != ((void*)0));
    if (ch->puncture_bitmap == 0) {
        return qon_width_to_mhz(width);
    }
    uint32_t bits = ch->puncture_bitmap;
    switch (width) {
    case QON_CH_BW_320: {
        int centre = seg ? ch->cfreq_320_seg2 : ch->cfreq_320;
        // The primary's 160 MHz block is the upper half when its centre lies above the 320 MHz
        // centre; its eight bits are moved down so that the steps below can treat them like a 160
        // MHz bitmap.
        bits = ch->cfreq_160 > centre ? (bits >> 8) & 0xFF : bits & 0xFF;
        if (bits == 0) {
            return 160;
        }
        break;
    }
    case QON_CH_BW_160:
        bits &= 0xFF;
        if (bits == 0) {
            return 0;
        }
        break;
    case QON_CH_BW_80:
        bits &= 0xF;
        if (bits == 0) {
            return 0;
        }
        bits = ch->chan_num > ch->cfreq_80 ? (bits >> 2) & 0x3 : bits & 0x3;
        return bits ? 20 : 40;
    default:
        return 20;
    }
    // 160 and 320: the 80 MHz half of the 160 MHz block holding the primary.
    bits = ch->cfreq_80 > ch->cfreq_160 ? (bits >> 4) & 0xF : bits & 0xF;
    if (bits == 0) {
        return 80;
    }
    bits = ch->chan_num > ch->cfreq_80 ? (bits >> 2) & 0x3 : bits & 0x3;
    // Answering 20 relies on the primary itself being unpunctured, which
    // qon_validate_puncture_bitmap ensures for the patterns it picks.
    return bits ? 20 : 40;
}

// Counts all unpunctured spectrum, contiguous or not, unlike qon_find_non_punctured_bw. Both
// outputs receive the same value.
void qon_count_non_punctured_bw(const QON_CHANNEL_T* ch, uint32_t width_mhz, uint32_t* total_a,
                                uint32_t* total_b)
{
    uint32_t total = width_mhz;
    // An invalid width is only logged; the outputs then carry the width as passed in.
    if (width_mhz < 20 || width_mhz > 320) {
        qon_log("Invalid bw %d", static_cast<int>(width_mhz));
    } else {
        // One bit for each 20 MHz of the width, so bits beyond it are not counted: 160 gives 0xFF,
        // and bitmap 0xC then leaves 160 - 40 = 120.
        uint32_t subchannels = (1u << (width_mhz / 20)) - 1u;
        total -= 20u * static_cast<uint32_t>(std::popcount(ch->puncture_bitmap & subchannels));
    }
    *total_a = total;
    *total_b = total;
}

void qon_scale_usability_punctured(const QON_INFO_T* pqon, QON_CHANNEL_T* ch, int seg, int32_t width,
                                   uint16_t* usability)
{
    if (!qon_is_puncture_capable(ch) || width == QON_CH_BW_20 || width == QON_CH_BW_40) {
        *usability = 0;
        return;
    }
    // Has to run before the widths are computed, because it rewrites the bitmap they are read
    // from. A bitmap without an allowed pattern makes the candidate worthless.
    if (!qon_validate_puncture_bitmap(ch, width, seg)) {
        *usability = 0;
        return;
    }
    if (ch->puncture_bitmap == 0 || ch->puncture_bitmap == QON_PUNCTURE_INCAPABLE) {
        return;
    }
    uint64_t w = qon_width_to_mhz(width);
    uint64_t np = qon_find_non_punctured_bw(ch, width, seg);
    uint32_t t = 0;
    uint32_t t_again = 0;
    qon_count_non_punctured_bw(ch, static_cast<uint32_t>(w), &t, &t_again);
    uint64_t u = *usability;
    const uint8_t* pw = pqon->puncture_weights;
    // The weights are percentages. At 160 MHz on channel 36 with bitmap 0xC, np is 40 and both
    // totals are 120; weights of 50, 25 and 25 turn a usability of 1000 into (2000 + 3000 + 3000)
    // * 1000 / 16000 = 500. Weights that sum to more than 100 can raise the result, hence the
    // clamp.
    uint64_t scaled = (pw[0] * np * u + pw[1] * t * u + pw[2] * t_again * u) / (100 * w);
    *usability = clamp_usability(scaled);
    log_puncture_scaling(ch->puncture_bitmap, *usability);
}

// ------------------------------------------------------ power modes, bands

static int32_t maxregpower_of_mode(const QON_CHANNEL_T& ch, int32_t mode)
{
    switch (mode) {
    case QON_PWR_MODE_LPI:
        return ch.maxregpower_lpi;
    case QON_PWR_MODE_SP:
        return ch.maxregpower_sp;
    default:
        return ch.maxregpower_vlp;
    }
}

int qon_set_afc_chan_power_info(QON_INFO_T* pqon, int32_t band, QON_SELRESULT_T* selresults_perband,
                                int32_t pwr_mode)
{
    assert(pqon != ((void*)0));
    assert(selresults_perband != ((void*)0));
    // QON_PWR_MODE_MAX itself is accepted: it is stored in the result, but no channel is touched.
    // On -1 nothing has been written.
    if (band < 0 || band >= QON_BAND_MAX || pwr_mode < 0 || pwr_mode > QON_PWR_MODE_MAX) {
        return -1;
    }
    selresults_perband->pwr_mode = pwr_mode;
    if (pwr_mode == QON_PWR_MODE_MAX) {
        return 0;
    }
    QON_CHANNEL_LIST_T& list = pqon->band_info[band].chlist;
    int count = list.count > QON_MAX_CHANNELS ? QON_MAX_CHANNELS : list.count;
    for (int i = 0; i < count; i++) {
        QON_CHANNEL_T& ch = list.ch[i];
        // Overwrites the channel's active limit, so a later call with another mode replaces what
        // this one set.
        ch.maxregpower = static_cast<int8_t>(maxregpower_of_mode(ch, pwr_mode));
        // Only the flag of this mode is written; flags of other modes keep the values from earlier
        // calls.
        qon_chan_ctrl(pqon, band, ch.chan_num)->pwr_mode_unsupported[pwr_mode] =
            (ch.pwr_modes & (1u << pwr_mode)) ? 0 : 1;
    }
    return 0;
}

int qon_scale_usability_multiband(const QON_INFO_T* pqon, int32_t width, uint16_t usability,
                                  uint32_t* scaled_usability)
{
    assert(pqon != ((void*)0));
    assert(scaled_usability != ((void*)0));
    *scaled_usability = 0;
    // Index into multiband_scale, whose order must match these cases; the three 40 MHz variants
    // share one factor.
    int factor_idx;
    switch (width) {
    case QON_CH_BW_20:
        factor_idx = 0;
        break;
    case QON_CH_BW_40MINUS:
    case QON_CH_BW_40PLUS:
    case QON_CH_BW_40:
        factor_idx = 1;
        break;
    case QON_CH_BW_80:
        factor_idx = 2;
        break;
    case QON_CH_BW_160:
        factor_idx = 3;
        break;
    case QON_CH_BW_320:
        factor_idx = 4;
        break;
    case QON_CH_BW_80_PLUS_80:
        factor_idx = 5;
        break;
    default:
        QON_ERR("%s: Unrecognized bandwidth %d passed\n\n", __func__, width);
        return -1;
    }
    // A zero divisor is not reported as an error: the call returns 0 and the scaled usability
    // stays 0. Otherwise a factor of 300 with divisor 100 turns 1000 into 3000, so the result can
    // exceed the 16-bit range of the input.
    if (pqon->multiband_scale_div != 0) {
        *scaled_usability =
            static_cast<uint32_t>(usability) * pqon->multiband_scale[factor_idx] / pqon->multiband_scale_div;
    }
    return 0;
}
