/*
 * Sends the driver's spectral-scan vendor commands for a named interface and decodes the replies.
 * Each request function hands spectral_request a sub-command, an optional function that puts
 * attributes and an optional reply handler; the message is built, sent and waited for in that one
 * call, and the handler writes into the caller's record meanwhile. One table links the parameter
 * fields to attribute numbers and drives sending, validation and storing alike. Handlers return
 * NL_SKIP whatever they find, so a result of 0 means the exchange succeeded, not that every field
 * was present: what a reply lacks keeps its earlier value.
 */
#include "driver_nl80211_spectral.h"

#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver_nl80211.h"
#include "drvseam.h"
#include "qon_log.h"

#define NL_LOG(...) qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, __VA_ARGS__)

// Each row pairs a field's byte offset with its attribute number. The numbers jump from 18 to 20,
// so they cannot be derived from the row. A new row is picked up by the policy, the sender and the
// store at once, but its field must be 16 bits wide, as field_at copies two bytes, and its number
// must not exceed QON_SPECTRAL_PARAMS_MAXTYPE, as it indexes arrays of that size plus one.
const qon_spectral_param_attr qon_spectral_param_attrs[] = {
    {offsetof(spectral_params, scan_count), 1},
    {offsetof(spectral_params, scan_period), 2},
    {offsetof(spectral_params, priority), 3},
    {offsetof(spectral_params, fft_size), 4},
    {offsetof(spectral_params, gc_ena), 5},
    {offsetof(spectral_params, restart_ena), 6},
    {offsetof(spectral_params, noise_floor_ref), 7},
    {offsetof(spectral_params, init_delay), 8},
    {offsetof(spectral_params, nb_tone_thr), 9},
    {offsetof(spectral_params, str_bin_thr), 10},
    {offsetof(spectral_params, wb_rpt_mode), 11},
    {offsetof(spectral_params, rssi_rpt_mode), 12},
    {offsetof(spectral_params, rssi_thr), 13},
    {offsetof(spectral_params, pwr_format), 14},
    {offsetof(spectral_params, rpt_mode), 15},
    {offsetof(spectral_params, bin_scale), 16},
    {offsetof(spectral_params, dBm_adj), 17},
    {offsetof(spectral_params, chn_mask), 18},
    {offsetof(spectral_params, fft_period), 20},
    {offsetof(spectral_params, short_report), 21},
};
const size_t qon_spectral_param_attr_count = sizeof(qon_spectral_param_attrs) / sizeof(qon_spectral_param_attrs[0]);

