// A neighbour's operation elements, written from the fields of its scene
// entry in the element formats of the standard.
#include <cstdint>
#include <string>

#include "scene.h"

namespace wifisim {

namespace {

using json = nlohmann::json;

// Ids 61 and 192 have their own element number. The EXT_ values all travel under id 255 and are
// told apart by the first body octet, which extension() puts in.
constexpr uint8_t EID_HT_OPERATION = 61;
constexpr uint8_t EID_VHT_OPERATION = 192;
constexpr uint8_t EID_EXTENSION = 255;
constexpr uint8_t EXT_HE_CAPABILITIES = 35;
constexpr uint8_t EXT_HE_OPERATION = 36;
constexpr uint8_t EXT_SPATIAL_REUSE = 39;
constexpr uint8_t EXT_EHT_OPERATION = 106;

// Reads the fields of one element object, naming the first mistake.
class fields {
public:
    // Keeps a reference to obj, so the JSON must outlive the reader. The error string belongs to
    // the caller and is shared with the readers that sub() makes.
    fields(const json& obj, std::string path, std::string* error) : obj_(obj), path_(std::move(path)), error_(error) {}

    // Callers run this first: it turns away a value that is not an object and catches misspelt
    // keys, which the other readers would treat as absent.
    bool known(std::initializer_list<const char*> keys)
    {
        if (!obj_.is_object()) {
            return fail(path_, "must be an object");
        }
        for (auto it = obj_.begin(); it != obj_.end(); ++it) {
            bool ok = false;
            for (const char* k : keys) {
                ok = ok || it.key() == k;
            }
            if (!ok) {
                return fail(path_, "unknown key \"" + it.key() + "\"");
            }
        }
        return true;
    }

    // An absent key counts as success and leaves *out alone, so the caller's initial value is the
    // default. The range is checked on 64 bits before the value is narrowed to int.
    bool number(const char* key, int min, int max, int* out)
    {
        if (!obj_.contains(key)) {
            return true;
        }
        // The const operator[] must not be used with a missing key, which is why contains() comes
        // first here and in flag().
        const json& v = obj_[key];
        if (!v.is_number_integer() || v.get<int64_t>() < min || v.get<int64_t>() > max) {
            return fail(path_ + "." + key, "must be an integer from " + std::to_string(min) + " to " + std::to_string(max));
        }
        *out = v.get<int>();
        return true;
    }

    bool flag(const char* key, bool* out)
    {
        if (!obj_.contains(key)) {
            return true;
        }
        if (!obj_[key].is_boolean()) {
            return fail(path_ + "." + key, "must be true or false");
        }
        *out = obj_[key].get<bool>();
        return true;
    }

    // Stores the position of the matching name, not a value, so the order of names is part of the
    // contract with the caller. An absent key keeps the default index.
    bool choice(const char* key, std::initializer_list<const char*> names, int* out)
    {
        if (!obj_.contains(key)) {
            return true;
        }
        int i = 0;
        for (const char* n : names) {
            if (obj_[key].is_string() && obj_[key].get<std::string>() == n) {
                *out = i;
                return true;
            }
            i++;
        }
        std::string list;
        for (const char* n : names) {
            list += (list.empty() ? "\"" : ", \"") + std::string(n) + "\"";
        }
        return fail(path_ + "." + key, "must be one of " + list);
    }

    bool has(const char* key) const { return obj_.contains(key); }
    // Call only after has(key) is true, since the lookup is on a const object. The longer path
    // makes nested mistakes read like "he.6ghz.width" after the scene entry's own path.
    fields sub(const char* key) const { return fields(obj_[key], path_ + "." + key, error_); }

private:
    bool fail(const std::string& where, const std::string& what)
    {
        *error_ = where + ": " + what;
        return false;
    }

