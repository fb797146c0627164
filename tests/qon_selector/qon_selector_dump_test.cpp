// Decision records and the selection dump: the CSV file (header, rows,
// record-set numbers, how the file is opened) and the console table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "qon_log.h"
#include "qon_selector.h"
#include "selector_fixture.h"
#include "selector_test_support.h"
#include "test_support.h"

namespace {

// Runs channel selections on small made-up radios and checks what they leave behind: the CSV dump,
// the console table and the starting state of decision records. The dump tests build a
// selector_world, open the file with enable_dump and then select, because the header and the rows
// come from the selection, not from the opening. The file is read back as raw lines, as cells, or
// as rows keyed by column name. This literal is the whole header of 62 columns; the hand-built row
// below depends on its order, and like that row it ends in a comma.
const char golden_header[] =
    "Record Set No.,Primary chan,Primary freq,Band,PHY Spec,Width (MHz),Related chan,Related chan freq,Relation,"
    "Incapable of PHY Spec/Width?,Excluded?,OBSS APs with pri on chan?,No. of OBSS APs with pri on chan,"
    "Any OBSS APs with sec20 on chan?,Any OBSS APs with sec40 on chan?,Noise Floor (dBm),"
    "Noise Floor Threshold (dBm),Max regulatory power (dBm),ETSI Weather Radar channel?,Off-Channel CAC Pending?,"
    "CW Inf found?,Microwave Inf found?,FHSS Inf found?,FHSS Degrade Factor,MWO Degrade Factor,"
    "All related chans processed?,Baseline usability,Total APs (For width < 80),"
    "Total APs affecting 20/40MHz PPDUs (width=80),Total APs affecting 80MHz PPDUs (width=80),"
    "Total APs affecting 20/40MHz PPDUs (width=160),Total APs affecting 80MHz PPDUs (width=160),"
    "Total APs affecting 160MHz PPDUs (width=160),"
    "Total APs affecting 20/40MHz PPDUs (width=80+80; pri80 selection),"
    "Total APs affecting 80MHz PPDUs (width=80+80; pri80 selection),Sub-usability - 20/40MHz PPDU Tx,"
    "Sub-usability - 80MHz PPDU Tx,Sub-usability - 160MHz PPDU Tx,Usage factor - 20/40MHz PPDU Tx (width=80),"
    "Usage factor - 80MHz PPDU Tx (width=80,Usage factor - 20/40MHz PPDU Tx (width=160),"
    "Usage factor - 80MHz PPDU Tx (width=160),Usage factor - 160MHz PPDU Tx (width=160),"
    "Usage factor - 20/40MHz PPDU Tx (width=80+80; pri80 selection),"
    "Usage factor - 80MHz PPDU Tx (width=80+80; pri80 selection),"
    "Computed usability prior to application of primary 20 MHz channel performance grade,"
    "Primary 20 MHz channel performance grade,"
    "Computed usability prior to application of 6 GHz non-PSC channel penalization,"
    "6 GHz non-PSC channel penalization factor (percentage),Pre-adjustment computed usability,"
    "Pre-penalization measured usability,Is penalized?,Final measured usability,"
    "Pre-penalization measured usability - ext chan,Is ext chan penalized?,Final measured usability - ext chan,"
    "Pre-penalization measured usability - 80+80 Mhz sec80,"
    "Is 80+80 MHz sec80 (first chan from left) penalized?,Final measured usability - 80+80 MHz; sec80,"
    "Final computed usability,Rejection Status/Reason,Is best chan?,";

// A 20 MHz selection whose channel 6 is excluded and whose channel 1 has a
// neighbour on channel 2.
radio_scene excluded_six()
{
    // The neighbour sits on channel 2, so primary 1 meets it through a related row, while the
    // exclusion of 6 gives a primary that is rejected early.
    return {.chans = {{.chan = 2, .obss = 1}, {.chan = 6, .excluded = true}}};
}

class SelectionDump : public ::testing::Test {
protected:
    // Must stay above path, whose initialiser calls dir.path(); members are initialised in
    // declaration order.
    test_support::temp_dir dir;
    std::string path = dir.path() + "/qonseldebug.csv";
};

TEST_F(SelectionDump, HeaderIsOneGoldenLine)
{
    selector_world w(excluded_six());
    ASSERT_TRUE(w.enable_dump(path));
    qon_select_best_chan_2_4ghz(w.pqon(), QON_CH_BW_20);
    std::vector<std::string> lines = split_lines(read_file(path));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], golden_header);
}

