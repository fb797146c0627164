/*
 * Builds netlink messages from command scripts and compares them, attribute by attribute, after
 * parsing them back with libnl. The fixture's build() parses the tables for one command, starts a
 * request, reads the script words into it and decodes req.msg only if both steps returned 0.
 * Standard error is captured around the two steps, so the tests for bad input compare the exact
 * messages as well as the return code.
 */
#include "wlvcmd_msg.h"

#include <gtest/gtest.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <string>
#include <utility>
#include <vector>

#include "wlvcmd_test_env.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;
using attr_list = std::vector<std::pair<int, std::string>>;

// Given to wlvcmd_start_request() and expected back in nlmsg_type, where generic netlink carries
// the family id; the tests look no family up.
constexpr int FAMILY = 34;

// Prints the bytes in memory order, so a little-endian u32 of 0x10 becomes 10000000. A length of
// 0, as a flag attribute has, gives an empty string.
std::string hex(const void* data, int len)
{
    std::string out;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (int i = 0; i < len; i++) {
        char b[3];
        snprintf(b, sizeof(b), "%02x", p[i]);
        out += b;
    }
    return out;
}

// The top-level attributes of a built message, checked with libnl.
struct built_message {
    // These defaults remain when build() fails and nothing is decoded. An absent numeric attribute
    // also reads as 0; only the vendor data has a flag that tells empty from absent.
    int cmd = -1;
    uint32_t vendor_id = 0;
    uint32_t subcmd = 0;
    uint32_t ifindex = 0;
    bool has_data = false;
    attr_list data;   // vendor data in wire order: (type, payload hex)
};

// Copies what the tests compare out of the message. The payloads become text, so the result does
// not depend on the request, which ends with build().
built_message decode(struct nl_msg* msg)
{
    built_message m;
    struct nlmsghdr* hdr = nlmsg_hdr(msg);
    // libnl indexes this array by attribute type up to and including the maximum passed below, so
    // 255 needs 256 slots.
    struct nlattr* tb[256] = {};
    EXPECT_EQ(genlmsg_parse(hdr, 0, tb, 255, nullptr), 0);
    EXPECT_EQ(hdr->nlmsg_type, FAMILY);
    m.cmd = genlmsg_hdr(hdr)->cmd;
    m.vendor_id = tb[195] ? nla_get_u32(tb[195]) : 0;
    m.subcmd = tb[196] ? nla_get_u32(tb[196]) : 0;
    m.ifindex = tb[3] ? nla_get_u32(tb[3]) : 0;
    if (tb[197] != nullptr) {
        m.has_data = true;
        struct nlattr* a;
        int rem;
        // Walks the nest instead of parsing it into a table, because a table holds one entry per
        // type and loses the order. With --t_u32 010 attribute 3 comes twice, first as the default
        // and then as 08000000, and both must be seen. nla_type() strips the nested flag, so a
        // nest of type 13 is listed as 13.
        nla_for_each_nested(a, tb[197], rem) {
            m.data.emplace_back(nla_type(a), hex(nla_data(a), nla_len(a)));
        }
    }
    return m;
}

class WlvcmdMsg : public testing::Test {
protected:
    // msg is meaningful only when rc is 0; errors holds the standard error output of both steps
    // either way.
    struct outcome {
        int rc = 0;
        built_message msg;
        std::string errors;
    };

