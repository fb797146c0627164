/*
 * Checks how the command line is taken apart: the leading option pairs, the positional mode form,
 * and the options of the script itself. argv_holder turns a list of words into the argc and argv
 * that the functions under test expect. The WlvcmdReader fixture prepares a table of global
 * commands and the tables of test_pattern, and its read_all() calls wlvcmd_read_option() until the
 * end, noting an entry index or -1 for each option.
 */
#include "wlvcmd_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wlvcmd_test_env.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Owns the words, while ptrs holds addresses inside their strings. Use an object where it was
// built and leave words alone afterwards, or the addresses no longer match.
struct argv_holder {
    std::vector<std::string> words;
    std::vector<char*> ptrs;
    explicit argv_holder(std::vector<std::string> w) : words(std::move(w))
    {
        for (std::string& s : words) {
            ptrs.push_back(s.data());
        }
        // As for main(), argv[argc] is null; argc() does not count it.
        ptrs.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    char** argv() { return ptrs.data(); }
};

struct common_row {
    std::vector<std::string> args;
    int rc;
    const char* errors;   // what standard error shows
};

// The longest values accepted: 15 characters for an interface name and 63 for a file name, the
// slash included. The rows that add one more character expect a refusal.
const std::string LONG15 = "abcdefghijklmno";
const std::string PATH63 = "/" + std::string(62, 'p');

TEST(WlvcmdOptions, CommonDataRules)
{
    const char* common_fail = "Failed to get common data\n";
    // The rows keep only c_str() pointers, so these strings must outlive them.
    const std::string iface_fail = std::string("iface name too long or empty\n") + common_fail;
    const std::string file_fail = std::string("file name too long or empty\n") + common_fail;
    const std::string link_empty = std::string("link_id is empty\n") + common_fail;
    const std::string link_bad = std::string("link_id invalid\n") + common_fail;
    const std::string no_iface = std::string("Failed to get iface\n") + common_fail;
    const std::string no_file = std::string("Failed to get input file\n") + common_fail;
    // A link id is "none" or a plain decimal number: 0 and 14 pass, while 15, 014, 1x and -1 are
    // invalid and an empty one has its own message. An -i without a following word counts as an
    // empty name. In the last row --START_CMD ends the leading pairs at once, so the -i behind it
    // is not seen.
    const common_row rows[] = {
        {{"-i", "ath0", "-f", "a.xml"}, 0, ""},
        {{"-i", LONG15, "-f", PATH63}, 0, ""},
        {{"-i", LONG15 + "p", "-f", "a.xml"}, -2, iface_fail.c_str()},
        {{"-i", "", "-f", "a.xml"}, -2, iface_fail.c_str()},
        {{"-f", "a.xml", "-i"}, -2, iface_fail.c_str()},
        {{"-i", "ath0", "-f", PATH63 + "x"}, -2, file_fail.c_str()},
        {{"-i", "ath0", "-f", ""}, -2, file_fail.c_str()},
        {{"-i", "ath0", "-f", "a.xml", "-l", "none"}, 0, ""},
        {{"-i", "ath0", "-f", "a.xml", "-l", "14"}, 0, ""},
        {{"-i", "ath0", "-f", "a.xml", "-l", "0"}, 0, ""},
        {{"-i", "ath0", "-f", "a.xml", "-l", "15"}, -2, link_bad.c_str()},
        {{"-i", "ath0", "-f", "a.xml", "-l", "014"}, -2, link_bad.c_str()},
        {{"-i", "ath0", "-f", "a.xml", "-l", "1x"}, -2, link_bad.c_str()},
        {{"-i", "ath0", "-f", "a.xml", "-l", "-1"}, -2, link_bad.c_str()},
        {{"-i", "ath0", "-f", "a.xml", "-l", ""}, -2, link_empty.c_str()},
        {{"-f", "a.xml"}, -2, no_iface.c_str()},
        {{"-i", "ath0"}, -2, no_file.c_str()},
        {{"--START_CMD", "-i", "ath0", "-f", "a.xml"}, -2, no_iface.c_str()},
    };
    for (const common_row& row : rows) {
        std::vector<std::string> words = {"wlvcmd"};
        words.insert(words.end(), row.args.begin(), row.args.end());
        argv_holder argv(words);
        wlvcmd_common common;
        int start = 0;
        CaptureStderr();
        int rc = wlvcmd_get_common_data(argv.argc(), argv.argv(), &common, &start);
        std::string errors = GetCapturedStderr();
        // Each row has at least two arguments, so words[2] exists.
        EXPECT_EQ(rc, row.rc) << words[2];
        EXPECT_EQ(errors, row.errors) << words[2];
    }
}

TEST(WlvcmdOptions, TheScriptStartsAfterTheLeadingPairs)
{
    argv_holder argv({"wlvcmd", "-i", "ath0", "-f", "a.xml", "-h", "listing", "-l", "3", "-i", "x", "--START_CMD"});
    wlvcmd_common common;
    int start = 0;
    ASSERT_EQ(wlvcmd_get_common_data(argv.argc(), argv.argv(), &common, &start), 0);
    // Four pairs from index 1 end at 1 + 4 * 2 = 9. The second -i is therefore left to the script,
    // and the name stays ath0.
    EXPECT_EQ(start, 9);   // at most four pairs
    EXPECT_STREQ(common.ifname, "ath0");
    EXPECT_STREQ(common.file, "a.xml");
    EXPECT_EQ(common.link_id, 3);
    EXPECT_TRUE(common.listing);

    argv_holder plain({"wlvcmd", "-i", "ath0", "-f", "a.xml", "-h", "none", "--START_CMD"});
    // common still holds the values of the first call: "-h none" clears listing, while link_id
    // keeps its 3 because no -l is given here.
    ASSERT_EQ(wlvcmd_get_common_data(plain.argc(), plain.argv(), &common, &start), 0);
    EXPECT_EQ(start, 7);
    EXPECT_FALSE(common.listing);
    EXPECT_EQ(common.link_id, 3);
}

TEST(WlvcmdOptions, ThePositionalModeFormBecomesTheVapFileCommand)
{
    SimDirEnv env;
    argv_holder argv({"wlvcmd", "orv0", "mode", "11NGHT40PLUS"});
    std::vector<std::string> out;
    ASSERT_TRUE(wlvcmd_positional_form(argv.argc(), argv.argv(), &out));
    // The installed name: it lies below $WIFISIM_DIR like every -f path under /lib/wifi.
    std::vector<std::string> expected = {"wlvcmd", "-i", "orv0", "-f", "/lib/wifi/zmtcommands_vap.xml",
                                         "-h", "none", "-l", "none", "--START_CMD", "--mode", "--phymode",
                                         "11NGHT40PLUS", "--END_CMD"};
    EXPECT_EQ(out, expected);

    // The short form needs exactly four words, the third being mode in lower case, and an option
    // such as -i does not pass as the interface.
    for (std::vector<std::string> other : std::vector<std::vector<std::string>>{
             {"wlvcmd", "orv0", "mode"},
             {"wlvcmd", "-i", "mode", "x"},
             {"wlvcmd", "orv0", "MODE", "x"},
             {"wlvcmd", "orv0", "mode", "x", "y"}}) {
        argv_holder a(other);
        EXPECT_FALSE(wlvcmd_positional_form(a.argc(), a.argv(), &out)) << other.size();
    }
}

// global_ is filled from a generated file through wlvcmd_parse_file(), tables_ from the radio file
// for one command, so both kinds of lookup can be tested.
class WlvcmdReader : public testing::Test {
protected:
    WlvcmdReader()
    {
        std::string xml = "<MXR_VenTool>";
        // The file's commands start at entry 13, so c50 lands on 13 + 50 = 63 and c51 on 64; the
        // built-in turbo then follows at 65. Changing the count moves the indexes the tests
        // expect.
        for (int i = 0; i < 52; i++) {
            xml += "<VendorCmd name=\"c" + std::to_string(i) + "\" ID=\"1\"/>";
        }
        xml += "</MXR_VenTool>";
        wlvcmd_common common = common_for(env_.write("lib/wifi/zmtcommands_vap.xml", xml));
        wlvcmd_parse_target target{nullptr, &global_, nullptr, nullptr};
        EXPECT_EQ(wlvcmd_parse_file(common, target), 0);
        tables_ = parse_command(common_for(env_.radio_file()), "test_pattern");
    }

