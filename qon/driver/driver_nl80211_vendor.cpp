/*
 * Sends vendor requests and two plain nl80211 commands to the wireless driver and decodes what
 * comes back. A request function builds a message, frees it itself if building fails, and
 * otherwise hands it to send_and_recv_cmd with a handler and the place for the result. The handler
 * checks the attributes against a static policy table and writes through that pointer; it returns
 * NL_SKIP even for a reply it cannot use, so a return of 0 means the exchange worked, not that a
 * result was stored. The capability event takes another path: its vendor data is decoded straight
 * into a new record that passes to the caller.
 */
#include "driver_nl80211_vendor.h"

#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "drvseam.h"
#include "qon_log.h"
#include "qon_utils.h"
#include "wire.h"

// nl80211 lines are Scan module, Default level.
#define NL_LOG(...) qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, __VA_ARGS__)

namespace {

constexpr int GENERIC_ATTR_CMD = 17;
constexpr int GENERIC_ATTR_PARAM = 18;
constexpr int GENERIC_ATTR_VALUE = 19;
// Reply attributes have their own numbering, separate from the request attributes above. Arrays
// that receive a parsed generic reply need REPLY_MAXTYPE + 1 entries, because they are indexed by
// attribute number.
constexpr int REPLY_ATTR_DATA = 1;
constexpr int REPLY_ATTR_LENGTH = 2;
constexpr int REPLY_ATTR_VALUE64 = 7;
constexpr int REPLY_MAXTYPE = 256;
// Size on the wire. Records are read field by field at fixed offsets, so the layout of the host
// structs does not matter.
constexpr size_t DRV_RECORD_LEN = 8;   // RF characterisation and OCAC records

// Every attribute of a nest read through this helper has been length-checked
// by its policy, so the typed getters below never read past the attribute.
template <int N>
struct policy_table {
    // One entry for each attribute number from 0 to N. Attributes not named stay zero, which is
    // NLA_UNSPEC: they get no length check, so their readers must test nla_len or look at presence
    // only.
    std::array<nla_policy, N + 1> p{};
    policy_table& u8(int a) { return set(a, NLA_U8); }
    policy_table& u16(int a) { return set(a, NLA_U16); }
    policy_table& u32(int a) { return set(a, NLA_U32); }
    policy_table& u64(int a) { return set(a, NLA_U64); }
    policy_table& nested(int a) { return set(a, NLA_NESTED); }
    // The attribute number is not range-checked here, so it must not exceed N. Returning the table
    // lets a static policy be written as one chained expression.
    policy_table& set(int a, uint16_t type)
    {
        p[a].type = type;
        return *this;
    }
    nla_policy* data() { return p.data(); }
};

// Top-level attributes of a vendor reply: the vendor data must be a nest.
const nla_policy* top_policy()
{
    // Built once, on the first call, and only read afterwards. The chain works on a temporary,
    // which is copied into the static before it is destroyed.
    static policy_table<QON_NL80211_ATTR_MAX> table = policy_table<QON_NL80211_ATTR_MAX>().nested(NL80211_ATTR_VENDOR_DATA);
    return table.data();
}

// Folds a null name and a failed lookup into one case: index 0 stands for no interface, so callers
// need only test for a negative result.
int resolve_ifindex(const char* ifname)
{
    unsigned ifindex = ifname != nullptr ? drvseam_if_nametoindex(ifname) : 0;
    if (ifindex == 0) {
        NL_LOG("nl80211: if_nametoindex() failed\n");
        return -1;
    }
    return static_cast<int>(ifindex);
}

// A generic get/set request: sub-command with attribute 17 (and 18, 19).
struct nl_msg* generic_msg(nl80211_global* global, int ifindex, uint32_t subcmd, uint32_t command,
                           const uint32_t* param, const uint32_t* value)
{
    // On success the caller gets a finished message and must send or free it; on each failure
    // after this point the message is freed here.
    struct nl_msg* msg = nl80211_vendor_msg(global, ifindex, subcmd);
    if (msg == nullptr) {
        NL_LOG("nl80211: nl80211_ifindex_msg() failed\n");
        return nullptr;
    }
    struct nlattr* data = nl80211_vendor_data_start(msg);
    if (data == nullptr) {
        NL_LOG("nl80211: nla_nest_start() failed\n");
        nlmsg_free(msg);
        return nullptr;
    }
    // A null param or value leaves its attribute out altogether. List requests pass neither, a
    // radio parameter get passes only param, and a set passes both.
    if (nla_put_u32(msg, GENERIC_ATTR_CMD, command) < 0 ||
        (param != nullptr && nla_put_u32(msg, GENERIC_ATTR_PARAM, *param) < 0) ||
        (value != nullptr && nla_put_u32(msg, GENERIC_ATTR_VALUE, *value) < 0)) {
        NL_LOG("nl80211: nla_put_u32() failed\n");
        nlmsg_free(msg);
        return nullptr;
    }
    // Closing the nest writes its final length, so it has to follow the last put.
    nla_nest_end(msg, data);
    return msg;
}

// The vendor data of a generic get reply, parsed (maxtype 256): false when
// the reply carries none.
bool parse_generic_reply(struct nl_msg* msg, struct nlattr** vtb)
{
    // False also covers a reply that fails to parse, at the top level or inside the nest. Callers
    // therefore must not read vtb after false.
    struct nlattr* tb[QON_NL80211_ATTR_MAX + 1] = {};
    if (nl80211_parse(msg, tb, top_policy()) < 0) {
        NL_LOG("nl80211: nla_parse() failed\n");
        return false;
    }
    if (tb[NL80211_ATTR_VENDOR_DATA] == nullptr) {
        return false;
    }
    // The data attribute is left out of the policy because its length varies; whoever reads it
    // checks nla_len first.
    static policy_table<REPLY_MAXTYPE> policy = policy_table<REPLY_MAXTYPE>().u32(REPLY_ATTR_LENGTH).u64(REPLY_ATTR_VALUE64);
    return nla_parse_nested(vtb, REPLY_MAXTYPE, tb[NL80211_ATTR_VENDOR_DATA], policy.data()) == 0;
}

// The data attribute of a list reply and the length the driver states for
// it, bounded by the attribute's own payload: nullptr when the reply holds
// no list.
const uint8_t* list_payload(struct nl_msg* msg, uint32_t* length)
{
    // The returned pointer points into msg, so handlers copy what they need before they return.
    // When the list or its length attribute is missing, *length is not written, which is why
    // callers start it at 0.
    struct nlattr* vtb[REPLY_MAXTYPE + 1] = {};
    if (!parse_generic_reply(msg, vtb) || vtb[REPLY_ATTR_LENGTH] == nullptr || vtb[REPLY_ATTR_DATA] == nullptr) {
        return nullptr;
    }
    // The smaller length wins: a stated 64 with 40 bytes held gives 40, and a stated 24 with 40
    // held gives 24. Reading on the stated length alone could run past the attribute.
    uint32_t stated = nla_get_u32(vtb[REPLY_ATTR_LENGTH]);
    uint32_t held = static_cast<uint32_t>(nla_len(vtb[REPLY_ATTR_DATA]));
    *length = stated < held ? stated : held;
    if (*length == 0) {
        return nullptr;
    }
    return static_cast<const uint8_t*>(nla_data(vtb[REPLY_ATTR_DATA]));
}

// Count of 8-byte records in a list of `length` bytes, or 0 with the
// driver's complaint logged.
uint32_t record_count(uint32_t length, const char* what)
{
    // The count is kept to 8 bits, the width the callers store. 40 bytes give 5 records; 2048
    // bytes give 256, which wraps to 0 and is refused like a list too short for one record.
    uint32_t count = (length / DRV_RECORD_LEN) % 256;
    if (count == 0) {
        NL_LOG("nl80211: Number of entries in message determined to be 0. Message length=%u, size of %s structure=%zu. Investigate.\n",
               length, what, DRV_RECORD_LEN);
        return 0;
    }
    // A partial record refuses the whole list: 44 bytes give count 5, and 5 * 8 = 40 does not
    // match. Accepted lengths are thus the multiples of 8 from 8 to 2040.
    if (length != count * DRV_RECORD_LEN) {
        NL_LOG("nl80211: Message length=%u is not an exact multiple of size of %s structure=%zu. Investigate.\n", length,
               what, DRV_RECORD_LEN);
        return 0;
    }
    return count;
}

}  // namespace

