// qonctl explain and chart on real selection dumps: scenes of the 2.4 GHz
// and 5 GHz selector tables run through the selector with its dump on,
// then read back by the qonctl program; and dumps that are cut off, of
// another version or no dump at all.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "qon_selector.h"
#include "selector_edits.h"
#include "selector_fixture.h"
#include "selector_test_support.h"
#include "test_support.h"

namespace {

using test_support::run_program;
using test_support::run_result;

// Short names for the selector's constants, which keep the table of cases below readable.
constexpr int32_t g24 = QON_BAND_2_4G;
constexpr int32_t g5 = QON_BAND_5G;
constexpr int32_t ac = QON_PHY_SPEC_11AC;
constexpr int32_t axa = QON_PHY_SPEC_11AXA;

// Builds a 2.4 GHz scene: band, PHY and channel list are left at the radio_scene defaults. Only
// channels that differ from a quiet one need an entry.
radio_scene with(std::vector<scene_chan> chans, scene_policy policy = {})
{
    return {.chans = std::move(chans), .policy = policy};
}

// The 5 GHz counterpart. It takes the PHY as well, and a case may pass a short channel list so
// that just those channels become candidates.
radio_scene band5(int32_t phy, std::vector<scene_chan> chans, scene_policy policy = {},
                  std::vector<int32_t> channels = channels_5g())
{
    return {.band = g5, .phy = phy, .channels = std::move(channels), .chans = std::move(chans), .policy = policy};
}

// One selection and what explain must say about it. A candidate missing from rejected is expected
// to be usable, so a new rejection has to be listed. A candidate missing from blamed is expected
// to name no related channel.
struct explain_case {
    const char* name;
    radio_scene scene;
    int32_t width;
    int winner;                                  // 0: none chosen
    const char* why;
    int runner_up;                               // 0: none
    chan_codes rejected;                         // every other candidate: not rejected
    std::vector<std::pair<int, int>> blamed = {};   // candidate, the related channel its reason names
};

// GoogleTest finds this overload through the type's namespace and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const explain_case& c, std::ostream* os)
{
    *os << c.name;
}

// In the tx power case channel 6 beats 1 although its free time is lower, 28500 against 30000,
// because its throughput value is 20 against 17; channel 11 has 25 but only 10000 free. With the
// UNII-3 preference 157 (48900) is the best of 149, 157 and 165 and wins over 36 (50000). Blamed
// channels follow from the width: at 40 plus the extension of 1 is 5, at 40 minus that of 6 is 2.
// The chart test picks a case by index, so insert new ones with care.
const explain_case cases[] = {
    // From the 2.4 GHz table.
    {"ap_on_3_lowers_1_and_6_not_11", with({{.chan = 3, .obss = 1}}), QON_CH_BW_20, 11, "higher_usability", 1, {}},
    {"quiet_first_in_table_order_wins", with({}), QON_CH_BW_20, 1, "tie_first_in_order", 6, {}},
    {"excluded_and_blocked_primaries", with({{.chan = 1, .excluded = true}, {.chan = 6, .blocked = true}}),
     QON_CH_BW_20, 11, "only_usable", 0, {{1, QON_REJ_PRI_EXCL}, {6, QON_REJ_PRI_EXCL}}},
    {"cw_and_noise_floor_reject", with({{.chan = 1, .nf = -80}, {.chan = 11, .intf = QON_INTF_CW}}), QON_CH_BW_20, 6,
     "only_usable", 0, {{1, QON_REJ_PRI_CW}, {11, QON_REJ_PRI_CW}}},
    {"tx_power_throughput_takes_a_close_channel",
     with({{.chan = 1, .free_time = 30000, .txp_tput = 17},
           {.chan = 6, .free_time = 28500, .txp_tput = 20},
           {.chan = 11, .free_time = 10000, .txp_tput = 25}},
          {.rep_txpower_policy = 1}),
     QON_CH_BW_20, 6, "tx_power_preference", 1, {}},
    {"fallback_first_not_excluded",
     with({{.chan = 1, .excluded = true}, {.chan = 6, .sec20 = 1}, {.chan = 11, .sec20 = 1}}), QON_CH_BW_20, 6,
     "fallback", 0, {{1, QON_REJ_PRI_EXCL}, {6, QON_REJ_PRI_ON_SEC20}, {11, QON_REJ_PRI_ON_SEC20}}},
    {"plus_ap_on_extension_and_overlap", with({{.chan = 5, .obss = 1}}), QON_CH_BW_40PLUS, 0, "none", 0,
     {{1, QON_REJ_BND_ON_PRI20}, {6, QON_REJ_OVL_ON_PRI20}}, {{1, 5}, {6, 5}}},
    {"minus_excluded_extension", with({{.chan = 2, .excluded = true}}), QON_CH_BW_40MINUS, 11, "only_usable", 0,
     {{6, QON_REJ_BND_EXCL}}, {{6, 2}}},

    // From the 5 GHz tables.
    {"w20_primary_checks",
     band5(ac,
           {{.chan = 36, .excluded = true},
            {.chan = 40, .blocked = true},
            {.chan = 44, .sec20 = 1},
            {.chan = 48, .edit = sec40_of(1)},
            {.chan = 52, .edit = ocac_pending()},
            {.chan = 60, .edit = sec40_of(0, 1)}},
           {.dfs_domain = 2}),
     QON_CH_BW_20, 56, "tie_first_in_order", 64,
     {{36, QON_REJ_PRI_EXCL},
      {40, QON_REJ_PRI_EXCL},
      {44, QON_REJ_PRI_ON_SEC20},
      {48, QON_REJ_PRI_ON_SEC40},
      {52, QON_REJ_PRI_OCAC},
      {60, QON_REJ_PRI_ON_SEC40},
      {120, QON_REJ_PRI_ETSI},
      {124, QON_REJ_PRI_ETSI},
      {128, QON_REJ_PRI_ETSI}}},
    {"tx_throughput_close_and_stronger",
     band5(ac,
           {{.chan = 36, .free_time = 40000, .txp_tput = 20, .txp_range = 20},
            {.chan = 100, .free_time = 38500, .txp_tput = 30, .txp_range = 24},
            {.chan = 149, .free_time = 38000, .txp_tput = 10, .txp_range = 26}},
           {.rep_txpower_policy = 1}, {36, 100, 149}),
     QON_CH_BW_20, 100, "tx_power_preference", 36, {}},
    {"unii3_the_best_of_unii3",
     band5(axa,
           {{.chan = 36, .free_time = 50000},
            {.chan = 149, .free_time = 48200},
            {.chan = 157, .free_time = 48900},
            {.chan = 165, .free_time = 48100}},
           {.unii3_pref_11ax = 1}, {36, 149, 157, 165}),
     QON_CH_BW_20, 157, "unii3_preference", 36, {}},
    {"w40plus_excluded_secondary", band5(ac, {{.chan = 48, .excluded = true}}, {}, channel_range(36, 64)),
     QON_CH_BW_40PLUS, 36, "tie_first_in_order", 52,
     {{40, QON_REJ_PRI_INCAP}, {44, QON_REJ_BND_EXCL}, {48, QON_REJ_PRI_EXCL}, {56, QON_REJ_PRI_INCAP},
      {64, QON_REJ_PRI_INCAP}},
     {{44, 48}}},
};

// Runs the case's selection with the dump on into `path`.
void select_into(const explain_case& c, const std::string& path)
{
    selector_world w(c.scene);
    // A fatal assertion needs a void function and leaves only this helper, not the test that
    // called it.
    ASSERT_TRUE(w.enable_dump(path));
    // The selector has a separate entry point for 2.4 GHz; the other one takes the band as an
    // argument.
    if (w.band() == g24) {
        qon_select_best_chan_2_4ghz(w.pqon(), c.width);
    } else {
        qon_select_best_chan_5_or_6ghz(w.pqon(), w.band(), c.width, 0, 0, QON_PWR_MODE_MAX);
    }
}

// The number of the band, not its frequency. The --band option accepts both: 1 and 5 mean the same
// band.
std::string band_arg(const radio_scene& s)
{
    return std::to_string(s.band);
}

// Returns a borrowed reference that lives as long as the parent, or null when the key is absent.
// Callers must not release it.
json_object* member(json_object* o, const char* key)
{
    json_object* v = nullptr;
    json_object_object_get_ex(o, key, &v);
    return v;
}

// An absent number reads as 0, which is also how the cases write no winner, no runner-up and no
// related channel.
int int_member(json_object* o, const char* key)
{
    json_object* v = member(o, key);
    return v ? json_object_get_int(v) : 0;
}

// An absent string reads as empty, which matches no text expected here.
std::string string_member(json_object* o, const char* key)
{
    json_object* v = member(o, key);
    return v ? json_object_get_string(v) : "";
}

class Explain : public ::testing::TestWithParam<explain_case> {
protected:
    test_support::temp_dir dir;
    // Built from dir, so it must stay declared after it: members are initialised in the order of
    // declaration.
    std::string dump = dir.path() + "/qonseldebug.csv";
};

TEST_P(Explain, NamesEveryCandidatesReasonAndWhyTheWinnerWon)
{
    const explain_case& c = GetParam();
    select_into(c, dump);
    run_result r = run_program({QONCTL_BIN, "--band", band_arg(c.scene), "explain", "--dump", dump, "--json"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    json_object* o = json_tokener_parse(r.out.c_str());
    ASSERT_NE(o, nullptr) << r.out;

    // The expected codes are the short names that the selector's own function gives, so the table
    // can use the numeric constants.
    std::map<int, std::string> want;
    for (auto [chan, code] : c.rejected) {
        want[chan] = qon_rej_code_short_name(code);
    }
    std::map<int, int> blamed(c.blamed.begin(), c.blamed.end());
    // The dump is also read by the test's own reader, as a second source for the channels, their
    // order and their usability.
    std::vector<dump_row> prim = primary_rows(read_dump_rows(dump));
    json_object* cands = member(o, "candidates");
    // Equal lengths are required before the loop pairs entry i with dump row i.
    ASSERT_EQ(json_object_array_length(cands), prim.size());
    for (size_t i = 0; i < prim.size(); i++) {
        json_object* e = json_object_array_get_idx(cands, i);
        int chan = int_member(e, "channel");
        EXPECT_EQ(std::to_string(chan), prim[i].at("Primary chan"));
        // The lookup asks with count first, because the index operator would insert an empty
        // string for a channel not in the map.
        std::string code = want.count(chan) ? want[chan] : "NotRej";
        EXPECT_EQ(string_member(e, "reason_code"), code) << "channel " << chan;
        EXPECT_EQ(int_member(e, "reason_channel"), blamed.count(chan) ? blamed[chan] : 0) << "channel " << chan;
        // The final usability is compared for usable candidates only.
        if (code == "NotRej") {
            EXPECT_EQ(string_member(e, "reason"), "usable");
            EXPECT_EQ(std::to_string(int_member(e, "usability")), prim[i].at("Final computed usability"));
        }
    }
    // The reason word is compared exactly, while the longer text is printed just to help when it
    // differs.
    json_object* w = member(o, "winner");
    EXPECT_EQ(int_member(w, "channel"), c.winner);
    EXPECT_EQ(string_member(w, "why"), c.why) << string_member(w, "text");
    EXPECT_EQ(int_member(w, "runner_up"), c.runner_up);
    json_object_put(o);

    run_result text = run_program({QONCTL_BIN, "--band", band_arg(c.scene), "explain", "--dump", dump});
    ASSERT_EQ(text.exit_status, 0) << text.err;
    // The plain text names the same winner, for instance "winner: channel 11: " or, when nothing
    // could be chosen, "winner: none: ".
    std::string winner_line = c.winner ? "winner: channel " + std::to_string(c.winner) + ": " : "winner: none: ";
    EXPECT_NE(text.out.find(winner_line), std::string::npos) << text.out;
}

// The case names become part of the test names, so they have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(SelectorScenes, Explain, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<explain_case>& i) { return std::string(i.param.name); });

TEST(ExplainDump, ReadsTheLastSelectionOfTheBandAndItsSpectralVerdicts)
{
    test_support::temp_dir dir;
    std::string dump = dir.path() + "/d.csv";
    selector_world w(with({{.chan = 1, .intf = QON_INTF_MWO}, {.chan = 6, .free_time = 16384}}));
    ASSERT_TRUE(w.enable_dump(dump));
    // Two selections go into one dump, first at 40 MHz and then at 20. Explain has to report the
    // later one, hence record set 2 and width 20 below.
    qon_select_best_chan_2_4ghz(w.pqon(), QON_CH_BW_40PLUS);
    qon_select_best_chan_2_4ghz(w.pqon(), QON_CH_BW_20);
    run_result r = run_program({QONCTL_BIN, "--band", "2.4", "explain", "--dump", dump});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.out.find("2.4 GHz selection (record set 2): PHY 11NG, width 20 MHz, 3 candidates"), std::string::npos)
        << r.out;
    // The leading newline ties the pattern to the start of a line, so channel 1 is not found
    // inside 11. Microwave interference is shown as a verdict while the channel remains usable.
    std::regex ch1(R"(\n1 +\d+ +20 .* MWO +usable)");
    // A free time of 16384 out of 65535 is a quarter, so the line shows 75 % as busy.
    std::regex ch6(R"(\n6 +16384 +20 +0 +\d+ +-95 +75% +clean +usable)");
    EXPECT_TRUE(std::regex_search(r.out, ch1)) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, ch6)) << r.out;

