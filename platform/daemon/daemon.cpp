#include "daemon.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Forks; the parent ends with status 0 (its buffered output written, no
// exit handlers run twice). False, reported, when the fork failed.
bool fork_away()
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork error:\n");
        return false;
    }
    if (pid > 0) {
        _exit(0);
    }
    return true;
}

}  // namespace

void daemon_detach()
{
    umask(0);
    if (!fork_away()) {
        return;
    }
    setsid();
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGHUP, &sa, nullptr) != 0) {
        perror("sigaction error:");
    }
    fork_away();
}
