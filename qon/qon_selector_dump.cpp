// Decision records of a selection and their two dumps: CSV rows in the
// selection debug file and a table on the console. One lock covers a whole
// dump, so the selections of different radios never interleave their rows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <iterator>
#include <string>
#include <string_view>

#include "qon_log.h"
#include "qon_selector.h"

namespace {

// ------------------------------------------------------------------ names

struct name_pair {
    // Goes into console cells, where the columns are mostly five characters wide, so a new short
    // name must stay within that to keep the table straight. The file dump and the right half of
    // the legend take long_name instead.
    const char* short_name;
    const char* long_name;
};

// Indexed by the numeric status of a field, so the rows must stand in the order of the
// QON_SELDBG_FSTATUS_T values. A record is zeroed before use, so a field nobody touched has status
// 0 and prints from the first row, as "NC" or "Not computed".
const name_pair fstatus_names[] = {
    {"NC", "Not computed"},   {"NA", "Not applicable"},   {"NR", "Not required"},
    {"NU", "Not used"},       {"Set", "Is set and valid"},
};
// Indexed by the relationship value, with the same need for matching order. This is also the
// longest of the three tables the legend prints side by side, and its six rows decide how many
// lines that block has; a longer neighbour would lose its last rows there.
const name_pair relation_names[] = {
    {"Self", "Primary itself"},
    {"Adj", "Outside bonding span but adjacent"},
    {"Ovlp", "Overlapping channel"},
    {"Sec20", "Secondary 20 MHz"},
    {"Sec40", "In secondary 40 MHz"},
    {"Sec80", "In secondary 80 MHz"},
};
// False must stay at index 0 and true at index 1, because cell_text picks the row with "ival ? 1 :
// 0" and does no range check.
const name_pair boolean_names[] = {{"F", "False"}, {"T", "True"}};
// Stands in for a value outside its table, so a corrupt or newly added enum value shows up in the
// dump instead of reading past the array.
const name_pair invalid_name = {"Invld", "Invalid enumeration"};

const char* const band_names[] = {"2.4 GHz", "5 GHz", "6 GHz"};
// Indexed by the PHY standard's numeric value; inserting a name in the middle shifts the meaning
// of all later ones. The 14 entries cover values 0 to 13, and others print as "Invalid
// enumeration".
const char* const phy_names[] = {
    "11A", "11B", "11G", "FH", "TURBO A", "TURBO G", "11NA", "11NG", "11AC", "11AXA", "11AXG", "11BEG", "11BEA", "ANY",
};
const char* const width_names[] = {"20", "40-", "40+", "40", "80", "160", "80+80", "320"};
const char* const invalid_enum = "Invalid enumeration";

// N is deduced from the array itself, so the bound follows the table when rows are added. The sign
// is tested before the cast, since -1 as size_t would be a huge number. With the six relations,
// value 5 gives "Sec80" and value 6 gives invalid_name.
template <size_t N>
const name_pair& pair_of(const name_pair (&table)[N], int64_t value)
{
    return (value >= 0 && static_cast<size_t>(value) < N) ? table[value] : invalid_name;
}

// The same bounded lookup for tables with a single name per value; both dump styles then show the
// same text.
template <size_t N>
const char* name_of(const char* const (&table)[N], int64_t value)
{
    return (value >= 0 && static_cast<size_t>(value) < N) ? table[value] : invalid_enum;
}

// Length of the longest short or long name, from which the legend derives its column widths. For
// relation_names that is 5 ("Sec20") and 33 ("Outside bonding span but adjacent").
template <size_t N>
size_t longest(const name_pair (&table)[N], bool long_names)
{
    size_t n = 0;
    for (const name_pair& p : table) {
        std::string_view s = long_names ? p.long_name : p.short_name;
        n = s.size() > n ? s.size() : n;
    }
    return n;
}

// ------------------------------------------------------------------ cells

enum class cell_kind { u16, freq, i32, s8, u8, boolean, relation, rej_code, band, phy, width, absent };

// One value of a record, ready to print in either dump.
struct cell {
    // Decides whether the value counts at all: unless it is QON_SELDBG_SET, cell_text prints the
    // status name and ignores ival and dval.
    QON_SELDBG_FSTATUS_T status;
    cell_kind kind;
    // Carries the value of each kind except freq. 64 bits hold the signed and unsigned sources
    // alike, so one member serves them without changing a value.
    int64_t ival;
    // Used by the freq kind only; the others leave it at 0.0.
    double dval;
};

// Shared conversion for integers, booleans and enums. The status travels along unchanged, so an
// unset item stays recognisable after its type has been erased.
template <typename T>
cell int_cell(const QON_SELDBG_ITEM_T<T>& item, cell_kind kind)
{
    return {item.status, kind, static_cast<int64_t>(item.value), 0.0};
}

// The item's C++ type selects the overload, and the overload fixes the print format, so the column
// getters can write cell_of(field) without naming a kind. A field of a new type needs its own
// overload here, a cell_kind and a case in cell_text.
cell cell_of(const QON_SELDBG_ITEM_T<uint16_t>& i) { return int_cell(i, cell_kind::u16); }
cell cell_of(const QON_SELDBG_ITEM_T<int32_t>& i) { return int_cell(i, cell_kind::i32); }
cell cell_of(const QON_SELDBG_ITEM_T<int8_t>& i) { return int_cell(i, cell_kind::s8); }
cell cell_of(const QON_SELDBG_ITEM_T<uint8_t>& i) { return int_cell(i, cell_kind::u8); }
cell cell_of(const QON_SELDBG_ITEM_T<bool>& i) { return int_cell(i, cell_kind::boolean); }
cell cell_of(const QON_SELDBG_ITEM_T<QON_CHAN_RELATIONSHIP_T>& i) { return int_cell(i, cell_kind::relation); }
cell cell_of(const QON_SELDBG_ITEM_T<QON_REJ_CODE_T>& i) { return int_cell(i, cell_kind::rej_code); }
cell cell_of(const QON_SELDBG_ITEM_T<QON_BAND_T>& i) { return int_cell(i, cell_kind::band); }
cell cell_of(const QON_SELDBG_ITEM_T<QON_PHY_SPEC_T>& i) { return int_cell(i, cell_kind::phy); }
cell cell_of(const QON_SELDBG_ITEM_T<QON_CH_BW_T>& i) { return int_cell(i, cell_kind::width); }
// Doubles bypass int_cell because the cast to int64_t would drop the fraction before cell_text can
// round it.
cell cell_of(const QON_SELDBG_ITEM_T<double>& i) { return {i.status, cell_kind::freq, 0, i.value}; }

// A primary-only value on the row of a related channel.
const cell absent_cell = {QON_SELDBG_SET, cell_kind::absent, 0, 0.0};

// The file gets the long, self-explanatory names and the console the short ones that the legend
// explains. Numbers look the same in both.
enum class out_style { file, console };

// Turns a cell into text in three stages: a value that has no place on this row, then a field that
// was not set, then the value by its kind. An int8_t of -95 that is set prints "-95" in both
// dumps; the same field left uncomputed prints "NC" on the console and "Not computed" in the file.
std::string cell_text(const cell& c, out_style style)
{
    bool console = style == out_style::console;
    // absent_cell carries the status SET, so the status test below would let it through and the
    // switch would end in "Invalid enumeration". It has to be caught here.
    if (c.kind == cell_kind::absent) {
        return console ? "NA" : "Not Applicable";
    }
    if (c.status != QON_SELDBG_SET) {
        const name_pair& p = pair_of(fstatus_names, c.status);
        return console ? p.short_name : p.long_name;
    }
    // The longest integer printed here is "-2147483648" with 11 characters, so the integer kinds
    // leave ample room; snprintf bounds the rest.
    char buf[64];
    switch (c.kind) {
    case cell_kind::u16:
        snprintf(buf, sizeof(buf), "%hu", static_cast<unsigned short>(c.ival));
        return buf;
    case cell_kind::freq:
        // Rounded to a whole number, so 5179.6 would print as "5180".
        snprintf(buf, sizeof(buf), "%.0f", c.dval);
        return buf;
    case cell_kind::i32:
        snprintf(buf, sizeof(buf), "%d", static_cast<int>(c.ival));
        return buf;
    case cell_kind::s8:
        snprintf(buf, sizeof(buf), "%hhd", static_cast<signed char>(c.ival));
        return buf;
    case cell_kind::u8:
        snprintf(buf, sizeof(buf), "%hhu", static_cast<unsigned char>(c.ival));
        return buf;
    case cell_kind::boolean: {
        // Any nonzero value counts as true, which keeps the index within the two rows.
        const name_pair& p = boolean_names[c.ival ? 1 : 0];
        return console ? p.short_name : p.long_name;
    }
    case cell_kind::relation: {
        const name_pair& p = pair_of(relation_names, c.ival);
        return console ? p.short_name : p.long_name;
    }
    case cell_kind::rej_code:
        // The rejection names live outside this dump code, and the legend reads them through the
        // same two functions, so table and legend agree on the codes.
        return console ? qon_rej_code_short_name(static_cast<int32_t>(c.ival))
                       : qon_rej_code_long_name(static_cast<int32_t>(c.ival));
    case cell_kind::band:
        return name_of(band_names, c.ival);
    case cell_kind::phy:
        return name_of(phy_names, c.ival);
    case cell_kind::width:
        return name_of(width_names, c.ival);
    case cell_kind::absent:
        break;
    }
    // Reached when no case returned a text; it gives the function a defined result for a kind
    // value outside the enum too.
    return invalid_enum;
}

// ---------------------------------------------------------------- columns

using D = QON_SELDBG_DECINFO_T;
using C = QON_SELDBG_CHANINFO_T;
using getter = cell (*)(const D&, const C&);

// Where a column takes its value on the row of a related channel.
enum class scope {
    every_row,      // from the record (identification, degrade factors)
    chan_row,       // from the channel the row describes
    primary_only,   // from the record, on the primary's row only
};

// Describes one column for both dumps: how it is titled, where its value comes from and how the
// legend explains it. Header, rows and legend loop over the same table, so adding an entry keeps
// them in step without further code.
struct column {
    // Left null in cfreq2_columns, which is fine only because that table goes to the console
    // alone; the file header prints this name with %s.
    const char* file_name;
    // The printing code tests the first pointer only. A blank header line must therefore be "",
    // not nullptr, and a column either has all three lines or none.
    const char* console[3];     // the three header lines; nullptr: not on the console
    // A minimum, not a limit: longer text is printed in full and pushes the rest of the row to the
    // right. Five characters hold any 16-bit number, up to "65535", and the short names of the
    // tables.
    int console_width;
    scope where;
    // Receives both the record and the channel of the current row and reads whichever suits its
    // scope. It must agree with the scope given beside it, as nothing checks that the two match.
    getter get;
    // Null keeps the column out of the legend. When it is set, legend_text must be set too,
    // because both are printed together with %s.
    const char* legend_name = nullptr;   // not explained in the legend
    const char* legend_text = nullptr;
};

// These getters have names because both column tables use them; getters needed once are written in
// place. A lambda without captures converts to a plain function pointer, so the tables need no
// state.
constexpr getter get_pri_chan = [](const D& d, const C&) { return cell_of(d.pri_chan); };
constexpr getter get_rel_chan = [](const D&, const C& c) { return cell_of(c.chan); };
constexpr getter get_relation = [](const D&, const C& c) { return cell_of(c.relation); };
constexpr getter get_excluded = [](const D&, const C& c) { return cell_of(c.excluded); };
constexpr getter get_num_obss = [](const D&, const C& c) { return cell_of(c.num_obss_pri); };
constexpr getter get_maxregpower = [](const D&, const C& c) { return cell_of(c.maxregpower); };
constexpr getter get_etsi = [](const D&, const C& c) { return cell_of(c.etsi_weather_radar); };
constexpr getter get_ocac = [](const D&, const C& c) { return cell_of(c.ocac_pending); };
constexpr getter get_cw = [](const D&, const C& c) { return cell_of(c.cw_found); };
constexpr getter get_final_usab = [](const D& d, const C&) { return cell_of(d.final_usability); };
constexpr getter get_rej_code = [](const D& d, const C&) { return cell_of(d.rej_code); };
constexpr getter get_is_best = [](const D& d, const C&) { return cell_of(d.is_best); };

// Fills two members at once, the three null header lines and a width of 0, so the scope can follow
// directly as in a console column. It is undefined again after the tables.
#define NOT_ON_CONSOLE {nullptr, nullptr, nullptr}, 0

// Every column of the file in order; those with header lines also form the
// console table, in the same order.
const column columns[] = {
    {"Primary chan", {"", "Pri", "Chan"}, 5, scope::every_row, get_pri_chan, "Pri Chan", "Primary Channel"},
    {"Primary freq", NOT_ON_CONSOLE, scope::every_row, [](const D& d, const C&) { return cell_of(d.pri_freq); }},
    {"Band", NOT_ON_CONSOLE, scope::every_row, [](const D& d, const C&) { return cell_of(d.band); }},
    {"PHY Spec", NOT_ON_CONSOLE, scope::every_row, [](const D& d, const C&) { return cell_of(d.phy_spec); }},
    {"Width (MHz)", NOT_ON_CONSOLE, scope::every_row, [](const D& d, const C&) { return cell_of(d.width); }},
    {"Related chan", {"", "Reltd", "Chan"}, 5, scope::chan_row, get_rel_chan, "Reltd Chan", "Related Channel"},
    {"Related chan freq", NOT_ON_CONSOLE, scope::chan_row, [](const D&, const C& c) { return cell_of(c.freq); }},
    {"Relation", {"", "Reltn", ""}, 5, scope::chan_row, get_relation, "Reltn", "Relation with Primary"},
    {"Incapable of PHY Spec/Width?", {"", "Incap", "?"}, 5, scope::chan_row,
     [](const D&, const C& c) { return cell_of(c.incapable); }, "Incap?", "Incapable of configured PHY Spec/Width?"},
    {"Excluded?", {"", "Excld", "?"}, 5, scope::chan_row, get_excluded, "Excld?", "Excluded by external entity?"},
    {"OBSS APs with pri on chan?", NOT_ON_CONSOLE, scope::chan_row,
     [](const D&, const C& c) { return cell_of(c.obss_pri_present); }},
    {"No. of OBSS APs with pri on chan", {"Num", "OBSS", "Pri"}, 5, scope::chan_row, get_num_obss, "Num OBSS Pri",
     "No. of OBSS APs with their primary on this channel"},
    {"Any OBSS APs with sec20 on chan?", {"OBSS", "Sec20", "?"}, 5, scope::chan_row,
     [](const D&, const C& c) { return cell_of(c.obss_sec20_present); }, "OBSS Sec20?",
     "Any OBSS AP with Sec 20 on this channel?"},
    {"Any OBSS APs with sec40 on chan?", {"OBSS", "Sec40", "?"}, 5, scope::chan_row,
     [](const D&, const C& c) { return cell_of(c.obss_sec40_present); }, "OBSS Sec40?",
     "Any OBSS AP with Sec 40 on this channel?"},
    {"Noise Floor (dBm)", {"", "NF", ""}, 5, scope::chan_row,
     [](const D&, const C& c) { return cell_of(c.noise_floor); }, "NF", "Noise Floor (dBm)"},
    {"Noise Floor Threshold (dBm)", {"", "NF", "Thrsh"}, 5, scope::chan_row,
     [](const D&, const C& c) { return cell_of(c.nf_threshold); }, "NF Thrsh", "Noise Floor Threshold (dBm)"},
    {"Max regulatory power (dBm)", {"Max", "Reg", "Pwr"}, 5, scope::chan_row, get_maxregpower, "Max Reg Pwr",
     "Max Regulatory Power (dBm)"},
    {"ETSI Weather Radar channel?", {"ETSI", "Wthr", "?"}, 5, scope::chan_row, get_etsi, "ETSI Wthr?",
     "Is this an ETSI Weather Radar channel?"},
    {"Off-Channel CAC Pending?", {"", "OCAC", "?"}, 5, scope::chan_row, get_ocac, "OCAC?",
     "Is off-channel CAC completed on channel?"},
    {"CW Inf found?", {"", "CW", "?"}, 5, scope::chan_row, get_cw, "CW?",
     "Continuous Wave Field Device Interference found?"},
    {"Microwave Inf found?", {"", "MWO", "?"}, 5, scope::chan_row,
     [](const D&, const C& c) { return cell_of(c.mwo_found); }, "MWO?", "Microwave Interference found?"},
    {"FHSS Inf found?", {"", "FHSS", "?"}, 5, scope::chan_row,
     [](const D&, const C& c) { return cell_of(c.fhss_found); }, "FHSS?", "FHSS Interference found?"},
    {"FHSS Degrade Factor", NOT_ON_CONSOLE, scope::every_row,
     [](const D& d, const C&) { return cell_of(d.fhss_degrade_factor); }},
    {"MWO Degrade Factor", NOT_ON_CONSOLE, scope::every_row,
     [](const D& d, const C&) { return cell_of(d.mwo_degrade_factor); }},
    {"All related chans processed?", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.all_relchans_processed); }},
    {"Baseline usability", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.baseline_usability); }},
    {"Total APs (For width < 80)", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.total_aps); }},
    {"Total APs affecting 20/40MHz PPDUs (width=80)", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.total_aps_80[0]); }},
    {"Total APs affecting 80MHz PPDUs (width=80)", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.total_aps_80[1]); }},
    {"Total APs affecting 20/40MHz PPDUs (width=160)", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.total_aps_160[0]); }},
    {"Total APs affecting 80MHz PPDUs (width=160)", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.total_aps_160[1]); }},
    {"Total APs affecting 160MHz PPDUs (width=160)", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.total_aps_160[2]); }},
    {"Total APs affecting 20/40MHz PPDUs (width=80+80; pri80 selection)", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.total_aps_80p80[0]); }},
    {"Total APs affecting 80MHz PPDUs (width=80+80; pri80 selection)", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.total_aps_80p80[1]); }},
    {"Sub-usability - 20/40MHz PPDU Tx", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.sub_usability[0]); }},
    {"Sub-usability - 80MHz PPDU Tx", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.sub_usability[1]); }},
    {"Sub-usability - 160MHz PPDU Tx", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.sub_usability[2]); }},
    {"Usage factor - 20/40MHz PPDU Tx (width=80)", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.usage_factors_80[0]); }},
    {"Usage factor - 80MHz PPDU Tx (width=80", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.usage_factors_80[1]); }},
    {"Usage factor - 20/40MHz PPDU Tx (width=160)", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.usage_factors_160[0]); }},
    {"Usage factor - 80MHz PPDU Tx (width=160)", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.usage_factors_160[1]); }},
    {"Usage factor - 160MHz PPDU Tx (width=160)", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.usage_factors_160[2]); }},
    {"Usage factor - 20/40MHz PPDU Tx (width=80+80; pri80 selection)", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.usage_factors_80p80[0]); }},
    {"Usage factor - 80MHz PPDU Tx (width=80+80; pri80 selection)", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.usage_factors_80p80[1]); }},
    {"Computed usability prior to application of primary 20 MHz channel performance grade", NOT_ON_CONSOLE,
     scope::primary_only, [](const D& d, const C&) { return cell_of(d.usab_pre_grade); }},
    {"Primary 20 MHz channel performance grade", {"", "Pri20", "Grade"}, 5, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.grade); }, "Pri20 grade", "Primary 20 MHz channel performance grade"},
    {"Computed usability prior to application of 6 GHz non-PSC channel penalization", NOT_ON_CONSOLE,
     scope::primary_only, [](const D& d, const C&) { return cell_of(d.usab_pre_nonpsc); }},
    {"6 GHz non-PSC channel penalization factor (percentage)", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.nonpsc_factor); }},
    {"Pre-adjustment computed usability", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.pre_adjust_usability); }},
    {"Pre-penalization measured usability", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.measured_pri.pre_penalization); }},
    {"Is penalized?", {"Pena-", "lized", "?"}, 5, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.measured_pri.penalized); }, "Penalized?",
     "Penalized by external entity?"},
    {"Final measured usability", {"", "Msrd", "Usab"}, 5, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.measured_pri.final_value); }, "Msrd Usab", "Final measured usability"},
    {"Pre-penalization measured usability - ext chan", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.measured_ext.pre_penalization); }},
    {"Is ext chan penalized?", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.measured_ext.penalized); }},
    {"Final measured usability - ext chan", {"Msrd", "Usab", "Ext"}, 5, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.measured_ext.final_value); }, "Msrd Usab Ext",
     "Final measured usability on extension channel"},
    {"Pre-penalization measured usability - 80+80 Mhz sec80", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.measured_sec80.pre_penalization); }},
    {"Is 80+80 MHz sec80 (first chan from left) penalized?", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.measured_sec80.penalized); }},
    {"Final measured usability - 80+80 MHz; sec80", NOT_ON_CONSOLE, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.measured_sec80.final_value); }},
    {"Final computed usability", {"", "Usab", ""}, 5, scope::primary_only, get_final_usab, "Usab",
     "Final computed usability"},
    {"Rejection Status/Reason", {"Rejection", "Code", ""}, 10, scope::primary_only, get_rej_code},
    {"Is best chan?", {"Best", "Chan", "?"}, 5, scope::primary_only, get_is_best, "Best Chan?",
     "Is this the best channel?"},
};