// Prefers the 64-bit attribute, cut to its low 32 bits, and falls back to the first four data
// bytes as little-endian. With neither present *value keeps what the caller put there, so preset
// it if that case matters.
int nl80211_radio_param_handler(struct nl_msg* msg, void* arg)
{
    struct nlattr* vtb[REPLY_MAXTYPE + 1] = {};
    if (!parse_generic_reply(msg, vtb)) {
        return NL_SKIP;
    }
    uint32_t* value = static_cast<uint32_t*>(arg);
    if (vtb[REPLY_ATTR_VALUE64] != nullptr) {
        *value = static_cast<uint32_t>(nla_get_u64(vtb[REPLY_ATTR_VALUE64]));
    } else if (vtb[REPLY_ATTR_DATA] != nullptr && nla_len(vtb[REPLY_ATTR_DATA]) >= 4) {
        *value = wire_get_le32(static_cast<const uint8_t*>(nla_data(vtb[REPLY_ATTR_DATA])));
    }
    return NL_SKIP;
}

namespace {

// The exchange's result; the caller logs its own failure line.
int send_list_get(nl80211_global* global, const char* ifname, uint32_t command, nl80211_handler_fn handler,
                  void* val)
{
    // The name is resolved anew for each request, so an interface that was recreated with another
    // index is still found.
    int ifindex = resolve_ifindex(ifname);
    if (ifindex < 0) {
        return -1;
    }
    struct nl_msg* msg = generic_msg(global, ifindex, QON_VENDOR_SUBCMD_GENERIC_GET, command, nullptr, nullptr);
    if (msg == nullptr) {
        return -1;
    }
    return send_and_recv_cmd(global, msg, handler, val);
}

}  // namespace

// ------------------------------------------------------- radio parameters

int nl80211_set_radio_param(struct nl80211_global* global, const char* ifname, uint32_t param, uint32_t value)
{
    int ifindex = resolve_ifindex(ifname);
    if (ifindex < 0) {
        return -1;
    }
    struct nl_msg* msg =
        generic_msg(global, ifindex, QON_VENDOR_SUBCMD_GENERIC_SET, QON_GENERIC_RADIO_PARAM, &param, &value);
    if (msg == nullptr) {
        return -1;
    }
    // No handler is passed because a set needs only the status of the exchange.
    int ret = send_and_recv_cmd(global, msg, nullptr, nullptr);
    if (ret != 0) {
        NL_LOG("nl80211: set radio params failed ret=%d (%s)\n", ret, strerror(-ret));
    }
    return ret;
}

