/*
 * Runs one radio at a time through the eligible channels of its 2.4 GHz list, sampling each for a
 * dwell time and handing what arrives on the spectral socket to the classifier code.
 * qon_do_spectral_scan is the whole scan: it reads the capabilities, configures the parameters,
 * starts the sweep and then blocks in the receive loop until the sweep is over. That loop is also
 * the clock: when the dwell deadline has passed it calls qon_spectral_dwell_step, which moves to
 * the next channel or posts the halt event that ends the loop. The file-wide sweep record notes
 * what has been started or taken, so that end_sweep undoes just that much from whatever point the
 * sweep reached.
 */
#include "qon_spectral_sweep.h"

#include <netlink/socket.h>
#include <sys/select.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "driver_nl80211.h"
#include "orv_classifier.h"
#include "qon_log.h"
#include "qon_loop.h"
#include "qon_spectral.h"
#include "qon_utils.h"
#include "qon_wal.h"
#include "qon_wal_backend.h"

namespace {

// The running sweep. Only the thread that claimed it touches the rest.
struct sweep_state {
    // Set by the claim and null while nothing sweeps; the dwell step takes its radio from here,
    // since it is passed only the device.
    QON_INFO_T* radio = nullptr;
    bool driver_started = false;
    bool socket_taken = false;
    bool timer_armed = false;
    uint64_t deadline_ms = 0;   // monotonic (qon_now_ms)
};

std::mutex claim_lock;
sweep_state sweep;

int select_wait(int nfds, fd_set* ready, int timeout_ms)
{
    // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    return select(nfds, ready, nullptr, nullptr, &tv);
}

qon_spectral_wait_fn wait_fn = select_wait;

// ------------------------------------------------------------ claim, timer

bool claim_sweep(QON_DEV_T* pdev, QON_INFO_T* pqon)
{
    // The test and the set of spectral_radio_idx share one lock, so two radios starting together
    // cannot both find it free.
    std::lock_guard<std::mutex> hold(claim_lock);
    if (pdev->spectral_radio_idx != QON_SPECTRAL_NO_RADIO) {
        return false;
    }
    pdev->spectral_radio_idx = pqon->radio_index;
    // A fresh record, so no flag of an earlier sweep can make end_sweep stop a driver or return a
    // socket this sweep never took.
    sweep = sweep_state{};
    sweep.radio = pqon;
    return true;
}

void release_sweep(QON_DEV_T* pdev)
{
    std::lock_guard<std::mutex> hold(claim_lock);
    sweep = sweep_state{};
    pdev->spectral_radio_idx = QON_SPECTRAL_NO_RADIO;
}

void arm_timer(const QON_INFO_T* pqon)
{
    uint32_t seconds = pqon->spectral_channel == 1 ? pqon->spectral_dwell_ch1 : pqon->spectral_dwell;
    // The ull factor makes the product 64 bits wide. On channel 1 with the sweep's settings, 4 s
    // gives a deadline 4000 ms from now.
    sweep.deadline_ms = qon_now_ms() + seconds * 1000ull;
    sweep.timer_armed = true;
}

void cancel_timer()
{
    sweep.timer_armed = false;
}

bool timer_due()
{
    return sweep.timer_armed && qon_now_ms() >= sweep.deadline_ms;
}

// The wait until the timer expires, within the silence limit.
int wait_ms()
{
    if (!sweep.timer_armed) {
        return QON_SPECTRAL_SILENCE_MS;
    }
    // An already passed deadline gives 0, not a wrapped unsigned difference, so the wait returns
    // at once and the loop runs the step. With the deadline at 9000 and the clock at 6500 the wait
    // is 2500 ms.
    uint64_t now = qon_now_ms();
    uint64_t left = sweep.deadline_ms > now ? sweep.deadline_ms - now : 0;
    return static_cast<int>(std::min<uint64_t>(left, QON_SPECTRAL_SILENCE_MS));
}

// ------------------------------------------------------------ driver scan

void start_driver(QON_INFO_T* pqon)
{
    // Only a start that returned 1 is recorded, and stop_driver acts only on that record. Callers
    // arm the timer either way, so the sweep still moves on after a start that failed.
    sweep.driver_started = start_spectral_scan(pqon) == 1;
}

void stop_driver(QON_INFO_T* pqon)
{
    if (sweep.driver_started) {
        stop_spectral_scan(pqon);
        sweep.driver_started = false;
    }
}

void restore_params(QON_INFO_T* pqon)
{
    // Without a valid saved context there is nothing to put back and the call is silent. A failed
    // restore is only logged, because the callers are already halting or cleaning up.
    if (pqon->spectral_cfg_ctx.is_valid && qon_restore_spectral_params(pqon) != 1) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Error: Could not restore Spectral Scan parameters\n");
    }
}