// The console table of a secondary 80 MHz segment selection.
const column cfreq2_columns[] = {
    {nullptr, {"", "Pri", "Chan"}, 5, scope::every_row, get_pri_chan},
    {nullptr, {"", "Reltd", "Chan"}, 5, scope::chan_row, get_rel_chan},
    {nullptr, {"", "Reltn", ""}, 5, scope::chan_row, get_relation},
    {nullptr, {"", "Excld", "?"}, 5, scope::chan_row, get_excluded},
    {nullptr, {"", "Num", "OBSS"}, 5, scope::chan_row, get_num_obss},
    {nullptr, {"Max", "Reg", "Pwr"}, 5, scope::chan_row, get_maxregpower},
    {nullptr, {"ETSI", "Wthr", "?"}, 5, scope::chan_row, get_etsi},
    {nullptr, {"", "OCAC", "?"}, 5, scope::chan_row, get_ocac},
    {nullptr, {"", "CW", "?"}, 5, scope::chan_row, get_cw},
    {nullptr, {"Pena-", "lized", "?"}, 5, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.measured_sec80.penalized); }},
    {nullptr, {"", "Msrd", "Usab"}, 5, scope::primary_only,
     [](const D& d, const C&) { return cell_of(d.measured_sec80.final_value); }},
    {nullptr, {"", "Usab", ""}, 5, scope::primary_only, get_final_usab},
    {nullptr, {"Rejection", "Code", ""}, 10, scope::primary_only, get_rej_code},
    {nullptr, {"Best", "Chan", "?"}, 5, scope::primary_only, get_is_best},
};