int nl80211_get_radio_param(struct nl80211_global* global, const char* ifname, uint32_t param, uint32_t* value)
{
    int ifindex = resolve_ifindex(ifname);
    if (ifindex < 0) {
        return -1;
    }
    struct nl_msg* msg =
        generic_msg(global, ifindex, QON_VENDOR_SUBCMD_GENERIC_GET, QON_GENERIC_RADIO_PARAM, &param, nullptr);
    if (msg == nullptr) {
        return -1;
    }
    // The handler writes directly into the caller's value, and a 0 return does not prove that it
    // did.
    int ret = send_and_recv_cmd(global, msg, nl80211_radio_param_handler, value);
    if (ret != 0) {
        NL_LOG("nl80211: get radio params failed ret=%d (%s)\n", ret, strerror(-ret));
    }
    return ret;
}

// ------------------------------------------------------------ driver lists

int wifi_pri20_blockchanlist_handler(struct nl_msg* msg, void* arg)
{
    assert(msg != ((void*)0));
    assert(arg != ((void*)0));
    QON_PRI20_BLOCKLIST_T* list = static_cast<QON_PRI20_BLOCKLIST_T*>(arg);
    // Cleared before parsing, so each early return leaves an empty list and not the entries of an
    // earlier reply.
    list->count = 0;
    uint32_t length = 0;
    const uint8_t* data = list_payload(msg, &length);
    if (data == nullptr) {
        return NL_SKIP;
    }
    // Two bytes per frequency, capped at the array size. Below the cap an odd last byte is
    // ignored: 7 bytes give 3 frequencies.
    uint32_t count = length < 2 * QON_MAX_DRV_LIST ? length / 2 : QON_MAX_DRV_LIST;
    for (uint32_t i = 0; i < count; i++) {
        list->freqs[i] = wire_get_le16(data + 2 * i);
    }
    list->count = static_cast<uint8_t>(count);
    return NL_SKIP;
}

int wifi_chan_rf_characterization_info_handler(struct nl_msg* msg, void* arg)
{
    assert(msg != ((void*)0));
    assert(arg != ((void*)0));
    QON_RF_CHAR_INFO_T* info = static_cast<QON_RF_CHAR_INFO_T*>(arg);
    info->count = 0;
    uint32_t length = 0;
    const uint8_t* data = list_payload(msg, &length);
    if (data == nullptr) {
        return NL_SKIP;
    }
    // A malformed length comes back as 0, so the loop does not run and the info stays empty.
    uint32_t count = record_count(length, "RF characterization info");
    for (uint32_t i = 0; i < count && i < QON_MAX_DRV_LIST; i++) {
        const uint8_t* rec = data + DRV_RECORD_LEN * i;
        // Record layout: little-endian u16 at offset 0, single bytes at 2 and 3, little-endian u32
        // at 4. The values are placed by position, so reordering the fields of the entry type
        // would silently mix them up.
        info->entries[i] = {wire_get_le16(rec), rec[2], rec[3], wire_get_le32(rec + 4)};
    }
    // The count must match what the loop stored, so it takes the same cap.
    info->count = static_cast<uint8_t>(count < QON_MAX_DRV_LIST ? count : QON_MAX_DRV_LIST);
    return NL_SKIP;
}

int wifi_offchancac_status_handler(struct nl_msg* msg, void* arg)
{
    assert(msg != ((void*)0));
    assert(arg != ((void*)0));
    QON_OCAC_LIST_T* list = static_cast<QON_OCAC_LIST_T*>(arg);
    list->count = 0;
    uint32_t length = 0;
    const uint8_t* data = list_payload(msg, &length);
    if (data == nullptr) {
        return NL_SKIP;
    }
    uint32_t count = record_count(length, "OCAC channel status list instance");
    if (count == 0) {
        return NL_SKIP;
    }
    // The list owns its entries, and a new reply replaces them. On entry the pointer must
    // therefore be null or a block from the malloc family; an uninitialised list would make this
    // free an arbitrary address.
    free(list->entries);
    list->entries = static_cast<QON_OCAC_ENTRY_T*>(calloc(count, sizeof(QON_OCAC_ENTRY_T)));
    // After a failed allocation the pointer is null and the count is still 0, so the two agree.
    if (list->entries == nullptr) {
        NL_LOG("nl80211: Could not allocate memory for ocac list instance. Investigate.\n");
        return NL_SKIP;
    }
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* rec = data + DRV_RECORD_LEN * i;
        list->entries[i] = {wire_get_le32(rec), wire_get_le32(rec + 4)};
    }
    // Set last, once all entries are filled. The cast loses nothing, since record_count returns at
    // most 255.
    list->count = static_cast<uint8_t>(count);
    return NL_SKIP;
}

