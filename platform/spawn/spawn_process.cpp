/*
 * Starts external programs and collects their output and status. Both public starters go through
 * start(), which checks argv, builds the environment, opens the child's input file and output
 * pipe, launches by posix_spawn or by fork, and then closes the parent's copies of the child's
 * ends. What is left for the caller is the pid and, with capture, the read end of the pipe.
 * spawn_run adds to this the loop that drains the pipe and then the wait that reaps the child, in
 * that order.
 */
#include "spawn_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

constexpr size_t kCaptureMax = SPAWN_CAPTURE_MAX;

// Closes a descriptor without disturbing errno.
void close_quietly(int fd)
{
    if (fd >= 0) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
}

// Moves a new descriptor above 0..2, so that a caller that closed its
// standard streams cannot make one file action undo another.
int above_stdio(int fd)
{
    if (fd < 0 || fd > 2) {
        return fd;
    }
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close_quietly(fd);
    return moved;
}

size_t name_len(const char* entry)
{
    const char* eq = strchr(entry, '=');
    return eq != nullptr ? static_cast<size_t>(eq - entry) : strlen(entry);
}

// Comparing lengths first keeps a prefix from matching: an addition "PATH=/bin" (name length 4)
// replaces "PATH=/usr/bin" but not "PATHEXT=x" (length 7).
bool is_overridden(const char* entry, const char* const* additions)
{
    size_t len = name_len(entry);
    for (const char* const* a = additions; *a != nullptr; a++) {
        if (name_len(*a) == len && strncmp(*a, entry, len) == 0) {
            return true;
        }
    }
    return false;
}

// The parent's environment with the request's additions; the strings stay
// those of environ and of the request.
bool build_env(const char* const* additions, std::vector<char*>* envp)
{
    static const char* const kNone[] = {nullptr};
    if (additions == nullptr) {
        additions = kNone;
    }
    // All additions are checked before anything is pushed, so a refusal leaves envp untouched.
    // "FOO" and "=x" are refused; "FOO=" passes and sets an empty value.
    for (const char* const* a = additions; *a != nullptr; a++) {
        if (strchr(*a, '=') == nullptr || **a == '=') {
            return false;
        }
    }
    for (char** e = environ; e != nullptr && *e != nullptr; e++) {
        if (!is_overridden(*e, additions)) {
            envp->push_back(*e);
        }
    }
    for (const char* const* a = additions; *a != nullptr; a++) {
        envp->push_back(const_cast<char*>(*a));
    }
    envp->push_back(nullptr);
    return true;
}

// The child's standard input: an in-memory file holding the bytes, so the
// whole input is there before the child starts and nobody has to feed a
// pipe while the child runs.
int make_input_file(const char* data, size_t len)
{
    int fd = above_stdio(memfd_create("spawn-stdin", MFD_CLOEXEC));
    if (fd < 0) {
        return -1;
    }
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, data + done, len - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            close_quietly(fd);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    // The child's descriptor shares this file offset. Without the rewind it would start after the
    // last byte written and the child would read end of file at once.
    if (lseek(fd, 0, SEEK_SET) != 0) {
        close_quietly(fd);
        return -1;
    }
    return fd;
}

// Descriptors the parent holds for one launch, -1 where there is none. There is no destructor:
// start() closes the child's ends on every path and either closes out_read or hands it to the
// caller.
struct child_fds {
    int in = -1;
    int out_read = -1;
    int out_write = -1;

    void close_child_ends()
    {
        close_quietly(in);
        close_quietly(out_write);
        in = out_write = -1;
    }
};

// On failure some descriptors may already be open in *fds; start() closes them.
bool open_child_fds(const spawn_request* req, child_fds* fds)
{
    if (req->stdin_data != nullptr) {
        fds->in = make_input_file(req->stdin_data, req->stdin_len);
        if (fds->in < 0) {
            return false;
        }
    }
    if ((req->flags & SPAWN_CAPTURE_STDOUT) != 0) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) {
            return false;
        }
        // Both ends are moved before either result is checked, so neither raw pipe descriptor is
        // left behind when one move fails.
        fds->out_read = above_stdio(p[0]);
        fds->out_write = above_stdio(p[1]);
        if (fds->out_read < 0 || fds->out_write < 0) {
            return false;
        }
    }
    return true;
}

// The order matters. Standard error copies descriptor 1, so it must come after the pipe has become
// 1. The pipe as standard input comes last and therefore wins over stdin_data. The sources lie
// above 2, so each dup2 makes a real copy without close-on-exec, while the originals vanish at
// exec. exec_in_child repeats the same sequence.
void add_redirections(const spawn_request* req, const child_fds& fds,
                      posix_spawn_file_actions_t* fa)
{
    if (fds.in >= 0) {
        posix_spawn_file_actions_adddup2(fa, fds.in, STDIN_FILENO);
    }
    if (fds.out_write >= 0) {
        posix_spawn_file_actions_adddup2(fa, fds.out_write, STDOUT_FILENO);
    }
    if ((req->flags & SPAWN_STDERR_TO_STDOUT) != 0) {
        posix_spawn_file_actions_adddup2(fa, STDOUT_FILENO, STDERR_FILENO);
    }
    if (fds.out_write >= 0 && (req->flags & SPAWN_STDIN_TO_STDOUT) != 0) {
        posix_spawn_file_actions_adddup2(fa, fds.out_write, STDIN_FILENO);
    }
}

