// The client protocol: the dispatcher, the common request steps, the
// handlers and the reply builders. Replies are written byte by byte,
// little-endian, whatever the host's order.
#include "qon_cmd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qon_chanset.h"
#include "qon_log.h"
#include "qon_scan_job.h"
#include "qon_radio.h"
#include "qon_scan_job.h"
#include "qon_selector.h"
#include "qon_selector_run.h"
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

// What differs between the requests in the steps they share: the name, the
// refusal, the length test, the field lines, the field tests made before
// the radio lookup and the answer when no radio serves the band.
struct request_def {
    const char* name;
    refuse_fn refuse;
    int (*length_ok)(const request_t& rq);     // logs a mismatch
    void (*log_fields)(const request_t& rq);   // after band and channelConfig
    int (*fields_ok)(const request_t& rq);     // logs a refusal; nullptr: none
    void (*no_radio)(QON_DEV_T* pdev, const request_t& rq);
    // For requests answered at once from the serving radio: the status.
    uint8_t (*decide)(QON_INFO_T* pqon, const request_t& rq);
};

void reply(QON_DEV_T* pdev, const request_t& rq, refuse_fn fn, uint8_t status)
{
    fn(pdev, &rq.from, rq.transaction_id, status);
}

int length_mismatch(const request_t& rq, uint32_t expected)
{
    qon_log("qon : %s %d Invalid message length %u sent by peer. Expected %u\n", __func__, __LINE__,
            static_cast<unsigned>(rq.msg_len), static_cast<unsigned>(expected));
    return 0;
}

template <uint32_t LEN>
int length_is(const request_t& rq)
{
    return rq.msg_len == LEN ? 1 : length_mismatch(rq, LEN);
}

int ranked_length_ok(const request_t& rq)
{
    if (rq.msg_len == GET_RANKED_CHANNELS_REQ_LEN) {
        return 1;
    }
    qon_log("qon : %s %d Invalid message length %u sent by peer. Expected %u\n\n", __func__, __LINE__,
            static_cast<unsigned>(rq.msg_len), static_cast<unsigned>(GET_RANKED_CHANNELS_REQ_LEN));
    return 0;
}

uint8_t exclude_num_channels(const request_t& rq)
{
    return rq.buf[QON_REQ_OFF_BODY];
}

int exclude_length_ok(const request_t& rq)
{
    if (rq.msg_len < EXCLUDE_CHANNEL_REQ_MIN_LEN) {
        qon_log("qon : %s %d Invalid message length %u sent by peer. Expected at least %u\n", __func__, __LINE__,
                static_cast<unsigned>(rq.msg_len), static_cast<unsigned>(EXCLUDE_CHANNEL_REQ_MIN_LEN));
        return 0;
    }
    uint32_t expected = EXCLUDE_CHANNEL_REQ_MIN_LEN + exclude_num_channels(rq);
    return rq.msg_len == expected ? 1 : length_mismatch(rq, expected);
}

// Band and channelConfig range tests of the common steps.
int common_fields_ok(const request_t& rq)
{
    if (rq.band > QON_BAND_6G) {
        qon_log("qon : %s %d Invalid band %u sent by peer.\n", __func__, __LINE__, static_cast<unsigned>(rq.band));
        return 0;
    }
    if (rq.channel_config > QON_CH_BW_320) {
        qon_log("qon : %s %d Invalid channelConfig %u sent by peer.\n", __func__, __LINE__,
                static_cast<unsigned>(rq.channel_config));
        return 0;
    }
    return 1;
}

constexpr int RADIO_LOOKUP_ERROR = -1;
constexpr int RADIO_NOT_FOUND = -2;

