// zeqstaroam's settings: the options of the "wireless" sections "sta0" and
// "sta1".
#ifndef ZEQSTAROAM_STAROAM_CONFIG_H
#define ZEQSTAROAM_STAROAM_CONFIG_H

#include "staroam.h"
#include "ucicfg.h"

// "sta0" or "sta1".
const char* staroam_station_name(int s);

// Reads the "wireless" package: 0, or -1 (logged).
int staroam_load_wireless(ucicfg_package* pkg);

// Option "disabled" is "1".
bool staroam_disabled(const ucicfg_section* sec);

// The interface name of a station, refused (logged) when it could change a
// path or is no interface name: false then, and when it is missing.
bool staroam_read_ifname(const ucicfg_section* sec, int s, std::string* ifname);

// Reads and logs every setting of station s from its section, in the
// daemon's order; a missing or unusable value takes its default, a missing
// or refused interface name keeps the one the station has.
void staroam_read_settings(staroam_daemon* d, int s, const ucicfg_section* sec);

#endif
