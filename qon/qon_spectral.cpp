/*
 * Drives the driver's spectral scans over one netlink socket and turns the messages read from it
 * into interference flags on 2.4 GHz channels or a new channel selection. The socket must be open
 * before a scan starts, because starting one first enlarges that socket's receive buffer and
 * stopping it gives the reference back. Messages land in a single shared buffer, are checked for
 * sender and signature, decoded, matched to a radio, and then classified or acted on as an
 * interference indication. pdev->mutex guards the count of buffer users, while reader_lock guards
 * the message buffer and the classifier, which the main loop and a running sweep take turns to
 * use.
 */
#include "qon_spectral.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <mutex>

#include "drvseam.h"
#include "orv_classifier.h"
#include "qon_log.h"
#include "qon_loop.h"
#include "qon_selector_run.h"
#include "qon_utils.h"
#include "qon_wal.h"

// spectral_sock is assigned last, once the address, the buffer and the message header are in
// place, so each failure path closes its own fd and leaves the field negative for another attempt.
int qon_open_spectral_sock(QON_DEV_T* pdev)
{
    if (pdev->spectral_sock >= 0) {
        return 1;
    }
    int fd = drvseam_spectral_socket();
    if (fd < 0) {
        perror("qon : err : unable to open netlink_orvell socket\n");
        return 0;
    }
    if (drvseam_spectral_bind(fd, &pdev->spectral_src_addr) != 0) {
        perror("qon : err : unable to bind (netlink)");
        close(fd);
        return 0;
    }
    auto* nlh = static_cast<nlmsghdr*>(calloc(1, QON_SPECTRAL_BUF_LEN));
    if (nlh == nullptr) {
        perror("qon : err : malloc failed\n");
        close(fd);
        return 0;
    }
    // Describes the whole buffer for now; a received message overwrites this header with its own.
    nlh->nlmsg_len = QON_SPECTRAL_BUF_LEN;
    nlh->nlmsg_flags = 0;
    nlh->nlmsg_pid = static_cast<uint32_t>(getpid());
    pdev->nlh = nlh;

    memset(&pdev->spectral_dst_addr, 0, sizeof(pdev->spectral_dst_addr));
    pdev->spectral_dst_addr.nl_family = AF_NETLINK;
    pdev->spectral_dst_addr.nl_pid = drvseam_driver_port();
    pdev->spectral_dst_addr.nl_groups = 1;
    // Static because spectral_msg keeps a pointer to it after this function returns; an automatic
    // variable would leave recvmsg with a dangling one. There is one per process, so it describes
    // the buffer of the latest open.
    static struct iovec iov;
    iov.iov_base = nlh;
    iov.iov_len = QON_SPECTRAL_BUF_LEN;
    memset(&pdev->spectral_msg, 0, sizeof(pdev->spectral_msg));
    // recvmsg writes the sender's address through this pointer, so after a read spectral_dst_addr
    // holds whoever sent the message, which is what the sender check looks at.
    pdev->spectral_msg.msg_name = &pdev->spectral_dst_addr;
    pdev->spectral_msg.msg_namelen = sizeof(pdev->spectral_dst_addr);
    pdev->spectral_msg.msg_iov = &iov;
    pdev->spectral_msg.msg_iovlen = 1;
    pdev->spectral_sock = fd;
    return 1;
}

// No read may follow until the socket is opened again: the message header still points at the
// buffer freed here.
void qon_close_spectral_sock(QON_DEV_T* pdev)
{
    if (pdev->spectral_sock >= 0) {
        close(pdev->spectral_sock);
        pdev->spectral_sock = -1;
    }
    free(pdev->nlh);
    pdev->nlh = nullptr;
}

int qon_prepare_radio_spectral(QON_DEV_T* pdev, QON_INFO_T* pqon)
{
    if (pqon->radio_ifname == nullptr || pqon->radio_ifname[0] == '\0') {
        return -1;
    }
    if (!qon_open_spectral_sock(pdev)) {
        return -1;
    }
    // The name every spectral command addresses.
    qon_strlcpy(pqon->spectral_req.spectral_ifname, pqon->radio_ifname, sizeof(pqon->spectral_req.spectral_ifname));
    return 1;
}

