// The event loop of the small daemons: descriptor watchers, one-shot
// timers in milliseconds, child-process watchers and a line reader for
// pipes. One loop per process, run on one thread; every callback runs on
// that thread, from evloop_run().
//
// Signals: while evloop_run() runs, SIGCHLD is always taken by the loop
// (children are reaped there, never in a signal handler; a SIGCHLD handler
// of the program does not run meanwhile), and SIGINT and SIGTERM end
// the loop, but only when their disposition is the default one at the time
// evloop_run() starts: a program that installed its own handler (or ignores
// the signal) keeps it, and its handler may call evloop_end(), which is
// async-signal-safe. These signals are blocked while the loop runs; children
// started with spawn_start()/spawn_run() get a clean signal mask.
//
// Watcher records belong to the caller, start zero-initialised ({}), and
// must stay valid while they are registered. Every add/delete/set/cancel is
// safe from inside any callback: events of the current round that belong to
// a deleted watcher are dropped.
#ifndef PLATFORM_EVLOOP_H
#define PLATFORM_EVLOOP_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// 0 on success, -1 with errno set. Call before any other function; signals
// are blocked on the loop's thread only, so a program with threads starts
// them with SIGCHLD, SIGINT and SIGTERM blocked.
int evloop_init(void);
// Closes the loop's descriptors and forgets every watcher without touching
// the records (they may be gone already); the watchers' own descriptors are
// left open.
void evloop_done(void);

// Runs until evloop_end() or a taken SIGINT/SIGTERM. Returns the number of
// the signal that ended the loop, or 0.
int evloop_run(void);
// Ends the loop after the current callback returns; called before
// evloop_run() (say by a signal handler during start-up), it makes the next
// run return at once. Async-signal-safe.
void evloop_end(void);

// --- Descriptor watchers ---------------------------------------------------

enum evloop_fd_flags : unsigned {
    EVLOOP_READ = 1u << 0,
    EVLOOP_WRITE = 1u << 1,
    // Edge-triggered: the callback runs when readiness appears, not while it
    // lasts; the callback must read or write until EAGAIN.
    EVLOOP_EDGE_TRIGGER = 1u << 2,
};

struct evloop_fd;
// `events` holds EVLOOP_READ and/or EVLOOP_WRITE. A hang-up or error is
// reported as READ (as WRITE for a write-only watcher), so the next read or
// write sees it, and sets `eof` or `error`.
typedef void (*evloop_fd_handler)(struct evloop_fd* f, unsigned events);

struct evloop_fd {
    evloop_fd_handler cb;
    void* data;  // for the caller
    int fd;
    bool eof;
    bool error;
    // Owned by the loop.
    unsigned flags_;
    uint64_t token_;
};

// Starts watching f->fd for the given flags, or changes the flags of a
// watcher already registered. The descriptor is made non-blocking.
// 0 or -1 with errno set.
int evloop_fd_add(struct evloop_fd* f, unsigned flags);
// Stops watching. Safe when not registered and when f->fd was already
// closed. Returns 0, or -1 when f was not registered.
int evloop_fd_delete(struct evloop_fd* f);

// --- Timers ----------------------------------------------------------------

struct evloop_timeout;
typedef void (*evloop_timeout_handler)(struct evloop_timeout* t);

struct evloop_timeout {
    evloop_timeout_handler cb;
    void* data;  // for the caller
    // Owned by the loop.
    int64_t deadline_ms_;
    uint64_t seq_;
};

// Arms (or re-arms) a one-shot timer `ms` milliseconds from now. Timers due
// at the same time fire in the order they were set; a timer set from a
// timer callback fires in a later round at the earliest.
int evloop_timeout_set(struct evloop_timeout* t, int ms);
// 0, or -1 when the timer was not pending. A cancelled timer never fires.
int evloop_timeout_cancel(struct evloop_timeout* t);
// Milliseconds until the timer fires (0 when due), or -1 when not pending.
int64_t evloop_timeout_remaining(const struct evloop_timeout* t);

// The timers' clock in milliseconds: CLOCK_MONOTONIC, unless a test
// installs its own (nullptr restores it), so that deadlines do not depend
// on how long the test took to set them.
typedef int64_t (*evloop_clock_fn)(void);
void evloop_set_clock(evloop_clock_fn fn);

// --- Child processes -------------------------------------------------------

struct evloop_process;
// `status` is the raw wait status (WIFEXITED(), WEXITSTATUS(), WIFSIGNALED(),
// WTERMSIG() tell an exit from a death by signal); only the end of a child
// is reported, not a stop. The watcher is already removed when the callback
// runs.
typedef void (*evloop_process_handler)(struct evloop_process* p, int status);

struct evloop_process {
    evloop_process_handler cb;
    void* data;  // for the caller
    pid_t pid;
};

// Watches the end of child p->pid. Children that end without a watcher are
// reaped silently. 0, or -1 when already watched or pid <= 0.
int evloop_process_add(struct evloop_process* p);
int evloop_process_delete(struct evloop_process* p);

// --- Line reader over a pipe -------------------------------------------------

enum { EVLOOP_LINE_BUFSIZE = 8192 };

struct evloop_line_reader;
// One complete line without its newline, NUL-terminated (len < 8192).
typedef void (*evloop_line_handler)(struct evloop_line_reader* r, char* line, size_t len);

// Reads a descriptor (typically a child's output pipe) and hands out whole
// lines. A line that does not fit the 8192-byte buffer is dropped up to and
// including its newline; bytes after the last newline when the writer ends
// are dropped too. At the end of the input the reader stops watching; the
// descriptor stays open until evloop_line_reader_stop().
struct evloop_line_reader {
    evloop_line_handler on_line;
    void* data;  // for the caller
    // Owned by the reader.
    struct evloop_fd watch_;
    size_t len_;
    bool discarding_;
    bool ended_;
    char buf_[EVLOOP_LINE_BUFSIZE];
};

// Takes ownership of fd and starts watching it. 0, or -1 (fd closed).
int evloop_line_reader_start(struct evloop_line_reader* r, int fd);
// Reads what the pipe still holds (without waiting) and hands out its
// lines: call it when the writer's process has ended.
void evloop_line_reader_drain(struct evloop_line_reader* r);
// Stops watching and closes the descriptor. Safe to call twice, and from
// on_line (the reader must not be freed there).
void evloop_line_reader_stop(struct evloop_line_reader* r);

#endif
