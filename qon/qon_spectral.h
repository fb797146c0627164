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

#endif
