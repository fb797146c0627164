/*
 * Runs callbacks for ready descriptors, due timers, ended children and termination signals on top
 * of epoll. evloop_init creates the epoll set, a signalfd and an eventfd; callers register their
 * own records, and evloop_run then alternates between firing due timers and waiting for events,
 * which dispatch hands on by token. The calls share g_loop, which stores plain pointers, so a
 * record must stay alive while it is registered. evloop_end sets a flag and wakes the loop, and
 * evloop_done closes the descriptors and forgets all registrations.
 */
#include "evloop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// epoll data of a watcher: slot index in the low half, the slot's
// generation in the high half. A deleted watcher's slot changes generation,
// so events already fetched for it no longer match anything.
constexpr uint64_t kSignalToken = UINT64_MAX;
// As watcher tokens, both reserved values would need a slot index near 4294967295, far beyond what
// slots holds, so they do not collide with a watcher.
constexpr uint64_t kWakeToken = UINT64_MAX - 1;
constexpr int kMaxEvents = 32;

struct loop_state {
    int epfd = -1;
    int sigfd = -1;
    int wakefd = -1;
    std::vector<evloop_fd*> slots;
    // Parallel to slots. An entry outlives its watcher, which is how an old token is recognised.
    std::vector<uint32_t> generations;
    std::vector<uint32_t> free_slots;
    std::vector<evloop_timeout*> timers;
    std::vector<evloop_process*> processes;
    // Grows with each timer set; it orders equal deadlines and tells run_due_timers which timers
    // are new.
    uint64_t timer_seq = 0;
    int end_signal = 0;
};

loop_state g_loop;
volatile sig_atomic_t g_cancelled = 0;

int64_t monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds, rounded down: 2 s and 345678901 ns give 2345.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

evloop_clock_fn g_clock = monotonic_ms;

int64_t now_ms()
{
    return g_clock();
}