    // Builds --START_CMD --NAME WORDS... with the tables of `file`.
    outcome build(const std::string& file, const char* name, std::vector<std::string> words, uint8_t link_id = 255)
    {
        wlvcmd_common common = common_for(file);
        // With 255 no link attribute (99) is sent; 0 is a real link id and does send one.
        common.link_id = link_id;
        command_tables t = parse_command(common, name);
        EXPECT_EQ(t.rc, 0);
        int index = wlvcmd_find_name(t.cmd, name);
        // The command from the file starts at entry 13, behind the fixed entries such as
        // --END_CMD; the tests without build() use entries[13] directly. A lower index would mean
        // that the command was not found as such.
        EXPECT_GE(index, 13);
        words.insert(words.begin(), "wlvcmd");
        // These pointers refer to the strings in words, so words must be complete before the loop
        // and stay unchanged until the script has been read.
        std::vector<char*> argv;
        for (std::string& w : words) {
            argv.push_back(w.data());
        }
        // Reading starts at 1, past the program name put in front above.
        wlvcmd_args args{static_cast<int>(argv.size()), argv.data(), 1};
        outcome out;
        wlvcmd_request req;
        // GoogleTest allows one capture of standard error at a time, so no return may come between
        // here and GetCapturedStderr().
        CaptureStderr();
        out.rc = wlvcmd_start_request(common, FAMILY, t.cmd, t.cmd.entries[static_cast<size_t>(index)], &req);
        // The words are read into the request that the first step prepared, so a failed start must
        // skip this step.
        if (out.rc == 0) {
            out.rc = wlvcmd_read_command(t.cmd, t.rsp, &args, &req);
        }
        out.errors = GetCapturedStderr();
        if (out.rc == 0) {
            out.msg = decode(req.msg);
        }
        return out;
    }

    // env_ has to be declared before the two paths, since members are initialised in declaration
    // order and both initialisers call it.
    SimDirEnv env_;
    std::string radio_ = env_.radio_file();
    std::string vap_ = env_.vap_file();
};

// The default attribute 3 (0x10) of test_pattern comes first in each row.
struct attr_row {
    std::vector<std::string> words;
    attr_list attrs;
};

// The nest rows show raw netlink bytes. In 0c0001800500010001000000 the inner nest has length 12
// and type 1 with the nested flag 0x8000, and holds a u8 of length 5 and type 1, value 01, with
// three bytes of padding. --END_ATTR closes the innermost nest, and --END_CMD may come while nests
// are still open. In the last row a stray --END_ATTR, a top-level --NESTED_AUTO and an unknown
// option leave nothing in the data.
TEST_F(WlvcmdMsg, TypedAttributesReachTheVendorData)
{
    const std::pair<int, std::string> dflt = {3, "10000000"};
    // Numbers are cut to the width of the attribute and sent little-endian: 0x1ff as a u8 gives
    // ff, 0x1234 as a u16 gives 3412. A leading 0 means octal, so 010 is 8. The colons of a MAC
    // are optional and may stand unevenly, so its three spellings give the same six bytes. Strings
    // go out without a terminator.
    const attr_row rows[] = {
        {{"--t_u8", "255"}, {dflt, {1, "ff"}}},
        {{"--t_u8", "0x1ff"}, {dflt, {1, "ff"}}},
        {{"--t_u8", "-1"}, {dflt, {1, "ff"}}},
        {{"--t_u16", "0x1234"}, {dflt, {2, "3412"}}},
        {{"--t_u32", "010"}, {dflt, {3, "08000000"}}},
        {{"--t_u32", "4294967295"}, {dflt, {3, "ffffffff"}}},
        {{"--t_u64", "0xffffffffffffffff"}, {dflt, {4, "ffffffffffffffff"}}},
        {{"--t_u64", "4294967296"}, {dflt, {4, "0000000001000000"}}},
        {{"--t_s8", "-2"}, {dflt, {5, "fe"}}},
        {{"--t_s16", "-2"}, {dflt, {6, "feff"}}},
        {{"--t_s32", "-2147483648"}, {dflt, {7, "00000080"}}},
        {{"--t_s64", "-2"}, {dflt, {8, "feffffffffffffff"}}},
        {{"--t_s64", "-9223372036854775808"}, {dflt, {8, "0000000000000080"}}},
        {{"--t_s64", "0x7fffffffffffffff"}, {dflt, {8, "ffffffffffffff7f"}}},
        {{"--t_string", "11NGHT20"}, {dflt, {9, "31314e4748543230"}}},
        {{"--t_mac", "00:11:22:aa:BB:cc"}, {dflt, {10, "001122aabbcc"}}},
        {{"--t_mac", "001122aabbcc"}, {dflt, {10, "001122aabbcc"}}},
        {{"--t_mac", "0011:22aabb:cc:"}, {dflt, {10, "001122aabbcc"}}},
        {{"--t_blob", "0a0B"}, {dflt, {11, "0a0b"}}},
        {{"--t_blob", std::string(512, 'f')}, {dflt, {11, std::string(512, 'f')}}},
        {{"--t_flag"}, {dflt, {12, ""}}},
        {{"--t_nest", "--t_u8", "1", "--END_ATTR", "--t_u16", "2"}, {dflt, {13, "0500010001000000"}, {2, "0200"}}},
        {{"--t_nest", "--NESTED_AUTO", "--t_u8", "1", "--END_ATTR", "--END_ATTR"},
         {dflt, {13, "0c0001800500010001000000"}}},
        {{"--t_nest", "--t_nest", "--NESTED_AUTO"}, {dflt, {13, "08000d8004000280"}}},
        {{"--END_ATTR", "--NESTED_AUTO", "--bogus", "--t_u8", "3"}, {dflt, {1, "03"}}},
    };
    for (const attr_row& row : rows) {
        std::vector<std::string> words = row.words;
        words.push_back("--END_CMD");
        outcome out = build(radio_, "test_pattern", words);
        // The messages are printed on failure but not compared, because a row may hold an unknown
        // option and still succeed.
        ASSERT_EQ(out.rc, 0) << row.words[0] << " " << out.errors;
        EXPECT_EQ(out.msg.cmd, 103);
        EXPECT_EQ(out.msg.vendor_id, 0x1374u);
        EXPECT_EQ(out.msg.subcmd, 202u);
        EXPECT_EQ(out.msg.ifindex, 7u);
        EXPECT_EQ(out.msg.data, row.attrs) << row.words[0] << " " << (row.words.size() > 1 ? row.words[1] : "");
    }
}