TEST_F(SelectionDump, RejectedPrimaryIsNotComputedAfterItsRejection)
{
    selector_world w(excluded_six());
    ASSERT_TRUE(w.enable_dump(path));
    qon_select_best_chan_2_4ghz(w.pqon(), QON_CH_BW_20);
    std::string row;
    // rfind with position 0 tests for a prefix. Related rows repeat the primary's number and
    // frequency, so they would match as well, and the last match is kept: a related row written
    // after the rejected primary would replace it here and fail the comparison.
    for (const std::string& line : split_lines(read_file(path))) {
        if (line.rfind("1,6,2437,", 0) == 0) {
            row = line;
        }
    }
    const std::string nc = "Not computed,";
    const std::string na = "Not applicable,";
    // The row shows how far the work got before the rejection. Exclusion, neighbour counts and
    // regulatory power hold values, while capability, noise floor and interference are still not
    // computed. Sec40, weather radar and off-channel CAC cannot apply to this 2.4 GHz case and so
    // read differently from items that were merely not reached.
    std::string expected = "1,6,2437,2.4 GHz,11NG,20,6,2437,Primary itself," + nc + "True,False,0,False," + na +
                           nc + nc + "20," + na + na + nc + nc + nc + nc + nc + "False," + nc + nc;
    for (int i = 0; i < 7; i++) {
        expected += nc;   // the totals of wider widths
    }
    expected += nc + nc + nc;   // sub-usabilities
    for (int i = 0; i < 7; i++) {
        expected += na;   // usage factors
    }
    expected += nc + nc + na + na + nc;   // grade, non-PSC, pre-adjustment
    // Three groups of three, for the primary, the extension channel and the secondary 80 MHz
    // segment: value before penalty, penalty flag, final value.
    for (int i = 0; i < 9; i++) {
        expected += nc;   // measured values
    }
    expected += nc + "Primary excluded by external entity,False,";
    EXPECT_EQ(row, expected);
}

// A related row fills the columns up to the MWO degrade factor, the 25th; the rest describe the
// primary as a whole and are padded. The padding is spelled "Not Applicable" with a capital A,
// whereas a field whose status is not applicable prints "Not applicable", so the two texts are not
// interchangeable in comparisons.
TEST_F(SelectionDump, RelatedRowsCarryTwentyFiveColumns)
{
    selector_world w(excluded_six());
    ASSERT_TRUE(w.enable_dump(path));
    qon_select_best_chan_2_4ghz(w.pqon(), QON_CH_BW_20);
    std::vector<dump_row> rows = read_dump_rows(path);
    const dump_row* related = nullptr;
    // The pointer refers into rows, so rows must not be changed or go out of scope before the last
    // check on related.
    for (const dump_row& r : rows) {
        if (r.at("Primary chan") == "1" && r.at("Related chan") == "2") {
            related = &r;
        }
    }
    ASSERT_NE(related, nullptr);
    EXPECT_EQ(related->at("Relation"), "Overlapping channel");
    EXPECT_EQ(related->at("No. of OBSS APs with pri on chan"), "1");
    EXPECT_EQ(related->at("MWO Degrade Factor"), "Not required");
    EXPECT_EQ(related->at("Baseline usability"), "Not Applicable");
    EXPECT_EQ(related->at("Is best chan?"), "Not Applicable");

    std::vector<std::string> cells = split_cells(split_lines(read_file(path))[2]);
    ASSERT_EQ(cells.size(), 62u);
    // Index 25 is "All related chans processed?", the first column after the 25 that a related row
    // fills.
    for (size_t i = 25; i < cells.size(); i++) {
        EXPECT_EQ(cells[i], "Not Applicable") << i;
    }
}

