/*
 * Writes shell scripts that take the place of zeqled, zeqbss.sh and wpa_cli, and builds the log
 * lines a test expects from them. The scripts and log_sleep append to the same file, so commands
 * and waits keep their order. logged() must format a command exactly as the shell code from
 * log_argv does, or comparisons fail.
 */
#include "fake_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

void write_script(const std::string& path, const std::string& body)
{
    // The temporary stream is closed at the end of this statement, because a script still open for
    // writing cannot be executed.
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
}

std::string log_argv(const std::string& log)
{
    // The directory is cut from $0, so a run of DIR/bin/zeqled starts with "[zeqled]". The line is
    // built first and written by a single printf.
    return "line=\"[${0##*/}]\"\n"
           "for a in \"$@\"; do line=\"$line [$a]\"; done\n"
           "printf '%s\\n' \"$line\" >> '" + log + "'\n";
}

}  // namespace

log_lines operator+(log_lines a, const log_lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

fake_commands::fake_commands(const std::string& dir) : dir_(dir), bin_(dir + "/bin"), log_(dir + "/commands.log")
{
    std::filesystem::create_directories(bin_);
    write_script(bin_ + "/zeqled", log_argv(log_));
    // The output file is looked for at each run, so it can change between runs. Without the final
    // exit 0, a missing file would make the script fail.
    write_script(bin_ + "/zeqbss.sh", log_argv(log_) + "[ -f '" + dir_ + "/zeqbss.out' ] && cat '" + dir_ +
                                          "/zeqbss.out'\nexit 0\n");
    write_script(bin_ + "/wpa_cli", log_argv(log_) + "[ -f '" + dir_ + "/wpa_cli.hook' ] && sh '" + dir_ +
                                        "/wpa_cli.hook' \"$@\"\nexit 0\n");
}

log_lines fake_commands::lines() const
{
    log_lines out;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

void fake_commands::set_bss_output(const std::string& text) const
{
    std::ofstream(dir_ + "/zeqbss.out", std::ios::trunc | std::ios::binary) << text;
}

void fake_commands::set_wpa_cli_hook(const std::string& script) const
{
    std::ofstream(dir_ + "/wpa_cli.hook", std::ios::trunc) << script;
}

void log_sleep(const std::string& log_path, int seconds)
{
    std::string line = "sleep " + std::to_string(seconds) + "\n";
    // O_APPEND matches the scripts' >>, so each write lands at the current end of the log.
    int fd = open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t n = write(fd, line.data(), line.size());
        (void)n;
        close(fd);
    }
}

std::string logged(const std::vector<std::string>& argv)
{
    std::string line;
    for (const std::string& w : argv) {
        // The words "zeqled", "rssi1", "1" become "[zeqled] [rssi1] [1]".
        line += (line.empty() ? "[" : " [") + w + "]";
    }
    return line;
}

log_lines bss_run(const std::string& ifname, const std::string& ssid)
{
    return {logged({"zeqbss.sh", ifname, ssid})};
}

log_lines wpa_cli_run(const std::string& ifname, const std::vector<std::string>& words)
{
    std::vector<std::string> argv = {"wpa_cli", "-p", "/var/run/wpa_supplicant-" + ifname};
    argv.insert(argv.end(), words.begin(), words.end());
    return {logged(argv)};
}

log_lines led_runs(const char* rssi1, const char* rssi2, const char* rssi3)
{
    return {logged({"zeqled", "rssi1", rssi1}), logged({"zeqled", "rssi2", rssi2}), logged({"zeqled", "rssi3", rssi3})};
}

log_lines slept(int seconds)
{
    return {"sleep " + std::to_string(seconds)};
}