// ------------------------------------------------- receive-buffer enlargement

namespace {

constexpr uint64_t QON_SPECTRAL_RCVBUF_MAX = 152200000;
constexpr int QON_SPECTRAL_RCVBUF_PERCENT = 30;

void lock_dev(QON_DEV_T* pdev)
{
    if (pthread_mutex_lock(&pdev->mutex) != 0) {
        perror("pthread_mutex_lock\n");
        assert(0);
    }
}

// SO_RCVBUFFORCE (needs privilege), else SO_RCVBUF: true when one took.
bool set_rcvbuf(int fd, int size)
{
    // The second call runs when the first is refused. The kernel caps a plain SO_RCVBUF at its
    // system limit without an error, so true does not prove that the full size was granted.
    return setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size)) == 0 ||
           setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size)) == 0;
}

// The first user's enlargement; false on failure (nothing counted).
bool enlarge_rcvbuf(QON_DEV_T* pdev)
{
    // Worked example: a reported size of 425984 gives a default_rcvbuf of 212992, the value that
    // makes the kernel report 425984 again when it is set back.
    int size = 0;
    socklen_t len = sizeof(size);
    if (getsockopt(pdev->spectral_sock, SOL_SOCKET, SO_RCVBUF, &size, &len) != 0) {
        perror("getsockopt\n");
        return false;
    }
    // The kernel reports twice what it was asked for.
    pdev->default_rcvbuf = size / 2;
    // Cleared before the early returns below, so the end of the operation puts a size back only if
    // this call really set one.
    pdev->rcvbuf_enlarged = 0;
    if (pdev->default_rcvbuf == 0) {
        fprintf(stderr, "Default effective receive buffer size is unexpectedly zero\n");
        return false;
    }
    size_t free_mem = 0;
    if (qon_get_free_mem(&free_mem) != 0) {
        fprintf(stderr, "Could not determine amount of free physical memory\n");
        return false;
    }
    // With free_mem at 400000000 this asks for 120000000; at 1000000000 the 30 percent would be
    // 300000000 and is cut to 152200000. The cap also keeps the later cast to int in range.
    uint64_t wanted = static_cast<uint64_t>(free_mem) * QON_SPECTRAL_RCVBUF_PERCENT / 100;
    wanted = std::min(wanted, QON_SPECTRAL_RCVBUF_MAX);
    // Already large enough: this counts as success, but rcvbuf_enlarged stays 0 and the last user
    // leaves the buffer alone.
    if (static_cast<uint64_t>(pdev->default_rcvbuf) >= wanted) {
        return true;
    }
    if (!set_rcvbuf(pdev->spectral_sock, static_cast<int>(wanted))) {
        perror("setsockopt\n");
        return false;
    }
    pdev->rcvbuf_enlarged = 1;
    return true;
}

}  // namespace

// Only the first user touches the socket; later ones just raise the count. Each return of 1 must
// be matched by one call of the deinit function, or the default size does not come back.
int qon_init_spectral_nlsock_operation(QON_DEV_T* pdev)
{
    assert(pdev != ((void*)0));
    lock_dev(pdev);
    bool ok = true;
    if (pdev->spectral_nlsockop_ref > 0) {
        pdev->spectral_nlsockop_ref++;
    } else if ((ok = enlarge_rcvbuf(pdev))) {
        pdev->spectral_nlsockop_ref++;
    }
    pthread_mutex_unlock(&pdev->mutex);
    return ok ? 1 : 0;
}

int qon_deinit_spectral_nlsock_operation(QON_DEV_T* pdev)
{
    assert(pdev != ((void*)0));
    lock_dev(pdev);
    int ret = 1;
    if (pdev->spectral_nlsockop_ref <= 0) {
        // No user to end: an enlargement that failed counted none.
        ret = 0;
    } else {
        // Going from 2 users to 1 changes nothing on the socket; going from 1 to 0 restores the
        // default. If that fails the reference is still dropped, so a caller that gets 0 must not
        // call again for the same scan.
        if (pdev->spectral_nlsockop_ref == 1 && pdev->rcvbuf_enlarged && pdev->default_rcvbuf != 0) {
            if (!set_rcvbuf(pdev->spectral_sock, pdev->default_rcvbuf)) {
                perror("setsockopt\n");
                ret = 0;
            }
            pdev->rcvbuf_enlarged = 0;
        }
        pdev->spectral_nlsockop_ref--;
    }
    pthread_mutex_unlock(&pdev->mutex);
    return ret;
}

