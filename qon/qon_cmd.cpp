// The client protocol: the dispatcher, the common request steps, the
// handlers and the reply builders. Replies are written byte by byte,
// little-endian, whatever the host's order.
#include "qon_cmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qon_log.h"
#include "qon_socket.h"
#include "qon_utils.h"
#include "wire.h"

// ------------------------------------------------------------ reply sending

namespace {

struct reply_kind {
    uint8_t type;
    const char* builder;   // for the allocation failure line
    const char* record;
};

// Allocates the exact reply (header, status, then `tail`), sends it to `to`
// and frees it: 1 when it left whole.
int send_reply(QON_DEV_T* pdev, const QON_PEER_T* to, const reply_kind& kind, uint8_t transaction_id,
               uint8_t status, const uint8_t* tail, uint32_t tail_len)
{
    uint32_t len = QON_STATUS_RSP_LEN + tail_len;
    auto* msg = static_cast<uint8_t*>(malloc(len));
    if (msg == nullptr) {
        fprintf(stderr, "%s: Unable to allocate buffer for %s\n", kind.builder, kind.record);
        return 0;
    }
    msg[0] = kind.type;
    msg[1] = transaction_id;
    wire_put_le(msg + 2, len, 2);   // a ranked reply longer than 65535 keeps the low 16 bits
    msg[4] = status;
    if (tail_len > 0) {
        memcpy(msg + QON_STATUS_RSP_LEN, tail, tail_len);
    }
    int sent = qon_send_reply(pdev, to, msg, len);
    free(msg);
    return sent == static_cast<int>(len) ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------- reply builders

int qon_channel_selection_mode_rsp(QON_DEV_T* pdev, const QON_PEER_T* to, uint8_t transaction_id, uint8_t status)
{
    static const reply_kind kind{SET_CHANNEL_SELECTION_MODE_RSP, __func__, "SET_CHANNEL_SELECTION_MODE_RSP_T"};
    return send_reply(pdev, to, kind, transaction_id, status, nullptr, 0);
}

int qon_get_ranked_channels_rsp(QON_DEV_T* pdev, const QON_PEER_T* to, uint8_t transaction_id, uint8_t status,
                                uint8_t num_channels, const uint8_t* entries, uint32_t entries_len)
{
    static const reply_kind kind{GET_RANKED_CHANNELS_RSP, __func__, "GET_RANKED_CHANNELS_RSP_T"};
    auto* tail = static_cast<uint8_t*>(malloc(1 + entries_len));
    if (tail == nullptr) {
        fprintf(stderr, "%s: Unable to allocate buffer for %s\n", kind.builder, kind.record);
        return 0;
    }
    tail[0] = num_channels;
    if (entries_len > 0) {
        memcpy(tail + 1, entries, entries_len);
    }
    int ok = send_reply(pdev, to, kind, transaction_id, status, tail, 1 + entries_len);
    free(tail);
    return ok;
}

int qon_exclude_channel_rsp(QON_DEV_T* pdev, const QON_PEER_T* to, uint8_t transaction_id, uint8_t status)
{
    static const reply_kind kind{EXCLUDE_CHANNEL_RSP, __func__, "EXCLUDE_CHANNEL_RSP_T"};
    return send_reply(pdev, to, kind, transaction_id, status, nullptr, 0);
}

int qon_penalize_channels_by_ssid_rsp(QON_DEV_T* pdev, const QON_PEER_T* to, uint8_t transaction_id,
                                      uint8_t status)
{
    static const reply_kind kind{PENALIZE_CHANNELS_BY_SSID_RSP, __func__, "PENALIZE_CHANNELS_BY_SSID_RSP_T"};
    return send_reply(pdev, to, kind, transaction_id, status, nullptr, 0);
}

int qon_get_state_rsp(QON_DEV_T* pdev, const QON_PEER_T* to, uint8_t transaction_id, uint8_t status, uint8_t state)
{
    static const reply_kind kind{GET_STATE_RSP, __func__, "GET_STATE_RSP_T"};
    return send_reply(pdev, to, kind, transaction_id, status, &state, 1);
}

int qon_cancel_scan_rsp(QON_DEV_T* pdev, const QON_PEER_T* to, uint8_t transaction_id, uint8_t status)
{
    static const reply_kind kind{CANCEL_SCAN_RSP, __func__, "CANCEL_SCAN_RSP_T"};
    return send_reply(pdev, to, kind, transaction_id, status, nullptr, 0);
}

int qon_channel_set_rsp(QON_DEV_T* pdev, const QON_PEER_T* to, uint8_t transaction_id, uint8_t status)
{
    static const reply_kind kind{CHANNEL_SET_RSP, __func__, "CHANNEL_SET_RSP_T"};
    return send_reply(pdev, to, kind, transaction_id, status, nullptr, 0);
}

QON_PEER_T qon_request_sender(const QON_DEV_T* pdev)
{
    QON_PEER_T peer{};
    peer.addr = pdev->peer_addr;
    peer.len = pdev->is_udp ? pdev->peer_addr_len : 0;
    return peer;
}

// ----------------------------------------------------- common request steps

namespace {

// A request being handled: the bytes (zero past what was received) and the
// header and common fields read from them.
struct request_t {
    const uint8_t* buf;
    uint8_t transaction_id;
    uint16_t msg_len;
    uint8_t band;
    uint8_t channel_config;
    QON_PEER_T from;
};

// The reply a refused request gets: the status and no data.
using refuse_fn = int (*)(QON_DEV_T* pdev, const QON_PEER_T* to, uint8_t transaction_id, uint8_t status);

int refuse_ranked(QON_DEV_T* pdev, const QON_PEER_T* to, uint8_t transaction_id, uint8_t status)
{
    return qon_get_ranked_channels_rsp(pdev, to, transaction_id, status, 0, nullptr, 0);
}

int refuse_state(QON_DEV_T* pdev, const QON_PEER_T* to, uint8_t transaction_id, uint8_t status)
{
    return qon_get_state_rsp(pdev, to, transaction_id, status, QON_STATE_NOT_RUNNING);
}

request_t read_request(const QON_DEV_T* pdev, const uint8_t* buf)
{
    request_t rq{};
    rq.buf = buf;
    rq.transaction_id = buf[1];
    rq.msg_len = wire_get_le16(buf + 2);
    rq.band = buf[QON_REQ_OFF_BAND];
    rq.channel_config = buf[QON_REQ_OFF_CHANNEL_CONFIG];
    rq.from = qon_request_sender(pdev);
    return rq;
}

void reply(QON_DEV_T* pdev, const request_t& rq, refuse_fn fn, uint8_t status)
{
    fn(pdev, &rq.from, rq.transaction_id, status);
}

// Exact-length test of the common steps.
int length_is(QON_DEV_T* pdev, const request_t& rq, refuse_fn fn, uint32_t expected)
{
    if (rq.msg_len == expected) {
        return 1;
    }
    qon_log("qon : %s %d Invalid message length %u sent by peer. Expected %u\n", __func__, __LINE__,
            static_cast<unsigned>(rq.msg_len), static_cast<unsigned>(expected));
    reply(pdev, rq, fn, QON_STATUS_INVALID);
    return 0;
}

void log_common_fields(const request_t& rq)
{
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "band = %u\n", static_cast<unsigned>(rq.band));
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "channelConfig = %u\n", static_cast<unsigned>(rq.channel_config));
}

// Band and channelConfig range tests of the common steps.
int common_fields_valid(QON_DEV_T* pdev, const request_t& rq, refuse_fn fn)
{
    if (rq.band > QON_BAND_6G) {
        qon_log("qon : %s %d Invalid band %u sent by peer.\n", __func__, __LINE__, static_cast<unsigned>(rq.band));
        reply(pdev, rq, fn, QON_STATUS_INVALID);
        return 0;
    }
    if (rq.channel_config > QON_CH_BW_320) {
        qon_log("qon : %s %d Invalid channelConfig %u sent by peer.\n", __func__, __LINE__,
                static_cast<unsigned>(rq.channel_config));
        reply(pdev, rq, fn, QON_STATUS_INVALID);
        return 0;
    }
    return 1;
}

constexpr int RADIO_LOOKUP_ERROR = -1;
constexpr int RADIO_NOT_FOUND = -2;

// The first radio whose one candidate band is `band`. A radio whose bands
// cannot be told ends the lookup with an error (255 already sent), even if
// a later radio would serve the band.
int find_radio_for_band(QON_DEV_T* pdev, const request_t& rq, refuse_fn fn)
{
    int num_radios = pdev->pconf.num_radios < QON_MAX_RADIOS ? pdev->pconf.num_radios : QON_MAX_RADIOS;
    for (int i = 0; i < num_radios; i++) {
        const QON_INFO_T* pqon = &pdev->radio[i];
        int n = qon_get_num_candidate_bands(pqon);
        if (n < 0) {
            qon_log("qon : %s %d Error when trying to retrieve the number of candidate bands\n\n", __func__,
                    __LINE__);
            reply(pdev, rq, fn, QON_STATUS_FAILURE);
            return RADIO_LOOKUP_ERROR;
        }
        if (n == 0) {
            continue;
        }
        if (n > 1) {
            qon_log("qon : %s %d Multi-band scenarios not handled\n\n", __func__, __LINE__);
            reply(pdev, rq, fn, QON_STATUS_FAILURE);
            return RADIO_LOOKUP_ERROR;
        }
        int32_t band = qon_get_single_candidate_band(pqon);
        if (band == QON_BAND_INVALID) {
            qon_log("qon : %s %d Error when trying to retrieve single candidate band\n\n", __func__, __LINE__);
            reply(pdev, rq, fn, QON_STATUS_FAILURE);
            return RADIO_LOOKUP_ERROR;
        }
        if (band == rq.band) {
            return i;
        }
    }
    return RADIO_NOT_FOUND;
}

}  // namespace