// The first radio whose one candidate band is the request's. A radio whose
// bands cannot be told ends the lookup with an error, even if a later radio
// would serve the band. A scanner thread may be rebuilding a radio's bands
// meanwhile, hence the lock.
int find_radio_for_band(QON_DEV_T* pdev, const request_t& rq)
{
    qon_candidate_lock hold;
    int num_radios = pdev->pconf.num_radios < QON_MAX_RADIOS ? pdev->pconf.num_radios : QON_MAX_RADIOS;
    for (int i = 0; i < num_radios; i++) {
        const QON_INFO_T* pqon = &pdev->radio[i];
        int n = qon_get_num_candidate_bands(pqon);
        if (n < 0) {
            qon_log("qon : %s %d Error when trying to retrieve the number of candidate bands\n\n", __func__,
                    __LINE__);
            return RADIO_LOOKUP_ERROR;
        }
        if (n == 0) {
            continue;
        }
        if (n > 1) {
            qon_log("qon : %s %d Multi-band scenarios not handled\n\n", __func__, __LINE__);
            return RADIO_LOOKUP_ERROR;
        }
        int32_t band = qon_get_single_candidate_band(pqon);
        if (band == QON_BAND_INVALID) {
            qon_log("qon : %s %d Error when trying to retrieve single candidate band\n\n", __func__, __LINE__);
            return RADIO_LOOKUP_ERROR;
        }
        if (band == rq.band) {
            return i;
        }
    }
    return RADIO_NOT_FOUND;
}

// The steps every handler takes first, in their order. Returns the serving
// radio, or nullptr when the request has been answered already.
QON_INFO_T* begin_request(QON_DEV_T* pdev, const uint8_t* buf, const request_def& def, request_t* rq)
{
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "Received %s\n", def.name);
    rq->buf = buf;
    rq->transaction_id = buf[1];
    rq->msg_len = wire_get_le16(buf + 2);
    rq->band = buf[QON_REQ_OFF_BAND];
    rq->channel_config = buf[QON_REQ_OFF_CHANNEL_CONFIG];
    rq->from = qon_request_sender(pdev);
    if (!def.length_ok(*rq)) {
        reply(pdev, *rq, def.refuse, QON_STATUS_INVALID);
        return nullptr;
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "band = %u\n", static_cast<unsigned>(rq->band));
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "channelConfig = %u\n", static_cast<unsigned>(rq->channel_config));
    if (def.log_fields != nullptr) {
        def.log_fields(*rq);
    }
    if (!common_fields_ok(*rq) || (def.fields_ok != nullptr && !def.fields_ok(*rq))) {
        reply(pdev, *rq, def.refuse, QON_STATUS_INVALID);
        return nullptr;
    }
    int idx = find_radio_for_band(pdev, *rq);
    if (idx == RADIO_LOOKUP_ERROR) {
        reply(pdev, *rq, def.refuse, QON_STATUS_FAILURE);
        return nullptr;
    }
    if (idx == RADIO_NOT_FOUND) {
        def.no_radio(pdev, *rq);
        return nullptr;
    }
    return &pdev->radio[idx];
}

// A request answered at once: the common steps, then the status its
// decision gives on the serving radio.
void answer_from_radio(QON_DEV_T* pdev, const uint8_t* buf, const request_def& def)
{
    request_t rq;
    QON_INFO_T* pqon = begin_request(pdev, buf, def, &rq);
    if (pqon != nullptr) {
        reply(pdev, rq, def.refuse, def.decide(pqon, rq));
    }
}

// The usual answer when no radio serves the band.
void info_for_unsupported_band(QON_DEV_T* pdev, const request_t& rq, refuse_fn fn)
{
    qon_log("qon : %s %d Info for unsupported band requested by peer\n", __func__, __LINE__);
    reply(pdev, rq, fn, QON_STATUS_INVALID);
}

// deviceName of GET_RANKED_CHANNELS_REQ and CHANNEL_SET_REQ: 16 bytes from
// the body, of which at most 15 count.
void read_device_name(const request_t& rq, char* name)
{
    memcpy(name, rq.buf + QON_REQ_OFF_BODY, QON_IFNAME_LEN);
    name[QON_IFNAME_LEN - 1] = '\0';
}

// A client's name as a log line shows it: non-printable bytes escaped.
struct shown_name {
    char text[4 * QON_IFNAME_LEN + 1];
    explicit shown_name(const char* name)
    {
        qon_escape_text(text, sizeof(text), reinterpret_cast<const uint8_t*>(name),
                        static_cast<unsigned>(strnlen(name, QON_IFNAME_LEN)));
    }
};

void log_device_name(const request_t& rq)
{
    char name[QON_IFNAME_LEN];
    read_device_name(rq, name);
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "deviceName = %s\n", shown_name(name).text);
}


}  // namespace