// DEFAULTS names both attributes and both carry a DEFAULT, yet without arguments only the u32 is
// sent. The blob appears once it is given, and then with 0c0d from the script, not 0a0b from the
// file.
TEST_F(WlvcmdMsg, ABlobTakesItsOwnArgumentNeverItsDefault)
{
    std::string file = env_.write("lib/wifi/blob.xml", R"(<MXR_VenTool>
  <VendorCmd name="with_blob" ID="202" DEFAULTS="3,11">
    <Attribute name="t_u32" ID="3" TYPE="u32" DEFAULT="0x10"/>
    <Attribute name="t_blob" ID="11" TYPE="blob" DEFAULT="0a0b"/>
  </VendorCmd>
</MXR_VenTool>
)");
    outcome none = build(file, "with_blob", {"--END_CMD"});
    ASSERT_EQ(none.rc, 0) << none.errors;
    EXPECT_EQ(none.msg.data, (attr_list{{3, "10000000"}}));
    outcome given = build(file, "with_blob", {"--t_blob", "0c0d", "--END_CMD"});
    ASSERT_EQ(given.rc, 0) << given.errors;
    EXPECT_EQ(given.msg.data, (attr_list{{3, "10000000"}, {11, "0c0d"}}));
}

// A parameter command starts with its number in attribute 18, then attribute 17, and the script's
// values follow. They keep the order of the script, not of their types: dcs_sim with --value1
// first sends 20 before 19. A link id goes in front of all of them as attribute 99.
TEST_F(WlvcmdMsg, BuiltinsSendTheParameterNumberFirst)
{
    struct builtin_row {
        // Points at radio_ or vap_, because the file decides which part a name is taken from:
        // burst sends 4d100000 with one and 24000000 with the other.
        const std::string* file;
        const char* name;
        std::vector<std::string> words;
        uint8_t link_id;
        uint32_t subcmd;
        attr_list attrs;
    };
    const builtin_row rows[] = {
        {&radio_, "txchainmask", {"--value0", "3"}, 255, 74, {{18, "01100000"}, {17, "c8000000"}, {19, "03000000"}}},
        {&radio_, "get_txchainmask", {}, 255, 75, {{18, "01100000"}, {17, "c8000000"}}},
        {&radio_, "txchainmask", {"--value0", "3"}, 2, 74,
         {{99, "02"}, {18, "01100000"}, {17, "c8000000"}, {19, "03000000"}}},
        {&radio_, "dcs_sim", {"--value1", "9", "--value0", "8"}, 255, 74,
         {{18, "7d110000"}, {17, "c8000000"}, {20, "09000000"}, {19, "08000000"}}},
        {&vap_, "turbo", {"--value0", "1"}, 255, 74, {{18, "01000000"}, {17, "c8000000"}, {19, "01000000"}}},
        {&vap_, "burst", {"--value0", "1"}, 255, 74, {{18, "24000000"}, {17, "c8000000"}, {19, "01000000"}}},
        {&radio_, "burst", {"--value0", "1"}, 255, 74, {{18, "4d100000"}, {17, "c8000000"}, {19, "01000000"}}},
        {&vap_, "mode", {"--phymode", "11AHE80"}, 0, 74,
         {{99, "00"}, {18, "43030000"}, {17, "c8000000"}, {19, "31314148453830"}}},
        // The link id belongs to the parameter sub-commands only.
        {&radio_, "test_pattern", {}, 2, 202, {{3, "10000000"}}},
    };
    for (const builtin_row& row : rows) {
        std::vector<std::string> words = row.words;
        words.push_back("--END_CMD");
        outcome out = build(*row.file, row.name, words, row.link_id);
        ASSERT_EQ(out.rc, 0) << row.name << " " << out.errors;
        EXPECT_EQ(out.msg.subcmd, row.subcmd) << row.name;
        EXPECT_EQ(out.msg.data, row.attrs) << row.name;
    }
}

