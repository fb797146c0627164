// Standard output to /dev/null while a benchmark runs: the lines the code
// under test prints as the daemon does (puncture patterns, verdicts) would
// drown the report, and the terminal must not set the pace.
#ifndef BENCH_QUIET_STDOUT_H
#define BENCH_QUIET_STDOUT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

class quiet_stdout {
public:
    quiet_stdout()
    {
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd >= 0) {
            dup2(null_fd, STDOUT_FILENO);
            close(null_fd);
        }
    }
    ~quiet_stdout()
    {
        fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    quiet_stdout(const quiet_stdout&) = delete;
    quiet_stdout& operator=(const quiet_stdout&) = delete;

private:
    int saved_ = -1;
};

#endif
