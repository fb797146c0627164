#include "qon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

#include "driver_nl80211.h"
#include "drvseam.h"
#include "orv_classifier.h"
#include "qon_config.h"
#include "qon_log.h"
#include "qon_loop.h"
#include "qon_radio.h"
#include "qon_selector.h"
#include "qon_selector_run.h"
#include "qon_socket.h"
#include "qon_test.h"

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

namespace {

int init_fail(const char* what)
{
    perror(what);
    return 0;
}

// Step 6: link notifications, from the kernel or the simulator.
int open_rtnl_sock(QON_DEV_T* pdev)
{
    pdev->rtnl_sock = drvseam_link_socket();
    if (pdev->rtnl_sock < 0) {
        return init_fail("qon : err : unable to open netlink_route socket\n");
    }
    if (drvseam_link_bind(pdev->rtnl_sock, &pdev->rtnl_addr) != 0) {
        perror("qon : err : unable to bind (rtnetlink)");
        close(pdev->rtnl_sock);
        pdev->rtnl_sock = -1;
        return 0;
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SOCKET, "Created rtnetlink socket\n");
    return 1;
}

int open_server(QON_DEV_T* pdev)
{
    if (pdev->pconf.sock_type != 0 && pdev->pconf.sock_type != 1) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "invalid socket type\n");
        return 0;
    }
    return qon_server_open(pdev);
}

// Steps 11 and 12: one context per radio, in listing order; radios beyond
// the fourth are logged and left out.
int discover_radios(QON_DEV_T* pdev)
{
    QON_IFNAME_LISTING_T listing;
    if (!qon_build_radio_listing(&listing)) {
        QON_ERR("Could not create radio listing\n");
        qon_listing_free(&listing);
        return 0;
    }
    pdev->pconf.num_radios = listing.count < QON_MAX_RADIOS ? listing.count : QON_MAX_RADIOS;
    qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "No. of radio found %d\n", listing.count);
    int result = 1;
    for (int i = 0; i < listing.count && result; i++) {
        if (!qon_radio_init(pdev, listing.names[i], i) && i < QON_MAX_RADIOS) {
            qon_log("QON radio(index %d, name %s) init failed\n", i, listing.names[i]);
            result = 0;
        }
    }
    qon_listing_free(&listing);
    return result;
}

}  // namespace

int qon_init()
{
    QON_DEV_T* pdev = qon_get_pdev();
    assert(pdev != nullptr && "pdev != ((void*)0)");
    // Nothing is open yet: a shutdown from here on closes only what was.
    qon_mark_descriptors_closed(pdev);
    pdev->nl80211 = nullptr;
    pdev->ext_acs_radios = 0;
    if (!qon_install_signal_actions()) {
        return 0;
    }
    if (nl80211_global_init(pdev) != 0) {
        return init_fail("qon : err : unable to open nl80211 socket\n");
    }
    pdev->nlh = nullptr;
    pdev->default_rcvbuf = 0;
    pdev->spectral_nlsockop_ref = 0;
    pdev->spectral_msg_count = 0;
    pdev->spectral_radio_idx = 255;
    if (pthread_mutex_init(&pdev->mutex, nullptr) != 0) {
        return init_fail("pthread_mutex_init");
    }
    qon_note_pdev_mutex_created();
    pdev->ioctl_sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (pdev->ioctl_sock < 0) {
        return init_fail("qon : socket() for ioctls\n");
    }
    if (!open_rtnl_sock(pdev)) {
        return 0;
    }
    if (pdev->pconf.server_mode == 1 && !open_server(pdev)) {
        return 0;
    }
    pdev->event_pipe[0] = pdev->event_pipe[1] = -1;
    pdev->spectral_pipe[0] = pdev->spectral_pipe[1] = -1;
    if (pdev->pconf.enable_seldbg_dump == 1 && !qon_init_seldbg_dump(pdev)) {
        return 0;
    }
    qon_decode_rej_policy(&pdev->pconf);
    return discover_radios(pdev);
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

// Start-up step 10: every radio with a VAP gets its selector prepared
// (server mode) or one selection at once; cfg radios wait for the driver's
// capability event.
static int qon_start_radios(QON_DEV_T* dev)
{
    if (dev->pconf.wal_flag == 2) {
        return 1;
    }
    for (int i = 0; i < dev->pconf.num_radios && i < QON_MAX_RADIOS; i++) {
        QON_INFO_T* pqon = get_pqon(i);
        if (pqon->num_vaps == 0) {
            continue;
        }
        if (dev->pconf.server_mode) {
            if (qon_selector_init(pqon) != 1) {
                return 0;
            }
        } else if (qon_scan_and_select_channel(pqon, pqon->home_channel == 0) != 0) {
            return 0;
        }
    }
    return 1;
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
        qon_shutdown(dev, 1);
    }
    qon_print_banner(&dev->pconf);
    if (dev->pconf.daemon) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Running as daemon\n");
        qon_daemonize();
    }
    if (dev->pconf.run_tests) {
        // Test mode replaces the service: no start-up selection, no loop.
        for (int i = 0; i < dev->pconf.num_radios && i < QON_MAX_RADIOS; i++) {
            qon_run_test_sequence(get_pqon(i));
        }
        qon_cleanup(dev);
    }
    if (!qon_start_radios(dev)) {
        qon_shutdown(dev, 1);
    }
    qon_main_loop(dev);
}
