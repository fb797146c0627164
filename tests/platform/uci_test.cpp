/*
 * Checks UCI-style configuration parsing, lookup and loading. The table-driven tests pass text to
 * ucicfg_parse, flatten the resulting package into one string with dump and compare that with the
 * expected string, so a single comparison covers section order, names, options and lists. Bad text
 * has to give -1, an exact message and no sections. The UciDir fixture covers the route through
 * files: it makes a temporary directory, points UCI_CONFIG_DIR at it and lets ucicfg_load find
 * packages there. That variable belongs to the whole process, so the code that sets it also unsets
 * it afterwards.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ucicfg.h"

namespace {

// One line per section: "type name: opt='value' list=['a','b']".
std::string dump(const ucicfg_package& pkg)
{
    std::string out;
    for (const ucicfg_section& s : pkg.sections) {
        // An anonymous section has an empty name and is shown as "-", which keeps the type and
        // name columns apart in the expected strings.
        out += s.type + " " + (s.name.empty() ? "-" : s.name) + ":";
        for (const ucicfg_option& o : s.options) {
            out += " " + o.name + "=";
            // Lists get brackets even with one value, so a list holding 'x' prints v=['x'] and
            // cannot pass for the plain option v='x'.
            if (!o.is_list) {
                out += "'" + o.value + "'";
                continue;
            }
            out += "[";
            for (size_t i = 0; i < o.values.size(); i++) {
                out += (i > 0 ? ",'" : "'") + o.values[i] + "'";
            }
            out += "]";
        }
        out += "\n";
    }
    return out;
}

// One accepted text. The sections field holds the exact dump output, including the newline after
// each section; what only labels a failure.
struct parse_case {
    const char* what;
    const char* text;
    const char* sections;
};

// Several rows pin down merging. An option followed by a list of the same name becomes a list that
// starts with the old value, while an option after a list drops the list. A repeated section name
// reopens the earlier section, so its new option appears there and not after "a c"; sections
// without a name are kept apart even when their types match.
const parse_case kParseCases[] = {
    {"empty file", "", ""},
    {"only comments", "# one\n   # two\n\n", ""},
    {"single-quoted section and options",
     "config wifi-iface 'sta0'\n\toption ifname 'wlan0'\n\toption r_r '-70'\n",
     "wifi-iface sta0: ifname='wlan0' r_r='-70'\n"},
    {"bare words", "config interface lan\n option proto static\n",
     "interface lan: proto='static'\n"},
    {"double quotes with escapes", "config a b\n option ssid \"my \\\"net\\\" \\\\ x\"\n",
     "a b: ssid='my \"net\" \\ x'\n"},
    {"single quotes keep backslashes", "config a b\n option v 'c:\\dir'\n", "a b: v='c:\\dir'\n"},
    {"pieces join into one word", "config a b\n option v 'x'\"y\"z\n", "a b: v='xyz'\n"},
    {"blanks inside quotes", "config a b\n option v 'two words'\n", "a b: v='two words'\n"},
    {"empty value", "config a b\n option v ''\n", "a b: v=''\n"},
    {"hash inside quotes is text", "config a b\n option v 'x#y'\n", "a b: v='x#y'\n"},
    {"comment after the words", "config a b # note\n option v 'x' # note 'y\n", "a b: v='x'\n"},
    {"quoted value across lines", "config a b\n option v 'one\ntwo'\n option w x\n",
     "a b: v='one\ntwo' w='x'\n"},
    {"lists", "config a b\n list dns '1.1.1.1'\n list dns 9.9.9.9\n",
     "a b: dns=['1.1.1.1','9.9.9.9']\n"},
    {"list after an option keeps its value", "config a b\n option v x\n list v y\n",
     "a b: v=['x','y']\n"},
    {"option after a list replaces it", "config a b\n list v x\n option v y\n", "a b: v='y'\n"},
    {"later option replaces", "config a b\n option v x\n option v y\n", "a b: v='y'\n"},
    {"anonymous sections", "config defaults\n option x 1\nconfig defaults\n option x 2\n",
     "defaults -: x='1'\ndefaults -: x='2'\n"},
    {"same name adds to the section", "config a b\n option x 1\nconfig a c\nconfig a b\n option y 2\n",
     "a b: x='1' y='2'\na c:\n"},
    {"package line", "package wireless\nconfig a b\n", "a b:\n"},
    {"CRLF line ends", "config a 'b'\r\n\toption v 'x'\r\n", "a b: v='x'\n"},
    {"no newline at the end", "config a b\n option v x", "a b: v='x'\n"},
    {"continued line", "config a b\n option v \\\n x\n", "a b: v='x'\n"},
};

TEST(UciParse, TextsGiveSectionsAndOptions)
{
    for (const auto& c : kParseCases) {
        ucicfg_package pkg;
        std::string error;
        // The assertion ends the whole loop at the first text that fails to parse, since the dump
        // would then say nothing useful. A wrong dump below lets the remaining rows run.
        ASSERT_EQ(ucicfg_parse(c.text, strlen(c.text), &pkg, &error), 0) << c.what << ": " << error;
        EXPECT_EQ(dump(pkg), c.sections) << c.what;
    }
}

struct error_case {
    const char* text;
    const char* error;
};

const error_case kErrorCases[] = {
    {"option v x\n", "line 1: option outside a section"},
    {"\nlist v x\n", "line 2: list outside a section"},
    {"config\n", "line 1: config needs a type and an optional name"},
    {"config a b c\n", "line 1: config needs a type and an optional name"},
    {"config a b\n option v\n", "line 2: option needs a name and a value"},
    {"config a b\n option v x y\n", "line 2: option needs a name and a value"},
    {"config a b\n\n option v 'x\n y\n", "line 3: unterminated single quote"},
    {"config a b\n option v \"x\n", "line 2: unterminated double quote"},
    {"config a b\n frob v x\n", "line 2: unknown keyword"},
    {"config a 'b/c'\n", "line 1: invalid section name"},
    {"config 'a b'\n", "line 1: invalid section type"},
    {"config a b\n option 'v w' x\n", "line 2: invalid option name"},
    {"package\n", "line 1: package needs one name"},
};

TEST(UciParse, BadTextsAreRefusedWithTheirLine)
{
    for (const auto& c : kErrorCases) {
        ucicfg_package pkg;
        std::string error;
        EXPECT_EQ(ucicfg_parse(c.text, strlen(c.text), &pkg, &error), -1) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        // A failed parse must not leave partial results: several rows have a valid "config a b"
        // before the bad line, and even that section must be absent.
        EXPECT_TRUE(pkg.sections.empty()) << c.text;
    }
}

TEST(UciParse, ReadsOnlyTheGivenLength)
{
    const char text[] = "config a b\n option v x\nconfig c d\n";
    ucicfg_package pkg;
    // The first line takes 11 bytes and the second 12 with its newline, so 22 ends right after the
    // "x". The parser must finish the option without a newline and must not reach "config c d".
    // Passing nullptr shows that the error text is optional.
    ASSERT_EQ(ucicfg_parse(text, 22, &pkg, nullptr), 0);
    EXPECT_EQ(dump(pkg), "a b: v='x'\n");
}

TEST(UciLookup, FindsNamedSectionsAndStringOptions)
{
    const char text[] =
        "config wifi-iface 'sta0'\n option ifname 'wlan0'\n list freq 2412\n"
        "config wifi-iface\n option ifname 'anon'\n";
    ucicfg_package pkg;
    ASSERT_EQ(ucicfg_parse(text, strlen(text), &pkg, nullptr), 0);
    const ucicfg_section* sta0 = ucicfg_section_find(&pkg, "sta0");
    ASSERT_NE(sta0, nullptr);
    EXPECT_STREQ(ucicfg_option_string(sta0, "ifname"), "wlan0");
    // A list and an absent option both give nullptr, so a caller cannot tell them apart by this
    // function.
    EXPECT_EQ(ucicfg_option_string(sta0, "freq"), nullptr);  // a list
    EXPECT_EQ(ucicfg_option_string(sta0, "disabled"), nullptr);
    EXPECT_EQ(ucicfg_section_find(&pkg, "sta1"), nullptr);
    EXPECT_EQ(ucicfg_section_find(&pkg, ""), nullptr);  // anonymous ones have no name
}

class UciDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/ucicfg_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("UCI_CONFIG_DIR", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        // rmdir removes only empty directories, so the files recorded by write_file have to go
        // first.
        for (const std::string& f : files_) {
            unlink(f.c_str());
        }
        rmdir(dir_.c_str());
        unsetenv("UCI_CONFIG_DIR");
    }
    // Creates a file in the temporary directory and records its path for TearDown. A failed
    // assertion returns from this helper only; the calling test goes on.
    void write_file(const char* name, const char* text)
    {
        std::string path = dir_ + "/" + name;
        FILE* fp = fopen(path.c_str(), "w");
        ASSERT_NE(fp, nullptr);
        fputs(text, fp);
        fclose(fp);
        files_.push_back(path);
    }
    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(UciDir, LoadsAPackageFromTheConfiguredDirectory)
{
    write_file("wireless", "config wifi-iface 'sta1'\n\toption ifname 'wlan1'\n");
    EXPECT_STREQ(ucicfg_dir(), dir_.c_str());
    ucicfg_package pkg;
    std::string error;
    ASSERT_EQ(ucicfg_load("wireless", &pkg, &error), 0) << error;
    // The file has no package line, so the name comes from the argument of ucicfg_load.
    EXPECT_EQ(pkg.name, "wireless");
    const ucicfg_section* sec = ucicfg_section_find(&pkg, "sta1");
    ASSERT_NE(sec, nullptr);
    EXPECT_STREQ(ucicfg_option_string(sec, "ifname"), "wlan1");
}

TEST_F(UciDir, ReportsTheFileAndLineOfAnError)
{
    write_file("network", "config a b\n option\n");
    ucicfg_package pkg;
    std::string error;
    EXPECT_EQ(ucicfg_load("network", &pkg, &error), -1);
    // The loader puts the full path in front of the parser's own message, which already carries
    // the line number.
    EXPECT_EQ(error, dir_ + "/network: line 2: option needs a name and a value");
}

TEST_F(UciDir, RefusesMissingFilesAndNamesThatAreNotPlain)
{
    ucicfg_package pkg;
    std::string error;
    EXPECT_EQ(ucicfg_load("missing", &pkg, &error), -1);
    EXPECT_NE(error.find("missing"), std::string::npos);
    for (const char* name : {"../passwd", "a/b", "", "."}) {
        EXPECT_EQ(ucicfg_load(name, &pkg, &error), -1) << name;
        // The same string is reused across the calls, so equality also shows that each failure
        // replaces the old message instead of adding to it.
        EXPECT_EQ(error, "invalid package name") << name;
    }
}

TEST(UciDirDefault, IsEtcConfigWhenUnsetOrEmpty)
{
    unsetenv("UCI_CONFIG_DIR");
    EXPECT_STREQ(ucicfg_dir(), "/etc/config");
    setenv("UCI_CONFIG_DIR", "", 1);
    // An empty value counts as unset; otherwise package paths would be built from an empty
    // directory name.
    EXPECT_STREQ(ucicfg_dir(), "/etc/config");
    unsetenv("UCI_CONFIG_DIR");
}

}  // namespace
