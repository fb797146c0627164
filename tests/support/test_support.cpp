/*
 * Starts programs for tests and collects their output and ending, probes what the system offers,
 * measures a process's memory and descriptors, and keeps temporary directories. The three ways of
 * starting a program share one path: build the environment, fork, let exec_child wire up the
 * standard descriptors, then turn the wait status into a run_result. The parent has to close its
 * own copy of the write end before reading, or end of file never comes. Probes that would change
 * the calling process do their work in a forked child and report through its exit code.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace test_support {

namespace {

// Reads both pipes until the writer closes them, without letting a full
// pipe block the child.
void drain(int out_fd, int err_fd, std::string& out, std::string& err)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            break;
        }
        for (int i = 0; i < 2; i++) {
            // A closed pipe with nothing left in it may report POLLHUP without POLLIN. It still
            // has to be read, because the read returning 0 is what closes it and lowers
            // open_count.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                // The descriptors are closed here, so the caller must not close them again. poll
                // ignores an entry whose fd is negative, which retires this slot while the other
                // pipe goes on.
                close(fds[i].fd);
                fds[i].fd = -1;
                open_count--;
            }
        }
    }
}

}  // namespace

namespace {

std::vector<std::string> environment_with(const std::vector<std::string>& extra_env)
{
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; e++) {
        env_strings.emplace_back(*e);
    }
    env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
    return env_strings;
}

// The pointers refer into the given strings, which must stay alive and unchanged while the result
// is in use. The closing null is the end marker execve requires.
std::vector<char*> c_strings(const std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (const std::string& s : strings) {
        out.push_back(const_cast<char*>(s.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

// In the child: stdin from /dev/null, stdout and stderr to the given fds,
// then the program.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             int out_fd, int err_fd)
{
    int null_fd = open("/dev/null", O_RDONLY);
    // dup2 leaves its copies without the close-on-exec flag, so these three survive execve while
    // the original pipe ends close themselves.
    dup2(null_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    std::vector<char*> args = c_strings(argv);
    std::vector<char*> envp = c_strings(env);
    // There is no PATH search, so argv[0] must be a path to the program.
    execve(args[0], args.data(), envp.data());
    // Reached only if execve failed. _exit skips the exit handlers and stdio buffers inherited
    // from the test process; the parent sees exit status 127.
    _exit(127);
}

// Sets only the field that applies: a program returning 3 gives exit_status 3, one killed by
// SIGKILL gives term_signal 9.
void fill_result(int status, run_result* result)
{
    if (WIFEXITED(status)) {
        result->exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result->term_signal = WTERMSIG(status);
    }
}

}  // namespace

run_result run_program(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env)
{
    run_result result;
    int out_pipe[2];
    int err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        return result;
    }
    std::vector<std::string> env = environment_with(extra_env);
    pid_t pid = fork();
    if (pid == 0) {
        exec_child(argv, env, out_pipe[1], err_pipe[1]);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Reading comes before waitpid because a child blocked on a full pipe would never exit. It
    // lasts until every holder of the write ends has closed them, including processes the program
    // left behind.
    drain(out_pipe[0], err_pipe[0], result.out, result.err);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        fill_result(status, &result);
    }
    return result;
}

run_result run_on_terminal(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env)
{
    run_result result;
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        return result;
    }
    // openpty takes no flags, so close-on-exec is set afterwards; otherwise the program would
    // inherit extra descriptors for the terminal.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    std::vector<std::string> env = environment_with(extra_env);
    pid_t pid = fork();
    if (pid == 0) {
        // A new session cuts the child off from the test's own controlling terminal, so Ctrl-C
        // there does not reach it.
        setsid();
        exec_child(argv, env, slave, slave);
    }
    close(slave);
    // The read ends with EIO once the program and its children closed the terminal.
    char buf[4096];
    ssize_t n;
    // errno is consulted only when read returned -1; an interrupted read is retried. Both output
    // streams arrive here merged, so result.err is not filled.
    while ((n = read(master, buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            result.out.append(buf, static_cast<size_t>(n));
        }
    }
    close(master);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        fill_result(status, &result);
    }
    return result;
}

child_process::child_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env)
{
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> env = environment_with(extra_env);
    pid_ = fork();
    if (pid_ == 0) {
        // Only stdout is captured; stderr stays the test's own.
        exec_child(argv, env, out_pipe[1], STDERR_FILENO);
    }
    close(out_pipe[1]);
    out_fd_ = out_pipe[0];
}

child_process::~child_process()
{
    // The guard matters: kill with -1 would signal every process the caller may signal. wait()
    // sets pid_ to -1 once the child is reaped.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) {
        close(out_fd_);
    }
}

// Searches everything read so far, so text split across two reads is found, and text that has
// already arrived matches at once. Nothing is consumed by a match.
bool child_process::wait_for_output(const std::string& text, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out_.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{out_fd_, POLLIN, 0};
        // The time left is recomputed on each pass, so a trickle of output cannot stretch the
        // timeout. It is tested before poll because a negative timeout would make poll wait
        // forever.
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buf[4096];
        ssize_t n = read(out_fd_, buf, sizeof(buf));
        if (n <= 0) {
            return false;
        }
        out_.append(buf, static_cast<size_t>(n));
    }
    return true;
}

void child_process::send_signal(int sig) const
{
    if (pid_ > 0) {
        kill(pid_, sig);
    }
}

bool child_process::wait(int timeout_ms, run_result* result)
{
    int status = 0;
    // On a timeout pid_ is kept, so the caller can wait again or leave the kill to the destructor.
    bool ended = eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_ms);
    if (!ended) {
        return false;
    }
    // The child is reaped and its number may be reused, so send_signal and the destructor must no
    // longer act on it.
    pid_ = -1;
    fill_result(status, result);
    char buf[4096];
    ssize_t n;
    // A pipe keeps its unread data after the writer exits. The result is the whole output,
    // including what wait_for_output read earlier.
    while ((n = read(out_fd_, buf, sizeof(buf))) > 0) {
        out_.append(buf, static_cast<size_t>(n));
    }
    result->out = out_;
    return true;
}

bool can_make_network_namespaces()
{
    if (geteuid() != 0) {
        return false;
    }
    // Tried in a child, so this process keeps its own namespace.
    pid_t pid = fork();
    if (pid == 0) {
        _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
    }
    int status = 0;
    // Checking pid first keeps a failed fork from becoming waitpid(-1), which would wait for any
    // child.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// Runs CHECK in a child, so its effects stay out of the calling process.
bool holds_in_child(bool (*check)())
{
    pid_t pid = fork();
    if (pid == 0) {
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string link_target(const std::string& path)
{
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof(buf));
    // readlink adds no terminating null, so the length has to come from its return value.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

bool netlink_protocol_available(int protocol)
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

bool spawn_reports_exec_failures()
{
    char program[] = "/nonexistent/qon-test-probe";
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program, nullptr, nullptr, argv, environ);
    // A return of 0 means a child was created although the program does not exist; it has to be
    // reaped, and the probe answers false.
    if (rc == 0) {
        waitpid(pid, nullptr, 0);
    }
    return rc == ENOENT;
}

bool can_become_subreaper()
{
    return holds_in_child([] { return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; });
}

bool proc_names_programs()
{
    pid_t pid = fork();
    if (pid == 0) {
        pause();
        _exit(0);
    }
    if (pid < 0) {
        return false;
    }
    // The forked child runs the same program, so both links should agree. Under emulation the
    // entry for another process may name the emulator instead.
    bool same = link_target("/proc/" + std::to_string(pid) + "/exe") == link_target("/proc/self/exe");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return same;
}

process_usage usage_of(pid_t pid)
{
    process_usage u;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the six characters of the label; atol passes over the blanks and stops at the
            // unit, so "VmRSS:   1234 kB" gives 1234.
            u.rss_kb = std::atol(line.c_str() + 6);
        }
    }
    std::error_code ec;
    long fds = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        fds++;
    }
    // -1 marks a descriptor directory that could not be read, which usage_within treats as a
    // failure.
    u.fds = ec ? -1 : fds;
    return u;
}

bool usage_within(const char* phase, const process_usage& before, const process_usage& after, long rss_bound_kb)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitizers hold on to freed memory and keep their own records, so RSS can grow without a
    // leak.
    constexpr bool rss_checked = false;
#else
    constexpr bool rss_checked = true;
#endif
    printf("%s: RSS %ld kB before, %ld kB after; descriptors %ld before, %ld after\n", phase, before.rss_kb,
           after.rss_kb, before.fds, after.fds);
    // Descriptors must match exactly, so a drop fails too. With a bound of 500, going from 1000 kB
    // to 1400 kB passes and to 1600 kB fails.
    bool ok = before.fds >= 0 && after.fds == before.fds &&
              (!rss_checked || after.rss_kb - before.rss_kb <= rss_bound_kb);
    if (!ok) {
        printf("%s: FAILED: growth beyond %ld kB of RSS or any descriptor\n", phase, rss_bound_kb);
    }
    fflush(stdout);
    return ok;
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0.
bool eventually(const std::function<bool()>& ready, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

temp_dir::temp_dir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "qontest.XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real name. On failure path_
    // stays empty and the destructor removes nothing.
    if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

temp_dir::~temp_dir()
{
    if (!path_.empty()) {
        std::error_code ec;
        // The error_code form reports failures without throwing a filesystem error out of the
        // destructor.
        std::filesystem::remove_all(path_, ec);
    }
}

std::string temp_dir::write_file(const std::string& name, const std::string& content) const
{
    // The name may contain subdirectories, which are created next. It must be relative, since
    // joining an absolute path discards path_.
    std::filesystem::path p = std::filesystem::path(path_) / name;
    std::filesystem::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the content is flushed before
    // the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
}

}  // namespace test_support
