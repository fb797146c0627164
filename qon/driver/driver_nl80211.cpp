/*
 * Talks to the Wi-Fi driver over generic netlink through two sockets that share one callback set:
 * one for commands and their replies, one for events. nl80211_global_init must run first; it opens
 * both, joins the multicast groups and installs the event handler. A query builds a message with
 * the helpers here and hands it to send_and_recv, which runs the exchange under a lock, passes
 * replies to a handler and frees the message. driver_nl80211_event_receive reads what arrives
 * outside such exchanges.
 */
#include "driver_nl80211.h"

#include <linux/genetlink.h>
#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>
#include <poll.h>
#include <pthread.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <new>

#include "drvseam.h"
#include "netlink_exchange.h"
#include "qon_log.h"

// nl80211 lines are Scan module, Default level.
#define NL_LOG(...) qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, __VA_ARGS__)

namespace {

using nl80211_policy = std::array<nla_policy, QON_NL80211_ATTR_MAX + 1>;

// nl80211_global_init hands this to the driver seam, so the seam's messages land in the qon log
// with this prefix.
void log_seam_line(const char* line)
{
    qon_log("qon : %s", line);
}

// An empty list is a head linked to itself; dl_list_len and the check in nl80211_global_deinit
// rely on that, and a zeroed head would break them.
void dl_list_init(dl_list* list)
{
    list->next = list;
    list->prev = list;
}

unsigned dl_list_len(const dl_list* list)
{
    unsigned count = 0;
    for (const dl_list* item = list->next; item != list; item = item->next) {
        count++;
    }
    return count;
}

// Holds the exchange lock of a transport and keeps the thread from being
// cancelled while it waits for the driver, so no lock is left held and no
// reply is left half read. Without a transport it guards nothing.
class exchange_guard {
public:
    explicit exchange_guard(nl80211_global* global) : global_(global)
    {
        // Cancellation goes off before the lock is taken and comes back only after it is released,
        // so no cancel can strike while it is held. Guards may nest, since each restores the state
        // it found.
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state_);
        if (global_ != nullptr) {
            global_->exchange_lock.lock();
        }
    }
    ~exchange_guard()
    {
        if (global_ != nullptr) {
            global_->exchange_lock.unlock();
        }
        pthread_setcancelstate(old_state_, nullptr);
    }
    exchange_guard(const exchange_guard&) = delete;
    exchange_guard& operator=(const exchange_guard&) = delete;

private:
    nl80211_global* global_;
    int old_state_ = 0;
};

// ---------------------------------------------------------------- callbacks

int no_seq_check(struct nl_msg* /*msg*/, void* /*arg*/)
{
    return NL_OK;
}

bool message_waiting(struct nl_sock* handle)
{
    // The timeout of 0 makes poll return at once, so this tests without waiting.
    struct pollfd pfd = {nl_socket_get_fd(handle), POLLIN, 0};
    return poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0;
}

// ------------------------------------------------------- multicast groups

struct group_lookup {
    const char* group;
    int id;
};

// Stores an id only when the group was found; otherwise the caller's initial value stays.
int family_groups_handler(struct nl_msg* msg, void* arg)
{
    group_lookup* lookup = static_cast<group_lookup*>(arg);
    int id = nl80211_family_group_id(msg, lookup->group);
    if (id >= 0) {
        lookup->id = id;
    }
    return NL_SKIP;
}

struct group_join {
    const char* group;
    bool required;   // start-up fails without it
};

// Joined in this order. A failure on scan or mlme ends initialisation, while one on the other two
// is only logged.
const group_join event_groups[] = {
    {QON_NL80211_GROUP_SCAN, true},
    {QON_NL80211_GROUP_MLME, true},
    {QON_NL80211_GROUP_REGULATORY, false},
    {QON_NL80211_GROUP_VENDOR, false},
};

