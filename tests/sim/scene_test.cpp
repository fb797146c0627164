/*
 * Checks how scene descriptions are read, without starting a simulator. JSON text goes in through
 * scene_parse, or a named file through scene_load, and the tests read back the filled scene or the
 * error text. Two functions are also called directly: scene_build_elements turns a neighbour's
 * fields into information elements, and encode_attrs turns JSON into netlink attributes; both
 * results are compared as hex text. The larger checks are tables walked by a loop that prints the
 * failing row's input, so a new case is usually one more row.
 */
#include "scene.h"

#include <gtest/gtest.h>

#include "sim_attrs.h"
#include "wifisim_client.h"
#include "wire.h"

namespace {

using wifisim::bytes;

TEST(scene, home_scene_has_two_radios_and_a_dozen_neighbours)
{
    wifisim::scene s;
    std::string error;
    ASSERT_TRUE(wifisim::scene_load(wifisim_client::scene_path("home"), &s, &error)) << error;
    // Fatal, unlike the EXPECT checks, because the lines below index radios[0] and radios[1].
    ASSERT_EQ(s.radios.size(), 2u);
    EXPECT_EQ(s.radios[0].band, "2.4");
    EXPECT_EQ(s.radios[1].band, "5");
    EXPECT_EQ(s.neighbours.size(), 12u);
    ASSERT_EQ(s.radios[0].vaps.size(), 1u);
    EXPECT_EQ(s.radios[0].vaps[0].mode, "ap");
    // Indexes are the simulator's own: each radio, then its VAPs.
    EXPECT_EQ(s.radios[0].ifindex, 100u);
    EXPECT_EQ(s.radios[0].vaps[0].ifindex, 101u);
    // The count runs on across radios: the first radio takes 100 and its one VAP 101, so the
    // second radio gets 102. A VAP added to the first radio would shift the indexes after it.
    EXPECT_EQ(s.radios[1].ifindex, 102u);
    EXPECT_FALSE(s.radios[1].channels.empty());
    EXPECT_FALSE(s.radios[1].survey.empty());
    EXPECT_EQ(s.family.groups.size(), 4u);
}

TEST(scene, defaults_fill_what_a_scene_leaves_out)
{
    wifisim::scene s;
    std::string error;
    // The scene gives only names, a band and a mode, so the values checked below have to come from
    // the parser.
    ASSERT_TRUE(wifisim::scene_parse(R"({"radios": [{"name": "wifi0", "band": "5",
        "vaps": [{"name": "orv0", "mode": "sta"}]}]})", &s, &error)) << error;
    EXPECT_TRUE(s.family.present);
    EXPECT_EQ(s.family.name, "nl80211");
    EXPECT_EQ(s.family.groups.at("vendor"), 4u);
    EXPECT_EQ(s.link_group, 5u);
    EXPECT_EQ(s.country, "US");
    EXPECT_EQ(wifisim::mac_to_string(s.radios[0].mac), "02:00:00:00:00:00");
    // Default addresses count up like the indexes: the radio ends in 00 and its VAP in 01. The
    // leading 02 marks them as locally administered.
    EXPECT_EQ(wifisim::mac_to_string(s.radios[0].vaps[0].mac), "02:00:00:00:00:01");
}

TEST(scene, family_can_be_absent_or_have_other_groups)
{
    wifisim::scene s;
    std::string error;
    ASSERT_TRUE(wifisim::scene_parse(R"({"family": null, "radios": [{"name": "wifi0", "band": "2.4"}]})", &s, &error));
    // A null family is not the same as a missing one, which the test above expects to be present
    // as nl80211.
    EXPECT_FALSE(s.family.present);
    // Parses into the same scene again. Exactly two groups afterwards shows that a given map
    // replaces the default groups, such as "vendor", instead of being added to them.
    ASSERT_TRUE(wifisim::scene_parse(
        R"({"family": {"groups": {"scan": 7, "vendorx": 9}}, "radios": [{"name": "wifi0", "band": "2.4"}]})", &s,
        &error));
    EXPECT_EQ(s.family.groups.size(), 2u);
    EXPECT_EQ(s.family.groups.at("vendorx"), 9u);
}

