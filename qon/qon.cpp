#include "qon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "orv_classifier.h"
#include "qon_config.h"
#include "qon_log.h"

namespace {
QON_DEV_T the_dev;
}

QON_DEV_T* qon_get_pdev()
{
    return &the_dev;
}

QON_INFO_T* get_pqon(int devid)
{
    assert(devid < (4));
    return &the_dev.radio[devid];
}

// Start-up steps 1 and 2: a clean context with the default configuration.
static void qon_prepare_context(QON_DEV_T* dev)
{
    dev->loop_running = 0;
    memset(dev->radio, 0, sizeof(dev->radio));
    qon_config_set_defaults(&dev->pconf);
}

int qon_init()
{
    // Radio and VAP discovery is not part of this build yet, so no radio
    // can be served; say so instead of pretending to start.
    QON_ERR("radio discovery is not available in this build\n");
    return 0;
}

void qon_daemonize()
{
    if (getppid() == 1) {
        return;
    }
    pid_t pid = fork();
    if (pid < 0) {
        exit(1);
    }
    if (pid > 0) {
        exit(0);
    }
    setsid();
    umask(027);
    // SIGCHLD keeps its default action: ignoring it would make every tool
    // the daemon runs report failure, since its status could not be reaped.
    signal(SIGTSTP, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
    // Standard input is of no use to a daemon; standard output and error
    // stay where the starter put them, so the log keeps its destination and
    // never lands on a descriptor the daemon opens later.
    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        dup2(null_fd, STDIN_FILENO);
        if (null_fd != STDIN_FILENO) {
            close(null_fd);
        }
    }
}

int qon_main(int argc, char** argv)
{
    // One line at a time, so log lines reach a pipe or a log reader whole.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    QON_DEV_T* dev = qon_get_pdev();
    qon_prepare_context(dev);
    qon_config_read_file(&dev->pconf, QON_CONF_FILE);

    int status = qon_parse_options(&dev->pconf, argc, argv);
    if (status >= 0) {
        return status;
    }
    if (!qon_config_resolve_seldbg_file(&dev->pconf)) {
        return 1;
    }

    init_dB_to_linear();
    if (qon_init() != 1) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "qon init failed\n");
        return 1;
    }
    qon_print_banner(&dev->pconf);
    if (dev->pconf.daemon) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Running as daemon\n");
        qon_daemonize();
    }
    // The service itself (tests, selection per radio, the main loop) joins
    // with radio discovery; until then qon_init never succeeds.
    return 1;
}