// ----------------------------------------------------------------- handlers

void qon_handle_channel_selection_mode_req(QON_DEV_T* pdev, const uint8_t* buf)
{
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "Received SET_CHANNEL_SELECTION_MODE_REQ\n");
    const request_t rq = read_request(pdev, buf);
    refuse_fn fn = qon_channel_selection_mode_rsp;
    if (!length_is(pdev, rq, fn, SET_CHANNEL_SELECTION_MODE_REQ_LEN)) {
        return;
    }
    uint8_t selection_mode = buf[QON_REQ_OFF_BODY];
    uint8_t home_channel = buf[QON_REQ_OFF_BODY + 1];
    log_common_fields(rq);
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "selectionMode = %u\n", static_cast<unsigned>(selection_mode));
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "homeChannel = %u\n", static_cast<unsigned>(home_channel));
    if (!common_fields_valid(pdev, rq, fn)) {
        return;
    }
    if (selection_mode > 3) {
        QON_ERR("Invalid selectionMode %u sent by peer.\n", static_cast<unsigned>(selection_mode));
        reply(pdev, rq, fn, QON_STATUS_INVALID);
        return;
    }
    int idx = find_radio_for_band(pdev, rq, fn);
    if (idx == RADIO_LOOKUP_ERROR) {
        return;
    }
    if (idx == RADIO_NOT_FOUND) {
        QON_ERR("Unsupported band used in request by peer\n");
        reply(pdev, rq, fn, QON_STATUS_INVALID);
        return;
    }
    QON_INFO_T* pqon = &pdev->radio[idx];
    if (home_channel != 0 && qon_get_chan_idx(&pqon->chlist, home_channel) < 0) {
        QON_ERR("Invalid homeChannel %u sent by peer.\n", static_cast<unsigned>(home_channel));
        reply(pdev, rq, fn, QON_STATUS_INVALID);
        return;
    }
    // Takes effect at the next selection; nothing is configured now.
    pqon->channel_width = rq.channel_config;
    pqon->home_channel = home_channel;
    pqon->sel_mode = selection_mode;
    reply(pdev, rq, fn, QON_STATUS_SUCCESS);
}

