/*
 * Builds netlink replies in memory and checks the exact text that wlvcmd_print_reply and
 * wlvcmd_hexdump write for them. The fixture parses a command description into response tables, a
 * reply_msg holds the attributes, and print() joins the two and hands back standard output while
 * keeping standard error in errors_. The printer lives as long as the fixture, so whether the
 * interface heading has been written carries over from one print() to the next within a test. No
 * driver or simulator is involved.
 */
#include "wlvcmd_reply.h"

#include <gtest/gtest.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "wlvcmd_test_env.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A driver reply: NL80211_CMD_VENDOR with the vendor data that `fill` puts
// (or with what it puts at the top level).
struct reply_msg {
    struct nl_msg* msg = nlmsg_alloc();
    explicit reply_msg(const std::function<void(struct nl_msg*)>& fill, bool in_vendor_data = true)
    {
        // Command 103 with attribute 195 as vendor id and attribute 197 as vendor data is the
        // layout the printer looks for.
        genlmsg_put(msg, 0, 0, 34, 0, 0, 103, 0);
        nla_put_u32(msg, 195, 0x1374);
        if (in_vendor_data) {
            // The nest's length is written by nla_nest_end from what was appended since the start,
            // so fill has to run between the two calls.
            struct nlattr* data = nla_nest_start(msg, 197);
            fill(msg);
            nla_nest_end(msg, data);
        } else {
            fill(msg);
        }
    }
    ~reply_msg() { nlmsg_free(msg); }
};

class WlvcmdReply : public testing::Test {
protected:
    // Members are constructed before this body runs, so env_ can already supply the file path.
    // Tests that need another schema overwrite tables_ before they call print().
    WlvcmdReply() { tables_ = parse_command(common_for(env_.radio_file()), "test_pattern"); }

    // What printing the reply for `ids` writes to standard output.
    std::string print(const reply_msg& reply, std::vector<int> ids = {202})
    {
        // open_memstream sets buf and len reliably only after a flush or close, which is why the
        // text is copied after fclose. The buffer belongs to the caller and is freed here.
        char* buf = nullptr;
        size_t len = 0;
        FILE* out = open_memstream(&buf, &len);
        printer_.out = out;
        // Holds a pointer into tables_, so it sees whichever tables the test has assigned last. An
        // id listed twice is printed twice.
        wlvcmd_resp_info info{std::move(ids), &tables_.rsp};
        CaptureStderr();
        wlvcmd_print_reply(reply.msg, info, &printer_);
        errors_ = GetCapturedStderr();
        fclose(out);
        std::string text(buf, len);
        free(buf);
        return text;
    }

    SimDirEnv env_;
    command_tables tables_;
    wlvcmd_printer printer_{stdout, "wifi0", false};
    std::string errors_;
};

struct value_row {
    std::function<void(struct nl_msg*)> fill;
    const char* printed;
};

