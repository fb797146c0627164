/*
 * Checks how a command XML file and the compiled-in commands are merged into tables of entries.
 * parse_global gathers the commands of a whole text and parse_named the entries of one command and
 * its response; both pass a string to wlvcmd_parse_buffer, while the tests on missing and sample
 * files use wlvcmd_parse_file. The fixture classifies three paths below one simulator directory,
 * and that classification decides which built-ins are appended. Successfully parsed tables start
 * with 13 keyword entries, so index 13 is the first real one.
 */
#include "wlvcmd_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "wlvcmd_builtin.h"
#include "wlvcmd_test_env.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Three commands count in a whole-file parse: alpha 201, beta 202 and the second alpha 299. The
// loose VendorRsp, VendorEvent and Attribute are passed over silently, and Bogus is the one
// element reported.
const char* const TWO_COMMANDS = R"(<?xml version="1.0"?>
<MXR_VenTool>
  <VendorCmd name="alpha" ID="201" DEFAULTS="1,2">
    <Attribute name="a_u8" ID="1" TYPE="U8" DEFAULT="5"/>
    <Attribute name="a_list" ID="2" TYPE="nested">
      <Attribute name="a_inner" ID="1" TYPE="u16"/>
    </Attribute>
    <VendorRsp name="alpha" ID="201" ATTR_MAX="3">
      <Attribute name="r_value" ID="1" TYPE="s32"/>
    </VendorRsp>
  </VendorCmd>
  <VendorRsp name="stray" ID="9"/>
  <VendorEvent name="event" ID="10"/>
  <Attribute name="loose" ID="1" TYPE="u8"/>
  <Bogus name="x"/>
  <vendorcmd name="beta" ID="202"/>
  <VendorCmd name="alpha" ID="299"/>
</MXR_VenTool>
)";

// The outcome of a whole-file parse; listing stays empty unless it was asked for, and errors is
// what the parse wrote to stderr.
struct parsed {
    wlvcmd_table global;
    int rc;
    std::string listing;
    std::string errors;
};

parsed parse_global(const wlvcmd_common& common, const std::string& xml, bool listing = false)
{
    parsed p;
    char* buf = nullptr;
    size_t len = 0;
    // The stream is opened even when no listing is wanted, so that the cleanup below is the same
    // in both cases.
    FILE* out = open_memstream(&buf, &len);
    wlvcmd_parse_target target{nullptr, &p.global, nullptr, listing ? out : nullptr};
    // gtest allows one stderr capture at a time, so a caller must not hold a capture of its own
    // around this function.
    CaptureStderr();
    p.rc = wlvcmd_parse_buffer(common, "test.xml", xml.data(), xml.size(), target);
    p.errors = GetCapturedStderr();
    // buf and len are only certain to be up to date after a flush or close, so this comes before
    // the copy. The buffer belongs to the caller, hence the free.
    fclose(out);
    p.listing.assign(buf, len);
    free(buf);
    return p;
}

// A non-null name narrows the parse to that command. Stderr is left alone here, so a test can
// capture it around the call.
command_tables parse_named(const wlvcmd_common& common, const std::string& xml, const char* name)
{
    command_tables t;
    wlvcmd_parse_target target{name, &t.cmd, &t.rsp, nullptr};
    t.rc = wlvcmd_parse_buffer(common, "test.xml", xml.data(), xml.size(), target);
    return t;
}

class WlvcmdTable : public testing::Test {
protected:
    // Has to stay the first member: members are initialised in declaration order, and the others
    // build their paths from it.
    SimDirEnv env_;
    wlvcmd_common radio_ = common_for(env_.path() + "/radio.xml");
    wlvcmd_common vap_ = common_for(env_.path() + "/lib/wifi/zmtcommands_vap.xml");
    // Written in upper case to show that known file names match in any case. The file need not
    // exist, since only its path is classified.
    wlvcmd_common mesh_ = common_for(env_.path() + "/lib/wifi/ZMTCOMMANDS_MESH.xml");
};