    const json& obj_;
    std::string path_;
    std::string* error_;
};

// The length is a single octet, so a body must not exceed 255 octets. The longest built here has
// 22.
void element(bytes* out, uint8_t id, const bytes& body)
{
    out->push_back(id);
    out->push_back(static_cast<uint8_t>(body.size()));
    out->insert(out->end(), body.begin(), body.end());
}

// Takes the body by value because it prepends to it. The extension id counts in the length: a body
// of two octets with ext 39 goes out as 255, 3, 39 and then the two octets.
void extension(bytes* out, uint8_t ext, bytes body)
{
    body.insert(body.begin(), ext);
    element(out, EID_EXTENSION, body);
}

// HT Operation: primary channel, then secondary offset (1 above, 3 below)
// and the STA channel width bit; the rest zero.
bool ht_operation(fields f, int chan, bytes* out)
{
    int secondary = 0;
    int sta_width = 20;
    if (!f.known({"secondary", "sta_width"}) || !f.choice("secondary", {"none", "above", "below"}, &secondary) ||
        !f.number("sta_width", 20, 40, &sta_width)) {
        return false;
    }
    // Indexed by the position that choice() returned for none, above, below. "below" gives 2,
    // hence offset 3, and with sta_width 40 the octet becomes 3 | 4 = 7.
    static const uint8_t offsets[] = {0, 1, 3};
    // One octet of primary channel, five of operation information and sixteen of basic MCS set.
    bytes body(22, 0);
    body[0] = static_cast<uint8_t>(chan);
    body[1] = static_cast<uint8_t>(offsets[secondary] | (sta_width == 40 ? 0x04 : 0));
    element(out, EID_HT_OPERATION, body);
    return true;
}

// Channel width, segment 0, segment 1 (the VHT Operation Information).
bool vht_info(fields& f, int max_width, bytes* info)
{
    // The keys are not checked here, because the VHT and HE callers allow different sets. Each
    // runs known() before calling.
    int width = 0;
    int seg0 = 0;
    int seg1 = 0;
    if (!f.number("width", 0, max_width, &width) || !f.number("seg0", 0, 255, &seg0) ||
        !f.number("seg1", 0, 255, &seg1)) {
        return false;
    }
    *info = {static_cast<uint8_t>(width), static_cast<uint8_t>(seg0), static_cast<uint8_t>(seg1)};
    return true;
}

bool vht_operation(fields f, bytes* out)
{
    bytes info;
    if (!f.known({"width", "seg0", "seg1"}) || !vht_info(f, 3, &info)) {
        return false;
    }
    // Two bits per stream, low octet first: 0xfffc has 00 for the first stream and 11, not
    // supported, for the other seven.
    info.push_back(0xfc);   // basic MCS set: 1 stream, MCS 0-7
    info.push_back(0xff);
    element(out, EID_VHT_OPERATION, info);
    return true;
}

// HE Capabilities (its SRP-based spatial reuse bit), HE Operation with the
// VHT Operation Information (5 GHz) or the 6 GHz Operation Information,
// and the Spatial Reuse Parameter Set when "srp" is given.
bool he_elements(fields f, int chan, bytes* out)
{
    bool srp_supported = false;
    if (!f.known({"width", "seg0", "seg1", "srp", "srp_supported", "6ghz"}) ||
        !f.flag("srp_supported", &srp_supported)) {
        return false;
    }
    // After the extension id: MAC capabilities (6), PHY capabilities (11),
    // the 80 MHz MCS map (4); PHY capability bit 56 is element octet 16.
    bytes cap(6 + 11 + 4, 0);
    // Bit 56 is bit 0 of PHY octet 7, and 6 MAC octets come before it, so the index is 13. The 3
    // taken off 16 are the id, length and extension id octets, which cap does not hold.
    cap[16 - 3] = srp_supported ? 0x01 : 0;
    // The receive map, then the transmit map, each 0xfffc: one stream.
    cap[17] = 0xfc;
    cap[18] = 0xff;
    cap[19] = 0xfc;
    cap[20] = 0xff;
    // Written before the operation fields are read, so a later mistake returns false with this
    // element already in *out.
    extension(out, EXT_HE_CAPABILITIES, cap);

    uint32_t params = 0;
    bytes optional;
    // One of the three keys is enough; the others then go out as 0.
    if (f.has("width") || f.has("seg0") || f.has("seg1")) {
        bytes info;
        if (!vht_info(f, 3, &info)) {
            return false;
        }
        // Bit 14 lands in the second parameter octet as 0x40. The flag must be set exactly when
        // the three octets are added, because a parser uses it to find what follows.
        params |= 1u << 14;   // VHT Operation Information present
        optional.insert(optional.end(), info.begin(), info.end());
    }
    if (f.has("6ghz")) {
        fields g = f.sub("6ghz");
        // Without "primary" the channel derived from the entry's frequency is used.
        int primary = chan;
        int width = 0;
        int seg0 = 0;
        int seg1 = 0;
        if (!g.known({"primary", "width", "seg0", "seg1"}) || !g.number("primary", 0, 255, &primary) ||
            !g.number("width", 0, 3, &width) || !g.number("seg0", 0, 255, &seg0) || !g.number("seg1", 0, 255, &seg1)) {
            return false;
        }
        params |= 1u << 17;   // 6 GHz Operation Information present
        // Must come after the VHT information, since the optional parts have a fixed order. The
        // last octet is the minimum rate, 6 Mb/s.
        optional.insert(optional.end(), {static_cast<uint8_t>(primary), static_cast<uint8_t>(width),
                                         static_cast<uint8_t>(seg0), static_cast<uint8_t>(seg1), 6});
    }
    // The parameters take three octets, low first, so bit 17 shows up as 0x02 in the third.
    bytes op = {static_cast<uint8_t>(params), static_cast<uint8_t>(params >> 8), static_cast<uint8_t>(params >> 16),
                0x01,                 // BSS colour 1
                0xfc, 0xff};          // basic HE-MCS and NSS set
    op.insert(op.end(), optional.begin(), optional.end());
    extension(out, EXT_HE_OPERATION, op);

    if (f.has("srp")) {
        fields s = f.sub("srp");
        bool disallowed = false;
        bool non_srg = false;
        if (!s.known({"disallowed", "non_srg_obsspd_disallowed"}) || !s.flag("disallowed", &disallowed) ||
            !s.flag("non_srg_obsspd_disallowed", &non_srg)) {
            return false;
        }
        // Bit 0 forbids SRP-based reuse, bit 1 forbids non-SRG OBSS PD reuse.
        uint8_t control = static_cast<uint8_t>((disallowed ? 0x01 : 0) | (non_srg ? 0x02 : 0));
        extension(out, EXT_SPATIAL_REUSE, {control, 0});
    }
    return true;
}

// EHT Operation with its Operation Information and the disabled-subchannel
// bitmap (the puncture pattern).
bool eht_operation(fields f, bytes* out)
{
    int width = 0;
    int seg0 = 0;
    int seg1 = 0;
    int puncture = 0;
    if (!f.known({"width", "seg0", "seg1", "puncture"}) || !f.number("width", 0, 4, &width) ||
        !f.number("seg0", 0, 255, &seg0) || !f.number("seg1", 0, 255, &seg1) ||
        !f.number("puncture", 0, 0xffff, &puncture)) {
        return false;
    }
    // The bitmap goes low octet first: puncture 0x0102 is sent as 02 01. It is present even when
    // 0, as the first octet announces it unconditionally.
    bytes op = {0x03,                    // information and disabled-subchannel bitmap present
                0x44, 0x44, 0x44, 0x44,  // basic EHT-MCS and NSS set
                static_cast<uint8_t>(width), static_cast<uint8_t>(seg0), static_cast<uint8_t>(seg1),
                static_cast<uint8_t>(puncture), static_cast<uint8_t>(puncture >> 8)};
    extension(out, EXT_EHT_OPERATION, op);
    return true;
}

}  // namespace

bool scene_build_elements(const json& elements, uint32_t freq, const std::string& path, bytes* out,
                          std::string* error)
{
    fields f(elements, path, error);
    int chan = scene_freq_to_chan(freq);
    // The chain stops at the first mistake, so *error names that one, and elements already built
    // stay in *out. A key that is absent adds nothing.
    return f.known({"ht", "vht", "he", "eht"}) && (!f.has("ht") || ht_operation(f.sub("ht"), chan, out)) &&
           (!f.has("vht") || vht_operation(f.sub("vht"), out)) &&
           (!f.has("he") || he_elements(f.sub("he"), chan, out)) &&
           (!f.has("eht") || eht_operation(f.sub("eht"), out));
}

}  // namespace wifisim