// In the child of fork(): only async-signal-safe calls. The same streams,
// mask and dispositions as posix_spawn gives; a failed exec is reported by
// the child itself.
[[noreturn]] void exec_in_child(const spawn_request* req, const child_fds& fds, char* const* envp,
                                const char* program, const char* exec_failure_text)
{
    sigset_t mask;
    sigemptyset(&mask);
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    // Exec resets caught signals by itself but keeps ignored ones ignored, hence the loop. The
    // calls for SIGKILL and SIGSTOP fail, which changes nothing.
    for (int sig = 1; sig < NSIG; sig++) {
        sigaction(sig, &dfl, nullptr);
    }
    if (fds.in >= 0) {
        dup2(fds.in, STDIN_FILENO);
    }
    if (fds.out_write >= 0) {
        dup2(fds.out_write, STDOUT_FILENO);
    }
    if ((req->flags & SPAWN_STDERR_TO_STDOUT) != 0) {
        dup2(STDOUT_FILENO, STDERR_FILENO);
    }
    if (fds.out_write >= 0 && (req->flags & SPAWN_STDIN_TO_STDOUT) != 0) {
        dup2(fds.out_write, STDIN_FILENO);
    }
    if (strchr(program, '/') != nullptr) {
        execve(program, const_cast<char* const*>(req->argv), envp);
    } else {
        execvpe(program, const_cast<char* const*>(req->argv), envp);
    }
    if (exec_failure_text != nullptr) {
        (void)!write(STDERR_FILENO, exec_failure_text, strlen(exec_failure_text));
    }
    // _exit skips the exit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be flushed a second time.
    _exit(127);
}

int launch_forked(const spawn_request* req, const child_fds& fds, char* const* envp, const char* exec_failure_text,
                  pid_t* pid)
{
    const char* program = req->path ? req->path : req->argv[0];
    *pid = fork();
    if (*pid < 0) {
        // Returns the error number as posix_spawnp does, so start() treats both launchers alike.
        return errno;
    }
    if (*pid == 0) {
        exec_in_child(req, fds, envp, program, exec_failure_text);
    }
    return 0;
}

// posix_spawn is the C library's fork + exec: the child starts with an
// empty signal mask and default dispositions (the event loop blocks some
// signals and daemons ignore SIGPIPE; neither should reach the program).
int launch(const spawn_request* req, const child_fds& fds, char* const* envp, pid_t* pid)
{
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    add_redirections(req, fds, &fa);
    sigset_t mask;
    sigset_t defaults;
    sigemptyset(&mask);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const char* program = req->path ? req->path : req->argv[0];
    int rc = posix_spawnp(pid, program, &fa, &attr, const_cast<char* const*>(req->argv), envp);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return rc;
}

// forked: fork + exec (launch_forked) instead of posix_spawn.
int start(const spawn_request* req, bool forked, const char* exec_failure_text, spawn_child* child)
{
    child->pid = -1;
    child->stdout_fd = -1;
    if (req->argv == nullptr || req->argv[0] == nullptr || req->argv[0][0] == '\0') {
        errno = EINVAL;
        return -1;
    }
    // Built before the launch because a forked child may not allocate memory. The vector has to
    // live until the launcher returns.
    std::vector<char*> envp;
    if (!build_env(req->env, &envp)) {
        errno = EINVAL;
        return -1;
    }
    child_fds fds;
    if (!open_child_fds(req, &fds)) {
        fds.close_child_ends();
        close_quietly(fds.out_read);
        return -1;
    }
    pid_t pid = -1;
    int rc = forked ? launch_forked(req, fds, envp.data(), exec_failure_text, &pid)
                    : launch(req, fds, envp.data(), &pid);
    // The parent must drop its write end, or reading the pipe would never reach end of file, even
    // after the child has exited.
    fds.close_child_ends();
    if (rc != 0) {
        close_quietly(fds.out_read);
        // Set after the closing, since the launchers hand back the error as a value.
        errno = rc;
        return -1;
    }
    child->pid = pid;
    child->stdout_fd = fds.out_read;
    return 0;
}

}  // namespace

int spawn_start(const spawn_request* req, spawn_child* child)
{
    return start(req, false, nullptr, child);
}

int spawn_start_forked(const spawn_request* req, const char* exec_failure_text, spawn_child* child)
{
    return start(req, true, exec_failure_text, child);
}

// Only an interrupted wait is repeated. If something else has already reaped the child, waitpid
// fails with ECHILD and the result is -1.
int spawn_wait(pid_t pid)
{
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid) {
            return status;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

int spawn_run(const spawn_request* req, std::string* out)
{
    if (out != nullptr) {
        out->clear();
    }
    spawn_child child;
    if (spawn_start(req, &child) != 0) {
        return -1;
    }
    // Reading comes before waiting: a child with more output than the pipe holds would block in
    // write while the parent waited for its exit. End of file needs every write end closed, so a
    // grandchild that keeps the stream open prolongs this loop.
    if (child.stdout_fd >= 0) {
        char buf[4096];
        for (;;) {
            ssize_t n = read(child.stdout_fd, buf, sizeof(buf));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            // Past the limit the loop goes on reading without storing. With 1048000 bytes held and
            // 4096 read, min(4096, 1048576 - 1048000) appends 576.
            if (out != nullptr && out->size() < kCaptureMax) {
                out->append(buf, std::min(static_cast<size_t>(n), kCaptureMax - out->size()));
            }
        }
        close(child.stdout_fd);
    }
    return spawn_wait(child.pid);
}