// ------------------------------------------------------------- start, stop

int start_spectral_scan(QON_INFO_T* pqon)
{
    assert(pqon != ((void*)0));
    QON_DEV_T* pdev = qon_get_pdev();
    assert(pdev != ((void*)0));
    if (!qon_init_spectral_nlsock_operation(pdev)) {
        QON_ERR("Failed to initialize Spectral NL socket operation\n");
        return 0;
    }
    // Any non-zero answer of the driver is a start.
    if (qon_wal_start_spectral_scan(pqon) == 0) {
        QON_ERR("Failed to start Spectral\n");
        qon_deinit_spectral_nlsock_operation(pdev);
        return 0;
    }
    // Restarts the count that keeps early ENOBUFS errors quiet in qon_handle_spectral_data.
    pdev->spectral_msg_count = 0;
    return 1;
}

int stop_spectral_scan(QON_INFO_T* pqon)
{
    QON_DEV_T* pdev = qon_get_pdev();
    int ret = 1;
    // A refused stop does not end the function: the buffer reference taken at the start has to be
    // released either way, or the count would stay above zero.
    if (qon_wal_stop_spectral_scan(pqon) == 0) {
        QON_ERR("Failed to stop Spectral\n");
        ret = 0;
    }
    pdev->spectral_msg_count = 0;
    if (!qon_deinit_spectral_nlsock_operation(pdev)) {
        QON_ERR("Failed to de-initialize Spectral NL socket operation\n");
        ret = 0;
    }
    return ret;
}

// ------------------------------------------------- configure and restore

int qon_configure_spectral_params(QON_INFO_T* pqon)
{
    if (pqon == nullptr) {
        QON_ERR("qon: QON Information structure is invalid\n");
        return 0;
    }
    // A valid context means saved parameters still wait to be restored. Saving again now would
    // replace them with the scan's own settings.
    if (pqon->spectral_cfg_ctx.is_valid) {
        QON_ERR("qon: Spectral Configuration Management Context is in inconsistent state\n");
        return 0;
    }
    if (pqon->spectral_hw_gen > 2) {
        QON_ERR("Invalid Spectral harware generation\n\n");
        return 0;
    }
    spectral_params params;
    memset(&params, 0, sizeof(params));
    if (qon_wal_get_spectral_params(pqon, &params) != 1) {
        return 0;
    }
    int width = qon_wal_get_channel_width(pqon);
    if (width == 255) {
        return 0;
    }
    // Copied before the edits below, so it holds exactly what the driver reported.
    const spectral_params saved = params;
    params.priority = 1;
    if (pqon->spectral_hw_gen != 0) {
        // Indexed by the channel width value: width 1 gives fft_size 8. Generation 0 skips this
        // block and changes the priority alone.
        static const uint16_t fft_size_of_width[] = {7, 8, 9};
        if (width < 0 || width > 2) {
            // Nothing was written: the driver keeps its own parameters.
            QON_ERR("qon: Invalid/unsupported channel width enumeration %d\n\n", width);
            return 0;
        }
        params.restart_ena = 1;
        params.fft_size = fft_size_of_width[width];
    }
    // Stored before the write, because the restore after a failed write needs both the saved
    // values and the valid mark.
    pqon->spectral_cfg_ctx.saved_params = saved;
    pqon->spectral_cfg_ctx.is_valid = 1;
    if (qon_wal_set_spectral_params(pqon, &params) == 1) {
        return 1;
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SPECTRAL,
            "Could not set desired Spectral config. Attempting to restore original Spectral config\n");
    if (qon_restore_spectral_params(pqon) != 1) {
        pqon->spectral_cfg_ctx.is_valid = 0;
    }
    return 0;
}

