#include "qon_chanset.h"

#include <pthread.h>
#include <sys/select.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "qon_cmd.h"
#include "qon_log.h"
#include "qon_radio.h"
#include "qon_utils.h"
#include "qon_wal.h"

namespace {

// The queues and the running flag are the channel-set lock's.
struct chanset_lock : qon_mutex_hold {
    explicit chanset_lock(QON_INFO_T* pqon) : qon_mutex_hold(&pqon->chanset_mutex) {}
};

void insert_locked(QON_JOB_QUEUE_T* queue, QON_CHANSET_JOB_T* job)
{
    job->prev = nullptr;
    job->next = queue->head;
    if (queue->head != nullptr) {
        queue->head->prev = job;
    } else {
        queue->tail = job;
    }
    queue->head = job;
}

QON_CHANSET_JOB_T* take_locked(QON_JOB_QUEUE_T* queue)
{
    QON_CHANSET_JOB_T* job = queue->tail;
    if (job == nullptr) {
        return nullptr;
    }
    queue->tail = job->prev;
    if (queue->tail != nullptr) {
        queue->tail->next = nullptr;
    } else {
        queue->head = nullptr;
    }
    job->next = job->prev = nullptr;
    return job;
}

void unlink_locked(QON_JOB_QUEUE_T* queue, QON_CHANSET_JOB_T* job)
{
    (job->prev != nullptr ? job->prev->next : queue->head) = job->next;
    (job->next != nullptr ? job->next->prev : queue->tail) = job->prev;
    job->next = job->prev = nullptr;
}

// Answers the job at its requester and frees it: every job ends here once.
void reply_and_free(QON_CHANSET_JOB_T* job, uint8_t status)
{
    qon_channel_set_rsp(qon_get_pdev(), &job->peer, job->transactionId, status);
    free(job);
}

// One pass of sleep: 1, or 0 when the sleep itself failed.
int sleep_one_pass()
{
    for (;;) {
        timeval tv{0, QON_CHANSET_PASS_US};
        if (select(0, nullptr, nullptr, nullptr, &tv) >= 0) {
            return 1;
        }
        if (errno != EINTR && errno != EAGAIN) {
            perror("qon : select");
            return 0;
        }
    }
}

enum class job_outcome { done, deferred, stop };

// A job that cannot be carried out yet waits for the next pass, until its
// expiry: false when that has come (the caller then answers it).
bool deferred_until_expiry(QON_INFO_T* pqon, QON_CHANSET_JOB_T* job)
{
    if (qon_now_ms() > job->expiry) {
        return false;
    }
    qon_chanset_queue_insert(pqon, &pqon->chanset_deferred, job);
    return true;
}

// Decides one job: answers it, defers it (VAP not up or no channel selected
// yet, and not expired), or
// puts it back and asks for the drain when the driver cannot be asked.
job_outcome process_one_job(QON_INFO_T* pqon, QON_CHANSET_JOB_T* job)
{
    QON_DEV_T* pdev = qon_get_pdev();
    int up = 0;
    if (qon_wal_is_dev_up(pdev, job->deviceName, &up) != 1) {
        qon_log("qon : %s %d Could not find if device is up\n", "qon_process_chanset_job", __LINE__);
        qon_chanset_queue_insert(pqon, &pqon->chanset_jobs, job);
        return job_outcome::stop;
    }
    if (!up) {
        if (deferred_until_expiry(pqon, job)) {
            return job_outcome::deferred;
        }
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN,
                "Channel set request transactionId %u expired since the AP interface %s is not yet up\n",
                static_cast<unsigned>(job->transactionId), job->deviceName);
        reply_and_free(job, 255);
        return job_outcome::done;
    }
    if (!qon_is_vap_of_radio(job->deviceName, pqon->radio_ifname)) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "deviceName %s sent by peer does not fall under radio %s\n",
                job->deviceName, pqon->radio_ifname);
        reply_and_free(job, 3);
        return job_outcome::done;
    }
    int ap = 0;
    if (qon_wal_is_dev_ap(pdev, job->deviceName, &ap) != 1) {
        qon_log("qon : %s %d Could not find if device is in AP mode\n", "qon_process_chanset_job", __LINE__);
        qon_chanset_queue_insert(pqon, &pqon->chanset_jobs, job);
        return job_outcome::stop;
    }
    if (!ap) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "deviceName %s sent by peer is not in AP mode\n", job->deviceName);
        reply_and_free(job, 3);
        return job_outcome::done;
    }
    // The driver's scan-done brings the selection (nl80211 backend): until
    // then there is no channel to apply.
    if (__atomic_load_n(&pqon->selection_pending, __ATOMIC_ACQUIRE) != 0) {
        if (deferred_until_expiry(pqon, job)) {
            return job_outcome::deferred;
        }
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN,
                "Channel set request transactionId %u expired since radio %s has not selected its channel yet\n",
                static_cast<unsigned>(job->transactionId), pqon->radio_ifname);
        reply_and_free(job, 255);
        return job_outcome::done;
    }
    if (qon_wal_set_width_and_channel(pqon, job->deviceName) == 1) {
        reply_and_free(job, 0);
        return job_outcome::done;
    }
    qon_log("qon : %s %d Could not set channel and mode\n", "qon_process_chanset_job", __LINE__);
    reply_and_free(job, 255);
    return job_outcome::done;
}

