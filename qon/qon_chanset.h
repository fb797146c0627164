// Channel-set jobs: the per-radio queues of CHANNEL_SET requests and the
// radio's channel-set thread, which puts the named VAP on the channel and
// width the radio's last selection chose and answers each job once. The
// radio's set-up creates chanset_mutex and the (detached) thread
// attributes; the thread is never cancelled: at shutdown a running one
// ends with the process.
#ifndef QON_CHANSET_H
#define QON_CHANSET_H

#include <cstdint>

#include "qon_types.h"

// A job expires this long after its queueing when its VAP never came up.
constexpr uint64_t QON_CHANSET_EXPIRY_MS = 18000;
// One pass of the thread over the queues.
constexpr int QON_CHANSET_PASS_US = 300000;

struct QON_CHANSET_JOB_T {
    QON_CHANSET_JOB_T* next;
    QON_CHANSET_JOB_T* prev;
    uint8_t transactionId;
    char deviceName[QON_IFNAME_LEN];   // the job's own VAP: dev_ifname is left alone
    uint64_t expiry;                   // monotonic ms (qon_now_ms)
    QON_PEER_T peer;                   // the requester, who gets the reply
};

// Queue operations under chanset_mutex: insert at the head, take from the
// tail (nullptr when empty).
void qon_chanset_queue_insert(QON_INFO_T* pqon, QON_JOB_QUEUE_T* queue, QON_CHANSET_JOB_T* job);
QON_CHANSET_JOB_T* qon_chanset_queue_take(QON_INFO_T* pqon, QON_JOB_QUEUE_T* queue);

// Queues the job and makes sure a thread will take it: 1 when it is queued
// and a thread runs, 0 when no thread could be started (the job is then
// taken back, not queued, so the caller answers it and it gets one reply).
// Inserting and testing chanset_running are one step under the mutex, as
// the thread's last empty-queue test and its clearing of the flag are.
int qon_chanset_submit(QON_INFO_T* pqon, QON_CHANSET_JOB_T* job);

// 1 while the radio's channel-set thread runs.
int qon_chanset_running(QON_INFO_T* pqon);

// The thread body; ends the thread.
void* qon_process_chanset_job(void* arg);

#endif