TEST(scene, every_scene_of_the_folder_loads)
{
    struct Case {
        const char* name;
        size_t radios;
        const char* country;
        // Counts only the last radio's list; 0 is a valid expectation, for a scene whose last
        // radio lists no channels.
        size_t channels_of_last_radio;
    };
    const Case cases[] = {
        {"home", 2, "US", 25}, {"roaming", 2, "US", 0}, {"apartment", 2, "US", 25},
        {"dfs-etsi", 2, "DE", 19}, {"sixg", 3, "US", 59},
    };
    for (const Case& c : cases) {
        wifisim::scene s;
        std::string error;
        ASSERT_TRUE(wifisim::scene_load(wifisim_client::scene_path(c.name), &s, &error)) << c.name << ": " << error;
        EXPECT_EQ(s.radios.size(), c.radios) << c.name;
        EXPECT_EQ(s.country, c.country) << c.name;
        EXPECT_EQ(s.radios.back().channels.size(), c.channels_of_last_radio) << c.name;
    }
}

// The element bytes of one neighbour's fields.
wifisim::bytes elements_of(const char* fields, uint32_t freq, std::string* error)
{
    wifisim::bytes out;
    // The result of scene_build_elements is not looked at, so the error text alone tells success
    // from failure; it must start out empty.
    error->clear();
    // "e" is the place name put in front of error texts, which is why the refused cases below
    // expect messages such as "e.vht.width: ...".
    wifisim::scene_build_elements(nlohmann::json::parse(fields), freq, "e", &out, error);
    return out;
}

