/*
 * Runs a ranked-channels request on its own thread and holds the driver settings that a scan
 * changes and puts back. Starting a job claims scan_running; the thread body then selects a
 * channel, ranks the band's channels, replies, posts an event and gives the claim up. The job
 * flags are shared between threads and are touched here only under scan_mutex. The scan band
 * setters work as a pair through sbmgmt_ctx: configuring saves the old band there, and restoring
 * consumes it.
 */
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
#include "qon_wal.h"

namespace {

// Ranks the channels of the radio's one band after a successful selection.
uint8_t rank_channels(QON_INFO_T* pqon, uint8_t** buf, uint32_t* len, int* count)
{
    // Exactly one candidate band can be ranked. The early returns leave *buf, *len and *count as
    // run_scan_job cleared them, so such a failure is answered without entries.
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
    return qon_prepare_channelinfo(pqon, band, buf, count, len) == 1 ? QON_STATUS_SUCCESS : QON_STATUS_FAILURE;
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
    // Only 2 means cancelled; any other nonzero result, such as 1 or -1, is reported as a failure.
    return r == 2 ? QON_STATUS_CANCELLED : QON_STATUS_FAILURE;
}

constexpr int QON_VAP_PARAM_SCANBAND = 246;
constexpr int QON_VAP_PARAM_SCAN_CHAN_EVENTS = 314;
constexpr int QON_VAP_PARAM_ADDITIONAL_IES = 317;

int set_vap_flag(QON_DEV_T* pdev, QON_INFO_T* pqon, int param, int value, const char* failure)
{
    // Only a negative result counts as failure, so 0 and positive results both give 1.
    if (qon_wal_set_vap_param(pdev, pqon->dev_ifname, param, value) < 0) {
        qon_log("%-8.16s  %s\n\n", pqon->dev_ifname, failure);
        return 0;
    }
    return 1;
}

}  // namespace

// The answer is a snapshot that may be stale once the lock is released. To start a job, rely on
// qon_start_scan_job, which tests and sets the flag in one hold.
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
        // No thread exists to clear the flag, so leaving it set would make every later start
        // return 0.
        qon_scan_lock hold(pqon);
        pqon->scan_running = 0;
    }
    return 0;
}

namespace {
// Each thread has its own copy, so no lock is needed. It is never reset, because the scanner
// thread ends with its job.
thread_local bool on_scan_job_thread = false;
}  // namespace

int qon_in_scan_job()
{
    return on_scan_job_thread ? 1 : 0;
}

void* qon_process_scan_job(void* arg)
{
    on_scan_job_thread = true;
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
    // Freed only after the reply call, which is handed this pointer. After a failed selection it
    // is still null, and free() then does nothing.
    free(buf);
    qon_event_pipe_post(pdev, QON_EVENT_PIPE, QON_EVENT_SCAN_JOB_DONE);
    {
        // Released last: until here qon_start_scan_job refuses, so a second job cannot overlap
        // this one's reply or event.
        qon_scan_lock hold(pqon);
        pqon->scan_running = 0;
        pqon->scan_cancel = 0;
    }
    return nullptr;
}

uint8_t qon_get_scan_done(QON_INFO_T* pqon)
{
    qon_scan_lock hold(pqon);
    return pqon->scan_done;
}

// Only stores the request and does not wait for the thread. The job is answered as cancelled only
// if qon_scan_and_select_channel returns 2.
void qon_set_scan_cancel(QON_INFO_T* pqon, uint8_t value)
{
    qon_scan_lock hold(pqon);
    pqon->scan_cancel = value;
}

uint8_t qon_get_scan_cancel(QON_INFO_T* pqon)
{
    qon_scan_lock hold(pqon);
    return pqon->scan_cancel;
}

// ------------------------------------------------------- driver settings