#undef NOT_ON_CONSOLE

// Only primary_only needs a test. The other two scopes both call the getter, and their difference
// lies in which argument it reads: the record repeats its value on each row, while the channel
// supplies its own.
cell column_cell(const column& col, const D& d, const C& c, bool primary_row)
{
    if (col.where == scope::primary_only && !primary_row) {
        return absent_cell;
    }
    return col.get(d, c);
}

// Calls fn(chaninfo, is_primary_row) for the primary and for every related
// channel that was set and processed.
template <typename Fn>
void for_each_row(const D& d, Fn fn)
{
    // The primary's row comes out unconditionally, so a record rejected at its first check still
    // yields one row with its rejection code.
    fn(d.prichaninfo, true);
    for (const C& rel : d.relchaninfo) {
        // Both conditions matter. Unused slots of the array have no channel set, and a slot that
        // was filled but not reached before the primary was discarded would show values that took
        // no part in the decision.
        if (rel.chan.status == QON_SELDBG_SET && rel.processed) {
            fn(rel, false);
        }
    }
}

// ---------------------------------------------------------- dump state

std::mutex dump_lock;
// Open stream of the selection debug file, or nullptr when there is none. qon_init_seldbg_dump and
// qon_deinit_seldbg_dump replace it and seldbg_filedump writes to it, each under dump_lock.
FILE* dump_fp = nullptr;
// Number of the last set written to the current file, also guarded by dump_lock. It goes into the
// first cell of each row, so the rows of one selection can be grouped; the first set after opening
// is number 1.
unsigned record_set = 0;

