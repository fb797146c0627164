// The daemon's main thread after start-up: the event pipes from worker
// threads, the signal self-pipe, the select() loop over every descriptor,
// link events, the shutdown, and the select-and-configure step of the cfg
// backend.
#ifndef QON_LOOP_H
#define QON_LOOP_H

#include <cstddef>
#include <cstdint>

#include "qon_types.h"

// Event pipes: 0 the main event pipe, 1 the spectral pipe.
constexpr int QON_EVENT_PIPE = 0;
constexpr int QON_SPECTRAL_PIPE = 1;

// Codes of the main event pipe.
enum QON_EVENT_T : int32_t {
    QON_EVENT_SPECTRAL_UNWATCH = 0,   // a sweep reads spectral_sock itself
    QON_EVENT_SPECTRAL_WATCH = 1,     // the sweep's receive loop ended
    QON_EVENT_SCAN_JOB_DONE = 2,
};

int qon_event_pipe_open(QON_DEV_T* pdev, int index);                 // read end, or -1
int qon_event_pipe_post(QON_DEV_T* pdev, int index, int32_t code);   // 1 / 0
int qon_event_pipe_read(QON_DEV_T* pdev, int index, int32_t* code);  // 1 / 0
int qon_event_pipe_close(QON_DEV_T* pdev, int index);                // 1 / 0

// Marks every descriptor of pdev closed (-1), before any is opened.
void qon_mark_descriptors_closed(QON_DEV_T* pdev);

// Creates the signal self-pipe and installs the signal action for SIGHUP,
// SIGINT, SIGTERM, SIGALRM and SIGCHLD: 1 / 0. The action only writes the
// signal to the self-pipe; the main loop acts on it.
int qon_install_signal_actions();

// The read end of the signal self-pipe, and its pending signals read:
// 1 when one of them asks the daemon to end.
int qon_signal_fd();
int qon_take_signals();

// True on any thread but the main loop's once that loop runs: the loop
// then serves the link and nl80211 sockets itself.
bool qon_main_loop_runs_beside();

// Walks one batch of link notifications: each whole link message logs its
// interface's state and runs `rediscover`. 1, or -1 for an error message.
using qon_rediscover_fn = int (*)(QON_DEV_T* pdev);
int qon_parse_link_batch(QON_DEV_T* pdev, const uint8_t* buf, size_t len, qon_rediscover_fn rediscover);

// Receives one batch from rtnl_sock and walks it: 1 / -1. A receive queue
// that overflowed (ENOBUFS) lost notifications, so the radios are
// re-discovered.
int qon_handle_link_event(QON_DEV_T* pdev);

// Runs the main loop; never returns.
[[noreturn]] void qon_main_loop(QON_DEV_T* pdev);

// Tears everything down and ends the process: status 0, or 1 when a step
// failed. qon_shutdown starts from the given status and logs nothing of
// its own (a failed start-up ends through it).
[[noreturn]] void qon_cleanup(QON_DEV_T* pdev);
[[noreturn]] void qon_shutdown(QON_DEV_T* pdev, int status);

// The start-up created the mutex of pdev, so the shutdown destroys it.
void qon_note_pdev_mutex_created();

// Selects the best channel over the radio's candidate bands (the preferred
// channel list as the fallback) and, with configure set, moves the radio
// there: 0, or 3 on failure.
int qon_cfg_select_channel(QON_INFO_T* pqon, int configure);

#endif
