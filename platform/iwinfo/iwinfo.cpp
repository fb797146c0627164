/*
 * Asks the Wi-Fi driver about one station interface over nl80211 and turns the replies into plain
 * values. iwinfo_open() builds the handle (interface index, connected socket, family number) and
 * proves that the driver knows the interface; the reads need such a handle. Each read passes an
 * empty reply record and a decoder to exchange(), which sends one request; the decoder fills the
 * record message by message, and the read then judges what arrived. Nothing is cached between
 * reads, so two reads may describe different moments.
 */
#include "iwinfo.h"
#include "iwinfo_replies.h"

#include <linux/nl80211.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>

#include "drvseam.h"
#include "ifname.h"
#include "netlink_exchange.h"

// The defaults matter to iwinfo_close(): a handle that failed before its socket was allocated
// still holds a null sk, which nl_socket_free() accepts.
struct iwinfo_handle {
    struct nl_sock* sk = nullptr;
    int family = -1;
    uint32_t ifindex = 0;
};

namespace {

constexpr int MAC_LEN = 6;
constexpr int SSID_MAX = 32;

// Attribute numbers run from 0 to MAX inclusive, hence one element more than MAX. The tb, entry
// and info arrays of the decoders are sized in the same way.
template <int MAX>
using policy_array = std::array<nla_policy, MAX + 1>;

// ----------------------------------------------------------------- policies

const nla_policy* interface_policy()
{
    // Built once, on the first call, and kept for the life of the process, so the returned pointer
    // stays valid. Elements left zero put no demand on their attribute.
    static const auto policy = [] {
        policy_array<NL80211_ATTR_MAX> p{};
        p[NL80211_ATTR_WIPHY_FREQ].type = NLA_U32;
        // Only the length is limited, as an SSID may hold any bytes. One of 32 bytes passes; one
        // of 33 makes the whole message fail to parse, so the decoder ignores it.
        p[NL80211_ATTR_SSID].maxlen = SSID_MAX;
        p[NL80211_ATTR_BSS].type = NLA_NESTED;
        p[NL80211_ATTR_STA_INFO].type = NLA_NESTED;
        return p;
    }();
    return policy.data();
}

const nla_policy* bss_policy()
{
    static const auto policy = [] {
        policy_array<NL80211_BSS_MAX> p{};
        // A shorter address fails the nested parse, so the 6-byte copy in iwinfo_scan_handler() is
        // always filled completely.
        p[NL80211_BSS_BSSID].minlen = MAC_LEN;
        p[NL80211_BSS_STATUS].type = NLA_U32;
        return p;
    }();
    return policy.data();
}

const nla_policy* sta_info_policy()
{
    static const auto policy = [] {
        policy_array<NL80211_STA_INFO_MAX> p{};
        p[NL80211_STA_INFO_SIGNAL].type = NLA_U8;
        return p;
    }();
    return policy.data();
}

// ---------------------------------------------------------------- exchanges

// Sends one request about the handle's interface and hands every reply to
// `handler`. 0, or a negative error.
int exchange(iwinfo_handle* h, uint8_t cmd, int flags, nl_recvmsg_msg_cb_t handler, void* arg)
{
    struct nl_msg* msg = nlmsg_alloc();
    if (msg == nullptr) {
        return -ENOMEM;
    }
    int err = -ENOMEM;
    // The error stays -ENOMEM unless both the header and the interface index fit into the message;
    // a half-built request is never sent.
    if (genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, h->family, 0, flags, cmd, 0) != nullptr &&
        nla_put_u32(msg, NL80211_ATTR_IFINDEX, h->ifindex) == 0) {
        err = netlink_exchange(h->sk, msg, handler, arg);
    }
    nlmsg_free(msg);
    return err;
}

// All three decoders start here. On success tb holds a null pointer for each attribute the message
// lacks, so they test an entry before reading it.
bool parse_reply(struct nl_msg* msg, struct nlattr** tb)
{
    return genlmsg_parse(nlmsg_hdr(msg), 0, tb, NL80211_ATTR_MAX, const_cast<nla_policy*>(interface_policy())) == 0;
}

// Clears the record first, so nothing from an earlier read survives. An exchange that succeeds
// without a reply that parsed leaves known false and counts as a failure.
int read_interface(iwinfo_handle* h, iwinfo_interface_reply* view)
{
    *view = iwinfo_interface_reply{};
    int err = exchange(h, NL80211_CMD_GET_INTERFACE, 0, iwinfo_interface_handler, view);
    return err == 0 && view->known ? 0 : -1;
}

// On failure the socket, if allocated, stays in the handle; the caller releases it with
// iwinfo_close().
bool connect_handle(iwinfo_handle* h)
{
    h->sk = nl_socket_alloc();
    if (h->sk == nullptr || drvseam_genl_connect(h->sk) != 0) {
        return false;
    }
    h->family = netlink_resolve_family(h->sk, "nl80211");
    return h->family >= 0;
}

}  // namespace

// ------------------------------------------------------------------ replies

