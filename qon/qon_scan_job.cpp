#include "qon_scan_job.h"

#include <pthread.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>

#include "qon_cmd.h"
#include "qon_log.h"
#include "qon_loop.h"
#include "qon_scan_chanlist.h"
#include "qon_selector_run.h"
#include "qon_utils.h"

namespace {

// Bytes of `count` ranked entries: each is 4 bytes and its AP records.
uint32_t entries_length(const uint8_t* buf, int count)
{
    uint32_t len = 0;
    for (int i = 0; i < count; i++) {
        len += QON_RANKED_ENTRY_HDR_LEN + QON_RANKED_AP_LEN * buf[len + 3];
    }
    return len;
}

// Ranks the channels of the radio's one band after a successful selection.
uint8_t rank_channels(QON_INFO_T* pqon, uint8_t** buf, uint32_t* len, int* count)
{
    int n = qon_get_num_candidate_bands(pqon);
    if (n < 0) {
        qon_log("qon : %s %d Error when trying to retrieve the number of candidate bands\n\n",
                "qon_process_scan_job", 3579);
        return QON_STATUS_FAILURE;
    }
    if (n == 0) {
        qon_log("qon : %s %d No candidate bands founds\n\n", "qon_process_scan_job", 3585);
        return QON_STATUS_FAILURE;
    }
    if (n > 1) {
        qon_log("qon : %s %d Multi-band scenarios not handled\n\n", "qon_process_scan_job", 3592);
        return QON_STATUS_FAILURE;
    }
    int32_t band = qon_get_single_candidate_band(pqon);
    if (band == QON_BAND_INVALID) {
        qon_log("qon : %s %d Error when trying to retrieve single candidate band\n\n", "qon_process_scan_job",
                3599);
        return QON_STATUS_FAILURE;
    }
    if (qon_prepare_channelinfo(pqon, band, buf, count) != 1) {
        return QON_STATUS_FAILURE;
    }
    *len = entries_length(*buf, *count);
    return QON_STATUS_SUCCESS;
}

// The status the job's reply carries and, for status 0, the ranked
// entries (*buf owned by the caller, free()).
uint8_t run_scan_job(QON_INFO_T* pqon, uint8_t** buf, uint32_t* len, int* count)
{
    *buf = nullptr;
    *len = 0;
    *count = 0;
    int r = qon_scan_and_select_channel(pqon, 0);
    if (r == 0) {
        return rank_channels(pqon, buf, len, count);
    }
    return r == 2 ? QON_STATUS_CANCELLED : QON_STATUS_FAILURE;
}

}  // namespace

uint8_t qon_get_scan_running(QON_INFO_T* pqon)
{
    qon_scan_lock hold(pqon);
    return pqon->scan_running;
}

int qon_start_scan_job(QON_INFO_T* pqon)
{
    {
        qon_scan_lock hold(pqon);
        if (pqon->scan_running) {
            return 0;
        }
        pqon->scan_running = 1;
    }
    if (pthread_create(&pqon->scan_thread, &pqon->scan_thread_attr, qon_process_scan_job, pqon) == 0) {
        return 1;
    }
    perror("qon : pthread_create");
    {
        qon_scan_lock hold(pqon);
        pqon->scan_running = 0;
    }
    return 0;
}

void* qon_process_scan_job(void* arg)
{
    assert(arg != ((void*)0));
    auto* pqon = static_cast<QON_INFO_T*>(arg);
    QON_DEV_T* pdev = qon_get_pdev();
    {
        qon_scan_lock hold(pqon);
        pqon->scan_running = 1;
        pqon->scan_done = 0;
        pqon->scan_cancel = 0;
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SCAN, "About to start requested scan job on interface %s\n", pqon->dev_ifname);
    uint8_t* buf = nullptr;
    uint32_t len = 0;
    int count = 0;
    uint8_t status = run_scan_job(pqon, &buf, &len, &count);
    // The requester stored with the job gets the answer, whoever sent the
    // latest datagram.
    qon_get_ranked_channels_rsp(pdev, &pqon->scan_peer, pqon->scan_transaction_id, status,
                                static_cast<uint8_t>(count), buf, len);
    free(buf);
    qon_event_pipe_post(pdev, QON_EVENT_PIPE, QON_EVENT_SCAN_JOB_DONE);
    {
        qon_scan_lock hold(pqon);
        pqon->scan_running = 0;
        pqon->scan_cancel = 0;
    }
    return nullptr;
}
