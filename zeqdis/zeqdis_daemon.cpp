// The zeqdis program: options, the socket, daemonising, the event loop and
// the bus object.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "daemon.h"
#include "zeqdis.h"
#include "zeqdis_bus.h"

int zeqdis_main(int argc, char** argv)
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
    daemon_detach();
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