TEST_F(WlvcmdTable, KeywordsComeFirstThenTheFileThenTheBuiltins)
{
    parsed p = parse_global(radio_, TWO_COMMANDS);
    ASSERT_EQ(p.rc, 0);
    // 13 keywords, 3 commands of the file and 617 radio built-ins make 633 entries.
    ASSERT_EQ(p.global.entries.size(), 13u + 3u + 617u);
    const char* keywords[] = {"HELP", "START_CMD", "END_CMD", "RESPONSE", "END_RSP", "EVENT", "END_EVENT",
                              "NESTED", "END_ATTR", "SWITCH", "CASE", "NESTED_AUTO", "END_NESTED_AUTO"};
    for (int i = 0; i < 13; i++) {
        EXPECT_EQ(p.global.entries[i].name, keywords[i]);
        // Keyword kinds run from 1 for HELP to 13 for END_NESTED_AUTO, in table order.
        EXPECT_EQ(p.global.entries[i].kind, i + 1);
    }
    const wlvcmd_entry& alpha = p.global.entries[13];
    EXPECT_EQ(alpha.name, "alpha");
    EXPECT_EQ(alpha.kind, WLVCMD_KIND_VENDOR_CMD);
    EXPECT_EQ(alpha.id, 201);
    EXPECT_EQ(alpha.defaults, (std::vector<int>{1, 2}));
    EXPECT_EQ(p.global.entries[14].name, "beta");
    // Commands of the same name are not merged: the second alpha keeps its own entry.
    EXPECT_EQ(p.global.entries[15].id, 299);
    EXPECT_EQ(p.global.entries[16].name, "DMABcnRespT");
    EXPECT_EQ(p.global.entries[16].id, 74);
    EXPECT_EQ(p.global.entries[16].defaults, (std::vector<int>{17, 18}));
    // The last built-in, 616, sits at index 16 + 616 = 632, which shows that nothing follows the
    // built-ins.
    EXPECT_EQ(p.global.entries.back().name, WLVCMD_BUILTIN_RADIO[616].name);
    EXPECT_EQ(p.errors, "Invalid_entry Bogus\n");
}

TEST_F(WlvcmdTable, TheFileNameChoosesTheBuiltinPart)
{
    EXPECT_FALSE(radio_.known_file);
    EXPECT_TRUE(vap_.known_file);
    EXPECT_FALSE(vap_.mesh_file);
    EXPECT_TRUE(mesh_.known_file && mesh_.mesh_file);
    EXPECT_EQ(parse_global(vap_, TWO_COMMANDS).global.entries.size(), 13u + 3u + 1028u);
    // The mesh file gets no built-ins at all.
    EXPECT_EQ(parse_global(mesh_, TWO_COMMANDS).global.entries.size(), 13u + 3u);
    // The known names are those below the driver's directory only.
    EXPECT_FALSE(common_for("/tmp/zmtcommands_vap.xml").known_file);
    // By their installed names, in any case, as by their place below the
    // simulator's directory.
    EXPECT_TRUE(common_for("/lib/wifi/ZMTcommands_VAP.xml").known_file);
    EXPECT_TRUE(common_for("/lib/wifi/zmtcommands_mesh.xml").mesh_file);
}

TEST_F(WlvcmdTable, ListingPrintsTheFileCommandsThenTheBuiltinsInOrder)
{
    // Keywords are left out of the listing, while the repeated alpha is printed twice.
    parsed p = parse_global(vap_, TWO_COMMANDS, true);
    std::string expected = "\t alpha                          \n\t beta                           \n"
                           "\t alpha                          \n";
    for (const wlvcmd_builtin& b : WLVCMD_BUILTIN_VAP) {
        char line[80];
        snprintf(line, sizeof(line), "\t %-30s \n", b.name);
        expected += line;
    }
    EXPECT_EQ(p.listing, expected);
}

TEST_F(WlvcmdTable, AFileThatIsNoCommandFileIsRefused)
{
    struct row {
        const char* xml;
        int rc;
    };
    // The root name is compared as a prefix without regard to case: MXR_VenToolkit passes,
    // MXR_VenToo is one letter short. Cut-off and empty texts give the same code as a foreign
    // root.
    const row rows[] = {
        {"<Other><VendorCmd name=\"a\"/></Other>", -2},
        {"<MXR_VenToo/>", -2},
        {"<MXR_VenTool><VendorCmd", -2},
        {"", -2},
        {"<mxr_ventool/>", 0},
        {"<MXR_VenToolkit/>", 0},
    };
    for (const row& r : rows) {
        parsed p = parse_global(radio_, r.xml);
        EXPECT_EQ(p.rc, r.rc) << r.xml;
        if (r.rc != 0) {
            EXPECT_EQ(p.errors, "test.xml is not a Ven xml\n") << r.xml;
        }
    }
}

TEST_F(WlvcmdTable, MissingOrEmptyFilesAreRefused)
{
    wlvcmd_table table;
    wlvcmd_parse_target target{nullptr, &table, nullptr, nullptr};
    EXPECT_EQ(wlvcmd_parse_file(common_for(env_.path() + "/none.xml"), target), -2);
    EXPECT_EQ(wlvcmd_parse_file(common_for(env_.write("empty.xml", "")), target), -2);
    // The path of a directory is refused like a missing file.
    EXPECT_EQ(wlvcmd_parse_file(common_for(env_.path()), target), -2);
}

