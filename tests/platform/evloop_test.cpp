/*
 * Exercises the event loop inside the test process: timers, descriptors, child processes, signals
 * and the line reader. A test fills in a record, usually ties it to its enclosing struct through
 * the data pointer, and registers it. evloop_run then drives the callbacks until one calls
 * evloop_end or a signal ends the run, and the checks read what the callbacks left behind. The
 * loop's state is shared by the process, so the fixture starts and ends it around each test. Self
 * re-arming timers and stop timers limit how long a run lasts.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "evloop.h"
#include "spawn_process.h"

namespace {

class EvloopTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(evloop_init(), 0); }
    void TearDown() override
    {
        // A test may have replaced the clock and then failed early; the real one is put back so
        // that later tests have moving time.
        evloop_set_clock(nullptr);
        evloop_done();
        for (int fd : fds_) {
            close(fd);
        }
    }
    // A pipe whose read end is readable (one byte waiting).
    void readable_pipe(int* rd, int* wr)
    {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        // Tests that leave this byte unread keep the pipe readable in every round.
        ASSERT_EQ(write(p[1], "x", 1), 1);
        *rd = p[0];
        *wr = p[1];
        fds_.push_back(p[1]);
    }
    // Descriptors closed by TearDown. readable_pipe adds just the write end, because some tests
    // close the read end in a callback; a test that does not must add it here itself.
    std::vector<int> fds_;
};

// A timer that ends the loop when it fires.
evloop_timeout end_timer()
{
    // Returned unarmed. The caller arms its own copy, since the loop works with the address of the
    // record it is given.
    evloop_timeout t{};
    t.cb = [](evloop_timeout*) { evloop_end(); };
    return t;
}

// --- timers -----------------------------------------------------------------

struct order_log {
    std::vector<int> fired;
};

struct tagged_timer {
    evloop_timeout t{};
    int tag = 0;
    order_log* log = nullptr;
};

void record_timer(evloop_timeout* t)
{
    // The data pointer leads from the bare timer back to the struct around it; it must be set
    // before the timer is armed.
    auto* tt = static_cast<tagged_timer*>(t->data);
    tt->log->fired.push_back(tt->tag);
}

// The timers' clock stopped at the real time of the call, so that a test
// sets its timers at one instant however long that takes on a busy machine.
int64_t g_stopped_at = 0;

void stop_the_clock()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Whole milliseconds: 12 s and 345678901 ns become 12345.
    g_stopped_at = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    // The clock is a plain function pointer, so the lambda captures nothing and reads a global.
    evloop_set_clock([] { return g_stopped_at; });
}

TEST_F(EvloopTest, TimersFireInDeadlineOrderAndSetOrderWhenEqual)
{
    order_log log;
    // Tags are numbered in the expected order: 0 ms gives 1 and 2, 20 ms gives 3, 30 ms gives 4
    // and 5. Equal delays keep the order in which they were set.
    const struct {
        int tag;
        int ms;
    } plan[] = {{4, 30}, {1, 0}, {3, 20}, {2, 0}, {5, 30}};
    tagged_timer timers[5];
    stop_the_clock();
    for (size_t i = 0; i < 5; i++) {
        timers[i].t.cb = record_timer;
        timers[i].t.data = &timers[i];
        timers[i].tag = plan[i].tag;
        timers[i].log = &log;
        ASSERT_EQ(evloop_timeout_set(&timers[i].t, plan[i].ms), 0);
    }
    evloop_timeout stop = end_timer();
    evloop_timeout_set(&stop, 40);
    // Time must move again before the run; with the clock stopped the 20 ms timer would never fall
    // due.
    evloop_set_clock(nullptr);
    EXPECT_EQ(evloop_run(), 0);
    EXPECT_EQ(log.fired, (std::vector<int>{1, 2, 3, 4, 5}));
}

struct canceller {
    evloop_timeout t{};
    evloop_timeout* victim = nullptr;
};

TEST_F(EvloopTest, CancelledTimersNeverFire)
{
    order_log log;
    tagged_timer a, b, c;
    int tag = 1;
    for (auto* tt : {&a, &b, &c}) {
        tt->t.cb = record_timer;
        tt->t.data = tt;
        tt->log = &log;
        tt->tag = tag++;
    }
    evloop_timeout_set(&a.t, 0);
    EXPECT_EQ(evloop_timeout_cancel(&a.t), 0);
    // The second cancel finds no armed timer and says so with -1.
    EXPECT_EQ(evloop_timeout_cancel(&a.t), -1);
    // k and b are due in the same round; k, set first, cancels b.
    canceller k;
    k.victim = &b.t;
    k.t.data = &k;
    // Cancels b while b is already due, so the loop must not work from a list of due timers taken
    // before the callbacks ran.
    k.t.cb = [](evloop_timeout* t) { EXPECT_EQ(evloop_timeout_cancel(static_cast<canceller*>(t->data)->victim), 0); };
    evloop_timeout_set(&k.t, 0);
    evloop_timeout_set(&b.t, 0);
    evloop_timeout_set(&c.t, 0);
    evloop_timeout stop = end_timer();
    evloop_timeout_set(&stop, 5);
    evloop_run();
    // a was cancelled before the run and b during it, which leaves c with tag 3.
    EXPECT_EQ(log.fired, (std::vector<int>{3}));
    EXPECT_EQ(evloop_timeout_remaining(&b.t), -1);
}

TEST_F(EvloopTest, RemainingTimeCountsDownAndEndsWithCancel)
{
    evloop_timeout t{};
    t.cb = [](evloop_timeout*) {};
    EXPECT_EQ(evloop_timeout_remaining(&t), -1);
    evloop_timeout_set(&t, 100000);
    int64_t left = evloop_timeout_remaining(&t);
    // Leaves ten seconds of slack for a busy machine between setting the timer and asking.
    EXPECT_GT(left, 90000);
    EXPECT_LE(left, 100000);
    evloop_timeout_set(&t, 50000);  // re-arming replaces the deadline
    EXPECT_LE(evloop_timeout_remaining(&t), 50000);
    evloop_timeout_cancel(&t);
    EXPECT_EQ(evloop_timeout_remaining(&t), -1);
}

// A timer that re-arms itself with 0 ms counts loop rounds; it must not keep
// the loop from its descriptors.
struct round_counter {
    evloop_timeout t{};
    int rounds = 0;
    int limit = 0;
};

void count_round(evloop_timeout* t)
{
    auto* rc = static_cast<round_counter*>(t->data);
    // With a limit of 3, the first two calls re-arm the timer and the third ends the loop.
    if (++rc->rounds >= rc->limit) {
        evloop_end();
        return;
    }
    evloop_timeout_set(t, 0);
}

// The loop keeps a pointer into rc, so rc has to live until the run is over.
void start_round_counter(round_counter* rc, int limit)
{
    rc->t.cb = count_round;
    rc->t.data = rc;
    rc->limit = limit;
    evloop_timeout_set(&rc->t, 0);
}

TEST_F(EvloopTest, ATimerReArmedFromItsCallbackLetsDescriptorsRun)
{
    int rd, wr;
    readable_pipe(&rd, &wr);
    evloop_fd f{};
    f.fd = rd;
    f.cb = [](evloop_fd*, unsigned) { evloop_end(); };
    fds_.push_back(rd);
    ASSERT_EQ(evloop_fd_add(&f, EVLOOP_READ), 0);
    round_counter rc;
    // The limit is a fallback: if the descriptor never got its turn, the loop would still end and
    // the count would fail the check below.
    start_round_counter(&rc, 1000000);
    evloop_run();
    EXPECT_LT(rc.rounds, 10);
}

// --- descriptors ----------------------------------------------------------------

struct write_counter {
    evloop_fd f{};
    int calls = 0;
};

void count_write(evloop_fd* f, unsigned events)
{
    if ((events & EVLOOP_WRITE) != 0) {
        static_cast<write_counter*>(f->data)->calls++;
    }
}

TEST_F(EvloopTest, EdgeTriggeredWriteReadinessDoesNotSpin)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    fds_.push_back(sv[0]);
    fds_.push_back(sv[1]);
    write_counter edge, level;
    edge.f.fd = sv[0];
    edge.f.cb = count_write;
    edge.f.data = &edge;
    level.f.fd = sv[1];
    level.f.cb = count_write;
    level.f.data = &level;
    // Both sockets stay writable, as nothing is written to them. The edge-triggered one reports
    // the change once, the other one reports the state in each round.
    ASSERT_EQ(evloop_fd_add(&edge.f, EVLOOP_WRITE | EVLOOP_EDGE_TRIGGER), 0);
    ASSERT_EQ(evloop_fd_add(&level.f, EVLOOP_WRITE), 0);
    round_counter rc;
    start_round_counter(&rc, 50);
    evloop_run();
    EXPECT_EQ(edge.calls, 1);
    // The counter allows 50 rounds; 40 leaves room for rounds without a descriptor event.
    EXPECT_GE(level.calls, 40);  // the same readiness, reported every round
}

struct filler {
    evloop_fd f{};
    int peer = -1;
    int calls = 0;
};

// First call: fill the socket, then make room again from the peer; the new
// room is a new edge and brings the second call.
void fill_then_drain(evloop_fd* f, unsigned)
{
    auto* self = static_cast<filler*>(f->data);
    if (++self->calls == 2) {
        evloop_end();
        return;
    }
    char buf[4096] = {};
    // Writes until the socket is full. This needs the non-blocking socket of the test; a blocking
    // one would hang here, as the peer is read just below in the same thread.
    while (write(f->fd, buf, sizeof(buf)) > 0) {
    }
    // Checked before the reads, which set errno themselves.
    EXPECT_EQ(errno, EAGAIN);
    while (read(self->peer, buf, sizeof(buf)) > 0) {
    }
}

TEST_F(EvloopTest, EdgeTriggeredWriteFiresAgainWhenRoomAppears)
{
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sv), 0);
    fds_.push_back(sv[0]);
    fds_.push_back(sv[1]);
    filler w;
    w.f.fd = sv[0];
    w.f.data = &w;
    w.f.cb = fill_then_drain;
    w.peer = sv[1];
    ASSERT_EQ(evloop_fd_add(&w.f, EVLOOP_WRITE | EVLOOP_EDGE_TRIGGER), 0);
    evloop_timeout stop = end_timer();
    // If the second edge never came, this timer would end the run after ten seconds with calls at
    // 1, so the test fails and does not hang.
    evloop_timeout_set(&stop, 10000);
    evloop_run();
    EXPECT_EQ(w.calls, 2);
}

// Two readable pipes in the same round: whichever callback runs first
// deletes (and frees) the other watcher, so exactly one callback runs.
struct pair_watcher {
    evloop_fd f{};
    // Points to the slot and not to the watcher, so a callback can see that the other one is
    // already gone: the slot is then null.
    pair_watcher** other_slot = nullptr;  // where the other watcher is kept
    pair_watcher** self_slot = nullptr;
    int* calls = nullptr;
    evloop_timeout* stop = nullptr;
};

void delete_the_other(evloop_fd* f, unsigned)
{
    auto* self = static_cast<pair_watcher*>(f->data);
    (*self->calls)++;
    pair_watcher* other = *self->other_slot;
    if (other != nullptr) {
        close(other->f.fd);  // closed first: deleting must still be safe
        // Deletion must succeed for a descriptor that is already closed, and it must drop the
        // event already collected for this round, since the record is freed next.
        EXPECT_EQ(evloop_fd_delete(&other->f), 0);
        delete other;
        *self->other_slot = nullptr;
    }
    EXPECT_EQ(evloop_fd_delete(f), 0);
    close(f->fd);
    *self->self_slot = nullptr;
    // Arms the stop timer and does not end the loop at once, so a wrongly kept event still has a
    // chance to show up in calls.
    evloop_timeout_set(self->stop, 0);
    // Last step, as the lines above still read self. The loop must not touch the record after this
    // callback returns.
    delete self;
}

TEST_F(EvloopTest, DeletingAnotherWatcherDropsItsPendingEvent)
{
    pair_watcher* slots[2] = {nullptr, nullptr};
    int calls = 0;
    evloop_timeout stop = end_timer();
    for (int i = 0; i < 2; i++) {
        int rd, wr;
        readable_pipe(&rd, &wr);
        slots[i] = new pair_watcher;
        slots[i]->f.fd = rd;
        slots[i]->f.cb = delete_the_other;
        slots[i]->f.data = slots[i];
        slots[i]->self_slot = &slots[i];
        slots[i]->other_slot = &slots[1 - i];
        slots[i]->calls = &calls;
        slots[i]->stop = &stop;
        ASSERT_EQ(evloop_fd_add(&slots[i]->f, EVLOOP_READ), 0);
    }
    evloop_run();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(slots[0], nullptr);
    EXPECT_EQ(slots[1], nullptr);
}

TEST_F(EvloopTest, AWatcherDeletedAndReplacedInTheSameRoundSeesNoStaleEvent)
{
    // Both pipes are readable; the first callback deletes the other watcher
    // and registers a fresh one (same record, a pipe with nothing to read).
    struct scene {
        // One struct holds both watchers, so a callback can tell which one it was called for by
        // comparing addresses.
        evloop_fd a{}, b{};
        int quiet_rd = -1;
        int a_calls = 0, b_calls = 0;
        evloop_timeout stop{};
    } s;
    int rd1, wr1, rd2, wr2, q[2];
    readable_pipe(&rd1, &wr1);
    readable_pipe(&rd2, &wr2);
    ASSERT_EQ(pipe(q), 0);
    fds_.insert(fds_.end(), {rd1, rd2, q[0], q[1]});
    s.quiet_rd = q[0];
    s.stop = end_timer();
    auto on_event = [](evloop_fd* f, unsigned) {
        auto* sc = static_cast<scene*>(f->data);
        evloop_fd* self = f == &sc->a ? &sc->a : &sc->b;
        evloop_fd* other = f == &sc->a ? &sc->b : &sc->a;
        (self == &sc->a ? sc->a_calls : sc->b_calls)++;
        // Moves the other record to the quiet pipe, once. An event from its old pipe that was
        // collected earlier in this round now belongs to a registration that no longer exists.
        if (other->fd != sc->quiet_rd) {
            evloop_fd_delete(other);
            other->fd = sc->quiet_rd;
            evloop_fd_add(other, EVLOOP_READ);
        }
        evloop_fd_delete(self);
        evloop_timeout_set(&sc->stop, 0);
    };
    s.a.fd = rd1;
    s.b.fd = rd2;
    s.a.cb = s.b.cb = on_event;
    s.a.data = s.b.data = &s;
    ASSERT_EQ(evloop_fd_add(&s.a, EVLOOP_READ), 0);
    ASSERT_EQ(evloop_fd_add(&s.b, EVLOOP_READ), 0);
    evloop_run();
    // Which watcher comes first is left open, so the sum is checked. A stale event would make it
    // 2, since the quiet pipe itself never becomes readable.
    EXPECT_EQ(s.a_calls + s.b_calls, 1);
}

TEST_F(EvloopTest, AWatcherDeletesItselfFromItsCallback)
{
    int rd, wr;
    readable_pipe(&rd, &wr);
    struct self_deleter {
        evloop_fd f{};
        int calls = 0;
    } w;
    w.f.fd = rd;
    w.f.data = &w;
    w.f.cb = [](evloop_fd* f, unsigned) {
        static_cast<self_deleter*>(f->data)->calls++;
        EXPECT_EQ(evloop_fd_delete(f), 0);
        // A second deletion is reported as -1 and changes nothing. The record is still valid here
        // because it lives on the test's stack.
        EXPECT_EQ(evloop_fd_delete(f), -1);
        close(f->fd);
    };
    ASSERT_EQ(evloop_fd_add(&w.f, EVLOOP_READ), 0);
    round_counter rc;
    // Twenty more rounds give a watcher that was not really removed the time to be called again.
    start_round_counter(&rc, 20);
    evloop_run();
    EXPECT_EQ(w.calls, 1);
}

TEST_F(EvloopTest, ARecordGivenANewDescriptorAfterACloseWatchesTheNewOne)
{
    int old_rd, old_wr, rd, wr;
    readable_pipe(&old_rd, &old_wr);
    readable_pipe(&rd, &wr);
    fds_.push_back(rd);
    struct reused {
        evloop_fd f{};
        int fd_seen = -1;
    } w;
    w.f.data = &w;
    w.f.cb = [](evloop_fd* f, unsigned) {
        static_cast<reused*>(f->data)->fd_seen = f->fd;
        evloop_end();
    };
    w.f.fd = old_rd;
    ASSERT_EQ(evloop_fd_add(&w.f, EVLOOP_READ), 0);
    // Closed without evloop_fd_delete, so the loop still knows the record under its old descriptor
    // when it is added again.
    close(old_rd);
    w.f.fd = rd;
    ASSERT_EQ(evloop_fd_add(&w.f, EVLOOP_READ), 0);
    evloop_run();
    // The callback reads f->fd, which is rd in any case; that it runs at all shows that the loop
    // watches the new descriptor, because the old one is closed.
    EXPECT_EQ(w.fd_seen, rd);
}

TEST_F(EvloopTest, AHangUpIsReportedAsReadableEnd)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    fds_.push_back(p[0]);
    // With no data in the pipe, closing the write end leaves a bare hang-up. The watcher must get
    // it as EVLOOP_READ with eof set, and no other event bit.
    close(p[1]);
    struct end_seen {
        evloop_fd f{};
        bool eof = false;
        unsigned events = 0;
    } w;
    w.f.fd = p[0];
    w.f.data = &w;
    w.f.cb = [](evloop_fd* f, unsigned events) {
        auto* self = static_cast<end_seen*>(f->data);
        self->eof = f->eof;
        self->events = events;
        // The end of the pipe stays reported for as long as the descriptor is watched.
        evloop_fd_delete(f);
        evloop_end();
    };
    ASSERT_EQ(evloop_fd_add(&w.f, EVLOOP_READ), 0);
    evloop_run();
    EXPECT_TRUE(w.eof);
    EXPECT_EQ(w.events, static_cast<unsigned>(EVLOOP_READ));
}

// --- processes ----------------------------------------------------------------------

struct exit_record {
    evloop_process p{};
    int status = -1;
    int* remaining = nullptr;
};

void record_exit(evloop_process* p, int status)
{
    auto* r = static_cast<exit_record*>(p->data);
    r->status = status;
    // The records share one counter, so the loop ends with the last child, in whatever order they
    // exit.
    if (--*r->remaining == 0) {
        evloop_end();
    }
}

pid_t start(const char* script)
{
    const char* const argv[] = {"sh", "-c", script, nullptr};
    spawn_request req{};
    req.argv = argv;
    spawn_child child;
    EXPECT_EQ(spawn_start(&req, &child), 0);
    // The child is not waited for here; reaping it is left to the loop or to the test.
    return child.pid;
}

TEST_F(EvloopTest, ProcessWatchersGetTheRawWaitStatus)
{
    int remaining = 3;
    exit_record recs[3];
    const char* scripts[] = {"exit 0", "exit 3", "kill -KILL $$"};
    for (int i = 0; i < 3; i++) {
        recs[i].p.cb = record_exit;
        recs[i].p.data = &recs[i];
        recs[i].p.pid = start(scripts[i]);
        recs[i].remaining = &remaining;
        ASSERT_EQ(evloop_process_add(&recs[i].p), 0);
    }
    // A record that is already being watched is refused.
    EXPECT_EQ(evloop_process_add(&recs[0].p), -1);
    evloop_run();
    ASSERT_TRUE(WIFEXITED(recs[0].status));
    EXPECT_EQ(WEXITSTATUS(recs[0].status), 0);
    ASSERT_TRUE(WIFEXITED(recs[1].status));
    EXPECT_EQ(WEXITSTATUS(recs[1].status), 3);
    ASSERT_TRUE(WIFSIGNALED(recs[2].status));
    EXPECT_EQ(WTERMSIG(recs[2].status), SIGKILL);
}

TEST_F(EvloopTest, ChildrenWithoutWatcherAreReapedSilently)
{
    pid_t quiet = start("exit 5");
    // Wait until it has ended, without reaping it.
    siginfo_t info{};
    // WNOWAIT leaves the ended child as a zombie, so the loop has to find one that finished before
    // it started running.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(quiet), &info, WEXITED | WNOWAIT), 0);
    pid_t deleted = start("exit 6");
    evloop_process gone{};
    gone.pid = deleted;
    gone.cb = [](evloop_process*, int) { ADD_FAILURE() << "deleted watcher ran"; };
    ASSERT_EQ(evloop_process_add(&gone), 0);
    ASSERT_EQ(evloop_process_delete(&gone), 0);
    int remaining = 1;
    exit_record last;
    last.p.cb = record_exit;
    last.p.data = &last;
    last.remaining = &remaining;
    // Ends after the deleted one: the loop has reaped that one by then.
    std::string script = "while kill -0 " + std::to_string(deleted) + " 2>/dev/null; do :; done";
    // kill -0 also succeeds on a zombie, so the script ends only once the loop has reaped the
    // child whose watcher was deleted.
    last.p.pid = start(script.c_str());
    ASSERT_EQ(evloop_process_add(&last.p), 0);
    evloop_run();
    // With WNOHANG, -1 and ECHILD mean that no such child is left. A zombie would return its pid,
    // a running child 0.
    EXPECT_EQ(waitpid(quiet, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(waitpid(deleted, nullptr, WNOHANG), -1);
}

// --- signals ----------------------------------------------------------------------------

TEST_F(EvloopTest, TermAndIntEndTheLoopWhenTheProgramHasNoHandler)
{
    for (int sig : {SIGTERM, SIGINT}) {
        struct sender {
            evloop_timeout t{};
            int sig;
        } s;
        s.sig = sig;
        s.t.data = &s;
        // Sent from a callback, when the loop is already running. Before the run the default
        // action of the signal would end the test program.
        s.t.cb = [](evloop_timeout* t) { kill(getpid(), static_cast<sender*>(t->data)->sig); };
        evloop_timeout_set(&s.t, 0);
        EXPECT_EQ(evloop_run(), sig);
    }
    // The mask is back as it was.
    sigset_t now;
    // A null set changes nothing and just reads the current mask.
    sigprocmask(SIG_BLOCK, nullptr, &now);
    EXPECT_FALSE(sigismember(&now, SIGTERM));
    EXPECT_FALSE(sigismember(&now, SIGCHLD));
}

TEST_F(EvloopTest, AnEndAskedBeforeTheRunEndsItAtOnceAndIsUsedUp)
{
    evloop_end();
    EXPECT_EQ(evloop_run(), 0);
    round_counter rc;
    start_round_counter(&rc, 3);
    evloop_run();
    // The early request ended the first run only. If it were kept, this run would end before the
    // counter reached 3.
    EXPECT_EQ(rc.rounds, 3);
}

volatile sig_atomic_t g_own_handler_calls = 0;

void own_term_handler(int)
{
    g_own_handler_calls = g_own_handler_calls + 1;
    // Called in signal context, so evloop_end must stay limited to what a signal handler may do,
    // and it must wake a loop that is sleeping.
    evloop_end();
}

TEST_F(EvloopTest, AProgramsOwnTermHandlerKeepsWorking)
{
    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = own_term_handler;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGTERM, &sa, &old), 0);
    g_own_handler_calls = 0;
    // Sent by another process while the loop sleeps with nothing else to do.
    std::string script = "kill -TERM " + std::to_string(getpid());
    start(script.c_str());
    // Returns 0 and not SIGTERM: the loop was ended by the program's handler, not by the loop's
    // own treatment of the signal.
    EXPECT_EQ(evloop_run(), 0);
    EXPECT_EQ(g_own_handler_calls, 1);
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, own_term_handler);
    // Signal actions belong to the whole process, so the old one is put back for the tests that
    // follow.
    sigaction(SIGTERM, &old, nullptr);
}

TEST_F(EvloopTest, ChildrenStartedFromTheLoopGetACleanSignalMask)
{
    struct runner {
        evloop_timeout t{};
        int status = -1;
    } r;
    r.t.data = &r;
    r.t.cb = [](evloop_timeout* t) {
        // The shell sends SIGTERM to itself. If it had inherited a mask that blocks the signal, it
        // would go on to exit 0, and the status would show a normal exit.
        const char* const argv[] = {"sh", "-c", "kill -TERM $$; exit 0", nullptr};
        spawn_request req{};
        req.argv = argv;
        static_cast<runner*>(t->data)->status = spawn_run(&req, nullptr);
        evloop_end();
    };
    evloop_timeout_set(&r.t, 0);
    evloop_run();
    ASSERT_TRUE(WIFSIGNALED(r.status));
    EXPECT_EQ(WTERMSIG(r.status), SIGTERM);
}

// --- line reader ------------------------------------------------------------------------

struct line_job {
    evloop_line_reader reader{};
    evloop_process proc{};
    std::vector<std::string> lines;
};

void collect_line(evloop_line_reader* r, char* line, size_t len)
{
    // Lines come zero-terminated, and the length leaves the terminator out.
    EXPECT_EQ(strlen(line), len);
    static_cast<line_job*>(r->data)->lines.emplace_back(line, len);
}

void job_exited(evloop_process* p, int)
{
    auto* job = static_cast<line_job*>(p->data);
    // The exit may be noticed before the last output has been read, so the rest is drained before
    // the reader stops; otherwise the final lines could be lost.
    evloop_line_reader_drain(&job->reader);
    evloop_line_reader_stop(&job->reader);
    // A repeated stop must do no harm.
    evloop_line_reader_stop(&job->reader);
    evloop_end();
}

// Feeds `input` through cat and collects the lines the reader hands out.
std::vector<std::string> read_lines_of(const std::string& input)
{
    auto job = std::make_unique<line_job>();
    const char* const argv[] = {"cat", nullptr};
    spawn_request req{};
    req.argv = argv;
    req.flags = SPAWN_CAPTURE_STDOUT;
    // The input is sent through the child's standard input and comes back through its captured
    // output, which the reader watches.
    req.stdin_data = input.data();
    req.stdin_len = input.size();
    spawn_child child;
    EXPECT_EQ(spawn_start(&req, &child), 0);
    job->reader.on_line = collect_line;
    job->reader.data = job.get();
    EXPECT_EQ(evloop_line_reader_start(&job->reader, child.stdout_fd), 0);
    job->proc.pid = child.pid;
    job->proc.cb = job_exited;
    job->proc.data = job.get();
    evloop_process_add(&job->proc);
    evloop_run();
    return job->lines;
}

TEST_F(EvloopTest, LineReaderHandsOutCompleteLines)
{
    // 8191 characters is the longest line handed out. One more, and the line is dropped as a
    // whole, not cut, while the next line arrives intact. The 30000 characters check that dropping
    // goes on over several reads. Text without a final newline is not handed out either.
    std::string max_line(8191, 'm');
    std::string too_long(8192, 't');
    std::string very_long(30000, 'v');
    const struct {
        std::string input;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\nb\n\nc\n", {"a", "b", "", "c"}},
        {"first\ntail without newline", {"first"}},
        {max_line + "\nnext\n", {max_line, "next"}},
        {too_long + "\nnext\n", {"next"}},
        {very_long + "\nafter\n" + very_long, {"after"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_lines_of(c.input), c.lines) << c.input.substr(0, 40);
    }
}

TEST_F(EvloopTest, LineReaderLetsTheLoopRunWhileAWriterNeverPauses)
{
    // `yes` keeps the pipe full for ever and each line takes its handler a
    // while, as publishing it would; the timer, armed once the lines flow,
    // must still get its turn.
    std::string text(1000, 'y');
    const char* const argv[] = {"yes", text.c_str(), nullptr};
    spawn_request req{};
    req.argv = argv;
    req.flags = SPAWN_CAPTURE_STDOUT;
    spawn_child child;
    ASSERT_EQ(spawn_start(&req, &child), 0);
    // Static so that the lambda below can use it without a capture, as the reader takes a plain
    // callback.
    static evloop_timeout stop;
    stop = end_timer();
    line_job job;
    job.reader.on_line = [](evloop_line_reader* r, char* line, size_t len) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        collect_line(r, line, len);
        // Armed by the first line only; arming it again with each line would push the deadline
        // back for ever.
        if (static_cast<line_job*>(r->data)->lines.size() == 1) {
            evloop_timeout_set(&stop, 50);
        }
    };
    job.reader.data = &job;
    ASSERT_EQ(evloop_line_reader_start(&job.reader, child.stdout_fd), 0);
    evloop_run();
    EXPECT_FALSE(job.lines.empty());
    EXPECT_EQ(job.lines.front(), text);
    evloop_line_reader_stop(&job.reader);
    // `yes` has no watcher and would not end by itself as long as it can write, so it is killed
    // and then reaped here.
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
}

TEST_F(EvloopTest, LineReaderDrainsWhatIsLeftWhenTheWriterEnds)
{
    // Lines written right before the exit are read by the drain, even when
    // the watcher never ran: the reader is started after the child ended.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    line_job job;
    job.reader.on_line = collect_line;
    job.reader.data = &job;
    std::string text;
    for (int i = 0; i < 100; i++) {
        text += "line " + std::to_string(i) + "\n";
    }
    // The text is 790 bytes, ten lines of 7 and ninety of 8, which a pipe holds without a reader,
    // so this write does not block.
    ASSERT_EQ(write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(p[1]);
    ASSERT_EQ(evloop_line_reader_start(&job.reader, p[0]), 0);
    // evloop_run is never called here, so the hundred lines come from the drain alone.
    evloop_line_reader_drain(&job.reader);
    EXPECT_EQ(job.lines.size(), 100u);
    EXPECT_EQ(job.lines.back(), "line 99");
    evloop_line_reader_stop(&job.reader);
}

}  // namespace