// ------------------------------------------------- channel-selection mode

namespace {

void log_mode_fields(const request_t& rq)
{
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "selectionMode = %u\n", static_cast<unsigned>(rq.buf[6]));
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "homeChannel = %u\n", static_cast<unsigned>(rq.buf[7]));
}

int mode_fields_ok(const request_t& rq)
{
    if (rq.buf[6] > 3) {
        QON_ERR("Invalid selectionMode %u sent by peer.\n", static_cast<unsigned>(rq.buf[6]));
        return 0;
    }
    return 1;
}

void mode_no_radio(QON_DEV_T* pdev, const request_t& rq)
{
    QON_ERR("Unsupported band used in request by peer\n");
    reply(pdev, rq, qon_channel_selection_mode_rsp, QON_STATUS_INVALID);
}

const request_def mode_def{"SET_CHANNEL_SELECTION_MODE_REQ", qon_channel_selection_mode_rsp,
                           length_is<SET_CHANNEL_SELECTION_MODE_REQ_LEN>, log_mode_fields, mode_fields_ok,
                           mode_no_radio, nullptr};

}  // namespace

void qon_handle_channel_selection_mode_req(QON_DEV_T* pdev, const uint8_t* buf)
{
    request_t rq;
    QON_INFO_T* pqon = begin_request(pdev, buf, mode_def, &rq);
    if (pqon == nullptr) {
        return;
    }
    uint8_t selection_mode = buf[6];
    uint8_t home_channel = buf[7];
    if (home_channel != 0 && qon_get_chan_idx(&pqon->chlist, home_channel) < 0) {
        QON_ERR("Invalid homeChannel %u sent by peer.\n", static_cast<unsigned>(home_channel));
        reply(pdev, rq, mode_def.refuse, QON_STATUS_INVALID);
        return;
    }
    // Takes effect at the next selection; nothing is configured now.
    {
        qon_selection_lock hold;
        pqon->channel_width = rq.channel_config;
        pqon->home_channel = home_channel;
        pqon->sel_mode = selection_mode;
    }
    reply(pdev, rq, mode_def.refuse, QON_STATUS_SUCCESS);
}

// ------------------------------------------------------------ ranked channels

namespace {

constexpr uint32_t RANKED_OFF_SCAN_TYPE = 22;
constexpr uint32_t RANKED_OFF_MAX_CHANNELS = 23;
constexpr uint32_t RANKED_OFF_MAX_APS = 24;

void log_ranked_fields(const request_t& rq)
{
    log_device_name(rq);
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "scanType = %u\n", static_cast<unsigned>(rq.buf[RANKED_OFF_SCAN_TYPE]));
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "maxChannels = %u\n",
            static_cast<unsigned>(rq.buf[RANKED_OFF_MAX_CHANNELS]));
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "maxAPsPerChannel = %u\n",
            static_cast<unsigned>(rq.buf[RANKED_OFF_MAX_APS]));
}

void ranked_no_radio(QON_DEV_T* pdev, const request_t& rq)
{
    QON_ERR("Invalid band %u sent by peer\n", static_cast<unsigned>(rq.band));
    reply(pdev, rq, refuse_ranked, QON_STATUS_INVALID);
}

const request_def ranked_def{"GET_RANKED_CHANNELS_REQ", refuse_ranked, ranked_length_ok, log_ranked_fields,
                             nullptr, ranked_no_radio, nullptr};

