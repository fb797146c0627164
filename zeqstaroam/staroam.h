// zeqstaroam: keeps up to two station interfaces on the best access point
// of their network. Every three seconds it reads the "wireless" settings of
// sections "sta0" and "sta1", looks at each enabled station, drives the three
// signal LEDs and, when the signal is weak, asks the supplicant to scan the
// frequencies where the network is known to be.
//
// The whole daemon is one timer step on the event loop; the step blocks
// while commands and the waits between them run.
#ifndef ZEQSTAROAM_STAROAM_H
#define ZEQSTAROAM_STAROAM_H

#include <string>

#include "iwinfo.h"

constexpr int STAROAM_STATIONS = 2;
constexpr int STAROAM_FREQS = 32;
constexpr int STAROAM_FIRST_TICK_MS = 2000;
constexpr int STAROAM_TICK_MS = 3000;

#define STAROAM_MARKER_PATH "/tmp/wpa_roaming"
#define STAROAM_NOT_ASSOCIATED "00:00:00:00:00:00"

struct staroam_station {
    bool active = false;          // decided once at start: it has an interface name
    std::string ifname;
    std::string roam_freq;        // "roam_freq" as written; empty: not set
    int roam_rssi = 0;            // dBm; a signal below it asks for a roaming scan
    int freqs[STAROAM_FREQS] = {};   // learned frequencies (MHz), 0 = empty
    bool scan_first_done = false;
};

// One set for both stations: the settings are read from the section of the
// station being handled, the counters are shared.
struct staroam_shared {
    int scan_sleep1 = 0;
    int scan_sleep2 = 0;
    int scan_sleep3 = 0;
    int roam_sleep0 = 0;
    int roam_sleep1 = 0;
    int rssi_diff = 0;
    int full_scan_rssi = 0;
    int roam_age = 0;
    int last_signal = -1;         // signal at the last roaming scan, -1 = none
    int attempts = 0;             // roaming scans since the access point last changed
    bool full_scan_done = false;  // at most one full scan in the daemon's life
    bool age_pending = true;      // the BSS expiration age is still to be given
};

// What a station interface sees of its access point: the iwinfo layer in
// service (see iwinfo.h for what each operation returns).
struct staroam_wifi_ops {
    iwinfo_handle* (*open)(const char* ifname);
    void (*close)(iwinfo_handle* h);
    int (*bssid)(iwinfo_handle* h, std::string* bssid);
    int (*frequency)(iwinfo_handle* h, int* mhz);
    int (*ssid)(iwinfo_handle* h, std::string* ssid);
    int (*signal)(iwinfo_handle* h, int* dbm);
};

extern const staroam_wifi_ops staroam_iwinfo_ops;

struct staroam_daemon {
    staroam_station sta[STAROAM_STATIONS];
    staroam_shared shared;
    const staroam_wifi_ops* wifi = &staroam_iwinfo_ops;
    std::string marker_path = STAROAM_MARKER_PATH;   // the supplicant's "roaming now" marker
};

// Reads the interface names of "sta0" and "sta1" and marks the stations
// that have one active.
void staroam_start(staroam_daemon* d);

// One timer step: both stations, then the expiration age once.
void staroam_tick(staroam_daemon* d);

// -l LEVEL, read as its leading decimal number ("2dB" is 2), is the only
// option; false after anything else (the program then ends with -1).
bool staroam_parse_options(int argc, char** argv, int* level);

// The program: options, log, event loop. Returns the exit status.
int staroam_main(int argc, char** argv);

#endif