void close_fd(int* fd)
{
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

// --- descriptor slots --------------------------------------------------------

uint32_t token_slot(uint64_t token)
{
    return static_cast<uint32_t>(token & 0xffffffffu);
}

uint32_t token_generation(uint64_t token)
{
    return static_cast<uint32_t>(token >> 32);
}

// The watcher a token stands for, or nullptr when its slot has been released or reused since.
evloop_fd* watcher_of(uint64_t token)
{
    uint32_t slot = token_slot(token);
    if (slot >= g_loop.slots.size() || g_loop.generations[slot] != token_generation(token)) {
        return nullptr;
    }
    return g_loop.slots[slot];
}

bool is_registered(const evloop_fd* f)
{
    return f->token_ != 0 && watcher_of(f->token_) == f;
}

// Reuses a released slot if there is one. The first watcher gets slot 0 with generation 1, token
// 4294967296; releasing it makes the generation 2, and the next user of the slot gets 3. A
// generation of at least 1 also keeps valid tokens different from 0.
uint64_t take_slot(evloop_fd* f)
{
    uint32_t slot;
    if (!g_loop.free_slots.empty()) {
        slot = g_loop.free_slots.back();
        g_loop.free_slots.pop_back();
    } else {
        slot = static_cast<uint32_t>(g_loop.slots.size());
        g_loop.slots.push_back(nullptr);
        g_loop.generations.push_back(0);
    }
    g_loop.generations[slot]++;
    if (g_loop.generations[slot] == 0) {  // 0 marks "never registered"
        g_loop.generations[slot] = 1;
    }
    g_loop.slots[slot] = f;
    return (static_cast<uint64_t>(g_loop.generations[slot]) << 32) | slot;
}

void release_slot(uint64_t token)
{
    uint32_t slot = token_slot(token);
    g_loop.slots[slot] = nullptr;
    g_loop.generations[slot]++;
    g_loop.free_slots.push_back(slot);
}

uint32_t epoll_events_for(unsigned flags)
{
    uint32_t ev = 0;
    if ((flags & EVLOOP_READ) != 0) {
        // EPOLLRDHUP tells when the other side has stopped sending. EPOLLHUP and EPOLLERR are not
        // requested because epoll reports them anyway.
        ev |= EPOLLIN | EPOLLRDHUP;
    }
    if ((flags & EVLOOP_WRITE) != 0) {
        ev |= EPOLLOUT;
    }
    if ((flags & EVLOOP_EDGE_TRIGGER) != 0) {
        ev |= EPOLLET;
    }
    return ev;
}

void dispatch_fd(uint64_t token, uint32_t ev)
{
    evloop_fd* f = watcher_of(token);
    if (f == nullptr) {
        return;  // deleted earlier in this round
    }
    unsigned events = 0;
    if ((ev & EPOLLIN) != 0) {
        events |= EVLOOP_READ;
    }
    if ((ev & EPOLLOUT) != 0) {
        events |= EVLOOP_WRITE;
    }
    if ((ev & (EPOLLHUP | EPOLLRDHUP)) != 0) {
        f->eof = true;
    }
    if ((ev & EPOLLERR) != 0) {
        f->error = true;
    }
    if ((ev & (EPOLLHUP | EPOLLRDHUP | EPOLLERR)) != 0) {
        // The end shows as readiness of what the watcher waits for.
        events |= (f->flags_ & EVLOOP_READ) != 0 ? EVLOOP_READ : (f->flags_ & EVLOOP_WRITE);
    }
    // A hang-up on a watcher with neither read nor write in its flags calls nothing. f is not
    // touched after the callback, which may have deleted or freed it.
    if (events != 0) {
        f->cb(f, events);
    }
}

// --- timers ----------------------------------------------------------------------

template <typename T>
bool contains(const std::vector<T*>& v, const T* item)
{
    return std::find(v.begin(), v.end(), item) != v.end();
}

template <typename T>
void erase_item(std::vector<T*>* v, const T* item)
{
    auto it = std::find(v->begin(), v->end(), item);
    if (it != v->end()) {
        v->erase(it);
    }
}

// Equal deadlines fire in the order they were set.
bool fires_before(const evloop_timeout* a, const evloop_timeout* b)
{
    return a->deadline_ms_ < b->deadline_ms_ ||
           (a->deadline_ms_ == b->deadline_ms_ && a->seq_ < b->seq_);
}

evloop_timeout* earliest_timer()
{
    evloop_timeout* first = nullptr;
    for (evloop_timeout* t : g_loop.timers) {
        if (first == nullptr || fires_before(t, first)) {
            first = t;
        }
    }
    return first;
}

// Fires the timers due now, in order. Timers set by these callbacks wait
// for a later round, so a timer re-armed with 0 ms cannot starve the loop.
void run_due_timers()
{
    // The newest number before the round. If it is 7, a timer set by a callback gets 8 or more and
    // is passed over until the next round, after descriptors have had their turn.
    uint64_t last_seq = g_loop.timer_seq;
    int64_t now = now_ms();
    while (!g_cancelled) {
        evloop_timeout* due = nullptr;
        // Searched afresh after each callback, since a callback may set or cancel other timers.
        for (evloop_timeout* t : g_loop.timers) {
            if (t->deadline_ms_ <= now && t->seq_ <= last_seq && (due == nullptr || fires_before(t, due))) {
                due = t;
            }
        }
        if (due == nullptr) {
            return;
        }
        // Taken off the list first, so the callback may set the same timer again or free it.
        erase_item(&g_loop.timers, due);
        due->cb(due);
    }
}

// The epoll_wait timeout: -1 sleeps without limit when no timer is set, 0 just polls when one is
// overdue. A wait cut to INT_MAX ends early and is computed again in the next round.
int next_wait_ms()
{
    evloop_timeout* first = earliest_timer();
    if (first == nullptr) {
        return -1;
    }
    int64_t left = first->deadline_ms_ - now_ms();
    if (left < 0) {
        return 0;
    }
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// --- children and signals ---------------------------------------------------------

evloop_process* take_process_watcher(pid_t pid)
{
    for (evloop_process* p : g_loop.processes) {
        if (p->pid == pid) {
            // The erase invalidates the loop's iterators, so the function must return right after
            // it.
            erase_item(&g_loop.processes, p);
            return p;
        }
    }
    return nullptr;
}

// Several children ending together may raise a single SIGCHLD, so this collects until none is
// left. Children without a watcher are collected too and their status is discarded. The watcher is
// off the list before its callback runs.
void reap_children()
{
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid < 0 && errno == EINTR) {
            continue;
        }
        if (pid <= 0) {
            return;
        }
        evloop_process* p = take_process_watcher(pid);
        if (p != nullptr) {
            p->cb(p, status);
        }
    }
}