TEST_F(WlvcmdMsg, RawSubcommandsSendEmptyVendorData)
{
    outcome out = build(radio_, "get_fw_info", {"--END_CMD"});
    ASSERT_EQ(out.rc, 0);
    EXPECT_EQ(out.msg.subcmd, 10u);
    EXPECT_TRUE(out.msg.has_data);
    EXPECT_TRUE(out.msg.data.empty());
    for (int subcmd : {10, 11, 13, 38, 39, 50, 55, 78, 84, 85, 150, 192, 199}) {
        EXPECT_TRUE(wlvcmd_is_raw_subcmd(subcmd)) << subcmd;
    }
    EXPECT_FALSE(wlvcmd_is_raw_subcmd(74));

    // Other commands without attributes send an empty vendor-data nest.
    outcome empty = build(radio_, "set_chan_list", {"--END_CMD"});
    ASSERT_EQ(empty.rc, 0);
    EXPECT_TRUE(empty.msg.has_data);
    EXPECT_TRUE(empty.msg.data.empty());

    // The file declares the attribute, and it is refused all the same: sub-command 13 is one of
    // the raw ones listed above, and those take no attributes.
    std::string raw = env_.write("raw.xml", R"(<MXR_VenTool><VendorCmd name="r" ID="13">
        <Attribute name="x" ID="1" TYPE="u8"/></VendorCmd></MXR_VenTool>)");
    outcome refused = build(raw, "r", {"--x", "1", "--END_CMD"});
    EXPECT_EQ(refused.rc, -95);
    EXPECT_EQ(refused.errors, "Attributes are not expcted with raw_data\nFailed to fill Attributes\n");
}