// Each title ends in a comma, the last one included, and the rows do the same, so header and rows
// have equal cell counts. Nothing is quoted: a comma inside a new column name would shift the
// titles against the values, which is why the existing ones use semicolons.
void write_file_header(FILE* fp)
{
    fputs("Record Set No.,", fp);
    for (const column& col : columns) {
        fprintf(fp, "%s,", col.file_name);
    }
    fputc('\n', fp);
}

// Writes a header and the rows of all records as one numbered set. The caller holds dump_lock and
// passes at least one record. The result is 0 only if no file is open, which qon_seldbg_finish
// treats as fatal.
int seldbg_filedump(const QON_DEV_T* pdev, const D* recs, int count)
{
    assert(count > 0);
    if (dump_fp == nullptr) {
        fprintf(stderr, "Selection debug info dump file handle is NULL\n");
        return 0;
    }
    // Raised once per call, before any row, so that all rows of this selection share the number.
    record_set++;
    write_file_header(dump_fp);
    for (int i = 0; i < count; i++) {
        for_each_row(recs[i], [&](const C& c, bool primary_row) {
            fprintf(dump_fp, "%u,", record_set);
            for (const column& col : columns) {
                // The temporary string lives until the end of the full statement, so its c_str()
                // stays valid while fprintf reads it.
                fprintf(dump_fp, "%s,", cell_text(column_cell(col, recs[i], c, primary_row), out_style::file).c_str());
            }
            fputc('\n', dump_fp);
        });
    }
    // Flushing after each set hands it to the system at once, so it is not left in the stdio
    // buffer if the process ends abruptly. A failure is reported, but the function still returns
    // 1.
    if (fflush(dump_fp) != 0) {
        // The dump is a diagnostic aid: a full disk must not stop selecting.
        fprintf(stderr, "Could not write selection debug information file %s. Error=%d\n",
                pdev->pconf.seldbg_filename, errno);
    }
    return 1;
}

