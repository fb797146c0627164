#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "zeqdis.h"
#include "zeqdis_bus.h"

namespace {

// Forks; the parent ends with status 0. False (reported) when the fork
// failed and the program goes on as it is.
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

void daemonize()
{
    umask(0);
    if (!fork_away()) {
        return;
    }
    setsid();
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGHUP, &sa, nullptr) != 0) {
        perror("sigaction error:");
    }
    fork_away();
}

}  // namespace

int main(int argc, char** argv)
{
    zeqdis_state st;
    int status = zeqdis_parse_options(argc, argv, &st.settings);
    if (status >= 0) {
        return status;
    }
    // The socket comes first, so that whoever starts the daemon sees it
    // fail in the exit status.
    st.sock.watch.fd = zeqdis_open_socket(st.settings.ifname.c_str());
    if (st.sock.watch.fd < 0) {
        return 1;
    }
    daemonize();
    signal(SIGPIPE, SIG_IGN);
    if (uloop_init() != 0 || zeqdis_start(&st) != 0) {
        perror("event loop");
        close(st.sock.watch.fd);
        return 1;
    }
    zeqdis_bus_start(&st);
    // SIGTERM (and SIGINT) end the loop.
    uloop_run();
    zeqdis_bus_stop();
    uloop_fd_delete(&st.sock.watch);
    close(st.sock.watch.fd);
    uloop_done();
    return 0;
}