int iwinfo_interface_handler(struct nl_msg* msg, void* arg)
{
    auto* view = static_cast<iwinfo_interface_reply*>(arg);
    struct nlattr* tb[NL80211_ATTR_MAX + 1];
    if (!parse_reply(msg, tb)) {
        return NL_SKIP;
    }
    view->known = true;
    if (tb[NL80211_ATTR_WIPHY_FREQ] != nullptr) {
        view->has_freq = true;
        view->freq = static_cast<int>(nla_get_u32(tb[NL80211_ATTR_WIPHY_FREQ]));
    }
    if (tb[NL80211_ATTR_SSID] != nullptr) {
        view->has_ssid = true;
        // Copied by length, not as a C string: the attribute has no terminator and may contain
        // zero bytes.
        view->ssid.assign(static_cast<const char*>(nla_data(tb[NL80211_ATTR_SSID])),
                          static_cast<size_t>(nla_len(tb[NL80211_ATTR_SSID])));
    }
    return NL_SKIP;
}

// Runs once per BSS of the dump. The tests are ordered so that entry is read only after the nested
// parse has filled it. Entries without a status, or with another status than associated, leave the
// record alone.
int iwinfo_scan_handler(struct nl_msg* msg, void* arg)
{
    auto* bss = static_cast<iwinfo_scan_reply*>(arg);
    struct nlattr* tb[NL80211_ATTR_MAX + 1];
    struct nlattr* entry[NL80211_BSS_MAX + 1];
    if (!parse_reply(msg, tb) || tb[NL80211_ATTR_BSS] == nullptr ||
        nla_parse_nested(entry, NL80211_BSS_MAX, tb[NL80211_ATTR_BSS], const_cast<nla_policy*>(bss_policy())) != 0 ||
        entry[NL80211_BSS_BSSID] == nullptr || entry[NL80211_BSS_STATUS] == nullptr ||
        nla_get_u32(entry[NL80211_BSS_STATUS]) != NL80211_BSS_STATUS_ASSOCIATED) {
        return NL_SKIP;
    }
    bss->found = true;
    nla_memcpy(bss->bssid, entry[NL80211_BSS_BSSID], MAC_LEN);
    return NL_SKIP;
}

int iwinfo_station_handler(struct nl_msg* msg, void* arg)
{
    auto* signal = static_cast<iwinfo_station_reply*>(arg);
    struct nlattr* tb[NL80211_ATTR_MAX + 1];
    struct nlattr* info[NL80211_STA_INFO_MAX + 1];
    // A station interface has one peer, its access point: the first entry
    // with a signal is it.
    if (signal->found || !parse_reply(msg, tb) || tb[NL80211_ATTR_STA_INFO] == nullptr ||
        nla_parse_nested(info, NL80211_STA_INFO_MAX, tb[NL80211_ATTR_STA_INFO],
                         const_cast<nla_policy*>(sta_info_policy())) != 0 ||
        info[NL80211_STA_INFO_SIGNAL] == nullptr) {
        return NL_SKIP;
    }
    signal->found = true;
    // The driver sends a signed value in an unsigned byte. For example 196 (0xc4) becomes -60 dBm;
    // without the cast it would be read as +196.
    signal->dbm = static_cast<int8_t>(nla_get_u8(info[NL80211_STA_INFO_SIGNAL]));
    return NL_SKIP;
}

// ------------------------------------------------------------------- reads

iwinfo_handle* iwinfo_open(const char* ifname)
{
    if (ifname == nullptr || !ifname_is_valid(ifname)) {
        return nullptr;
    }
    auto* h = new (std::nothrow) iwinfo_handle;
    if (h == nullptr) {
        return nullptr;
    }
    iwinfo_interface_reply view;
    h->ifindex = drvseam_if_nametoindex(ifname);
    // The order matters: the request in read_interface() needs the index, the socket and the
    // family. A failure at any step ends in iwinfo_close(), which copes with a partly built
    // handle.
    if (h->ifindex == 0 || !connect_handle(h) || read_interface(h, &view) != 0) {
        iwinfo_close(h);
        return nullptr;
    }
    return h;
}

void iwinfo_close(iwinfo_handle* h)
{
    if (h != nullptr) {
        nl_socket_free(h->sk);
        delete h;
    }
}

int iwinfo_bssid(iwinfo_handle* h, std::string* bssid)
{
    // The record starts with a zero address and found is not consulted, so a dump without an
    // associated BSS succeeds and yields the all-zero text.
    iwinfo_scan_reply bss;
    if (exchange(h, NL80211_CMD_GET_SCAN, NLM_F_DUMP, iwinfo_scan_handler, &bss) != 0) {
        return -1;
    }
    // Six pairs of hex digits, five colons and the terminator: 12 + 5 + 1 = 18.
    char text[18];
    snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", bss.bssid[0], bss.bssid[1], bss.bssid[2],
             bss.bssid[3], bss.bssid[4], bss.bssid[5]);
    *bssid = text;
    return 0;
}

int iwinfo_frequency(iwinfo_handle* h, int* mhz)
{
    iwinfo_interface_reply view;
    if (read_interface(h, &view) != 0 || !view.has_freq) {
        return -1;
    }
    *mhz = view.freq;
    return 0;
}

int iwinfo_ssid(iwinfo_handle* h, std::string* ssid)
{
    iwinfo_interface_reply view;
    if (read_interface(h, &view) != 0 || !view.has_ssid) {
        return -1;
    }
    *ssid = view.ssid;
    return 0;
}

int iwinfo_signal(iwinfo_handle* h, int* dbm)
{
    iwinfo_station_reply signal;
    // A completed dump is not enough: without a station entry that carries a signal, dbm would
    // still be its initial 0, so found is required as well.
    if (exchange(h, NL80211_CMD_GET_STATION, NLM_F_DUMP, iwinfo_station_handler, &signal) != 0 || !signal.found) {
        return -1;
    }
    *dbm = signal.dbm;
    return 0;
}
