#include "qon_loop.h"

#include <fcntl.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netlink/socket.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "driver_nl80211.h"
#include "drvseam.h"
#include "qon_log.h"
#include "qon_chanset.h"
#include "qon_radio.h"
#include "qon_scan_job.h"
#include "qon_selector.h"
#include "qon_selector_run.h"
#include "qon_socket.h"
#include "qon_spectral.h"
#include "qon_utils.h"
#include "qon_wal.h"

namespace {

// Signal self-pipe: the action writes the signal number, the loop reads it.
int signal_pipe[2] = {-1, -1};

// Worker threads post to the event pipes, a sweep opens and closes the
// spectral one, and the shutdown closes both while a worker may still be
// running: the pipes' descriptors are read and changed under this lock, so
// a post never writes to a descriptor closed (or reused) meanwhile.
// Neither end blocks, so no post waits with the lock held.
std::mutex pipe_lock;

int32_t* pipe_of(QON_DEV_T* pdev, int index)
{
    if (pdev == nullptr) {
        return nullptr;
    }
    if (index == QON_EVENT_PIPE) {
        return pdev->event_pipe;
    }
    if (index == QON_SPECTRAL_PIPE) {
        return pdev->spectral_pipe;
    }
    return nullptr;
}

void close_pair(int32_t* fds)
{
    for (int i = 0; i < 2; i++) {
        if (fds[i] >= 0) {
            close(fds[i]);
            fds[i] = -1;
        }
    }
}

// A pipe whose ends never block (a full pipe already holds a pending
// wake-up) and close on exec.
int open_pair(int32_t* fds)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
        perror("qon : pipe");
        fds[0] = fds[1] = -1;
        return -1;
    }
    fds[0] = p[0];
    fds[1] = p[1];
    return fds[0];
}

void on_signal(int sig)
{
    int saved = errno;
    uint8_t b = static_cast<uint8_t>(sig);
    if (signal_pipe[1] >= 0) {
        ssize_t ignored = write(signal_pipe[1], &b, 1);
        (void)ignored;   // a full pipe already holds a pending signal
    }
    errno = saved;
}

}  // namespace

// ----------------------------------------------------------------- pipes

int qon_event_pipe_open(QON_DEV_T* pdev, int index)
{
    int32_t* fds = pipe_of(pdev, index);
    std::lock_guard<std::mutex> hold(pipe_lock);
    return fds != nullptr ? open_pair(fds) : -1;
}

int qon_event_pipe_post(QON_DEV_T* pdev, int index, int32_t code)
{
    int32_t* fds = pipe_of(pdev, index);
    if (fds == nullptr || code < 0 || code > QON_EVENT_SCAN_JOB_DONE) {
        return 0;
    }
    std::lock_guard<std::mutex> hold(pipe_lock);
    if (fds[1] < 0) {
        return 1;   // nobody listens yet
    }
    return write(fds[1], &code, sizeof(code)) == static_cast<ssize_t>(sizeof(code));
}

int qon_event_pipe_read(QON_DEV_T* pdev, int index, int32_t* code)
{
    int32_t* fds = pipe_of(pdev, index);
    std::lock_guard<std::mutex> hold(pipe_lock);
    if (fds == nullptr || fds[0] < 0) {
        return 0;
    }
    return read(fds[0], code, sizeof(*code)) >= 0;
}

