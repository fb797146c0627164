// Station (client) VAPs: what they report of the access point they are
// associated with, and the control commands that move them.
#include <algorithm>

#include "sim.h"
#include "sim_attrs.h"
#include "sim_nl80211.h"
#include "textesc.h"
#include "wire.h"

namespace wifisim {

namespace {

using json = nlohmann::json;

// JSON object keys are strings, so an attribute number becomes its decimal text: ATTR_BSS is "47".
std::string key(uint16_t attr)
{
    return std::to_string(attr);
}

// Attribute sets built here hold only values the scene reader checked, so
// encoding them cannot fail.
bytes encoded(const json& set)
{
    bytes out;
    std::string error;
    encode_attrs(set, &out, &error);
    return out;
}

// The flag has to be tested as well as the address, because leaving a BSS through station_roam
// keeps the old BSSID in place.
bool is_current(const scene_station& st, const scene_neighbour& n)
{
    return st.associated && std::equal(n.bssid, n.bssid + 6, st.bssid);
}

std::string elements_hex(const scene_neighbour& n)
{
    bytes ies = neighbour_elements(n);
    return wire_to_hex(ies.data(), ies.size());
}

// A neighbour as a BSS of a scan dump; ST the station view that hears it
// (its associated BSS at its own signal), or null.
json bss_attrs(const scene_station* st, const scene_neighbour& n)
{
    bool current = st != nullptr && is_current(*st, n);
    // The signal goes out in hundredths of a dBm, so -55 dBm becomes -5500. For the associated BSS
    // it is the station's own signal, which station_set_signal can move away from the neighbour's.
    json bss = {{key(BSS_BSSID), wire_to_hex(n.bssid, 6)},
                {key(BSS_FREQUENCY), n.freq},
                {key(BSS_BEACON_INTERVAL), {{"u16", n.beacon_interval}}},
                {key(BSS_CAPABILITY), {{"u16", n.capability}}},
                {key(BSS_INFORMATION_ELEMENTS), elements_hex(n)},
                {key(BSS_SIGNAL_MBM), {{"s32", (current ? st->signal : n.signal) * 100}}},
                {key(BSS_SEEN_MS_AGO), n.seen_ms_ago}};
    // The status attribute is left out altogether for a BSS that is not the associated one.
    if (current) {
        bss[key(BSS_STATUS)] = BSS_STATUS_ASSOCIATED;
    }
    return bss;
}

// A template so that one search serves both find_station, with a const sim, and the commands that
// change the station; the return type takes its constness from the sim. The first match is
// returned, or null.
template <typename Sim>
auto station_named(Sim* s, const std::string& ifname) -> decltype(&s->sc.stations.front())
{
    for (auto& st : s->sc.stations) {
        if (st.ifname == ifname) {
            return &st;
        }
    }
    return nullptr;
}

std::string no_station(const std::string& ifname)
{
    return "no station view of \"" + text_printable(ifname.data(), ifname.size()) + "\" in this scene";
}

}  // namespace

// Puts the SSID element (id 0, length, text) ahead of the neighbour's other elements. An SSID of
// "lab" starts the result with 00 03 6c 61 62.
bytes neighbour_elements(const scene_neighbour& n)
{
    bytes ies;
    ies.reserve(2 + n.ssid.size() + n.ies.size());
    ies.push_back(0);   // SSID
    ies.push_back(static_cast<uint8_t>(n.ssid.size()));
    ies.insert(ies.end(), n.ssid.begin(), n.ssid.end());
    ies.insert(ies.end(), n.ies.begin(), n.ies.end());
    return ies;
}

const scene_station* find_station(const sim& s, const std::string& ifname)
{
    return station_named(&s, ifname);
}

// Both outputs are set in every case: to an empty string and 0 when the station is not associated
// or its BSSID matches no neighbour of the scene.
void station_link(const sim& s, const scene_station& st, std::string* ssid, uint32_t* freq)
{
    const scene_neighbour* bss = st.associated ? scene_find_neighbour(s.sc, st.bssid) : nullptr;
    *ssid = bss != nullptr ? bss->ssid : std::string();
    *freq = bss != nullptr ? bss->freq : 0;
}

// A station has one peer, its access point, so the result holds one entry, or none while it is not
// associated.
std::vector<bytes> station_peer_entries(const scene_vap& vap, const scene_station& st)
{
    if (!st.associated) {
        return {};
    }
    // The attribute is an unsigned byte holding a signed value: -60 dBm travels as 196.
    uint8_t signal = static_cast<uint8_t>(static_cast<int8_t>(st.signal));
    json info = {{key(STA_INFO_SIGNAL), {{"u8", signal}}}, {key(STA_INFO_SIGNAL_AVG), {{"u8", signal}}}};
    return {encoded({{key(ATTR_IFINDEX), vap.ifindex}, {key(ATTR_MAC), wire_to_hex(st.bssid, 6)}, {key(ATTR_STA_INFO), info}})};
}

// Lists the scene's neighbours of every band, unlike air_scan_entries, which keeps to the band of
// its radio.
std::vector<bytes> station_scan_entries(const sim& s, const scene_vap& vap, const scene_station& st)
{
    std::vector<bytes> entries;
    for (const scene_neighbour& n : s.sc.neighbours) {
        entries.push_back(encoded({{key(ATTR_IFINDEX), vap.ifindex}, {key(ATTR_BSS), bss_attrs(&st, n)}}));
    }
    return entries;
}

// Passes no station to bss_attrs, so no entry is marked associated and each shows the neighbour's
// own signal.
std::vector<bytes> air_scan_entries(const sim& s, const scene_radio& radio, const scene_vap& vap)
{
    std::vector<bytes> entries;
    for (const scene_neighbour& n : s.sc.neighbours) {
        if (scene_band_of(n.freq) == radio.band) {
            entries.push_back(encoded({{key(ATTR_IFINDEX), vap.ifindex}, {key(ATTR_BSS), bss_attrs(nullptr, n)}}));
        }
    }
    return entries;
}

// Returns an empty string on success, otherwise the reason. The value lasts until the next call or
// until the station roams to a BSS, which sets the signal anew.
std::string station_set_signal(sim* s, const std::string& ifname, int dbm)
{
    scene_station* st = station_named(s, ifname);
    if (st == nullptr) {
        return no_station(ifname);
    }
    st->signal = dbm;
    return "";
}

std::string station_roam(sim* s, const std::string& ifname, const std::string& bssid)
{
    scene_station* st = station_named(s, ifname);
    if (st == nullptr) {
        return no_station(ifname);
    }
    if (bssid == "-") {
        st->associated = false;
        return "";
    }
    uint8_t mac[6];
    // A malformed address and an unknown one end in the same message, and the station keeps its
    // present association.
    const scene_neighbour* bss = parse_mac(bssid, mac) ? scene_find_neighbour(s->sc, mac) : nullptr;
    if (bss == nullptr) {
        return "no neighbour BSS \"" + text_printable(bssid.data(), bssid.size()) + "\" in this scene";
    }
    st->associated = true;
    std::copy(mac, mac + 6, st->bssid);
    // The signal starts at the neighbour's level, so one set for the previous BSS does not carry
    // over.
    st->signal = bss->signal;
    return "";
}

}  // namespace wifisim