// Joins the event handle to the groups: false when a required one fails.
bool join_event_groups(nl80211_global* global)
{
    for (const group_join& g : event_groups) {
        // ret carries either the group id or an error; only an id goes on to the join, and both
        // failures share the report below.
        int ret = nl80211_mcast_group_id(global, g.group);
        if (ret >= 0) {
            ret = nl_socket_add_membership(global->nl_event, ret);
        }
        if (ret < 0) {
            NL_LOG("nl80211: Could not add multicast membership for %s events: %d (%s)\n", g.group, ret,
                   strerror(-ret));
            if (g.required) {
                return false;
            }
        }
    }
    return true;
}

// ------------------------------------------------------ interface queries

int iface_info_handler(struct nl_msg* msg, void* arg)
{
    nl80211_iface_info_parse(msg, static_cast<nl80211_iface_info*>(arg));
    return NL_SKIP;
}

// All zeros stands for no address, which is what nl80211_get_iface_info leaves when the reply has
// none.
bool mac_is_zero(const uint8_t* mac)
{
    static const uint8_t zero[QON_MAC_LEN] = {};
    return memcmp(mac, zero, QON_MAC_LEN) == 0;
}

// Frees whatever part of the transport exists.
void free_global(nl80211_global* global)
{
    // Works on a half-opened transport because the pointers start out null and libnl ignores null
    // in these calls. The callback set disappears once both sockets and this record have dropped
    // their references.
    nl_socket_free(global->nl_event);
    nl_socket_free(global->nl);
    nl_cb_put(global->nl_cb);
    delete global;
}

}  // namespace

// A tag rather than a usable address: passed as arg with a null handler, it makes send_and_recv
// clear the message after the exchange.
void* nl80211_wipe_marker()
{
    return reinterpret_cast<void*>(static_cast<intptr_t>(-1));
}

// ------------------------------------------------------------ life cycle

struct nl_sock* nl80211_create_handle(struct nl_cb* cb, const char* label)
{
    // The handle keeps a reference to cb, not a copy, so handlers set on cb later also apply to
    // handles already made.
    struct nl_sock* handle = nl_socket_alloc_cb(cb);
    if (handle == nullptr) {
        NL_LOG("nl80211: Failed to allocate netlink callbacks (%s)\n", label);
        return nullptr;
    }
    if (drvseam_genl_connect(handle) != 0) {
        NL_LOG("nl80211: Failed to connect to generic netlink (%s)\n", label);
        nl_socket_free(handle);
        return nullptr;
    }
    return handle;
}

// Steps 2 to 8 of opening the transport; false leaves the cleanup to the
// caller.
static bool open_transport(nl80211_global* global)
{
    global->nl_cb = nl_cb_alloc(NL_CB_DEFAULT);
    if (global->nl_cb == nullptr) {
        NL_LOG("nl80211: Failed to allocate netlink callbacks\n");
        return false;
    }
    // Before anything is received: only the driver may talk to us.
    drvseam_install_sender_check(global->nl_cb);
    // The command handle comes first because the family lookup, and later the group lookups in
    // join_event_groups, are sent over it.
    global->nl = nl80211_create_handle(global->nl_cb, "nl");
    if (global->nl == nullptr) {
        return false;
    }
    global->family_id = netlink_resolve_family(global->nl, "nl80211");
    if (global->family_id < 0) {
        NL_LOG("nl80211: 'nl80211' generic netlink not found\n");
        return false;
    }
    global->nl_event = nl80211_create_handle(global->nl_cb, "event");
    if (global->nl_event == nullptr) {
        return false;
    }
    // 0x3800 is 14336 bytes. Set before the groups are joined, so the first event already finds
    // this buffer size.
    int err = nl_socket_set_msg_buf_size(global->nl_event, QON_NL80211_EVENT_BUF_SIZE);
    if (err < 0) {
        NL_LOG("nl80211: Could not set message buffer size: %d (%s)\n", err, strerror(-err));
        return false;
    }
    return join_event_groups(global);
}

