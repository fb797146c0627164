// Running external programs without a shell: an argument vector goes to the
// program unchanged, so spaces and shell metacharacters in it mean nothing.
// Usable from any thread, blocking (spawn_run) or with uloop (spawn_start,
// then uloop_process_add and, for output, spawn_line_reader_start of
// spawn_line_reader.h).
//
// The child gets a clean signal mask, default signal dispositions and the
// parent's environment plus the additions of the request. It inherits no
// descriptor of the caller other than 0, 1 and 2 as long as the caller's own
// descriptors are close-on-exec (every descriptor of the platform layers
// is).
//
// A worker whose output lines are read on the loop:
//
//     spawn_request req{};
//     req.argv = argv;
//     req.flags = SPAWN_CAPTURE_STDOUT | SPAWN_STDERR_TO_STDOUT;
//     spawn_child child;
//     if (spawn_start(&req, &child) == 0) {
//         w->proc.pid = child.pid;             // then uloop_process_add(&w->proc)
//         spawn_line_reader_start(&w->reader, child.stdout_fd);
//     }
//     // in w->proc's callback: spawn_line_reader_drain(), _stop()
//
// A command started and forgotten (uloop reaps every child): spawn_start() with
// req.env = {"ACTION=online", nullptr} and no watcher.
#ifndef PLATFORM_SPAWN_PROCESS_H
#define PLATFORM_SPAWN_PROCESS_H

#include <sys/types.h>

#include <cstddef>
#include <string>

enum spawn_flags : unsigned {
    // The child's standard output goes to a pipe whose read end the caller
    // gets (spawn_start) or whose content spawn_run returns.
    SPAWN_CAPTURE_STDOUT = 1u << 0,
    // The child's standard error goes where its standard output goes.
    SPAWN_STDERR_TO_STDOUT = 1u << 1,
    // With SPAWN_CAPTURE_STDOUT: standard input is the write end of the
    // output pipe too (a child whose three streams are one pipe).
    SPAWN_STDIN_TO_STDOUT = 1u << 2,
};

struct spawn_request {
    // Program and arguments, ending with nullptr. argv[0] without a '/' is
    // looked up on PATH.
    const char* const* argv;
    // "NAME=VALUE" entries added to the environment (replacing a variable of
    // the same name), ending with nullptr; nullptr for none.
    const char* const* env;
    // Bytes for the child's standard input (it reads them, then end of
    // file); nullptr leaves standard input inherited. A non-null pointer
    // with stdin_len 0 gives an empty input.
    const char* stdin_data;
    size_t stdin_len;
    unsigned flags;  // spawn_flags
    // The program to run when it is not argv[0] (a program started under
    // its short name); nullptr runs argv[0].
    const char* path;
};

struct spawn_child {
    pid_t pid;
    // Read end of the output pipe with SPAWN_CAPTURE_STDOUT (close-on-exec,
    // owned by the caller), otherwise -1.
    int stdout_fd;
};

// Starts the program and returns at once. 0, or -1 with errno set when it
// could not be started (ENOENT for a program that is not there); then no
// child exists. The caller reaps the child (spawn_wait, or uloop, which
// reaps unwatched children too).
int spawn_start(const struct spawn_request* req, struct spawn_child* child);

// As spawn_start, but a program that cannot be executed is the child's own
// failure, as with fork + exec: the child writes exec_failure_text (nullptr:
// nothing) to its standard error and exits with status 127, and the call
// succeeds. -1 only when no child could be made.
int spawn_start_forked(const struct spawn_request* req, const char* exec_failure_text, struct spawn_child* child);

// Waits for the child's end. Returns its raw wait status (see spawn_run),
// or -1 with errno set.
int spawn_wait(pid_t pid);

// Runs the program to its end. Returns the raw wait status, or -1 with errno
// set when the program could not be started. The status tells a normal exit
// (WIFEXITED, WEXITSTATUS) from a death by signal (WIFSIGNALED, WTERMSIG).
// With SPAWN_CAPTURE_STDOUT and `out` non-null, `out` receives the output,
// at most SPAWN_CAPTURE_MAX bytes (the rest is read and dropped, so the
// child never blocks on a full pipe).
int spawn_run(const struct spawn_request* req, std::string* out);

enum { SPAWN_CAPTURE_MAX = 1 << 20 };

#endif