int qon_event_pipe_close(QON_DEV_T* pdev, int index)
{
    int32_t* fds = pipe_of(pdev, index);
    if (fds == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> hold(pipe_lock);
    close_pair(fds);
    return 1;
}

void qon_mark_descriptors_closed(QON_DEV_T* pdev)
{
    pdev->server_sock = -1;
    pdev->client_sock = -1;
    pdev->spectral_sock = -1;
    pdev->rtnl_sock = -1;
    pdev->ioctl_sock = -1;
    pdev->event_pipe[0] = pdev->event_pipe[1] = -1;
    pdev->spectral_pipe[0] = pdev->spectral_pipe[1] = -1;
}

int qon_install_signal_actions()
{
    if (signal_pipe[0] < 0 && open_pair(signal_pipe) < 0) {
        return 0;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    const int signals[] = {SIGINT, SIGALRM, SIGCHLD, SIGTERM, SIGHUP};
    for (int sig : signals) {
        if (sigaction(sig, &sa, nullptr) != 0) {
            perror("qon : sigaction");
            return 0;
        }
    }
    return 1;
}

int qon_signal_fd()
{
    return signal_pipe[0];
}

// SIGHUP, SIGINT and SIGTERM end the daemon; SIGCHLD needs nothing, and
// SIGALRM is not used: a spectral sweep's dwell timer is its receive loop's
// own deadline on the monotonic clock.
int qon_take_signals()
{
    uint8_t sigs[16];
    ssize_t n = read(signal_pipe[0], sigs, sizeof(sigs));
    for (ssize_t i = 0; i < n; i++) {
        if (sigs[i] == SIGHUP || sigs[i] == SIGINT || sigs[i] == SIGTERM) {
            return 1;
        }
    }
    return 0;
}

// ------------------------------------------------------------ link events

namespace {

// The interface name of a link message from its IFLA_IFNAME attribute.
void link_name(const nlmsghdr* nh, char* name, size_t len)
{
    qon_strlcpy(name, "unknown", len);
    const auto* ifi = static_cast<const ifinfomsg*>(NLMSG_DATA(nh));
    int left = static_cast<int>(nh->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(*ifi)));
    for (const rtattr* a = IFLA_RTA(ifi); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
        if (a->rta_type == IFLA_IFNAME && RTA_PAYLOAD(a) > 0) {
            size_t n = RTA_PAYLOAD(a) < len ? RTA_PAYLOAD(a) : len - 1;
            memcpy(name, RTA_DATA(a), n);
            name[n] = '\0';
            return;
        }
    }
}

void log_link_state(const nlmsghdr* nh)
{
    const auto* ifi = static_cast<const ifinfomsg*>(NLMSG_DATA(nh));
    char name[IF_NAMESIZE];
    link_name(nh, name, sizeof(name));
    unsigned up_running = ifi->ifi_flags & (IFF_UP | IFF_RUNNING);
    if (up_running == (IFF_UP | IFF_RUNNING)) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SOCKET, "VAP %s ifindex %d is Created. Status: UP Running\n", name,
                ifi->ifi_index);
    } else if (up_running == 0) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SOCKET, "VAP %s ifindex %d is Destroyed.\n", name, ifi->ifi_index);
    } else {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SOCKET, "VAP %s ifindex %d is Created. Status: Down Not Running\n", name,
                ifi->ifi_index);
    }
}

}  // namespace

int qon_parse_link_batch(QON_DEV_T* pdev, const uint8_t* buf, size_t len, qon_rediscover_fn rediscover)
{
    size_t off = 0;
    while (len - off >= sizeof(nlmsghdr)) {
        nlmsghdr nh_copy;
        memcpy(&nh_copy, buf + off, sizeof(nh_copy));
        size_t mlen = nh_copy.nlmsg_len;
        if (mlen < sizeof(nlmsghdr) || mlen > len - off || nh_copy.nlmsg_type == NLMSG_DONE) {
            return 1;
        }
        if (nh_copy.nlmsg_type == NLMSG_ERROR) {
            return -1;
        }
        // A message too short for its link record tells nothing: skipped.
        if (mlen >= NLMSG_LENGTH(sizeof(ifinfomsg))) {
            const auto* nh = reinterpret_cast<const nlmsghdr*>(buf + off);
            log_link_state(nh);
            qon_dbg(QON_LOG_MAJOR, QON_MOD_SOCKET, "Updating Device information\n");
            rediscover(pdev);
        }
        off += NLMSG_ALIGN(mlen);
        if (off > len) {
            break;
        }
    }
    return 1;
}

int qon_handle_link_event(QON_DEV_T* pdev)
{
    // Aligned for the netlink and rtattr records read in place.
    alignas(nlmsghdr) uint8_t buf[4096];
    ssize_t n = drvseam_link_recv(pdev->rtnl_sock, buf, sizeof(buf));
    if (n < 0) {
        if (errno == ENOBUFS) {
            qon_dbg(QON_LOG_MAJOR, QON_MOD_SOCKET, "Link notifications were lost; updating Device information\n");
            qon_configure_radio_iface(pdev);
            return 1;
        }
        perror("qon : recv (rtnetlink)");
        return -1;
    }
    return qon_parse_link_batch(pdev, buf, static_cast<size_t>(n), qon_configure_radio_iface);
}