// ---------------------------------------------------------------- console

void log_line(const std::string& line)
{
    // The line goes through "%s" rather than serving as the format itself, so a percent sign in a
    // cell cannot be taken for a conversion.
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "%s\n", line.c_str());
}

// Pads on the right to the given width and closes the cell with a bar: "Self" at width 5 becomes
// "Self |". Text beyond the width is kept, up to the 95 characters the buffer holds.
void append_cell(std::string& line, const std::string& text, int width)
{
    char buf[96];
    snprintf(buf, sizeof(buf), "%-*s|", width, text.c_str());
    line += buf;
}

// Works for the full table and for the secondary segment's shorter one, as the column count is
// deduced. Header and rows apply the same test for console columns, which keeps each value under
// its title.
template <size_t N>
void print_console_table(const column (&cols)[N], const D* recs, int count)
{
    // Titles are stacked over three lines to fit narrow columns, so each pass prints one slice:
    // "Max", then "Reg", then "Pwr".
    for (int l = 0; l < 3; l++) {
        std::string line;
        for (const column& col : cols) {
            if (col.console[0] != nullptr) {
                append_cell(line, col.console[l], col.console_width);
            }
        }
        log_line(line);
    }
    for (int i = 0; i < count; i++) {
        for_each_row(recs[i], [&](const C& c, bool primary_row) {
            std::string line;
            for (const column& col : cols) {
                if (col.console[0] != nullptr) {
                    append_cell(line, cell_text(column_cell(col, recs[i], c, primary_row), out_style::console),
                                col.console_width);
                }
            }
            log_line(line);
        });
    }
}

// n must not be negative, since the cast would turn it into an enormous length.
std::string dashes(int n)
{
    return std::string(static_cast<size_t>(n), '-');
}

// "short: long" of a table entry, padded to the table's longest entries.
template <size_t N>
std::string legend_entry(const name_pair (&table)[N], size_t row)
{
    // Short name, two characters for ": ", and long name. The relation column is 5 + 2 + 33 = 40
    // wide, the booleans 1 + 2 + 5 = 8 and the field status 3 + 2 + 16 = 21.
    size_t width = longest(table, false) + 2 + longest(table, true);
    std::string entry;
    // A row beyond the end of a shorter table yields blanks of full width, so the tables to its
    // right stay aligned. The booleans need this from the third line on.
    if (row < N) {
        char buf[128];
        snprintf(buf, sizeof(buf), "%-*s: %-*s", static_cast<int>(longest(table, false)), table[row].short_name,
                 static_cast<int>(longest(table, true)), table[row].long_name);
        entry = buf;
    }
    entry.resize(width, ' ');
    return entry;
}

// Pads the title to the width of the entries under it. resize also cuts, so a title must not be
// longer than its column; "Booleans" with 8 characters fills its column exactly.
template <size_t N>
std::string legend_title(const name_pair (&table)[N], const char* title)
{
    std::string t = title;
    t.resize(longest(table, false) + 2 + longest(table, true), ' ');
    return t;
}

void seldbg_printlegend()
{
    constexpr const char* gap = "    ";
    qon_dbg_cont(QON_LOG_DEFAULT, QON_MOD_SELECTOR,
                 "\nqon: Legend and Notes for selection debug info:\n"
                 "-----------------------------------------------\n\n");
    log_line(legend_title(relation_names, "Channel Relationships") + gap + legend_title(boolean_names, "Booleans") +
             gap + legend_title(fstatus_names, "Field Status"));
    // Runs over the longest of the three tables; legend_entry supplies blanks where the others
    // have ended.
    for (size_t row = 0; row < std::size(relation_names); row++) {
        log_line(legend_entry(relation_names, row) + gap + legend_entry(boolean_names, row) + gap +
                 legend_entry(fstatus_names, row));
    }

    qon_dbg_cont(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "\nRejection reasons\n");
    // The widest short code has to be known before the first line is printed, hence two passes
    // over the codes.
    int code_width = 0;
    for (int code = 0; code < QON_REJ_CODE_MAX; code++) {
        int n = static_cast<int>(std::string_view(qon_rej_code_short_name(code)).size());
        code_width = n > code_width ? n : code_width;
    }
    for (int code = 0; code < QON_REJ_CODE_MAX; code++) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "%-*s: %s\n", code_width, qon_rej_code_short_name(code),
                qon_rej_code_long_name(code));
    }

    qon_dbg_cont(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "\nTable Entries\n");
    // The legend is drawn from the same table as the console columns. The rejection code column
    // has no entry here because its codes were just listed under their own heading.
    for (const column& col : columns) {
        if (col.legend_name != nullptr) {
            qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "%-14s: %s\n", col.legend_name, col.legend_text);
        }
    }
    qon_dbg_cont(QON_LOG_DEFAULT, QON_MOD_SELECTOR,
                 "\nNotes:\n- Since a primary can be discarded early, not all related channels may be processed\n\n");
}