TEST(scene, element_fields_become_operation_elements)
{
    struct Case {
        const char* fields;
        uint32_t freq;
        const char* hex;
    };
    // Each element is id, length, body; id ff is followed by an extended id that the length
    // counts. In the first row 3d16 is id 61 with 22 bytes, 28 is the primary channel 40 from
    // (5200 - 5000) / 5, and 07 joins 3 for "below" with 4 for the 40 MHz station width. At 6135
    // MHz the primary channel is (6135 - 5950) / 5 = 37, hex 25. Values of two bytes are
    // little-endian, so puncture 4 ends the last row as 0400.
    const Case cases[] = {
        {R"({"ht": {"secondary": "below", "sta_width": 40}})", 5200,
         "3d16" "2807" "0000000000000000000000000000000000000000"},
        {R"({"vht": {"width": 1, "seg0": 42, "seg1": 50}})", 5180, "c005" "012a32fcff"},
        {R"({"he": {"srp_supported": true, "width": 1, "seg0": 42}})", 5180,
         "ff16" "23" "000000000000" "0000000000000001000000" "fcfffcff"
         "ff0a" "24" "004000" "01" "fcff" "012a00"},
        {R"({"he": {"6ghz": {"width": 3, "seg0": 39, "seg1": 47}, "srp": {"non_srg_obsspd_disallowed": true}}})", 6135,
         "ff16" "23" "000000000000" "0000000000000000000000" "fcfffcff"
         "ff0c" "24" "000002" "01" "fcff" "2503272f06"
         "ff03" "27" "0200"},
        {R"({"eht": {"width": 4, "seg0": 47, "seg1": 31, "puncture": 4}})", 6135, "ff0b" "6a" "0344444444" "042f1f" "0400"},
    };
    for (const Case& c : cases) {
        std::string error;
        wifisim::bytes got = elements_of(c.fields, c.freq, &error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(wire_to_hex(got.data(), got.size()), c.hex) << c.fields;
    }
    struct Bad {
        const char* fields;
        const char* error;
    };
    // The same width number can be right in one element and wrong in another: 4 is refused for vht
    // but is used for eht above, where 5 is the first one refused.
    const Bad bad[] = {
        {R"({"ht": {"secondary": "left"}})", "e.ht.secondary: must be one of \"none\", \"above\", \"below\""},
        {R"({"vht": {"width": 4}})", "e.vht.width: must be an integer from 0 to 3"},
        {R"({"eht": {"width": 5}})", "e.eht.width: must be an integer from 0 to 4"},
        {R"({"he": {"srp": {"allowed": true}}})", "e.he.srp: unknown key \"allowed\""},
        {R"({"wifi7": {}})", "e: unknown key \"wifi7\""},
    };
    for (const Bad& b : bad) {
        std::string error;
        elements_of(b.fields, 5180, &error);
        // The whole text must match here, while mistakes_are_named_with_their_place compares only
        // the beginning.
        EXPECT_EQ(error, b.error) << b.fields;
    }
}

TEST(scene, driver_parameters_have_defaults_the_scene_can_change)
{
    wifisim::scene s;
    std::string error;
    ASSERT_TRUE(wifisim::scene_parse(R"({"regulatory": {"country": "DE", "dfs_region": 2},
        "radios": [{"name": "wifi0", "band": "5", "noise_floor": -92, "params": {"4210": 0},
                    "vaps": [{"name": "orv0", "mode": "ap", "params": {"246": 2, "999": 7}}]},
                   {"name": "wifi1", "band": "2.4"}]})", &s, &error)) << error;
    // The scene gives no regdomain, so it is derived from the country: 276 is the ISO 3166 number
    // of DE. Parameter 8192 of the radio repeats it below.
    EXPECT_EQ(s.regdomain, 276u);
    const wifisim::scene_radio& r = s.radios[0];
    // Radio parameters are kept with 0x1000 added, and the scene writes the sum in decimal: 0x1000
    // + 114 = 4096 + 114 = 4210. VAP parameters such as 246 have no offset.
    EXPECT_EQ(r.params.at(0x1000 + 114), 0);      // the scene's
    EXPECT_EQ(r.params.at(0x1000 + 358), -92);    // the radio's noise floor
    EXPECT_EQ(r.params.at(0x1000 + 357), 0);
    EXPECT_EQ(r.params.at(8192), 276);
    EXPECT_EQ(r.vaps[0].params.at(313), 2);       // DFS domain: ETSI
    EXPECT_EQ(r.vaps[0].params.at(246), 2);
    EXPECT_EQ(r.vaps[0].params.at(999), 7);
    EXPECT_EQ(r.vaps[0].params.at(401), 0);
    EXPECT_EQ(r.wext_version, 22);
    // The second radio sets no parameters, so this is the default that the first radio's 0
    // replaced.
    EXPECT_EQ(s.radios[1].params.at(0x1000 + 114), 1);

    ASSERT_TRUE(wifisim::scene_parse(R"({"regulatory": {"country": "ZZ", "regdomain": 999},
        "radios": [{"name": "wifi0", "band": "5"}]})", &s, &error)) << error;
    // An explicit regdomain is taken as given, whatever the country is, and reaches the radio's
    // parameter too.
    EXPECT_EQ(s.radios[0].params.at(8192), 999);
}

TEST(scene, centre_channels_of_the_bonding_blocks)
{
    struct Case {
        uint32_t freq;
        int width;
        int centre;
    };
    // Channel numbers are (freq - 5000) / 5 in the 5 GHz band and (freq - 5950) / 5 in the 6 GHz
    // band. 5180 MHz is channel 36, in the 80 MHz block 36-48 with centre 42. Centre 0 means that
    // no block of that width holds the channel. Blocks of 320 MHz overlap: 6275 MHz is channel 65,
    // which lies in the blocks around 63 and 95, and 95 is expected. The blocks around 31 and 95
    // thus go before the one around 63, while 191 is used for channel 193, beyond the block around
    // 159.
    const Case cases[] = {
        {5180, 80, 42}, {5240, 80, 42}, {5260, 80, 58}, {5720, 80, 138}, {5745, 80, 155}, {5825, 80, 0},
        {5180, 160, 50}, {5640, 160, 114}, {5660, 160, 0}, {2412, 80, 0},
        {5955, 80, 7}, {6015, 80, 7}, {6035, 80, 23}, {5955, 160, 15}, {6115, 160, 47},
        {5955, 320, 31}, {6255, 320, 31}, {6275, 320, 95}, {6915, 320, 191}, {7075, 80, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wifisim::scene_centre_chan(c.freq, c.width), c.centre) << c.freq << " " << c.width;
    }
}

TEST(scene, mistakes_are_named_with_their_place)
{
    struct Case {
        const char* text;
        const char* error;
    };
    // Each row holds one mistake, and the expected text starts with the path to it, list positions
    // counted from 0. Paths inside "family" and "regulatory" start with that key, the others with
    // "scene".
    const Case cases[] = {
        {"{", "not valid JSON"},
        {"[]", "scene: must be an object"},
        {R"({"radois": []})", "scene: unknown key \"radois\""},
        {R"({"radios": []})", "scene.radios: needs at least one radio"},
        {R"({"radios": [{"band": "5"}]})", "scene.radios[0]: needs \"name\""},
        {R"({"radios": [{"name": "wifi0", "band": "4"}]})", "scene.radios[0].band: must be"},
        {R"({"radios": [{"name": "../x", "band": "5"}]})", "scene.radios[0].name: \"../x\" is no interface name"},
        {R"({"radios": [{"name": "wifi0", "band": "5", "vaps": [{"name": "wifi0", "mode": "ap"}]}]})",
         "scene.radios[0].vaps[0].name: interface \"wifi0\" is named twice"},
        {R"({"radios": [{"name": "wifi0", "band": "5", "vaps": [{"name": "orv0", "mode": "mesh"}]}]})",
         "scene.radios[0].vaps[0].mode: must be"},
        {R"({"radios": [{"name": "wifi0", "band": "5", "macaddr": "00:11"}]})", "scene.radios[0].macaddr: must be a MAC"},
        {R"({"radios": [{"name": "wifi0", "band": "5", "channel": 300}]})",
         "scene.radios[0].channel: must be an integer from 0 to 255"},
        {R"({"radios": [{"name": "wifi0", "band": "5", "channels": [{"freq": 5940}]}]})",
         "scene.radios[0].channels[0].freq: needs the frequency"},
        {R"({"radios": [{"name": "wifi0", "band": "5", "channels": [{"freq": 5180, "flags": "0xzz"}]}]})",
         "scene.radios[0].channels[0].flags: must be"},
        {R"({"family": {"groups": {"scan": 33}}, "radios": [{"name": "wifi0", "band": "5"}]})",
         "family.groups.scan: must be an integer from 1 to 32"},
        {R"({"regulatory": {"country": "USA"}, "radios": [{"name": "wifi0", "band": "5"}]})",
         "regulatory.country: must be two letters"},
        {R"({"neighbours": [{"bssid": "zz", "freq": 2412}], "radios": [{"name": "wifi0", "band": "5"}]})",
         "scene.neighbours[0].bssid: must be a MAC"},
        {R"({"neighbours": [{"bssid": "00:11:22:33:44:55", "freq": 2412, "ies": "0"}],
             "radios": [{"name": "wifi0", "band": "5"}]})",
         "scene.neighbours[0].ies: must be hex text"},
        {R"({"radios": [{"name": "wifi0", "band": "5", "vaps": [{"name": "orv0", "mode": "ap", "params": {"315": 36}}]}]})",
         "scene.radios[0].vaps[0].params: 315 is the radio's"},
        {R"({"radios": [{"name": "wifi0", "band": "5", "vaps": [{"name": "orv0", "mode": "ap", "params": {"x": 1}}]}]})",
         "scene.radios[0].vaps[0].params: \"x\" is no parameter number"},
        {R"({"regulatory": {"regdomain": -1}, "radios": [{"name": "wifi0", "band": "5"}]})",
         "regulatory.regdomain: must be an integer from 0 to 65535"},
        {R"({"neighbours": [{"bssid": "00:11:22:33:44:55", "freq": 5180, "elements": {"vht": {"seg0": 300}}}],
             "radios": [{"name": "wifi0", "band": "5"}]})",
         "scene.neighbours[0].elements.vht.seg0: must be an integer from 0 to 255"},
        {R"({"vendor_replies": [{"attrs": {}}], "radios": [{"name": "wifi0", "band": "5"}]})",
         "scene.vendor_replies[0]: needs \"subcmd\""},
        {R"({"vendor_replies": [{"subcmd": 75, "attrs": {"x": 1}}], "radios": [{"name": "wifi0", "band": "5"}]})",
         "scene.vendor_replies[0].attrs: not an attribute number: \"x\""},
    };
    for (const Case& c : cases) {
        wifisim::scene s;
        std::string error;
        EXPECT_FALSE(wifisim::scene_parse(c.text, &s, &error)) << c.text;
        // rfind with position 0 can match only at the start, so this is a prefix test: place and
        // complaint are fixed, while the rest of the message may be reworded freely.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << "got: " << error << "\nfor: " << c.text;
    }
}