namespace {

// Copies the bytes instead of casting the pointer, which avoids alignment and aliasing trouble.
// The offset must come from the table.
uint16_t field_at(const spectral_params* params, size_t offset)
{
    uint16_t v;
    memcpy(&v, reinterpret_cast<const uint8_t*>(params) + offset, sizeof(v));
    return v;
}

void set_field_at(spectral_params* params, size_t offset, uint16_t v)
{
    memcpy(reinterpret_cast<uint8_t*>(params) + offset, &v, sizeof(v));
}

// N is the highest attribute type, not a count: attribute N itself needs a slot, hence N + 1.
template <size_t N>
using policy_t = std::array<nla_policy, N + 1>;

// Built once on first use; the language makes that initialization safe when several threads arrive
// together, and the array is const afterwards.
const policy_t<QON_SPECTRAL_PARAMS_MAXTYPE>& params_policy()
{
    static const auto p = [] {
        policy_t<QON_SPECTRAL_PARAMS_MAXTYPE> pol{};
        for (size_t i = 0; i < qon_spectral_param_attr_count; i++) {
            // Parameters travel as 32-bit attributes although the record keeps 16 bits.
            pol[qon_spectral_param_attrs[i].attr].type = NLA_U32;
        }
        pol[QON_SPECTRAL_ATTR_SCAN_COOKIE].type = NLA_U64;
        return pol;
    }();
    return p;
}

// The vendor data of a reply parsed with maxtype N: false (after the
// perror line when asked) when the reply carries none or it does not parse.
template <size_t N>
bool parse_vendor_data(struct nl_msg* msg, struct nlattr** tb, const nla_policy* policy, bool report_missing)
{
    // May start uninitialized: it is read only after a successful parse, which fills every slot.
    struct nlattr* top[QON_NL80211_ATTR_MAX + 1];
    if (nl80211_parse(msg, top, nullptr) < 0 || top[NL80211_ATTR_VENDOR_DATA] == nullptr) {
        // perror appends whatever errno holds at that moment, so its suffix need not describe the
        // missing attribute.
        if (report_missing) {
            perror("vendor data attribute not present in nl_msg");
        }
        return false;
    }
    // tb is filled only when this point is reached, so callers must look at it only after a true
    // result.
    return nla_parse_nested(tb, N, top[NL80211_ATTR_VENDOR_DATA], policy) >= 0;
}

// The interface index of ifname, or 0 after a log line.
int ifindex_of(const char* ifname)
{
    // 0 is not a valid interface index, so it can stand for failure here and in spectral_request.
    int ifindex = static_cast<int>(drvseam_if_nametoindex(ifname));
    if (ifindex == 0) {
        NL_LOG("nl80211: if_nametoindex() failed\n");
    }
    return ifindex;
}

// A spectral sub-command with no vendor data, or with the vendor data that
// fill() puts (false abandons the request); sent and its failure logged.
int spectral_request(struct nl80211_global* global, const char* ifname, uint32_t subcmd, const char* before,
                     const char* failed, bool (*fill)(struct nl_msg*, const void*), const void* fill_arg,
                     nl80211_handler_fn handler, void* arg)
{
    // The failures before sending all return -1; from the exchange on, the result is that of
    // send_and_recv_cmd.
    if (global == nullptr) {
        return -1;
    }
    int ifindex = ifindex_of(ifname);
    if (ifindex == 0) {
        return -1;
    }
    struct nl_msg* msg = nl80211_vendor_msg(global, ifindex, subcmd);
    if (msg == nullptr) {
        return -1;
    }
    // Without fill the message carries no vendor-data attribute at all, rather than an empty one.
    if (fill != nullptr) {
        struct nlattr* data = nl80211_vendor_data_start(msg);
        // The message still belongs to this function here, so it is freed on the way out. Leaving
        // the nest open does no harm, since the whole message is thrown away.
        if (data == nullptr || !fill(msg, fill_arg)) {
            nlmsg_free(msg);
            return -1;
        }
        // Closing the nest writes its final length; without it the receiver would not see the
        // attributes as part of the vendor data.
        nla_nest_end(msg, data);
    }
    NL_LOG("%s", before);
    // Takes over the message and frees it on success and failure, so it must not be touched
    // afterwards. The call blocks until the exchange ends and the handler runs inside it, which is
    // why callers can pass addresses of their locals as arg.
    int ret = send_and_recv_cmd(global, msg, handler, arg);
    if (ret != 0) {
        // Errors are negative, so the sign is flipped for strerror: -12 is logged as the text for
        // error 12, out of memory.
        NL_LOG("nl80211: %s failed ret=%d (%s)\n", failed, ret, strerror(-ret));
    }
    return ret;
}

// The start sub-command serves both for scanning and for configuring; the request type put here
// tells the driver which is meant.
bool put_start(struct nl_msg* msg, const void* /*arg*/)
{
    return nla_put_u32(msg, QON_SPECTRAL_ATTR_REQUEST_TYPE, QON_SPECTRAL_REQ_SCAN) == 0;
}

// Sends every field of the table, with no notion of "unset": a caller that wants to change one
// value must fill in the others too, for instance from driver_nl80211_get_spectral_params.
bool put_params(struct nl_msg* msg, const void* arg)
{
    return nla_put_u32(msg, QON_SPECTRAL_ATTR_REQUEST_TYPE, QON_SPECTRAL_REQ_CONFIG) == 0 &&
           nl80211_spectral_params_put(msg, static_cast<const spectral_params*>(arg)) == 0;
}

// Same request type as put_params, but with the level as the only setting, so no parameter is sent
// along.
bool put_debug_level(struct nl_msg* msg, const void* arg)
{
    return nla_put_u32(msg, QON_SPECTRAL_ATTR_REQUEST_TYPE, QON_SPECTRAL_REQ_CONFIG) == 0 &&
           nla_put_u32(msg, QON_SPECTRAL_ATTR_DEBUG_LEVEL, *static_cast<const uint32_t*>(arg)) == 0;
}

}  // namespace

// Widens each 16-bit field to a 32-bit attribute. On -1 the message already holds the attributes
// put before the failure and should be discarded, as spectral_request does.
int nl80211_spectral_params_put(struct nl_msg* msg, const spectral_params* params)
{
    for (size_t i = 0; i < qon_spectral_param_attr_count; i++) {
        const qon_spectral_param_attr& a = qon_spectral_param_attrs[i];
        if (nla_put_u32(msg, a.attr, field_at(params, a.offset)) < 0) {
            return -1;
        }
    }
    return 0;
}