// Traces one usability through its steps, each cut to an integer. Two APs share the channel, so
// 65535 / 2 = 32767; the microwave factor leaves 32767 x 40 / 100 = 13106; the grade leaves 13106
// x 90 / 100 = 11795. Applying the 40 before the division would give 13107, so the order of the
// steps matters. The measured value is the free time, 20000, and the final result is the lower
// 11795.
TEST_F(SelectionDump, PrimaryRowHoldsTheComputation)
{
    selector_world w({.chans = {{.chan = 1, .free_time = 20000, .intf = QON_INTF_MWO, .baseline = 65535, .grade = 90},
                                {.chan = 3, .obss = 1}}});
    ASSERT_TRUE(w.enable_dump(path));
    // Channel 11 wins, which is why the row of channel 1 must say False under "Is best chan?".
    ASSERT_EQ(qon_select_best_chan_2_4ghz(w.pqon(), QON_CH_BW_20), 11);
    dump_row one = primary_rows(read_dump_rows(path))[0];
    const std::pair<const char*, const char*> expected[] = {
        {"Primary chan", "1"},
        {"Baseline usability", "65535"},
        {"Total APs (For width < 80)", "2"},
        {"Microwave Inf found?", "True"},
        {"MWO Degrade Factor", "40"},
        {"FHSS Degrade Factor", "Not required"},
        {"Computed usability prior to application of primary 20 MHz channel performance grade", "13106"},
        {"Primary 20 MHz channel performance grade", "90"},
        {"Pre-adjustment computed usability", "11795"},
        {"Final measured usability", "20000"},
        {"Is penalized?", "False"},
        {"Final computed usability", "11795"},
        {"Noise Floor Threshold (dBm)", "-85"},
        {"All related chans processed?", "True"},
        {"Is best chan?", "False"},
    };
    for (auto [column, value] : expected) {
        EXPECT_EQ(one.at(column), value) << column;
    }
}

TEST_F(SelectionDump, TwoSelectionsGiveSetsOneAndTwo)
{
    selector_world w(excluded_six());
    ASSERT_TRUE(w.enable_dump(path));
    qon_select_best_chan_2_4ghz(w.pqon(), QON_CH_BW_20);
    // The second selection goes to the same open file, so it appends a set with its own header
    // instead of starting over.
    qon_select_best_chan_2_4ghz(w.pqon(), QON_CH_BW_40PLUS);
    int headers = 0;
    std::vector<std::string> sets;
    for (const std::string& line : split_lines(read_file(path))) {
        if (line == golden_header) {
            headers++;
        } else {
            // A set number is recorded when it differs from the one before it. Rows of the two
            // sets mixed together would give a longer list such as 1, 2, 1 and fail, which a plain
            // collection of distinct numbers would not notice.
            std::string set = split_cells(line)[0];
            if (sets.empty() || sets.back() != set) {
                sets.push_back(set);
            }
        }
    }
    EXPECT_EQ(headers, 2);
    EXPECT_EQ(sets, (std::vector<std::string>{"1", "2"}));
}

TEST_F(SelectionDump, ReopeningTruncatesAndRestartsTheNumbering)
{
    selector_world w(excluded_six());
    ASSERT_TRUE(w.enable_dump(path));
    qon_select_best_chan_2_4ghz(w.pqon(), QON_CH_BW_20);
    // Opening the same path again must both empty the file and reset the counter. Without the
    // first there would be two headers, and without the second the new rows would start at 2.
    ASSERT_TRUE(w.enable_dump(path));
    qon_select_best_chan_2_4ghz(w.pqon(), QON_CH_BW_20);
    std::vector<std::string> lines = split_lines(read_file(path));
    EXPECT_EQ(lines[0], golden_header);
    EXPECT_EQ(split_cells(lines[1])[0], "1");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(golden_header)), 1);
}

TEST_F(SelectionDump, NewFileIsARegularFileOfMode0644)
{
    // The process mask is cleared so that the mode seen is the one the dump asked for. With a
    // usual mask of 022, a request for 0666 would also end as 0644 and the test could not tell
    // them apart.
    mode_t old_mask = umask(0);
    selector_world w({});
    bool opened = w.enable_dump(path);
    // Restored before the first assertion, because a failing ASSERT leaves the function and the
    // mask belongs to the whole process.
    umask(old_mask);
    ASSERT_TRUE(opened);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(SelectionDump, PlantedLinkIsNotFollowed)
{
    // The stream below lives in its own block so that its text is flushed and the file closed
    // before the dump is tried.
    std::string target = dir.path() + "/target";
    { std::ofstream(target) << "keep me"; }
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    selector_world w({});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(w.enable_dump(path));
    std::string err = testing::internal::GetCapturedStderr();
    // ELOOP is the error open gives for a symbolic link when told not to follow one, so the number
    // in the message shows that the link itself caused the refusal.
    EXPECT_EQ(err, "Could not open selection debug information file " + path + ". Error=" + std::to_string(ELOOP) +
                       "\n");
    // An open that followed the link and truncated would have emptied the target even if it was
    // refused afterwards.
    EXPECT_EQ(read_file(target), "keep me");
}

TEST_F(SelectionDump, FifoAndDirectoryAreRefusedWithoutBlocking)
{
    // A plain write-only open of a FIFO waits until someone reads from it. Nobody does here, so an
    // implementation that waits would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    selector_world w({});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(w.enable_dump(path));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Could not open selection debug information file"),
              std::string::npos);

    std::string sub = dir.path() + "/sub";
    std::filesystem::create_directory(sub);
    // The message is captured to keep it out of the test output; for the directory the refusal
    // alone is checked.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(w.enable_dump(sub));
    testing::internal::GetCapturedStderr();
}