int qon_restore_spectral_params(QON_INFO_T* pqon)
{
    if (pqon == nullptr) {
        QON_ERR("qon: QON Information structure is invalid\n");
        return 0;
    }
    if (!pqon->spectral_cfg_ctx.is_valid) {
        QON_ERR("qon: Spectral Configuration Management Context is in inconsistent state\n");
        return 0;
    }
    // Cleared before the write, so the saved set is used up even if the driver refuses it, and the
    // next configure can go ahead.
    pqon->spectral_cfg_ctx.is_valid = 0;
    return qon_wal_set_spectral_params(pqon, &pqon->spectral_cfg_ctx.saved_params) == 1 ? 1 : 0;
}

// ---------------------------------------------------------- sample messages

namespace {

// The driver's interference indication: acted on once at a time.
void handle_interference_indication(QON_INFO_T* pqon, uint8_t int_type, uint8_t dcs_enabled)
{
    // A selection started below can sweep and read further indications for the same radio; those
    // end here instead of nesting a second selection in the first.
    if (pqon->dcs_in_progress) {
        return;
    }
    pqon->dcs_in_progress = 1;
    // Each kind needs its own bit: a CW indication that arrives with just SPECTRAL_DCS_WLAN set is
    // logged and dropped.
    if (int_type == SPECTRAL_MSG_CW_INTF && (dcs_enabled & SPECTRAL_DCS_CW) == 0) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "DCS not enabled/not conveyed by driver for CW interference\n");
    } else if (int_type == SPECTRAL_MSG_WLAN_INTF && (dcs_enabled & SPECTRAL_DCS_WLAN) == 0) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR,
                "DCS not enabled/not conveyed by driver for WLAN interference\n");
    } else {
        qon_scan_and_select_channel(pqon, 1);
    }
    pqon->dcs_in_progress = 0;
}

QON_INFO_T* radio_of_mac(QON_DEV_T* pdev, const uint8_t* mac)
{
    // Bounded by the array size as well as the configured count, so a larger num_radios cannot run
    // past radio[].
    for (int i = 0; i < pdev->pconf.num_radios && i < QON_MAX_RADIOS; i++) {
        if (memcmp(pdev->radio[i].radio_macaddr, mac, sizeof(pdev->radio[i].radio_macaddr)) == 0) {
            return &pdev->radio[i];
        }
    }
    return nullptr;
}

}  // namespace

// ------------------------------------------------------- one reader at a time

namespace {

// The socket's receive buffer and the classifier are shared: a message is
// read and classified under this lock, and while a sweep runs only the
// sweep reads.
std::mutex reader_lock;
// Set under reader_lock and tested under it, so a main loop read either finishes before the
// handover or sees the flag.
std::atomic<bool> sweep_reads{false};

}  // namespace

void qon_spectral_hand_to_sweep(QON_DEV_T* pdev)
{
    {
        // Waits out a message the main loop is reading now.
        std::lock_guard<std::mutex> hold(reader_lock);
        sweep_reads.store(true);
    }
    // The flag already keeps the loop from reading; this event stops it from being woken for data
    // it would leave in the socket.
    qon_event_pipe_post(pdev, QON_EVENT_PIPE, QON_EVENT_SPECTRAL_UNWATCH);
}

void qon_spectral_hand_back(QON_DEV_T* pdev)
{
    // Cleared before the event is posted, so the loop finds its reads allowed when it starts
    // watching again.
    sweep_reads.store(false);
    qon_event_pipe_post(pdev, QON_EVENT_PIPE, QON_EVENT_SPECTRAL_WATCH);
}