// Returns 0 with pdev->nl80211 set, or -1 with it null and the partly opened transport freed.
int nl80211_global_init(QON_DEV_T* pdev)
{
    drvseam_set_log(log_seam_line);
    nl80211_global* global = new (std::nothrow) nl80211_global{};
    if (global == nullptr) {
        pdev->nl80211 = nullptr;
        return -1;
    }
    global->ctx = pdev;
    dl_list_init(&global->interfaces);
    if (!open_transport(global)) {
        free_global(global);
        pdev->nl80211 = nullptr;
        return -1;
    }
    // Events are unsolicited, so no sequence numbers are checked.
    nl_cb_set(global->nl_cb, NL_CB_SEQ_CHECK, NL_CB_CUSTOM, no_seq_check, nullptr);
    // Installed after open_transport, when the start-up lookups are over. The handler gets global
    // as its argument, so global must live as long as the handles.
    nl_cb_set(global->nl_cb, NL_CB_VALID, NL_CB_CUSTOM, nl80211_process_event, global);
    // Set last, so pdev does not point to a transport that is still being opened.
    pdev->nl80211 = global;
    return 0;
}

void nl80211_global_deinit(struct nl80211_global* global)
{
    if (global == nullptr) {
        return;
    }
    // Remaining entries are only reported; they are not freed here, and their list head goes away
    // with global.
    if (global->interfaces.next != &global->interfaces) {
        NL_LOG("nl80211: %u interface(s) remain at nl80211_global_deinit\n", dl_list_len(&global->interfaces));
    }
    free_global(global);
}

int driver_nl80211_deinit(QON_DEV_T* pdev)
{
    if (pdev != nullptr) {
        nl80211_global_deinit(pdev->nl80211);
        // Makes a second call do nothing, since nl80211_global_deinit returns on null.
        pdev->nl80211 = nullptr;
    }
    return 0;
}

// Asks the generic netlink controller about the nl80211 family and picks the group's id from the
// reply. A negative result means that the request failed or the group is missing.
int nl80211_mcast_group_id(struct nl80211_global* global, const char* group)
{
    struct nl_msg* msg = nlmsg_alloc();
    if (msg == nullptr) {
        return -ENOMEM;
    }
    // Resolving the controller is an exchange on the command handle too.
    exchange_guard guard(global);
    int ctrl_id = netlink_resolve_family(global->nl, "nlctrl");
    if (genlmsg_put(msg, 0, 0, ctrl_id, 0, 0, CTRL_CMD_GETFAMILY, 0) == nullptr ||
        nla_put_string(msg, CTRL_ATTR_FAMILY_NAME, "nl80211") < 0) {
        nlmsg_free(msg);
        return -1;
    }
    // -2 stands until family_groups_handler finds the group, so a good reply without it still
    // returns a negative value.
    group_lookup lookup = {group, -2};
    // send_and_recv frees msg, and it takes the exchange lock again in this same thread, so that
    // lock has to allow nesting.
    int ret = send_and_recv(global, global->nl, msg, family_groups_handler, &lookup);
    return ret != 0 ? ret : lookup.id;
}

// ------------------------------------------------------------ messages

void* nl80211_put_header(struct nl80211_global* global, struct nl_msg* msg, int flags, uint8_t cmd)
{
    // The zeros for port and sequence number leave both to libnl, which fills them in on sending.
    // Returns null when the message has no room.
    return genlmsg_put(msg, 0, 0, global->family_id, 0, flags, cmd, 0);
}

// Base of the request builders: a header plus the interface index. The caller owns the result
// until it passes it to send_and_recv; null means there is nothing to send.
struct nl_msg* nl80211_ifindex_msg(struct nl80211_global* global, int ifindex, int flags, uint8_t cmd)
{
    if (global == nullptr) {
        return nullptr;   // no transport: nothing can be asked of the driver
    }
    struct nl_msg* msg = nlmsg_alloc();
    if (msg == nullptr) {
        NL_LOG("nl80211: nl messge allocation failed\n");
        return nullptr;
    }
    if (nl80211_put_header(global, msg, flags, cmd) == nullptr ||
        nla_put_u32(msg, NL80211_ATTR_IFINDEX, static_cast<uint32_t>(ifindex)) < 0) {
        nlmsg_free(msg);
        return nullptr;
    }
    return msg;
}