TEST_F(WlvcmdReply, EachTypePrintsInItsFormat)
{
    // The second string row passes length 4 for a five-character literal, so the payload is a, b,
    // newline, c with no terminator. It prints as ab, then \x0a for the newline, then c.
    const value_row rows[] = {
        {[](nl_msg* m) { nla_put_u8(m, 1, 255); }, "wifi0\tr_u8:255\n"},
        {[](nl_msg* m) { nla_put_u16(m, 2, 65535); }, "wifi0\tr_u16:65535\n"},
        {[](nl_msg* m) { nla_put_u32(m, 3, 4294967295u); }, "wifi0\tr_u32:4294967295\n"},
        {[](nl_msg* m) { nla_put_u64(m, 4, UINT64_MAX); }, "wifi0\tr_u64:18446744073709551615\n"},
        {[](nl_msg* m) { nla_put_s8(m, 5, -128); }, "wifi0\tr_s8:-128\n"},
        {[](nl_msg* m) { nla_put_s16(m, 6, -2); }, "wifi0\tr_s16:-2\n"},
        {[](nl_msg* m) { nla_put_s32(m, 7, INT32_MIN); }, "wifi0\tr_s32:-2147483648\n"},
        {[](nl_msg* m) { nla_put_s64(m, 8, INT64_MIN); }, "wifi0\tr_s64:-9223372036854775808\n"},
        {[](nl_msg* m) { nla_put_string(m, 9, "v1.2"); }, "wifi0\tr_string:v1.2\n"},
        {[](nl_msg* m) { nla_put(m, 9, 4, "ab\ncd"); }, "wifi0\tr_string:ab\\x0ac\n"},
        {[](nl_msg* m) { nla_put(m, 10, 6, "\x00\x11\x22\xaa\xbb\xcc"); }, "wifi0\tr_mac:00:11:22:aa:bb:cc\n"},
        // A value shorter than its type is not printed.
        {[](nl_msg* m) { nla_put_u16(m, 3, 1); }, ""},
        {[](nl_msg* m) { nla_put(m, 10, 5, "\x00\x11\x22\xaa\xbb"); }, ""},
        {[](nl_msg* m) { nla_put_u8(m, 8, 1); }, ""},
        // Attributes without an entry, or beyond ATTR_MAX, are not printed.
        {[](nl_msg* m) { nla_put_u8(m, 12, 1); }, ""},
        {[](nl_msg* m) { nla_put_u8(m, 14, 1); }, ""},
    };
    for (const value_row& row : rows) {
        // Without this reset, rows after the first printed one would start with two tabs instead
        // of the wifi0 heading and name.
        printer_.first_printed = false;
        EXPECT_EQ(print(reply_msg(row.fill)), row.printed) << row.printed;
    }
}

TEST_F(WlvcmdReply, LaterValuesAreIndentedInAttributeOrder)
{
    // Added in the order 3, 1, 5 but printed as 1, 3, 5, so output follows attribute numbers and
    // not message order.
    reply_msg reply([](nl_msg* m) {
        nla_put_u32(m, 3, 30);
        nla_put_u8(m, 1, 10);
        nla_put_s8(m, 5, -5);
    });
    EXPECT_EQ(print(reply), "wifi0\tr_u8:10\n\t\t30\n\t\t-5\n");
    // The first-value heading belongs to the whole run.
    EXPECT_EQ(print(reply), "\t\t10\n\t\t30\n\t\t-5\n");
}

TEST_F(WlvcmdReply, TwoResponsesPrintTwice)
{
    EXPECT_EQ(print(reply_msg([](nl_msg* m) { nla_put_u8(m, 1, 4); }), {202, 202}), "wifi0\tr_u8:4\n\t\t4\n");
}

TEST_F(WlvcmdReply, NestedValuesPrintEachElement)
{
    // Attribute 13 wraps two elements, and the values sit one level further in. The heading ends
    // without a newline, so even the first value, 36, carries its own two tabs.
    reply_msg reply([](nl_msg* m) {
        struct nlattr* list = nla_nest_start(m, 13);
        struct nlattr* first = nla_nest_start(m, 1);
        nla_put_u8(m, 1, 36);
        nla_put_u16(m, 2, 20);
        nla_nest_end(m, first);
        struct nlattr* second = nla_nest_start(m, 2);
        nla_put_u8(m, 1, 40);
        nla_put_u8(m, 3, 99);   // beyond the nest's ATTR_MAX
        nla_nest_end(m, second);
        nla_nest_end(m, list);
    });
    EXPECT_EQ(print(reply), "wifi0\tr_nest:\t\t36\n\t\t20\n\t\t40\n");
}