TEST_F(WlvcmdTable, ACommandParseTakesOnlyTheNamedCommand)
{
    command_tables t = parse_named(radio_, TWO_COMMANDS, "alpha");
    ASSERT_EQ(t.rc, 0);
    // The four are alpha, a_u8, a_list and a_inner: nested attributes are laid out flat behind
    // their parent. The later alpha with ID 299 adds nothing.
    ASSERT_EQ(t.cmd.entries.size(), 13u + 4u);
    EXPECT_EQ(t.cmd.entries[13].id, 201);
    const wlvcmd_entry& a_u8 = t.cmd.entries[14];
    EXPECT_EQ(a_u8.kind, WLVCMD_KIND_ATTRIBUTE);
    EXPECT_EQ(a_u8.type, WLVCMD_TYPE_U8);
    EXPECT_EQ(a_u8.default_value, "5");
    EXPECT_TRUE(a_u8.has_arg());
    EXPECT_EQ(t.cmd.entries[15].type, WLVCMD_TYPE_NESTED);
    EXPECT_FALSE(t.cmd.entries[15].has_arg());
    EXPECT_EQ(t.cmd.entries[16].name, "a_inner");
    // The VendorRsp inside the command goes to the response table with its one attribute.
    ASSERT_EQ(t.rsp.entries.size(), 13u + 2u);
    EXPECT_EQ(t.rsp.entries[13].kind, WLVCMD_KIND_VENDOR_RSP);
    EXPECT_EQ(t.rsp.entries[13].attr_max, 3);
    EXPECT_EQ(t.rsp.entries[14].type, WLVCMD_TYPE_S32);
}

TEST_F(WlvcmdTable, ABuiltinCommandBringsItsParameterAttributes)
{
    command_tables set = parse_named(radio_, "<MXR_VenTool/>", "dcs_sim");
    ASSERT_EQ(set.rc, 0);
    // The command is followed by four attributes, IDs 17 to 20: two carry preset parameters as
    // defaults, two are for values.
    ASSERT_EQ(set.cmd.entries.size(), 13u + 5u);
    const wlvcmd_entry* dparam0 = wlvcmd_find_id(set.cmd, WLVCMD_KIND_ATTRIBUTE, 17);
    const wlvcmd_entry* dparam1 = wlvcmd_find_id(set.cmd, WLVCMD_KIND_ATTRIBUTE, 18);
    ASSERT_TRUE(dparam0 != nullptr && dparam1 != nullptr);
    EXPECT_EQ(dparam0->name, "dparam0");
    EXPECT_EQ(dparam0->default_value, "200");
    // Defaults are kept as decimal text, so 0x117d is expected as "4477".
    EXPECT_EQ(dparam1->default_value, std::to_string(0x117d));
    EXPECT_EQ(set.cmd.entries[16].name, "value0");
    EXPECT_EQ(set.cmd.entries[16].id, 19);
    EXPECT_EQ(set.cmd.entries[17].name, "value1");
    EXPECT_EQ(set.cmd.entries[17].id, 20);
    EXPECT_EQ(set.rsp.entries.size(), 13u);

    command_tables get = parse_named(radio_, "<MXR_VenTool/>", "get_txchainmask");
    // A built-in that reads a value also fills the response table: an entry named like the
    // command, then one s32 attribute.
    ASSERT_EQ(get.rsp.entries.size(), 13u + 2u);
    EXPECT_EQ(get.rsp.entries[13].name, "get_txchainmask");
    EXPECT_EQ(get.rsp.entries[13].id, 75);
    EXPECT_EQ(get.rsp.entries[13].attr_max, 2);
    EXPECT_EQ(get.rsp.entries[14].id, 1);
    EXPECT_EQ(get.rsp.entries[14].type, WLVCMD_TYPE_S32);
}

TEST_F(WlvcmdTable, TheFileWinsOverABuiltinOfTheSameName)
{
    command_tables t = parse_named(radio_, "<MXR_VenTool><VendorCmd name=\"txchainmask\" ID=\"210\"/></MXR_VenTool>",
                                   "txchainmask");
    // One entry beyond the keywords: the built-in of that name adds neither a second command nor
    // its attributes.
    ASSERT_EQ(t.cmd.entries.size(), 14u);
    EXPECT_EQ(t.cmd.entries[13].id, 210);
}

