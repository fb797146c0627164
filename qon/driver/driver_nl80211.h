// The nl80211 transport of the cfg backend: one generic-netlink connection
// per daemon with a command handle for request/reply exchanges and an event
// handle joined to the family's multicast groups, message building, the
// vendor framing and the blocking exchange.
//
// Threads: the command handle is shared by the main, scanner and channel-set
// threads. Every exchange holds the transport's exchange lock from sending
// until its last reply, and cannot be cancelled meanwhile; the main loop
// reads the command handle only through driver_nl80211_event_receive, which
// takes the same lock and reads only when a message is actually waiting, so
// it never steals a reply from another thread's exchange.
#ifndef QON_DRIVER_NL80211_H
#define QON_DRIVER_NL80211_H

#include <cstdint>
#include <mutex>

#include "driver_iface.h"
#include "qon_types.h"

struct nl_cb;
struct nl_msg;
struct nl_sock;
struct nla_policy;
struct nlattr;

// An intrusive doubly linked list head.
struct dl_list {
    dl_list* next;
    dl_list* prev;
};

struct nl80211_global {
    QON_DEV_T* ctx;
    dl_list interfaces;         // always empty; counted at teardown
    struct nl_cb* nl_cb;        // shared by both handles
    struct nl_sock* nl;         // command handle
    int family_id;
    struct nl_sock* nl_event;   // event handle
    std::recursive_mutex exchange_lock;  // recursive: a reply handler may run an exchange
};

// Reply and event callbacks have libnl's valid-message signature.
using nl80211_handler_fn = int (*)(struct nl_msg* msg, void* arg);

// Passing this as the argument of an exchange without a reply handler wipes
// the request's payload before it is freed.
void* nl80211_wipe_marker();

// ------------------------------------------------------------ life cycle

// Opens the transport and stores it in pdev->nl80211: 0, or -1 with
// pdev->nl80211 NULL.
int nl80211_global_init(QON_DEV_T* pdev);

// Closes both handles and frees the record.
void nl80211_global_deinit(struct nl80211_global* global);

// Teardown from the daemon's side: closes pdev->nl80211 if open and clears
// it. Always 0; nothing for a NULL pdev.
int driver_nl80211_deinit(QON_DEV_T* pdev);

// A libnl socket on the callback set, connected to the driver; NULL on
// failure. The label ("nl" or "event") names it in failure lines.
struct nl_sock* nl80211_create_handle(struct nl_cb* cb, const char* label);

// Id of a multicast group of the "nl80211" family: the id, -12 when no
// message could be allocated, -1 when it could not be built, -2 when the
// family has no group of exactly that name, or the error of the exchange.
int nl80211_mcast_group_id(struct nl80211_global* global, const char* group);

// ------------------------------------------------------------ messages

// Puts the generic-netlink header of the family; NULL when it does not fit.
void* nl80211_put_header(struct nl80211_global* global, struct nl_msg* msg, int flags, uint8_t cmd);

// A new message with the header and NL80211_ATTR_IFINDEX; NULL on failure.
struct nl_msg* nl80211_ifindex_msg(struct nl80211_global* global, int ifindex, int flags, uint8_t cmd);
struct nl_msg* nl80211_radio_msg(struct nl80211_radio* radio, int flags, uint8_t cmd);

// A vendor command for an interface: NL80211_CMD_VENDOR with the interface
// index, the vendor id and the sub-command; NULL on failure. Sub-command
// attributes go into nl80211_vendor_data_start() ... nla_nest_end().
struct nl_msg* nl80211_vendor_msg(struct nl80211_global* global, int ifindex, uint32_t subcmd);
struct nlattr* nl80211_vendor_data_start(struct nl_msg* msg);

// Parses the top-level attributes of an nl80211 message (maxtype 355) with
// the policy (may be NULL). The message must hold a whole generic-netlink
// header. 0 or a negative libnl error.
int nl80211_parse(struct nl_msg* msg, struct nlattr** tb, const struct nla_policy* policy);

// --------------------------------------------------------------- exchanges

// Sends the message on the handle and receives until the driver's ack,
// error or end of dump; the handler (may be NULL) sees each reply. A driver
// that stays silent ends it with -ETIMEDOUT (netlink_exchange). Always
// frees the message. Returns 0 or a negative error (-12 for no message).
int send_and_recv(struct nl80211_global* global, struct nl_sock* handle, struct nl_msg* msg,
                  nl80211_handler_fn handler, void* arg);
int send_and_recv_cmd(struct nl80211_global* global, struct nl_msg* msg, nl80211_handler_fn handler,
                      void* arg);

// Reads what is waiting on a handle once, through the callback set; the
// result of nl_recvmsgs, or 0 when nothing was waiting.
int driver_nl80211_event_receive(struct nl_cb* cb, struct nl_sock* handle);

// The valid-message callback of the shared callback set: dispatches one
// unsolicited message. Always NL_SKIP.
int nl80211_process_event(struct nl_msg* msg, void* arg);

// ------------------------------------------------------- channel requests

// One channel of a set-channel request; frequencies in MHz.
struct QON_CHAN_CONFIG_ENTRY_T {
    uint32_t pri_freq;
    uint32_t sec_freq;          // secondary 20 MHz of a 40 MHz channel, else 0
    uint8_t width;              // driver width code (qon_width_to_drv_code)
    uint32_t cfreq1;
    uint32_t cfreq2;            // second segment of 80+80, else 0
    uint16_t puncture_bitmap;
};

// A set-channel request for the driver.
struct QON_CHAN_CONFIG_T {
    char ifname[QON_IFNAME_LEN];
    uint8_t count;
    uint8_t reason;
    QON_CHAN_CONFIG_ENTRY_T* entries;
};

// ---------------------------------------------------------------- queries

// What NL80211_CMD_GET_INTERFACE tells of an interface.
struct nl80211_iface_info {
    uint32_t wiphy;
    uint32_t iftype;             // 0 when the reply carried none
    uint8_t mac[QON_MAC_LEN];    // all zero when the reply carried none
};

// Reply decoders, safe on any bytes. The id of the group named exactly
// GROUP in a controller family reply, or -2; what a GET_INTERFACE reply
// tells (fields the reply lacks are left as they are).
int nl80211_family_group_id(struct nl_msg* msg, const char* group);
void nl80211_iface_info_parse(struct nl_msg* msg, struct nl80211_iface_info* info);

// 0 with *info filled, or the negative error of the exchange (-1 when the
// request could not be built).
int nl80211_get_iface_info(struct nl80211_global* global, int ifindex, struct nl80211_iface_info* info);

// The MAC address of a named interface into mac: 0, or -1 with a log line
// when mac is NULL or the address is all zero.
int nl80211_get_macaddr(QON_INFO_T* pqon, const char* ifname, uint8_t* mac);

// Name of a vendor sub-command in logs.
const char* nl80211_vendor_subcmd_name(uint32_t subcmd);

#endif
