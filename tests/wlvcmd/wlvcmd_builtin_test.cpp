/*
 * Pins down the two parts of the built-in command table, radio (false) and vap (true). One test
 * looks up chosen records by name and compares their numbers; the others walk whole parts to check
 * sizes, parameter ranges, shared numbers and unique names. Adding or removing a record changes
 * the counts expected here.
 */
#include "wlvcmd_builtin.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Returns the first record with exactly this name, trailing spaces included, or null. The pointer
// refers to the storage that the span views.
const wlvcmd_builtin* find(std::span<const wlvcmd_builtin> part, const std::string& name)
{
    for (const wlvcmd_builtin& b : part) {
        if (name == b.name) {
            return &b;
        }
    }
    return nullptr;
}

// vap picks the part to search, because a name can stand in both with different numbers: burst is
// 0x104d in the radio part and 0x24 in the vap part.
struct fixed_row {
    bool vap;
    const char* name;
    uint32_t param;
    uint32_t subcmd;
    uint32_t nargs;
};

// Records whose numbers and argument counts the driver fixes.
const fixed_row FIXED[] = {
    {false, "txchainmask", 0x1001, 74, 1},  {false, "get_txchainmask", 0x1001, 75, 0},
    {false, "DMABcnRespT", 0x0, 74, 1},     {false, "dcs_sim", 0x117d, 74, 2},
    {false, "getpostNOLmode", 0x11c1, 74, 0}, {false, "g_user_rnr_frame_sel", 0x11d2, 75, 1},
    {false, "setHALparam", 0x8be0, 74, 1},  {false, "getHALparam", 0x8be1, 75, 0},
    {false, "get_aggr_burst", 0x8bed, 75, 0}, {false, "burst", 0x104d, 74, 1},
    {false, "enable_ol_stats", 0x200d, 74, 1}, {false, "set_qon_active", 0x1165, 74, 1},
    {false, "get_qon_active", 0x1165, 75, 0}, {true, "turbo", 0x1, 74, 1},
    {true, "get_turbo", 0x1, 75, 0},        {true, "burst", 0x24, 74, 1},
    {true, "cfreq2", 0x187, 74, 2},         {true, "addlocalpeer", 0x189, 74, 3},
    {true, "g_txpow_mgmt", 0x1f6, 75, 1},   {true, "s_txpow_mgmt", 0x1f6, 74, 2},
    {true, "sched_history", 0x2b4, 74, 0},  {true, "config_mesh_latency ", 0x2db, 74, 2},
    {true, "getiebuf", 0x8bf3, 75, 0},      {true, "rxtimeout", 0x8bff, 74, 1},
};

TEST(WlvcmdBuiltin, FixedRowsAreExact)
{
    for (const fixed_row& row : FIXED) {
        const wlvcmd_builtin* b = find(wlvcmd_builtin_part(row.vap), row.name);
        // Ends the test at a missing name, since the lines below dereference b.
        ASSERT_NE(b, nullptr) << row.name;
        EXPECT_EQ(b->param, row.param) << row.name;
        EXPECT_EQ(b->subcmd, row.subcmd) << row.name;
        EXPECT_EQ(b->nargs, row.nargs) << row.name;
    }
}

TEST(WlvcmdBuiltin, PartsHoldTheirRecordsInTheirRanges)
{
    auto in = [](std::span<const wlvcmd_builtin> part, uint32_t lo, uint32_t hi) {
        size_t n = 0;
        for (const wlvcmd_builtin& b : part) {
            n += b.param >= lo && b.param <= hi;
        }
        return n;
    };
    auto radio = wlvcmd_builtin_part(false);
    auto vap = wlvcmd_builtin_part(true);
    ASSERT_EQ(radio.size(), 617u);
    ASSERT_EQ(vap.size(), 1028u);
    // The ranges are inclusive, do not overlap and add up to the whole part: 1 + 580 + 33 + 3 =
    // 617, and 1021 + 7 = 1028 for vap. A record outside them would make a count fall short.
    EXPECT_EQ(in(radio, 0x0, 0x0), 1u);
    EXPECT_EQ(in(radio, 0x1001, 0x122c), 580u);
    EXPECT_EQ(in(radio, 0x2000, 0x2020), 33u);
    EXPECT_EQ(in(radio, 0x8be0, 0x8bed), 3u);
    EXPECT_EQ(in(vap, 0x1, 0x342), 1021u);
    EXPECT_EQ(in(vap, 0x8bf3, 0x8bff), 7u);
    EXPECT_STREQ(radio[0].name, "DMABcnRespT");
    EXPECT_STREQ(vap[0].name, "turbo");
}

// A pair shares its number; other records never share one.
TEST(WlvcmdBuiltin, NumbersAreSharedOnlyByPairs)
{
    for (bool is_vap : {false, true}) {
        auto part = wlvcmd_builtin_part(is_vap);
        // Fresh for each part, so a number may occur in both parts.
        std::set<uint32_t> seen;
        for (size_t i = 0; i < part.size(); i++) {
            // Only a 75 record directly behind the 74 record of the same number counts as the
            // second half of a pair, and it is skipped because the first half has already entered
            // the number. With get_txchainmask before txchainmask, or a record between them, the
            // second insert of 0x1001 would fail.
            bool pair_get = i > 0 && part[i].subcmd == 75 && part[i - 1].subcmd == 74 &&
                            part[i - 1].param == part[i].param;
            if (!pair_get) {
                EXPECT_TRUE(seen.insert(part[i].param).second) << part[i].name;
            }
        }
    }
}

TEST(WlvcmdBuiltin, NamesAreUniquePerPartAndSevenAreInBoth)
{
    std::set<std::string> radio;
    std::set<std::string> vap;
    for (const wlvcmd_builtin& b : wlvcmd_builtin_part(false)) {
        EXPECT_TRUE(radio.insert(b.name).second) << b.name;
    }
    size_t both = 0;
    size_t trailing_space = 0;
    for (const wlvcmd_builtin& b : wlvcmd_builtin_part(true)) {
        EXPECT_TRUE(vap.insert(b.name).second) << b.name;
        // The radio set is complete by now, so count() adds 1 for a name in both parts and 0 for
        // one only here.
        both += radio.count(b.name);
        // The space belongs to the name, as in "config_mesh_latency ". back() requires that no
        // name is empty.
        trailing_space += std::string(b.name).back() == ' ';
    }
    EXPECT_EQ(both, 7u);
    EXPECT_EQ(trailing_space, 11u);
    EXPECT_EQ(radio.count("turbo"), 0u);
}

}  // namespace
