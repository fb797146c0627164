// The simulator's wireless-extensions scan, scan cancel, vendor survey and
// the tools in DIR/bin, checked with decoders written here from the
// stream and record layouts.
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <linux/wireless.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>

#include "drvseam_ioctl.h"
#include "sim_air.h"
#include "sim_fixture.h"

namespace {

using bytes = std::vector<uint8_t>;

// Both numbers lie in the range from 0x89F0 to 0x89FF that Linux leaves to each driver as
// SIOCDEVPRIVATE, so the system headers have no names for them.
constexpr uint32_t SCAN_CANCEL = 0x89FE;
constexpr uint32_t EXTENDED = 0x89F8;

// Reads an n-byte little-endian number, low byte first: the bytes dc 23 give 0x23dc, which is
// 9180. b.at throws when the answer is too short, so a truncated record fails the test. n may be
// at most 4, since the result has 32 bits.
uint32_t le(const bytes& b, size_t at, size_t n)
{
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++) {
        v |= static_cast<uint32_t>(b.at(at + i)) << (8 * i);
    }
    return v;
}

// Inverse of le for whole 32-bit words: words({16, 9180}) becomes 10 00 00 00 dc 23 00 00.
bytes words(std::initializer_list<uint32_t> list)
{
    bytes out;
    for (uint32_t v : list) {
        for (int i = 0; i < 4; i++) {
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    }
    return out;
}

// Fixed part of a request that points to a buffer: u16 length, then u16 flags left at 0. No
// pointer is sent; the buffer's content travels apart from it in the request's bufs.
bytes iw_point(uint16_t length)
{
    return {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), 0, 0};
}

// One BSS as the event stream describes it.
struct cell {
    std::string bssid;
    std::string ssid;
    uint32_t mode = 0;
    // The frequency is mantissa * 10^exponent Hz. 5180 MHz with exponent 1 has the mantissa
    // 518000000, so dividing by 100000 gives the MHz the tests compare.
    uint32_t mantissa = 0;
    int exponent = 0;
    // Level and noise stay raw bytes here; the tests cast them to int8_t to get dBm, so 198 reads
    // as -58 and 158 as -98.
    uint8_t level = 0;
    uint8_t noise = 0;
    uint8_t updated = 0;
    bytes ies;
};

