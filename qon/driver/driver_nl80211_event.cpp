// Dispatch of the driver's unsolicited nl80211 messages to their radios:
// capability events (vendor 147) and scan-done events (vendor 106's answer,
// sub-command 107) reach the driver-event handler of the main loop.
#include <net/if.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "driver_nl80211.h"
#include "driver_nl80211_vendor.h"
#include "drvseam.h"
#include "qon_drv_event.h"
#include "qon_log.h"
#include "qon_radio.h"
#include "qon_utils.h"

#define NL_LOG(...) qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, __VA_ARGS__)

namespace {

// Differs from the number of the request it answers, so dispatch_vendor compares events with this
// one.
constexpr uint32_t VENDOR_SUBCMD_SCAN_DONE = 107;
// Highest attribute type read from the scan-done data. The policy and the parse table get one slot
// more, 14, because types index them directly from 0 to 13.
constexpr int SCAN_DONE_MAXTYPE = 13;

// Indexed by command number, so the position of a string is its meaning: a string inserted or
// moved in the middle shifts every name after it. Serves log lines only.
const char* const nl80211_cmd_names[] = {
    "NL80211_CMD_UNSPEC", "NL80211_CMD_GET_WIPHY", "NL80211_CMD_SET_WIPHY", "NL80211_CMD_NEW_WIPHY",
    "NL80211_CMD_DEL_WIPHY", "NL80211_CMD_GET_INTERFACE", "NL80211_CMD_SET_INTERFACE", "NL80211_CMD_NEW_INTERFACE",
    "NL80211_CMD_DEL_INTERFACE", "NL80211_CMD_GET_KEY", "NL80211_CMD_SET_KEY", "NL80211_CMD_NEW_KEY",
    "NL80211_CMD_DEL_KEY", "NL80211_CMD_GET_BEACON", "NL80211_CMD_SET_BEACON", "NL80211_CMD_START_AP",
    "NL80211_CMD_STOP_AP", "NL80211_CMD_GET_STATION", "NL80211_CMD_SET_STATION", "NL80211_CMD_NEW_STATION",
    "NL80211_CMD_DEL_STATION", "NL80211_CMD_GET_MPATH", "NL80211_CMD_SET_MPATH", "NL80211_CMD_NEW_MPATH",
    "NL80211_CMD_DEL_MPATH", "NL80211_CMD_SET_BSS", "NL80211_CMD_SET_REG", "NL80211_CMD_REQ_SET_REG",
    "NL80211_CMD_GET_MESH_CONFIG", "NL80211_CMD_SET_MESH_CONFIG", "NL80211_CMD_SET_MGMT_EXTRA_IE",
    "NL80211_CMD_GET_REG", "NL80211_CMD_GET_SCAN", "NL80211_CMD_TRIGGER_SCAN", "NL80211_CMD_NEW_SCAN_RESULTS",
    "NL80211_CMD_SCAN_ABORTED", "NL80211_CMD_REG_CHANGE", "NL80211_CMD_AUTHENTICATE", "NL80211_CMD_ASSOCIATE",
    "NL80211_CMD_DEAUTHENTICATE", "NL80211_CMD_DISASSOCIATE", "NL80211_CMD_MICHAEL_MIC_FAILURE",
    "NL80211_CMD_REG_BEACON_HINT", "NL80211_CMD_JOIN_IBSS", "NL80211_CMD_LEAVE_IBSS", "NL80211_CMD_TESTMODE",
    "NL80211_CMD_CONNECT", "NL80211_CMD_ROAM", "NL80211_CMD_DISCONNECT", "NL80211_CMD_SET_WIPHY_NETNS",
    "NL80211_CMD_GET_SURVEY", "NL80211_CMD_NEW_SURVEY_RESULTS", "NL80211_CMD_SET_PMKSA", "NL80211_CMD_DEL_PMKSA",
    "NL80211_CMD_FLUSH_PMKSA", "NL80211_CMD_REMAIN_ON_CHANNEL", "NL80211_CMD_CANCEL_REMAIN_ON_CHANNEL",
    "NL80211_CMD_SET_TX_BITRATE_MASK", "NL80211_CMD_REGISTER_FRAME", "NL80211_CMD_FRAME",
    "NL80211_CMD_FRAME_TX_STATUS", "NL80211_CMD_SET_POWER_SAVE", "NL80211_CMD_GET_POWER_SAVE",
    "NL80211_CMD_SET_CQM", "NL80211_CMD_NOTIFY_CQM", "NL80211_CMD_SET_CHANNEL", "NL80211_CMD_SET_WDS_PEER",
    "NL80211_CMD_FRAME_WAIT_CANCEL", "NL80211_CMD_JOIN_MESH", "NL80211_CMD_LEAVE_MESH",
    "NL80211_CMD_UNPROT_DEAUTHENTICATE", "NL80211_CMD_UNPROT_DISASSOCIATE", "NL80211_CMD_NEW_PEER_CANDIDATE",
    "NL80211_CMD_GET_WOWLAN", "NL80211_CMD_SET_WOWLAN", "NL80211_CMD_START_SCHED_SCAN",
    "NL80211_CMD_STOP_SCHED_SCAN", "NL80211_CMD_SCHED_SCAN_RESULTS", "NL80211_CMD_SCHED_SCAN_STOPPED",
    "NL80211_CMD_SET_REKEY_OFFLOAD", "NL80211_CMD_PMKSA_CANDIDATE", "NL80211_CMD_TDLS_OPER",
    "NL80211_CMD_TDLS_MGMT", "NL80211_CMD_UNEXPECTED_FRAME", "NL80211_CMD_PROBE_CLIENT",
    "NL80211_CMD_REGISTER_BEACONS", "NL80211_CMD_UNEXPECTED_4ADDR_FRAME", "NL80211_CMD_SET_NOACK_MAP",
    "NL80211_CMD_CH_SWITCH_NOTIFY", "NL80211_CMD_START_P2P_DEVICE", "NL80211_CMD_STOP_P2P_DEVICE",
    "NL80211_CMD_CONN_FAILED", "NL80211_CMD_SET_MCAST_RATE", "NL80211_CMD_SET_MAC_ACL",
    "NL80211_CMD_RADAR_DETECT", "NL80211_CMD_GET_PROTOCOL_FEATURES", "NL80211_CMD_UPDATE_FT_IES",
    "NL80211_CMD_FT_EVENT", "NL80211_CMD_CRIT_PROTOCOL_START", "NL80211_CMD_CRIT_PROTOCOL_STOP",
    "NL80211_CMD_GET_COALESCE", "NL80211_CMD_SET_COALESCE", "NL80211_CMD_CHANNEL_SWITCH", "NL80211_CMD_VENDOR",
    "NL80211_CMD_SET_QOS_MAP", "NL80211_CMD_ADD_TX_TS", "NL80211_CMD_DEL_TX_TS",
};
// Checks the count but not the order. The same 107 is the upper bound in cmd_name, so the two
// change together.
static_assert(sizeof(nl80211_cmd_names) / sizeof(nl80211_cmd_names[0]) == 107);

// Bounds the index at both ends before reading the table: 103 gives NL80211_CMD_VENDOR, 106 the
// last name, 107 and above the UNKNOWN text.
const char* cmd_name(int cmd)
{
    return cmd >= 0 && cmd < 107 ? nl80211_cmd_names[cmd] : "NL80211_CMD_UNKNOWN";
}

const nla_policy* event_policy()
{
    // Built once, on the first call. Slots left zero are NLA_UNSPEC, which puts no type check on
    // the attribute. The typed slots make the parse fail on a payload that is too short, so the
    // nla_get_u32 and nla_get_u64 calls made later on these attributes have enough bytes to read.
    static std::array<nla_policy, QON_NL80211_ATTR_MAX + 1> p = [] {
        std::array<nla_policy, QON_NL80211_ATTR_MAX + 1> t{};
        t[NL80211_ATTR_WIPHY].type = NLA_U32;
        t[NL80211_ATTR_IFINDEX].type = NLA_U32;
        t[NL80211_ATTR_WDEV].type = NLA_U64;
        t[NL80211_ATTR_VENDOR_ID].type = NLA_U32;
        t[NL80211_ATTR_VENDOR_SUBCMD].type = NLA_U32;
        t[NL80211_ATTR_VENDOR_DATA].type = NLA_NESTED;
        return t;
    }();
    return p.data();
}

// An all-zero address marks a radio whose interface has not been brought up yet; find_radio uses
// it both to start that work and to skip the radio.
bool mac_is_zero(const uint8_t* mac)
{
    static const uint8_t zero[QON_MAC_LEN] = {};
    return memcmp(mac, zero, QON_MAC_LEN) == 0;
}

// Where an event came from. nl80211_process_event fills either the index or the wireless-device
// id, not both: the id is looked at only when the message has no index.
struct event_origin {
    int ifindex;       // -1 when the event names none
    bool has_wdev;
    // Means something only with has_wdev; otherwise it stays 0 and just shows up in log lines.
    uint64_t wdev;
    int cmd;
};

// The radio the event belongs to, or nullptr after the line that says why
// it is dropped.
QON_INFO_T* find_radio(QON_DEV_T* pdev, const event_origin& from)
{
    // The configured count is capped at QON_MAX_RADIOS, the bound for walking pdev->radio.
    int num = pdev->pconf.num_radios < QON_MAX_RADIOS ? pdev->pconf.num_radios : QON_MAX_RADIOS;
    for (int i = 0; i < num; i++) {
        QON_INFO_T* pqon = &pdev->radio[i];
        // Radios are brought up lazily, from the event path: an initialized radio without an
        // address gets its interface set up here, before the origin of the event is looked at. Any
        // result but 1 drops the event altogether, even if a later radio would have matched.
        if (pqon->initialized && mac_is_zero(pqon->radio_macaddr) && qon_init_radio_iface(pqon, pqon->radio_ifname) != 1) {
            qon_log("Could not initialize the radio(index %d, name %s) interface\n", i, pqon->radio_ifname);
            return nullptr;
        }
        // Nothing to match on. The test sits after the set-up step, so even such an event gives
        // the first radio its chance to come up; the break leads to the "not supported" line
        // below.
        if (from.ifindex == -1 && !from.has_wdev) {
            break;
        }
        if (mac_is_zero(pqon->radio_macaddr)) {
            continue;
        }
        // Goes to the first radio that has an address, without comparing the id. The caller then
        // drops the event with its own log line, since the index is still -1.
        if (from.has_wdev && from.ifindex == -1) {
            return pqon;   // a wireless-device event stops the walk here
        }
        char name[IF_NAMESIZE] = "";
        // A failed lookup moves on to the next radio instead of ending the walk, so one vanished
        // interface can log this line once per radio and then end in the "foreign interface" line.
        if (drvseam_if_indextoname(static_cast<unsigned>(from.ifindex), name) == nullptr) {
            qon_log("Error converting ifindex %d to interface name. Error: %s)", from.ifindex, strerror(errno));
            continue;
        }
        if (qon_is_vap_of_radio(name, pqon->radio_ifname)) {
            return pqon;
        }
    }
    // Reached with -1 when the event named no origin, or when it named a wireless device but no
    // radio had an address.
    if (from.ifindex == -1) {
        NL_LOG("nl80211: ifindex = -1 not supported. Ignoring event. (cmd=%d wdev 0x%llx).\n", from.cmd,
               static_cast<unsigned long long>(from.wdev));
        return nullptr;
    }
    NL_LOG("nl80211: Ignored event (cmd=%d) for foreign interface (ifindex %d wdev 0x%llx)\n", from.cmd, from.ifindex,
           static_cast<unsigned long long>(from.wdev));
    return nullptr;
}

// Turns a capability event into a decoded record for the main loop's handler. The record belongs
// to this function and is deleted on both ways out after decoding, so the handler must copy what
// it wants to keep.
void handle_capability(QON_INFO_T* pqon, const struct nlattr* data)
{
    QON_CAP_INFO_T* cap = nl80211_decode_cap_info(data);
    if (cap == nullptr) {
        return;
    }
    // The first capability event teaches the radio its interface: the event's name is turned into
    // an index, and both are stored for later commands. Once ifindex_known is set, later events
    // leave them alone. If the lookup fails the flag stays 0, so the next event tries again.
    if (!pqon->ifindex_known) {
        unsigned ifindex = drvseam_if_nametoindex(pqon->evt_ifname);
        if (ifindex == 0) {
            NL_LOG("nl80211: if_nametoindex() failed\n");
            delete cap;
            return;
        }
        pqon->nl80211_radio.ifindex = static_cast<int32_t>(ifindex);
        qon_strlcpy(pqon->dev_ifname, pqon->evt_ifname, sizeof(pqon->dev_ifname));
    }
    // Set before the handler runs, so the handler already finds the index and the name in place.
    pqon->ifindex_known = 1;
    qon_drv_event_handler(pqon, QON_DRV_EVENT_CAP_INFO, cap);
    delete cap;
}

void handle_scan_done(QON_INFO_T* pqon, const struct nlattr* data)
{
    // Attribute 2 nests the scanned frequencies, 7 is the scan cookie and 8 the status byte. The
    // types guarantee the lengths that the getters below read.
    static std::array<nla_policy, SCAN_DONE_MAXTYPE + 1> policy = [] {
        std::array<nla_policy, SCAN_DONE_MAXTYPE + 1> t{};
        t[2].type = NLA_NESTED;
        t[7].type = NLA_U64;
        t[8].type = NLA_U8;
        return t;
    }();
    struct nlattr* tb[SCAN_DONE_MAXTYPE + 1] = {};
    // The null test must come first, because nla_parse_nested reads the attribute it is given.
    // Cookie and status are required; the frequency list may be missing.
    if (data == nullptr ||
        nla_parse_nested(tb, SCAN_DONE_MAXTYPE, const_cast<struct nlattr*>(data), policy.data()) != 0 ||
        tb[7] == nullptr || tb[8] == nullptr) {
        return;
    }
    uint8_t status = nla_get_u8(tb[8]);
    uint64_t cookie = nla_get_u64(tb[7]);
    // Only 0 (finished) and 1 (aborted) are known. Other values are dropped before any scan state
    // is touched, so a pending scan stays pending.
    if (status > 1) {
        return;
    }
    // Only the scan this daemon is waiting for is its own.
    std::unique_lock<std::recursive_mutex> record = nl80211_scan_record_lock(pqon);
    // State 1 is a scan still waiting for its end. A mismatch in state or cookie only sets
    // ext_scan; the pending scan and its cookie stay as they are, and the handler is not called.
    if (pqon->drv_scan_state != 1 || cookie != pqon->scan_cookie) {
        pqon->ext_scan = 1;
        qon_log("External scan. Ignore it!\n");
        return;
    }
    pqon->ext_scan = 0;
    // Status 1 gives state 4 and scan_aborted 1; status 0 gives state 3 and scan_aborted 0. Since
    // the state is no longer 1, a repeat of the same event fails the check above and counts as
    // external.
    pqon->drv_scan_state = status == 1 ? 4 : 3;
    pqon->scan_cookie = 0;
    pqon->scan_aborted = status;
    qon_set_activity(pqon, QON_ACTIVITY_IDLE);
    // Reset even when the event has no list, so frequencies of an earlier scan do not linger.
    pqon->num_scan_freqs = 0;
    if (tb[2] != nullptr) {
        // Room for eight characters per frequency plus the terminator: " 5180" takes five.
        char text[QON_MAX_SCAN_FREQS * 8 + 1] = "";
        size_t at = 0;
        struct nlattr* f;
        int rem;
        nla_for_each_nested(f, tb[2], rem) {
            // The policy does not reach inside the nest, so each element's length is checked here
            // before four bytes are read. A short element or a full array ends the list and keeps
            // what was read so far.
            if (pqon->num_scan_freqs >= QON_MAX_SCAN_FREQS || nla_len(f) < 4) {
                break;
            }
            uint32_t freq = nla_get_u32(f);
            pqon->scan_freqs[pqon->num_scan_freqs++] = freq;
            at += static_cast<size_t>(snprintf(text + at, sizeof(text) - at, " %d", static_cast<int>(freq)));
            // snprintf returns the length it wanted, which can run past the buffer; the clamp
            // keeps the remaining size at one or more on the next pass.
            at = at < sizeof(text) ? at : sizeof(text) - 1;
        }
        NL_LOG("nl80211: Scan included frequencies:%s\n", text);
    }
    // The scan record is complete at this point, and the hold taken here is given up so that the
    // handler does not run under it.
    record.unlock();
    qon_drv_event_handler(pqon->nl80211_radio.ctx != nullptr ? pqon->nl80211_radio.ctx : pqon,
                          QON_DRV_EVENT_SCAN_DONE, nullptr);
}

void dispatch_vendor(QON_INFO_T* pqon, struct nlattr** tb)
{
    // Both numbers are needed to choose a handler; the wiphy is only logged, as 0 when missing.
    if (tb[NL80211_ATTR_VENDOR_ID] == nullptr || tb[NL80211_ATTR_VENDOR_SUBCMD] == nullptr) {
        return;
    }
    uint32_t vendor = nla_get_u32(tb[NL80211_ATTR_VENDOR_ID]);
    uint32_t subcmd = nla_get_u32(tb[NL80211_ATTR_VENDOR_SUBCMD]);
    uint32_t wiphy = tb[NL80211_ATTR_WIPHY] != nullptr ? nla_get_u32(tb[NL80211_ATTR_WIPHY]) : 0;
    NL_LOG("nl80211: Vendor event: wiphy=%u vendor_id=0x%x subcmd=%u (%s)\n", wiphy, vendor, subcmd,
           nl80211_vendor_subcmd_name(subcmd));
    // Sub-command numbers are defined per vendor, so the vendor id has to match before the number
    // is compared.
    if (vendor != QON_VENDOR_OUI) {
        NL_LOG("nl80211: Ignore unsupported vendor event\n");
        return;
    }
    const struct nlattr* data = tb[NL80211_ATTR_VENDOR_DATA];
    // Capability events arrive under the channel-configuration sub-command number.
    if (subcmd == QON_VENDOR_SUBCMD_CHAN_CONFIG) {
        handle_capability(pqon, data);
    } else if (subcmd == VENDOR_SUBCMD_SCAN_DONE) {
        handle_scan_done(pqon, data);
    } else {
        NL_LOG("Unknown vendor subcmd\n");
    }
}

}  // namespace

