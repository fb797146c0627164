// Small helpers for tests: run a program and capture what it prints, and a
// temporary directory removed with its contents at the end of a test.
#ifndef TEST_SUPPORT_H
#define TEST_SUPPORT_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace test_support {

struct run_result {
    int exit_status = -1;   // -1 when the program did not exit normally
    int term_signal = 0;    // the signal that ended it, if any
    std::string out;
    std::string err;
};

// Runs argv[0] (a path) with the given arguments, stdin from /dev/null, and
// waits for it. extra_env entries ("NAME=value") are added to the
// environment.
run_result run_program(const std::vector<std::string>& argv,
                       const std::vector<std::string>& extra_env = {});

// run_program with standard output and error on a pseudo-terminal: `out`
// holds all the program wrote to the terminal (the terminal turns "\n"
// into "\r\n"), `err` stays empty.
run_result run_on_terminal(const std::vector<std::string>& argv,
                           const std::vector<std::string>& extra_env = {});

// A program started in the background, stopped (SIGKILL) and reaped at
// the latest when the object goes away.
class child_process {
public:
    child_process(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {});
    ~child_process();
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    pid_t pid() const { return pid_; }
    // Reads standard output until it contains `text` or timeout_ms passes.
    bool wait_for_output(const std::string& text, int timeout_ms);
    const std::string& output() const { return out_; }
    // Sends a signal; then wait() collects the exit.
    void send_signal(int sig) const;
    // Waits at most timeout_ms for the exit; false if it did not end.
    bool wait(int timeout_ms, run_result* result);

private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string out_;
};

// Polls `ready` every few milliseconds until it holds or timeout_ms passes,
// for state that offers nothing to block on (a file another process writes).
bool eventually(const std::function<bool()>& ready, int timeout_ms);

// True when this process may make network namespaces (root with the
// capability for it: not every container grants it).
bool can_make_network_namespaces();

// What user-mode emulation (qemu-user: the armhf test run of scripts/cross)
// does not give a program, though a kernel of the target does. Tests that
// need one of these skip with QON_SKIP_UNLESS (skip.h) where it is missing.
// Sockets of this netlink protocol (the emulator opens rtnetlink only).
bool netlink_protocol_available(int protocol);
// posix_spawn reports a program that cannot be executed (ENOENT) instead
// of a child that exits with 127.
bool spawn_reports_exec_failures();
// prctl(PR_SET_CHILD_SUBREAPER): detached grandchildren stay children.
bool can_become_subreaper();
// /proc/PID/exe of a child names the program, not the emulator.
bool proc_names_programs();

// A process's resident memory and open descriptors, from /proc (-1 when
// unreadable).
struct process_usage {
    long rss_kb = -1;
    long fds = -1;
};
process_usage usage_of(pid_t pid);
// Prints both figures before and after a load under `phase`; true when no
// descriptor was left open and the RSS grew by at most rss_bound_kb. Under a
// sanitizer the RSS is mostly shadow memory and quarantine, so there only
// the descriptors are held to their count.
bool usage_within(const char* phase, const process_usage& before, const process_usage& after, long rss_bound_kb);

class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const { return path_; }
    // Writes a file below the directory and returns its path.
    std::string write_file(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

}  // namespace test_support

#endif