TEST_F(SelectionDump, ExistingRegularFileIsTruncated)
{
    { std::ofstream(path) << "old contents that must go\n"; }
    selector_world w({});
    ASSERT_TRUE(w.enable_dump(path));
    // The file is empty rather than holding a header, since the header is written with each
    // selection.
    EXPECT_EQ(read_file(path), "");
}

TEST(SelectionDumpFailure, EnabledDumpWithoutAFileEndsTheProcess)
{
    // The statement runs in a child process, so the exit and the changes to the global device stay
    // there. The dump flag is set directly, without enable_dump, which gives the state "enabled
    // but no file open". The text is matched against the child's stderr.
    EXPECT_EXIT(
        {
            selector_world w({});
            qon_get_pdev()->pconf.enable_seldbg_dump = 1;
            qon_select_best_chan_2_4ghz(w.pqon(), QON_CH_BW_20);
        },
        ::testing::ExitedWithCode(1), "Selection debug info dump file handle is NULL");
}

TEST(SelectionDumpFailure, RecordsThatCannotBeInitialisedEndTheProcess)
{
    // An invalid band makes the initialiser return 0, and the allocator answers that by ending the
    // process. A count of zero is handled differently: it returns a null handle.
    EXPECT_EXIT(qon_seldbg_alloc_decinfo(3, QON_BAND_INVALID, QON_PHY_SPEC_11NG, QON_CH_BW_20),
                ::testing::ExitedWithCode(1), "Could not initialize Decision Debug Information Array");
}