TEST_F(WlvcmdMsg, BadValuesAbandonTheCommand)
{
    struct error_row {
        std::vector<std::string> words;
        std::string errors;
    };
    // Follows the specific message in each row but the last. There the value was read without
    // trouble and only --END_CMD is lacking, so another message stands alone.
    const std::string fill = "Failed to fill Attributes\n";
    // The rows sit just outside what is accepted: a MAC of five or seven bytes, a blob with an odd
    // digit count or of 514 digits where 512 pass, and 2 to the power of 64, one more than a u64
    // holds. An empty number is an error too, not 0.
    const error_row rows[] = {
        {{"--t_mac", "00:11:22:33:44", "--END_CMD"}, "Failed to parse mac address\n" + fill},
        {{"--t_mac", "00:11:22:33:44:55:66", "--END_CMD"}, "Failed to parse mac address\n" + fill},
        {{"--t_mac", "0g:11:22:33:44:55", "--END_CMD"}, "Failed to parse mac address\n" + fill},
        {{"--t_blob", "abc", "--END_CMD"}, "Not able to parse hex data for attr: 11, data : abc\n" + fill},
        {{"--t_blob", "zz", "--END_CMD"}, "Not able to parse hex data for attr: 11, data : zz\n" + fill},
        {{"--t_blob", std::string(514, 'a'), "--END_CMD"},
         "Not able to parse hex data for attr: 11, data : " + std::string(514, 'a') + "\n" + fill},
        {{"--t_u8", "12x", "--END_CMD"}, "Invalid number for attr: 1, data : 12x\n" + fill},
        {{"--t_u32", "", "--END_CMD"}, "Invalid number for attr: 3, data : \n" + fill},
        {{"--t_u64", "18446744073709551616", "--END_CMD"},
         "Invalid number for attr: 4, data : 18446744073709551616\n" + fill},
        {{"--START_CMD", "--END_CMD"}, "Unknown type\n" + fill},
        {{"--t_u8"}, "wlvcmd: option '--t_u8' requires an argument\n" + fill},
        {{"--t_u8", "1"}, "Command not sent: the script ends before --END_CMD\n"},
    };
    for (const error_row& row : rows) {
        outcome out = build(radio_, "test_pattern", row.words);
        EXPECT_EQ(out.rc, -95) << row.words[0];
        EXPECT_EQ(out.errors, row.errors) << row.words[0];
    }
}

TEST_F(WlvcmdMsg, AnUnknownInterfaceFailsThePreparation)
{
    wlvcmd_common common = common_for(radio_, "nosuch0");
    command_tables t = parse_command(common, "test_pattern");
    wlvcmd_request req;
    CaptureStderr();
    // Fails while the message is prepared, before any script word is read, so no argument list is
    // needed here.
    int rc = wlvcmd_start_request(common, FAMILY, t.cmd, t.cmd.entries[13], &req);
    EXPECT_EQ(rc, -95);
    EXPECT_EQ(GetCapturedStderr(), "Failed to get iface index for iface: nosuch0\nFailed to prepare nlmsg\n");
}

// The word after --RESPONSE is looked up among the responses. A known name appends its
// sub-command, here 75, and repeats are kept; an unknown one is reported and passed over, and the
// command still succeeds.
TEST_F(WlvcmdMsg, ResponsesAreCollectedInOrder)
{
    wlvcmd_common common = common_for(radio_);
    command_tables t = parse_command(common, "get_txchainmask");
    std::vector<std::string> words = {"wlvcmd", "--RESPONSE", "--get_txchainmask", "--RESPONSE", "--nothing",
                                      "--RESPONSE", "--get_txchainmask", "--END_CMD"};
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    wlvcmd_args args{static_cast<int>(argv.size()), argv.data(), 1};
    wlvcmd_request req;
    // Stands before the capture because a failing ASSERT returns from the test, which would leave
    // standard error captured.
    ASSERT_EQ(wlvcmd_start_request(common, FAMILY, t.cmd, t.cmd.entries[13], &req), 0);
    CaptureStderr();
    EXPECT_EQ(wlvcmd_read_command(t.cmd, t.rsp, &args, &req), 0);
    EXPECT_EQ(GetCapturedStderr(), "wlvcmd: unrecognized option '--nothing'\nUnknown CLI option\n");
    EXPECT_EQ(req.responses, (std::vector<int>{75, 75}));
}

}  // namespace