// A reply without a usable list still returns 0, with a count of 0. If the request fails before a
// reply arrives the handler has not run, and val keeps its old contents.
int driver_get_wifi_pri20_blockchanlist(struct nl80211_global* global, const char* ifname,
                                        QON_PRI20_BLOCKLIST_T* val)
{
    assert(ifname != ((void*)0));
    assert(val != ((void*)0));
    int ret = send_list_get(global, ifname, QON_GENERIC_PRI20_BLOCKLIST, wifi_pri20_blockchanlist_handler, val);
    if (ret != 0) {
        NL_LOG("nl80211: get command for radio pri20 blocked channel list failed status=%d (%s)\n", ret, strerror(-ret));
    }
    return ret;
}

int driver_get_wifi_chan_rf_characterization_info(struct nl80211_global* global, const char* ifname,
                                                  QON_RF_CHAR_INFO_T* val)
{
    assert(ifname != ((void*)0));
    assert(val != ((void*)0));
    int ret = send_list_get(global, ifname, QON_GENERIC_RF_CHAR_INFO, wifi_chan_rf_characterization_info_handler, val);
    if (ret != 0) {
        NL_LOG("nl80211: get command for radio channel RF characterization info failed status=%d (%s)\n", ret, strerror(-ret));
    }
    return ret;
}

// Unlike the other two lists, this one hands the caller a heap array. val must be initialised
// before the first call, because the handler frees the old entries pointer.
int driver_get_wifi_offchancac_status(struct nl80211_global* global, const char* ifname, QON_OCAC_LIST_T* val)
{
    assert(ifname != ((void*)0));
    assert(val != ((void*)0));
    int ret = send_list_get(global, ifname, QON_GENERIC_OCAC_STATUS, wifi_offchancac_status_handler, val);
    if (ret != 0) {
        NL_LOG("nl80211: get command for off-channel CAC channel list failed status=%d (%s)\n", ret, strerror(-ret));
    }
    return ret;
}

// -------------------------------------------------------------------- RROP

int rropinfo_handler(struct nl_msg* msg, void* arg)
{
    QON_RROP_INFO_T* rropinfo = static_cast<QON_RROP_INFO_T*>(arg);
    assert(rropinfo != ((void*)0));
    // The handler allocates without freeing an older array, so the caller must pass a record whose
    // rtpl is null. The OCAC handler, by contrast, replaces the array it finds.
    assert(rropinfo->rtpl == ((void*)0));
    struct nlattr* tb[QON_NL80211_ATTR_MAX + 1] = {};
    if (nl80211_parse(msg, tb, top_policy()) < 0 || tb[NL80211_ATTR_VENDOR_DATA] == nullptr) {
        return NL_SKIP;
    }
    static policy_table<1> list_policy = policy_table<1>().nested(1);
    struct nlattr* vtb[2] = {};
    if (nla_parse_nested(vtb, 1, tb[NL80211_ATTR_VENDOR_DATA], list_policy.data()) != 0 || vtb[1] == nullptr) {
        return NL_SKIP;
    }
    uint32_t count = 0;
    struct nlattr* entry;
    int rem;
    // First pass: count the entries so that one allocation is large enough for all of them.
    nla_for_each_nested(entry, vtb[1], rem) {
        count++;
    }
    if (count == 0) {
        return NL_SKIP;
    }
    rropinfo->rtpl = static_cast<QON_RTPL_T*>(calloc(count, sizeof(QON_RTPL_T)));
    if (rropinfo->rtpl == nullptr) {
        NL_LOG("nl80211: Failed to allocate memory for RTPL\n");
        return NL_SKIP;
    }
    static policy_table<4> entry_policy = policy_table<4>().u32(2).u32(3).u32(4);
    uint32_t n = 0;
    nla_for_each_nested(entry, vtb[1], rem) {
        struct nlattr* etb[5] = {};
        // An entry missing one of its values is not a record: skipped.
        if (nla_parse_nested(etb, 4, entry, entry_policy.data()) != 0) {
            // An entry that does not parse discards the whole list, including the records already
            // stored. Pointer and count are reset together so that the caller sees no list at all.
            NL_LOG("nl80211: failed to parse RTPL\n");
            free(rropinfo->rtpl);
            rropinfo->rtpl = nullptr;
            rropinfo->num_rtpl = 0;
            return NL_SKIP;
        }
        if (etb[2] == nullptr || etb[3] == nullptr || etb[4] == nullptr) {
            continue;
        }
        // n advances only for complete entries, so the records stay contiguous. Attribute 4 comes
        // first, then 2 and 3, which are reinterpreted as signed: 0xFFFFFFF6 becomes -10.
        rropinfo->rtpl[n++] = {nla_get_u32(etb[4]), static_cast<int32_t>(nla_get_u32(etb[2])),
                               static_cast<int32_t>(nla_get_u32(etb[3]))};
    }
    // May be less than the allocated size: five entries with one incomplete give 4. If all are
    // incomplete this is 0 with rtpl still allocated, so release by the pointer, not by the count.
    rropinfo->num_rtpl = n;
    return NL_SKIP;
}

int nl80211_get_rropinfo(struct nl80211_radio* radio, QON_RROP_INFO_T* rropinfo)
{
    NL_LOG("nl80211: Start vendor get RROP info request\n");
    // This request adds no vendor data, and it uses the index stored in the radio instead of
    // resolving a name.
    struct nl_msg* msg = nl80211_vendor_msg(radio->global, radio->ifindex, QON_VENDOR_SUBCMD_RROP);
    if (msg == nullptr) {
        return -1;
    }
    int ret = send_and_recv_cmd(radio->global, msg, rropinfo_handler, rropinfo);
    if (ret != 0) {
        NL_LOG("nl80211: Vendor get RROP info request failed: ret=%d (%s)\n", ret, strerror(-ret));
    }
    return ret;
}

