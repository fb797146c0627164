// zeqstaroam's settings: the options of the "wireless" sections "sta0" and
// "sta1", read with libuci from the configuration directory
// ($UCI_CONFIG_DIR when set and not empty, else libuci's /etc/config).
#ifndef ZEQSTAROAM_STAROAM_CONFIG_H
#define ZEQSTAROAM_STAROAM_CONFIG_H

#include "staroam.h"

struct uci_context;
struct uci_package;
struct uci_section;

// The "wireless" package as libuci loaded it, released with the record.
struct staroam_wireless {
    uci_context* ctx = nullptr;
    uci_package* pkg = nullptr;

    staroam_wireless() = default;
    ~staroam_wireless();
    staroam_wireless(const staroam_wireless&) = delete;
    staroam_wireless& operator=(const staroam_wireless&) = delete;
};

// "sta0" or "sta1".
const char* staroam_station_name(int s);

// Reads the "wireless" package: 0, or -1 (logged).
int staroam_load_wireless(staroam_wireless* w);

// The section of station s, or nullptr when the package has none.
uci_section* staroam_station_section(const staroam_wireless& w, int s);

// Option "disabled" is "1".
bool staroam_disabled(uci_section* sec);

// The interface name of a station, refused (logged) when it could change a
// path or is no interface name: false then, and when it is missing.
bool staroam_read_ifname(uci_section* sec, int s, std::string* ifname);

// Reads and logs every setting of station s from its section, in the
// daemon's order; a missing or unusable value takes its default, a missing
// or refused interface name keeps the one the station has.
void staroam_read_settings(staroam_daemon* d, int s, uci_section* sec);

#endif