// Whatever the sweep got to: no timer, the driver stopped, its parameters
// back, the socket back with the main loop, and the sweep free for the
// next radio.
void end_sweep(QON_DEV_T* pdev, QON_INFO_T* pqon)
{
    cancel_timer();
    stop_driver(pqon);
    restore_params(pqon);
    if (sweep.socket_taken) {
        qon_spectral_hand_back(pdev);
    }
    // Must come last: it clears the flags the steps above read, and from here another radio may
    // claim the record.
    release_sweep(pdev);
}

// ------------------------------------------------------------ channels

// Runs a tool; a failure logs its line with the command.
int run_logged(const char* const* argv, const char* what)
{
    if (qon_wal_run_tool(argv)) {
        return 1;
    }
    qon_log("qon : %s %d Error in %s channel; command was: %s\n", "qon_switch_channel", __LINE__, what,
            qon_wal_tool_cmdline(argv).c_str());
    return 0;
}

int tune_with_tools(const QON_INFO_T* pqon)
{
    // Twelve bytes hold the longest 32-bit int, a sign and ten digits, with its terminator.
    char chan[12];
    snprintf(chan, sizeof(chan), "%d", pqon->spectral_channel);
    const char* set[] = {"iwconfig", pqon->dev_ifname, "channel", chan, nullptr};
    if (!run_logged(set, "setting")) {
        return 0;
    }
    const char* list[] = {"iwlist", pqon->dev_ifname, "channel", nullptr};
    return run_logged(list, "listing");
}

// The first channel through the driver's channel configuration: failures
// are only logged.
void configure_first_channel(QON_INFO_T* pqon)
{
    char mode[24];
    // The mode string appears only in the success message, yet a radio whose mode cannot be
    // composed skips this configuration and is left to the tools.
    if (qon_compose_phymode_str(pqon->phy_spec, QON_CH_BW_20, mode, sizeof(mode)) == nullptr) {
        return;
    }
    const uint32_t freq = qon_chan_to_freq(static_cast<uint32_t>(pqon->spectral_channel), QON_BAND_2_4G);
    if (freq == 0) {
        qon_log("Unable to convert primary channel index %u in band %s to frequency, set channel failed.\n",
                static_cast<unsigned>(pqon->spectral_channel), qon_band_name(QON_BAND_2_4G));
        return;
    }
    QON_CHAN_CONFIG_ENTRY_T entry = {};
    entry.pri_freq = freq;
    QON_CHAN_CONFIG_T config = {};
    qon_strlcpy(config.ifname, pqon->dev_ifname, sizeof(config.ifname));
    config.count = 1;
    // The configuration points at the local entry, so both must stay in scope until the call below
    // returns.
    config.entries = &entry;
    // A positive answer is a backend that configures no channel this way.
    int ret = qon_wal_set_chan_config(pqon, &config);
    if (ret < 0) {
        qon_log("qon : %s %d Error in setting channel; \n", "qon_spectral_set_width_and_channel", __LINE__);
    } else if (ret == 0) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Successfully set channel %d mode %s for Spectral\n",
                pqon->spectral_channel, mode);
    }
}

// Tunes to home_channel, not to the channel read before the scan; a difference between the two is
// only logged. The tool's result is not checked, so the scan's own result stands.
void return_home(const QON_INFO_T* pqon, int current)
{
    if (current != pqon->home_channel) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SPECTRAL, "Error : Default channel (%d) and User set channel (%d) don't match\n",
                pqon->home_channel, current);
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SPECTRAL, "Configuring back operating channel %d\n", pqon->home_channel);
    char chan[12];
    snprintf(chan, sizeof(chan), "%d", pqon->home_channel);
    const char* set[] = {"iwconfig", pqon->dev_ifname, "channel", chan, nullptr};
    qon_wal_run_tool(set);
}

// ------------------------------------------------------------ receive loop

void watch(fd_set* fds, int* max_fd, int fd)
{
    // A descriptor of -1 means there is none. One at or above FD_SETSIZE must stay out too, since
    // FD_SET would write past the set.
    if (fd >= 0 && fd < FD_SETSIZE) {
        FD_SET(fd, fds);
        *max_fd = std::max(*max_fd, fd);
    }
}