int qon_handle_spectral_data(QON_DEV_T* pdev, QON_INFO_T* pqon)
{
    assert(pdev->nlh != NULL);
    std::unique_lock<std::mutex> hold(reader_lock);
    // A null pqon marks the main loop's call; the sweep passes its radio and goes on to read.
    if (pqon == nullptr && sweep_reads.load()) {
        return 1;   // the running sweep's to read
    }
    ssize_t got = recvmsg(pdev->spectral_sock, &pdev->spectral_msg, MSG_WAITALL);
    if (got < 0) {
        // ENOBUFS means the kernel dropped messages because the receive buffer was full. It stays
        // quiet while fewer than ten messages have been counted since the scan started: at 9
        // nothing is printed, at 10 it is.
        if (!(errno == ENOBUFS && pdev->spectral_msg_count < 10)) {
            perror("qon : recvmsg");
        }
        return 1;
    }
    // Only the driver speaks on this socket; anything else is dropped.
    if (pdev->spectral_msg.msg_namelen < sizeof(sockaddr_nl) || !drvseam_sender_is_driver(&pdev->spectral_dst_addr)) {
        return 1;
    }
    pdev->spectral_msg_count++;
    const size_t len = static_cast<size_t>(got);
    const uint8_t* payload = reinterpret_cast<const uint8_t*>(pdev->nlh) + NLMSG_HDRLEN;
    uint32_t signature = 0;
    // The buffer is reused, so a message too short to hold a signature must not be judged by bytes
    // left from an earlier one.
    if (len >= NLMSG_HDRLEN + sizeof(signature)) {
        memcpy(&signature, payload, sizeof(signature));
    }
    if (signature != SPECTRAL_SIGNATURE) {
        QON_ERR("Received spectral message without valid signature\n");
        return 0;
    }
    static spectral_samp_msg msg;   // large; one reader at a time
    if (!spectral_samp_msg_decode(payload, len - NLMSG_HDRLEN, &msg)) {
        // Shorter than its record: dropped.
        return 1;
    }
    if (pqon == nullptr) {
        pqon = radio_of_mac(pdev, msg.macaddr);
        if (pqon == nullptr) {
            QON_ERR("Received spectral message for unidentified interface\n");
            return 0;
        }
    }
    if (pdev->nlh->nlmsg_len == 0) {
        return 1;
    }
    if (msg.int_type != SPECTRAL_MSG_SAMPLE) {
        // The re-selection may sweep, and its sweep reads this socket.
        const uint8_t int_type = msg.int_type;
        // Copied while the lock is held: msg is static, and the next reader may decode over it
        // once the lock is released.
        const uint8_t dcs_enabled = msg.dcs_enabled;
        // Holding on would deadlock, since the handover to a sweep takes reader_lock itself.
        hold.unlock();
        handle_interference_indication(pqon, int_type, dcs_enabled);
    } else {
        // The lock stays held here, as the classifier state is shared between readers.
        qon_process_spectral_msg(pqon, &msg);
    }
    return 1;
}

int qon_process_spectral_msg(QON_INFO_T* pqon, spectral_samp_msg* msg)
{
    assert(pqon != ((void*)0));
    assert(msg != ((void*)0));
    ORV_CLASSIFIER_T* pclas = get_classifier_state(msg->macaddr);
    classifier_process_msg(msg, pclas, true);
    const uint32_t result = pclas->intf_result;
    const uint32_t f = msg->primary_frequency;
    int channel = 0;
    // Maps the centre frequency in MHz to a channel: 2437 gives (2437 - 2407) / 5 = 6, and 2484 is
    // channel 14, outside the 5 MHz raster. Others, such as 5180 or 2414, leave 0 and mark
    // nothing.
    if (f == 2484) {
        channel = 14;
    } else if (f >= 2412 && f <= 2472 && (f - 2407) % 5 == 0) {
        channel = static_cast<int>((f - 2407) / 5);
    }
    // The entry whose channel number matches, never an index computed past
    // the list.
    QON_CHANNEL_LIST_T* list = &pqon->band_info[QON_BAND_2_4G].chlist;
    const int count = std::min<int>(list->count, QON_MAX_CHANNELS);
    for (int i = 0; channel != 0 && i < count; i++) {
        if (list->ch[i].chan_num == channel) {
            // Bits add up over successive samples and none is cleared here; a result of 0x181
            // contributes 0x01.
            list->ch[i].intf_flags |= result & QON_SPECTRAL_INTF_BITS;
            break;
        }
    }
    return 0;
}

int qon_is_spectral_active()
{
    printf("Not Yet : %s : %d\n", __func__, __LINE__);
    return 0;
}