std::string mac_text(const uint8_t* m)
{
    // Six two-digit pairs and five colons make 17 characters, plus the closing NUL.
    char text[18];
    snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

// Walks the packed stream: {u16 length, u16 command, payload}; a pointer
// event's payload is {u16 length, u16 flags, data}. False when malformed.
bool parse_stream(const bytes& s, std::vector<cell>* cells)
{
    size_t at = 0;
    while (at < s.size()) {
        if (s.size() - at < 4) {
            return false;
        }
        size_t len = le(s, at, 2);
        uint32_t cmd = le(s, at + 2, 2);
        // The length counts its own four-byte header, so anything below 4 is malformed. A length
        // of 0 would also leave the position where it is and the loop would not end.
        if (len < 4 || at + len > s.size()) {
            return false;
        }
        bytes p(s.begin() + static_cast<long>(at) + 4, s.begin() + static_cast<long>(at + len));
        auto data = [&p]() { return bytes(p.begin() + 4, p.begin() + 4 + le(p, 0, 2)); };
        // The access point address opens a new cell, and the events after it fill that cell until
        // the next address. The payload is a sockaddr, so the MAC starts after the two-byte
        // family.
        if (cmd == SIOCGIWAP) {
            cells->push_back({});
            cells->back().bssid = mac_text(&p.at(2));
        } else if (cells->empty()) {
            // An event ahead of the first address belongs to no cell, so the stream is malformed.
            return false;
        } else if (cmd == SIOCGIWESSID) {
            bytes d = data();
            cells->back().ssid.assign(d.begin(), d.end());
        } else if (cmd == SIOCGIWMODE) {
            cells->back().mode = le(p, 0, 4);
        } else if (cmd == SIOCGIWFREQ) {
            cells->back().mantissa = le(p, 0, 4);
            // The exponent is a signed 16-bit field; le returns it unsigned, and the cast restores
            // the sign.
            cells->back().exponent = static_cast<int16_t>(le(p, 4, 2));
        } else if (cmd == IWEVQUAL) {
            // Byte 0 is the quality figure, which no test looks at, so it isn't kept.
            cells->back().level = p.at(1);
            cells->back().noise = p.at(2);
            cells->back().updated = p.at(3);
        } else if (cmd == IWEVGENIE) {
            cells->back().ies = data();
        }
        // Events of other kinds match no branch above and are stepped over by their length, so new
        // event types in the stream don't break the tests.
        at += len;
    }
    return true;
}

// The element with this id (and extension id for 255) of an element list.
bytes find_element(const bytes& ies, uint8_t id, uint8_t ext = 0)
{
    // Steps by the two header bytes plus the length byte. The result keeps id and length, so the
    // body starts at index 2, or at 3 for id 255, whose first body byte is the extension id. That
    // id is read only when the length is above 0.
    for (size_t at = 0; at + 2 <= ies.size(); at += 2 + ies[at + 1]) {
        if (ies[at] == id && (id != 255 || (ies[at + 1] > 0 && ies[at + 2] == ext))) {
            return bytes(ies.begin() + static_cast<long>(at), ies.begin() + static_cast<long>(at + 2 + ies[at + 1]));
        }
    }
    // An absent element comes back empty, which the callers catch with their size checks before
    // they index into it.
    return {};
}

// Fixture for the tests that send scan and survey ioctls or run the tools. It has no SetUp of its
// own to start a simulator, so each test first picks its scene, mostly through start_with. The
// ioctl helpers return the errno of the answer, with 0 for success, and leave the returned bytes
// in the caller's answer.
class sim_scan_test : public sim_test {
protected:
    // The environment belongs to the whole test process, so the variable is removed before a later
    // test could see this test's directory.
    void TearDown() override { unsetenv("WIFISIM_DIR"); }

    // Starts the simulator on a copy of the home scene that the callback has edited as JSON, then
    // exports the served directory. The edit is complete before the simulator reads the scene.
    void start_with(const std::function<void(nlohmann::json&)>& change)
    {
        start(wifisim_client::scene_variant(tmp_.path(), "home", change));
        setenv("WIFISIM_DIR", dir().c_str(), 1);
    }

    // Sends one ioctl through the seam. A failed exchange is reported by the EXPECT, while the
    // error the driver answered is the return value, so tests can expect errors such as EAGAIN.
    // Callers that want data back pass one empty buffer and, at the same index, the number of
    // bytes they have room for.
    int ask(uint32_t request, const char* ifname, const bytes& fixed, drvseam_ioctl_answer* ans,
            std::vector<bytes> bufs = {}, std::vector<uint32_t> room = {})
    {
        drvseam_ioctl_request req;
        req.request = request;
        strcpy(req.ifname, ifname);
        req.fixed = fixed;
        req.bufs = bufs;
        req.out_room = room;
        EXPECT_EQ(drvseam_ioctl_exchange(req, ans), 0);
        return ans->error;
    }

    int trigger(const char* ifname)
    {
        drvseam_ioctl_answer ans;
        return ask(SIOCSIWSCAN, ifname, iw_point(0), &ans, {{}}, {0});
    }

    // The room is stated twice, in the iw_point and as the buffer's room for the answer, and both
    // must agree. As a 16-bit length it can't exceed 65535.
    int results(const char* ifname, uint16_t room, drvseam_ioctl_answer* ans)
    {
        return ask(SIOCGIWSCAN, ifname, iw_point(room), ans, {{}}, {room});
    }

    // The word under test is the second of four; the other three are zero.
    int cancel(const char* ifname, uint32_t word)
    {
        drvseam_ioctl_answer ans;
        bytes fixed = words({0, word, 0, 0});
        return ask(SCAN_CANCEL, ifname, fixed, &ans);
    }

    nlohmann::json state() const { return nlohmann::json::parse(ctl({"state"}).out); }

    // Runs a tool from the simulator's bin directory. argv[0] is the bare tool name and is
    // replaced by its full path; the rest is passed on as separate arguments.
    test_support::run_result tool(const std::vector<std::string>& argv) const
    {
        std::vector<std::string> full = {dir() + "/bin/" + argv[0]};
        full.insert(full.end(), argv.begin() + 1, argv.end());
        return test_support::run_program(full);
    }
};

TEST_F(sim_scan_test, stream_of_the_neighbours_in_the_radios_band)
{
    // With a duration of 0 the results can be read straight after the trigger, without waiting.
    start_with([](nlohmann::json& s) { s["scan_duration_ms"] = 0; });
    ASSERT_EQ(trigger("orv1"), 0);
    drvseam_ioctl_answer ans;
    ASSERT_EQ(results("orv1", 65535, &ans), 0);
    ASSERT_EQ(ans.bufs.size(), 1u);
    // The length in the fixed part must match the bytes that really came back.
    EXPECT_EQ(le(ans.fixed, 0, 2), ans.bufs[0].size());
    std::vector<cell> cells;
    ASSERT_TRUE(parse_stream(ans.bufs[0], &cells));
    ASSERT_EQ(cells.size(), 6u);   // the 5 GHz neighbours of home.json
    const cell& c = cells[0];
    EXPECT_EQ(c.bssid, "8c:3b:ad:10:50:01");
    EXPECT_EQ(c.ssid, "Neighbour-5G");
    EXPECT_EQ(c.mode, static_cast<uint32_t>(IW_MODE_MASTER));
    EXPECT_EQ(c.mantissa / 100000, 5180u);
    EXPECT_EQ(c.exponent, 1);
    EXPECT_EQ(static_cast<int8_t>(c.level), -58);
    EXPECT_EQ(static_cast<int8_t>(c.noise), -98);
    EXPECT_EQ(c.updated & 0x0f, 0x0f);   // level, noise, quality updated; dBm
    // Elements: SSID first, then those of the scene's fields.
    ASSERT_GE(c.ies.size(), 14u);
    EXPECT_EQ(c.ies[0], 0);
    // The SSID element has two header bytes and 12 characters, so its text spans bytes 2 to 13.
    EXPECT_EQ(std::string(c.ies.begin() + 2, c.ies.begin() + 14), "Neighbour-5G");
    bytes ht = find_element(c.ies, 61);
    ASSERT_EQ(ht.size(), 24u);
    EXPECT_EQ(ht[2], 36);
    EXPECT_EQ(ht[3], 0x05);   // secondary above, 40 MHz
    bytes vht = find_element(c.ies, 192);
    ASSERT_EQ(vht.size(), 7u);
    // Width 1 with centre channel 42 is the 80 MHz block of channels 36 to 48.
    EXPECT_EQ(vht[2], 1);
    EXPECT_EQ(vht[3], 42);
    // Mesh-Backhaul's EHT Operation, with its disabled-subchannel bitmap.
    bytes eht = find_element(cells[4].ies, 255, 106);
    // Two header bytes, the extension id, one parameter byte, four bytes of rate data, then
    // control, two centre channels and a two-byte bitmap: 13 in all. Without the bitmap it would
    // be 11.
    ASSERT_EQ(eht.size(), 13u);
    EXPECT_EQ(eht[3] & 0x01, 0x01);
    // Control value 2 means 80 MHz, centred on channel 155, the block of channels 149 to 161.
    EXPECT_EQ(eht[8], 2);
    EXPECT_EQ(eht[9], 155);

    std::vector<nlohmann::json> lines = requests();
    EXPECT_EQ(lines.back()["cells"], 6);
    EXPECT_EQ(lines.back()["ioctl"], SIOCGIWSCAN);
}

TEST_F(sim_scan_test, results_wait_for_the_scan_and_cancel_ends_it)
{
    // A minute is far longer than the test runs, so the scan can end here only by being cancelled.
    start_with([](nlohmann::json& s) { s["scan_duration_ms"] = 60000; });
    ASSERT_EQ(trigger("orv0"), 0);
    drvseam_ioctl_answer ans;
    EXPECT_EQ(results("orv0", 65535, &ans), EAGAIN);
    EXPECT_EQ(trigger("orv0"), EPERM);   // one scan at a time
    EXPECT_TRUE(state()["radios"][0]["scanning"]);
    // A wrong word is refused and must leave the scan running; the next cancel proves it by being
    // recorded as one that really stopped a scan.
    EXPECT_EQ(cancel("orv0", 0x12345678), EINVAL);
    ASSERT_EQ(cancel("orv0", 0x028A0000), 0);
    EXPECT_TRUE(requests().back()["cancelled"]);
    EXPECT_FALSE(state()["radios"][0]["scanning"]);
    // Cancelling ends the wait but doesn't discard what the scan has to report: the full list can
    // be read at once.
    ASSERT_EQ(results("orv0", 65535, &ans), 0);
    std::vector<cell> cells;
    ASSERT_TRUE(parse_stream(ans.bufs.at(0), &cells));
    EXPECT_EQ(cells.size(), 6u);   // the 2.4 GHz neighbours
    // Cancelling with no scan running still succeeds. Just the recorded flag tells the two cases
    // apart.
    ASSERT_EQ(cancel("orv0", 0x028A0000), 0);
    EXPECT_FALSE(requests().back()["cancelled"]);
}

TEST_F(sim_scan_test, a_neighbour_added_while_running_is_scanned_and_loads_its_channel)
{
    start_with([](nlohmann::json& s) { s["scan_duration_ms"] = 0; });
    // Busy share of the 20 MHz option at this frequency, asked afresh on each call. A missing
    // option gives -1, which no real share can be; if it were missing both times, -1 > -0.7 would
    // be false and the test would fail.
    auto busy_on = [this](uint32_t freq) {
        nlohmann::json air = nlohmann::json::parse(ctl({"air", "wifi1"}).out);
        for (const nlohmann::json& o : air["options"]) {
            if (o["freq"] == freq && o["width"] == 20) {
                return o["busy"].get<double>();
            }
        }
        return -1.0;
    };
    double before = busy_on(5745);
    const std::string added =
        R"({"bssid": "02:77:00:00:00:01", "ssid": "Arrived", "freq": 5745, "signal": -45, "load_percent": 60})";
    test_support::run_result r = ctl({"neighbour", "add", added});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The new neighbour has a load of 60 percent; the check asks for a rise of more than half of
    // that.
    EXPECT_GT(busy_on(5745), before + 0.3);
    // The same BSSID again replaces it: still one more cell than the scene's six.
    ASSERT_EQ(ctl({"neighbour", "add", R"({"bssid": "02:77:00:00:00:01", "ssid": "Arrived", "freq": 5745,
                                          "signal": -40})"})
                  .exit_status,
              0);
    ASSERT_EQ(trigger("orv1"), 0);
    drvseam_ioctl_answer ans;
    ASSERT_EQ(results("orv1", 65535, &ans), 0);
    std::vector<cell> cells;
    ASSERT_TRUE(parse_stream(ans.bufs.at(0), &cells));
    ASSERT_EQ(cells.size(), 7u);
    EXPECT_EQ(cells.back().ssid, "Arrived");
    EXPECT_EQ(cells.back().mantissa / 100000, 5745u);
    // -40 comes from the second add. A level of -45 would mean the first entry had survived.
    EXPECT_EQ(static_cast<int8_t>(cells.back().level), -40);

    // A neighbour the scene format refuses is refused with the key at fault; nothing changes.
    struct refused {
        std::vector<std::string> words;
        // Status 1 means the command was understood but the neighbour was refused; status 2 means
        // the command words themselves were wrong.
        int exit_status;
        // Left empty where the error text isn't compared.
        std::string err;
    };
    const refused cases[] = {
        {{"neighbour", "add", "{"}, 1, "not valid JSON\n"},
        {{"neighbour", "add", R"({"bssid": "02:77:00:00:00:02", "freq": 5001})"}, 1,
         "neighbour.freq: needs the frequency (MHz) of a 2.4, 5 or 6 GHz channel\n"},
        {{"neighbour", "add", R"({"bssid": "nope", "freq": 5180})"}, 1,
         "neighbour.bssid: must be a MAC address aa:bb:cc:dd:ee:ff\n"},
        {{"neighbour", "add", R"({"bssid": "02:77:00:00:00:02", "freq": 5180, "colour": 1})"}, 1,
         "neighbour: unknown key \"colour\"\n"},
        {{"neighbour", "drop", "{}"}, 2, ""},
        {{"neighbour", "add"}, 2, ""},
    };
    for (const refused& c : cases) {
        test_support::run_result bad = ctl(c.words);
        EXPECT_EQ(bad.exit_status, c.exit_status) << c.words.back();
        if (!c.err.empty()) {
            EXPECT_EQ(bad.err, c.err) << c.words.back();
        }
    }
    EXPECT_EQ(nlohmann::json::parse(ctl({"state"}).out)["neighbours"], 13);   // the scene's twelve and one
}

TEST_F(sim_scan_test, a_neighbour_removed_while_running_is_no_longer_scanned)
{
    start_with([](nlohmann::json& s) { s["scan_duration_ms"] = 0; });
    ASSERT_EQ(ctl({"neighbour", "remove", "a4:91:b1:33:05:20"}).exit_status, 0);   // CoffeeShop-5G
    ASSERT_EQ(trigger("orv1"), 0);
    drvseam_ioctl_answer ans;
    ASSERT_EQ(results("orv1", 65535, &ans), 0);
    std::vector<cell> cells;
    ASSERT_TRUE(parse_stream(ans.bufs.at(0), &cells));
    ASSERT_EQ(cells.size(), 5u);
    EXPECT_TRUE(std::none_of(cells.begin(), cells.end(), [](const cell& c) { return c.ssid == "CoffeeShop-5G"; }));

    // One not there (any more) fails with status 1; nothing changes.
    for (const char* bssid : {"a4:91:b1:33:05:20", "nope"}) {
        // The first BSSID was removed above and the second isn't an address at all. Both get the
        // same message, as text that matches no neighbour.
        test_support::run_result r = ctl({"neighbour", "remove", bssid});
        EXPECT_EQ(r.exit_status, 1) << bssid;
        EXPECT_EQ(r.err, std::string("no neighbour BSS \"") + bssid + "\" in this scene\n");
    }
    EXPECT_EQ(ctl({"neighbour", "remove"}).exit_status, 2);
    EXPECT_EQ(nlohmann::json::parse(ctl({"state"}).out)["neighbours"], 11);
}

// Uses the plain fixture, since it talks to the simulator through ctl alone and needs no
// WIFISIM_DIR.
TEST_F(sim_test, a_station_leaves_the_neighbour_that_is_removed)
{
    start(wifisim_client::scene_path("roaming"));
    // Asks for the state on each call, so the same lambda shows the BSSID before and after the
    // removal.
    auto sta0_bssid = [this] { return nlohmann::json::parse(ctl({"state"}).out)["stations"][0]["bssid"]; };
    ASSERT_EQ(sta0_bssid(), "02:10:00:00:00:01");
    ASSERT_EQ(ctl({"neighbour", "remove", "02:10:00:00:00:01"}).exit_status, 0);
    EXPECT_EQ(sta0_bssid(), "");
}

TEST_F(sim_scan_test, small_buffer_gets_e2big_with_the_length_needed)
{
    start_with([](nlohmann::json& s) { s["scan_duration_ms"] = 0; });
    ASSERT_EQ(trigger("orv1"), 0);
    drvseam_ioctl_answer ans;
    ASSERT_EQ(results("orv1", 64, &ans), E2BIG);
    ASSERT_EQ(ans.fixed.size(), 4u);
    uint16_t needed = static_cast<uint16_t>(le(ans.fixed, 0, 2));
    EXPECT_GT(needed, 64);
    // The refused read doesn't use up the results: without a new trigger, a buffer of exactly the
    // reported length gets them whole.
    ASSERT_EQ(results("orv1", needed, &ans), 0);
    EXPECT_EQ(ans.bufs.at(0).size(), needed);
}

TEST_F(sim_scan_test, vendor_survey_records_per_channel_number)
{
    start_with([](nlohmann::json& s) {
        // The second survey entry of this radio is channel 40, whose record is checked below.
        s["radios"][1]["survey"][1]["busy"] = 5000;   // more busy than active
    });
    drvseam_ioctl_answer ans;
    ASSERT_EQ(ask(EXTENDED, "wifi1", words({16, 9180}), &ans, {{}}, {9180}), 0);
    const bytes& r = ans.bufs.at(0);
    // 9180 bytes are 255 records of 36 bytes, indexed by channel number, so channel 36 starts at
    // byte 1296.
    ASSERT_EQ(r.size(), 9180u);
    size_t at = 36 * 36;   // channel 36: time 1000, busy 40, noise -98
    EXPECT_EQ(le(r, at, 4), 1000u);
    // The record holds the free share of the time scaled to 65535: 1000 - 40 = 960 of 1000 gives
    // 62913 after integer division.
    EXPECT_EQ(le(r, at + 4, 4), 960u * 65535u / 1000u);
    EXPECT_EQ(static_cast<int32_t>(le(r, at + 12, 4)), -98);
    EXPECT_EQ(r[at + 32], 100);   // grade
    // With busy cut to the active time the free share is 0; a plain unsigned subtraction would
    // wrap to a huge value.
    EXPECT_EQ(le(r, 40 * 36 + 4, 4), 0u);   // busy clamped to the active time
    EXPECT_EQ(le(r, 37 * 36, 4), 0u);       // no such channel
    EXPECT_EQ(ask(EXTENDED, "wifi1", words({17, 9180}), &ans, {{}}, {9180}), EINVAL);
}

TEST_F(sim_scan_test, survey_follows_the_air_model_where_the_scene_gives_none)
{
    // Built without start_with because the path is needed again: the test loads the same scene
    // itself and works out the expected figures.
    std::string path = wifisim_client::scene_variant(tmp_.path(), "home", [](nlohmann::json& s) {
        s["radios"][1].erase("survey");
        s["neighbours"].push_back({{"bssid", "02:77:00:00:00:01"}, {"freq", 5180}, {"signal", -60}, {"load_percent", 40}});
    });
    start(path);
    setenv("WIFISIM_DIR", dir().c_str(), 1);
    wifisim::scene sc;
    std::string error;
    ASSERT_TRUE(wifisim::scene_load(path, &sc, &error)) << error;
    wifisim::air_span span;
    ASSERT_TRUE(wifisim::air_span_of(5180, 20, 1, &span));
    double busy = wifisim::air_sense_span(sc, span).busy;
    // Makes sure the added neighbour's load counts, so that the comparison below isn't met by an
    // idle channel.
    ASSERT_GT(busy, 0.4);

    drvseam_ioctl_answer ans;
    ASSERT_EQ(ask(EXTENDED, "wifi1", words({16, 9180}), &ans, {{}}, {9180}), 0);
    const bytes& r = ans.bufs.at(0);
    size_t at = 36 * 36;
    double time = static_cast<double>(le(r, at, 4));   // ms counted since the simulator started
    ASSERT_GT(time, 0);
    // Times are whole milliseconds, so a short run is coarse: one millisecond of rounding is 1 /
    // time of the share. After 50 ms the tolerance is 0.02 + 0.001.
    EXPECT_NEAR(static_cast<double>(le(r, at + 4, 4)) / 65535, 1 - busy, 1 / time + 0.001);
    EXPECT_EQ(static_cast<int32_t>(le(r, at + 12, 4)), -98);   // the radio's noise floor
    // The 2.4 GHz radio keeps the scene's values.
    ASSERT_EQ(ask(EXTENDED, "wifi0", words({16, 9180}), &ans, {{}}, {9180}), 0);
    EXPECT_EQ(le(ans.bufs.at(0), 1 * 36, 4), 1000u);

    // `ctl air`: the same figures, every option and the best of them.
    test_support::run_result a = ctl({"air", "wifi1"});
    ASSERT_EQ(a.exit_status, 0) << a.err;
    nlohmann::json air = nlohmann::json::parse(a.out);
    EXPECT_EQ(air["radio"], "wifi1");
    double best = 0;
    bool found = false;
    for (const nlohmann::json& o : air["options"]) {
        best = std::max(best, o["proxy"].get<double>());
        // Strict bounds keep the neighbouring channels out: channel 48 ends at 5250 and channel
        // 149 starts at 5735. A 160 MHz option from 5170 to 5330 reaches into the range and counts
        // as DFS.
        EXPECT_EQ(o["dfs"], o["high"] > 5250 && o["low"] < 5730) << o;   // 52..144 are DFS channels
        if (o["freq"] == 5180 && o["width"] == 20) {
            found = true;
            EXPECT_NEAR(o["busy"].get<double>(), busy, 0.001);
            EXPECT_NEAR(o["free"].get<double>(), 1 - busy, 0.001);
        }
    }
    // Without this the two comparisons in the loop could be skipped unnoticed.
    EXPECT_TRUE(found);
    EXPECT_EQ(air["best"]["proxy"].get<double>(), best);
    ASSERT_EQ(air["survey"].size(), 25u);   // what the ioctl answered, one entry per channel
    EXPECT_EQ(air["survey"][0]["freq"], 5180);
    EXPECT_EQ(air["survey"][0]["noise"], -98);
    EXPECT_EQ(air["current"]["channel"], state()["radios"][1]["channel"]);
    // With no radio named, the answer holds both radios.
    EXPECT_EQ(nlohmann::json::parse(ctl({"air"}).out).size(), 2u);
    EXPECT_EQ(ctl({"air", "wifi9"}).exit_status, 1);
    EXPECT_EQ(ctl({"air", "wifi0", "x"}).exit_status, 2);
}

TEST_F(sim_scan_test, tools_change_the_radio_and_record_their_arguments)
{
    start_with([](nlohmann::json&) {});
    struct Case {
        std::vector<std::string> argv;
        int status;
    };
    const Case cases[] = {
        {{"iwconfig", "orv1", "channel", "44"}, 0},
        {{"iwconfig", "orv1", "channel", "45"}, 1},   // not in the list
        {{"iwconfig", "orv1", "channel", "4x"}, 1},
        {{"iwpriv", "orv1", "mode", "11AHE160"}, 0},
        {{"iwpriv", "orv0", "mode", "11AHE80"}, 1},   // a 5 GHz mode on the 2.4 GHz radio
        {{"iwpriv", "orv0", "mode", "11NGHT40PLUS"}, 0},
        {{"iwpriv", "orv1", "cfreq2", "5775"}, 0},
        {{"iwpriv", "orv1", "mode", "x'; touch pwned; '$(id)"}, 1},
        {{"iwconfig", "eth7", "channel", "1"}, 1},
        {{"iwlist", "orv1", "scanning"}, 0},
    };
    // The calls share one simulator and their effects add up, so the order of the table matters:
    // the state checked below is what the accepted calls left, and the refused ones must not have
    // changed it.
    for (const Case& c : cases) {
        test_support::run_result r = tool(c.argv);
        EXPECT_EQ(r.exit_status, c.status) << c.argv[0] << " " << c.argv[2] << ": " << r.err;
    }
    nlohmann::json radios = state()["radios"];
    EXPECT_EQ(radios[1]["channel"], 44);
    EXPECT_EQ(radios[1]["phy_mode"], 31);
    EXPECT_EQ(radios[1]["width"], 160);
    EXPECT_EQ(radios[1]["cfreq2"], 5775);
    EXPECT_EQ(radios[0]["phy_mode"], 11);
    EXPECT_EQ(radios[0]["width"], 40);

    std::vector<nlohmann::json> lines = requests();
    // Refused calls are recorded as well, while the ctl query for the state just above adds no
    // line.
    ASSERT_EQ(lines.size(), std::size(cases));
    EXPECT_EQ(lines[0], (nlohmann::json{{"kind", "tool"}, {"argv", {"iwconfig", "orv1", "channel", "44"}}, {"status", 0}}));
    // The argument must come back whole, with its quotes, semicolons and spaces, as one element of
    // argv.
    EXPECT_EQ(lines[7]["argv"][3], "x'; touch pwned; '$(id)");
    EXPECT_FALSE(std::ifstream(tmp_.path() + "/pwned").good());

    test_support::run_result scan = tool({"iwlist", "orv1", "scanning"});
    EXPECT_NE(scan.out.find("ESSID:\"Neighbour-5G\""), std::string::npos) << scan.out;
    EXPECT_NE(scan.out.find("Frequency:5.18 GHz (Channel 36)"), std::string::npos);
    test_support::run_result chans = tool({"iwlist", "orv1", "channel"});
    EXPECT_NE(chans.out.find("25 channels in total"), std::string::npos) << chans.out;
    EXPECT_NE(chans.out.find("Current Frequency:5.22 GHz (Channel 44)"), std::string::npos) << chans.out;
    // The VAP's channel parameter follows the move.
    drvseam_ioctl_answer ans;
    // A request from the private range of wireless.h: the parameter number 315 goes out in the
    // first word, and the value comes back in that same word.
    ASSERT_EQ(ask(0x8BE1, "orv1", words({315, 0}), &ans), 0);
    EXPECT_EQ(le(ans.fixed, 0, 4), 44u);
}

}  // namespace