// ------------------------------------------------------------- set channel

int nl80211_set_channel(struct nl80211_global* global, const struct QON_CHAN_CONFIG_T* config)
{
    if (config == nullptr) {
        NL_LOG("nl80211: chan_config is null\n");
        return -1;
    }
    int ifindex = resolve_ifindex(config->ifname);
    if (ifindex < 0) {
        return -1;
    }
    NL_LOG("nl80211: Send Set channel request on %s\n", config->ifname);
    struct nl_msg* msg = nl80211_vendor_msg(global, ifindex, QON_VENDOR_SUBCMD_CHAN_CONFIG);
    if (msg == nullptr) {
        return -1;
    }
    struct nlattr* data = nl80211_vendor_data_start(msg);
    // From here ok carries the first failure forward: later steps are skipped and one exit below
    // frees the message.
    bool ok = data != nullptr && nla_put_u8(msg, 1, config->reason) == 0;
    struct nlattr* list = ok ? nla_nest_start(msg, 9) : nullptr;
    ok = list != nullptr;
    for (int i = 0; ok && i < config->count; i++) {
        const QON_CHAN_CONFIG_ENTRY_T& e = config->entries[i];
        // The attribute type of each item is its index in the config, starting at 0.
        struct nlattr* item = nla_nest_start(msg, i);
        ok = item != nullptr && nla_put_u32(msg, 10, e.pri_freq) == 0 && nla_put_u32(msg, 11, e.sec_freq) == 0 &&
             nla_put_u8(msg, 8, e.width) == 0 && nla_put_u32(msg, 12, e.cfreq1) == 0 &&
             nla_put_u32(msg, 13, e.cfreq2) == 0 && nla_put_u16(msg, 14, e.puncture_bitmap) == 0;
        // An item left open after a failed put does no harm, as the whole message is then thrown
        // away.
        if (ok) {
            nla_nest_end(msg, item);
        }
    }
    if (!ok) {
        nlmsg_free(msg);
        return -1;
    }
    // Nests are closed from the inside out, so the length of the outer one covers the finished
    // list.
    nla_nest_end(msg, list);
    nla_nest_end(msg, data);
    int ret = send_and_recv_cmd(global, msg, nullptr, nullptr);
    if (ret != 0) {
        NL_LOG("nl80211: set channel failed: ret=%d (%s)\n", ret, strerror(-ret));
    }
    return ret;
}

// -------------------------------------------------------------------- scan

int vendor_scan_cookie_handler(struct nl_msg* msg, void* arg)
{
    struct nlattr* tb[QON_NL80211_ATTR_MAX + 1] = {};
    if (nl80211_parse(msg, tb, top_policy()) < 0 || tb[NL80211_ATTR_VENDOR_DATA] == nullptr) {
        return NL_SKIP;
    }
    // Only attribute 7 is read. Without it the caller's cookie stays as it was, which
    // nl80211_vendor_scan has set to 0.
    static policy_table<13> policy = policy_table<13>().u64(7);
    struct nlattr* vtb[14] = {};
    if (nla_parse_nested(vtb, 13, tb[NL80211_ATTR_VENDOR_DATA], policy.data()) == 0 && vtb[7] != nullptr) {
        *static_cast<uint64_t*>(arg) = nla_get_u64(vtb[7]);
    }
    return NL_SKIP;
}

namespace {

constexpr uint64_t VENDOR_SCAN_TIMEOUT_US = 300000;

bool put_scan_freqs(struct nl_msg* msg, const uint32_t* freqs)
{
    // The driver wants the nested flag on this list (type 0x8002).
    struct nlattr* list = nla_nest_start(msg, 2 | NLA_F_NESTED);
    if (list == nullptr) {
        return false;
    }
    // The list ends at the first 0, and attribute types start at 1: {2412, 5180, 0} puts 2412 as
    // type 1 and 5180 as type 2. A null pointer puts no entries.
    for (int i = 0; freqs != nullptr && freqs[i] != 0; i++) {
        NL_LOG("nl80211: Scan frequency %u MHz\n", freqs[i]);
        if (nla_put_u32(msg, i + 1, freqs[i]) < 0) {
            return false;
        }
    }
    nla_nest_end(msg, list);
    return true;
}

}  // namespace

// Returns the lock already held; the caller keeps it for as long as the returned object lives.
// Without a global there is no mutex to take and the returned lock owns nothing. The mutex is
// recursive, so a thread that holds it can take it again.
std::unique_lock<std::recursive_mutex> nl80211_scan_record_lock(QON_INFO_T* pqon)
{
    nl80211_global* global = pqon->nl80211_radio.global;
    return global != nullptr ? std::unique_lock<std::recursive_mutex>(global->exchange_lock)
                             : std::unique_lock<std::recursive_mutex>();
}

