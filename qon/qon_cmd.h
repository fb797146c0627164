// The client protocol of qon: the dispatcher of received requests, the
// request handlers and the reply builders.
#ifndef QON_CMD_H
#define QON_CMD_H

#include <cstdint>

#include "qon_cmd_proto.h"
#include "qon_types.h"

// Checks the header of a received request and runs its handler: 1 when a
// known request was handled (its reply sent, or to be sent by a worker),
// 0 when nothing is answered (too short, unknown code).
int qon_parse_client_cmd(QON_DEV_T* pdev, const uint8_t* buf, uint32_t len);

// Request handlers, run on the main thread. `buf` holds at least
// QON_SERVER_BUF_LEN bytes: the request, then zeros.
void qon_handle_channel_selection_mode_req(QON_DEV_T* pdev, const uint8_t* buf);
void qon_handle_get_ranked_channels_req(QON_DEV_T* pdev, const uint8_t* buf);
void qon_handle_exclude_channel_req(QON_DEV_T* pdev, const uint8_t* buf);
void qon_handle_penalize_channels_by_ssid_req(QON_DEV_T* pdev, const uint8_t* buf);
void qon_handle_get_state_req(QON_DEV_T* pdev, const uint8_t* buf);
void qon_handle_cancel_scan_req(QON_DEV_T* pdev, const uint8_t* buf);
void qon_handle_channel_set_req(QON_DEV_T* pdev, const uint8_t* buf);

// The sender of the request being handled (the last datagram's sender).
QON_PEER_T qon_request_sender(const QON_DEV_T* pdev);

// Reply builders: 1 when the reply was sent whole, 0 otherwise. `to` is the
// requester (UDP); over TCP the connected client gets the reply.
int qon_channel_selection_mode_rsp(QON_DEV_T* pdev, const QON_PEER_T* to, uint8_t transaction_id, uint8_t status);
int qon_get_ranked_channels_rsp(QON_DEV_T* pdev, const QON_PEER_T* to, uint8_t transaction_id, uint8_t status,
                                 uint8_t num_channels, const uint8_t* entries, uint32_t entries_len);
int qon_exclude_channel_rsp(QON_DEV_T* pdev, const QON_PEER_T* to, uint8_t transaction_id, uint8_t status);
int qon_penalize_channels_by_ssid_rsp(QON_DEV_T* pdev, const QON_PEER_T* to, uint8_t transaction_id,
                                      uint8_t status);
int qon_get_state_rsp(QON_DEV_T* pdev, const QON_PEER_T* to, uint8_t transaction_id, uint8_t status, uint8_t state);
int qon_cancel_scan_rsp(QON_DEV_T* pdev, const QON_PEER_T* to, uint8_t transaction_id, uint8_t status);
int qon_channel_set_rsp(QON_DEV_T* pdev, const QON_PEER_T* to, uint8_t transaction_id, uint8_t status);

#endif