void qon_handle_get_state_req(QON_DEV_T* pdev, const uint8_t* buf)
{
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "Received GET_STATE_REQ\n");
    const request_t rq = read_request(pdev, buf);
    refuse_fn fn = refuse_state;
    if (!length_is(pdev, rq, fn, GET_STATE_REQ_LEN)) {
        return;
    }
    log_common_fields(rq);
    if (!common_fields_valid(pdev, rq, fn)) {
        return;
    }
    int idx = find_radio_for_band(pdev, rq, fn);
    if (idx == RADIO_LOOKUP_ERROR) {
        return;
    }
    if (idx == RADIO_NOT_FOUND) {
        // Before the loop runs no band is served yet: that is not an error.
        if (pdev->loop_running) {
            QON_ERR("Info for unsupported band requested by peer\n");
            reply(pdev, rq, fn, QON_STATUS_INVALID);
        } else {
            reply(pdev, rq, fn, QON_STATUS_SUCCESS);
        }
        return;
    }
    int32_t activity = __atomic_load_n(&pdev->radio[idx].activity_state, __ATOMIC_RELAXED);
    uint8_t state = QON_STATE_NOT_RUNNING;
    if (activity == QON_ACTIVITY_SPECTRAL_SCAN || activity == QON_ACTIVITY_80211_SCAN) {
        state = static_cast<uint8_t>(activity);
    } else if (pdev->loop_running) {
        state = QON_STATE_IDLE;
    }
    qon_get_state_rsp(pdev, &rq.from, rq.transaction_id, QON_STATUS_SUCCESS, state);
}