int nl80211_vendor_scan(QON_INFO_T* pqon, const uint32_t* freqs)
{
    NL_LOG("nl80211: Start vendor scan request\n");
    struct nl80211_radio* radio = &pqon->nl80211_radio;
    struct nl_msg* msg = nl80211_vendor_msg(radio->global, radio->ifindex, QON_VENDOR_SUBCMD_SCAN);
    if (msg == nullptr) {
        return -1;
    }
    struct nlattr* data = nl80211_vendor_data_start(msg);
    if (data == nullptr || !put_scan_freqs(msg, freqs) || nla_put_u64(msg, 12, VENDOR_SCAN_TIMEOUT_US) < 0) {
        // One exit for all build failures; put_scan_freqs leaves the freeing to this function.
        nlmsg_free(msg);
        return -1;
    }
    nla_nest_end(msg, data);
    uint64_t cookie = 0;
    // Taken before the request is sent and held until the cookie and state are stored. Otherwise
    // another thread using this lock could see the driver's scan under way while the record still
    // held the previous cookie.
    std::unique_lock<std::recursive_mutex> record = nl80211_scan_record_lock(pqon);
    int ret = send_and_recv_cmd(radio->global, msg, vendor_scan_cookie_handler, &cookie);
    if (ret != 0) {
        NL_LOG("nl80211: Vendor scan trigger failed: ret=%d (%s)\n", ret, strerror(-ret));
        // The lock is released by its destructor, and the scan fields keep their earlier values.
        return ret;
    }
    pqon->scan_cookie = cookie;
    pqon->drv_scan_state = 1;
    qon_set_activity(pqon, QON_ACTIVITY_80211_SCAN);
    record.unlock();
    NL_LOG("nl80211: Vendor scan requested (ret=%d) - scan timeout 30 seconds, scan cookie:0x%llx\n", ret,
           static_cast<unsigned long long>(cookie));
    return 0;
}

// Sends only the standard abort command; scan_cookie and drv_scan_state are not touched here.
int nl80211_abort_scan(QON_INFO_T* pqon)
{
    NL_LOG("nl80211: Abort scan\n");
    struct nl_msg* msg = nl80211_radio_msg(&pqon->nl80211_radio, 0, NL80211_CMD_ABORT_SCAN);
    if (msg == nullptr) {
        return -1;
    }
    int ret = send_and_recv_cmd(pqon->nl80211_radio.global, msg, nullptr, nullptr);
    if (ret != 0) {
        NL_LOG("nl80211: Abort scan failed: ret=%d (%s)\n", ret, strerror(-ret));
    }
    return ret;
}

// -------------------------------------------------------------- regulatory

namespace {

// Shared by the two regulatory getters: each sets the one pointer it wants and leaves the other
// null, and found tells whether the reply held that value.
struct reg_reply {
    char* alpha2;      // 3 bytes, or nullptr
    int* dfs_domain;   // or nullptr
    bool found;
};

int reg_handler(struct nl_msg* msg, void* arg)
{
    reg_reply* reply = static_cast<reg_reply*>(arg);
    static policy_table<QON_NL80211_ATTR_MAX> policy = policy_table<QON_NL80211_ATTR_MAX>().u8(NL80211_ATTR_DFS_REGION);
    struct nlattr* tb[QON_NL80211_ATTR_MAX + 1] = {};
    if (nl80211_parse(msg, tb, policy.data()) < 0) {
        return NL_SKIP;
    }
    if (reply->alpha2 != nullptr && tb[NL80211_ATTR_REG_ALPHA2] != nullptr) {
        // Copies at most two characters and always terminates, which is why three bytes are
        // enough. A 3-byte attribute holding "US" and its terminator gives n = 2, with the NUL at
        // index 2.
        size_t n = static_cast<size_t>(nla_len(tb[NL80211_ATTR_REG_ALPHA2]));
        n = n < 2 ? n : 2;
        memcpy(reply->alpha2, nla_data(tb[NL80211_ATTR_REG_ALPHA2]), n);
        reply->alpha2[n] = '\0';
        reply->found = true;
    }
    if (reply->dfs_domain != nullptr && tb[NL80211_ATTR_DFS_REGION] != nullptr) {
        *reply->dfs_domain = nla_get_u8(tb[NL80211_ATTR_DFS_REGION]);
        reply->found = true;
    }
    return NL_SKIP;
}

int get_reg(struct nl80211_radio* radio, reg_reply* reply)
{
    struct nl_msg* msg = nl80211_radio_msg(radio, 0, NL80211_CMD_GET_REG);
    if (msg == nullptr) {
        return -1;
    }
    return send_and_recv_cmd(radio->global, msg, reg_handler, reply);
}

}  // namespace

int nl80211_get_country_code(struct nl80211_radio* radio, char* alpha2)
{
    NL_LOG("nl80211: get country code\n");
    reg_reply reply = {alpha2, nullptr, false};
    int ret = get_reg(radio, &reply);
    if (ret != 0) {
        NL_LOG("nl80211: get country code failed: ret=%d (%s)\n", ret, strerror(-ret));
    } else if (!reply.found) {
        // Missing information is only logged: the return is still 0 and alpha2 is unchanged.
        NL_LOG("nl80211: No country information available\n");
    }
    return ret;
}

int nl80211_get_dfs_domain(struct nl80211_radio* radio, int* dfs_domain)
{
    NL_LOG("nl80211: get DFS domain code\n");
    reg_reply reply = {nullptr, dfs_domain, false};
    int ret = get_reg(radio, &reply);
    if (ret != 0) {
        NL_LOG("nl80211: get dfs domain code failed: ret=%d (%s)\n", ret, strerror(-ret));
    } else if (!reply.found) {
        // As with the country code, this case returns 0 and leaves *dfs_domain as the caller set
        // it.
        NL_LOG("nl80211: No DFS information available\n");
    }
    return ret;
}