TEST_F(WlvcmdReply, DeepNestsStopAtTheDepthLimit)
{
    std::string xml = R"(<MXR_VenTool><VendorCmd name="n" ID="205"><VendorRsp name="n" ID="205" ATTR_MAX="2">
        <Attribute name="nest" ID="1" TYPE="nested" ATTR_MAX="2"/></VendorRsp></VendorCmd></MXR_VenTool>)";
    tables_ = parse_command(common_for(env_.write("n.xml", xml)), "n");
    reply_msg reply([](nl_msg* m) {
        std::vector<struct nlattr*> open;
        // An attribute nest holds element nests, which hold attributes again, so one printed depth
        // uses two of these 40 levels.
        for (int i = 0; i < 40; i++) {
            open.push_back(nla_nest_start(m, 1));
        }
        nla_put_u8(m, 1, 1);
        // Closed innermost first, so that an outer length covers inner nests that are already
        // complete.
        for (auto it = open.rbegin(); it != open.rend(); ++it) {
            nla_nest_end(m, *it);
        }
    });
    std::string expected = "wifi0\tnest:";
    // Each level has one element (a nest holding attribute 1).
    for (int depth = 1; depth <= WLVCMD_REPLY_DEPTH_MAX; depth++) {
        expected += "\t\t";
    }
    EXPECT_EQ(print(reply, {205}), expected);
    EXPECT_EQ(errors_, "Nested reply attribute 1 is too deep\n");
}

TEST_F(WlvcmdReply, ResponsesAboveTheParseTableAreCut)
{
    // ATTR_MAX claims 1000, yet attribute 99 is printed and 100 is dropped: the parse table's own
    // size wins over the file.
    std::string xml = R"(<MXR_VenTool><VendorCmd name="w" ID="206"><VendorRsp name="w" ID="206" ATTR_MAX="1000">
        <Attribute name="low" ID="99" TYPE="u8"/><Attribute name="high" ID="100" TYPE="u8"/>
        </VendorRsp></VendorCmd></MXR_VenTool>)";
    tables_ = parse_command(common_for(env_.write("w.xml", xml)), "w");
    reply_msg reply([](nl_msg* m) {
        nla_put_u8(m, 99, 1);
        nla_put_u8(m, 100, 2);
    });
    EXPECT_EQ(print(reply, {206}), "wifi0\tlow:1\n");
}

TEST_F(WlvcmdReply, RepliesWithoutDataOrResponsePrintNothing)
{
    // Three cases are told apart: no attribute 197, a 197 of zero length, and an id with no
    // matching response. An empty id list is not an error and leaves errors_ empty.
    reply_msg no_data([](nl_msg* m) { nla_put_u8(m, 198, 1); }, false);
    EXPECT_EQ(print(no_data), "");
    EXPECT_EQ(errors_, "NL80211_ATTR_VENDOR_DATA not found\n");
    EXPECT_EQ(print(reply_msg([](nl_msg* m) { nla_put(m, 197, 0, nullptr); }, false)), "");
    EXPECT_EQ(errors_, "Vendor data not found\n");
    reply_msg data([](nl_msg* m) { nla_put_u8(m, 1, 1); });
    EXPECT_EQ(print(data, {}), "");
    EXPECT_EQ(errors_, "");
    EXPECT_EQ(print(data, {77}), "");
    EXPECT_EQ(errors_, "failed to get long option index\nFailed to parse reply message for response id = 77 -1\n");
}

TEST(WlvcmdHexdump, GroupsOfEightThenFourThenSingleBytes)
{
    struct row {
        size_t len;
        const char* body;
    };
    // Length 13 splits into 8 + 4 + 1: one line of two groups of four, one line of four, one
    // single byte. Length 7 is 4 followed by three single-byte lines. Length 0 still gets the
    // header and footer.
    const row rows[] = {
        {0, ""},
        {3, "00\n01\n02\n"},
        {4, "00 01 02 03\n"},
        {7, "00 01 02 03\n04\n05\n06\n"},
        {8, "00 01 02 03   04 05 06 07\n"},
        {13, "00 01 02 03   04 05 06 07\n08 09 0a 0b\n0c\n"},
    };
    uint8_t data[16];
    for (int i = 0; i < 16; i++) {
        data[i] = static_cast<uint8_t>(i);
    }
    for (const row& r : rows) {
        char* buf = nullptr;
        size_t len = 0;
        FILE* out = open_memstream(&buf, &len);
        wlvcmd_hexdump(out, data, r.len);
        fclose(out);
        std::string expected = "******HexDump len:" + std::to_string(r.len) + "*********\n" + r.body +
                               "******HexDump End***********\n";
        EXPECT_EQ(std::string(buf, len), expected) << r.len;
        free(buf);
    }
}

}  // namespace