    // The dump holds 2.4 GHz selections alone. Asking for 5 GHz must fail and not fall back to the
    // other band.
    run_result other = run_program({QONCTL_BIN, "--band", "5", "explain", "--dump", dump});
    EXPECT_EQ(other.exit_status, 9);
    EXPECT_NE(other.err.find("no selection of the 5 GHz band recorded"), std::string::npos) << other.err;
}

// On a terminal explain shows how much of the dump it has read, erased
// before its result; through a pipe the result alone.
TEST(ExplainDump, ShowsReadingProgressOnATerminalOnly)
{
    test_support::temp_dir dir;
    std::string dump = dir.path() + "/d.csv";
    selector_world w(band5(ac, {}, {}, channel_range(36, 165)));
    ASSERT_TRUE(w.enable_dump(dump));
    // Counts the lines by reading the file again, so it sees what the latest selection has added.
    auto lines = [&dump] {
        std::string text = read_file(dump);
        return std::count(text.begin(), text.end(), '\n');
    };
    // Repeats the selection until the dump is long enough for reading it to pass through
    // percentages between the first and the last.
    while (lines() < 3000) {
        qon_select_best_chan_5_or_6ghz(w.pqon(), w.band(), QON_CH_BW_80, 0, 0, QON_PWR_MODE_MAX);
    }
    const std::vector<std::string> explain = {QONCTL_BIN, "--band", "5", "explain", "--dump", dump};

    run_result tty = test_support::run_on_terminal(explain);
    ASSERT_EQ(tty.exit_status, 0) << tty.out;
    const std::string erase = "\r\033[K";
    const std::string line = "qonctl: reading " + dump + ": 0 s, ";
    EXPECT_EQ(tty.out.rfind(erase + line + "0 %", 0), 0u) << tty.out.substr(0, 200);
    // Matches 1 to 99 but not 100, so at least one state between the start and the end must have
    // been drawn.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(tty.out, m, std::regex(R"(\d+ s, ([1-9][0-9]?) %)"))) << tty.out.substr(0, 400);
    size_t result = tty.out.find("5 GHz selection (record set ");
    ASSERT_NE(result, std::string::npos);
    // The result must follow the erase sequence directly, and the next check shows that no
    // progress comes after it.
    EXPECT_EQ(tty.out.compare(result - erase.size(), erase.size(), erase), 0);
    EXPECT_EQ(tty.out.find("qonctl: reading", result), std::string::npos);

    run_result piped = run_program(explain);
    ASSERT_EQ(piped.exit_status, 0) << piped.err;
    EXPECT_EQ(piped.out.rfind("5 GHz selection (record set ", 0), 0u) << piped.out.substr(0, 200);
    EXPECT_EQ(piped.out.find('\r'), std::string::npos);
    EXPECT_EQ(piped.err, "");
}