void read_signals()
{
    struct signalfd_siginfo si;
    bool child = false;
    // Reads all queued signals before reaping. The first termination signal becomes the result of
    // evloop_run; later ones are read and ignored.
    while (read(g_loop.sigfd, &si, sizeof(si)) == static_cast<ssize_t>(sizeof(si))) {
        if (si.ssi_signo == SIGCHLD) {
            child = true;
        } else if (g_loop.end_signal == 0) {
            g_loop.end_signal = static_cast<int>(si.ssi_signo);
            g_cancelled = 1;
        }
    }
    if (child) {
        reap_children();
    }
}

void drain_wake()
{
    uint64_t v;
    // One read returns the whole count and resets it to 0; the next fails with EAGAIN.
    while (read(g_loop.wakefd, &v, sizeof(v)) == static_cast<ssize_t>(sizeof(v))) {
    }
}

bool has_default_action(int sig)
{
    struct sigaction sa;
    if (sigaction(sig, nullptr, &sa) != 0) {
        return false;
    }
    // With SA_SIGINFO set, the handler is in sa_sigaction, so sa_handler must not be judged.
    return (sa.sa_flags & SA_SIGINFO) == 0 && sa.sa_handler == SIG_DFL;
}

// The signals the loop takes for this run: SIGCHLD always, SIGINT and
// SIGTERM unless the program handles or ignores them itself.
void signals_to_take(sigset_t* set)
{
    sigemptyset(set);
    sigaddset(set, SIGCHLD);
    for (int sig : {SIGINT, SIGTERM}) {
        if (has_default_action(sig)) {
            sigaddset(set, sig);
        }
    }
}

void dispatch(const struct epoll_event& ev)
{
    if (ev.data.u64 == kSignalToken) {
        read_signals();
    } else if (ev.data.u64 == kWakeToken) {
        drain_wake();
    } else {
        dispatch_fd(ev.data.u64, ev.events);
    }
}

int watch_internal(int fd, uint64_t token)
{
    struct epoll_event ev {};
    ev.events = EPOLLIN;
    ev.data.u64 = token;
    return epoll_ctl(g_loop.epfd, EPOLL_CTL_ADD, fd, &ev);
}

}  // namespace

int evloop_init(void)
{
    if (g_loop.epfd >= 0) {
        return 0;
    }
    // The signalfd starts with no signals. evloop_run fills in the set, so SIGTERM keeps its
    // normal effect until then.
    sigset_t none;
    sigemptyset(&none);
    g_loop.epfd = epoll_create1(EPOLL_CLOEXEC);
    g_loop.sigfd = signalfd(-1, &none, SFD_NONBLOCK | SFD_CLOEXEC);
    g_loop.wakefd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (g_loop.epfd < 0 || g_loop.sigfd < 0 || g_loop.wakefd < 0 ||
        watch_internal(g_loop.sigfd, kSignalToken) != 0 ||
        watch_internal(g_loop.wakefd, kWakeToken) != 0) {
        int saved = errno;
        evloop_done();
        errno = saved;
        return -1;
    }
    return 0;
}

// Also cleans up after a partial evloop_init, since close_fd skips descriptors that are still -1.
void evloop_done(void)
{
    close_fd(&g_loop.epfd);
    close_fd(&g_loop.sigfd);
    close_fd(&g_loop.wakefd);
    g_loop = loop_state{};
}

