// A scan job: one ranked-channels request run on the radio's detached
// scanner thread (scan, select, rank), answered to its requester, with the
// end told to the main loop. The radio's set-up creates scan_mutex and the
// detached thread attributes; the thread is never cancelled.
#ifndef QON_SCAN_JOB_H
#define QON_SCAN_JOB_H

#include <cstdint>

#include "qon_types.h"
#include "qon_utils.h"

// Starts the scanner thread: 1, or 0 when one runs already or the thread
// cannot be created. scan_running is set under scan_mutex before the
// thread exists and cleared again if it cannot be created, so two starts
// never make two threads.
int qon_start_scan_job(QON_INFO_T* pqon);

// Holds the radio's scan_mutex, which guards scan_running, scan_done and
// scan_cancel.
struct qon_scan_lock : qon_mutex_hold {
    explicit qon_scan_lock(QON_INFO_T* pqon) : qon_mutex_hold(&pqon->scan_mutex) {}
};

// scan_running, read under scan_mutex.
uint8_t qon_get_scan_running(QON_INFO_T* pqon);

// 1 on a scanner thread (the driver's scan then belongs to a scan job).
int qon_in_scan_job();

// The thread body; ends the thread.
void* qon_process_scan_job(void* arg);

// The other flags, each under scan_mutex.
uint8_t qon_get_scan_done(QON_INFO_T* pqon);
void qon_set_scan_cancel(QON_INFO_T* pqon, uint8_t value);
uint8_t qon_get_scan_cancel(QON_INFO_T* pqon);

// The driver settings an ioctl scan changes and puts back. Scan band (VAP
// parameter 246) for one band, and back: 1 / 0.
int qon_configure_scanband(QON_DEV_T* pdev, QON_INFO_T* pqon, int32_t band);
int qon_restore_scanband(QON_DEV_T* pdev, QON_INFO_T* pqon);

// Scan channel events (VAP 314, offload radios only) and additional IEs in
// probe requests (VAP 317): 1 / 0.
int qon_enable_scan_chan_events(QON_DEV_T* pdev, QON_INFO_T* pqon);
int qon_disable_scan_chan_events(QON_DEV_T* pdev, QON_INFO_T* pqon);
int qon_enable_additional_ies(QON_DEV_T* pdev, QON_INFO_T* pqon);
int qon_disable_additional_ies(QON_DEV_T* pdev, QON_INFO_T* pqon);

// The end of every ioctl scan that changed the settings above: scan band,
// scan channel events, additional IEs.
void qon_restore_scan_settings(QON_DEV_T* pdev, QON_INFO_T* pqon);

#endif
