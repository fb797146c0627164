/*
 * Turns the JSON text of a scene into a checked scene structure. scene_load reads a file and
 * passes its text to scene_parse, which hands the parsed tree to read_scene; from there read_list
 * applies one small reader function to the entries of a list. They share one reader object, which
 * keeps the first error and the interface names already taken. Radios and neighbours have to be
 * read before stations, which refer to both, and addresses, indexes and driver parameters are
 * filled in once the lists are complete. The frequency helpers near the end map MHz to channel
 * numbers, bands and block centres, and the readers use the first of them to refuse frequencies
 * without a channel.
 */
#include "scene.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

#include "ifname.h"
#include "sim_attrs.h"
#include "wire.h"

namespace wifisim {

namespace {

using json = nlohmann::json;

// Reads one scene, remembering the first error with the key path where it
// was found ("radios[1].vaps[0].name: ...").
class reader {
public:
    // The string must outlive the reader and be empty at the start, because fail writes only into
    // an empty one. The public parse functions clear it first.
    explicit reader(std::string* error) : error_(error) {}

    // Returns false in all cases, so a check can end with "return fail(...)" or "|| fail(...)".
    // The first message wins: the innermost reader has the most exact path, and what callers add
    // later is dropped.
    bool fail(const std::string& path, const std::string& what)
    {
        if (error_->empty()) {
            *error_ = path + ": " + what;
        }
        return false;
    }

    // Refusing unknown keys turns a misspelt key into an error instead of a silently kept default.
    // A new key therefore has to be added to its caller's list as well as to the code that reads
    // it.
    bool object(const json& v, const std::string& path, std::initializer_list<const char*> keys)
    {
        if (!v.is_object()) {
            return fail(path, "must be an object");
        }
        for (auto it = v.begin(); it != v.end(); ++it) {
            bool known = false;
            for (const char* k : keys) {
                known = known || it.key() == k;
            }
            if (!known) {
                return fail(path, "unknown key \"" + it.key() + "\"");
            }
        }
        return true;
    }

    // An optional integer within [min, max]; absent keeps *out.
    template <typename T>
    bool integer(const json& obj, const char* key, const std::string& path, int64_t min, int64_t max, T* out)
    {
        if (!obj.contains(key)) {
            return true;
        }
        const json& v = obj[key];
        // A number above INT64_MAX turns negative in the signed read: 18446744073709551615 becomes
        // -1, which lies inside -128..127. The unsigned comparison catches that case. Fractions
        // such as 20.0 are no integers to the library and are refused too.
        if (!v.is_number_integer() || v.get<int64_t>() < min || v.get<int64_t>() > max ||
            (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(max))) {
            return fail(path + "." + key,
                        "must be an integer from " + std::to_string(min) + " to " + std::to_string(max));
        }
        *out = static_cast<T>(v.get<int64_t>());
        return true;
    }

    // An unsigned 64-bit value, as a number or as "0x..." text (flag words).
    bool u64(const json& obj, const char* key, const std::string& path, uint64_t* out)
    {
        if (!obj.contains(key)) {
            return true;
        }
        const json& v = obj[key];
        if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
            *out = v.get<uint64_t>();
            return true;
        }
        if (v.is_string()) {
            const std::string& text = v.get_ref<const std::string&>();
            size_t used = 0;
            // At most 18 characters means "0x" and 16 digits, which is 64 bits, so the conversion
            // below cannot overflow. A bare "0x" fails the lower size limit, and any character
            // that is no hex digit makes the search find a position.
            if (text.size() > 2 && text.size() <= 18 && text.compare(0, 2, "0x") == 0 &&
                (used = text.find_first_not_of("0123456789abcdefABCDEF", 2)) == std::string::npos) {
                *out = strtoull(text.c_str() + 2, nullptr, 16);
                return true;
            }
        }
        return fail(path + "." + key, "must be a non-negative integer or \"0x...\" text");
    }

    // An absent optional key leaves *out alone, so the default set by the structure stands. The
    // required flag asks for the key to be present, and an empty text still satisfies it.
    bool string(const json& obj, const char* key, const std::string& path, std::string* out, bool required)
    {
        if (!obj.contains(key)) {
            return !required || fail(path, std::string("needs \"") + key + "\"");
        }
        if (!obj[key].is_string()) {
            return fail(path + "." + key, "must be text");
        }
        *out = obj[key].get<std::string>();
        return true;
    }

    bool boolean(const json& obj, const char* key, const std::string& path, bool* out)
    {
        if (!obj.contains(key)) {
            return true;
        }
        if (!obj[key].is_boolean()) {
            return fail(path + "." + key, "must be true or false");
        }
        *out = obj[key].get<bool>();
        return true;
    }

    // Absent or empty text leaves mac_out untouched. For a radio or VAP whose address is still
    // zero, assign_identities makes one up later.
    bool mac(const json& obj, const char* key, const std::string& path, uint8_t mac_out[6])
    {
        std::string text;
        if (!string(obj, key, path, &text, false)) {
            return false;
        }
        if (!text.empty() && !parse_mac(text, mac_out)) {
            return fail(path + "." + key, "must be a MAC address aa:bb:cc:dd:ee:ff");
        }
        return true;
    }

    // Checks the type and nothing more; an absent key passes, and read_list then leaves its list
    // as it is.
    bool array(const json& obj, const char* key, const std::string& path)
    {
        return !obj.contains(key) || obj[key].is_array() || fail(path + "." + key, "must be an array");
    }