// tb must have been parsed with QON_SPECTRAL_PARAMS_MAXTYPE, so that every attribute number in the
// table is a valid index.
void nl80211_spectral_params_store(struct nlattr* const* tb, spectral_params* params)
{
    for (size_t i = 0; i < qon_spectral_param_attr_count; i++) {
        const qon_spectral_param_attr& a = qon_spectral_param_attrs[i];
        if (tb[a.attr] != nullptr) {
            // Keeps the low 16 bits: 300 is stored as 300, but 65537 as 1.
            set_field_at(params, a.offset, static_cast<uint16_t>(nla_get_u32(tb[a.attr])));
        }
    }
}

// ----------------------------------------------------------------- replies

int nl80211_spectral_cookie_handler(struct nl_msg* msg, void* arg)
{
    assert(arg != nullptr);
    struct nlattr* tb[QON_SPECTRAL_PARAMS_MAXTYPE + 1];
    // A reply without a cookie is accepted silently, hence false for the report; the caller's
    // value then stays as it was.
    if (parse_vendor_data<QON_SPECTRAL_PARAMS_MAXTYPE>(msg, tb, params_policy().data(), false) &&
        tb[QON_SPECTRAL_ATTR_SCAN_COOKIE] != nullptr) {
        *static_cast<uint64_t*>(arg) = nla_get_u64(tb[QON_SPECTRAL_ATTR_SCAN_COOKIE]);
    }
    return NL_SKIP;
}

int nl80211_spectral_params_handler(struct nl_msg* msg, void* arg)
{
    assert(arg != nullptr);
    struct nlattr* tb[QON_SPECTRAL_PARAMS_MAXTYPE + 1];
    if (parse_vendor_data<QON_SPECTRAL_PARAMS_MAXTYPE>(msg, tb, params_policy().data(), true)) {
        nl80211_spectral_params_store(tb, static_cast<spectral_params*>(arg));
    }
    return NL_SKIP;
}

int nl80211_spectral_caps_handler(struct nl_msg* msg, void* arg)
{
    assert(arg != nullptr);
    static const auto policy = [] {
        policy_t<QON_SPECTRAL_CAPS_MAXTYPE> p{};
        // Relies on the four capability flags having consecutive numbers from PHYDIAG to ADVANCED;
        // the loop over flags below does too.
        for (int flag = QON_SPECTRAL_CAP_PHYDIAG; flag <= QON_SPECTRAL_CAP_ADVANCED; flag++) {
            p[flag].type = NLA_FLAG;
        }
        p[QON_SPECTRAL_CAP_HW_GEN].type = NLA_U32;
        return p;
    }();
    struct nlattr* tb[QON_SPECTRAL_CAPS_MAXTYPE + 1];
    if (!parse_vendor_data<QON_SPECTRAL_CAPS_MAXTYPE>(msg, tb, policy.data(), true)) {
        return NL_SKIP;
    }
    auto* caps = static_cast<spectral_caps*>(arg);
    // The order must follow the attribute numbers, since entry i belongs to
    // QON_SPECTRAL_CAP_PHYDIAG + i.
    uint8_t* flags[] = {&caps->phy_diag_cap, &caps->radar_cap, &caps->spectral_cap, &caps->advanced_spectral_cap};
    for (int i = 0; i < 4; i++) {
        // A netlink flag has no payload; being present is its value. A missing flag does not write
        // 0, so a 1 already in the record survives.
        if (tb[QON_SPECTRAL_CAP_PHYDIAG + i] != nullptr) {
            *flags[i] = 1;
        }
    }
    if (tb[QON_SPECTRAL_CAP_HW_GEN] != nullptr) {
        caps->hw_gen = nla_get_u32(tb[QON_SPECTRAL_CAP_HW_GEN]);
    }
    return NL_SKIP;
}

