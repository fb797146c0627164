// The simulator's driver ioctls, asked through the seam's framing with the
// fixed parts laid out here from the driver's records.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <linux/wireless.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "drvseam_ioctl.h"
#include "sim_fixture.h"

namespace {

// Sends the driver's ioctls to a running simulator and checks the raw bytes of the answers. Small
// helpers write numbers in little-endian order, ask() passes them through the seam and returns the
// driver's errno, and le() picks fields out of the fixed part or the returned buffer. Parameters
// go through get_param() and set_param(); ranges and channel lists use an iw_point, whose length
// comes back as the size written or, with E2BIG, the size needed. Several tests also compare the
// simulator's state or request log with what was asked.
constexpr uint32_t SETPARAM = 0x8BE0;
constexpr uint32_t GETPARAM = 0x8BE1;
constexpr uint32_t GETCHANINFO = 0x8BE7;
constexpr uint32_t CHANINFO_160 = 0x89FC;
// Added to the number of a radio parameter: 357 is sent as 4096 + 357 = 4453, which is also its
// key in the state. VAP parameters go without it.
constexpr uint32_t RADIO = 0x1000;
// The length the range answer must report; it has to agree with sizeof(struct iw_range), which the
// test compares with the returned buffer.
constexpr size_t RANGE_LEN = 568;

using bytes = std::vector<uint8_t>;

// Appends the lowest byte first: 29 becomes 1d 00 00 00.
void put32(bytes* b, uint32_t v)
{
    for (int i = 0; i < 4; i++) {
        b->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// `n` may be at most 4, as a larger one would shift past the 32 bits. at() throws on an answer
// that is too short, so the test fails instead of reading beyond the end.
uint32_t le(const bytes& b, size_t at, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++) {
        v |= static_cast<uint32_t>(b.at(at + i)) << (8 * i);
    }
    return v;
}

// An iw_point's fixed part: {u16 length, u16 flags}.
bytes iw_point(uint16_t length)
{
    // The length goes lowest byte first: 568 = 0x238 becomes 38 02, followed by zero flags.
    return {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 0, 0};
}

class sim_ioctl_test : public sim_test {
protected:
    void SetUp() override
    {
        start();
        setenv("WIFISIM_DIR", dir().c_str(), 1);
    }
    void TearDown() override { unsetenv("WIFISIM_DIR"); }

    // The errno of the answer (0 on success); *ans holds the answer.
    int ask(uint32_t request, const char* ifname, const bytes& fixed, drvseam_ioctl_answer* ans,
            std::vector<bytes> bufs = {}, std::vector<uint32_t> room = {})
    {
        drvseam_ioctl_request req;
        req.request = request;
        strcpy(req.ifname, ifname);
        req.fixed = fixed;
        req.bufs = bufs;
        req.out_room = room;
        // A broken exchange is a test failure of its own, apart from the errno the driver reports.
        // It is an EXPECT because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(drvseam_ioctl_exchange(req, ans), 0);
        return ans->error;
    }

    // A parameter read: the errno, the value in *value.
    int get_param(const char* ifname, uint32_t number, int32_t* value)
    {
        bytes fixed;
        put32(&fixed, number);
        // Only fills the record on a read: the answer puts the value in the first word, where the
        // number was. Going back through int32_t turns 0xffffffa0 into -96.
        put32(&fixed, 0);
        drvseam_ioctl_answer ans;
        int error = ask(GETPARAM, ifname, fixed, &ans);
        *value = error == 0 ? static_cast<int32_t>(le(ans.fixed, 0, 4)) : 0;
        return error;
    }

    // Uses the same two words as a read, with the value in the second; just the errno of the
    // answer is passed on.
    int set_param(const char* ifname, uint32_t number, int32_t value)
    {
        bytes fixed;
        put32(&fixed, number);
        put32(&fixed, static_cast<uint32_t>(value));
        drvseam_ioctl_answer ans;
        return ask(SETPARAM, ifname, fixed, &ans);
    }

    // Runs the state command anew on each call, so a stored copy does not follow later changes.
    nlohmann::json state() const { return nlohmann::json::parse(ctl({"state"}).out); }
};

TEST_F(sim_ioctl_test, parameters_of_radios_and_vaps)
{
    struct Case {
        const char* ifname;
        uint32_t number;
        int error;
        int32_t value;
    };
    // Rows with an errno expect the value 0, which get_param() stores on failure. Parameter 357
    // must be refused both without the offset on a radio and with it on a VAP.
    const Case cases[] = {
        {"wifi0", RADIO + 357, 0, 0},      // qon active, withdrawn
        {"wifi0", RADIO + 358, 0, -96},    // nominal noise floor of the scene
        {"wifi1", RADIO + 114, 0, 1},      // offload based
        {"wifi0", 8192, 0, 840},           // regulatory domain of "US"
        {"orv1", 313, 0, 1},               // DFS domain: FCC
        {"orv0", 315, 0, 6},               // the radio's channel
        {"orv1", 316, 0, 30},              // the radio's PHY mode
        {"orv1", 246, 0, 0},               // scan band
        {"wifi0", 357, EINVAL, 0},         // a radio parameter without the offset
        {"orv0", RADIO + 357, EINVAL, 0},  // a radio parameter sent to a VAP
        {"orv0", 9999, EINVAL, 0},         // no such parameter
        {"eth0", 315, ENODEV, 0},
    };
    for (const Case& c : cases) {
        int32_t value = 0;
        EXPECT_EQ(get_param(c.ifname, c.number, &value), c.error) << c.ifname << " " << c.number;
        EXPECT_EQ(value, c.value) << c.ifname << " " << c.number;
    }
}

TEST_F(sim_ioctl_test, set_values_are_kept_and_shown_in_the_state)
{
    ASSERT_EQ(set_param("wifi1", RADIO + 357, 1), 0);
    ASSERT_EQ(set_param("orv1", 401, 1), 0);
    ASSERT_EQ(set_param("orv1", 315, 44), 0);
    // 300 is no channel. The refusal must leave the 44 set just before, which the state shows
    // further down.
    EXPECT_EQ(set_param("orv1", 315, 300), EINVAL);
    EXPECT_EQ(set_param("wifi1", 357, 1), EINVAL);
    int32_t value = 0;
    ASSERT_EQ(get_param("wifi1", RADIO + 357, &value), 0);
    EXPECT_EQ(value, 1);
    nlohmann::json radio = state()["radios"][1];
    EXPECT_EQ(radio["params"]["4453"], 1);
    EXPECT_EQ(radio["params"]["8192"], 840);
    EXPECT_EQ(radio["channel"], 44);
    EXPECT_EQ(radio["vaps"][0]["params"]["401"], 1);
    // The same parameter on the other radio keeps its 0: values are held for each radio
    // separately.
    EXPECT_EQ(state()["radios"][0]["params"]["4453"], 0);

    std::vector<nlohmann::json> lines = requests();
    ASSERT_GE(lines.size(), 2u);
    // The log gives a radio parameter twice, as sent (4453) and without the offset (357). A VAP
    // parameter, as in the next entry, has no second form.
    EXPECT_EQ(lines[0], (nlohmann::json{{"kind", "ioctl"}, {"ioctl", SETPARAM}, {"ifname", "wifi1"}, {"op", "set"},
                                        {"param", RADIO + 357}, {"radio_param", 357}, {"value", 1}, {"answer", "ok"}}));
    EXPECT_EQ(lines[1]["param"], 401);
    EXPECT_FALSE(lines[1].contains("radio_param"));
    EXPECT_EQ(lines.back()["op"], "get");
    EXPECT_EQ(lines.back()["value"], 1);
}

TEST_F(sim_ioctl_test, vap_set_down_and_up_shows_in_its_flags)
{
    // Asks the driver afresh on each call and masks all but the two flags, so that others, such as
    // broadcast, do not disturb the comparison.
    auto flags = [this](const char* ifname) {
        drvseam_ioctl_answer ans;
        EXPECT_EQ(ask(SIOCGIFFLAGS, ifname, bytes(2, 0), &ans), 0);
        return le(ans.fixed, 0, 2) & (IFF_UP | IFF_RUNNING);
    };
    ASSERT_EQ(flags("orv1"), static_cast<uint32_t>(IFF_UP | IFF_RUNNING));
    ASSERT_EQ(ctl({"vap", "orv1", "down"}).exit_status, 0);
    EXPECT_EQ(flags("orv1"), 0u);
    EXPECT_EQ(flags("orv0"), static_cast<uint32_t>(IFF_UP | IFF_RUNNING));
    EXPECT_EQ(state()["radios"][1]["vaps"][0]["up"], false);
    ASSERT_EQ(ctl({"vap", "orv1", "up"}).exit_status, 0);
    EXPECT_EQ(flags("orv1"), static_cast<uint32_t>(IFF_UP | IFF_RUNNING));

    struct Case {
        std::vector<std::string> words;
        int status;
        const char* error;
    };
    // Status 1 is for a name that is not a VAP, which includes the radio wifi1; status 2 is for a
    // wrong or missing word.
    const Case refused[] = {
        {{"vap", "wifi1", "down"}, 1, "no VAP \"wifi1\""},
        {{"vap", "eth7", "up"}, 1, "no VAP \"eth7\""},
        {{"vap", "orv1", "sideways"}, 2, "usage:"},
        {{"vap", "orv1"}, 2, "usage:"},
    };
    for (const Case& c : refused) {
        test_support::run_result r = ctl(c.words);
        EXPECT_EQ(r.exit_status, c.status) << c.words.back();
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    EXPECT_EQ(flags("orv1"), static_cast<uint32_t>(IFF_UP | IFF_RUNNING));
}

TEST_F(sim_ioctl_test, frequency_of_the_current_channel)
{
    drvseam_ioctl_answer ans;
    ASSERT_EQ(ask(SIOCGIWFREQ, "orv1", bytes(8, 0), &ans), 0);
    // Wireless extensions give the frequency in Hz as mantissa times 10 to the exponent: 518000000
    // * 10 = 5.18 GHz, or 5180 MHz.
    EXPECT_EQ(le(ans.fixed, 0, 4), 5180u * 100000u);   // mantissa; MHz = m / 100000
    EXPECT_EQ(le(ans.fixed, 4, 2), 1u);                 // exponent
    ASSERT_EQ(ask(SIOCGIWFREQ, "wifi0", bytes(8, 0), &ans), 0);
    EXPECT_EQ(le(ans.fixed, 0, 4), 2437u * 100000u);
    EXPECT_EQ(requests().back()["freq"], 2437);
}

TEST_F(sim_ioctl_test, range_names_the_version_channels_and_powers)
{
    drvseam_ioctl_answer ans;
    ASSERT_EQ(ask(SIOCGIWRANGE, "orv1", iw_point(RANGE_LEN), &ans, {{}}, {RANGE_LEN}), 0);
    EXPECT_EQ(le(ans.fixed, 0, 2), RANGE_LEN);
    ASSERT_EQ(ans.bufs.size(), 1u);
    ASSERT_EQ(ans.bufs[0].size(), sizeof(struct iw_range));
    struct iw_range range;
    // Copied into a real iw_range, so that the fields are not read through a cast pointer into a
    // byte vector.
    memcpy(&range, ans.bufs[0].data(), sizeof(range));
    EXPECT_EQ(range.we_version_compiled, 22);
    EXPECT_EQ(range.num_channels, 25);
    EXPECT_EQ(range.num_frequency, 25);
    EXPECT_EQ(range.freq[0].m, 5180 * 100000);
    EXPECT_EQ(range.freq[0].e, 1);
    EXPECT_EQ(range.freq[24].i, 165);
    EXPECT_EQ(range.txpower_capa & IW_TXPOW_TYPE, IW_TXPOW_DBM);
    // Guards the next line, where a count of 0 would index before the array.
    ASSERT_GE(range.num_txpower, 1);
    EXPECT_EQ(range.txpower[range.num_txpower - 1], 23);
    EXPECT_TRUE(range.max_qual.updated & IW_QUAL_DBM);

    // Too little room: E2BIG and the length needed.
    ASSERT_EQ(ask(SIOCGIWRANGE, "orv1", iw_point(100), &ans, {{}}, {100}), E2BIG);
    // The length is filled in on failure too, so a caller can learn the size it needs and ask
    // again.
    EXPECT_EQ(le(ans.fixed, 0, 2), RANGE_LEN);
}

// One record of a channel list: offset in the list of entry I.
size_t record(size_t i)
{
    // An 8-byte head, which starts with the entry count, is followed by entries of 32 bytes: entry
    // 24 lies at 8 + 768 = 776. With the count as argument the result is the size of the whole
    // list, 808 for 25 entries.
    return 8 + 32 * i;
}

TEST_F(sim_ioctl_test, channel_list_with_flags_powers_and_centres)
{
    drvseam_ioctl_answer ans;
    ASSERT_EQ(ask(GETCHANINFO, "orv1", iw_point(65512), &ans, {{}}, {65512}), 0);
    ASSERT_EQ(ans.bufs.size(), 1u);
    const bytes& list = ans.bufs[0];
    ASSERT_EQ(le(list, 0, 4), 25u);
    ASSERT_EQ(list.size(), record(25));
    EXPECT_EQ(le(ans.fixed, 0, 2), list.size());
    struct Case {
        size_t index;
        uint32_t freq;
        uint8_t chan;
        uint16_t flagext;
        uint8_t maxregpower;
        uint8_t centre80;
    };
    // The last column is the centre channel of the 80 MHz block: 42 is the middle of channels 36
    // to 48, while 165 belongs to no such block and has 0.
    const Case cases[] = {
        {0, 5180, 36, 0, 30, 42},      // UNII-1
        {4, 5260, 52, 2, 24, 58},      // DFS
        {19, 5720, 144, 2, 24, 138},   // DFS, last of UNII-2C
        {24, 5825, 165, 0, 30, 0},     // 20 MHz only
    };
    for (const Case& c : cases) {
        size_t at = record(c.index);
        EXPECT_EQ(le(list, at + 12, 2), c.freq);
        EXPECT_EQ(list[at + 24], c.chan);
        EXPECT_EQ(le(list, at + 14, 2), c.flagext) << c.freq;
        EXPECT_EQ(list[at + 8], c.maxregpower) << c.freq;
        // This power is the same 23 in each row, while the regulatory limit one byte before it
        // changes with the channel.
        EXPECT_EQ(list[at + 9], 23) << c.freq;
        EXPECT_EQ(list[at + 27], c.centre80) << c.freq;
        EXPECT_TRUE(le(list, at, 4) & 0x100) << c.freq;   // a 5 GHz channel
    }
    // The 80 MHz flag must agree with the centre: set for channel 36 and clear for 165, whose
    // centre is 0.
    EXPECT_TRUE(le(list, record(0), 4) & 0x800000);        // 80 MHz (VHT)
    EXPECT_FALSE(le(list, record(24), 4) & 0x800000);

    // The 2.4 GHz list of a US radio ends at channel 11.
    ASSERT_EQ(ask(GETCHANINFO, "orv0", iw_point(65512), &ans, {{}}, {65512}), 0);
    ASSERT_EQ(le(ans.bufs[0], 0, 4), 11u);
    EXPECT_EQ(ans.bufs[0][record(10) + 24], 11);
    EXPECT_TRUE(le(ans.bufs[0], record(0), 4) & 0x80);

    // 64 bytes cannot hold the 808-byte list. The answer still names the full size, and the log
    // the full count of 25.
    ASSERT_EQ(ask(GETCHANINFO, "orv1", iw_point(64), &ans, {{}}, {64}), E2BIG);
    EXPECT_EQ(le(ans.fixed, 0, 2), record(25));
    EXPECT_EQ(requests().back()["channels"], 25);
}

TEST_F(sim_ioctl_test, list_of_160_mhz_channels)
{
    bytes command;
    put32(&command, 29);
    drvseam_ioctl_answer ans;
    // The one buffer serves both ways: it carries the command word in and brings the list back, so
    // its room has to be far larger than the 4 bytes sent.
    ASSERT_EQ(ask(CHANINFO_160, "orv1", iw_point(65512), &ans, {command}, {65512}), 0);
    const bytes& list = ans.bufs.at(0);
    // Two blocks of eight channels each, so entry 0 is channel 36 with centre 50 and entry 15 is
    // channel 128 with centre 114.
    ASSERT_EQ(le(list, 0, 4), 16u);   // 36..64 and 100..128
    EXPECT_EQ(list[record(0) + 24], 36);
    EXPECT_EQ(list[record(0) + 27], 50);
    EXPECT_EQ(list[record(15) + 24], 128);
    EXPECT_EQ(list[record(15) + 27], 114);
    bytes other;
    put32(&other, 28);
    EXPECT_EQ(ask(CHANINFO_160, "orv1", iw_point(65512), &ans, {other}, {65512}), EINVAL);
    // A radio without such channels answers with success and an empty list, unlike the unknown
    // command above, which is an error.
    ASSERT_EQ(ask(CHANINFO_160, "orv0", iw_point(65512), &ans, {command}, {65512}), 0);
    EXPECT_EQ(le(ans.bufs.at(0), 0, 4), 0u);   // nothing of 2.4 GHz is 160 MHz wide
}

}  // namespace