// The request's own tests once its radio is known: the status to refuse
// with, or QON_STATUS_SUCCESS to go on.
uint8_t ranked_request_refusal(QON_INFO_T* pqon, const request_t& rq, const char* device_name)
{
    int present = 0;
    if (!qon_is_dev_ifname_present(pqon, device_name, &present)) {
        QON_ERR("Error while trying to determine if deviceName %s sent by  peer is valid for configured band %u\n",
                shown_name(device_name).text, static_cast<unsigned>(rq.band));
        return QON_STATUS_FAILURE;
    }
    if (!present) {
        QON_ERR("deviceName %s sent by peer is not valid\n", shown_name(device_name).text);
        return QON_STATUS_INVALID;
    }
    uint8_t scan_type = rq.buf[RANKED_OFF_SCAN_TYPE];
    if (scan_type > 3) {
        QON_ERR("Invalid scanType %u sent by peer.\n", static_cast<unsigned>(scan_type));
        return QON_STATUS_INVALID;
    }
    // A width the radio cannot carry would only fail every selection of
    // the job: refuse it here.
    if (!qon_selector_width_fits(rq.band, pqon->phy_spec, rq.channel_config)) {
        QON_ERR("channelConfig %u sent by peer cannot be used on band %u by this radio\n",
                static_cast<unsigned>(rq.channel_config), static_cast<unsigned>(rq.band));
        return QON_STATUS_INVALID;
    }
    if (qon_get_scan_running(pqon)) {
        QON_ERR("Scan for band %u sent by peer already in progress.\n", static_cast<unsigned>(rq.band));
        return QON_STATUS_SCAN_IN_PROGRESS;
    }
    return QON_STATUS_SUCCESS;
}

}  // namespace

void qon_handle_get_ranked_channels_req(QON_DEV_T* pdev, const uint8_t* buf)
{
    request_t rq;
    QON_INFO_T* pqon = begin_request(pdev, buf, ranked_def, &rq);
    if (pqon == nullptr) {
        return;
    }
    char device_name[QON_IFNAME_LEN];
    read_device_name(rq, device_name);
    uint8_t refusal = ranked_request_refusal(pqon, rq, device_name);
    if (refusal != QON_STATUS_SUCCESS) {
        reply(pdev, rq, refuse_ranked, refusal);
        return;
    }
    pqon->channel_width = rq.channel_config;
    pqon->scan_type = buf[RANKED_OFF_SCAN_TYPE];
    pqon->max_channels = buf[RANKED_OFF_MAX_CHANNELS];
    pqon->max_aps_per_channel = buf[RANKED_OFF_MAX_APS];
    pqon->scan_transaction_id = rq.transaction_id;
    pqon->scan_peer = rq.from;   // the job answers whoever asked, not the latest sender
    char old_dev_ifname[QON_IFNAME_LEN];
    memcpy(old_dev_ifname, pqon->dev_ifname, sizeof(old_dev_ifname));
    qon_strlcpy(pqon->dev_ifname, device_name, sizeof(pqon->dev_ifname));
    if (qon_start_scan_job(pqon) != 1) {
        QON_ERR("Could not start scanner thread\n");
        memcpy(pqon->dev_ifname, old_dev_ifname, sizeof(pqon->dev_ifname));
        reply(pdev, rq, refuse_ranked, QON_STATUS_FAILURE);
    }
    // Otherwise the scanner thread answers when the job ends.
}

// ---------------------------------------------------------- exclude channels

namespace {

void log_exclude_fields(const request_t& rq)
{
    unsigned n = exclude_num_channels(rq);
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "numChannels = %u\n", n);
    // "%u," per channel, the last comma left out: at most 255 x 4 bytes.
    char list[4 * 255 + 1] = "";
    size_t at = 0;
    for (unsigned i = 0; i < n; i++) {
        at += static_cast<size_t>(snprintf(list + at, sizeof(list) - at, "%u,", rq.buf[7 + i]));
    }
    if (at > 0) {
        list[at - 1] = '\0';
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "channelList: %s\n", list);
}

void exclude_no_radio(QON_DEV_T* pdev, const request_t& rq)
{
    QON_ERR("Unsupported band sent in request by peer\n");
    reply(pdev, rq, qon_exclude_channel_rsp, QON_STATUS_INVALID);
}


// The tests that come before re-running the selection on the last scan, for
// both the exclude and the penalise requests: 0 to go on, else the status.
uint8_t reselection_refusal(QON_INFO_T* pqon, const request_t& rq)
{
    if (qon_get_scan_running(pqon)) {
        if (rq.buf[0] == EXCLUDE_CHANNEL_REQ) {
            QON_ERR("Scan for band %u sent by peer is in progress\n", static_cast<unsigned>(rq.band));
        } else {
            QON_ERR("Scan for band %u sent by peer is in progress.\n", static_cast<unsigned>(rq.band));
        }
        return QON_STATUS_SCAN_IN_PROGRESS;
    }
    if (!pqon->scan_results_valid) {
        QON_ERR("No previous scan results available for band %u sent by peer\n", static_cast<unsigned>(rq.band));
        return QON_STATUS_FAILURE;
    }
    return QON_STATUS_SUCCESS;
}

