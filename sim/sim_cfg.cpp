// The driver's own vendor commands and events of the cfg interface: the
// generic parameter get/set and the driver lists, the vendor scan with its
// cookie and scan-done event, the vendor set channel, the representative Tx
// powers, and the capability event built from a radio's channel list.
#include <netlink/attr.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "sim.h"
#include "sim_attrs.h"
#include "wire.h"

namespace wifisim {

namespace {

using json = nlohmann::json;

constexpr uint32_t SUBCMD_GENERIC_SET = 74;
constexpr uint32_t SUBCMD_GENERIC_GET = 75;
constexpr uint32_t SUBCMD_SCAN = 106;
constexpr uint32_t SUBCMD_SCAN_DONE = 107;
constexpr uint32_t SUBCMD_SET_CHANNEL = 147;   // a request; as an event: the capability record
constexpr uint32_t SUBCMD_CAPABILITY = 147;
constexpr uint32_t SUBCMD_RROP = 163;

// Generic command numbers (vendor attribute 17).
constexpr uint32_t GENERIC_RADIO_PARAM = 200;
constexpr uint32_t GENERIC_PRI20_BLOCKED = 286;
constexpr uint32_t GENERIC_RF_CHARACTERIZATION = 292;
constexpr uint32_t GENERIC_OCAC_STATUS = 321;

// Setting this parameter to 1 makes generic_set queue a capability event.
constexpr uint32_t PARAM_QON_ACTIVE = RADIO_PARAM_OFFSET + 357;

// A handler's answer for a request it does not recognise in full: the
// driver then only acknowledges it, as it does any other vendor command
// (other programs use the generic commands for more than these).
constexpr int NOT_MINE = 1;

// Capability events queued at most; scan-done events (one per radio) are
// always queued.
constexpr size_t MAX_PENDING_CAPABILITY = 64;

// Channel flag bits that decide the centre channels of the event.
constexpr uint64_t CHAN_80P80 = 0x8000000ULL | 0x800000000ULL;
constexpr uint64_t CHAN_160 = 0x4000000ULL | 0x400000000ULL | (1ULL << 47);
constexpr uint64_t CHAN_320 = 1ULL << 48;

// A payload under 4 bytes reads as 0, the same as a real zero. Where that matters the caller
// checks the size itself, as generic_set does for its value.
uint32_t u32_of(const bytes& payload)
{
    return payload.size() >= 4 ? wire_get_le32(payload.data()) : 0;
}

// The pointer leads into the call's own attribute map, so it must not be kept beyond the call.
const bytes* attr_of(const vendor_call& c, uint16_t type)
{
    auto it = c.data->find(type);
    return it == c.data->end() ? nullptr : &it->second;
}

// The attributes nested in a payload, in order: {type, payload}.
std::vector<std::pair<uint16_t, bytes>> nested(const bytes& payload)
{
    std::vector<std::pair<uint16_t, bytes>> out;
    const struct nlattr* a;
    int rem;
    // The walk ends at the first attribute that does not fit in the bytes left, so a cut-off tail
    // is dropped without an error. nla_type strips the flag bits, so callers can compare plain
    // numbers. Payloads are copied and may outlive the input.
    nla_for_each_attr(a, reinterpret_cast<const struct nlattr*>(payload.data()), static_cast<int>(payload.size()), rem)
    {
        const uint8_t* p = static_cast<const uint8_t*>(nla_data(a));
        out.push_back({static_cast<uint16_t>(nla_type(a)), bytes(p, p + nla_len(a))});
    }
    return out;
}

void put_nest(bytes* out, uint16_t type, const bytes& inner)
{
    put_attr(out, type, inner.data(), inner.size());
}

// The interface that raises a radio's events: its first AP VAP, else its
// first VAP, else the radio.
std::string event_ifname(const scene_radio& radio)
{
    for (const scene_vap& v : radio.vaps) {
        if (v.mode == "ap") {
            return v.name;
        }
    }
    return radio.vaps.empty() ? radio.name : radio.vaps.front().name;
}

// DUE is an absolute time on the now_ms clock. A non-zero cookie ties the event to a scan:
// cfg_abort_scan finds it by the cookie, and cfg_tick uses it to free the radio. Other events pass
// 0.
void queue_event(sim* s, int64_t due, uint32_t subcmd, bytes data, const std::string& ifname, uint64_t cookie)
{
    s->pending.push_back({due, subcmd, std::move(data), ifname, cookie});
}

// ---------------------------------------------------------- capability

// The centres of the 320 MHz blocks of 6 GHz that hold a channel, lower
// first (a channel lies in one or two).
std::vector<int> blocks_320(int chan)
{
    std::vector<int> out;
    // Centres lie 32 channel numbers apart but each block reaches 30 to either side, so
    // neighbouring blocks overlap. Channel 37 lies in those centred on 31 and 63, channel 1 only
    // in the first, and channel 225 in none.
    for (int centre = 31; centre <= 191; centre += 32) {
        if (chan >= centre - 30 && chan <= centre + 30) {
            out.push_back(centre);
        }
    }
    return out;
}

bytes power_entries(const scene_radio& radio, const scene_channel& ch)
{
    bytes list;
    uint16_t n = 0;
    auto entry = [&list, &n](uint8_t mode, int power) {
        bytes e;
        put_u8(&e, 1, mode);
        put_u32(&e, 3, static_cast<uint32_t>(power));
        put_nest(&list, ++n, e);
    };
    if (radio.band == "6") {
        for (uint8_t mode = 0; mode < 3; mode++) {
            // An empty mask stands for all three modes. Entries are numbered without gaps, so with
            // mask 0x5 mode 2 is entry 2; a reader must take the mode from attribute 1, not from
            // the entry number.
            if (ch.pwr_modes == 0 || (ch.pwr_modes & (1u << mode)) != 0) {
                entry(mode, ch.maxregpower_6g[mode]);
            }
        }
    } else {
        entry(0, ch.maxregpower);
    }
    return list;
}

bytes channel_entry(const scene_radio& radio, const scene_channel& ch)
{
    int chan = scene_freq_to_chan(ch.freq);
    int seg1 = scene_centre_chan(ch.freq, 80);
    int seg2 = 0;
    std::vector<int> b320 = radio.band == "6" ? blocks_320(chan) : std::vector<int>();
    // The widest width the flags allow decides the second centre. A 320 MHz flag on a channel
    // outside every block falls through to the 160 MHz test.
    if ((ch.flags & CHAN_320) != 0 && !b320.empty()) {
        seg2 = b320.front();
    } else if ((ch.flags & CHAN_160) != 0) {
        seg2 = scene_centre_chan(ch.freq, 160);
    } else if ((ch.flags & CHAN_80P80) != 0) {
        seg2 = ch.cfreq_seg2;
    }
    bytes e;
    // The flags have 64 bits and some width bits lie above bit 31, so they travel as two halves:
    // the low one in attribute 1, the high one in 11.
    put_u32(&e, 1, static_cast<uint32_t>(ch.flags));
    put_u32(&e, 11, static_cast<uint32_t>(ch.flags >> 32));
    put_u32(&e, 2, ch.flagext);
    put_u16(&e, 3, static_cast<uint16_t>(ch.freq));
    put_u32(&e, 4, static_cast<uint32_t>(ch.maxregpower));
    put_u32(&e, 5, static_cast<uint32_t>(ch.maxpower));
    put_u32(&e, 6, static_cast<uint32_t>(ch.minpower));
    put_u8(&e, 7, static_cast<uint8_t>(ch.regclass));
    put_u8(&e, 8, static_cast<uint8_t>(ch.antennamax));
    put_u32(&e, 12, seg1 != 0 ? chan_to_freq(radio.band, seg1) : 0);
    put_u32(&e, 13, seg2 != 0 ? chan_to_freq(radio.band, seg2) : 0);
    put_u16(&e, 14, ch.pwr_modes);
    put_nest(&e, 15, power_entries(radio, ch));
    // A channel in two 320 MHz blocks gets the upper centre as well. Channel 37 sends 6105 in
    // attribute 13 and 6265 in 16; channel 1 has one block and no attribute 16.
    if ((ch.flags & CHAN_320) != 0 && b320.size() > 1) {
        put_u32(&e, 16, chan_to_freq(radio.band, b320[1]));
    }
    return e;
}

// The codes are the indexes of the widths table in set_channel, so the two must change together.
// Code 4 has to come from the phy mode, because set_channel stores a width of 160 for both 3 and
// 4.
uint8_t width_code(const scene_radio& radio)
{
    static const int phy_80p80[] = {21, 32};
    for (int mode : phy_80p80) {
        if (radio.phy_mode == mode) {
            return 4;
        }
    }
    switch (radio.width) {
    case 40:
        return 1;
    case 80:
        return 2;
    case 160:
        return 3;
    case 320:
        return 5;
    default:
        return 0;
    }
}

bytes capability_data(const scene_radio& radio)
{
    const scene_capability& cap = radio.capability;
    bytes d;
    put_u8(&d, 1, cap.reselect_reason);
    // These are flags without payload: present means true, and a false one is left out.
    for (auto [flag, set] : {std::pair<uint16_t, bool>{2, cap.spectral}, {3, cap.offload}, {4, cap.chan_stats}}) {
        if (set) {
            put_attr(&d, flag, nullptr, 0);
        }
    }
    put_u8(&d, 7, width_code(radio));
    put_u32(&d, 9, static_cast<uint32_t>(radio.phy_mode));
    bytes freqs;
    // This list and the nest in attribute 12 are both filled in the order of radio.channels, so
    // entry n of the nest describes the n-th frequency here.
    for (const scene_channel& ch : radio.channels) {
        wire_append_le(&freqs, ch.freq, 4);
    }
    put_attr(&d, 10, freqs.data(), freqs.size());
    if (!cap.pcl.empty()) {
        bytes pcl;
        uint16_t n = 0;
        for (const auto& [freq, weight] : cap.pcl) {
            bytes e;
            put_u8(&e, 2, weight);
            put_u32(&e, 3, freq);
            put_nest(&pcl, ++n, e);
        }
        put_nest(&d, 11, pcl);
    }
    bytes channels;
    uint16_t n = 0;
    for (const scene_channel& ch : radio.channels) {
        put_nest(&channels, ++n, channel_entry(radio, ch));
    }
    put_nest(&d, 12, channels);
    // A negative policy means that none is set, and the attribute is then left out.
    if (cap.pcl_policy >= 0) {
        put_u32(&d, 13, static_cast<uint32_t>(cap.pcl_policy));
    }
    put_u16(&d, 14, cap.rrop);
    if (cap.afc) {
        put_attr(&d, 15, nullptr, 0);
    }
    return d;
}

// ------------------------------------------------------ generic get/set

int generic_set(vendor_call* c)
{
    const bytes* command = attr_of(*c, 17);
    const bytes* number = attr_of(*c, 18);
    const bytes* value = attr_of(*c, 19);
    // The value's size is tested because u32_of would turn a short one into 0 and store it.
    // Parameter numbers without the offset bit are left to the plain acknowledgement.
    if (command == nullptr || u32_of(*command) != GENERIC_RADIO_PARAM || number == nullptr || value == nullptr ||
        value->size() < 4 || (u32_of(*number) & RADIO_PARAM_OFFSET) == 0) {
        return NOT_MINE;
    }
    uint32_t param = u32_of(*number);
    int32_t v = static_cast<int32_t>(u32_of(*value));
    (*c->record)["param"] = param;
    (*c->record)["value"] = v;
    // A parameter not seen before is created as 0 here, so it counts as inactive in the next test.
    int64_t& slot = c->radio->params[param];
    // This must read the old value before slot is overwritten. A change from 0 to 1 announces;
    // setting 1 again does not.
    bool announced = param == PARAM_QON_ACTIVE && slot != 1 && v == 1;
    slot = v;
    // With the queue full the event is dropped, yet the set still succeeds. The event is due at
    // once but leaves only with the next cfg_tick.
    if (announced && c->s->pending.size() < MAX_PENDING_CAPABILITY) {
        // A daemon announced itself: the driver tells it what the radio can
        // do. Only the change to active does: the daemon sets it again
        // after each capability event it handles.
        queue_event(c->s, now_ms(), SUBCMD_CAPABILITY, capability_data(*c->radio), event_ifname(*c->radio), 0);
    }
    return 0;
}

// A list reply: attribute 1 the data (absent when empty), 2 its length.
void list_reply(vendor_call* c, const bytes& list, size_t entries)
{
    c->reply = true;
    if (!list.empty()) {
        put_attr(&c->reply_data, 1, list.data(), list.size());
    }
    // The length counts bytes: three blocked frequencies of 2 bytes each give 6. The number of
    // entries goes only into the record.
    put_u32(&c->reply_data, 2, static_cast<uint32_t>(list.size()));
    (*c->record)["entries"] = entries;
}

int generic_get(vendor_call* c)
{
    const bytes* command = attr_of(*c, 17);
    if (command == nullptr) {
        return NOT_MINE;
    }
    const scene_radio& radio = *c->radio;
    bytes list;
    switch (u32_of(*command)) {
    case GENERIC_RADIO_PARAM: {
        const bytes* number = attr_of(*c, 18);
        // Uses find rather than [], so asking for an unknown parameter does not create it; such a
        // request is just acknowledged.
        auto it = number != nullptr ? radio.params.find(u32_of(*number)) : radio.params.end();
        if (it == radio.params.end() || (it->first & RADIO_PARAM_OFFSET) == 0) {
            return NOT_MINE;
        }
        wire_append_le(&list, static_cast<uint32_t>(it->second), 4);
        list_reply(c, list, 1);
        // The value is sent twice, as list data and as a number. The cast to 32 bits keeps a
        // negative one from being sign-extended: -1 is sent as 0xffffffff.
        put_u64(&c->reply_data, 7, static_cast<uint32_t>(it->second));
        (*c->record)["param"] = it->first;
        (*c->record)["value"] = it->second;
        return 0;
    }
    case GENERIC_PRI20_BLOCKED:
        for (uint32_t f : radio.pri20_blocked) {
            wire_append_le(&list, f, 2);
        }
        list_reply(c, list, radio.pri20_blocked.size());
        return 0;
    case GENERIC_RF_CHARACTERIZATION:
        for (const scene_rf_grade& g : radio.rf_characterization) {
            // Each record has 8 bytes: frequency (2), grade (1), a zero byte that puts the next
            // field on a 4-byte boundary, and chan_bw (4).
            wire_append_le(&list, g.freq, 2);
            list.push_back(g.grade);
            list.push_back(0);
            wire_append_le(&list, g.chan_bw, 4);
        }
        list_reply(c, list, radio.rf_characterization.size());
        return 0;
    case GENERIC_OCAC_STATUS:
        for (const scene_ocac& o : radio.ocac) {
            wire_append_le(&list, o.freq, 4);
            wire_append_le(&list, o.status, 4);
        }
        list_reply(c, list, radio.ocac.size());
        return 0;
    default:
        return NOT_MINE;
    }
}

// ---------------------------------------------------------------- scan

bytes scan_done_data(const std::vector<uint32_t>& freqs, uint64_t cookie, uint8_t status)
{
    bytes list;
    uint16_t n = 0;
    for (uint32_t f : freqs) {
        put_u32(&list, ++n, f);
    }
    bytes d;
    put_nest(&d, 2, list);
    put_u64(&d, 7, cookie);
    put_u8(&d, 8, status);
    return d;
}

int vendor_scan(vendor_call* c)
{
    scene_radio& radio = *c->radio;
    // A radio runs one scan at a time. The cookie marks it as busy from here until cfg_tick
    // delivers the scan-done event.
    if (radio.scan_cookie != 0) {
        return -EBUSY;
    }
    std::vector<uint32_t> freqs;
    if (const bytes* list = attr_of(*c, 2)) {
        for (const auto& [type, payload] : nested(*list)) {
            freqs.push_back(u32_of(payload));
        }
    }
    // A request with no frequency list, or an empty one, scans every channel of the radio.
    if (freqs.empty()) {
        for (const scene_channel& ch : radio.channels) {
            freqs.push_back(ch.freq);
        }
    }
    // The counter belongs to the whole simulator, so two radios do not share a cookie and cfg_tick
    // frees the right one. It must not hand out 0, which means that no scan is running.
    uint64_t cookie = c->s->next_cookie++;
    radio.scan_cookie = cookie;
    std::string ifname = c->vap != nullptr ? c->vap->name : radio.name;
    // The result is built now and waits in the queue for scan_duration_ms. It is raised on the VAP
    // that asked, or on the radio if the request named none.
    queue_event(c->s, now_ms() + c->s->sc.scan_duration_ms, SUBCMD_SCAN_DONE, scan_done_data(freqs, cookie, 0), ifname,
                cookie);
    c->reply = true;
    put_u64(&c->reply_data, 7, cookie);
    (*c->record)["scan"] = {{"freqs", freqs}, {"cookie", cookie}};
    return 0;
}

// -------------------------------------------------------- set channel

int set_channel(vendor_call* c)
{
    const bytes* list = attr_of(*c, 9);
    // Only the first entry of the list is used; any others are ignored.
    std::vector<std::pair<uint16_t, bytes>> entries = list != nullptr ? nested(*list) : decltype(entries)();
    if (entries.empty()) {
        return -EINVAL;
    }
    std::map<uint16_t, bytes> e;
    for (auto& [type, payload] : nested(entries.front().second)) {
        // When a type is repeated, the last one counts.
        e[type] = payload;
    }
    // Reads up to 4 bytes, whatever size the sender chose, so a one-byte width and a four-byte
    // frequency both work. A missing attribute reads as 0.
    auto u = [&e](uint16_t type) { return e.count(type) != 0 ? static_cast<uint32_t>(wire_get_le(e[type].data(), std::min<size_t>(e[type].size(), 4))) : 0u; };
    const bytes* reason = attr_of(*c, 1);
    // Recorded before the checks below, so a refused request shows up in the record too.
    json decoded = {{"reason", reason != nullptr && !reason->empty() ? (*reason)[0] : 0},
                    {"pri_freq", u(10)}, {"sec_freq", u(11)}, {"width", u(8)},
                    {"cfreq1", u(12)}, {"cfreq2", u(13)}, {"puncture", u(14)}};
    (*c->record)["set_channel"] = decoded;
    if (u(10) == 0) {
        return 0;   // no channel selected: the radio stays where it is
    }
    // Indexed by width code, the reverse of width_code: code 2 is 80 MHz, and 3 and 4 are both
    // 160.
    static const int widths[] = {20, 40, 80, 160, 160, 320};
    int chan = scene_freq_to_chan(u(10));
    bool listed = std::any_of(c->radio->channels.begin(), c->radio->channels.end(),
                              [&](const scene_channel& ch) { return ch.freq == u(10); });
    // Both checks come before the first write, so a refused request leaves the radio as it was.
    // The centre frequencies and the puncture mask are stored as sent, without a check.
    if (!listed || u(8) >= std::size(widths)) {
        return -EINVAL;
    }
    scene_radio& radio = *c->radio;
    radio.channel = chan;
    radio.width = widths[u(8)];
    radio.cfreq1 = u(12);
    radio.cfreq2 = u(13);
    radio.puncture = static_cast<uint16_t>(u(14));
    return 0;
}

// ---------------------------------------------------------------- RROP

int rrop(vendor_call* c)
{
    std::vector<scene_rrop> list = c->radio->rrop;
    // A scene without values of its own answers with each channel's maximum and regulatory power
    // instead. The list is a copy, so this fallback does not end up in the scene.
    if (list.empty()) {
        for (const scene_channel& ch : c->radio->channels) {
            list.push_back({ch.freq, ch.maxpower, ch.maxregpower});
        }
    }
    bytes entries;
    uint16_t n = 0;
    for (const scene_rrop& r : list) {
        bytes e;
        put_u32(&e, 4, r.freq);
        put_u32(&e, 2, static_cast<uint32_t>(r.throughput));
        put_u32(&e, 3, static_cast<uint32_t>(r.range));
        put_nest(&entries, ++n, e);
    }
    c->reply = true;
    put_nest(&c->reply_data, 1, entries);
    (*c->record)["entries"] = list.size();
    return 0;
}

// ------------------------------------------------------------------ spectral
// Sub-commands 154 (start, or configure with attribute 23 = 2), 155 stop,
// 158 get parameters, 160 capabilities, 161 status. Parameters travel as
// u32 attributes; each names a u16 field of the 80-byte record.

constexpr uint32_t SUBCMD_SPECTRAL_START = 154;
constexpr uint32_t SUBCMD_SPECTRAL_STOP = 155;
constexpr uint32_t SUBCMD_SPECTRAL_GET_CONFIG = 158;
constexpr uint32_t SUBCMD_SPECTRAL_CAPS = 160;
constexpr uint32_t SUBCMD_SPECTRAL_STATUS = 161;

// {attribute, byte offset in the parameter record}
const std::pair<uint16_t, size_t> spectral_param_attrs[] = {
    {1, 6}, {2, 2}, {3, 12}, {4, 14}, {5, 16}, {6, 18}, {7, 20}, {8, 22}, {9, 24}, {10, 26},
    {11, 28}, {12, 30}, {13, 32}, {14, 34}, {15, 36}, {16, 38}, {17, 40}, {18, 42}, {20, 0}, {21, 8},
};

// Request 1 starts the scan and 2 only stores parameters, without starting anything. A missing
// attribute 23 reads as 0 and is refused, like any other number.
int spectral_start(vendor_call* c)
{
    if (!c->radio->capability.spectral) {
        return -EOPNOTSUPP;
    }
    const bytes* type = attr_of(*c, 23);
    const uint32_t request = type != nullptr ? u32_of(*type) : 0;
    (*c->record)["spectral_request"] = request;
    if (request == 1) {
        c->radio->spectral_active = true;
    } else if (request == 2) {
        for (const auto& [attr, offset] : spectral_param_attrs) {
            // Only the fields sent are changed; the rest keep their values. Each is cut to 16 bits
            // and stored low byte first: 300 (0x012c) in attribute 3 puts 0x2c at offset 12 and
            // 0x01 at 13.
            if (const bytes* v = attr_of(*c, attr)) {
                uint16_t field = static_cast<uint16_t>(u32_of(*v));
                c->radio->spectral_params[offset] = static_cast<uint8_t>(field);
                c->radio->spectral_params[offset + 1] = static_cast<uint8_t>(field >> 8);
            }
        }
    } else {
        return -EINVAL;
    }
    c->reply = true;
    // The cookie comes from the same counter as the scan cookies but is not stored on the radio,
    // so it does not block a vendor scan.
    put_u64(&c->reply_data, 19, c->s->next_cookie++);
    return 0;
}

int spectral_stop(vendor_call* c)
{
    // Stopping succeeds even when nothing is running.
    c->radio->spectral_active = false;
    return 0;
}

int spectral_get_config(vendor_call* c)
{
    c->reply = true;
    for (const auto& [attr, offset] : spectral_param_attrs) {
        const auto& p = c->radio->spectral_params;
        // Reverses the storing in spectral_start: 0x2c at offset 12 and 0x01 at 13 read back as
        // 300. Every field of the table is sent, whether it was ever set or not.
        put_u32(&c->reply_data, attr, static_cast<uint32_t>(p[offset] | (p[offset + 1] << 8)));
    }
    return 0;
}

int spectral_caps(vendor_call* c)
{
    if (!c->radio->capability.spectral) {
        return -EOPNOTSUPP;
    }
    c->reply = true;
    for (uint16_t flag : {uint16_t{1}, uint16_t{3}, uint16_t{4}}) {   // phy diagnostics, spectral, advanced spectral
        put_attr(&c->reply_data, flag, nullptr, 0);
    }
    put_u32(&c->reply_data, 5, c->radio->spectral_hw_gen);
    return 0;
}

int spectral_status(vendor_call* c)
{
    // Unlike spectral_caps, this also succeeds on a radio without spectral support, which simply
    // gets a reply with no support flag.
    c->reply = true;
    if (c->radio->capability.spectral) {
        put_attr(&c->reply_data, 1, nullptr, 0);
    }
    if (c->radio->spectral_active) {
        put_attr(&c->reply_data, 2, nullptr, 0);
    }
    return 0;
}

struct builtin {
    uint32_t subcmd;
    int (*run)(vendor_call* c);
};

// Links each sub-command to its handler; vendor_builtin takes the first match, so a number should
// appear only once.
const builtin builtins[] = {
    {SUBCMD_GENERIC_SET, generic_set}, {SUBCMD_GENERIC_GET, generic_get}, {SUBCMD_SCAN, vendor_scan},
    {SUBCMD_SET_CHANNEL, set_channel}, {SUBCMD_RROP, rrop},
    {SUBCMD_SPECTRAL_START, spectral_start}, {SUBCMD_SPECTRAL_STOP, spectral_stop},
    {SUBCMD_SPECTRAL_GET_CONFIG, spectral_get_config}, {SUBCMD_SPECTRAL_CAPS, spectral_caps},
    {SUBCMD_SPECTRAL_STATUS, spectral_status},
};

}  // namespace

bool vendor_builtin(vendor_call* c, int* err)
{
    for (const builtin& b : builtins) {
        if (b.subcmd == c->subcmd) {
            *err = b.run(c);
            // On false the caller must not use *err: it holds NOT_MINE, which is no errno value,
            // or was not set at all because no handler matched.
            return *err != NOT_MINE;
        }
    }
    return false;
}

// Ends a scan by rewriting its queued event, not by removing it, so that listeners still get a
// scan-done. scan_cookie stays set until cfg_tick delivers that event, and a new scan asked for
// before then still gets -EBUSY.
int cfg_abort_scan(sim* s, scene_radio* radio)
{
    if (radio->scan_cookie == 0) {
        return -ENOENT;
    }
    uint64_t cookie = radio->scan_cookie;
    for (pending_event& e : s->pending) {
        if (e.cookie == cookie) {
            // The scan ends at once, reported as aborted.
            std::vector<uint32_t> freqs;
            e.due_ms = now_ms();
            e.data = scan_done_data(freqs, cookie, 1);
        }
    }
    return 0;
}

std::string cfg_capability_event(sim* s, const std::string& ifname)
{
    scene_radio* radio = nullptr;
    scene_vap* vap = nullptr;
    if (!find_interface(s, ifname, &radio, &vap)) {
        return "no interface \"" + ifname + "\" in this scene";
    }
    // Sent directly rather than through the queue, so MAX_PENDING_CAPABILITY does not apply. If
    // the name given was the radio's own, the event is raised on the interface event_ifname picks.
    return netlink_vendor_event(s, SUBCMD_CAPABILITY, capability_data(*radio),
                                vap != nullptr ? vap->name : event_ifname(*radio));
}

// Delivers the events that are due and returns the milliseconds until the next one, or -1 when
// none is waiting.
int cfg_tick(sim* s)
{
    int64_t now = now_ms();
    std::vector<pending_event> later;
    std::vector<pending_event> due;
    for (pending_event& e : s->pending) {
        (e.due_ms <= now ? due : later).push_back(std::move(e));
    }
    // The queue is replaced before anything is sent, so an event added during the sending joins
    // the new queue and does not disturb the loop below.
    s->pending.swap(later);
    for (const pending_event& e : due) {
        // The radio is freed before its scan-done goes out, so a listener that answers with a new
        // scan is not turned away as busy.
        if (e.cookie != 0) {
            for (scene_radio& r : s->sc.radios) {
                r.scan_cookie = r.scan_cookie == e.cookie ? 0 : r.scan_cookie;
            }
        }
        netlink_vendor_event(s, e.subcmd, e.data, e.ifname);
    }
    int64_t next = -1;
    for (const pending_event& e : s->pending) {
        // Keeps the shortest wait: events due in 120 and 30 ms give 30. The -1 start value means
        // that none has been seen yet.
        next = next < 0 ? e.due_ms - now : std::min(next, e.due_ms - now);
    }
    // An event already overdue gives 0 rather than a negative wait, which would be mistaken for an
    // empty queue.
    return next < 0 ? -1 : static_cast<int>(std::max<int64_t>(next, 0));
}

}  // namespace wifisim