    // Reads every option of `words` with `table`: index or -1, and values.
    std::vector<std::pair<int, std::string>> read_all(const wlvcmd_table& table, std::vector<std::string> words,
                                                      wlvcmd_read_result* last = nullptr)
    {
        words.insert(words.begin(), "wlvcmd");
        argv_holder argv(words);
        wlvcmd_args args{argv.argc(), argv.argv(), 1};
        std::vector<std::pair<int, std::string>> got;
        wlvcmd_option opt;
        wlvcmd_read_result r;
        CaptureStderr();
        // A failed option is recorded as -1 and reading goes on with the next word. A null value
        // is recorded as an empty string, the same as an empty one.
        while ((r = wlvcmd_read_option(table, &args, &opt)) != WLVCMD_READ_END) {
            got.emplace_back(r == WLVCMD_READ_ENTRY ? opt.index : -1,
                             r == WLVCMD_READ_ENTRY && opt.value ? opt.value : "");
            // Receives the last result before the end; WLVCMD_READ_END itself is not stored.
            if (last != nullptr) {
                *last = r;
            }
        }
        // Replaced by each call, so a test has to check it before it reads another list.
        errors_ = GetCapturedStderr();
        return got;
    }

    SimDirEnv env_;
    wlvcmd_table global_;
    command_tables tables_;
    std::string errors_;
};

TEST_F(WlvcmdReader, NamesMatchExactlyAndEntry63IsReachable)
{
    using got = std::vector<std::pair<int, std::string>>;
    EXPECT_EQ(read_all(global_, {"--START_CMD", "--c50", "--END_CMD"}), (got{{1, ""}, {63, ""}, {2, ""}}));
    // The space at the end is part of the name, so the same option without it is unknown.
    EXPECT_EQ(read_all(global_, {"--turbo", "--oce_version_override", "--oce_version_override "}),
              (got{{65, ""}, {-1, ""}, {wlvcmd_find_name(global_, "oce_version_override "), ""}}));
    EXPECT_EQ(errors_, "wlvcmd: unrecognized option '--oce_version_override'\n");
    // A shortened name, missing or single dashes and another letter case are all unknown.
    EXPECT_EQ(read_all(global_, {"--START", "START_CMD", "-START_CMD", "--start_cmd"}),
              (got{{-1, ""}, {-1, ""}, {-1, ""}, {-1, ""}}));
}

TEST_F(WlvcmdReader, AttributesTakeTheirValueWord)
{
    using got = std::vector<std::pair<int, std::string>>;
    int t_u8 = wlvcmd_find_name(tables_.cmd, "t_u8");
    int t_flag = wlvcmd_find_name(tables_.cmd, "t_flag");
    // t_u8 takes the next word whatever it looks like, so the first --END_CMD is its value. t_flag
    // takes none, so the second is read as an option, entry 2.
    EXPECT_EQ(read_all(tables_.cmd, {"--t_u8", "--END_CMD", "--t_flag", "--END_CMD"}),
              (got{{t_u8, "--END_CMD"}, {t_flag, ""}, {2, ""}}));
    wlvcmd_read_result last = WLVCMD_READ_END;
    // No word is left to be the value, so the option itself fails and gives a single -1.
    EXPECT_EQ(read_all(tables_.cmd, {"--t_u8"}, &last), (got{{-1, ""}}));
    EXPECT_EQ(last, WLVCMD_READ_NO_VALUE);
    EXPECT_EQ(errors_, "wlvcmd: option '--t_u8' requires an argument\n");
}

}  // namespace
