// What zeqstaroam asks of the system: its log, its waits, the commands it
// runs and the supplicant's roaming marker.
#ifndef ZEQSTAROAM_STAROAM_SYS_H
#define ZEQSTAROAM_STAROAM_SYS_H

#include <string>
#include <vector>

// ---------------------------------------------------------------------- log

// Levels 0 critical, 1 warning, 2 notice, 3 info, 4 debug; a line is
// written when its level is at most the daemon's level (default 3).
enum { STAROAM_LOG_CRIT, STAROAM_LOG_WARNING, STAROAM_LOG_NOTICE, STAROAM_LOG_INFO, STAROAM_LOG_DEBUG };
constexpr int STAROAM_LOG_DEFAULT = STAROAM_LOG_INFO;

// Levels of 5 and above, and negative ones, act as 4.
void staroam_set_log_level(int level);
void staroam_log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Where written lines go: syslog (identity "zeqstaroam", facility daemon)
// unless a sink is installed; nullptr restores syslog.
using staroam_log_sink = void (*)(int level, const char* line);
void staroam_set_log_sink(staroam_log_sink sink);

// Outside text (SSIDs, interface names, command words) as it is logged.
std::string staroam_printable(const std::string& text);

// -------------------------------------------------------------------- waits

// The daemon's blocking waits, in seconds, on the monotonic clock. Tests
// may install their own (nullptr restores it). A wait of 0 or less returns
// at once.
using staroam_sleep_fn = void (*)(int seconds);
void staroam_sleep(int seconds);
void staroam_set_sleep(staroam_sleep_fn fn);

// ----------------------------------------------------------------- commands

using staroam_argv = std::vector<std::string>;

// Runs a program (looked up on PATH) with these arguments, never through a
// shell, and waits for it; its exit status is not looked at. With `out`
// non-null its standard output is captured there. A program that cannot be
// started is logged.
void staroam_run(const staroam_argv& argv, std::string* out = nullptr);

// The words of a command joined by spaces, escaped for the log.
std::string staroam_command_text(const staroam_argv& argv);

// "wpa_cli -p /var/run/wpa_supplicant-IFNAME WORDS..."
staroam_argv staroam_wpa_cli(const std::string& ifname, const staroam_argv& words);

// ------------------------------------------------------------------- marker

// True when the marker is a regular file (a link or anything else is no
// marker of the supplicant's).
bool staroam_marker_present(const std::string& path);
void staroam_marker_remove(const std::string& path);

#endif