// -------------------------------------------------------- capability event

namespace {

// Three nested levels, each with its own attribute numbers: the event, its channel entries under
// attribute 12, and the power entries of a channel under attribute 15.
constexpr int CAP_MAXTYPE = 15;
constexpr int CAP_CHAN_MAXTYPE = 16;
constexpr int CAP_PWR_MAXTYPE = 3;

bool decode_pcl(QON_CAP_INFO_T* cap, struct nlattr* list)
{
    static policy_table<3> policy = policy_table<3>().u8(2).u32(3);
    struct nlattr* entry;
    int rem;
    nla_for_each_nested(entry, list, rem) {
        struct nlattr* etb[4] = {};
        // Both values are required. One bad entry fails the list and, through decode_scalars, the
        // whole event.
        if (nla_parse_nested(etb, 3, entry, policy.data()) != 0 || etb[2] == nullptr || etb[3] == nullptr) {
            NL_LOG("nl80211: failed to parse PCL info\n");
            return false;
        }
        // Weights and frequencies are pushed together, so equal indexes belong together. Entries
        // beyond the cap are still checked but not stored.
        if (cap->pcl_freqs.size() < QON_CAP_MAX_CHANS) {
            cap->pcl_weights.push_back(nla_get_u8(etb[2]));
            cap->pcl_freqs.push_back(nla_get_u32(etb[3]));
        }
    }
    return true;
}

// The power entries of one channel: false drops the event.
bool decode_chan_powers(QON_CAP_CHAN_PWR_T* pwr, struct nlattr* list, uint8_t* mode)
{
    static policy_table<CAP_PWR_MAXTYPE> policy = policy_table<CAP_PWR_MAXTYPE>().u8(1).u32(3);
    struct nlattr* entry;
    int rem;
    nla_for_each_nested(entry, list, rem) {
        struct nlattr* ptb[CAP_PWR_MAXTYPE + 1] = {};
        if (nla_parse_nested(ptb, CAP_PWR_MAXTYPE, entry, policy.data()) != 0) {
            NL_LOG("nl80211: failed to parse AFC channel info\n");
            return false;
        }
        // An entry without attribute 1 uses the mode of the entry before it. The caller keeps the
        // mode outside its loop, so this carries over from one channel to the next.
        if (ptb[1] != nullptr) {
            *mode = nla_get_u8(ptb[1]);
        }
        // The mode is used as an index into maxregpower below, so a value above 2 must be refused
        // before that write.
        if (*mode > 2) {
            NL_LOG("nl80211: Invalid 6GHz power mode %u", *mode);
            NL_LOG("nl80211: Unable to convert 6GHz power mode to QON internal value");
            return false;
        }
        if (ptb[3] != nullptr) {
            pwr->maxregpower[*mode] = static_cast<int32_t>(nla_get_u32(ptb[3]));
        }
    }
    return true;
}

uint8_t chan_of(uint32_t freq)
{
    int chan = qon_freq_to_chan(freq);
    // Channel fields are 8 bits wide and use 0 for no channel, so a negative result or one such as
    // 300 becomes 0 instead of being truncated to a wrong number.
    return chan > 0 && chan <= 255 ? static_cast<uint8_t>(chan) : 0;
}

// Fills the channel records from attribute 12: false drops the event.
bool decode_chan_info(QON_CAP_INFO_T* cap, struct nlattr* list)
{
    static policy_table<CAP_CHAN_MAXTYPE> policy = policy_table<CAP_CHAN_MAXTYPE>()
                                                       .u32(1).u32(2).u16(3).u32(4).u32(5).u32(6)
                                                       .u8(7).u8(8).u32(11).u32(12).u32(13).u16(14)
                                                       .nested(15).u32(16);
    uint8_t mode = 0;
    // Counts the slots filled, not the entries read, since one entry can fill two.
    int n = 0;
    struct nlattr* entry;
    int rem;
    nla_for_each_nested(entry, list, rem) {
        // Further channels are dropped without failing the event.
        if (n >= QON_CAP_MAX_CHANS) {
            break;
        }
        struct nlattr* ctb[CAP_CHAN_MAXTYPE + 1] = {};
        if (nla_parse_nested(ctb, CAP_CHAN_MAXTYPE, entry, policy.data()) != 0) {
            NL_LOG("nl80211: failed to parse channel info\n");
            return false;
        }
        QON_CAP_CHAN_INFO_T& ci = cap->chan_info[n];
        QON_CAP_CHAN_PWR_T& cp = cap->chan_pwr[n];
        // An absent attribute reads as 0. Use it only for attributes declared u32 in the policy
        // above, because nla_get_u32 reads four bytes without checking.
        auto u32_of = [&](int a) { return ctb[a] != nullptr ? nla_get_u32(ctb[a]) : 0U; };
        // Attribute 1 holds the low half and 11 the high half: 0x10 and 0x1 give 0x100000010. The
        // cast must come before the shift, as a 32-bit value cannot be shifted by 32.
        ci.flags = u32_of(1) | (static_cast<uint64_t>(u32_of(11)) << 32);
        ci.flagext = static_cast<uint16_t>(u32_of(2));
        ci.freq = ctb[3] != nullptr ? nla_get_u16(ctb[3]) : 0;
        ci.ieee = chan_of(ci.freq);
        ci.maxregpower = static_cast<uint8_t>(u32_of(4));
        ci.maxpower = static_cast<uint8_t>(u32_of(5));
        ci.minpower = static_cast<uint8_t>(u32_of(6));
        ci.regclass_id = ctb[7] != nullptr ? nla_get_u8(ctb[7]) : 0;
        ci.antennamax = ctb[8] != nullptr ? nla_get_u8(ctb[8]) : 0;
        ci.seg1 = chan_of(u32_of(12));
        ci.seg2 = chan_of(u32_of(13));
        cp.pwr_modes = ctb[14] != nullptr ? nla_get_u16(ctb[14]) : 0;
        // The power list is mandatory, whereas the other fields fall back to 0.
        if (ctb[15] == nullptr) {
            NL_LOG("nl80211: AFC Channel information missing\n");
            return false;
        }
        if (!decode_chan_powers(&cp, ctb[15], &mode)) {
            return false;
        }
        n++;
        // A channel in two 320 MHz blocks is listed again with the second
        // block's centre.
        if (ctb[16] != nullptr && n < QON_CAP_MAX_CHANS) {
            // ci and cp still refer to the slot before n, so this copies the finished record and
            // changes only seg2. If the first copy took the last slot, the second is left out.
            cap->chan_info[n] = ci;
            cap->chan_info[n].seg2 = chan_of(nla_get_u32(ctb[16]));
            cap->chan_pwr[n] = cp;
            n++;
        }
    }
    return true;
}

bool decode_scalars(QON_CAP_INFO_T* cap, struct nlattr** tb)
{
    cap->reselect_reason = tb[1] != nullptr ? nla_get_u8(tb[1]) : 0;
    // These flags count by presence alone; any payload is ignored.
    cap->spectral_capable = tb[2] != nullptr;
    cap->offload_enabled = tb[3] != nullptr;
    cap->add_chan_stat_supported = tb[4] != nullptr;
    cap->afc_capable = tb[15] != nullptr;
    uint16_t rrop = tb[14] != nullptr ? nla_get_u16(tb[14]) : 0;
    // An unknown value is downgraded to 0, and the event is kept.
    if (rrop > 2) {
        NL_LOG("Warning: Unknown value %hu for RROP availability information. Treating RROP as unavailable.\n", rrop);
        rrop = 0;
    }
    cap->rrop_avail = rrop;
    cap->chan_width = tb[7] != nullptr ? nla_get_u8(tb[7]) : 0;
    cap->phy_mode = tb[9] != nullptr ? nla_get_u32(tb[9]) : 0;
    // All ones marks an absent policy, so it can be told apart from a policy of 0.
    cap->pcl_policy = tb[13] != nullptr ? nla_get_u32(tb[13]) : static_cast<uint32_t>(-1);
    if (tb[10] != nullptr) {
        // The attribute is a packed array of little-endian u32 values. A trailing partial value is
        // ignored: 10 bytes give 2 frequencies.
        size_t count = static_cast<size_t>(nla_len(tb[10])) / 4;
        count = count < QON_CAP_MAX_CHANS ? count : QON_CAP_MAX_CHANS;
        const uint8_t* p = static_cast<const uint8_t*>(nla_data(tb[10]));
        for (size_t i = 0; i < count; i++) {
            cap->freq_list.push_back(wire_get_le32(p + 4 * i));
        }
    }
    // Attribute 11 is optional, but when present it must decode; this is the only way the function
    // fails.
    return tb[11] == nullptr || decode_pcl(cap, tb[11]);
}

}  // namespace