TEST_F(WlvcmdTable, VapBuiltinsDifferFromRadioOnes)
{
    // The temporary tables live until the comparison is done; a pointer kept beyond it could
    // dangle.
    EXPECT_EQ(wlvcmd_find_id(parse_named(vap_, "<MXR_VenTool/>", "burst").cmd, WLVCMD_KIND_ATTRIBUTE, 18)->default_value,
              "36");
    EXPECT_EQ(wlvcmd_find_id(parse_named(radio_, "<MXR_VenTool/>", "burst").cmd, WLVCMD_KIND_ATTRIBUTE, 18)->default_value,
              std::to_string(0x104d));
    // A name found nowhere leaves just the keywords.
    EXPECT_EQ(parse_named(radio_, "<MXR_VenTool/>", "turbo").cmd.entries.size(), 13u);
    EXPECT_EQ(parse_named(mesh_, "<MXR_VenTool/>", "txchainmask").cmd.entries.size(), 13u);
}

TEST_F(WlvcmdTable, TypesNamesAndNumbersAreReadLeniently)
{
    CaptureStderr();
    command_tables t = parse_named(radio_, R"(<MXR_VenTool><VendorCmd name="c" ID="12x" DEFAULTS="4,x,6">
        <attribute name="a" ID="1" TYPE="MAC_ADDR"/>
        <Attribute name="b" ID="2" TYPE="u128"/>
        <Attribute ID="3"/>
        <Attribute name="0123456789012345678901234567890123456789012345678901234567890123456789" ID="4" TYPE="flag"/>
        <Attribute name="d" ID="99999999999" TYPE="u8"/>
        <Other/>
      </VendorCmd></MXR_VenTool>)", "c");
    std::string errors = GetCapturedStderr();
    ASSERT_EQ(t.rc, 0);
    // The command and its five attributes; the unknown element Other is skipped without a message.
    ASSERT_EQ(t.cmd.entries.size(), 13u + 6u);
    EXPECT_EQ(t.cmd.entries[13].id, 12);
    // An item that is no number becomes 0 and keeps its place, so 4,x,6 gives 4, 0, 6.
    EXPECT_EQ(t.cmd.entries[13].defaults, (std::vector<int>{4, 0, 6}));
    EXPECT_EQ(t.cmd.entries[14].type, WLVCMD_TYPE_MAC_ADDR);
    EXPECT_EQ(t.cmd.entries[15].type, WLVCMD_TYPE_NONE);
    EXPECT_EQ(t.cmd.entries[16].name, "");
    EXPECT_EQ(t.cmd.entries[16].type, WLVCMD_TYPE_NONE);
    EXPECT_EQ(t.cmd.entries[17].name.size(), 63u);
    // An ID too large for an int is clamped to the largest one.
    EXPECT_EQ(t.cmd.entries[18].id, 2147483647);
    // A missing TYPE gives no message, an unknown one does.
    EXPECT_EQ(errors, "unknown attr type : u128\n");
}

TEST_F(WlvcmdTable, ATableHoldsAtMostFiveThousandEntries)
{
    auto file_with = [](int commands) {
        std::string xml = "<MXR_VenTool>";
        for (int i = 0; i < commands; i++) {
            xml += "<VendorCmd name=\"c" + std::to_string(i) + "\" ID=\"1\"/>";
        }
        return xml + "</MXR_VenTool>";
    };
    // Keywords count towards the limit: 4987 commands and 13 keywords fill it exactly, and one
    // more is refused. The mesh file is used because it adds no built-ins.
    EXPECT_EQ(parse_global(mesh_, file_with(5000 - 13)).rc, 0);
    parsed over = parse_global(mesh_, file_with(5000 - 12));
    EXPECT_EQ(over.rc, -2);
    EXPECT_EQ(over.errors, "Too many entries in the command file (at most 5000)\n");
}

TEST_F(WlvcmdTable, TheSampleFilesParse)
{
    for (const std::string& file : {env_.vap_file(), env_.radio_file()}) {
        wlvcmd_common common = common_for(file);
        parsed p;
        wlvcmd_parse_target target{nullptr, &p.global, nullptr, nullptr};
        ASSERT_EQ(wlvcmd_parse_file(common, target), 0) << file;
        // The index is negative when the name is absent. The copied radio file is not a known
        // name, so it gets the radio built-ins, txchainmask among them.
        EXPECT_EQ(wlvcmd_find_name(p.global, "txchainmask") >= 0, !common.known_file) << file;
    }
    command_tables mode = parse_command(common_for(env_.vap_file()), "mode");
    ASSERT_EQ(mode.rc, 0);
    EXPECT_EQ(wlvcmd_find_id(mode.cmd, WLVCMD_KIND_ATTRIBUTE, 19)->type, WLVCMD_TYPE_STRING);
}

}  // namespace