// A label padded to 14 characters, ": ", the value and a bar. With a value width of 126 that makes
// 143 characters, the same as a row of the full table: 22 columns of 5 and one of 10, each with
// its bar. A changed set of columns calls for new widths in the callers.
void print_box_line(int value_width, const char* label, const std::string& value)
{
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "%-14s: %-*s|\n", label, value_width, value.c_str());
}

// Prints legend, a box of common settings and the table. The first record can speak for all in the
// box, because the initialisers give each record the same PHY standard, band and width.
void seldbg_consoledump(const D* recs, int count)
{
    assert(count > 0);
    // Tested first so that no text is formatted when the log would discard it; the file dump may
    // be the only reason the records exist.
    if (!qon_log_enabled(QON_LOG_DEFAULT, QON_MOD_SELECTOR)) {
        return;
    }
    seldbg_printlegend();
    print_box_line(126, "PHY Spec", cell_text(cell_of(recs[0].phy_spec), out_style::console));
    print_box_line(126, "Band", cell_text(cell_of(recs[0].band), out_style::console));
    print_box_line(126, "Desired b/w", cell_text(cell_of(recs[0].width), out_style::console));
    log_line(dashes(142));
    print_console_table(columns, recs, count);
    log_line(dashes(142));
}

// Shorter variant without legend and without an entry in the file. An empty selection is simply
// skipped here, whereas the general dump asserts that there is a record.
void cfreq2_seldbg_consoledump(const D* recs, int count, int32_t band, int32_t phy_spec)
{
    if (count <= 0 || !qon_log_enabled(QON_LOG_DEFAULT, QON_MOD_SELECTOR)) {
        return;
    }
    // Stays "none" when no segment was usable. Otherwise it becomes the lowest channel of the
    // chosen segment, as stored in pri_chan, not the segment's centre.
    std::string segment = "none";
    for (int i = 0; i < count; i++) {
        // The status is tested along with the value, so a record on which the best mark was not
        // yet set does not count as chosen.
        if (recs[i].is_best.status == QON_SELDBG_SET && recs[i].is_best.value) {
            segment = cell_text(cell_of(recs[i].pri_chan), out_style::console);
        }
    }
    print_box_line(72, "PHY Spec", name_of(phy_names, phy_spec));
    print_box_line(72, "Band", name_of(band_names, band));
    print_box_line(72, "Desired b/w", cell_text(cell_of(recs[0].width), out_style::console));
    print_box_line(72, "Secondary 80 MHz segment", segment);
    // Matches the table below: 13 columns of 5 and one of 10, each followed by a bar, make 89
    // characters, and the rule stops just before the last bar.
    log_line(dashes(88));
    print_console_table(cfreq2_columns, recs, count);
    log_line(dashes(88));
}

// ------------------------------------------------------------ initialisers

// c starts zeroed with its record.
void init_chaninfo(C& c, int32_t band, bool is_primary)
{
    // The band decides which checks can have a result at all. Marking them now lets the dump tell
    // "does not apply" from "not computed", the state a field has when the evaluation stopped
    // before it.
    if (band == QON_BAND_2_4G) {
        c.obss_sec40_present.status = QON_SELDBG_NOT_APPLICABLE;
        c.etsi_weather_radar.status = QON_SELDBG_NOT_APPLICABLE;
        c.ocac_pending.status = QON_SELDBG_NOT_APPLICABLE;
        return;
    }
    c.mwo_found.status = QON_SELDBG_NOT_APPLICABLE;
    c.fhss_found.status = QON_SELDBG_NOT_USED;
    // Applies to the primary's own entry only; related channels on 6 GHz keep the field open.
    if (band == QON_BAND_6G && is_primary) {
        c.ocac_pending.status = QON_SELDBG_NOT_APPLICABLE;
    }
}

// Changes the status and leaves the values at zero. Element type and length are deduced, so arrays
// for two or three PPDU widths are handled by the same call.
template <typename T, size_t N>
void mark(QON_SELDBG_ITEM_T<T> (&items)[N], QON_SELDBG_FSTATUS_T status)
{
    for (QON_SELDBG_ITEM_T<T>& item : items) {
        item.status = status;
    }
}

// Brings a record to the state in which evaluation starts: identification set, verdict at "not
// rejected", and fields without meaning on this band marked as such.
void init_record(D& d, int32_t band, int32_t phy_spec, int32_t width)
{
    // Must come first, as it wipes the entire record, including any status set earlier and the
    // processed flags of the related channels.
    d = D{};
    qon_seldbg_set(d.band, band);
    qon_seldbg_set(d.phy_spec, phy_spec);
    qon_seldbg_set(d.width, width);
    // An evaluation overwrites this only when a check rejects the channel, so a candidate that
    // passes needs no extra step.
    qon_seldbg_set(d.rej_code, QON_REJ_NOT_REJ);
    // Set to true only at the end of a full evaluation; a record that was rejected on the way
    // keeps false.
    qon_seldbg_set(d.all_relchans_processed, false);
    init_chaninfo(d.prichaninfo, band, true);
    for (C& rel : d.relchaninfo) {
        init_chaninfo(rel, band, false);
    }
    if (band == QON_BAND_2_4G) {
        mark(d.usage_factors_80, QON_SELDBG_NOT_APPLICABLE);
        mark(d.usage_factors_160, QON_SELDBG_NOT_APPLICABLE);
        mark(d.usage_factors_80p80, QON_SELDBG_NOT_APPLICABLE);
        mark(d.usage_factors_320, QON_SELDBG_NOT_APPLICABLE);
    } else {
        d.mwo_degrade_factor.status = QON_SELDBG_NOT_APPLICABLE;
        d.fhss_degrade_factor.status = QON_SELDBG_NOT_USED;
    }
    if (band != QON_BAND_6G) {
        d.usab_pre_nonpsc.status = QON_SELDBG_NOT_APPLICABLE;
        d.nonpsc_factor.status = QON_SELDBG_NOT_APPLICABLE;
    }
}