namespace {

// Requests whose service comes with a later build are refused plainly,
// never answered with a made-up success.
void refuse_unavailable(QON_DEV_T* pdev, const uint8_t* buf, const char* name, refuse_fn fn)
{
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "Received %s\n", name);
    const request_t rq = read_request(pdev, buf);
    qon_log("qon : %s %d %s is not available in this build\n", __func__, __LINE__, name);
    reply(pdev, rq, fn, QON_STATUS_FAILURE);
}

}  // namespace

void qon_handle_get_ranked_channels_req(QON_DEV_T* pdev, const uint8_t* buf)
{
    refuse_unavailable(pdev, buf, "GET_RANKED_CHANNELS_REQ", refuse_ranked);
}

void qon_handle_exclude_channel_req(QON_DEV_T* pdev, const uint8_t* buf)
{
    refuse_unavailable(pdev, buf, "EXCLUDE_CHANNEL_REQ", qon_exclude_channel_rsp);
}

void qon_handle_penalize_channels_by_ssid_req(QON_DEV_T* pdev, const uint8_t* buf)
{
    refuse_unavailable(pdev, buf, "PENALIZE_CHANNELS_BY_SSID_REQ", qon_penalize_channels_by_ssid_rsp);
}

void qon_handle_cancel_scan_req(QON_DEV_T* pdev, const uint8_t* buf)
{
    refuse_unavailable(pdev, buf, "CANCEL_SCAN_REQ", qon_cancel_scan_rsp);
}

void qon_handle_channel_set_req(QON_DEV_T* pdev, const uint8_t* buf)
{
    refuse_unavailable(pdev, buf, "CHANNEL_SET_REQ", qon_channel_set_rsp);
}

// --------------------------------------------------------------- dispatcher

namespace {

using handler_fn = void (*)(QON_DEV_T* pdev, const uint8_t* buf);

// Handler of each request code; replies (odd codes) and unknown codes have
// none.
handler_fn handler_for(uint8_t code)
{
    switch (code) {
    case SET_CHANNEL_SELECTION_MODE_REQ:
        return qon_handle_channel_selection_mode_req;
    case GET_RANKED_CHANNELS_REQ:
        return qon_handle_get_ranked_channels_req;
    case EXCLUDE_CHANNEL_REQ:
        return qon_handle_exclude_channel_req;
    case PENALIZE_CHANNELS_BY_SSID_REQ:
        return qon_handle_penalize_channels_by_ssid_req;
    case GET_STATE_REQ:
        return qon_handle_get_state_req;
    case CANCEL_SCAN_REQ:
        return qon_handle_cancel_scan_req;
    case CHANNEL_SET_REQ:
        return qon_handle_channel_set_req;
    default:
        return nullptr;
    }
}

}  // namespace

int qon_parse_client_cmd(QON_DEV_T* pdev, const uint8_t* buf, uint32_t len)
{
    if (len < QON_MSG_HDR_LEN) {
        QON_ERR("Size of command (%u) lesser than minimum expected (%u)\n", static_cast<unsigned>(len),
                static_cast<unsigned>(QON_MSG_HDR_LEN));
        QON_ERR("Cannot process command or send any reply\n");
        return 0;
    }
    handler_fn handle = handler_for(buf[0]);
    if (handle == nullptr) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "Invalid Command\n");
        return 0;
    }
    // Handlers read fixed offsets: bytes past what was received read as 0.
    uint8_t request[QON_SERVER_BUF_LEN] = {};
    memcpy(request, buf, len < sizeof(request) ? len : sizeof(request));
    handle(pdev, request);
    return 1;
}