// Reached only with descriptors that socket_fd produced, so pdev->nl80211 is not null here. A
// failed receive is logged and the sweep goes on.
void receive_nl80211(QON_DEV_T* pdev, struct nl_sock* handle, const char* what)
{
    if (driver_nl80211_event_receive(pdev->nl80211->nl_cb, handle) < 0) {
        qon_log("qon : %s %d recvmsg on %s failed\n", "qon_recv_spectral_data", __LINE__, what);
    }
}

[[noreturn]] void end_daemon(QON_DEV_T* pdev, QON_INFO_T* pqon)
{
    // The sweep is undone first, while the device state it needs still exists. The noreturn mark
    // relies on qon_cleanup ending the process.
    end_sweep(pdev, pqon);
    qon_cleanup(pdev);
}

// What one ready descriptor means for the loop.
enum class loop_step { go_on, done, failed };

struct receive_fds {
    int pipe;
    int nl;
    int nl_event;
    bool serve_others;   // no main loop runs beside this one
};

loop_step on_pipe_event(QON_DEV_T* pdev)
{
    // The dwell step posts 1 for the halt, so the starting -1 can never pass for it.
    int32_t code = -1;
    if (!qon_event_pipe_read(pdev, QON_SPECTRAL_PIPE, &code)) {
        QON_ERR("Error retrieving event\n");
        return loop_step::failed;
    }
    if (code != 1) {
        QON_ERR("Unexpected event\n\n");
        return loop_step::failed;
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SPECTRAL, "Received Spectral Scan Done event\n");
    return loop_step::done;
}

loop_step dispatch(QON_DEV_T* pdev, QON_INFO_T* pqon, const receive_fds& rf, int fd)
{
    if (fd == pdev->spectral_sock) {
        // A message without a signature is logged and dropped; the sweep
        // goes on with the next one.
        qon_handle_spectral_data(pdev, pqon);
    } else if (fd == rf.pipe) {
        return on_pipe_event(pdev);
    } else if (!rf.serve_others) {
        // With a main loop running beside this one, the remaining descriptors are its to read;
        // taking a message here would steal it.
        return loop_step::go_on;
    } else if (fd == rf.nl_event) {
        receive_nl80211(pdev, pdev->nl80211->nl_event, "nl80211_event_fd");
    } else if (fd == rf.nl) {
        receive_nl80211(pdev, pdev->nl80211->nl, "nl80211_sock_fd");
    } else if (fd == pdev->rtnl_sock) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Received device state change event \n");
        if (qon_handle_link_event(pdev) < 0) {
            QON_ERR("parse rtnetlink message failed\n");
            end_daemon(pdev, pqon);
        }
    } else if (fd == qon_signal_fd() && qon_take_signals()) {
        // A readable signal descriptor alone does not end the daemon; qon_take_signals must also
        // report true.
        end_daemon(pdev, pqon);
    }
    return loop_step::go_on;
}

// 1 when the sweep ended, 0 on failure.
int receive_loop(QON_DEV_T* pdev, QON_INFO_T* pqon, const receive_fds& rf)
{
    for (;;) {
        // Checked before every wait, not only after a timeout, so a steady stream of samples
        // cannot hold the radio on one channel past its dwell.
        if (timer_due() && !qon_spectral_dwell_step(pdev)) {
            return 1;   // stopped where it was: it counts as done
        }
        fd_set ready;
        // select overwrites the set with the ready descriptors, so it is rebuilt on each round.
        FD_ZERO(&ready);
        int max_fd = -1;
        watch(&ready, &max_fd, pdev->spectral_sock);
        watch(&ready, &max_fd, rf.pipe);
        if (rf.serve_others) {
            watch(&ready, &max_fd, pdev->rtnl_sock);
            watch(&ready, &max_fd, rf.nl);
            watch(&ready, &max_fd, rf.nl_event);
            watch(&ready, &max_fd, qon_signal_fd());
        }
        // Tells the two timeouts apart: with the timer armed, a wait that ran out leads back to
        // the deadline check; without it, the silence limit has passed and the sweep ends.
        const bool timed = sweep.timer_armed;
        int n = wait_fn(max_fd + 1, &ready, wait_ms());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            perror("qon : select");
            return 0;
        }
        if (n == 0) {
            if (!timed) {
                qon_dbg(QON_LOG_MAJOR, QON_MOD_SPECTRAL, "socket timeout\n");
                return 1;
            }
            continue;
        }
        for (int fd = 0; fd <= max_fd; fd++) {
            if (!FD_ISSET(fd, &ready)) {
                continue;
            }
            loop_step step = dispatch(pdev, pqon, rf, fd);
            if (step != loop_step::go_on) {
                return step == loop_step::done ? 1 : 0;
            }
        }
    }
}