TEST(scene_attrs, values_encode_as_netlink_attributes)
{
    struct Case {
        const char* json;
        const char* encoded;
    };
    // An attribute is a 2-byte length, a 2-byte type and the value, little-endian here and padded
    // to 4 bytes. The length leaves the padding out: a u8 has length 5 but takes 8 bytes. "US" has
    // length 7, as 4 + 2 and the closing zero byte. A plain string is hex data, an object with
    // numbers as keys is a nest, and a list is a nest whose entries are numbered from 0: two u32
    // entries give 4 + 8 + 8 = 20, hex 14.
    const Case cases[] = {
        {R"({"1": 200})", "08000100c8000000"},
        {R"({"2": {"u8": 7}})", "0500020007000000"},
        {R"({"3": {"u16": 258}})", "0600030002010000"},
        {R"({"4": {"u64": 1}})", "0c0004000100000000000000"},
        {R"({"5": {"s32": -1}})", "08000500ffffffff"},
        {R"({"6": {"string": "US"}})", "0700060055530000"},
        {R"({"7": {"flag": true}})", "04000700"},
        {R"({"8": "0a0b0c"})", "070008000a0b0c00"},
        {R"({"9": {"1": 5}})", "0c0009000800010005000000"},
        {R"({"10": [2412, 2437]})", "14000a00080001006c0900000800020085090000"},
    };
    for (const Case& c : cases) {
        bytes out;
        std::string error;
        ASSERT_TRUE(wifisim::encode_attrs(nlohmann::json::parse(c.json), &out, &error)) << c.json << ": " << error;
        EXPECT_EQ(wire_to_hex(out.data(), out.size()), c.encoded) << c.json;
    }
}

TEST(scene_attrs, bad_values_are_refused)
{
    // Among these, "abc" has an odd number of hex digits, a flag can only be true since its
    // presence is its value, 70000 does not fit the 16-bit type, and a bare number must fit a u32,
    // so -1 has to be written as s32.
    const char* cases[] = {
        R"({"1": {"u8": 256}})", R"({"1": {"u16": -1}})", R"({"1": "abc"})", R"({"1": {"what": 1}})",
        R"({"1": {"flag": false}})", R"({"1": 1.5})", R"({"70000": 1})", R"({"1": -1})",
    };
    for (const char* c : cases) {
        bytes out;
        std::string error;
        EXPECT_FALSE(wifisim::encode_attrs(nlohmann::json::parse(c), &out, &error)) << c;
        // Only the presence of a message is checked here, not its wording.
        EXPECT_FALSE(error.empty()) << c;
    }
}

}  // namespace
