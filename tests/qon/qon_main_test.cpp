// The qon program as a process: exit statuses and what it prints.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "qon.h"
#include "test_support.h"

namespace {

using test_support::run_program;

bool ends_with(const std::string& text, const std::string& tail)
{
    // The size check comes first because text.size() - tail.size() is unsigned: with a shorter
    // text it would wrap to a huge offset and compare would throw.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(qon_program, help_prints_usage_and_exits_0)
{
    auto r = run_program({QON_BIN, "-h"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.find("qon - usage\n") != std::string::npos) << r.out;
    EXPECT_TRUE(ends_with(r.out, "     0x40(Spectral),  0x80(Command)>\n"
                                 "-----------------------------------------------------------\n"));
}

TEST(qon_program, bad_options_exit_1_with_their_message)
{
    const struct {
        std::vector<std::string> args;
        const char* err;
        bool usage;
    } rows[] = {
        {{"-q", "7"}, "Invalid value 7 for debug level.\n", true},
        {{"-x"}, "option -x requires argument.\n", false},
        {{"-k"}, "unknown option '-k'\n", false},
        {{"-r", "-1"}, "Invalid value -1 for representative Tx power usage policy.\n", true},
    };
    for (const auto& row : rows) {
        std::vector<std::string> argv{QON_BIN};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        auto r = run_program(argv);
        EXPECT_EQ(r.exit_status, 1) << row.err;
        EXPECT_EQ(r.err, row.err);
        // Usage goes to stdout for out-of-range values, but not for a missing argument or an
        // unknown option.
        EXPECT_EQ(r.out.find("qon - usage\n") != std::string::npos, row.usage) << r.out;
    }
}

TEST(qon_program, start_up_without_a_driver_fails_with_the_transports_message)
{
    auto r = run_program({QON_BIN, "-v"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_TRUE(ends_with(r.out, "qon: qon init failed\n")) << r.out;
    // Position 0 is required, so this message has to come first on stderr; more text may follow
    // it.
    EXPECT_EQ(r.err.find("qon : err : unable to open nl80211 socket\n"), 0u) << r.err;
}

// Runs /bin/true from the current process and reports whether its exit
// status could be collected as success.
bool external_command_succeeds()
{
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/true", "true", static_cast<char*>(nullptr));
        // Reached when execl fails. _exit skips the exit handlers and buffered output inherited
        // from the test process.
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(daemonize, detached_process_still_runs_commands)
{
    int result_pipe[2];
    // Close-on-exec keeps the write end out of the /bin/true that the daemon starts.
    ASSERT_EQ(pipe2(result_pipe, O_CLOEXEC), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(result_pipe[0]);
        qon_daemonize();  // the child exits here; its own child goes on
        char verdict[2] = {external_command_succeeds() ? 'y' : 'n', getsid(0) == getpid() ? 's' : '-'};
        (void)!write(result_pipe[1], verdict, sizeof(verdict));
        _exit(0);
    }
    // With the parent's copy closed, a daemon that dies early hangs up the pipe: poll returns at
    // once and read gives 0, not 2.
    close(result_pipe[1]);
    int status = 0;
    // This collects the process that qon_daemonize ends with status 0. The daemon is its child,
    // not ours, so it cannot be waited for here and answers through the pipe.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    pollfd pfd{result_pipe[0], POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 10000), 1) << "the daemon never reported";
    char verdict[2] = {};
    // A two-byte pipe write is atomic, so one read gets both verdicts.
    EXPECT_EQ(read(result_pipe[0], verdict, sizeof(verdict)), 2);
    close(result_pipe[0]);
    EXPECT_EQ(verdict[0], 'y') << "the daemon could not collect a command's exit status";
    EXPECT_EQ(verdict[1], 's') << "the daemon did not start its own session";
}

}  // namespace