// ------------------------------------------------------------ bad dumps

struct bad_dump {
    const char* name;
    // Works on a freshly written dump and not on a stored sample, so the damage is always done to
    // the current format.
    std::function<std::string(const std::string& good)> make;   // the file's content from a good dump
    const char* message;
};

// n must not be larger than the text, since the subtraction is unsigned and would wrap.
std::string without_last_bytes(const std::string& s, size_t n)
{
    return s.substr(0, s.size() - n);
}

// The message is the part of the error that tells one kind of damage from another. The binary
// sample gives its length of 7 explicitly, because its zero bytes would otherwise end the string,
// and its literal is split so that the E is not read as a further hex digit.
const bad_dump bad_dumps[] = {
    {"empty", [](const std::string&) { return std::string(); }, "empty: qon has recorded no selection yet"},
    {"cut_mid_line", [](const std::string& g) { return without_last_bytes(g, 20); }, "cut off: its last line"},
    {"cut_at_a_field",
     [](const std::string& g) {
         // Drops the newline, then cuts after the second comma from the end, not counting one in
         // last place. A last line "1,2,3,4" becomes "1,2," with a newline: it ends properly but
         // has too few fields, unlike the case cut in mid line.
         std::string s = without_last_bytes(g, 1);
         return s.substr(0, s.rfind(',', s.rfind(',', s.size() - 2) - 1) + 1) + "\n";
     },
     "fields where the header has"},
    {"another_version",
     [](const std::string& g) {
         std::string s = g;
         // The first match lies in the header, so the column loses its name while the data rows
         // keep their values.
         size_t at = s.find("Final computed usability,");
         return s.erase(at, std::string("Final computed usability,").size());
     },
     "a dump of another version of qon (no column 'Final computed usability')"},
    {"no_header", [](const std::string& g) { return g.substr(g.find('\n') + 1); }, "line 1 is not its header"},
    {"binary", [](const std::string&) { return std::string("\x7f" "ELF\0\0\n", 7); }, "binary data"},
    {"bad_record_set", [](const std::string& g) {
         std::string s = g;
         // Overwrites the first character after the header, where the first row's record set
         // number begins.
         return s.replace(s.find('\n') + 1, 1, "x");
     },
     "no record set number"},
};