int nl80211_process_event(struct nl_msg* msg, void* arg)
{
    nl80211_global* global = static_cast<nl80211_global*>(arg);
    struct nlmsghdr* hdr = nlmsg_hdr(msg);
    // The header check comes before nl80211_parse, which requires a whole generic-netlink header.
    if (global == nullptr || global->ctx == nullptr || !genlmsg_valid_hdr(hdr, 0)) {
        return NL_SKIP;
    }
    struct nlattr* tb[QON_NL80211_ATTR_MAX + 1] = {};
    if (nl80211_parse(msg, tb, event_policy()) < 0) {
        return NL_SKIP;
    }
    event_origin from = {-1, false, 0, genlmsg_hdr(hdr)->cmd};
    // The index wins when both attributes are present. An index of 0xffffffff turns into -1 and is
    // then handled like an event that names no interface.
    if (tb[NL80211_ATTR_IFINDEX] != nullptr) {
        from.ifindex = static_cast<int>(nla_get_u32(tb[NL80211_ATTR_IFINDEX]));
    } else if (tb[NL80211_ATTR_WDEV] != nullptr) {
        from.has_wdev = true;
        from.wdev = nla_get_u64(tb[NL80211_ATTR_WDEV]);
    }
    QON_INFO_T* pqon = find_radio(global->ctx, from);
    if (pqon == nullptr) {
        return NL_SKIP;
    }
    // Stops the wireless-device events for which find_radio returned a radio; everything below
    // needs an interface name.
    if (from.ifindex == -1) {
        NL_LOG("nl80211: ifindex = -1 not supported. Ignoring event. (cmd=%d wdev 0x%llx).\n", from.cmd,
               static_cast<unsigned long long>(from.wdev));
        return NL_SKIP;
    }
    char name[IF_NAMESIZE] = "";
    if (drvseam_if_indextoname(static_cast<unsigned>(from.ifindex), name) == nullptr) {
        NL_LOG("nl80211: Error converting ifindex to interface name. Ignoring event. (cmd=%d ifindex %d wdev 0x%llx error: %s).\n",
               from.cmd, from.ifindex, static_cast<unsigned long long>(from.wdev), strerror(errno));
        return NL_SKIP;
    }
    // Lends a buffer on this stack frame to the handlers, which is why it is cleared before
    // returning. Code that needs the name longer must copy it, as handle_capability does into
    // dev_ifname.
    pqon->evt_ifname = name;
    NL_LOG("nl80211: Drv Event %d (%s) received for %s\n", from.cmd, cmd_name(from.cmd), pqon->dev_ifname);
    if (from.cmd == NL80211_CMD_VENDOR) {
        dispatch_vendor(pqon, tb);
    } else {
        NL_LOG("nl80211: Ignored unknown event (cmd=%d)\n", from.cmd);
    }
    pqon->evt_ifname = nullptr;
    return NL_SKIP;
}