TEST(SelectionDumpOff, NothingWrittenAndSuccess)
{
    selector_world w({});
    QON_SELDBG_RECORDS recs = qon_seldbg_alloc_decinfo(1, QON_BAND_2_4G, QON_PHY_SPEC_11NG, QON_CH_BW_20);
    testing::internal::CaptureStdout();
    // With neither the dump nor the console output switched on, processing still reports success
    // with 1, so callers cannot read that result as proof that something was written.
    EXPECT_EQ(qon_seldbg_process(qon_get_pdev(), recs.get(), 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SelectionConsole, LegendBoxAndTable)
{
    // The module bitmap switches on the console table; no dump file is opened.
    selector_world w({.chans = {{.chan = 6, .excluded = true}}, .policy = {.debug_module_bitmap = QON_MOD_SELECTOR}});
    testing::internal::CaptureStdout();
    qon_select_best_chan_2_4ghz(w.pqon(), QON_CH_BW_20);
    std::string out = testing::internal::GetCapturedStdout();
    for (const char* text : {
             "\nqon: Legend and Notes for selection debug info:\n-----------------------------------------------\n",
             "Channel Relationships",
             "Self : Primary itself",
             "T: True",
             "Set: Is set and valid",
             "\nRejection reasons\n",
             "qon: PriExcl   : Primary excluded by external entity\n",
             "qon: Inval Code" /* never a code: must not appear */,
         }) {
        // This entry is tested the other way round: its text must be absent from the output.
        if (std::string(text) == "qon: Inval Code") {
            EXPECT_EQ(out.find(text), std::string::npos);
        } else {
            EXPECT_NE(out.find(text), std::string::npos) << text;
        }
    }
    EXPECT_NE(out.find("qon: Pri Chan      : Primary Channel\n"), std::string::npos);
    EXPECT_NE(out.find("qon: PHY Spec      : 11NG"), std::string::npos);
    EXPECT_NE(out.find("qon: Desired b/w   : 20 "), std::string::npos);
    // The rule spans the table without its closing bar: 22 columns of 5 characters, one of 10 and
    // the 22 bars between them make 110 + 10 + 22 = 142. Adding a column changes this number.
    EXPECT_NE(out.find("qon: " + std::string(142, '-') + "\n"), std::string::npos);
    EXPECT_NE(out.find("qon: Pri  |Reltd|Reltn|Incap|Excld|OBSS |Sec20|Sec40|NF   |NF   |Reg  |Wthr |OCAC |CW   |"
                       "MWO  |FHSS |Pri20|lized|Msrd |Usab |Usab |Code      |Chan |\n"),
              std::string::npos);
    // Same facts as the CSV row of an excluded primary, in short form: capability not computed
    // (NC), excluded true (T).
    EXPECT_NE(out.find("qon: 6    |6    |Self |NC   |T    |"), std::string::npos);
    EXPECT_NE(out.find("|PriExcl   |F    |"), std::string::npos);
    EXPECT_NE(out.find("Channel 6 - statistics from scan:\n"), std::string::npos);
    // The label has 43 characters and is padded with blanks to 61, so that the colons of the
    // statistics line up.
    std::string label = "Total OBSS APs with primary on this channel";
    label.resize(61, ' ');
    EXPECT_NE(out.find("qon: " + label + ":0\n"), std::string::npos);
    EXPECT_NE(out.find(" chan:  1  usability:65535\n"), std::string::npos);
}

TEST(SelectionConsole, SecondarySegmentTable)
{
    selector_world w({.policy = {.debug_module_bitmap = QON_MOD_SELECTOR}});
    // The records are filled by hand instead of by a selection, which needs the initialiser for
    // second-segment records passed as the last argument.
    QON_SELDBG_RECORDS recs = qon_seldbg_alloc_decinfo(2, QON_BAND_5G, QON_PHY_SPEC_11AC, QON_CH_BW_80_PLUS_80,
                                                       qon_init_cfreq2_seldbg_decinfo);
    qon_seldbg_set(recs[0].pri_chan, 100);
    qon_seldbg_set(recs[1].pri_chan, 149);
    // The best record is the second one, so a heading that simply took the first would name 100
    // and fail.
    qon_seldbg_set(recs[1].is_best, true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(qon_cfreq2_seldbg_process(qon_get_pdev(), recs.get(), 2, QON_BAND_5G, QON_PHY_SPEC_11AC), 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("qon: Secondary 80 MHz segment: 149"), std::string::npos);
    EXPECT_NE(out.find("qon: Band          : 5 GHz"), std::string::npos);
    EXPECT_NE(out.find("qon: " + std::string(88, '-') + "\n"), std::string::npos);
    EXPECT_NE(out.find("qon: 149  |"), std::string::npos);
}

struct init_case {
    const char* name;
    int32_t band;
    // Expected statuses, in the order used by the positional initialisers of the table below; a
    // field moved here must be moved there too.
    QON_SELDBG_FSTATUS_T sec40, ocac_pri, ocac_rel, mwo, fhss, mwo_factor, usage_factor, nonpsc;
};

class DecisionInit : public ::testing::TestWithParam<init_case> {};

TEST_P(DecisionInit, ItemsThatCannotApplyStartNotApplicable)
{
    const init_case& c = GetParam();
    QON_SELDBG_DECINFO_T rec{};
    ASSERT_EQ(qon_init_seldbg_decinfo(&rec, 1, c.band, QON_PHY_SPEC_11AXA, QON_CH_BW_80), 1);
    EXPECT_EQ(rec.band.status, QON_SELDBG_SET);
    EXPECT_EQ(rec.width.value, QON_CH_BW_80);
    // The rejection code and the "all processed" flag start with real values, not as "not
    // computed". That is why a primary rejected early prints False for the latter, while its
    // untouched fields print "Not computed".
    EXPECT_EQ(rec.rej_code.status, QON_SELDBG_SET);
    EXPECT_EQ(rec.rej_code.value, QON_REJ_NOT_REJ);
    EXPECT_EQ(rec.all_relchans_processed.status, QON_SELDBG_SET);
    EXPECT_FALSE(rec.all_relchans_processed.value);
    EXPECT_EQ(rec.is_best.status, QON_SELDBG_NOT_COMPUTED);
    EXPECT_EQ(rec.prichaninfo.obss_sec40_present.status, c.sec40);
    // An entry far into the array is checked as well as entry 0, so an initialiser that stops
    // after the first related channel is caught.
    EXPECT_EQ(rec.relchaninfo[17].obss_sec40_present.status, c.sec40);
    EXPECT_EQ(rec.prichaninfo.ocac_pending.status, c.ocac_pri);
    EXPECT_EQ(rec.relchaninfo[0].ocac_pending.status, c.ocac_rel);
    EXPECT_EQ(rec.prichaninfo.mwo_found.status, c.mwo);
    EXPECT_EQ(rec.prichaninfo.fhss_found.status, c.fhss);
    EXPECT_EQ(rec.mwo_degrade_factor.status, c.mwo_factor);
    // The record was made for 80 MHz, yet the factors for 160 MHz are expected as "not computed"
    // in 5 and 6 GHz: the start status follows the band, not the width.
    EXPECT_EQ(rec.usage_factors_160[2].status, c.usage_factor);
    EXPECT_EQ(rec.nonpsc_factor.status, c.nonpsc);
    EXPECT_EQ(rec.usab_pre_nonpsc.status, c.nonpsc);
}

constexpr QON_SELDBG_FSTATUS_T NC = QON_SELDBG_NOT_COMPUTED;
constexpr QON_SELDBG_FSTATUS_T NA = QON_SELDBG_NOT_APPLICABLE;
constexpr QON_SELDBG_FSTATUS_T NU = QON_SELDBG_NOT_USED;

// The bands differ in what can apply. Microwave items start open in 2.4 GHz alone, and the non-PSC
// items in 6 GHz alone. In 6 GHz the CAC item is not applicable for the primary but open for
// related channels, which is why the case holds two separate values for it.
INSTANTIATE_TEST_SUITE_P(Bands, DecisionInit,
                         ::testing::Values(init_case{"band24", QON_BAND_2_4G, NA, NA, NA, NC, NC, NC, NA, NA},
                                           init_case{"band5", QON_BAND_5G, NC, NC, NC, NA, NU, NA, NC, NA},
                                           init_case{"band6", QON_BAND_6G, NC, NA, NC, NA, NU, NA, NC, NC}),
                         case_name());

TEST(DecisionInitRefusal, NoRecordsOrNoBand)
{
    // The initialiser refuses by returning 0 and leaves the decision to its caller, unlike the
    // allocator, which exits on the same invalid band.
    QON_SELDBG_DECINFO_T rec{};
    EXPECT_EQ(qon_init_seldbg_decinfo(&rec, 0, QON_BAND_5G, QON_PHY_SPEC_11AC, QON_CH_BW_20), 0);
    EXPECT_EQ(qon_init_seldbg_decinfo(nullptr, 1, QON_BAND_5G, QON_PHY_SPEC_11AC, QON_CH_BW_20), 0);
    EXPECT_EQ(qon_init_seldbg_decinfo(&rec, 1, QON_BAND_INVALID, QON_PHY_SPEC_11AC, QON_CH_BW_20), 0);
    EXPECT_EQ(qon_seldbg_alloc_decinfo(0, QON_BAND_5G, QON_PHY_SPEC_11AC, QON_CH_BW_20), nullptr);
}

TEST(DecisionInitCfreq2, SecondSegmentRecordsSkipThePrimaryArithmetic)
{
    QON_SELDBG_DECINFO_T rec{};
    // For the second segment the roles are reversed: the primary's measured value and the
    // sub-usabilities are ruled out from the start, while the secondary 80 MHz value remains to be
    // computed.
    ASSERT_EQ(qon_init_cfreq2_seldbg_decinfo(&rec, 1, QON_BAND_5G, QON_PHY_SPEC_11AC, QON_CH_BW_80_PLUS_80), 1);
    EXPECT_EQ(rec.measured_pri.final_value.status, QON_SELDBG_NOT_APPLICABLE);
    EXPECT_EQ(rec.sub_usability[0].status, QON_SELDBG_NOT_APPLICABLE);
    EXPECT_EQ(rec.measured_sec80.final_value.status, QON_SELDBG_NOT_COMPUTED);
    EXPECT_EQ(rec.relchaninfo[3].excluded.status, QON_SELDBG_NOT_COMPUTED);
    EXPECT_EQ(rec.relchaninfo[3].obss_sec20_present.status, QON_SELDBG_NOT_APPLICABLE);
}

}  // namespace