int evloop_run(void)
{
    sigset_t taken;
    sigset_t saved;
    signals_to_take(&taken);
    // A signal must be blocked to be read from the signalfd; otherwise its normal action would run
    // instead.
    sigprocmask(SIG_BLOCK, &taken, &saved);
    signalfd(g_loop.sigfd, &taken, SFD_NONBLOCK | SFD_CLOEXEC);
    g_loop.end_signal = 0;
    // Children that ended before the run sent their SIGCHLD unseen.
    reap_children();
    struct epoll_event events[kMaxEvents];
    // An evloop_end called before the run is honoured: the flag is already set and the loop body
    // is skipped.
    while (!g_cancelled) {
        run_due_timers();
        if (g_cancelled) {
            break;
        }
        int n = epoll_wait(g_loop.epfd, events, kMaxEvents, next_wait_ms());
        // On EINTR n is -1, so the dispatch loop below is skipped and the wait starts over.
        if (n < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < n && !g_cancelled; i++) {
            dispatch(events[i]);
        }
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    // The request is used up; the next run goes on until a new one.
    g_cancelled = 0;
    drain_wake();
    return g_loop.end_signal;
}

// Usable from a signal handler: it sets a flag, calls write and restores errno for the interrupted
// code. The flag comes before the write, so a woken loop finds it set.
void evloop_end(void)
{
    g_cancelled = 1;
    uint64_t one = 1;
    int saved = errno;
    if (write(g_loop.wakefd, &one, sizeof(one)) < 0) {
        // The loop is not sleeping or not initialised; the flag is enough.
    }
    errno = saved;
}

// Registers a watcher, or changes the events of one already registered. The descriptor is switched
// to non-blocking and stays so after a delete.
int evloop_fd_add(struct evloop_fd* f, unsigned flags)
{
    struct epoll_event ev {};
    ev.events = epoll_events_for(flags);
    if (is_registered(f)) {
        ev.data.u64 = f->token_;
        if (epoll_ctl(g_loop.epfd, EPOLL_CTL_MOD, f->fd, &ev) == 0) {
            f->flags_ = flags;
            return 0;
        }
        // The record now names another descriptor (the old one was closed
        // without a delete): register it afresh.
        release_slot(f->token_);
        f->token_ = 0;
    }
    int fl = fcntl(f->fd, F_GETFL);
    if (fl < 0 || fcntl(f->fd, F_SETFL, fl | O_NONBLOCK) != 0) {
        return -1;
    }
    uint64_t token = take_slot(f);
    ev.data.u64 = token;
    if (epoll_ctl(g_loop.epfd, EPOLL_CTL_ADD, f->fd, &ev) != 0) {
        // Saved because release_slot may allocate memory and change errno before the caller reads
        // it.
        int saved = errno;
        release_slot(token);
        errno = saved;
        return -1;
    }
    f->token_ = token;
    f->flags_ = flags;
    f->eof = false;
    f->error = false;
    return 0;
}

int evloop_fd_delete(struct evloop_fd* f)
{
    if (!is_registered(f)) {
        return -1;
    }
    // Fails harmlessly when the descriptor is already closed: closing it
    // removed it from the epoll set.
    epoll_ctl(g_loop.epfd, EPOLL_CTL_DEL, f->fd, nullptr);
    release_slot(f->token_);
    f->token_ = 0;
    return 0;
}

// Sets or re-arms a timer; the erase keeps a record from being listed twice. At time 1000, 250 ms
// gives deadline 1250, and a negative delay counts as 0.
int evloop_timeout_set(struct evloop_timeout* t, int ms)
{
    erase_item(&g_loop.timers, t);
    t->deadline_ms_ = now_ms() + (ms > 0 ? ms : 0);
    t->seq_ = ++g_loop.timer_seq;
    g_loop.timers.push_back(t);
    return 0;
}

int evloop_timeout_cancel(struct evloop_timeout* t)
{
    if (!contains(g_loop.timers, t)) {
        return -1;
    }
    erase_item(&g_loop.timers, t);
    return 0;
}

// -1 means the timer is not set, while 0 means it is due and has not fired yet.
int64_t evloop_timeout_remaining(const struct evloop_timeout* t)
{
    if (!contains(g_loop.timers, t)) {
        return -1;
    }
    int64_t left = t->deadline_ms_ - now_ms();
    return left > 0 ? left : 0;
}

// nullptr restores the monotonic clock. Deadlines already stored are not converted, so they are
// compared with the new clock's time as they are.
void evloop_set_clock(evloop_clock_fn fn)
{
    g_clock = fn != nullptr ? fn : monotonic_ms;
}

// Add the watcher before the loop next collects children; a status collected earlier is lost to
// it. Pids of 0 and below are refused.
int evloop_process_add(struct evloop_process* p)
{
    if (p->pid <= 0 || contains(g_loop.processes, p)) {
        return -1;
    }
    g_loop.processes.push_back(p);
    return 0;
}

// The child itself is not affected; when it ends during a run it is still collected, without a
// callback.
int evloop_process_delete(struct evloop_process* p)
{
    if (!contains(g_loop.processes, p)) {
        return -1;
    }
    erase_item(&g_loop.processes, p);
    return 0;
}