// The deferred jobs go back for the next pass, in their order. When none is
// left anywhere the thread ends: that test and clearing the flag are one
// step under the lock, so a job the handler queues meanwhile is never left
// without a thread. 1 when there is another pass to make.
int next_pass_or_finish(QON_INFO_T* pqon)
{
    chanset_lock hold(pqon);
    while (QON_CHANSET_JOB_T* job = take_locked(&pqon->chanset_deferred)) {
        insert_locked(&pqon->chanset_jobs, job);
    }
    if (pqon->chanset_jobs.tail != nullptr) {
        return 1;
    }
    // Said before the flag goes: once it is clear the thread touches
    // nothing of the radio any more.
    qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Completed all queued channel set jobs on radio %s\n",
            pqon->radio_ifname != nullptr ? pqon->radio_ifname : "");
    pqon->chanset_running = 0;
    return 0;
}

// A driver query or the pass itself failed: every queued job gets 255.
void drain_and_finish(QON_INFO_T* pqon)
{
    for (;;) {
        QON_CHANSET_JOB_T* job = qon_chanset_queue_take(pqon, &pqon->chanset_jobs);
        if (job == nullptr) {
            job = qon_chanset_queue_take(pqon, &pqon->chanset_deferred);
        }
        if (job != nullptr) {
            reply_and_free(job, 255);
            continue;
        }
        chanset_lock hold(pqon);
        if (pqon->chanset_jobs.tail == nullptr && pqon->chanset_deferred.tail == nullptr) {
            pqon->chanset_running = 0;
            return;
        }
    }
}

}  // namespace

void qon_chanset_queue_insert(QON_INFO_T* pqon, QON_JOB_QUEUE_T* queue, QON_CHANSET_JOB_T* job)
{
    if (pqon == nullptr || queue == nullptr || job == nullptr) {
        return;
    }
    chanset_lock hold(pqon);
    insert_locked(queue, job);
}

QON_CHANSET_JOB_T* qon_chanset_queue_take(QON_INFO_T* pqon, QON_JOB_QUEUE_T* queue)
{
    chanset_lock hold(pqon);
    return take_locked(queue);
}

int qon_chanset_running(QON_INFO_T* pqon)
{
    chanset_lock hold(pqon);
    return pqon->chanset_running;
}

int qon_chanset_submit(QON_INFO_T* pqon, QON_CHANSET_JOB_T* job)
{
    {
        chanset_lock hold(pqon);
        insert_locked(&pqon->chanset_jobs, job);
        if (pqon->chanset_running) {
            return 1;
        }
        pqon->chanset_running = 1;
    }
    if (pthread_create(&pqon->chanset_thread, &pqon->chanset_thread_attr, qon_process_chanset_job, pqon) == 0) {
        return 1;
    }
    perror("qon : pthread_create");
    chanset_lock hold(pqon);
    pqon->chanset_running = 0;
    unlink_locked(&pqon->chanset_jobs, job);
    return 0;
}

void* qon_process_chanset_job(void* arg)
{
    auto* pqon = static_cast<QON_INFO_T*>(arg);
    qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "About to start processing requested channel set jobs on radio %s\n",
            pqon->radio_ifname != nullptr ? pqon->radio_ifname : "");
    for (;;) {
        if (!sleep_one_pass()) {
            drain_and_finish(pqon);
            return nullptr;
        }
        for (;;) {
            QON_CHANSET_JOB_T* job = qon_chanset_queue_take(pqon, &pqon->chanset_jobs);
            if (job == nullptr) {
                break;
            }
            if (process_one_job(pqon, job) == job_outcome::stop) {
                drain_and_finish(pqon);
                return nullptr;
            }
        }
        if (!next_pass_or_finish(pqon)) {
            return nullptr;
        }
    }
}
