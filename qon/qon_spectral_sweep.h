// The 2.4 GHz spectral sweep: the radio visits each eligible channel of its
// 2.4 GHz list in turn, the driver samples the air there for a dwell time
// with the daemon's spectral parameters (its own ones back in between), and
// every sample is classified and marks its channel (qon_spectral). One
// radio sweeps at a time.
#ifndef QON_SPECTRAL_SWEEP_H
#define QON_SPECTRAL_SWEEP_H

#include <sys/select.h>

#include <cstdint>

#include "qon_types.h"

// Dwell times in seconds: channel 1, every other channel.
constexpr uint32_t QON_SPECTRAL_DWELL_CH1_S = 4;
constexpr uint32_t QON_SPECTRAL_DWELL_S = 10;
// A sweep's receive loop ends after this long without any event.
constexpr int QON_SPECTRAL_SILENCE_MS = 40000;
// spectral_radio_idx when no radio sweeps.
constexpr uint8_t QON_SPECTRAL_NO_RADIO = 255;

// One complete spectral scan of a radio: capabilities, parameters, the
// sweep with classification, and the driver's parameters back. Only 2.4 GHz
// (band_flag 0); with restore_channel set the radio goes back to its home
// channel afterwards. 1, or 0 with nothing left running.
int qon_do_spectral_scan(QON_INFO_T* pqon, int band_flag, int restore_channel);

// Moves the sweep position to the next eligible channel (spectral_channel):
// 1, or 0 when the list holds none. Passing the last entry completes a pass
// (spectral_sweeps).
int qon_update_next_channel(QON_INFO_T* pqon, int band_flag);

// Moves the radio to the next sweep channel: the first of a sweep
// (wal_flag set) also through the driver's channel configuration, every one
// with `iwconfig IF channel N` and `iwlist IF channel`. 1, also when no
// channel is left; 0 when a tool failed.
int qon_switch_channel(QON_INFO_T* pqon, int wal_flag);

// Starts the sweep of a radio whose parameters were configured: claims the
// sweep, takes the spectral socket from the main loop, puts the radio on
// its first channel, starts the driver and arms the dwell timer. 1, or 0
// with all of it undone and the driver's parameters restored.
int qon_start_spectral_sweep(QON_DEV_T* pdev, QON_INFO_T* pqon);

// The receive loop of the running sweep: samples, the dwell steps and,
// when no main loop runs beside it, the link, nl80211 and signal
// descriptors. 1 when the sweep ended (complete, stopped by a failed step,
// or 40 s without events), 0 on failure. Either way the sweep is over: the
// driver stopped, its parameters restored, the socket given back.
int qon_recv_spectral_data(QON_INFO_T* pqon);

// The dwell-timer step, run by the receive loop when the timer expires:
// the next channel, or the halt after the last one. 1 while the receive
// loop goes on (after the halt it ends on the halt event), 0 when a failed
// step stopped the sweep.
int qon_spectral_dwell_step(QON_DEV_T* pdev);

// How the receive loop waits: select() over the ready set for at most
// timeout_ms. Tests install a wait that lets time pass on their clock
// (qon_set_clock); nullptr restores select().
using qon_spectral_wait_fn = int (*)(int nfds, fd_set* ready, int timeout_ms);
void qon_spectral_set_wait(qon_spectral_wait_fn fn);

#endif