struct nl_msg* nl80211_radio_msg(struct nl80211_radio* radio, int flags, uint8_t cmd)
{
    return nl80211_ifindex_msg(radio->global, radio->ifindex, flags, cmd);
}

// Extends the interface message with vendor id and sub-command. A payload follows through
// nl80211_vendor_data_start.
struct nl_msg* nl80211_vendor_msg(struct nl80211_global* global, int ifindex, uint32_t subcmd)
{
    struct nl_msg* msg = nl80211_ifindex_msg(global, ifindex, 0, NL80211_CMD_VENDOR);
    if (msg == nullptr) {
        return nullptr;
    }
    if (nla_put_u32(msg, NL80211_ATTR_VENDOR_ID, QON_VENDOR_OUI) < 0 ||
        nla_put_u32(msg, NL80211_ATTR_VENDOR_SUBCMD, subcmd) < 0) {
        nlmsg_free(msg);
        return nullptr;
    }
    return msg;
}

// The caller adds its attributes and then closes the nest with nla_nest_end, which writes the
// final length. Null when msg is full.
struct nlattr* nl80211_vendor_data_start(struct nl_msg* msg)
{
    return nla_nest_start(msg, NL80211_ATTR_VENDOR_DATA);
}

// tb needs QON_NL80211_ATTR_MAX + 1 = 356 slots, and so does a non-null policy, as both are
// indexed by attribute number. Slots of absent attributes become null.
int nl80211_parse(struct nl_msg* msg, struct nlattr** tb, const struct nla_policy* policy)
{
    return genlmsg_parse(nlmsg_hdr(msg), 0, tb, QON_NL80211_ATTR_MAX, policy);
}

// --------------------------------------------------------------- exchanges

int send_and_recv(struct nl80211_global* global, struct nl_sock* handle, struct nl_msg* msg,
                  nl80211_handler_fn handler, void* arg)
{
    // Lets callers pass on a builder's result unchecked. A non-null msg belongs to this function
    // from here on and is freed whether or not the exchange succeeds.
    if (msg == nullptr) {
        return -ENOMEM;
    }
    int err = 0;
    {
        // The inner block ends the guard right after the exchange, so clearing and freeing run
        // without the lock.
        exchange_guard guard(global);
        err = netlink_exchange(handle, msg, handler, arg);
    }
    // Overwrites everything after the netlink header; this must precede nlmsg_free, so the content
    // does not stay behind in freed memory.
    if (handler == nullptr && arg == nl80211_wipe_marker()) {
        memset(nlmsg_data(nlmsg_hdr(msg)), 0, nlmsg_datalen(nlmsg_hdr(msg)));
    }
    nlmsg_free(msg);
    return err;
}

int send_and_recv_cmd(struct nl80211_global* global, struct nl_msg* msg, nl80211_handler_fn handler,
                      void* arg)
{
    // Reads global->nl at once, so unlike send_and_recv it needs a non-null global.
    return send_and_recv(global, global->nl, msg, handler, arg);
}

int driver_nl80211_event_receive(struct nl_cb* cb, struct nl_sock* handle)
{
    NL_LOG("nl80211: Event message available\n");
    nl80211_global* global = qon_get_pdev()->nl80211;
    // Another thread's exchange may have taken what woke the main loop:
    // wait for it to end, then read only what is still there.
    exchange_guard guard(global != nullptr && handle == global->nl ? global : nullptr);
    // Only the command handle takes the lock; for the event handle the guard just holds off
    // cancellation. Without this check nl_recvmsgs could block on a message that another thread
    // has already read.
    if (!message_waiting(handle)) {
        return 0;
    }
    int res = nl_recvmsgs(handle, cb);
    if (res < 0) {
        NL_LOG("nl80211: %s->nl_recvmsgs failed: %d\n", __func__, res);
    }
    return res;
}

// ---------------------------------------------------------------- queries