uint8_t band_feature_refusal(const request_t& rq)
{
    if (rq.band == QON_BAND_6G) {
        QON_ERR("This feature is available only for 2.4 and 5 GHz\n");
        return QON_STATUS_FAILURE;
    }
    return QON_STATUS_SUCCESS;
}

// The selection again on the last scan's data, without a new scan.
void reselect_on_last_scan(QON_INFO_T* pqon)
{
    pqon->scan_type = 0;
    qon_scan_and_select_channel(pqon, 0);
}

uint8_t exclude_channels(QON_INFO_T* pqon, const request_t& rq)
{
    uint8_t refusal = reselection_refusal(pqon, rq);
    if (refusal == QON_STATUS_SUCCESS) {
        refusal = band_feature_refusal(rq);
    }
    if (refusal != QON_STATUS_SUCCESS) {
        return refusal;
    }
    unsigned n = exclude_num_channels(rq);
    if (n == 0) {
        QON_ERR("Expecting non-zero value for numChannels\n");
        return QON_STATUS_INVALID;
    }
    QON_BAND_INFO_T* info = &pqon->band_info[rq.band];
    const uint8_t* channels = rq.buf + 7;
    for (unsigned i = 0; i < n; i++) {
        if (qon_get_chan_idx(&info->chlist, channels[i]) < 0) {
            QON_ERR("Invalid channel %u sent by peer\n", static_cast<unsigned>(channels[i]));
            return QON_STATUS_INVALID;
        }
    }
    // Exclusions add up over requests until a selection with a new scan
    // resets them.
    for (unsigned i = 0; i < n; i++) {
        info->chan_ctrl[channels[i]].excluded = 1;
    }
    reselect_on_last_scan(pqon);
    return QON_STATUS_SUCCESS;
}

const request_def exclude_def{"EXCLUDE_CHANNEL_REQ", qon_exclude_channel_rsp, exclude_length_ok,
                              log_exclude_fields, nullptr, exclude_no_radio, exclude_channels};

}  // namespace

void qon_handle_exclude_channel_req(QON_DEV_T* pdev, const uint8_t* buf)
{
    answer_from_radio(pdev, buf, exclude_def);
}

// ---------------------------------------------------------- penalise by SSID

namespace {

constexpr uint32_t PENALIZE_OFF_SSID_LEN = 6;
constexpr uint32_t PENALIZE_OFF_SSID = 7;
constexpr uint32_t PENALIZE_OFF_BASELINE = 39;

void log_penalize_fields(const request_t& rq)
{
    const uint8_t* ssid = rq.buf + PENALIZE_OFF_SSID;
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "ssidLen = %u\n", static_cast<unsigned>(rq.buf[PENALIZE_OFF_SSID_LEN]));
    // Every one of the 32 bytes: a zero as the two characters \0, any other
    // byte that is not printable escaped, so network text cannot disturb
    // the log.
    char text[QON_SSID_LEN * 4 + 1] = "";
    size_t at = 0;
    for (int i = 0; i < QON_SSID_LEN; i++) {
        char one[5];
        if (ssid[i] == 0) {
            memcpy(one, "\\0", 3);
        } else {
            qon_escape_text(one, sizeof(one), ssid + i, 1);
        }
        at += static_cast<size_t>(snprintf(text + at, sizeof(text) - at, "%s", one));
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND,
            "ssid (\\0: NULL or Actual \\0. See hexdump for disambiguation): %s\n", text);
    char hex[QON_SSID_LEN * 3 + 1] = "";
    for (int i = 0; i < QON_SSID_LEN; i++) {
        snprintf(hex + 3 * i, sizeof(hex) - 3 * i, "%02X ", ssid[i]);
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "ssid hexdump: %s\n", hex);
    qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "baselineUsability = %u\n",
            static_cast<unsigned>(wire_get_le16(rq.buf + PENALIZE_OFF_BASELINE)));
}