int socket_fd(const QON_DEV_T* pdev, bool events)
{
    if (pdev->nl80211 == nullptr) {
        return -1;
    }
    return nl_socket_get_fd(events ? pdev->nl80211->nl_event : pdev->nl80211->nl);
}

}  // namespace

// ------------------------------------------------------------ next channel

int qon_update_next_channel(QON_INFO_T* pqon, int band_flag)
{
    if (band_flag != 0) {
        QON_ERR("Only 2.4 GHz Band currently supported for Spectral scan.\n");
        return 0;
    }
    QON_CHANNEL_LIST_T* list = &pqon->band_info[QON_BAND_2_4G].chlist;
    // The clamp keeps the index inside the channel array even if the stored count is out of range.
    const int count = std::clamp<int>(list->count, 0, QON_MAX_CHANNELS);
    if (list->spectral_pos >= count || list->spectral_pos < 0) {
        list->spectral_pos = 0;
    }
    while (list->spectral_pos < count) {
        const QON_CHANNEL_T& entry = list->ch[list->spectral_pos];
        pqon->spectral_channel = entry.chan_num;
        // The position moves on before the eligibility test, so the next call starts behind this
        // entry. With two eligible entries, the second call leaves the position at 2, equal to the
        // count, and so raises spectral_sweeps while still returning 1: that channel has yet to be
        // sampled.
        list->spectral_pos++;
        if (entry.is_candidate_chan == 1) {
            if (list->spectral_pos == count) {
                pqon->spectral_sweeps++;
            }
            return 1;
        }
    }
    // Reached when no eligible entry was left, or the list is empty. The pass counts as complete,
    // so the next dwell step halts.
    pqon->spectral_sweeps++;
    return 0;
}

int qon_switch_channel(QON_INFO_T* pqon, int wal_flag)
{
    // A failed switch thus leaves no deadline running; the callers arm a new one once the radio is
    // tuned and the driver started.
    cancel_timer();
    if (qon_update_next_channel(pqon, 0) != 1) {
        return 1;
    }
    if (wal_flag != 0) {
        configure_first_channel(pqon);
    } else {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SPECTRAL, "Spectral scan on ch : %d\n", pqon->spectral_channel);
    }
    // The tools tune every channel, the first one too: a backend whose
    // channel configuration does nothing would leave the radio elsewhere.
    if (!tune_with_tools(pqon)) {
        return 0;
    }
    pqon->spectral_chan_set = 1;
    return 1;
}

// ------------------------------------------------------------ sweep

int qon_start_spectral_sweep(QON_DEV_T* pdev, QON_INFO_T* pqon)
{
    if (!claim_sweep(pdev, pqon)) {
        QON_ERR("Spectral scan already running on radio %d\n", pdev->spectral_radio_idx);
        // end_sweep would tear down the other radio's sweep here, so only this radio's own
        // parameters go back.
        restore_params(pqon);
        return 0;
    }
    bool ok = qon_prepare_radio_spectral(pdev, pqon) > 0;
    if (ok) {
        pqon->spectral_dwell = QON_SPECTRAL_DWELL_S;
        pqon->spectral_dwell_ch1 = QON_SPECTRAL_DWELL_CH1_S;
        pqon->spectral_sweeps = 0;
        pqon->classifier_log_trigger = 255;
        // The sweep reads the socket before the driver sends anything.
        qon_spectral_hand_to_sweep(pdev);
        // Noted right after the handover, so a failing first channel switch still returns the
        // socket, while a failed preparation does not.
        sweep.socket_taken = true;
        ok = qon_switch_channel(pqon, 1) == 1;
    }
    if (!ok) {
        QON_ERR("Cannot start spectral scan...\n");
        end_sweep(pdev, pqon);
        return 0;
    }
    start_driver(pqon);
    // Armed after the tuning, so the time the tools take is not cut from the dwell.
    arm_timer(pqon);
    return 1;
}