// --------------------------------------------------------------- main loop

namespace {

// What the loop watches: the descriptors of pdev as they are now, and
// whether spectral_sock is the loop's to read (a sweep reads it itself).
struct loop_state {
    int event_fd;
    int nl_fd;
    int nl_event_fd;
    bool spectral_watched;
    fd_set fds;
    int max_fd;
};

void watch(loop_state* st, int fd)
{
    if (fd >= 0 && fd < FD_SETSIZE) {
        FD_SET(fd, &st->fds);
        if (fd > st->max_fd) {
            st->max_fd = fd;
        }
    }
}

void build_watch_set(QON_DEV_T* pdev, loop_state* st)
{
    FD_ZERO(&st->fds);
    st->max_fd = -1;
    if (st->spectral_watched) {
        watch(st, pdev->spectral_sock);
    }
    watch(st, pdev->rtnl_sock);
    watch(st, st->event_fd);
    watch(st, st->nl_fd);
    watch(st, st->nl_event_fd);
    watch(st, signal_pipe[0]);
    if (pdev->pconf.server_mode != 0) {
        watch(st, pdev->server_sock);
        watch(st, pdev->client_sock);
    }
}

void handle_main_event(QON_DEV_T* pdev, loop_state* st)
{
    int32_t code = -1;
    if (!qon_event_pipe_read(pdev, QON_EVENT_PIPE, &code)) {
        qon_log("qon : %s %d Error retrieving event\n", "main", __LINE__);
        return;
    }
    switch (code) {
    case QON_EVENT_SPECTRAL_UNWATCH:
        st->spectral_watched = false;
        break;
    case QON_EVENT_SPECTRAL_WATCH:
        st->spectral_watched = true;
        break;
    case QON_EVENT_SCAN_JOB_DONE:
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Received Scan Job Done event\n");
        break;
    default:
        qon_log("qon : %s %d Unhandled event received\n", "main", __LINE__);
        break;
    }
}

void handle_signals(QON_DEV_T* pdev)
{
    if (qon_take_signals()) {
        qon_cleanup(pdev);
    }
}

void handle_nl80211(QON_DEV_T* pdev, struct nl_sock* handle, const char* what)
{
    if (driver_nl80211_event_receive(pdev->nl80211->nl_cb, handle) < 0) {
        qon_log("qon : %s %d recvmsg on %s failed\n", "main", __LINE__, what);
    }
}

// One ready descriptor; true when the watched set must be rebuilt.
bool dispatch(QON_DEV_T* pdev, loop_state* st, int fd)
{
    const bool server = pdev->pconf.server_mode != 0;
    if (fd == signal_pipe[0]) {
        handle_signals(pdev);
    } else if (fd == st->event_fd) {
        handle_main_event(pdev, st);
        return true;
    } else if (fd == pdev->spectral_sock) {
        // Outside a sweep every message names its radio. One the daemon
        // cannot use (no signature, a radio it does not manage) is logged
        // and dropped: a stray message must not end the channel manager.
        qon_handle_spectral_data(pdev, nullptr);
    } else if (fd == pdev->rtnl_sock) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Received device state change event \n");
        qon_handle_link_event(pdev);
    } else if (server && fd == pdev->server_sock) {
        if (pdev->pconf.sock_type == 1) {
            qon_server_receive(pdev, fd);
        } else {
            return qon_server_accept(pdev) == 1;
        }
    } else if (server && fd == pdev->client_sock) {
        if (qon_server_receive(pdev, fd) < 0) {
            qon_cleanup(pdev);
        }
    } else if (fd == st->nl_fd) {
        handle_nl80211(pdev, pdev->nl80211->nl, "nl80211_sock_fd");
    } else if (fd == st->nl_event_fd) {
        handle_nl80211(pdev, pdev->nl80211->nl_event, "nl80211_event_fd");
    }
    return false;
}

}  // namespace

namespace {
std::atomic<bool> loop_thread_known{false};
pthread_t loop_thread;
}  // namespace