int nl80211_family_group_id(struct nl_msg* msg, const char* group)
{
    // Both policy tables are built once, on the first call, and indexed by attribute number, hence
    // the + 1 in their sizes.
    static const auto family_policy = [] {
        std::array<nla_policy, CTRL_ATTR_MCAST_GROUPS + 1> p{};
        p[CTRL_ATTR_MCAST_GROUPS].type = NLA_NESTED;
        return p;
    }();
    static const auto group_policy = [] {
        std::array<nla_policy, CTRL_ATTR_MCAST_GRP_ID + 1> p{};
        p[CTRL_ATTR_MCAST_GRP_NAME].type = NLA_STRING;
        p[CTRL_ATTR_MCAST_GRP_ID].type = NLA_U32;
        return p;
    }();
    struct nlattr* tb[CTRL_ATTR_MCAST_GROUPS + 1];
    if (genlmsg_parse(nlmsg_hdr(msg), 0, tb, CTRL_ATTR_MCAST_GROUPS, family_policy.data()) < 0 ||
        tb[CTRL_ATTR_MCAST_GROUPS] == nullptr) {
        return -2;
    }
    struct nlattr* entry;
    int rem;
    nla_for_each_nested(entry, tb[CTRL_ATTR_MCAST_GROUPS], rem) {
        struct nlattr* grp[CTRL_ATTR_MCAST_GRP_ID + 1];
        // An entry that is malformed or lacks a name or id is passed over, and the search goes on.
        if (nla_parse_nested(grp, CTRL_ATTR_MCAST_GRP_ID, entry, group_policy.data()) < 0 ||
            grp[CTRL_ATTR_MCAST_GRP_NAME] == nullptr || grp[CTRL_ATTR_MCAST_GRP_ID] == nullptr) {
            continue;
        }
        // The policy guarantees a terminated name, so comparing over its
        // length compares the terminating zero too: no prefix matches.
        if (strncmp(static_cast<const char*>(nla_data(grp[CTRL_ATTR_MCAST_GRP_NAME])), group,
                    nla_len(grp[CTRL_ATTR_MCAST_GRP_NAME])) == 0) {
            // The name scan arrives as 5 bytes with its zero: a search for scan matches all five,
            // one for scanner differs at the fifth.
            return static_cast<int>(nla_get_u32(grp[CTRL_ATTR_MCAST_GRP_ID]));
        }
    }
    return -2;
}

// Fills only the fields whose attributes are present, and none when the message does not parse, so
// the caller must clear info first, as nl80211_get_iface_info does.
void nl80211_iface_info_parse(struct nl_msg* msg, struct nl80211_iface_info* info)
{
    static const nl80211_policy policy = [] {
        nl80211_policy p{};
        p[NL80211_ATTR_WIPHY].type = NLA_U32;
        p[NL80211_ATTR_IFTYPE].type = NLA_U32;
        // A shorter address fails the whole parse, so the memcpy below has its 6 bytes to read.
        p[NL80211_ATTR_MAC].minlen = QON_MAC_LEN;
        return p;
    }();
    struct nlattr* tb[QON_NL80211_ATTR_MAX + 1];
    if (nl80211_parse(msg, tb, policy.data()) < 0) {
        return;
    }
    if (tb[NL80211_ATTR_WIPHY] != nullptr) {
        info->wiphy = nla_get_u32(tb[NL80211_ATTR_WIPHY]);
    }
    if (tb[NL80211_ATTR_IFTYPE] != nullptr) {
        info->iftype = nla_get_u32(tb[NL80211_ATTR_IFTYPE]);
    }
    if (tb[NL80211_ATTR_MAC] != nullptr) {
        memcpy(info->mac, nla_data(tb[NL80211_ATTR_MAC]), QON_MAC_LEN);
    }
}

