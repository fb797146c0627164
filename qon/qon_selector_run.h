// A selection from start to result: the radio's preparation, the width
// fallback chain per band, the 6 GHz power modes, the choice between the
// radio's candidate bands, and the scan-and-select run.
#ifndef QON_SELECTOR_RUN_H
#define QON_SELECTOR_RUN_H

#include <cstdint>

#include "qon_selector.h"
#include "qon_types.h"

// Prepares a radio for a selection (channel lists from the driver, DFS
// domain, IEEE channel data, the driver told that the daemon selects):
// 1 when ready, 0 otherwise.
int qon_selector_init(QON_INFO_T* pqon);

// Which of two best channels is better: 0 A, 1 B, 2 both unusable, 3 equal,
// 4 no radio.
int qon_compare_best_chans(QON_INFO_T* pqon, int32_t band, int32_t chan_a, uint16_t usab_a, int32_t chan_b,
                           uint16_t usab_b);

// The best channel of a band from `width` down the fallback chain (in
// server mode `width` only), for the power mode in selresults: 0 with
// selresults filled, or -1.
int qon_select_home_channel_perband_per_pwrmode(QON_INFO_T* pqon, int32_t band, int32_t width,
                                                QON_SELRESULT_T* selresults);

// The same over the 6 GHz power modes an AFC-capable radio may use.
int qon_select_home_channel_perband(QON_INFO_T* pqon, int32_t band, int32_t width,
                                    QON_SELRESULT_T* selresults_perband);

// The best of the radio's candidate bands: 0 with selresults filled, or -1.
int qon_select_home_channel_multiband(QON_INFO_T* pqon, int32_t width, QON_SELRESULT_T* selresults);

// Makes a selection's result the radio's best channel, width and band
// (the caller holds qon_selection_lock).
void qon_store_best_selection(QON_INFO_T* pqon, const QON_SELRESULT_T& result);

// Prepares, scans and selects on one radio; with apply set the chosen
// channel is configured on every VAP. 0 done, 1 nothing to do, 2 the scan
// was cancelled, 3 failure.
int qon_scan_and_select_channel(QON_INFO_T* pqon, int apply);

// The spectral sweep a 2.4 GHz selection asks for, when the driver tells
// the radio's spectral capabilities. Without them the selection goes on
// without spectral verdicts (said once): 1 when the selection may go on,
// else 0.
int qon_selection_spectral_scan(QON_INFO_T* pqon, int restore_channel);

#endif