bool qon_main_loop_runs_beside()
{
    return loop_thread_known.load() && !pthread_equal(pthread_self(), loop_thread);
}

void qon_main_loop(QON_DEV_T* pdev)
{
    loop_thread = pthread_self();
    loop_thread_known.store(true);
    loop_state st;
    st.event_fd = qon_event_pipe_open(pdev, QON_EVENT_PIPE);
    st.nl_fd = pdev->nl80211 != nullptr ? nl_socket_get_fd(pdev->nl80211->nl) : -1;
    st.nl_event_fd = pdev->nl80211 != nullptr ? nl_socket_get_fd(pdev->nl80211->nl_event) : -1;
    st.spectral_watched = true;
    if (st.event_fd < 0 || st.nl_fd < 0 || st.nl_event_fd < 0) {
        qon_log("qon : %s %d Could not register for event reception\n", "main", __LINE__);
        qon_shutdown(pdev, 1);
    }
    build_watch_set(pdev, &st);
    pdev->loop_running = 1;

    for (;;) {
        fd_set ready = st.fds;
        if (select(st.max_fd + 1, &ready, nullptr, nullptr, nullptr) < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            perror("qon : select");
            qon_shutdown(pdev, 1);
        }
        bool rebuild = false;
        for (int fd = 0; fd <= st.max_fd; fd++) {
            if (FD_ISSET(fd, &ready) && FD_ISSET(fd, &st.fds)) {
                rebuild |= dispatch(pdev, &st, fd);
            }
        }
        if (rebuild) {
            build_watch_set(pdev, &st);
        }
    }
}

// ----------------------------------------------------------------- shutdown

namespace {

// Worker threads are never cancelled: one may hold a lock or an nl80211
// exchange. A running thread keeps its objects and ends with the process.
// The running flags are read under their mutexes: a thread that has just
// cleared its flag has then also let go of the mutex destroyed here.
void release_thread_objects(QON_INFO_T* pqon)
{
    if (!qon_get_scan_running(pqon)) {
        pthread_attr_destroy(&pqon->scan_thread_attr);
        pthread_mutex_destroy(&pqon->scan_mutex);
    }
    if (!qon_chanset_running(pqon)) {
        if (pthread_attr_destroy(&pqon->chanset_thread_attr) != 0) {
            perror("qon : pthread_attr_destroy");
        }
        if (pthread_mutex_destroy(&pqon->chanset_mutex) != 0) {
            perror("qon : pthread_mutex_destroy");
        }
    }
}

// Tells the driver that the daemon no longer selects channels on this
// radio: 1 / 0 (the status of the withdrawal itself).
int withdraw_radio(QON_DEV_T* pdev, QON_INFO_T* pqon)
{
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR,
            "Indicating to driver that external channel selection is no longer in progress on this radio...\n");
    qon_clear_ext_acs_indication(pdev, pqon->dev_ifname);
    int ok = qon_wal_clear_ext_chansel_in_progress(pqon) == 1;
    qon_wal_set_qon_active(pqon, 0);
    return ok;
}

void close_fd(int32_t* fd)
{
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

bool pdev_mutex_created = false;

}  // namespace

void qon_note_pdev_mutex_created()
{
    pdev_mutex_created = true;
}

void qon_cleanup(QON_DEV_T* pdev)
{
    qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "%s\n", "qon_cleanup");
    qon_shutdown(pdev, 0);
}

void qon_shutdown(QON_DEV_T* pdev, int status)
{
    for (int i = 0; i < QON_MAX_RADIOS; i++) {
        if (get_pqon(i)->initialized) {
            release_thread_objects(get_pqon(i));
        }
    }
    for (int i = 0; i < QON_MAX_RADIOS; i++) {
        if ((pdev->ext_acs_radios & (1u << i)) && !withdraw_radio(pdev, get_pqon(i))) {
            status = 1;
        }
    }
    driver_nl80211_deinit(pdev);
    close_fd(&pdev->ioctl_sock);
    close_fd(&pdev->rtnl_sock);
    qon_close_spectral_sock(pdev);
    if (pdev->pconf.server_mode) {
        qon_server_close(pdev);
    }
    if (pdev_mutex_created && pthread_mutex_destroy(&pdev->mutex) != 0) {
        perror("pthread_mutex_destroy");
        status = 1;
    }
    qon_event_pipe_close(pdev, QON_EVENT_PIPE);
    qon_event_pipe_close(pdev, QON_SPECTRAL_PIPE);
    if (pdev->pconf.enable_seldbg_dump) {
        qon_deinit_seldbg_dump(pdev);
    }
    free(pdev->pconf.seldbg_filename);
    pdev->pconf.seldbg_filename = nullptr;
    fflush(stdout);
    exit(status);
}

