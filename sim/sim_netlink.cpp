// The simulator's generic netlink: the controller, the nl80211 family, its
// multicast events and the link notifications, all on one USERSOCK socket.
// Requests are parsed with libnl; everything sent is framed here.
#include <net/if.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "sim.h"
#include "sim_attrs.h"
#include "sim_nl80211.h"
#include "wire.h"

namespace wifisim {

namespace {

using json = nlohmann::json;

// One answer message without its headers. Handlers only fill these in; answer later adds the
// sequence number, port and flags from the request, so a handler needs to know nothing about
// framing.
struct genl_reply {
    uint8_t cmd;
    bytes attrs;
};

// One request as the handlers see it.
struct request {
    // Points into the receive buffer, as do the entries of tb, so a request must not be kept after
    // its message has been handled.
    struct nlmsghdr* hdr;
    uint32_t from;
    uint8_t cmd;
    bool dump;
    // Indexed by attribute number, null where the request has none. Filled for nl80211 requests
    // only; the controller parses its attributes into a table of its own.
    struct nlattr* tb[ATTR_MAX + 1];
    json note;          // what a handler decoded, added to the request's record
};

using handler_fn = int (*)(sim* s, request& req, std::vector<genl_reply>* replies);

// ------------------------------------------------------------------ frames

void put_header(bytes* out, uint32_t len, uint16_t type, uint16_t flags, uint32_t seq, uint32_t pid)
{
    // The fields of nlmsghdr in their order, 16 bytes in all. The length has to count these 16
    // bytes as well as what follows them.
    wire_append_le(out, len, 4);
    wire_append_le(out, type, 2);
    wire_append_le(out, flags, 2);
    wire_append_le(out, seq, 4);
    wire_append_le(out, pid, 4);
}

// The length is 16 bytes of netlink header, 4 of generic netlink header and the attributes: 8
// bytes of attributes give 28.
bytes genl_frame(uint16_t type, uint16_t flags, uint32_t seq, uint32_t pid, uint8_t cmd, const bytes& attrs)
{
    bytes out;
    put_header(&out, static_cast<uint32_t>(NLMSG_HDRLEN + GENL_HDRLEN + attrs.size()), type, flags, seq, pid);
    out.push_back(cmd);
    out.push_back(1);   // version
    wire_append_le(&out, 0, 2);
    out.insert(out.end(), attrs.begin(), attrs.end());
    return out;
}

// NLMSG_ERROR carrying the error (0 for an ack) and the request's header.
bytes error_frame(const struct nlmsghdr* req, int error)
{
    bytes out;
    put_header(&out, NLMSG_HDRLEN + sizeof(struct nlmsgerr), NLMSG_ERROR, 0, req->nlmsg_seq, req->nlmsg_pid);
    // The error is a negative errno kept in two's complement: -ENODEV, -19, goes out as
    // 0xffffffed.
    wire_append_le(&out, static_cast<uint32_t>(error), 4);
    const uint8_t* orig = reinterpret_cast<const uint8_t*>(req);
    out.insert(out.end(), orig, orig + sizeof(struct nlmsghdr));
    return out;
}

// Ends a dump. The four bytes after the header are its status, 0 for success; a dump that fails
// gets an error frame in its place.
bytes done_frame(const struct nlmsghdr* req)
{
    bytes out;
    put_header(&out, NLMSG_HDRLEN + 4, NLMSG_DONE, NLM_F_MULTI, req->nlmsg_seq, req->nlmsg_pid);
    wire_append_le(&out, 0, 4);
    return out;
}

// Unicast: nl_groups stays 0 from the memset, so the frame goes to the one socket bound to that
// port.
void send_to(sim* s, uint32_t port, const bytes& frame)
{
    struct sockaddr_nl dst;
    memset(&dst, 0, sizeof(dst));
    dst.nl_family = AF_NETLINK;
    dst.nl_pid = port;
    sendto(s->nl_fd, frame.data(), frame.size(), 0, reinterpret_cast<struct sockaddr*>(&dst), sizeof(dst));
}

// A group send always also tries the unicast part to port 0, which no
// USERSOCK socket holds (ECONNREFUSED); the group delivery has happened by
// then, so that error means sent.
std::string multicast(sim* s, uint32_t group, const bytes& frame)
{
    struct sockaddr_nl dst;
    memset(&dst, 0, sizeof(dst));
    dst.nl_family = AF_NETLINK;
    // Groups are numbered from 1 but addressed by a bit mask: group 1 is bit 0, group 5 is 0x10.
    // The mask has 32 bits, so the group must lie in 1 to 32. The result is an empty string on
    // success, else the reason.
    dst.nl_groups = 1u << (group - 1);
    if (sendto(s->nl_fd, frame.data(), frame.size(), 0, reinterpret_cast<struct sockaddr*>(&dst), sizeof(dst)) < 0 &&
        errno != ECONNREFUSED) {
        return std::string("cannot send: ") + strerror(errno);
    }
    return "";
}

// ------------------------------------------------------------- controller

struct family_view {
    std::string name;
    uint16_t id;
    uint32_t maxattr;
    std::map<std::string, uint32_t> groups;
};

// The controller is a family like any other and always comes first. The scene's family is listed
// only when the scene has it present, so a client that looks for it otherwise gets -ENOENT, as
// with a driver that is not loaded.
std::vector<family_view> families(const sim& s)
{
    std::vector<family_view> list = {{"nlctrl", GENL_CTRL_ID, CTRL_ATTR_MAX, {}}};
    if (s.sc.family.present) {
        list.push_back({s.sc.family.name, s.sc.family.id, ATTR_MAX, s.sc.family.groups});
    }
    return list;
}

bytes family_attrs(const family_view& f)
{
    bytes attrs;
    put_u16(&attrs, CTRL_ATTR_FAMILY_ID, f.id);
    put_string(&attrs, CTRL_ATTR_FAMILY_NAME, f.name);
    put_u32(&attrs, CTRL_ATTR_VERSION, 1);
    put_u32(&attrs, CTRL_ATTR_HDRSIZE, 0);
    put_u32(&attrs, CTRL_ATTR_MAXATTR, f.maxattr);
    if (!f.groups.empty()) {
        bytes list;
        // Entries of the nested group list use their position, from 1, as attribute type; the real
        // group id is inside each entry. With no groups the whole attribute is left out.
        uint16_t n = 1;
        for (const auto& [name, id] : f.groups) {
            bytes group;
            put_u32(&group, CTRL_ATTR_MCAST_GRP_ID, id);
            put_string(&group, CTRL_ATTR_MCAST_GRP_NAME, name);
            put_attr(&list, n++, group.data(), group.size());
        }
        put_attr(&attrs, CTRL_ATTR_MCAST_GROUPS, list.data(), list.size());
    }
    return attrs;
}

// Answers a lookup by name or by id, or lists all families for a dump. A lookup that matches
// nothing is -ENOENT, while a dump succeeds whatever it found.
int handle_getfamily(sim* s, request& req, std::vector<genl_reply>* replies)
{
    if (req.cmd != CTRL_CMD_GETFAMILY) {
        return -EOPNOTSUPP;
    }
    std::array<nla_policy, CTRL_ATTR_MAX + 1> policy{};
    // The types make the parser reject attributes too short or unterminated for the getters used
    // below.
    policy[CTRL_ATTR_FAMILY_ID].type = NLA_U16;
    policy[CTRL_ATTR_FAMILY_NAME].type = NLA_STRING;
    struct nlattr* tb[CTRL_ATTR_MAX + 1];
    if (genlmsg_parse(req.hdr, 0, tb, CTRL_ATTR_MAX, policy.data()) < 0) {
        return -EINVAL;
    }
    for (const family_view& f : families(*s)) {
        bool wanted = req.dump ||
                      (tb[CTRL_ATTR_FAMILY_NAME] != nullptr && f.name == nla_get_string(tb[CTRL_ATTR_FAMILY_NAME])) ||
                      (tb[CTRL_ATTR_FAMILY_ID] != nullptr && f.id == nla_get_u16(tb[CTRL_ATTR_FAMILY_ID]));
        if (wanted) {
            replies->push_back({CTRL_CMD_NEWFAMILY, family_attrs(f)});
        }
    }
    return replies->empty() && !req.dump ? -ENOENT : 0;
}

// --------------------------------------------------------------- nl80211

uint32_t iftype_of(const scene_vap& vap)
{
    if (vap.mode == "ap") {
        return IFTYPE_AP;
    }
    // Whatever is neither "ap" nor "sta" counts as a monitor, so a misspelt mode in a scene shows
    // up as one.
    return vap.mode == "sta" ? IFTYPE_STATION : IFTYPE_MONITOR;
}


// Starts from the VAP's own SSID and the radio's channel, then lets the station link replace both
// when the VAP has a station view. An empty SSID or a frequency of 0, as for a radio on channel 0,
// leaves its attribute out. The VAP must be the element inside the radio, because wdev_of takes
// its position from the address.
bytes interface_attrs(const sim& s, const scene_radio& radio, const scene_vap& vap)
{
    std::string ssid = vap.ssid;
    uint32_t freq = radio.channel != 0 ? chan_to_freq(radio.band, radio.channel) : 0;
    if (const scene_station* st = find_station(s, vap.name)) {
        station_link(s, *st, &ssid, &freq);
    }
    bytes attrs;
    put_u32(&attrs, ATTR_IFINDEX, vap.ifindex);
    put_string(&attrs, ATTR_IFNAME, vap.name);
    put_u32(&attrs, ATTR_WIPHY, radio.wiphy);
    put_u64(&attrs, ATTR_WDEV, wdev_of(radio, &vap));
    put_u32(&attrs, ATTR_IFTYPE, iftype_of(vap));
    put_attr(&attrs, ATTR_MAC, vap.mac, 6);
    if (!ssid.empty()) {
        put_attr(&attrs, ATTR_SSID, ssid.data(), ssid.size());
    }
    if (freq != 0) {
        put_u32(&attrs, ATTR_WIPHY_FREQ, freq);
    }
    return attrs;
}

// The interface a request names by index: 0, -EINVAL without an index,
// -ENODEV for an index the simulator does not have.
int addressed(const sim& s, const request& req, const scene_radio** radio, const scene_vap** vap)
{
    if (req.tb[ATTR_IFINDEX] == nullptr) {
        return -EINVAL;
    }
    // The policy has already made sure the attribute holds at least four bytes.
    return find_interface(s, nla_get_u32(req.tb[ATTR_IFINDEX]), radio, vap) ? 0 : -ENODEV;
}

// A dump lists the VAPs of all radios and ignores any index in the request. A single get needs an
// index, and one that belongs to a radio is refused like an unknown one.
int handle_get_interface(sim* s, request& req, std::vector<genl_reply>* replies)
{
    if (req.dump) {
        for (const scene_radio& radio : s->sc.radios) {
            for (const scene_vap& vap : radio.vaps) {
                replies->push_back({CMD_NEW_INTERFACE, interface_attrs(*s, radio, vap)});
            }
        }
        return 0;
    }
    const scene_radio* radio = nullptr;
    const scene_vap* vap = nullptr;
    int err = addressed(*s, req, &radio, &vap);
    if (err == 0 && vap == nullptr) {
        err = -ENODEV;   // a radio is no wireless interface of its own
    }
    if (err == 0) {
        replies->push_back({CMD_NEW_INTERFACE, interface_attrs(*s, *radio, *vap)});
    }
    return err;
}

// The VAP a station dump names and its station view (nullptr without one):
// 0, or the error of a request that is no such dump.
int station_dump(const sim& s, const request& req, const scene_vap** vap, const scene_station** st)
{
    const scene_radio* radio = nullptr;
    int err = addressed(s, req, &radio, vap);
    if (err == 0 && *vap == nullptr) {
        err = -ENODEV;   // a radio is no wireless interface of its own
    }
    if (err == 0 && !req.dump) {
        err = -EOPNOTSUPP;
    }
    *st = err == 0 ? find_station(s, (*vap)->name) : nullptr;
    return err;
}

void add_replies(uint8_t cmd, const std::vector<bytes>& entries, std::vector<genl_reply>* replies)
{
    for (const bytes& attrs : entries) {
        replies->push_back({cmd, attrs});
    }
}

// A VAP without a station view has no peers the simulator knows of.
int handle_get_station(sim* s, request& req, std::vector<genl_reply>* replies)
{
    const scene_vap* vap = nullptr;
    const scene_station* st = nullptr;
    int err = station_dump(*s, req, &vap, &st);
    // A station is set only when the error is 0. Without one the replies stay empty, which answer
    // turns into a dump holding just its end marker.
    if (st != nullptr) {
        add_replies(CMD_NEW_STATION, station_peer_entries(*vap, *st), replies);
    }
    return err;
}

// Scan results: what a station VAP sees of the air, or for another VAP
// the neighbours in its radio's band.
int handle_get_scan(sim* s, request& req, std::vector<genl_reply>* replies)
{
    const scene_vap* vap = nullptr;
    const scene_station* st = nullptr;
    int err = station_dump(*s, req, &vap, &st);
    if (err == 0 && st != nullptr) {
        add_replies(CMD_NEW_SCAN_RESULTS, station_scan_entries(*s, *vap, *st), replies);
    } else if (err == 0) {
        const scene_radio* radio = nullptr;
        // station_dump hands back no radio, so it is looked up again through the VAP's name. The
        // name came from the scene, so this finds it.
        find_interface(*s, vap->name, &radio, &vap);
        add_replies(CMD_NEW_SCAN_RESULTS, air_scan_entries(*s, *radio, *vap), replies);
    }
    return err;
}

// Accepts the index of a radio or of one of its VAPs, since the scan belongs to the radio. No
// reply is built: the client sees an acknowledgement or the error.
int handle_abort_scan(sim* s, request& req, std::vector<genl_reply>* /*replies*/)
{
    const scene_radio* radio = nullptr;
    const scene_vap* vap = nullptr;
    int err = addressed(*s, req, &radio, &vap);
    if (err == 0) {
        scene_radio* r = nullptr;
        scene_vap* v = nullptr;
        // addressed gives const pointers; this second lookup fetches the writable radio that the
        // abort needs.
        find_interface(s, vap != nullptr ? vap->name : radio->name, &r, &v);
        // Noted before the abort runs, so the record shows the cookie as it was when the request
        // arrived.
        req.note["cookie"] = r->scan_cookie;
        err = cfg_abort_scan(s, r);
    }
    return err;
}

// Without an index the answer covers the whole system and carries no wiphy; with one, the wiphy of
// that radio is added. Country and DFS region are the scene's in both cases. An index that is not
// found is -ENODEV.
int handle_get_reg(sim* s, request& req, std::vector<genl_reply>* replies)
{
    const scene_radio* radio = nullptr;
    const scene_vap* vap = nullptr;
    if (req.tb[ATTR_IFINDEX] != nullptr && addressed(*s, req, &radio, &vap) != 0) {
        return -ENODEV;
    }
    bytes attrs;
    if (radio != nullptr) {
        put_u32(&attrs, ATTR_WIPHY, radio->wiphy);
    }
    put_string(&attrs, ATTR_REG_ALPHA2, s->sc.country);
    put_u8(&attrs, ATTR_DFS_REGION, s->sc.dfs_region);
    replies->push_back({CMD_GET_REG, attrs});
    return 0;
}

bytes survey_attrs(const scene_radio& radio, const scene_survey& sv)
{
    bytes info;
    put_u32(&info, SURVEY_FREQUENCY, sv.freq);
    // Noise travels as one byte in two's complement: -95 dBm becomes 161.
    put_u8(&info, SURVEY_NOISE, static_cast<uint8_t>(sv.noise));
    if (sv.in_use) {
        // A flag attribute: its presence means true and it has no payload, so it must be absent
        // for channels not in use.
        put_attr(&info, SURVEY_IN_USE, nullptr, 0);
    }
    put_u64(&info, SURVEY_TIME, sv.time);
    put_u64(&info, SURVEY_TIME_BUSY, sv.busy);
    put_u64(&info, SURVEY_TIME_RX, sv.rx);
    put_u64(&info, SURVEY_TIME_TX, sv.tx);
    bytes attrs;
    put_u32(&attrs, ATTR_IFINDEX, radio.ifindex);
    put_attr(&attrs, ATTR_SURVEY_INFO, info.data(), info.size());
    return attrs;
}

// Survey data belongs to the radio. The index of a VAP is accepted too, but the entries then carry
// the radio's index, not the VAP's.
int handle_get_survey(sim* s, request& req, std::vector<genl_reply>* replies)
{
    if (!req.dump) {
        return -EOPNOTSUPP;
    }
    const scene_radio* radio = nullptr;
    const scene_vap* vap = nullptr;
    int err = addressed(*s, req, &radio, &vap);
    if (err == 0) {
        for (const scene_survey& sv : radio_survey(*s, *radio)) {
            replies->push_back({CMD_NEW_SURVEY_RESULTS, survey_attrs(*radio, sv)});
        }
    }
    return err;
}

bytes attr_payload(const struct nlattr* a)
{
    const uint8_t* p = static_cast<const uint8_t*>(nla_data(a));
    // A copy, so the payload no longer depends on the receive buffer.
    return bytes(p, p + nla_len(a));
}

// The vendor-data attributes of a request, by number.
std::map<uint16_t, bytes> vendor_data(const request& req)
{
    std::map<uint16_t, bytes> found;
    if (req.tb[ATTR_VENDOR_DATA] != nullptr) {
        struct nlattr* a;
        int rem;
        nla_for_each_nested(a, req.tb[ATTR_VENDOR_DATA], rem) {
            // nla_type strips the nested and byte-order flags, so a client that sets them still
            // matches by plain number. If a number occurs twice, the last one wins. Without vendor
            // data the map is empty.
            found[static_cast<uint16_t>(nla_type(a))] = attr_payload(a);
        }
    }
    return found;
}

// An empty ifname in the scene entry fits any interface. Each attribute the entry lists must be in
// the request with exactly the same bytes; further attributes in the request do not matter, so an
// entry with no match list fits any data.
bool reply_matches(const scene_vendor_reply& r, uint32_t subcmd, const std::string& ifname,
                   const std::map<uint16_t, bytes>& data)
{
    if (r.subcmd != subcmd || (!r.ifname.empty() && r.ifname != ifname)) {
        return false;
    }
    for (const auto& [type, payload] : r.match) {
        auto it = data.find(type);
        if (it == data.end() || it->second != payload) {
            return false;
        }
    }
    return true;
}

// Replies written in the scene come before the built-in behaviour, and the first one that matches
// decides. A scene must therefore list a specific reply ahead of a general one for the same
// subcommand. A match never reaches vendor_builtin, so it changes no simulator state here.
int handle_vendor(sim* s, request& req, std::vector<genl_reply>* replies)
{
    const scene_radio* radio = nullptr;
    const scene_vap* vap = nullptr;
    int err = addressed(*s, req, &radio, &vap);
    if (err != 0) {
        return err;
    }
    if (req.tb[ATTR_VENDOR_ID] == nullptr || req.tb[ATTR_VENDOR_SUBCMD] == nullptr) {
        return -EINVAL;
    }
    if (nla_get_u32(req.tb[ATTR_VENDOR_ID]) != VENDOR_OUI) {
        return -EOPNOTSUPP;
    }
    uint32_t subcmd = nla_get_u32(req.tb[ATTR_VENDOR_SUBCMD]);
    // A reference into the scene, not a copy. It stays valid as long as the interface is not
    // removed or renamed.
    const std::string& ifname = vap != nullptr ? vap->name : radio->name;
    std::map<uint16_t, bytes> data = vendor_data(req);
    for (const scene_vendor_reply& r : s->sc.vendor_replies) {
        if (!reply_matches(r, subcmd, ifname, data)) {
            continue;
        }
        if (r.error != 0) {
            // Scenes give the errno as a positive number, and handlers return it negated.
            return -r.error;
        }
        if (r.has_attrs) {
            bytes attrs;
            put_attr(&attrs, ATTR_VENDOR_DATA, r.attrs.data(), r.attrs.size());
            // Without attributes in the scene entry nothing is added, and the client gets a bare
            // acknowledgement if it asked for one.
            replies->push_back({CMD_VENDOR, attrs});
        }
        return 0;
    }
    vendor_call call{s, nullptr, nullptr, subcmd, &data, &req.note, false, {}};
    // The built-in commands may change the scene, so the call gets writable pointers. A null VAP
    // tells them that the request addressed the radio.
    find_interface(s, ifname, &call.radio, &call.vap);
    if (!vendor_builtin(&call, &err)) {
        // Empties what was noted for a command that turned out not to be handled, so it does not
        // appear in the request's record.
        req.note.clear();
        return 0;   // no reply of the scene and none of its own: the driver only acknowledges
    }
    if (err == 0 && call.reply) {
        bytes attrs;
        put_attr(&attrs, ATTR_VENDOR_DATA, call.reply_data.data(), call.reply_data.size());
        replies->push_back({CMD_VENDOR, attrs});
    }
    return err;
}

struct command {
    uint8_t cmd;
    handler_fn handler;
};

// A new command needs a row here and a handler of the handler_fn form. Commands without a row are
// answered with -EOPNOTSUPP.
const command nl80211_commands[] = {
    {CMD_GET_INTERFACE, handle_get_interface},
    {CMD_GET_STATION, handle_get_station},
    {CMD_GET_REG, handle_get_reg},
    {CMD_GET_SCAN, handle_get_scan},
    {CMD_GET_SURVEY, handle_get_survey},
    {CMD_VENDOR, handle_vendor},
    {CMD_ABORT_SCAN, handle_abort_scan},
};

int handle_nl80211(sim* s, request& req, std::vector<genl_reply>* replies)
{
    for (const command& c : nl80211_commands) {
        if (c.cmd == req.cmd) {
            return c.handler(s, req, replies);
        }
    }
    return -EOPNOTSUPP;
}

// ------------------------------------------------------------- recording

json attrs_hex(const void* data, int len)
{
    json out = json::object();
    const struct nlattr* a;
    int rem;
    nla_for_each_attr(a, static_cast<const struct nlattr*>(data), len, rem) {
        out[std::to_string(nla_type(a))] = wire_to_hex(static_cast<const uint8_t*>(nla_data(a)), nla_len(a));
    }
    return out;
}

// Built from the raw message rather than from tb, so the attributes are recorded even for a
// request that failed the policy. A controller request ends early because its tb is empty.
json request_record(const sim& s, const request& req, bool ctrl)
{
    const struct genlmsghdr* gnlh = genlmsg_hdr(req.hdr);
    json entry = {{"kind", ctrl ? "ctrl" : "nl80211"},
                  {"command", req.cmd},
                  {"flags", req.hdr->nlmsg_flags},
                  {"port", req.from},
                  {"attrs", attrs_hex(genlmsg_attrdata(gnlh, 0), genlmsg_attrlen(gnlh, 0))}};
    if (ctrl) {
        return entry;
    }
    const scene_radio* radio = nullptr;
    const scene_vap* vap = nullptr;
    if (req.tb[ATTR_IFINDEX] != nullptr && find_interface(s, nla_get_u32(req.tb[ATTR_IFINDEX]), &radio, &vap)) {
        entry["ifname"] = vap != nullptr ? vap->name : radio->name;
    }
    if (req.cmd == CMD_VENDOR) {
        if (req.tb[ATTR_VENDOR_ID] != nullptr) {
            entry["vendor_id"] = nla_get_u32(req.tb[ATTR_VENDOR_ID]);
        }
        if (req.tb[ATTR_VENDOR_SUBCMD] != nullptr) {
            entry["vendor_subcmd"] = nla_get_u32(req.tb[ATTR_VENDOR_SUBCMD]);
        }
        if (req.tb[ATTR_VENDOR_DATA] != nullptr) {
            entry["vendor_data"] = attrs_hex(nla_data(req.tb[ATTR_VENDOR_DATA]), nla_len(req.tb[ATTR_VENDOR_DATA]));
        }
    }
    return entry;
}

// For example "error -19", "dump 3" or, for a single request, "reply" or "ack". An empty dump is
// "dump 0". The text "ack" means success without data, even if the client did not ask for an
// acknowledgement.
std::string answer_text(int err, size_t replies, bool dump)
{
    if (err != 0) {
        return "error " + std::to_string(err);
    }
    if (dump) {
        return "dump " + std::to_string(replies);
    }
    return replies > 0 ? "reply" : "ack";
}

// ------------------------------------------------------------- dispatch

const nla_policy* nl80211_policy()
{
    // Built once, on the first call, and shared from then on. Attributes not named here have no
    // type set, so they pass at any length; a handler that reads another one as a fixed-size
    // number should add it here first.
    static const auto policy = [] {
        std::array<nla_policy, ATTR_MAX + 1> p{};
        p[ATTR_WIPHY].type = NLA_U32;
        p[ATTR_IFINDEX].type = NLA_U32;
        p[ATTR_VENDOR_ID].type = NLA_U32;
        p[ATTR_VENDOR_SUBCMD].type = NLA_U32;
        return p;
    }();
    return policy.data();
}

// Sends the data first and the closing message last, the order clients wait for. A dump ends with
// a done frame, or an error frame if it failed. A single request gets an error frame on failure,
// and on success only with NLM_F_ACK set, where the code 0 makes it the acknowledgement. All
// frames repeat the request's sequence number, by which the client pairs them.
void answer(sim* s, const request& req, int err, const std::vector<genl_reply>& replies)
{
    uint16_t flags = req.dump ? NLM_F_MULTI : 0;
    for (const genl_reply& r : replies) {
        send_to(s, req.from,
                genl_frame(req.hdr->nlmsg_type, flags, req.hdr->nlmsg_seq, req.hdr->nlmsg_pid, r.cmd, r.attrs));
    }
    if (req.dump && err == 0) {
        send_to(s, req.from, done_frame(req.hdr));
    } else if (err != 0 || (req.hdr->nlmsg_flags & NLM_F_ACK) != 0) {
        send_to(s, req.from, error_frame(req.hdr, err));
    }
}

fault_target fault_target_of(const request& req, bool ctrl)
{
    // The controller has its own command numbers, so one of them could equal CMD_VENDOR; its tb is
    // empty as well.
    bool vendor = !ctrl && req.cmd == CMD_VENDOR && req.tb[ATTR_VENDOR_SUBCMD] != nullptr;
    return {ctrl ? "ctrl" : "nl80211", req.cmd, vendor ? nla_get_u32(req.tb[ATTR_VENDOR_SUBCMD]) : -1};
}

// Takes one message through parsing, an optional fault, the handler, the record and the answer, in
// that order. The record is made after the handler because it contains the outcome and the
// handler's notes.
void handle_message(sim* s, struct nlmsghdr* hdr, uint32_t from)
{
    // Has to come before the next check, which drops types below NLMSG_MIN_TYPE, this one among
    // them. The sender's port is registered for spectral data and gets no answer here.
    if (hdr->nlmsg_type == NLMSG_NOOP && (hdr->nlmsg_flags & NLM_F_REQUEST) != 0) {
        spectral_register(s, from);
        return;
    }
    if (hdr->nlmsg_type < NLMSG_MIN_TYPE || (hdr->nlmsg_flags & NLM_F_REQUEST) == 0) {
        return;   // control messages and answers are not requests
    }
    // The braces zero tb, which matters for controller requests: later code tests its entries
    // against null.
    request req{};
    req.hdr = hdr;
    req.from = from;
    bool ctrl = hdr->nlmsg_type == GENL_CTRL_ID;
    bool ours = s->sc.family.present && hdr->nlmsg_type == s->sc.family.id;
    if (!genlmsg_valid_hdr(hdr, 0) || (!ctrl && !ours)) {
        // -EINVAL for a message too short for its header, -ENOENT for a family id the simulator
        // does not serve. Such messages are neither recorded nor subject to faults.
        send_to(s, from, error_frame(hdr, genlmsg_valid_hdr(hdr, 0) ? -ENOENT : -EINVAL));
        return;
    }
    req.cmd = genlmsg_hdr(hdr)->cmd;
    // NLM_F_DUMP consists of two bits, and both must be set; a test for non-zero would take a
    // request with just one of them for a dump.
    req.dump = (hdr->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
    std::vector<genl_reply> replies;
    bool parsed = ctrl || genlmsg_parse(hdr, 0, req.tb, ATTR_MAX, nl80211_policy()) >= 0;
    fault f;
    bool faulty = parsed && fault_take(s, fault_target_of(req, ctrl), &f);
    // Taken before the handler runs, so that a fault can later tell the pending entries this
    // request added from older ones.
    size_t pending_before = s->pending.size();
    // Stays in place for a request whose attributes failed to parse.
    int err = -EINVAL;
    if (faulty && f.kind == fault_kind::error) {
        // The handler is skipped, so a request failed on purpose changes nothing in the scene.
        err = -f.err;
    } else if (parsed && (!faulty || fault_answers(f))) {
        err = ctrl ? handle_getfamily(s, req, &replies) : handle_nl80211(s, req, &replies);
    }
    json entry = request_record(*s, req, ctrl);
    // The note is null unless a handler wrote to it, and update would throw on that. Its fields
    // replace equally named ones of the entry.
    if (req.note.is_object()) {
        entry.update(req.note);
    }
    if (faulty) {
        entry["fault"] = fault_name(f.kind);
    }
    entry["answer"] = faulty && !fault_answers(f) ? "none" : answer_text(err, replies.size(), req.dump);
    // Recorded before anything is sent, so a client that has its answer finds the request in the
    // log, and a fault that ends the simulator comes after the entry.
    record_request(s, entry);
    if (faulty && !fault_answers(f)) {
        if (f.kind == fault_kind::exit) {
            fault_exit(s);
        }
        return;
    }
    if (faulty) {
        // Both adjustments must come before answer, which sends the attributes as they then are.
        fault_hold_vendor_scans(s, f, pending_before);
        for (genl_reply& r : replies) {
            fault_mangle_attrs(f, &r.attrs);
        }
    }
    answer(s, req, err, replies);
}

// Binds the open socket: a simulator that comes back after one died keeps
// its port, as a driver stays the kernel's; when that port is taken, any
// port will do.
bool bind_port(sim* s)
{
    struct sockaddr_nl addr;
    memset(&addr, 0, sizeof(addr));
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = fault_previous_port(s->dir);
    // A failed bind leaves the socket unbound, so it can be tried again with port 0, which lets
    // the kernel choose.
    if (addr.nl_pid != 0 && bind(s->nl_fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        addr.nl_pid = 0;
    }
    socklen_t len = sizeof(addr);
    if ((addr.nl_pid == 0 && bind(s->nl_fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) ||
        getsockname(s->nl_fd, reinterpret_cast<struct sockaddr*>(&addr), &len) != 0) {
        return false;
    }
    // After a bind to port 0 only getsockname knows the number the kernel picked; it has
    // overwritten addr by now.
    s->port = addr.nl_pid;
    return true;
}

}  // namespace

bool netlink_open(sim* s, std::string* error)
{
    // The socket's own errno is reported before the port file is read.
    s->nl_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK);
    if (s->nl_fd < 0 || !bind_port(s)) {
        *error = std::string("cannot open the netlink socket: ") + strerror(errno);
        return false;
    }
    return true;
}

void netlink_serve(sim* s)
{
    // Static and shared by all calls, so requests are served one at a time, and pointers into it
    // hold only until the next receive.
    static uint8_t buf[65536];
    struct sockaddr_nl src;
    socklen_t src_len = sizeof(src);
    // MSG_TRUNC makes the result the full length of the datagram even if it did not fit, which is
    // how the check below recognises an oversized one. MSG_DONTWAIT is needed because the socket
    // itself was opened in blocking mode.
    ssize_t n = recvfrom(s->nl_fd, buf, sizeof(buf), MSG_DONTWAIT | MSG_TRUNC,
                         reinterpret_cast<struct sockaddr*>(&src), &src_len);
    if (n <= 0 || static_cast<size_t>(n) > sizeof(buf)) {
        return;   // nothing, or a batch too large to be a request
    }
    netlink_handle(s, buf, static_cast<size_t>(n), src.nl_pid);
}

void netlink_handle(sim* s, uint8_t* batch, size_t len, uint32_t from)
{
    int left = static_cast<int>(len);
    // One datagram may hold several messages, each handled and answered on its own. The loop ends
    // at the first header whose length does not fit the bytes left, so a cut-off tail is ignored.
    for (struct nlmsghdr* hdr = reinterpret_cast<struct nlmsghdr*>(batch); nlmsg_ok(hdr, left);
         hdr = nlmsg_next(hdr, &left)) {
        handle_message(s, hdr, from);
    }
}

// Returns an empty string when the event was sent, else a text saying why not. An empty ifname
// sends an event tied to no interface, without the three interface attributes.
std::string netlink_vendor_event(sim* s, uint32_t subcmd, const bytes& data, const std::string& ifname)
{
    auto group = s->sc.family.groups.find("vendor");
    if (!s->sc.family.present || group == s->sc.family.groups.end()) {
        return "this scene has no \"vendor\" multicast group";
    }
    bytes attrs;
    if (!ifname.empty()) {
        const scene_radio* radio = nullptr;
        const scene_vap* vap = nullptr;
        if (!find_interface(*s, ifname, &radio, &vap)) {
            return "no interface \"" + ifname + "\" in this scene";
        }
        put_u32(&attrs, ATTR_WIPHY, radio->wiphy);
        put_u32(&attrs, ATTR_IFINDEX, vap != nullptr ? vap->ifindex : radio->ifindex);
        put_u64(&attrs, ATTR_WDEV, wdev_of(*radio, vap));
    }
    put_u32(&attrs, ATTR_VENDOR_ID, VENDOR_OUI);
    put_u32(&attrs, ATTR_VENDOR_SUBCMD, subcmd);
    if (!data.empty()) {
        put_attr(&attrs, ATTR_VENDOR_DATA, data.data(), data.size());
    }
    // Sequence number and port are 0, marking the message as an event rather than the answer to a
    // request.
    return multicast(s, group->second, genl_frame(s->sc.family.id, 0, 0, 0, CMD_VENDOR, attrs));
}

std::string netlink_link_event(sim* s, const std::string& ifname)
{
    const scene_radio* radio = nullptr;
    const scene_vap* vap = nullptr;
    if (s->sc.link_group == 0) {
        return "this scene has no link-notification group";
    }
    if (!find_interface(*s, ifname, &radio, &vap)) {
        return "no interface \"" + ifname + "\" in this scene";
    }
    // A radio has no up flag of its own and is announced as up.
    bool up = vap == nullptr || vap->up;
    bytes body;
    // These fields make up an ifinfomsg: 1 + 1 + 2 + 4 + 4 + 4 = 16 bytes. The name attribute has
    // to start right after them.
    body.push_back(AF_UNSPEC);
    body.push_back(0);
    wire_append_le(&body, 1, 2);   // ARPHRD_ETHER
    wire_append_le(&body, vap != nullptr ? vap->ifindex : radio->ifindex, 4);
    wire_append_le(&body, up ? (IFF_UP | IFF_RUNNING) : 0, 4);
    wire_append_le(&body, 0xffffffff, 4);
    put_string(&body, IFLA_IFNAME, ifname);
    bytes frame;
    // A plain route message, so the body follows the netlink header directly, with no generic
    // netlink header as genl_frame would add.
    put_header(&frame, static_cast<uint32_t>(NLMSG_HDRLEN + body.size()), RTM_NEWLINK, 0, 0, 0);
    frame.insert(frame.end(), body.begin(), body.end());
    return multicast(s, s->sc.link_group, frame);
}

}  // namespace wifisim