    bool ifname(const std::string& name, const std::string& path)
    {
        if (!ifname_is_valid(name.c_str())) {
            return fail(path, "\"" + name + "\" is no interface name (1..15 characters, no '/' or blanks)");
        }
        // The set lives as long as the reader, which reads a whole scene, so a VAP can share its
        // name neither with another VAP nor with any radio.
        if (!names_.insert(name).second) {
            return fail(path, "interface \"" + name + "\" is named twice");
        }
        return true;
    }

private:
    std::string* error_;
    std::set<std::string> names_;
};

// Builds the path of a list entry for messages: "scene.radios" and 1 give "scene.radios[1]".
std::string at(const std::string& path, size_t i)
{
    return path + "[" + std::to_string(i) + "]";
}

bool read_family(reader& r, const json& top, scene_family* family)
{
    // These groups stand unless the scene brings its own. A "family" of null is different from a
    // missing one: it marks the family as not present, while a missing key keeps it with its
    // defaults.
    family->groups = {{"scan", 1}, {"mlme", 2}, {"regulatory", 3}, {"vendor", 4}};
    if (!top.contains("family")) {
        return true;
    }
    const json& f = top["family"];
    if (f.is_null()) {
        family->present = false;
        return true;
    }
    if (!r.object(f, "family", {"name", "id", "groups"}) ||
        !r.string(f, "name", "family", &family->name, false) ||
        !r.integer(f, "id", "family", 0x11, 0xffff, &family->id)) {
        return false;
    }
    if (!f.contains("groups")) {
        return true;
    }
    const json& g = f["groups"];
    if (!g.is_object()) {
        return r.fail("family.groups", "must be an object of group name -> 1..32");
    }
    // Groups from the scene replace the defaults as a whole and are not merged with them, so an
    // empty object leaves no groups at all.
    family->groups.clear();
    for (auto it = g.begin(); it != g.end(); ++it) {
        uint32_t id = 0;
        if (!r.integer(g, it.key().c_str(), "family.groups", 1, 32, &id)) {
            return false;
        }
        family->groups[it.key()] = id;
    }
    return true;
}

bool read_params(reader& r, const json& obj, const std::string& path, std::map<uint32_t, int64_t>* params);

bool read_vap(reader& r, const json& v, const std::string& path, scene_vap* vap)
{
    if (!r.object(v, path, {"name", "mode", "macaddr", "ssid", "up", "params"}) || !read_params(r, v, path, &vap->params) ||
        !r.string(v, "name", path, &vap->name, true) || !r.ifname(vap->name, path + ".name") ||
        !r.string(v, "mode", path, &vap->mode, false) || !r.mac(v, "macaddr", path, vap->mac) ||
        !r.string(v, "ssid", path, &vap->ssid, false) || !r.boolean(v, "up", path, &vap->up)) {
        return false;
    }
    // This also tests the default when "mode" is missing, so the default in scene_vap has to be
    // one of the three as well.
    if (vap->mode != "ap" && vap->mode != "sta" && vap->mode != "monitor") {
        return r.fail(path + ".mode", "must be \"ap\", \"sta\" or \"monitor\"");
    }
    // The limit is that of an 802.11 SSID and counts bytes, not characters: a letter that takes
    // two bytes in UTF-8 counts twice.
    if (vap->ssid.size() > 32) {
        return r.fail(path + ".ssid", "is longer than 32 bytes");
    }
    // Channel and phy mode are set on the radio. A second value among the VAP's parameters is
    // refused, so the two can never contradict each other.
    for (uint32_t live : {VAP_PARAM_CHANNEL, VAP_PARAM_PHY_MODE}) {
        if (vap->params.count(live) != 0) {
            return r.fail(path + ".params", std::to_string(live) + " is the radio's \"channel\" or \"phy_mode\"");
        }
    }
    return true;
}

bool read_channel(reader& r, const json& c, const std::string& path, scene_channel* ch)
{
    if (!r.object(c, path,
                  {"freq", "flags", "flagext", "maxregpower", "maxpower", "minpower", "regclass", "antennamax",
                   "pwr_modes", "maxregpower_6g", "cfreq_seg2"}) ||
        !r.integer(c, "freq", path, 1, 7200, &ch->freq) || !r.u64(c, "flags", path, &ch->flags) ||
        !r.integer(c, "flagext", path, 0, 0xffff, &ch->flagext) ||
        !r.integer(c, "maxregpower", path, -128, 127, &ch->maxregpower) ||
        !r.integer(c, "maxpower", path, -128, 127, &ch->maxpower) ||
        !r.integer(c, "minpower", path, -128, 127, &ch->minpower) ||
        !r.integer(c, "regclass", path, 0, 255, &ch->regclass) ||
        !r.integer(c, "antennamax", path, 0, 255, &ch->antennamax) ||
        !r.integer(c, "pwr_modes", path, 0, 0xffff, &ch->pwr_modes) ||
        !r.integer(c, "cfreq_seg2", path, 0, 255, &ch->cfreq_seg2)) {
        return false;
    }
    // A missing "freq" passes integer() as absent, so it has to be caught here. Frequencies
    // between the bands fail too: 3000 maps to channel 0.
    if (ch->freq == 0 || scene_freq_to_chan(ch->freq) == 0) {
        return r.fail(path + ".freq", "needs the frequency (MHz) of a 2.4, 5 or 6 GHz channel");
    }
    if (c.contains("maxregpower_6g")) {
        const json& p = c["maxregpower_6g"];
        // The three powers are told apart by position alone, so a shorter list is refused rather
        // than filled up. Without the key the defaults stay.
        if (!p.is_array() || p.size() != 3 || !p[0].is_number_integer() || !p[1].is_number_integer() ||
            !p[2].is_number_integer()) {
            return r.fail(path + ".maxregpower_6g", "must be [LPI, SP, VLP] in dBm");
        }
        for (int i = 0; i < 3; i++) {
            ch->maxregpower_6g[i] = p[i].get<int>();
        }
    }
    return true;
}

// object() comes first in this chain and in its siblings: on a value that is no object, contains()
// answers false, and the other checks would pass over all keys as absent. The closing test makes
// "freq" mandatory, which integer() does not do.
bool read_survey(reader& r, const json& s, const std::string& path, scene_survey* sv)
{
    return r.object(s, path, {"freq", "noise", "time", "busy", "tx", "rx", "in_use"}) &&
           r.integer(s, "freq", path, 1, 7200, &sv->freq) && r.integer(s, "noise", path, -128, 127, &sv->noise) &&
           r.integer(s, "time", path, 0, INT64_MAX, &sv->time) && r.integer(s, "busy", path, 0, INT64_MAX, &sv->busy) &&
           r.integer(s, "tx", path, 0, INT64_MAX, &sv->tx) && r.integer(s, "rx", path, 0, INT64_MAX, &sv->rx) &&
           r.boolean(s, "in_use", path, &sv->in_use) &&
           (sv->freq != 0 || r.fail(path, "needs \"freq\""));
}

bool read_params(reader& r, const json& obj, const std::string& path, std::map<uint32_t, int64_t>* params)
{
    if (!obj.contains("params")) {
        return true;
    }
    const json& p = obj["params"];
    if (!p.is_object()) {
        return r.fail(path + ".params", "must be an object of parameter number -> value");
    }
    for (auto it = p.begin(); it != p.end(); ++it) {
        const std::string& key = it.key();
        int64_t value = 0;
        // Nine digits reach 999999999 at most, which fits 32 bits, so the conversion of the key
        // below cannot overflow. Signs, blanks and hex are refused.
        if (key.empty() || key.size() > 9 || key.find_first_not_of("0123456789") != std::string::npos) {
            return r.fail(path + ".params", "\"" + key + "\" is no parameter number");
        }
        // The range joins the signed and unsigned 32-bit ranges, so a scene may write a word as -1
        // or as 4294967295. The map keeps the value as written, in 64 bits.
        if (!r.integer(p, key.c_str(), path + ".params", INT32_MIN, UINT32_MAX, &value)) {
            return false;
        }
        (*params)[static_cast<uint32_t>(strtoul(key.c_str(), nullptr, 10))] = value;
    }
    return true;
}

// Reads the list under key into *out by calling read_one with the reader, the entry, its path and
// the place to fill. It stops at the first entry that fails, and an absent key is an empty
// success.
template <typename T, typename F>
bool read_list(reader& r, const json& obj, const char* key, const std::string& path, std::vector<T>* out, F read_one)
{
    if (!r.array(obj, key, path)) {
        return false;
    }
    if (!obj.contains(key)) {
        return true;
    }
    const json& list = obj[key];
    // Sizing the list up front keeps the address handed to read_one valid during the loop. It also
    // means that entries not yet read already exist with their defaults, which read_station meets
    // when it looks through the stations.
    out->resize(list.size());
    for (size_t i = 0; i < list.size(); i++) {
        if (!read_one(r, list[i], at(path + "." + key, i), &(*out)[i])) {
            return false;
        }
    }
    return true;
}

bool read_frequency(reader& r, const json& v, const std::string& path, uint32_t* freq)
{
    // The channel lookup sees the value cut to 32 bits, so 4294972476 would look like 5180. The
    // 64-bit comparison with 7200 refuses it.
    if (!v.is_number_integer() || scene_freq_to_chan(v.get<uint32_t>()) == 0 || v.get<int64_t>() > 7200) {
        return r.fail(path, "needs the frequency (MHz) of a 2.4, 5 or 6 GHz channel");
    }
    *freq = v.get<uint32_t>();
    return true;
}

// For list entries in which the frequency is mandatory. A missing key is reported at the entry, a
// bad value at its ".freq".
bool read_freq_key(reader& r, const json& v, const std::string& path, uint32_t* freq)
{
    return (v.is_object() && v.contains("freq")) ? read_frequency(r, v["freq"], path + ".freq", freq)
                                                  : r.fail(path, "needs \"freq\"");
}

bool read_pcl_entry(reader& r, const json& v, const std::string& path, std::pair<uint32_t, uint8_t>* e)
{
    return r.object(v, path, {"freq", "weight"}) && read_freq_key(r, v, path, &e->first) &&
           r.integer(v, "weight", path, 0, 255, &e->second);
}

// Fields the scene leaves out, or a missing "capability" as a whole, keep the defaults of
// scene_capability. The preferred channel list is read last, through read_list with the nested
// path.
bool read_capability(reader& r, const json& radio, const std::string& path, scene_capability* cap)
{
    if (!radio.contains("capability")) {
        return true;
    }
    const json& c = radio["capability"];
    std::string p = path + ".capability";
    return r.object(c, p, {"spectral", "offload", "chan_stats", "afc", "rrop", "reselect_reason", "pcl_policy", "pcl"}) &&
           r.boolean(c, "spectral", p, &cap->spectral) && r.boolean(c, "offload", p, &cap->offload) &&
           r.boolean(c, "chan_stats", p, &cap->chan_stats) && r.boolean(c, "afc", p, &cap->afc) &&
           r.integer(c, "rrop", p, 0, 2, &cap->rrop) && r.integer(c, "reselect_reason", p, 0, 255, &cap->reselect_reason) &&
           r.integer(c, "pcl_policy", p, 0, 1, &cap->pcl_policy) && read_list(r, c, "pcl", p, &cap->pcl, read_pcl_entry);
}

bool read_rf_grade(reader& r, const json& v, const std::string& path, scene_rf_grade* e)
{
    return r.object(v, path, {"freq", "grade", "chan_bw"}) && read_freq_key(r, v, path, &e->freq) &&
           r.integer(v, "grade", path, 0, 255, &e->grade) && r.integer(v, "chan_bw", path, 0, UINT32_MAX, &e->chan_bw);
}

bool read_ocac(reader& r, const json& v, const std::string& path, scene_ocac* e)
{
    return r.object(v, path, {"freq", "status"}) && read_freq_key(r, v, path, &e->freq) &&
           r.integer(v, "status", path, 0, UINT32_MAX, &e->status);
}

// Throughput and range are signed and may be negative, unlike the grade and status values of the
// two readers above.
bool read_rrop(reader& r, const json& v, const std::string& path, scene_rrop* e)
{
    return r.object(v, path, {"freq", "throughput", "range"}) && read_freq_key(r, v, path, &e->freq) &&
           r.integer(v, "throughput", path, -128, 127, &e->throughput) && r.integer(v, "range", path, -128, 127, &e->range);
}

// The named fields of the spectral parameter record, by byte offset.
const std::pair<const char*, size_t> spectral_param_fields[] = {
    {"fft_period", 0}, {"scan_period", 2}, {"fft_recapture", 4}, {"scan_count", 6}, {"short_report", 8},
    {"priority", 12}, {"fft_size", 14}, {"gc_ena", 16}, {"restart_ena", 18}, {"noise_floor_ref", 20},
    {"init_delay", 22}, {"nb_tone_thr", 24}, {"str_bin_thr", 26}, {"wb_rpt_mode", 28}, {"rssi_rpt_mode", 30},
    {"rssi_thr", 32}, {"pwr_format", 34}, {"rpt_mode", 36}, {"bin_scale", 38}, {"dBm_adj", 40}, {"chn_mask", 42},
};

// "spectral": {"hw_gen", "reports_per_second", "params": {FIELD: value}}.
bool read_spectral(reader& r, const json& radio, const std::string& radio_path, scene_radio* out)
{
    if (!radio.contains("spectral")) {
        return true;
    }
    // The parameter record is kept as raw bytes, so fields named here are patched into it at their
    // table offsets, and the others keep the bytes they have.
    const json& v = radio["spectral"];
    const std::string path = radio_path + ".spectral";
    if (!r.object(v, path, {"hw_gen", "reports_per_second", "params"}) ||
        !r.integer(v, "hw_gen", path, 0, 2, &out->spectral_hw_gen) ||
        !r.integer(v, "reports_per_second", path, 20, 4000, &out->spectral_reports_per_second)) {
        return false;
    }
    if (!v.contains("params")) {
        return true;
    }
    const json& params = v["params"];
    if (!params.is_object()) {
        return r.fail(path + ".params", "must be an object");
    }
    for (auto it = params.begin(); it != params.end(); ++it) {
        // The table is the list of allowed names as well as the source of the offsets, so a new
        // field needs an entry there and nothing here.
        const auto* field = std::find_if(std::begin(spectral_param_fields), std::end(spectral_param_fields),
                                         [&it](const auto& f) { return it.key() == f.first; });
        if (field == std::end(spectral_param_fields)) {
            return r.fail(path + ".params", "unknown field \"" + it.key() + "\"");
        }
        int value = 0;
        // The range admits both ways of writing a 16-bit word: -1 and 65535 end up as the same two
        // bytes.
        if (!r.integer(params, field->first, path + ".params", -32768, 65535, &value)) {
            return false;
        }
        // Stores the low byte first. A "rssi_thr" of -100 is 0xFF9C, so byte 32 becomes 0x9C and
        // byte 33 becomes 0xFF.
        out->spectral_params[field->second] = static_cast<uint8_t>(value);
        out->spectral_params[field->second + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
    }
    return true;
}

// One chain that ends at the first failure, so its order decides which error is reported. The
// radio's name is registered before its VAPs are read; when both use the same name, the message
// points at the VAP.
bool read_radio(reader& r, const json& v, const std::string& path, scene_radio* radio)
{
    if (!r.object(v, path,
                  {"name", "band", "macaddr", "phy_mode", "channel", "width", "noise_floor", "params", "channels",
                   "survey", "vaps", "wext_version", "capability", "pri20_blocked", "rf_characterization", "ocac", "rrop",
                   "spectral"}) ||
        !read_capability(r, v, path, &radio->capability) || !read_spectral(r, v, path, radio) ||
        !read_list(r, v, "pri20_blocked", path, &radio->pri20_blocked, read_frequency) ||
        !read_list(r, v, "rf_characterization", path, &radio->rf_characterization, read_rf_grade) ||
        !read_list(r, v, "ocac", path, &radio->ocac, read_ocac) ||
        !read_list(r, v, "rrop", path, &radio->rrop, read_rrop) ||
        !r.string(v, "name", path, &radio->name, true) || !r.ifname(radio->name, path + ".name") ||
        !r.string(v, "band", path, &radio->band, true) || !r.mac(v, "macaddr", path, radio->mac) ||
        !r.integer(v, "phy_mode", path, 0, 255, &radio->phy_mode) ||
        !r.integer(v, "channel", path, 0, 255, &radio->channel) ||
        !r.integer(v, "width", path, 20, 320, &radio->width) ||
        !r.integer(v, "noise_floor", path, -128, 0, &radio->noise_floor) ||
        !r.integer(v, "wext_version", path, 0, 255, &radio->wext_version) ||
        !read_params(r, v, path, &radio->params) ||
        !read_list(r, v, "channels", path, &radio->channels, read_channel) ||
        !read_list(r, v, "survey", path, &radio->survey, read_survey) ||
        !read_list(r, v, "vaps", path, &radio->vaps, read_vap)) {
        return false;
    }
    // The band is compared as text. A plain number such as 5 has already been refused by string().
    if (radio->band != "2.4" && radio->band != "5" && radio->band != "6") {
        return r.fail(path + ".band", "must be \"2.4\", \"5\" or \"6\"");
    }
    return true;
}

// The width a neighbour's operation elements announce (the widest of
// EHT, the HE 6 GHz information, VHT, HT) and its 40 MHz secondary side.
void operating_width(scene_neighbour* n)
{
    const json& e = n->elements;
    // Returns the width code of an element, or of an object nested in it when sub is given.
    // Anything missing or of another type gives -1, which fails the range tests below, so that
    // element adds nothing.
    auto code = [&e](const char* element, const char* sub) -> int {
        const json* at = e.contains(element) ? &e[element] : nullptr;
        at = (at != nullptr && sub != nullptr) ? (at->contains(sub) ? &(*at)[sub] : nullptr) : at;
        return (at != nullptr && at->is_object() && at->contains("width") && (*at)["width"].is_number_integer())
                   ? (*at)["width"].get<int>()
                   : -1;
    };
    const json ht = e.contains("ht") ? e["ht"] : json::object();
    std::string secondary = ht.is_object() && ht.contains("secondary") && ht["secondary"].is_string()
                                ? ht["secondary"].get<std::string>()
                                : "none";
    // A secondary channel alone does not make 40 MHz: a station width of 20 in the same element
    // keeps the neighbour at 20.
    bool ht40 = secondary != "none" && !(ht.contains("sta_width") && ht["sta_width"] == 20);
    // -1 puts the secondary channel below the primary and 1 above. Without a stated side the
    // channel number decides: 2462 MHz is channel 11 and gets -1, 2437 MHz is channel 6 and gets
    // 1.
    n->secondary = secondary == "below" || (secondary == "none" && scene_freq_to_chan(n->freq) > 7) ? -1 : 1;
    static const int eht_widths[] = {20, 40, 80, 160, 320};
    static const int he6_widths[] = {20, 40, 80, 160};
    static const int vht_widths[] = {0, 80, 160, 160};   // 0: the HT width
    int width = ht40 ? 40 : 20;
    // The HE element can carry the same width code as VHT, so the larger of the two is used. Code
    // 0 leaves the HT result: with a 40 MHz HT element, code 0 stays at 40 and code 1 gives 80.
    int vht = std::max(code("vht", nullptr), code("he", nullptr));
    if (vht >= 0 && vht <= 3 && vht_widths[vht] != 0) {
        width = vht_widths[vht];
    }
    int he6 = code("he", "6ghz");
    // From here on the width can only grow. With 80 MHz from VHT, a 6 GHz code of 1 (40 MHz)
    // changes nothing, and an EHT code of 3 raises the result to 160.
    width = (he6 >= 0 && he6 <= 3) ? std::max(width, he6_widths[he6]) : width;
    int eht = code("eht", nullptr);
    width = (eht >= 0 && eht <= 4) ? std::max(width, eht_widths[eht]) : width;
    n->width = width;
}

// 2.4 GHz carries 20 and 40 MHz, 5 GHz up to 160, 6 GHz up to 320.
bool width_fits(const scene_neighbour& n)
{
    int most = n.freq < 5000 ? 40 : (n.freq < 5950 ? 160 : 320);
    // The widths are listed one by one because the range check on the key lets values such as 30
    // through.
    return (n.width == 20 || n.width == 40 || n.width == 80 || n.width == 160 || n.width == 320) && n.width <= most;
}

bool read_neighbour(reader& r, const json& v, const std::string& path, scene_neighbour* n)
{
    std::string bssid;
    std::string ies;
    if (!r.object(v, path, {"bssid", "ssid", "freq", "signal", "beacon_interval", "capability", "seen_ms_ago", "ies",
                            "elements", "width", "load_percent"}) ||
        !r.integer(v, "load_percent", path, 0, 100, &n->load_percent) ||
        !r.string(v, "bssid", path, &bssid, true) || !r.string(v, "ssid", path, &n->ssid, false) ||
        !r.integer(v, "freq", path, 1, 7200, &n->freq) || !r.integer(v, "signal", path, -128, 0, &n->signal) ||
        !r.integer(v, "beacon_interval", path, 1, 0xffff, &n->beacon_interval) ||
        !r.integer(v, "capability", path, 0, 0xffff, &n->capability) ||
        !r.integer(v, "seen_ms_ago", path, 0, UINT32_MAX, &n->seen_ms_ago) ||
        !r.string(v, "ies", path, &ies, false)) {
        return false;
    }
    if (!parse_mac(bssid, n->bssid)) {
        return r.fail(path + ".bssid", "must be a MAC address aa:bb:cc:dd:ee:ff");
    }
    if (n->ssid.size() > 32) {
        return r.fail(path + ".ssid", "is longer than 32 bytes");
    }
    if (n->freq == 0 || scene_freq_to_chan(n->freq) == 0) {
        return r.fail(path + ".freq", "needs the frequency (MHz) of a 2.4, 5 or 6 GHz channel");
    }
    // The hex text has to be decoded before the elements are built, since scene_build_elements is
    // handed the same byte buffer.
    if (!from_hex(ies, &n->ies)) {
        return r.fail(path + ".ies", "must be hex text");
    }
    if (v.contains("elements")) {
        if (!v["elements"].is_object()) {
            return r.fail(path + ".elements", "must be an object");
        }
        n->elements = v["elements"];
        std::string what;
        if (!scene_build_elements(n->elements, n->freq, path + ".elements", &n->ies, &what)) {
            // The builder returns path and reason in one string. It is cut at the first ": "
            // because fail joins the two parts again.
            return r.fail(what.substr(0, what.find(": ")), what.substr(what.find(": ") + 2));
        }
    }
    // Has to run before "width" is read: integer() leaves the derived width in place when the key
    // is absent and replaces it when it is given. The fit test covers both, so a neighbour on 2437
    // MHz whose VHT element announces 80 MHz is refused even without a "width" key.
    operating_width(n);
    if (!r.integer(v, "width", path, 20, 320, &n->width) || !width_fits(*n)) {
        return r.fail(path + ".width", "must be 20, 40, 80, 160 or 320 MHz, a width the neighbour's band has");
    }
    return true;
}

bool read_interferer(reader& r, const json& v, const std::string& path, scene_interferer* in)
{
    if (!r.object(v, path, {"name", "type", "freq", "bandwidth", "rssi", "duty_percent", "mains_hz", "on"}) ||
        !r.string(v, "name", path, &in->name, false) ||
        !r.string(v, "type", path, &in->type, true) || !r.integer(v, "freq", path, 2400, 7200, &in->freq) ||
        !r.integer(v, "bandwidth", path, 1, 320, &in->bandwidth) || !r.integer(v, "rssi", path, -128, 0, &in->rssi) ||
        !r.integer(v, "duty_percent", path, 0, 100, &in->duty_percent) ||
        !r.integer(v, "mains_hz", path, 50, 60, &in->mains_hz) || !r.boolean(v, "on", path, &in->on)) {
        return false;
    }
    // Zero can only mean that the key was absent, as given values start at 2400.
    if (in->freq == 0) {
        return r.fail(path, "needs \"freq\"");
    }
    // integer() accepted anything from 50 to 60, so the values in between have to be ruled out
    // here.
    if (in->mains_hz != 50 && in->mains_hz != 60) {
        return r.fail(path + ".mains_hz", "must be 50 or 60");
    }
    // The oven is seen by the edges of a channel's band, which a narrower
    // oven could sit between.
    if (in->type == "mwo" && in->bandwidth != 0 && in->bandwidth < 20) {
        return r.fail(path + ".bandwidth", "an oven spreads over at least 20 MHz");
    }
    // Consecutive hops land at least 21 MHz apart, never twice in one
    // 20 MHz channel, which needs a band of 42 MHz or more.
    if (in->type == "fhss" && in->bandwidth != 0 && in->bandwidth < 42) {
        return r.fail(path + ".bandwidth", "a hopper needs at least 42 MHz");
    }
    // Usual occupied bands: an oven's magnetron sweeps tens of MHz, a
    // hopper covers the whole 2.4 GHz band, a carrier is narrow.
    static const std::pair<const char*, int> usual[] = {{"mwo", 40}, {"cw", 1}, {"wifi", 20}, {"fhss", 80}};
    // The loop checks the type and fills in the bandwidth in one go. A bandwidth of 0 means not
    // given, so a "cw" entry without one gets 1 MHz while a given value stays. A type that is not
    // in the table falls through to the error.
    for (const auto& [type, band] : usual) {
        if (in->type == type) {
            in->bandwidth = in->bandwidth != 0 ? in->bandwidth : band;
            return true;
        }
    }
    return r.fail(path + ".type", "must be \"mwo\", \"cw\", \"wifi\" or \"fhss\"");
}

// Names the interferers without one after their type and position; names
// must be unique, so that control commands can address each.
bool name_interferers(reader& r, std::vector<scene_interferer>* list)
{
    std::set<std::string> names;
    for (size_t i = 0; i < list->size(); i++) {
        scene_interferer& in = (*list)[i];
        if (in.name.empty()) {
            // The number is the position in the whole list, not a count per type: an unnamed "cw"
            // in third place becomes "cw2". Made-up names go through the same test as given ones,
            // so an earlier entry already called "cw2" makes this one fail.
            in.name = in.type + std::to_string(i);
        }
        if (!names.insert(in.name).second) {
            return r.fail("scene.interferers[" + std::to_string(i) + "].name", "\"" + in.name + "\" is named twice");
        }
    }
    return true;
}

bool read_vendor_reply(reader& r, const json& v, const std::string& path, scene_vendor_reply* reply)
{
    if (!r.object(v, path, {"subcmd", "ifname", "match", "error", "attrs"}) ||
        !r.integer(v, "subcmd", path, 0, UINT32_MAX, &reply->subcmd) ||
        !r.string(v, "ifname", path, &reply->ifname, false) || !r.integer(v, "error", path, 0, 4095, &reply->error)) {
        return false;
    }
    // Presence has to be asked of the JSON itself, because 0 is an accepted subcommand and would
    // look the same as a missing one.
    if (!v.contains("subcmd")) {
        return r.fail(path, "needs \"subcmd\"");
    }
    std::string what;
    if (v.contains("match")) {
        const json& m = v["match"];
        if (!m.is_object()) {
            return r.fail(path + ".match", "must be an attribute set");
        }
        // The keys are encoded one at a time so that each can be stored under its own attribute
        // type, with its payload apart from the others.
        for (auto it = m.begin(); it != m.end(); ++it) {
            bytes one;
            if (!encode_attrs(json{{it.key(), it.value()}}, &one, &what)) {
                return r.fail(path + ".match", what);
            }
            // A netlink attribute starts with a 16-bit length and a 16-bit type. The length
            // includes these 4 bytes but no padding, so a 32-bit value has length 8 and yields the
            // 4 payload bytes from 4 to 7, and a single byte has length 5.
            uint16_t type = wire_get_le16(&one[2]);
            uint16_t len = wire_get_le16(&one[0]);
            reply->match[type] = bytes(one.begin() + 4, one.begin() + len);
        }
    }
    if (v.contains("attrs")) {
        // Lets a reply with an empty attribute set be told from one that has no attributes at all.
        reply->has_attrs = true;
        if (!encode_attrs(v["attrs"], &reply->attrs, &what)) {
            return r.fail(path + ".attrs", what);
        }
    }
    return true;
}

// A station view names a VAP of mode "sta" (once) and, while associated, a
// neighbour; without its own signal it hears that neighbour's.
bool read_station(reader& r, const json& v, const std::string& path, const scene& s, scene_station* st)
{
    std::string bssid;
    if (!r.object(v, path, {"ifname", "bssid", "signal"}) || !r.string(v, "ifname", path, &st->ifname, true) ||
        !r.string(v, "bssid", path, &bssid, false) || !r.integer(v, "signal", path, -128, 0, &st->signal)) {
        return false;
    }
    // Searches the radios of the scene under construction, which is why they must have been read
    // before the stations.
    bool is_sta_vap = false;
    for (const scene_radio& radio : s.radios) {
        for (const scene_vap& vap : radio.vaps) {
            is_sta_vap = is_sta_vap || (vap.name == st->ifname && vap.mode == "sta");
        }
    }
    if (!is_sta_vap) {
        return r.fail(path + ".ifname", "\"" + st->ifname + "\" names no VAP of mode \"sta\"");
    }
    for (const scene_station& other : s.stations) {
        // st points into s.stations itself, so the entry has to be kept from matching its own
        // name. Entries after it still hold their defaults, so in effect a duplicate is found
        // against the earlier ones.
        if (&other != st && other.ifname == st->ifname) {
            return r.fail(path + ".ifname", "\"" + st->ifname + "\" has a station view already");
        }
    }
    // An absent or empty "bssid" describes a station without a connection. The neighbour lookup is
    // then skipped, and a given signal is kept.
    st->associated = !bssid.empty();
    if (!st->associated) {
        return true;
    }
    const scene_neighbour* bss = nullptr;
    // Bad address text and a well-formed address without a neighbour lead to the same message. The
    // parse has to come first, because the lookup uses the bytes it wrote.
    if (!parse_mac(bssid, st->bssid) || (bss = scene_find_neighbour(s, st->bssid)) == nullptr) {
        return r.fail(path + ".bssid", "must be the BSSID of a neighbour");
    }
    // Asks for the key and not for the value, so a signal the scene gives is kept whatever its
    // number.
    if (!v.contains("signal")) {
        st->signal = bss->signal;
    }
    return true;
}

// Interfaces get indexes of the simulator's own, radio first, then its
// VAPs; a radio without address gets 02:00:00:00:<radio>:00 and its VAPs
// the same with their position.
void assign_identities(scene* s)
{
    // One counter serves all interfaces. With two VAPs on the first radio, that radio gets 100,
    // its VAPs 101 and 102, and the second radio 103.
    unsigned next = 100;
    for (size_t i = 0; i < s->radios.size(); i++) {
        scene_radio& radio = s->radios[i];
        static const uint8_t zero[6] = {};
        radio.wiphy = static_cast<uint32_t>(i);
        radio.ifindex = next++;
        // An address of six zero bytes counts as not given.
        if (std::equal(radio.mac, radio.mac + 6, zero)) {
            const uint8_t mac[6] = {0x02, 0, 0, 0, static_cast<uint8_t>(i), 0};
            std::copy(mac, mac + 6, radio.mac);
        }
        for (size_t k = 0; k < radio.vaps.size(); k++) {
            scene_vap& vap = radio.vaps[k];
            vap.ifindex = next++;
            if (std::equal(vap.mac, vap.mac + 6, zero)) {
                // Starts from the radio's address, whether given or made up, so this has to follow
                // the step above. The second VAP of the second radio gets 02:00:00:00:01:02; under
                // a radio aa:bb:cc:dd:ee:ff the first VAP gets aa:bb:cc:dd:ee:01.
                std::copy(radio.mac, radio.mac + 6, vap.mac);
                vap.mac[5] = static_cast<uint8_t>(k + 1);
            }
        }
    }
}

// The ISO 3166 numbers of the countries scenes use; the driver reports its
// regulatory domain this way.
uint32_t country_number(const std::string& alpha2)
{
    static const std::map<std::string, uint32_t> numbers = {
        {"AT", 40}, {"AU", 36},   {"BE", 56},  {"BR", 76},  {"CA", 124}, {"CH", 756}, {"CN", 156}, {"DE", 276},
        {"DK", 208}, {"ES", 724}, {"FI", 246}, {"FR", 250}, {"GB", 826}, {"IE", 372}, {"IN", 356}, {"IT", 380},
        {"JP", 392}, {"KR", 410}, {"NL", 528}, {"NO", 578}, {"NZ", 554}, {"PL", 616}, {"SE", 752}, {"US", 840},
    };
    // A country outside the table gives 0, which leaves the regulatory domain at 0.
    auto it = numbers.find(alpha2);
    return it == numbers.end() ? 0 : it->second;
}

// Parameters every driver answers, unless the scene gives their values.
void add_driver_defaults(scene* s)
{
    // emplace does not touch a key that is already there, so values from the scene win. This holds
    // only because the function runs after the lists have been read.
    for (scene_radio& radio : s->radios) {
        radio.params.emplace(RADIO_PARAM_OFFSET + 114, 1);   // offload based
        radio.params.emplace(RADIO_PARAM_OFFSET + 357, 0);   // qon active
        // The default follows the radio's own "noise_floor", so a scene that changes that key gets
        // a matching answer here without a second entry.
        radio.params.emplace(RADIO_PARAM_OFFSET + 358, radio.noise_floor);
        radio.params.emplace(RADIO_PARAM_OFFSET + 359, 0);   // clear channel properties
        radio.params.emplace(RADIO_PARAM_OFFSET + 423, 0);   // external channel selection
        radio.params.emplace(PARAM_REGDOMAIN, s->regdomain);
        for (scene_vap& vap : radio.vaps) {
            vap.params.emplace(246, 0);                      // scan band: the driver's own
            vap.params.emplace(313, s->dfs_region);          // DFS domain
            vap.params.emplace(314, 0);                      // scan channel events
            vap.params.emplace(317, 0);                      // additional probe IEs
            vap.params.emplace(401, 0);                      // external ACS in progress
        }
    }
}

bool read_scene(reader& r, const json& top, scene* s)
{
    // The list also holds keys that are accepted but not used in this function, such as
    // "description", so that a scene may carry them.
    if (!r.object(top, "scene",
                  {"name", "description", "family", "link_group", "regulatory", "radios", "neighbours", "interferers",
                   "stations", "cfr", "vendor_replies", "scan_duration_ms", "survey_jitter_percent", "seed", "faults"}) ||
        !r.integer(top, "scan_duration_ms", "scene", 0, 60000, &s->scan_duration_ms) ||
        !r.integer(top, "survey_jitter_percent", "scene", 0, 50, &s->survey_jitter_percent) ||
        !r.integer(top, "seed", "scene", 0, UINT32_MAX, &s->seed) ||
        !r.string(top, "name", "scene", &s->name, false) || !read_family(r, top, &s->family) ||
        !r.integer(top, "link_group", "scene", 0, 32, &s->link_group)) {
        return false;
    }
    if (top.contains("regulatory")) {
        const json& reg = top["regulatory"];
        if (!r.object(reg, "regulatory", {"country", "dfs_region", "regdomain"}) ||
            !r.string(reg, "country", "regulatory", &s->country, false) ||
            !r.integer(reg, "dfs_region", "regulatory", 0, 3, &s->dfs_region) ||
            !r.integer(reg, "regdomain", "regulatory", 0, 0xffff, &s->regdomain)) {
            return false;
        }
        // The length is tested whenever "regulatory" is present, so with a missing "country" it
        // applies to the default.
        if (s->country.size() != 2) {
            return r.fail("regulatory.country", "must be two letters");
        }
    }
    // 0 stands for not given. The number is then looked up from the country, so "DE" leads to 276,
    // while a "regdomain" in the scene takes precedence.
    if (s->regdomain == 0) {
        s->regdomain = country_number(s->country);
    }
    // The order is part of the design: stations come last because they look up VAPs and
    // neighbours, and the interferers get their names only after their types have been checked.
    if (!read_list(r, top, "radios", "scene", &s->radios, read_radio) ||
        !read_list(r, top, "neighbours", "scene", &s->neighbours, read_neighbour) ||
        !read_list(r, top, "vendor_replies", "scene", &s->vendor_replies, read_vendor_reply) ||
        !read_list(r, top, "interferers", "scene", &s->interferers, read_interferer) ||
        !name_interferers(r, &s->interferers) ||
        !read_list(r, top, "stations", "scene", &s->stations,
                   [s](reader& rd, const json& v, const std::string& path, scene_station* st) {
                       // read_list calls its readers without the scene, so the lambda adds it. The
                       // scene is passed while it is still being filled, and read_station uses
                       // just the parts already complete.
                       return read_station(rd, v, path, *s, st);
                   })) {
        return false;
    }
    if (s->radios.empty()) {
        return r.fail("scene.radios", "needs at least one radio");
    }
    // Both are copied as they stand, with no check of their content at this point. When absent
    // they become an empty object and an empty array.
    s->cfr = top.value("cfr", json::object());
    s->faults = top.value("faults", json::array());
    // These two run last: the first needs the final lists of radios and VAPs, the second the
    // regulatory domain and DFS region settled above.
    assign_identities(s);
    add_driver_defaults(s);
    return true;
}

}  // namespace

// Returns the first match, or null when there is none. The pointer leads into s.neighbours and
// becomes invalid when that list is resized or the scene is replaced.
const scene_neighbour* scene_find_neighbour(const scene& s, const uint8_t bssid[6])
{
    for (const scene_neighbour& n : s.neighbours) {
        if (std::equal(n.bssid, n.bssid + 6, bssid)) {
            return &n;
        }
    }
    return nullptr;
}

// Maps a centre frequency in MHz to its channel number, with 0 for none: 2412 gives 1, 5180 gives
// 36 and 5955 gives 1 again. Numbers repeat between bands, so a channel number needs its frequency
// or band beside it. The divisions round down, so a frequency slightly above a channel's own
// yields the same number.
int scene_freq_to_chan(uint32_t freq)
{
    // Channel 14 lies off the 5 MHz grid; the formula below would give (2484 - 2407) / 5 = 15.
    if (freq == 2484) {
        return 14;
    }
    if (freq >= 2412 && freq < 2484) {
        return static_cast<int>((freq - 2407) / 5);
    }
    if (freq >= 5950 && freq <= 7115) {
        return static_cast<int>((freq - 5950) / 5);
    }
    // This 6 GHz channel sits below the band's regular grid, which counts from 5950. The 5 GHz
    // range underneath ends just before it.
    if (freq == 5935) {
        return 2;
    }
    if (freq >= 5000 && freq < 5935) {
        return static_cast<int>((freq - 5000) / 5);
    }
    return 0;
}

// Expects a frequency that has a channel, as it only compares limits. 5935 already counts as 6
// GHz, in line with scene_freq_to_chan.
std::string scene_band_of(uint32_t freq)
{
    if (freq < 3000) {
        return "2.4";
    }
    return freq >= 5935 ? "6" : "5";
}

// Returns the centre channel number of the 80, 160 or 320 MHz block that holds the given channel,
// or 0 when there is none. Widths of 20 and 40 MHz have no block here and give 0 as well.
int scene_centre_chan(uint32_t freq, int width)
{
    int chan = scene_freq_to_chan(freq);
    if (freq >= 5000 && freq < 5935) {
        struct block {
            int first;
            int width;
        };
        static const block blocks[] = {{36, 80}, {52, 80}, {100, 80}, {116, 80}, {132, 80}, {149, 80},
                                       {36, 160}, {100, 160}, {149, 160}};
        for (const block& b : blocks) {
            // Channel numbers step by 5 MHz, so an 80 MHz block reaches 12 numbers past its first
            // channel and a 160 MHz block 28. Channel 44 at 80 MHz lies in 36 to 48 and gives 36 +
            // 8 - 2 = 42; at 160 MHz it lies in 36 to 64 and gives 50. Channel 165 is in no 80 MHz
            // block and falls through to 0.
            if (b.width == width && chan >= b.first && chan <= b.first + width / 5 - 4) {
                return b.first + width / 10 - 2;
            }
        }
        return 0;
    }
    if (freq >= 5950 && chan >= 1 && chan <= 221 && (width == 80 || width == 160)) {
        int span = width / 5;   // channel numbers a block covers
        // The integer division finds the start of the block. Channel 37 at 80 MHz has span 16: 36
        // / 16 is 2, so the block starts after 32 and the centre is 32 + 8 - 1 = 39. At 160 MHz
        // the span is 32 and the centre 47.
        return (chan - 1) / span * span + span / 2 - 1;
    }
    if (freq >= 5950 && chan >= 1 && chan <= 221 && width == 320) {
        // Up to 189 the blocks follow each other with centres 31, 95 and 159. The channels from
        // 193 to 221 do not fill another block of 64, so they use the one centred on 191, which
        // overlaps the block before it.
        return chan <= 189 ? (chan - 1) / 64 * 64 + 31 : 191;
    }
    return 0;
}

bool scene_parse(const std::string& text, scene* out, std::string* error)
{
    error->clear();
    json top = json::parse(text, nullptr, false);
    // Text that is no JSON leaves *out as it was. An error found later leaves it partly filled, so
    // the result may be used only after a return of true.
    if (top.is_discarded()) {
        *error = "not valid JSON";
        return false;
    }
    reader r(error);
    *out = scene{};
    return read_scene(r, top, out);
}

// Applies the checks of a scene's neighbour list to a single object, with "neighbour" as the root
// of the error paths. It needs no scene, because read_neighbour looks at nothing outside its own
// entry.
bool scene_parse_neighbour(const std::string& text, scene_neighbour* out, std::string* error)
{
    error->clear();
    json v = json::parse(text, nullptr, false);
    if (v.is_discarded()) {
        *error = "not valid JSON";
        return false;
    }
    reader r(error);
    *out = scene_neighbour{};
    return read_neighbour(r, v, "neighbour", out);
}

bool scene_load(const std::string& path, scene* out, std::string* error)
{
    // The messages do not contain the file's path, so a caller who wants it shown has to add it. A
    // file that opens but is empty is reported as invalid JSON.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot be read";
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return scene_parse(text, out, error);
}

}  // namespace wifisim
