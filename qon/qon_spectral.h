// The spectral side of qon: the socket on which the driver's spectral
// sample messages arrive, and a radio's preparation for spectral scans.
#ifndef QON_SPECTRAL_H
#define QON_SPECTRAL_H

#include "qon_types.h"

// Receive buffer of the spectral socket, netlink header included.
constexpr int QON_SPECTRAL_BUF_LEN = 3044;

// Opens and binds the spectral socket with its receive buffer, once:
// 1 when it is open, 0 on failure (spectral_sock then stays -1, so the next
// call tries again).
int qon_open_spectral_sock(QON_DEV_T* pdev);

// Closes the socket (-1 afterwards) and frees its receive buffer.
void qon_close_spectral_sock(QON_DEV_T* pdev);

// Prepares a radio for spectral scans: its radio name must be known and
// the spectral socket open. 1, or -1.
int qon_prepare_radio_spectral(QON_DEV_T* pdev, QON_INFO_T* pqon);

// Interference bits of a channel (QON_CHANNEL_T::intf_flags) that a
// classifier result carries over.
constexpr uint32_t QON_SPECTRAL_INTF_BITS = 0x7F;

// Reference-counted enlargement of the spectral socket's receive buffer for
// a scan, and its end (the default comes back when the last user ends and
// only if it was enlarged). 1, or 0.
int qon_init_spectral_nlsock_operation(QON_DEV_T* pdev);
int qon_deinit_spectral_nlsock_operation(QON_DEV_T* pdev);

// Start and stop of the driver's spectral scan of a radio, with the receive
// buffer around it. 1, or 0 (a failed start holds no buffer reference).
int start_spectral_scan(QON_INFO_T* pqon);
int stop_spectral_scan(QON_INFO_T* pqon);

// Saves the driver's spectral parameters and applies the scan's (priority,
// FFT size, restart), and puts the saved ones back; they strictly alternate.
// 1, or 0.
int qon_configure_spectral_params(QON_INFO_T* pqon);
int qon_restore_spectral_params(QON_INFO_T* pqon);

// Reads one message from the spectral socket and dispatches it, for pqon
// or (NULL) the radio whose address the message names. 0 only for a
// message without the driver's signature or for no known radio; messages
// from anyone but the driver, or shorter than their record, are dropped.
int qon_handle_spectral_data(QON_DEV_T* pdev, QON_INFO_T* pqon);

// The socket has one reader at a time: a sweep takes it from the main loop
// before its driver scan starts (the loop stops watching it; a read of the
// loop in progress ends first) and gives it back when it ends.
void qon_spectral_hand_to_sweep(QON_DEV_T* pdev);
void qon_spectral_hand_back(QON_DEV_T* pdev);

// Classifies a sample and marks its 2.4 GHz channel. Always 0.
int qon_process_spectral_msg(QON_INFO_T* pqon, spectral_samp_msg* msg);

// Not built: prints so and answers 0.
int qon_is_spectral_active();

#endif