QON_CAP_INFO_T* nl80211_decode_cap_info(const struct nlattr* vendor_data)
{
    // Attributes 2, 3, 4, 10 and 15 have no policy entry: four are tested for presence only, and
    // 10 is read by its own length.
    static policy_table<CAP_MAXTYPE> policy = policy_table<CAP_MAXTYPE>()
                                                  .u8(1).u8(7).u32(9).nested(11).nested(12).u32(13).u16(14);
    struct nlattr* tb[CAP_MAXTYPE + 1] = {};
    if (vendor_data == nullptr ||
        nla_parse_nested(tb, CAP_MAXTYPE, const_cast<struct nlattr*>(vendor_data), policy.data()) != 0) {
        return nullptr;
    }
    // The braces give members without their own initialiser a zero or empty start, so fields the
    // decoders skip are not left indeterminate.
    QON_CAP_INFO_T* cap = new (std::nothrow) QON_CAP_INFO_T{};
    if (cap == nullptr) {
        NL_LOG("nl80211: Failed to allocate memory\n");
        return nullptr;
    }
    bool ok = decode_scalars(cap, tb);
    // The channel list is the one top-level attribute the event cannot do without.
    if (ok && tb[12] == nullptr) {
        NL_LOG("nl80211: Channel information missing\n");
        ok = false;
    }
    if (ok && !decode_chan_info(cap, tb[12])) {
        ok = false;
    }
    if (!ok) {
        // A partly filled record is never returned. On success the caller must release the result
        // with delete, to match new.
        delete cap;
        return nullptr;
    }
    return cap;
}
