// The wlvcmd program against the simulator: what the simulator recorded of
// each request, what the program printed of the replies, its exit values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "skip.h"
#include "test_support.h"
#include "wifisim_client.h"

namespace {

using json = nlohmann::json;
using test_support::run_result;

// Exit values as the shell sees them.
constexpr int EXIT_SETUP = 254;    // -2
// An exit status keeps the low eight bits, so -95 is seen as 256 - 95 = 161.
constexpr int EXIT_BUILD = 161;    // -95
constexpr int EXIT_EINVAL = 234;   // -22

// A file that can't be opened comes back as an empty string, not as an error.
std::string read_file(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Vendor-data attributes in wire order, from the payload hex of 197.
std::vector<std::pair<int, std::string>> walk_attrs(const std::string& hex)
{
    // Reads the four-byte netlink header as little-endian length and type, then keeps the payload
    // as hex. For 0500010024000000 the length is 5 and the type 1, the payload is 24, and the next
    // header is at byte 8. Nested payloads are left packed.
    std::vector<std::pair<int, std::string>> out;
    auto byte = [&](size_t i) { return std::stoi(hex.substr(2 * i, 2), nullptr, 16); };
    size_t pos = 0;
    while (2 * (pos + 4) <= hex.size()) {
        int len = byte(pos) | byte(pos + 1) << 8;
        // The mask drops the two flag bits at the top of the type, such as the nested flag,
        // leaving the attribute number.
        int type = (byte(pos + 2) | byte(pos + 3) << 8) & 0x3fff;
        // The length includes the header, so less than 4 is malformed. A length of 0 would also
        // keep pos where it is and loop without end.
        if (len < 4) {
            break;
        }
        out.emplace_back(type, hex.substr(2 * (pos + 4), 2 * static_cast<size_t>(len - 4)));
        // Attributes start on four-byte boundaries while len excludes the padding: 5 advances by
        // 8.
        pos += static_cast<size_t>((len + 3) & ~3);
    }
    return out;
}

// Starts a fresh simulator for each test, with scripted vendor replies and copies of the example
// command files. Tests run the real program through wlvcmd() or command(), then read back what
// arrived with vendor_requests(). WIFISIM_DIR ties the program to this simulator's directory.
class WlvcmdSim : public testing::Test {
protected:
    void SetUp() override
    {
        QON_SKIP_WITHOUT_USERSOCK();
        std::string scene = wifisim_client::scene_variant(tmp_.path(), "home", [](json& s) {
            // A reply is picked by subcommand and, where given, by the values under match.
            // Attribute 18 tells the two entries for 75 apart, and attribute 1 (the --t_u8 word)
            // selects success with 9 or error 22 with 22. Values given as plain strings are raw
            // bytes in hex: 0080 for attribute 6 is little-endian 0x8000, which prints as -32768.
            s["vendor_replies"] = json::array({
                {{"subcmd", 75}, {"match", {{"18", 0x1001}}}, {"attrs", {{"1", {{"s32", -3}}}}}},
                {{"subcmd", 75}, {"match", {{"18", 0x1002}}}, {"error", 95}},
                {{"subcmd", 202},
                 {"match", {{"1", {{"u8", 9}}}}},
                 {"attrs",
                  {{"1", {{"u8", 7}}},
                   {"2", {{"u16", 65535}}},
                   {"3", {{"u32", 4000000000u}}},
                   {"4", {{"u64", 18446744073709551615u}}},
                   {"5", "fe"},
                   {"6", "0080"},
                   {"7", {{"s32", -7}}},
                   {"8", "feffffffffffffff"},
                   {"9", {{"string", "v1.2"}}},
                   {"10", "0a0b0c0d0e0f"},
                   {"11", "000102030405060708090a0b0c"},
                   {"13", json::array({{{"1", {{"u8", 36}}}, {"2", {{"u16", 20}}}}, {{"1", {{"u8", 40}}}}})}}}},
                {{"subcmd", 202}, {"match", {{"1", {{"u8", 22}}}}}, {"error", 22}},
                {{"subcmd", 10}, {"attrs", {{"1", {{"string", "fw-3.1"}}}, {"2", {{"u32", 77}}}}}},
            });
        });
        ASSERT_FALSE(scene.empty());
        std::string error;
        // A fatal failure in SetUp keeps the test body from running, so tests can rely on a live
        // simulator.
        ASSERT_TRUE(sim_.start(dir(), scene, &error)) << error;
        // The mode form takes no file option and looks for this path, so the copy has to sit at
        // the same place below the simulator's directory.
        vap_ = copy_example("zmtcommands_vap.xml", "/lib/wifi/zmtcommands_vap.xml");
        radio_ = copy_example("zmtcommands_radio.xml", "/radio.xml");
    }

    std::string dir() const { return tmp_.path() + "/sim"; }

    std::string copy_example(const std::string& name, const std::string& rel) const
    {
        std::string path = dir() + rel;
        // Opening a file for writing doesn't create its directories, so the parent is made first.
        // For /radio.xml the parent is dir() itself.
        std::string cmd_dir = path.substr(0, path.rfind('/'));
        test_support::run_program({"/bin/mkdir", "-p", cmd_dir});
        std::ofstream(path) << read_file(std::string(WLVCMD_EXAMPLES) + "/" + name);
        return path;
    }

    run_result wlvcmd(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv = {WLVCMD_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return test_support::run_program(argv, {"WIFISIM_DIR=" + dir()});
    }

    // -i IF -f FILE -h none -l LINK --START_CMD --NAME WORDS --END_CMD
    run_result command(const std::string& ifname, const std::string& file, const std::string& name,
                       const std::vector<std::string>& words, const std::string& link = "none") const
    {
        // One complete script with a single command block; tests needing several blocks or a
        // broken script call wlvcmd() directly.
        std::vector<std::string> args = {"-i", ifname, "-f", file, "-h", "none", "-l", link, "--START_CMD",
                                         "--" + name};
        args.insert(args.end(), words.begin(), words.end());
        args.push_back("--END_CMD");
        return wlvcmd(args);
    }

    // The vendor requests the simulator recorded, oldest first.
    std::vector<json> vendor_requests() const
    {
        run_result r = test_support::run_program({wifisim_client::wifisim_path(), "ctl", dir(), "requests"});
        std::vector<json> out;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            // With exceptions turned off, a line that isn't JSON yields a discarded value, which
            // fails is_object() and is skipped. Command 103 is the vendor command, so other
            // recorded traffic doesn't affect the counts in the tests.
            json j = json::parse(line, nullptr, false);
            if (j.is_object() && j.value("command", 0) == 103 && j.value("kind", "") == "nl80211") {
                out.push_back(j);
            }
        }
        return out;
    }

    test_support::temp_dir tmp_;
    wifisim_client::simulator sim_;
    std::string vap_;
    std::string radio_;
};

using attr_list = std::vector<std::pair<int, std::string>>;

// One command line and the request it must cause; attrs lists the vendor data in wire order, so a
// change of order fails the row.
struct sent_row {
    std::string ifname;
    bool vap_file;
    std::string name;
    std::vector<std::string> words;
    std::string link;
    uint32_t subcmd;
    attr_list attrs;
};

// Checks number parsing, byte order and attribute order together. In the cfreq2 row 5775 is 0x168f
// and so goes out as 8f160000; 010 is read as octal and sent as 8; -300 as a 16-bit value is d4fe.
TEST_F(WlvcmdSim, ArgumentsBecomeTheRecordedVendorData)
{
    // Link 5 adds attribute 99 in front for subcommand 74, while the rows for 202 and 10 also pass
    // a link and expect no such attribute. In test_pattern, attribute 3 comes first although no
    // word sets it, and the others follow the order of the words, with --t_mac appearing twice.
    // Strings go out without a terminator (ab is 6162). In set_chan_list both elements have number
    // 1 with the nested flag set: the first is 4 + 8 + 8 = 20 bytes (1400), the second 4 + 8 = 12
    // (0c00).
    const sent_row rows[] = {
        {"wifi0", false, "txchainmask", {"--value0", "3"}, "none", 74,
         {{18, "01100000"}, {17, "c8000000"}, {19, "03000000"}}},
        {"wifi0", false, "txchainmask", {"--value0", "3"}, "5", 74,
         {{99, "05"}, {18, "01100000"}, {17, "c8000000"}, {19, "03000000"}}},
        {"wifi0", false, "burst", {"--value0", "0x10"}, "none", 74,
         {{18, "4d100000"}, {17, "c8000000"}, {19, "10000000"}}},
        {"orv0", true, "burst", {"--value0", "010"}, "none", 74,
         {{18, "24000000"}, {17, "c8000000"}, {19, "08000000"}}},
        {"orv0", true, "turbo", {"--value0", "1"}, "none", 74, {{18, "01000000"}, {17, "c8000000"}, {19, "01000000"}}},
        {"orv0", true, "oce_version_override ", {"--value0", "2"}, "none", 74,
         {{18, "d4010000"}, {17, "c8000000"}, {19, "02000000"}}},
        {"orv0", true, "cfreq2", {"--value0", "5775", "--value1", "1"}, "none", 74,
         {{18, "87010000"}, {17, "c8000000"}, {19, "8f160000"}, {20, "01000000"}}},
        {"wifi0", false, "test_pattern",
         {"--t_u8", "1", "--t_s8", "-1", "--t_u16", "0x102", "--t_s16", "-300", "--t_u64", "0x1ffffffff", "--t_s64",
          "-5", "--t_mac", "001122334455", "--t_mac", "66:77:88:99:aa:bb", "--t_blob", "c0ffee", "--t_flag",
          "--t_string", "ab"},
         "3", 202,
         {{3, "10000000"},
          {1, "01"},
          {5, "ff"},
          {2, "0201"},
          {6, "d4fe"},
          {4, "ffffffff01000000"},
          {8, "fbffffffffffffff"},
          {10, "001122334455"},
          {10, "66778899aabb"},
          {11, "c0ffee"},
          {12, ""},
          {9, "6162"}}},
        {"wifi0", false, "set_chan_list",
         {"--chan_list", "--NESTED_AUTO", "--chan", "36", "--chan_flags", "1", "--END_ATTR", "--NESTED_AUTO",
          "--chan", "40", "--END_ATTR", "--END_ATTR"},
         "none", 203,
         {{1, "14000180050001002400000008000200010000000c0001800500010028000000"}}},
        {"wifi0", false, "get_fw_info", {}, "2", 10, {}},
    };
    for (const sent_row& row : rows) {
        // The simulator keeps its record across rows, so the check is for exactly one more
        // request, and the newest is the one to inspect.
        size_t before = vendor_requests().size();
        run_result r = command(row.ifname, row.vap_file ? vap_ : radio_, row.name, row.words, row.link);
        EXPECT_EQ(r.exit_status, 0) << row.name << "\n" << r.err;
        std::vector<json> requests = vendor_requests();
        // Has to be fatal, because back() on an empty list is undefined.
        ASSERT_EQ(requests.size(), before + 1) << row.name;
        const json& req = requests.back();
        EXPECT_EQ(req["vendor_id"], 0x1374) << row.name;
        EXPECT_EQ(req["vendor_subcmd"], row.subcmd) << row.name;
        EXPECT_EQ(req["ifname"], row.ifname) << row.name;
        // Also fatal: reading a missing key from a const json object is undefined. A command
        // without arguments must still send attribute 197, with nothing in it.
        ASSERT_TRUE(req["attrs"].contains("197")) << row.name;
        EXPECT_EQ(walk_attrs(req["attrs"]["197"]), row.attrs) << row.name;
    }
}

// Attribute 19 carries the mode name as text, not as a number: 31314e4748543430504c5553 is the
// twelve ASCII characters of 11NGHT40PLUS without a terminator.
TEST_F(WlvcmdSim, TheModeFormSetsThePhyModeThroughTheVapFile)
{
    run_result r = wlvcmd({"orv0", "mode", "11NGHT40PLUS"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::vector<json> requests = vendor_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["vendor_subcmd"], 74);
    EXPECT_EQ(requests[0]["ifname"], "orv0");
    EXPECT_EQ(walk_attrs(requests[0]["attrs"]["197"]),
              (attr_list{{18, "43030000"}, {17, "c8000000"}, {19, "31314e4748543430504c5553"}}));

    // Without the VAP command file the form fails like any set-up failure.
    unlink(vap_.c_str());
    // The message names the path without the simulator's directory, although the file removed was
    // the copy below it.
    run_result missing = wlvcmd({"orv0", "mode", "11NGHT20"});
    EXPECT_EQ(missing.exit_status, EXIT_SETUP);
    EXPECT_EQ(missing.err, "Failed to parse the file : /lib/wifi/zmtcommands_vap.xml\n");
}

struct reply_row {
    std::string name;
    std::vector<std::string> words;
    int exit_status;
    std::string out;
    std::string err;
};

TEST_F(WlvcmdSim, RepliesPrintExactly)
{
    // A reply is printed only when the command asks for it with --RESPONSE, and once for each time
    // it asks; the third row gets the same answer and prints nothing. In the long test_pattern row
    // the nest isn't the first value, so two tabs stand in for its heading and two more belong to
    // its first value, giving four before 36. The dump's own lines after its header aren't
    // indented.
    const reply_row rows[] = {
        {"get_txchainmask", {"--RESPONSE", "--get_txchainmask"}, 0, "wifi0\tget_txchainmask:-3\n", ""},
        {"get_txchainmask", {"--RESPONSE", "--get_txchainmask", "--RESPONSE", "--get_txchainmask"}, 0,
         "wifi0\tget_txchainmask:-3\n\t\t-3\n", ""},
        {"get_txchainmask", {}, 0, "", ""},
        {"test_pattern", {"--t_u8", "9", "--RESPONSE", "--test_pattern"}, 0,
         "wifi0\tr_u8:7\n\t\t65535\n\t\t4000000000\n\t\t18446744073709551615\n\t\t-2\n\t\t-32768\n\t\t-7\n"
         "\t\t-2\n\t\tv1.2\n\t\t0a:0b:0c:0d:0e:0f\n"
         "\t\t******HexDump len:13*********\n00 01 02 03   04 05 06 07\n08 09 0a 0b\n0c\n"
         "******HexDump End***********\n"
         "\t\t\t\t36\n\t\t20\n\t\t40\n",
         ""},
        {"get_fw_info", {"--RESPONSE", "--get_fw_info"}, 0, "wifi0\tfw_version:fw-3.1\n\t\t77\n", ""},
        {"test_pattern", {"--t_u8", "22"}, EXIT_EINVAL, "",
         "error_handler received : -22\nFailed to send message to driver Error:-22\n"},
    };
    for (const reply_row& row : rows) {
        run_result r = command("wifi0", radio_, row.name, row.words);
        EXPECT_EQ(r.exit_status, row.exit_status) << row.name;
        EXPECT_EQ(r.out, row.out) << row.name;
        EXPECT_EQ(r.err, row.err) << row.name;
    }
}

// A failed command doesn't stop the script: the first is refused with 95, the second is still
// sent, and its success gives exit value 0.
TEST_F(WlvcmdSim, TheLastCommandGivesTheExitValue)
{
    // EOPNOTSUPP from the driver for the second parameter (get_rxchainmask).
    run_result r = wlvcmd({"-i", "wifi0", "-f", radio_, "--START_CMD", "--get_rxchainmask", "--END_CMD",
                           "--START_CMD", "--txchainmask", "--value0", "1", "--END_CMD"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(vendor_requests().size(), 2u);

    // Here the good command comes first and the unknown one last, so the failure decides the exit
    // value.
    run_result last_fails = wlvcmd({"-i", "wifi0", "-f", radio_, "--START_CMD", "--txchainmask", "--value0", "1",
                                    "--END_CMD", "--START_CMD", "--nosuch", "--END_CMD"});
    EXPECT_EQ(last_fails.exit_status, EXIT_BUILD);
    // The text between the prefix and the ending is left unchecked.
    EXPECT_THAT(last_fails.err, testing::AllOf(testing::StartsWith("wlvcmd: unrecognized option '--nosuch'\n"
                                                                   "parseCmdinputs:"),
                                               testing::EndsWith(" Unsupported Command \nUnknown Command : 2\n")));

    run_result driver_error = wlvcmd({"-i", "wifi0", "-f", radio_, "--START_CMD", "--get_rxchainmask",
                                      "--RESPONSE", "--get_rxchainmask", "--END_CMD"});
    // Equal to EXIT_BUILD in number, since both are -95, but this one comes from the driver; the
    // text on standard error tells them apart.
    EXPECT_EQ(driver_error.exit_status, 256 - 95);
    EXPECT_EQ(driver_error.out, "");
    EXPECT_EQ(driver_error.err, "error_handler received : -95\nFailed to send message to driver Error:-95\n");
}

// Listing takes precedence over the script: the --turbo block is given, yet no vendor request may
// reach the simulator.
TEST_F(WlvcmdSim, ListingPrintsNamesAndSendsNothing)
{
    run_result r = wlvcmd({"-i", "orv0", "-f", vap_, "-h", "list", "--START_CMD", "--turbo", "--value0", "1",
                           "--END_CMD"});
    EXPECT_EQ(r.exit_status, 0);
    std::istringstream lines(r.out);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        names.push_back(line);
    }
    // Pads the name to 30 columns, so get_4addr_eapol with 15 characters gets 15 spaces. The name
    // must not exceed 30 characters, as the unsigned subtraction would wrap.
    auto listed = [](const std::string& name) { return "\t " + name + std::string(30 - name.size(), ' ') + " "; };
    // Three built-in names come first, then the names that begin with turbo.
    ASSERT_EQ(names.size(), 3u + 1028u);
    EXPECT_EQ(names[0], listed("mode"));
    EXPECT_EQ(names[1], listed("get_mode"));
    EXPECT_EQ(names[2], listed("sta_info"));
    EXPECT_EQ(names[3], listed("turbo"));
    EXPECT_EQ(names.back(), listed("get_4addr_eapol"));
    EXPECT_TRUE(vendor_requests().empty());
}

struct failure_row {
    std::vector<std::string> args;
    int exit_status;
    std::string err;
};

TEST_F(WlvcmdSim, SetupAndBuildFailures)
{
    const std::string usage =
        "usage: wlvcmd -i IFNAME -f FILE [-h none|list] [-l none|LINKID]\n"
        "              --START_CMD --COMMAND [--ATTRIBUTE VALUE]... [--RESPONSE --COMMAND]... --END_CMD ...\n"
        "       wlvcmd IFNAME mode PHYMODE\n";
    std::string not_ven = dir() + "/other.xml";
    std::ofstream(not_ven) << "<Commands/>";
    // Set-up failures give -2 before a command is built, and a bad command gives -95. With an
    // unknown interface the parser goes on, so the words after the command are reported as
    // unrecognized too. A stray --txchainmask after a finished block is reported but leaves the
    // exit value at 0; with no block at all the same word leads to the usage text and -2. In the
    // escaped rows a backslash becomes \x5c, so that printed escapes stay unambiguous.
    const failure_row rows[] = {
        {{"-f", radio_}, EXIT_SETUP, "Failed to get iface\nFailed to get common data\n"},
        {{"-i", "wifi0"}, EXIT_SETUP, "Failed to get input file\nFailed to get common data\n"},
        {{"-i", "wifi0", "-f", radio_, "-l", "15"}, EXIT_SETUP, "link_id invalid\nFailed to get common data\n"},
        {{"-i", "wifi0", "-f", not_ven}, EXIT_SETUP,
         not_ven + " is not a Ven xml\nFailed to parse the file : " + not_ven + "\n"},
        {{"-i", "nosuch0", "-f", radio_, "--START_CMD", "--txchainmask", "--value0", "1", "--END_CMD"}, EXIT_BUILD,
         "Failed to get iface index for iface: nosuch0\nFailed to prepare nlmsg\n"
         "wlvcmd: unrecognized option '--value0'\nwlvcmd: unrecognized option '1'\nUnknown Command : 2\n"},
        {{"-i", "wifi0", "-f", radio_, "--START_CMD", "--txchainmask", "--value0", "x", "--END_CMD"}, EXIT_BUILD,
         "Invalid number for attr: 19, data : x\nFailed to fill Attributes\nUnknown Command : 2\n"},
        {{"-i", "wifi0", "-f", radio_, "--START_CMD", "--get_fw_info", "--END_CMD", "--txchainmask"}, 0,
         "Unknown Command : 17\n"},
        // A script without a command is no use of the tool.
        {{"-i", "wifi0", "-f", radio_, "--bogus"}, EXIT_SETUP, "wlvcmd: unrecognized option '--bogus'\n" + usage},
        {{"-i", "wifi0", "-f", radio_, "--txchainmask"}, EXIT_SETUP, "Unknown Command : 17\n" + usage},
        {{"-i", "wifi0", "-f", radio_}, EXIT_SETUP, usage},
        // Outside text is printed escaped.
        {{"-i", "wifi0", "-f", dir() + "/a\x1b[2J\\.xml"}, EXIT_SETUP,
         "Failed to parse the file : " + dir() + "/a\\x1b[2J\\x5c.xml\n"},
        {{"-i", "wifi0", "-f", radio_, "--START_CMD", "--txchainmask", "--value0", "1\x07", "--END_CMD"}, EXIT_BUILD,
         "Invalid number for attr: 19, data : 1\\x07\nFailed to fill Attributes\nUnknown Command : 2\n"},
        {{}, EXIT_SETUP, "Failed to get iface\nFailed to get common data\n"},
        {{"-h"}, EXIT_SETUP, "Failed to get iface\nFailed to get common data\n"},
    };
    for (const failure_row& row : rows) {
        run_result r = wlvcmd(row.args);
        // back() needs a non-empty list, and one row runs the program with no arguments.
        std::string what = row.args.empty() ? "no arguments" : row.args.back();
        EXPECT_EQ(r.exit_status, row.exit_status) << what;
        EXPECT_EQ(r.err, row.err) << what;
    }
}

TEST_F(WlvcmdSim, CommandFilesUnderLibWifiAreTheSimulatorsForEveryForm)
{
    // The commands below name /lib/wifi without the simulator's directory, so they succeed only if
    // the program looks the path up under WIFISIM_DIR.
    copy_example("zmtcommands_radio.xml", "/lib/wifi/zmtcommands_radio.xml");
    run_result sent = command("wifi0", "/lib/wifi/zmtcommands_radio.xml", "get_fw_info", {});
    EXPECT_EQ(sent.exit_status, 0) << sent.err;
    EXPECT_EQ(vendor_requests().size(), 1u);
    // The VAP file by its installed name brings the VAP built-ins.
    run_result listed = wlvcmd({"-i", "orv0", "-f", "/lib/wifi/zmtcommands_vap.xml", "-h", "list"});
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    // The tab and space before the name and the space after it make this match the whole name, not
    // part of a longer one.
    EXPECT_NE(listed.out.find("\t get_turbo "), std::string::npos);
}

TEST_F(WlvcmdSim, WithoutTheSimulatorsPortTheSocketsFail)
{
    test_support::temp_dir empty;
    // radio_ is a full path to a readable file, so parsing succeeds and the missing port is what
    // fails. No command is given because the sockets are opened before the script is looked at.
    run_result r = test_support::run_program({WLVCMD_BIN, "-i", "wifi0", "-f", radio_},
                                             {"WIFISIM_DIR=" + empty.path()});
    EXPECT_EQ(r.exit_status, EXIT_SETUP);
    EXPECT_EQ(r.err, "drvseam: no simulator port in " + empty.path() +
                         "/port\nCould not connect handle\nFailed to initialize sockets\n");
}

}  // namespace