// -------------------------------------------------- select and configure

namespace {

// The highest-weighted entry of a mandatory preferred channel list, when
// the selection found nothing.
void select_from_pcl(QON_INFO_T* pqon)
{
    const QON_PCL_T* pcl = pqon->pcl;
    if (pcl == nullptr || pcl->len == 0 || pcl->policy != QON_PCL_MANDATORY) {
        return;
    }
    qon_log("Failed to find best channel. Selecting from PCL now\n");
    int best = -1;
    for (uint32_t i = 0; i < pcl->len; i++) {
        int32_t band = qon_freq_to_band(pcl->freqs[i]);
        if (pcl->weights[i] == 0 || band < 0 || band >= QON_BAND_MAX) {
            continue;
        }
        if (best < 0 || pcl->weights[i] > pcl->weights[best]) {
            best = static_cast<int>(i);
        }
    }
    if (best < 0) {
        pqon->best_band = QON_BAND_INVALID;
        pqon->best_channel = 0;
        pqon->best_width = QON_CH_BW_INVALID;
        qon_log("best channel is not found in PCL\n");
        return;
    }
    pqon->best_band = qon_freq_to_band(pcl->freqs[best]);
    pqon->best_channel = qon_freq_to_chan(pcl->freqs[best]);
    pqon->best_width = QON_CH_BW_20;
    qon_log("Selecting best channel %d based on PCL weightage: %d\n", pqon->best_channel, pcl->weights[best]);
}

int clear_ext_chansel(QON_INFO_T* pqon)
{
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR,
            "Indicating to driver that external channel selection is no longer in progress on this radio...\n");
    return qon_wal_clear_ext_chansel_in_progress(pqon) == 1 ? 0 : 3;
}

// best_* hold this selection's outcome: waiting channel-set jobs may apply it.
void selection_written(QON_INFO_T* pqon)
{
    __atomic_store_n(&pqon->selection_pending, 0, __ATOMIC_RELEASE);
}

}  // namespace

int qon_cfg_select_channel(QON_INFO_T* pqon, int configure)
{
    __atomic_store_n(&pqon->selection_pending, 1, __ATOMIC_RELEASE);
    {
        qon_selection_lock hold;
        pqon->best_channel = 0;
    }
    QON_SELRESULT_T result;
    memset(&result, 0, sizeof(result));
    if (pqon->band_info[QON_BAND_2_4G].is_candidate && (pqon->scan_type & 2)) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Carrying out spectral scan...\n");
        if (qon_selection_spectral_scan(pqon, configure == 0) != 1) {
            QON_ERR("Spectral scan failed...\n");
            selection_written(pqon);
            return 3;
        }
        pqon->scan_results_valid = 1;
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Selecting the best channel...\n");
    bool selected = qon_select_home_channel_multiband(pqon, pqon->channel_width, &result) == 0;
    {
        qon_selection_lock hold;
        if (selected) {
            qon_store_best_selection(pqon, result);
        } else {
            select_from_pcl(pqon);
        }
    }
    selection_written(pqon);
    if (configure && pqon->best_channel >= 0) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Configuring the best primary channel %d for %s\n",
                pqon->best_channel, pqon->dev_ifname);
        if (pqon->best_width == QON_CH_BW_80_PLUS_80) {
            qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Configuring the best secondary 80 MHz channel index %d for %s\n",
                    pqon->best_cfreq2_idx, pqon->dev_ifname);
        }
        if (qon_wal_set_width_and_channel(pqon, pqon->dev_ifname) != 1) {
            QON_ERR("Could not set width/channel\n\n");
            return 3;
        }
    }
    pqon->ifindex_known = 0;
    return clear_ext_chansel(pqon);
}