int penalize_fields_ok(const request_t& rq)
{
    if (rq.buf[PENALIZE_OFF_SSID_LEN] > QON_SSID_LEN) {
        QON_ERR("Invalid ssidLen %u sent by peer.\n", static_cast<unsigned>(rq.buf[PENALIZE_OFF_SSID_LEN]));
        return 0;
    }
    return 1;
}

void penalize_no_radio(QON_DEV_T* pdev, const request_t& rq)
{
    info_for_unsupported_band(pdev, rq, qon_penalize_channels_by_ssid_rsp);
}


bool ssid_in_scan_list(const QON_INFO_T* pqon, const uint8_t* ssid, uint8_t len)
{
    for (const QON_SCAN_ENTRY_T& e : pqon->slist.elem) {
        if (e.is_valid && e.ssid_length == len && memcmp(e.ssid, ssid, len) == 0) {
            return true;
        }
    }
    return false;
}

// Caps the channels of every BSS whose 32 SSID bytes are the request's
// (the client pads with zeros): the number of channels capped.
int cap_channels_of_ssid(QON_INFO_T* pqon, int32_t band, const uint8_t* ssid, uint16_t baseline)
{
    QON_BAND_INFO_T* info = &pqon->band_info[band];
    int count = info->chlist.count < QON_MAX_CHANNELS ? info->chlist.count : QON_MAX_CHANNELS;
    int capped = 0;
    for (const QON_SCAN_ENTRY_T& e : pqon->slist.elem) {
        if (!e.is_valid || memcmp(e.ssid, ssid, QON_SSID_LEN) != 0) {
            continue;
        }
        for (int i = 0; i < count; i++) {
            int32_t chan = info->chlist.ch[i].chan_num;
            if (chan == e.channel && chan > 0 && chan < QON_MAX_CHANNELS) {
                qon_dbg(QON_LOG_MAJOR, QON_MOD_COMMAND, "Penalizing channel %d\n", chan);
                info->chan_ctrl[chan].baseline_usability = baseline;
                capped++;
            }
        }
    }
    return capped;
}

uint8_t penalize_channels(QON_INFO_T* pqon, const request_t& rq)
{
    uint8_t refusal = reselection_refusal(pqon, rq);
    if (refusal != QON_STATUS_SUCCESS) {
        return refusal;
    }
    const uint8_t* ssid = rq.buf + PENALIZE_OFF_SSID;
    if (!ssid_in_scan_list(pqon, ssid, rq.buf[PENALIZE_OFF_SSID_LEN])) {
        QON_ERR("SSID sent by peer not found in scan results\n");
        return QON_STATUS_SSID_NOT_FOUND;
    }
    refusal = band_feature_refusal(rq);
    if (refusal != QON_STATUS_SUCCESS) {
        return refusal;
    }
    if (cap_channels_of_ssid(pqon, rq.band, ssid, wire_get_le16(rq.buf + PENALIZE_OFF_BASELINE)) == 0) {
        QON_ERR("SSID sent by peer not found in scanned channels for band %u\n", static_cast<unsigned>(rq.band));
        return QON_STATUS_INVALID;
    }
    reselect_on_last_scan(pqon);
    return QON_STATUS_SUCCESS;
}

const request_def penalize_def{"PENALIZE_CHANNELS_BY_SSID_REQ", qon_penalize_channels_by_ssid_rsp,
                               length_is<PENALIZE_CHANNELS_BY_SSID_REQ_LEN>, log_penalize_fields,
                               penalize_fields_ok, penalize_no_radio, penalize_channels};

}  // namespace

void qon_handle_penalize_channels_by_ssid_req(QON_DEV_T* pdev, const uint8_t* buf)
{
    answer_from_radio(pdev, buf, penalize_def);
}

// --------------------------------------------------------------------- state

namespace {

// Before the loop runs no band is served yet: that is not an error.
void state_no_radio(QON_DEV_T* pdev, const request_t& rq)
{
    if (pdev->loop_running) {
        info_for_unsupported_band(pdev, rq, refuse_state);
    } else {
        reply(pdev, rq, refuse_state, QON_STATUS_SUCCESS);
    }
}

const request_def state_def{"GET_STATE_REQ", refuse_state, length_is<GET_STATE_REQ_LEN>, nullptr, nullptr,
                            state_no_radio, nullptr};

}  // namespace

