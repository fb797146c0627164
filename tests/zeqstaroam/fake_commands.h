// Stand-ins for the programs zeqstaroam runs (wpa_cli, zeqbss.sh, zeqled):
// shell scripts in DIR/bin that append their argument vector to
// DIR/commands.log, one line per run, each word in brackets:
//     [wpa_cli] [-p] [/var/run/wpa_supplicant-sta0] [scan] [ssid=Uplink]
// The daemon's waits are written to the same log as "sleep N" lines, so the
// log is the daemon's whole outward behaviour in order.
#ifndef TESTS_ZEQSTAROAM_FAKE_COMMANDS_H
#define TESTS_ZEQSTAROAM_FAKE_COMMANDS_H

#include <string>
#include <vector>

using log_lines = std::vector<std::string>;

log_lines operator+(log_lines a, const log_lines& b);

class fake_commands {
public:
    explicit fake_commands(const std::string& dir);

    const std::string& bin() const { return bin_; }
    const std::string& log_path() const { return log_; }
    log_lines lines() const;

    // What zeqbss.sh prints (nothing until set).
    void set_bss_output(const std::string& text) const;
    // A shell script that wpa_cli runs with its arguments after logging them.
    void set_wpa_cli_hook(const std::string& script) const;

private:
    std::string dir_;
    std::string bin_;
    std::string log_;
};

// Appends "sleep N" to a command log.
void log_sleep(const std::string& log_path, int seconds);

// The log line of one run.
std::string logged(const std::vector<std::string>& argv);

// The lines of the runs the daemon makes, for building expected logs.
log_lines bss_run(const std::string& ifname, const std::string& ssid);
log_lines wpa_cli_run(const std::string& ifname, const std::vector<std::string>& words);
log_lines led_runs(const char* rssi1, const char* rssi2, const char* rssi3);
log_lines slept(int seconds);

#endif