int qon_spectral_dwell_step(QON_DEV_T* pdev)
{
    cancel_timer();
    QON_INFO_T* pqon = sweep.radio;
    if (pdev->spectral_radio_idx >= QON_MAX_RADIOS || pqon == nullptr) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Invalid device id\n");
        return 0;
    }
    stop_driver(pqon);
    // The count rises when the last channel is picked, not when it is done, so by this step its
    // dwell has run out too. The timer stays off, and the posted event wakes the receive loop
    // through the pipe.
    if (pqon->spectral_sweeps > 0) {
        restore_params(pqon);
        qon_event_pipe_post(pdev, QON_SPECTRAL_PIPE, 1);
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Spectral Scan : Halted\n");
        return 1;
    }
    // The channel switch runs with the driver's own parameters, and the sweep's are configured
    // again after it. Unlike in restore_params, a failure here stops the sweep.
    if (qon_restore_spectral_params(pqon) != 1) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Error: Could not restore Spectral Scan parameters\n");
        return 0;
    }
    if (qon_switch_channel(pqon, 0) != 1) {
        qon_log("Error in switching channel\n");
        return 0;
    }
    if (qon_configure_spectral_params(pqon) != 1) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "Error: Could not configure required Spectral Scan parameters\n");
        return 0;
    }
    start_driver(pqon);
    arm_timer(pqon);
    return 1;
}

int qon_recv_spectral_data(QON_INFO_T* pqon)
{
    QON_DEV_T* pdev = qon_get_pdev();
    receive_fds rf{};
    // Opened before the loop starts, since the dwell step that posts to this pipe runs inside it.
    rf.pipe = qon_event_pipe_open(pdev, QON_SPECTRAL_PIPE);
    rf.nl = socket_fd(pdev, false);
    rf.nl_event = socket_fd(pdev, true);
    rf.serve_others = !qon_main_loop_runs_beside();
    int result = 0;
    if (rf.pipe < 0 || rf.nl < 0 || rf.nl_event < 0) {
        QON_ERR("Could not register for event reception\n");
    } else {
        result = receive_loop(pdev, pqon, rf);
    }
    qon_event_pipe_close(pdev, QON_SPECTRAL_PIPE);
    // Runs on every normal return, also when the loop never started, because the sweep was claimed
    // before this call.
    end_sweep(pdev, pqon);
    qon_set_activity(pqon, QON_ACTIVITY_IDLE);
    return result;
}

int qon_do_spectral_scan(QON_INFO_T* pqon, int band_flag, int restore_channel)
{
    if (band_flag != 0) {
        QON_ERR("Only 2.4 GHz Band currently supported for Spectral scan.\n");
        return 0;
    }
    int current = 0;
    if (restore_channel != 0) {
        // Read before anything is configured, so a failure here has nothing to undo.
        current = qon_wal_get_current_channel(pqon->dev_ifname);
        if (current < 0) {
            QON_ERR("Unable to get current channel.\n");
            return 0;
        }
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SPECTRAL, "Starting spectral scan...\n");
    spectral_caps caps;
    memset(&caps, 0, sizeof(caps));
    if (qon_wal_get_spectral_capabilities(pqon, &caps) != 1) {
        QON_ERR("Cannot get Spectral capabilities...\n");
        return 0;
    }
    // The classifier gets the capabilities before the sweep starts, and so before the first sample
    // can arrive.
    init_classifier_data(pqon->radio_macaddr, &caps, sizeof(caps));
    pqon->spectral_hw_gen = caps.hw_gen;
    if (qon_configure_spectral_params(pqon) != 1) {
        QON_ERR("Cannot configure required Spectral Scan parameters...\n");
        return 0;
    }
    // Once the sweep has moved the radio, it goes back also when the sweep
    // failed.
    int result = qon_start_spectral_sweep(qon_get_pdev(), pqon);
    // The receive loop runs only for a sweep that started; a failed start has already cleaned up
    // after itself.
    if (result == 1 && qon_recv_spectral_data(pqon) != 1) {
        QON_ERR("Failure while receiving spectral data...\n");
        result = 0;
    }
    if (restore_channel != 0) {
        return_home(pqon, current);
    }
    return result;
}

void qon_spectral_set_wait(qon_spectral_wait_fn fn)
{
    // wait_fn is never null, so the loop calls it without a check.
    wait_fn = fn != nullptr ? fn : select_wait;
}