// Precondition of both initialisers. PHY standard and width are not checked; an odd value there
// only prints as invalid.
bool valid_init_args(const D* recs, int count, int32_t band)
{
    return recs != nullptr && count > 0 && band >= 0 && band < QON_BAND_MAX;
}

// Every record of a selection starts alike: the others copy the first.
void copy_first(D* recs, int count)
{
    // Starts at 1 because element 0 is the source; with a single record there is nothing to do.
    for (int i = 1; i < count; i++) {
        recs[i] = recs[0];
    }
}

}  // namespace

// ---------------------------------------------------------------- records

int qon_init_seldbg_decinfo(QON_SELDBG_DECINFO_T* decdbginfo, int count, int32_t band, int32_t phy_spec,
                            int32_t width)
{
    // Reports bad arguments with 0 and leaves the records untouched; qon_seldbg_alloc_decinfo ends
    // the process on that result.
    if (!valid_init_args(decdbginfo, count, band)) {
        return 0;
    }
    init_record(decdbginfo[0], band, phy_spec, width);
    copy_first(decdbginfo, count);
    return 1;
}

int qon_init_cfreq2_seldbg_decinfo(QON_SELDBG_DECINFO_T* decdbginfo, int count, int32_t band,
                                   int32_t phy_spec, int32_t width)
{
    if (!valid_init_args(decdbginfo, count, band)) {
        return 0;
    }
    // A secondary segment is scored on its exclusions, noise, radar, CAC
    // and free time only; the primary's PPDU arithmetic does not apply.
    constexpr QON_SELDBG_FSTATUS_T na = QON_SELDBG_NOT_APPLICABLE;
    D& d = decdbginfo[0];
    // The common setup has to run before the marks below, since it resets the record and would
    // erase them. Some of them also replace a band default, such as "not used" for the FHSS
    // degrade factor.
    init_record(d, band, phy_spec, width);
    for (C* c = &d.prichaninfo; c <= &d.relchaninfo[QON_SELDBG_MAX_RELCHANS - 1]; c++) {
        c->incapable.status = na;
        c->obss_sec20_present.status = na;
        c->obss_sec40_present.status = na;
        c->mwo_found.status = na;
        c->fhss_found.status = na;
    }
    d.fhss_degrade_factor.status = na;
    d.mwo_degrade_factor.status = na;
    mark(d.total_aps_80, na);
    mark(d.total_aps_160, na);
    mark(d.total_aps_80p80, na);
    mark(d.total_aps_320, na);
    mark(d.sub_usability, na);
    mark(d.usage_factors_80, na);
    mark(d.usage_factors_160, na);
    mark(d.usage_factors_80p80, na);
    mark(d.usage_factors_320, na);
    d.usab_pre_grade.status = na;
    d.grade.status = na;
    d.usab_pre_nonpsc.status = na;
    d.nonpsc_factor.status = na;
    // The measured values of the primary and the extension channel do not apply, but
    // measured_sec80 is deliberately left open: the free-time cap of the segment is recorded there
    // and the segment table prints it.
    d.measured_pri = {{na, 0}, {na, false}, {na, 0}};
    d.measured_ext = {{na, 0}, {na, false}, {na, 0}};
    copy_first(decdbginfo, count);
    return 1;
}

// Allocates and initialises one record per candidate. A null result means there were no
// candidates; failures do not reach the caller, because they end the process.
QON_SELDBG_RECORDS qon_seldbg_alloc_decinfo(int count, int32_t band, int32_t phy_spec, int32_t width,
                                            qon_seldbg_init_fn init)
{
    if (count <= 0) {
        return nullptr;   // no candidates, nothing to record
    }
    // The nothrow form returns null instead of throwing, so the failure can be reported with a
    // message before the exit.
    QON_SELDBG_RECORDS recs(new (std::nothrow) QON_SELDBG_DECINFO_T[static_cast<size_t>(count)]);
    if (!recs) {
        fprintf(stderr, "Could not allocate memory for Decision Debug Information Array\n");
        exit(1);
    }
    // init is one of the two record initialisers, chosen by the kind of selection; its contract is
    // to return 1 on success.
    if (init(recs.get(), count, band, phy_spec, width) != 1) {
        fprintf(stderr, "Could not initialize Decision Debug Information Array\n");
        exit(1);
    }
    return recs;
}

// Records are worth their cost if either output would use them: the file when its dump is
// configured, the console when the selector's log level is on.
int qon_seldbg_wanted(const QON_DEV_T* pdev)
{
    return pdev->pconf.enable_seldbg_dump || qon_log_enabled(QON_LOG_DEFAULT, QON_MOD_SELECTOR);
}

// Keeps no records when neither dump is wanted. A selection can create the book unconditionally
// and test kept() for null before it marks and dumps.
qon_seldbg_book::qon_seldbg_book(int count, int32_t band, int32_t phy_spec, int32_t width, qon_seldbg_init_fn init)
    : recs_(qon_seldbg_wanted(qon_get_pdev()) ? qon_seldbg_alloc_decinfo(count, band, phy_spec, width, init)
                                               : nullptr)
{
}

// Copies what the channel list already knows and leaves the results of the checks to the
// evaluator. It does not set the processed flag: the caller must do that, or for_each_row will
// leave a related channel out of the dump.
void qon_seldbg_fill_chaninfo(QON_SELDBG_CHANINFO_T* info, const QON_CHANNEL_T* ch,
                              QON_CHAN_RELATIONSHIP_T relation)
{
    qon_seldbg_set(info->chan, ch->chan_num);
    qon_seldbg_set(info->freq, ch->freq);
    qon_seldbg_set(info->relation, relation);
    // Both fields come from the same count: with num_obss at 3 the dump shows true and 3, with 0
    // it shows false and 0.
    qon_seldbg_set(info->obss_pri_present, ch->num_obss != 0);
    qon_seldbg_set(info->num_obss_pri, ch->num_obss);
    qon_seldbg_set(info->obss_sec20_present, ch->num_sec20 != 0);
    qon_seldbg_set(info->maxregpower, ch->maxregpower);
}