int nl80211_spectral_status_handler(struct nl_msg* msg, void* arg)
{
    assert(arg != nullptr);
    static const auto policy = [] {
        policy_t<QON_SPECTRAL_STATUS_MAXTYPE> p{};
        p[QON_SPECTRAL_STATUS_ENABLED].type = NLA_FLAG;
        p[QON_SPECTRAL_STATUS_ACTIVE].type = NLA_FLAG;
        return p;
    }();
    struct nlattr* tb[QON_SPECTRAL_STATUS_MAXTYPE + 1];
    if (!parse_vendor_data<QON_SPECTRAL_STATUS_MAXTYPE>(msg, tb, policy.data(), true)) {
        return NL_SKIP;
    }
    // Both fields are only ever set to 1 here. To read "off" from a missing flag, the record must
    // be zeroed before the request.
    auto* status = static_cast<qon_spectral_status*>(arg);
    if (tb[QON_SPECTRAL_STATUS_ENABLED] != nullptr) {
        status->enabled = 1;
    }
    if (tb[QON_SPECTRAL_STATUS_ACTIVE] != nullptr) {
        status->active = 1;
    }
    return NL_SKIP;
}

// ---------------------------------------------------------------- requests

int driver_nl80211_start_spectral_scan(struct nl80211_global* global, const char* ifname)
{
    uint64_t cookie = 0;   // the driver's, not kept
    return spectral_request(global, ifname, QON_VENDOR_SUBCMD_SPECTRAL_START,
                            "nl80211: Start Spectral scan request\n",
                            "start Spectral scan", put_start, nullptr,
                            nl80211_spectral_cookie_handler, &cookie);
}

// Carries no vendor data and expects no reply payload; the driver's ack or error is the whole
// answer.
int driver_nl80211_stop_spectral_scan(struct nl80211_global* global, const char* ifname)
{
    return spectral_request(global, ifname, QON_VENDOR_SUBCMD_SPECTRAL_STOP, "nl80211: Stopping Spectral scan\n",
                            "stop Spectral scan", nullptr, nullptr, nullptr, nullptr);
}

// Shares the start sub-command with driver_nl80211_start_spectral_scan; the request type put by
// put_params sets the two apart. params must not be NULL, as its fields are read while the message
// is built.
int driver_nl80211_set_spectral_params(struct nl80211_global* global, const char* ifname,
                                       const spectral_params* params)
{
    uint64_t cookie = 0;
    return spectral_request(global, ifname, QON_VENDOR_SUBCMD_SPECTRAL_START, "nl80211: Setting Spectral params\n",
                            "set Spectral params", put_params, params,
                            nl80211_spectral_cookie_handler, &cookie);
}

// level is this call's own copy, and its address stays valid because the request finishes before
// the function returns.
int driver_nl80211_set_spectral_debug_level(struct nl80211_global* global, const char* ifname, uint32_t level)
{
    return spectral_request(global, ifname, QON_VENDOR_SUBCMD_SPECTRAL_START,
                            "nl80211: Setting Spectral debug level\n",
                            "set Spectral debug level", put_debug_level, &level,
                            nullptr, nullptr);
}

// params is input as well as output: it is read first, so it must not be NULL, and parameters
// missing from the reply keep the values the caller put there.
int driver_nl80211_get_spectral_params(struct nl80211_global* global, const char* ifname, spectral_params* params)
{
    // Decoded into a copy, so a failed request leaves the caller's record alone.
    spectral_params got = *params;
    int ret = spectral_request(global, ifname, QON_VENDOR_SUBCMD_SPECTRAL_GET_CONFIG,
                               "nl80211: Getting Spectral params\n",
                               "get Spectral params", nullptr, nullptr,
                               nl80211_spectral_params_handler, &got);
    if (ret == 0) {
        *params = got;
    }
    return ret;
}

int driver_nl80211_get_spectral_caps(struct nl80211_global* global, const char* ifname, spectral_caps* caps)
{
    // Starts from the caller's values, and the handler does not clear flags, so zero the record
    // first to learn what the driver reports now.
    spectral_caps got = *caps;
    int ret = spectral_request(global, ifname, QON_VENDOR_SUBCMD_SPECTRAL_GET_CAPABILITY,
                               "nl80211: Getting Spectral capabilities\n",
                               "get Spectral capabilities", nullptr, nullptr,
                               nl80211_spectral_caps_handler, &got);
    if (ret == 0) {
        *caps = got;
    }
    return ret;
}

// Unlike the two getters above, this one lets the handler write straight into the caller's record,
// so a reply decoded before a later error remains visible there.
int driver_nl80211_get_spectral_status(struct nl80211_global* global, const char* ifname,
                                       qon_spectral_status* status)
{
    return spectral_request(global, ifname, QON_VENDOR_SUBCMD_SPECTRAL_GET_STATUS,
                            "nl80211: Getting Spectral scan status\n",
                            "get Spectral status", nullptr, nullptr,
                            nl80211_spectral_status_handler, status);
}