int nl80211_get_iface_info(struct nl80211_global* global, int ifindex, struct nl80211_iface_info* info)
{
    *info = nl80211_iface_info{};
    struct nl_msg* msg = nl80211_ifindex_msg(global, ifindex, 0, NL80211_CMD_GET_INTERFACE);
    // A null global ends here too, before send_and_recv_cmd would read its handle.
    if (msg == nullptr) {
        return -1;
    }
    // A result of 0 means that the exchange worked, not that each field arrived; absent ones stay
    // at their cleared value.
    return send_and_recv_cmd(global, msg, iface_info_handler, info);
}

// mac is input and output: a non-zero address from the driver overwrites it, while a failed query
// or a zero address leaves it as passed. A non-zero address already in the buffer therefore also
// gives 0. Without a buffer the result is -1.
int nl80211_get_macaddr(QON_INFO_T* pqon, const char* ifname, uint8_t* mac)
{
    int ifindex = static_cast<int>(drvseam_if_nametoindex(ifname));
    nl80211_iface_info info;
    // Serves only the failure message, where it stays 0 if the query failed.
    int mode = 0;
    if (nl80211_get_iface_info(pqon->nl80211_radio.global, ifindex, &info) == 0) {
        mode = static_cast<int>(info.iftype);
        if (mac != nullptr && !mac_is_zero(info.mac)) {
            memcpy(mac, info.mac, QON_MAC_LEN);
        }
    }
    if (mac == nullptr || mac_is_zero(mac)) {
        NL_LOG("Failed to get macaddr for %s (%d) mode=%d", ifname, ifindex, mode);
        return -1;
    }
    return 0;
}

// Returns a string literal, so the result is not null and must not be freed. Numbers outside the
// table, such as 154 for spectral start, give the UNKNOWN text.
const char* nl80211_vendor_subcmd_name(uint32_t subcmd)
{
    struct subcmd_name {
        uint32_t subcmd;
        const char* name;
    };
    static const subcmd_name names[] = {
        {ZMT_NL80211_VENDOR_SUBCMD_UNSPEC, "ZMT_NL80211_VENDOR_SUBCMD_UNSPEC"},
        {ZMT_NL80211_VENDOR_SUBCMD_TEST, "ZMT_NL80211_VENDOR_SUBCMD_TEST"},
        {ZMT_NL80211_VENDOR_SUBCMD_SET_WIFI_CONFIGURATION, "ZMT_NL80211_VENDOR_SUBCMD_SET_WIFI_CONFIGURATION"},
        {ZMT_NL80211_VENDOR_SUBCMD_GET_WIFI_CONFIGURATION, "ZMT_NL80211_VENDOR_SUBCMD_GET_WIFI_CONFIGURATION"},
        {ZMT_NL80211_VENDOR_SUBCMD_DCC_STATS_EVENT, "ZMT_NL80211_VENDOR_SUBCMD_DCC_STATS_EVENT"},
        {ZMT_NL80211_VENDOR_SUBCMD_LINK_PROPERTIES, "ZMT_NL80211_VENDOR_SUBCMD_LINK_PROPERTIES"},
        {ZMT_NL80211_VENDOR_SUBCMD_GET_PREFERRED_FREQ_LIST, "ZMT_NL80211_VENDOR_SUBCMD_GET_PREFERRED_FREQ_LIST"},
        {ZMT_NL80211_VENDOR_SUBCMD_SETBAND, "ZMT_NL80211_VENDOR_SUBCMD_SETBAND"},
        {ZMT_NL80211_VENDOR_SUBCMD_TRIGGER_SCAN, "ZMT_NL80211_VENDOR_SUBCMD_TRIGGER_SCAN"},
        {ZMT_NL80211_VENDOR_SUBCMD_SCAN_DONE, "ZMT_NL80211_VENDOR_SUBCMD_SCAN_DONE"},
        {ZMT_NL80211_VENDOR_SUBCMD_EXTERNAL_ACS, "ZMT_NL80211_VENDOR_SUBCMD_EXTERNAL_ACS"},
    };
    for (const subcmd_name& n : names) {
        if (n.subcmd == subcmd) {
            return n.name;
        }
    }
    return "NL80211_VENDOR_SUBCMD_UNKNOWN";
}
