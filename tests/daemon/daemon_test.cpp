/*
 * Forks a child that calls daemon_detach and lets the process that survives describe itself
 * through a pipe, because the test is not its parent and cannot wait for it. The forked child must
 * end with status 0 first; the detached_view is then awaited for at most ten seconds and checked.
 */
#include "daemon.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

// What the detached process reports about itself.
struct detached_view {
    pid_t pid = 0;
    bool session_leader = false;
    bool sighup_ignored = false;
    bool sigchld_default = false;
    // Starts at a mask the test does not expect, so a field left unset fails the comparison with
    // 0.
    mode_t umask_value = 0777;
};

TEST(DaemonDetach, TheCallerEndsAndTheDaemonRunsInASessionOfItsOwnButNotAsItsLeader)
{
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        daemon_detach();
        detached_view v;
        v.pid = getpid();
        // The second fork leaves the session without a leader, so no
        // terminal can be gained again.
        v.session_leader = getsid(0) == getpid();
        struct sigaction sa {};
        sigaction(SIGHUP, nullptr, &sa);
        v.sighup_ignored = sa.sa_handler == SIG_IGN;
        sigaction(SIGCHLD, nullptr, &sa);
        v.sigchld_default = sa.sa_handler == SIG_DFL;
        // umask can be read only by setting it: the call returns the mask that was in force
        // before.
        v.umask_value = umask(0);
        if (write(report[1], &v, sizeof(v)) != static_cast<ssize_t>(sizeof(v))) {
            _exit(2);
        }
        _exit(0);
    }
    // With the parent's write end closed, a daemon that dies before writing gives end of file
    // here, and the read fails at once.
    close(report[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    pollfd pfd = {report[0], POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, 10000), 1);
    detached_view v;
    ASSERT_EQ(read(report[0], &v, sizeof(v)), static_cast<ssize_t>(sizeof(v)));
    close(report[0]);
    EXPECT_NE(v.pid, child);
    EXPECT_FALSE(v.session_leader);
    EXPECT_TRUE(v.sighup_ignored);
    EXPECT_TRUE(v.sigchld_default);
    EXPECT_EQ(v.umask_value, 0u);
}

}  // namespace