int qon_configure_scanband(QON_DEV_T* pdev, QON_INFO_T* pqon, int32_t band)
{
    // A second call before the restore would overwrite prev_scanband and lose the band to go back
    // to.
    assert(pqon->sbmgmt_ctx.is_valid == 0 && "pqon->sbmgmt_ctx.is_valid == 0");
    QON_SBMGMT_CTX_T* ctx = &pqon->sbmgmt_ctx;
    ctx->prev_scanband = qon_wal_get_vap_param(pdev, pqon->dev_ifname, QON_VAP_PARAM_SCANBAND);
    if (ctx->prev_scanband < 0) {
        qon_log("%-8.16s  Could not get scanband on Interface\n\n", pqon->dev_ifname);
        qon_log("%-8.16s Unable to determine current scan band setting.\n\n", pqon->radio_ifname);
        return 0;
    }
    if (band == QON_BAND_2_4G) {
        ctx->new_scanband = 1;
    } else if (band == QON_BAND_5G) {
        ctx->new_scanband = 2;
    }
    ctx->is_valid = 1;
    // With prev_scanband 1 and the 2.4 GHz band, both values are 1 and nothing is written. The
    // context stays valid, so the restore is still due, and it writes nothing either.
    if (ctx->prev_scanband == ctx->new_scanband) {
        return 1;
    }
    if (qon_wal_set_vap_param(pdev, pqon->dev_ifname, QON_VAP_PARAM_SCANBAND, ctx->new_scanband) < 0) {
        qon_log("%-8.16s  Could not set scanband %d on Interface\n\n", pqon->dev_ifname, ctx->new_scanband);
        // Nothing was changed, so no restore is due and the next configure passes its assertion.
        ctx->is_valid = 0;
        return 0;
    }
    return 1;
}

int qon_restore_scanband(QON_DEV_T* pdev, QON_INFO_T* pqon)
{
    QON_SBMGMT_CTX_T* ctx = &pqon->sbmgmt_ctx;
    assert(ctx->is_valid == 1 && "pqon->sbmgmt_ctx.is_valid == 1");
    int ok = 1;
    if (ctx->prev_scanband != ctx->new_scanband &&
        qon_wal_set_vap_param(pdev, pqon->dev_ifname, QON_VAP_PARAM_SCANBAND, ctx->prev_scanband) < 0) {
        ok = 0;
    }
    // Cleared even when the write failed, so that a later scan can configure the band again; the
    // return value alone reports the failure.
    ctx->is_valid = 0;
    return ok;
}

int qon_enable_scan_chan_events(QON_DEV_T* pdev, QON_INFO_T* pqon)
{
    // Without offload there is nothing to set, and that counts as success.
    if (!pqon->offload_enabled) {
        return 1;
    }
    return set_vap_flag(pdev, pqon, QON_VAP_PARAM_SCAN_CHAN_EVENTS, 1, "Could not enable Scan Channel Events on Interface");
}

int qon_disable_scan_chan_events(QON_DEV_T* pdev, QON_INFO_T* pqon)
{
    if (!pqon->offload_enabled) {
        return 1;
    }
    return set_vap_flag(pdev, pqon, QON_VAP_PARAM_SCAN_CHAN_EVENTS, 0,
                        "Could not disable Scan Channel Events on Interface");
}

int qon_enable_additional_ies(QON_DEV_T* pdev, QON_INFO_T* pqon)
{
    return set_vap_flag(pdev, pqon, QON_VAP_PARAM_ADDITIONAL_IES, 1,
                        "Could not enable Sending of additional IEs on Interface");
}

int qon_disable_additional_ies(QON_DEV_T* pdev, QON_INFO_T* pqon)
{
    return set_vap_flag(pdev, pqon, QON_VAP_PARAM_ADDITIONAL_IES, 0, "Could not disable sending additional IEs on Interface");
}

// Call only after qon_configure_scanband returned 1, since the band restore asserts a valid
// context. The results are ignored, so a failed step does not keep the later ones from running.
void qon_restore_scan_settings(QON_DEV_T* pdev, QON_INFO_T* pqon)
{
    qon_restore_scanband(pdev, pqon);
    qon_disable_scan_chan_events(pdev, pqon);
    qon_disable_additional_ies(pdev, pqon);
}