void qon_handle_get_state_req(QON_DEV_T* pdev, const uint8_t* buf)
{
    request_t rq;
    QON_INFO_T* pqon = begin_request(pdev, buf, state_def, &rq);
    if (pqon == nullptr) {
        return;
    }
    int32_t activity = __atomic_load_n(&pqon->activity_state, __ATOMIC_RELAXED);
    uint8_t state = QON_STATE_NOT_RUNNING;
    if (activity == QON_ACTIVITY_SPECTRAL_SCAN || activity == QON_ACTIVITY_80211_SCAN) {
        state = static_cast<uint8_t>(activity);
    } else if (pdev->loop_running) {
        state = QON_STATE_IDLE;
    }
    qon_get_state_rsp(pdev, &rq.from, rq.transaction_id, QON_STATUS_SUCCESS, state);
}

// --------------------------------------------------------------- cancel scan

namespace {

void cancel_no_radio(QON_DEV_T* pdev, const request_t& rq)
{
    info_for_unsupported_band(pdev, rq, qon_cancel_scan_rsp);
}


// Asks the running job to stop; the job then answers its own request with
// status 4.
uint8_t cancel_scan(QON_INFO_T* pqon, const request_t& rq)
{
    qon_scan_lock hold(pqon);
    if (!pqon->scan_running) {
        QON_ERR("No scan in progress for band %u sent by peer\n", static_cast<unsigned>(rq.band));
        return QON_STATUS_FAILURE;
    }
    if (pqon->scan_done) {
        QON_ERR("802.11 channel scan already completed for band %u sent by peer\n", static_cast<unsigned>(rq.band));
        return QON_STATUS_FAILURE;
    }
    pqon->scan_cancel = 1;
    return QON_STATUS_SUCCESS;
}

const request_def cancel_def{"CANCEL_SCAN_REQ", qon_cancel_scan_rsp, length_is<CANCEL_SCAN_REQ_LEN>, nullptr,
                             nullptr, cancel_no_radio, cancel_scan};

}  // namespace

void qon_handle_cancel_scan_req(QON_DEV_T* pdev, const uint8_t* buf)
{
    answer_from_radio(pdev, buf, cancel_def);
}

// --------------------------------------------------------------- channel set

namespace {

const request_def chanset_def{"CHANNEL_SET_REQ", qon_channel_set_rsp, length_is<CHANNEL_SET_REQ_LEN>,
                              log_device_name, nullptr,
                              [](QON_DEV_T* pdev, const request_t& rq) {
                                  info_for_unsupported_band(pdev, rq, qon_channel_set_rsp);
                              }, nullptr};

}  // namespace

void qon_handle_channel_set_req(QON_DEV_T* pdev, const uint8_t* buf)
{
    request_t rq;
    QON_INFO_T* pqon = begin_request(pdev, buf, chanset_def, &rq);
    if (pqon == nullptr) {
        return;
    }
    char device_name[QON_IFNAME_LEN];
    read_device_name(rq, device_name);
    if (!qon_is_vap_name(device_name)) {
        QON_ERR("deviceName %s sent by peer is not a valid 802.11 VAP name\n", shown_name(device_name).text);
        reply(pdev, rq, chanset_def.refuse, QON_STATUS_INVALID);
        return;
    }
    auto* job = static_cast<QON_CHANSET_JOB_T*>(calloc(1, sizeof(QON_CHANSET_JOB_T)));
    if (job == nullptr) {
        QON_ERR("Could not allocate memory for channel set job\n");
        reply(pdev, rq, chanset_def.refuse, QON_STATUS_FAILURE);
        return;
    }
    // The job carries its own VAP name: the radio's dev_ifname stays what
    // discovery chose, whatever a scan job is doing with it.
    qon_strlcpy(job->deviceName, device_name, sizeof(job->deviceName));
    job->transactionId = rq.transaction_id;
    job->peer = rq.from;
    job->expiry = qon_now_ms() + QON_CHANSET_EXPIRY_MS;
    if (!qon_chanset_submit(pqon, job)) {
        free(job);
        QON_ERR("Could not activate channel set thread\n");
        reply(pdev, rq, chanset_def.refuse, QON_STATUS_FAILURE);
    }
    // Otherwise the channel-set thread answers.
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