// ------------------------------------------------------------ dump file

// /tmp is shared with every user of the device: never follow a planted
// link, never block on a planted FIFO, and write only into a regular file,
// truncated once it is known to be one. Returns the descriptor, or -1 with
// *err set.
static int open_dump_file(const char* name, int* err)
{
    // O_TRUNC is absent on purpose, as it would act before the file type is known. O_CLOEXEC keeps
    // the descriptor from being inherited by programs the process executes.
    int fd = open(name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    struct stat st {};
    // The current flags are needed to clear O_NONBLOCK alone once the file has proved to be a
    // regular one.
    int flags = fcntl(fd, F_GETFL);
    // The check is made on the descriptor, not on the name, so it concerns the very file that was
    // opened even if the name is changed meanwhile. Anything but a regular file is reported as
    // EINVAL.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *err = EINVAL;
    } else if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ftruncate(fd, 0) != 0) {
        *err = errno;
    } else {
        return fd;
    }
    // The error is already in *err at this point, since close may overwrite errno.
    close(fd);
    return -1;
}

// Opens the configured file, empty, and makes it the target of later dumps. Returns 0 if that
// fails, and then no file is open, not even a previous one.
int qon_init_seldbg_dump(QON_DEV_T* pdev)
{
    assert(pdev != ((void*)0));
    const char* name = pdev->pconf.seldbg_filename;
    assert(name != ((void*)0));

    std::lock_guard<std::mutex> hold(dump_lock);
    // A repeated call replaces the stream, so the old one is closed first; otherwise it would
    // leak.
    if (dump_fp != nullptr) {
        fclose(dump_fp);
        dump_fp = nullptr;
    }
    int err = 0;
    int fd = open_dump_file(name, &err);
    // On success the stream owns the descriptor and fclose will close it. If fdopen fails,
    // ownership stays here, so the descriptor is closed by hand, after errno has been saved.
    if (fd >= 0 && (dump_fp = fdopen(fd, "w")) == nullptr) {
        err = errno;
        close(fd);
    }
    if (dump_fp == nullptr) {
        fprintf(stderr, "Could not open selection debug information file %s. Error=%d\n", name, err);
        return 0;
    }
    // Numbering restarts because the file was truncated and holds no earlier sets.
    record_set = 0;
    return 1;
}

void qon_deinit_seldbg_dump(QON_DEV_T* pdev)
{
    std::lock_guard<std::mutex> hold(dump_lock);
    // Without an open file there is nothing to do, so a second call, or one without a preceding
    // init, has no effect.
    if (dump_fp == nullptr) {
        return;
    }
    FILE* fp = dump_fp;
    // Cleared before closing because the stream may not be used after fclose, whatever it returns.
    dump_fp = nullptr;
    // fclose also writes out what is still buffered, so an error here can mean lost rows. Unlike a
    // failed flush during a dump, it ends the process.
    if (fclose(fp) != 0) {
        // pdev serves only to name the file in the message, which is why it may be null.
        const char* name = (pdev != nullptr && pdev->pconf.seldbg_filename) ? pdev->pconf.seldbg_filename : "<Null>";
        fprintf(stderr, "Could not close selection debug information file %s. Error=%d\n", name, errno);
        exit(1);
    }
}

// ------------------------------------------------------------------ dumps

int qon_seldbg_process(QON_DEV_T* pdev, const QON_SELDBG_DECINFO_T* decdbginfo, int arraysize)
{
    assert(pdev != ((void*)0));
    assert(decdbginfo != ((void*)0));
    // Held across both dumps, so the rows in the file and the table on the console each stay in
    // one piece when several radios select at once.
    std::lock_guard<std::mutex> hold(dump_lock);
    // With the file dump switched off the call counts as successful. With it switched on but no
    // file open the result becomes 0, and the console table is still printed.
    int result = 1;
    if (pdev->pconf.enable_seldbg_dump) {
        result = seldbg_filedump(pdev, decdbginfo, arraysize);
    }
    seldbg_consoledump(decdbginfo, arraysize);
    return result;
}

// Segment selections go to the console only, under the same lock, and the result is 1 in each
// case. pdev is read by the assertion alone, which disappears in builds with NDEBUG; hence the
// attribute.
int qon_cfreq2_seldbg_process([[maybe_unused]] QON_DEV_T* pdev, const QON_SELDBG_DECINFO_T* decdbginfo, int count,
                              int32_t band, int32_t phy_spec)
{
    assert(pdev != ((void*)0));
    std::lock_guard<std::mutex> hold(dump_lock);
    cfreq2_seldbg_consoledump(decdbginfo, count, band, phy_spec);
    return 1;
}

// Gives each record an explicit true or false, so no row shows the mark as "not computed". chosen
// is a lowest or primary channel number as in pri_chan; the segment selector passes -1 when
// nothing was usable, which marks none.
void qon_seldbg_mark_best(QON_SELDBG_DECINFO_T* decdbginfo, int count, int32_t chosen)
{
    for (int i = 0; i < count; i++) {
        // The status test keeps a record whose channel was not set from matching by its zero
        // value.
        qon_seldbg_set(decdbginfo[i].is_best, decdbginfo[i].pri_chan.status == QON_SELDBG_SET &&
                                                  decdbginfo[i].pri_chan.value == chosen);
    }
}

// Marks the winner before dumping, because the dump prints that mark. An empty selection skips the
// dump, which asserts at least one record; a result other than 1 ends the process.
void qon_seldbg_finish(QON_DEV_T* pdev, QON_SELDBG_DECINFO_T* decdbginfo, int count, int32_t chosen)
{
    qon_seldbg_mark_best(decdbginfo, count, chosen);
    if (count > 0 && qon_seldbg_process(pdev, decdbginfo, count) != 1) {
        exit(1);
    }
}