class ExplainBadDump : public ::testing::TestWithParam<bad_dump> {};

TEST_P(ExplainBadDump, IsAClearErrorNeverACrash)
{
    test_support::temp_dir dir;
    std::string good = dir.path() + "/good.csv";
    {
        // The inner block destroys the selector world before its dump is read back.
        selector_world w(with({}));
        ASSERT_TRUE(w.enable_dump(good));
        qon_select_best_chan_2_4ghz(w.pqon(), QON_CH_BW_20);
    }
    std::string path = dir.path() + "/bad.csv";
    // The unnamed stream is closed at the end of the statement, so the content is on disk before
    // the program starts. Binary mode keeps the bytes as they are.
    std::ofstream(path, std::ios::binary) << GetParam().make(read_file(good));
    // Both commands read the dump and must report the same error. The output option is there
    // because chart requires it.
    for (const char* command : {"explain", "chart"}) {
        run_result r = run_program({QONCTL_BIN, command, "--dump", path, "-o", dir.path() + "/c.svg"});
        // A signal number of 0 means the program ended by itself and did not crash.
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.exit_status, 9) << command;
        EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << command << ": " << r.err;
        EXPECT_EQ(r.out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ExplainBadDump, ::testing::ValuesIn(bad_dumps),
                         [](const ::testing::TestParamInfo<bad_dump>& i) { return std::string(i.param.name); });

TEST(ExplainBadDump, MissingFileOrDirectory)
{
    test_support::temp_dir dir;
    run_result missing = run_program({QONCTL_BIN, "explain", "--dump", dir.path() + "/none.csv"});
    EXPECT_EQ(missing.exit_status, 9);
    EXPECT_NE(missing.err.find("none.csv: No such file or directory"), std::string::npos) << missing.err;
    run_result directory = run_program({QONCTL_BIN, "explain", "--dump", dir.path()});
    EXPECT_EQ(directory.exit_status, 9);
    EXPECT_NE(directory.err.find("not a regular file"), std::string::npos) << directory.err;
    run_result words = run_program({QONCTL_BIN, "explain", "extra"});
    EXPECT_EQ(words.exit_status, 2);
    run_result no_output = run_program({QONCTL_BIN, "chart", "--dump", dir.path() + "/none.csv"});
    // The same missing file as above, but the exit status is 2 and not 9: the absent output option
    // is found before the dump is opened.
    EXPECT_EQ(no_output.exit_status, 2);
}

// ---------------------------------------------------------------- chart

struct svg_bar {
    int channel;
    long usability;
    std::string reason;
    // Height and colour are taken from the drawing itself, the fields before them from the data
    // attributes, so the two can be checked against each other.
    double height;
    std::string fill;
};

std::vector<svg_bar> bars_of(const std::string& svg)
{
    // The pattern fixes the order and form of the attributes. A bar written differently is not
    // matched and shows up as a wrong number of bars. The raw strings need a delimiter of their
    // own, because the pattern contains a closing parenthesis followed by a quote.
    std::regex bar(R"re(<rect class="bar" data-channel="(\d+)" data-usability="(\d+)" data-reason="(\w+)" x="\d+" )re"
                   R"re(y="[\d.]+" width="\d+" height="([\d.]+)" fill="(#[0-9a-f]{6})")re");
    std::vector<svg_bar> out;
    for (std::sregex_iterator it(svg.begin(), svg.end(), bar), end; it != end; ++it) {
        const std::smatch& m = *it;
        out.push_back({std::stoi(m[1]), std::stol(m[2]), m[3], std::stod(m[4]), m[5]});
    }
    return out;
}

TEST(Chart, BarsFollowTheDump)
{
    test_support::temp_dir dir;
    const explain_case& c = cases[8];   // w20_primary_checks: many reasons
    // The case is picked by its index, so this stops the test if the table has been reordered.
    ASSERT_STREQ(c.name, "w20_primary_checks");
    std::string dump = dir.path() + "/d.csv";
    select_into(c, dump);
    std::string svg_path = dir.path() + "/channels-5g.svg";
    run_result r = run_program({QONCTL_BIN, "--band", "5", "chart", "--dump", dump, "-o", svg_path});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::string svg = read_file(svg_path);

    std::vector<dump_row> prim = primary_rows(read_dump_rows(dump));
    std::vector<svg_bar> bars = bars_of(svg);
    // Bars and dump rows are paired by index in the loop, so their numbers have to agree first.
    ASSERT_EQ(bars.size(), prim.size());
    std::map<std::string, std::string> fill_of_reason;
    std::map<std::string, std::string> reason_of_fill;
    for (size_t i = 0; i < bars.size(); i++) {
        const dump_row& row = prim[i];
        const svg_bar& b = bars[i];
        EXPECT_EQ(std::to_string(b.channel), row.at("Primary chan"));
        bool rejected = row.at("Rejection Status/Reason") != "Not rejected";
        if (!rejected) {
            long u = std::stol(row.at("Final computed usability"));
            EXPECT_EQ(b.usability, u);
            // The full scale of 65535 is 240 units high, so 32768 gives 120.0. The tolerance of
            // 0.06 leaves room for a height rounded to one decimal.
            EXPECT_NEAR(b.height, static_cast<double>(u) * 240 / 65535, 0.06) << b.channel;
        } else {
            EXPECT_GT(b.height, 0.0) << "a rejected bar still shows its colour";
        }
        EXPECT_EQ(b.reason == "NotRej", !rejected) << b.channel;
        // One colour per reason, and the usable one differs from every rejection's.
        auto [it, fresh] = fill_of_reason.emplace(b.reason, b.fill);
        EXPECT_EQ(it->second, b.fill);
        // Two rejection reasons may share a colour. It is a failure only if one of the two is the
        // usable mark, and both orders are covered: the usable bar first or the rejected one
        // first.
        if (fresh && reason_of_fill.count(b.fill) && (b.reason == "NotRej" || reason_of_fill[b.fill] == "NotRej")) {
            ADD_FAILURE() << "usable and rejected bars share " << b.fill;
        }
        // Keeps the first reason seen for a colour; a later one with the same fill does not
        // replace it.
        reason_of_fill.emplace(b.fill, b.reason);
    }
    // The winner marked once, over its bar; one legend entry per reason.
    std::regex winner(R"re(<text class="winner" data-channel="(\d+)")re");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(svg, m, winner));
    // Channel 56 is the winner that the same case expects from explain.
    EXPECT_EQ(m[1], "56");
    size_t legends = 0;
    for (size_t at = svg.find("class=\"legend\""); at != std::string::npos; at = svg.find("class=\"legend\"", at + 1)) {
        legends++;
    }
    // The reasons collected from the bars must equal the legend entries in number, so the legend
    // lists neither unused nor repeated ones.
    EXPECT_EQ(legends, fill_of_reason.size());
    for (const char* words : {"Primary excluded by external entity", "Primary channel is OCAC incomplete", "usable"}) {
        // With the angle bracket in front and the closing tag behind, the words must be the whole
        // content of a text element and not part of a longer one.
        EXPECT_NE(svg.find(std::string(">") + words + "</text>"), std::string::npos) << words;
    }
    // Neighbour counts under the axis: channel 44 carries the one secondary.
    std::regex aps(R"re(<text class="aps" data-channel="(\d+)"[^>]*>(\d+)</text>)re");
    // One count per candidate, so a channel without neighbours needs its label too.
    EXPECT_EQ(std::distance(std::sregex_iterator(svg.begin(), svg.end(), aps), std::sregex_iterator()),
              static_cast<long>(prim.size()));

    // Drawing the file with a real SVG renderer is an extra check, made only where the tool is
    // installed; elsewhere the test passes without it.
    if (test_support::run_program({"sh", "-c", "command -v rsvg-convert"}).exit_status == 0) {
        std::string png = dir.path() + "/c.png";
        run_result render = run_program({"rsvg-convert", "-o", png, svg_path});
        EXPECT_EQ(render.exit_status, 0) << render.err;
        // A PNG file starts with the byte 0x89 and then these three letters, hence the offset of
        // 1.
        EXPECT_EQ(read_file(png).substr(1, 3), "PNG");
    }
}

}  // namespace
