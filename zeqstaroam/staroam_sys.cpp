/*
 * Wraps logging, waiting, running commands and the marker file behind small functions. The log
 * level, log sink and sleep function are file-wide state, each with a working default, so calls
 * are valid before any setter runs. Log lines are filtered by level, formatted, then passed to the
 * sink; command and marker failures are reported through that same path.
 */
#include "staroam_sys.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "spawn_process.h"
#include "textesc.h"

namespace {

int log_level = STAROAM_LOG_DEFAULT;
staroam_log_sink log_sink = nullptr;

void syslog_sink(int level, const char* line)
{
    // Indexed by level, so the order must match the STAROAM_LOG_ enum.
    static const int priorities[] = {LOG_CRIT, LOG_WARNING, LOG_NOTICE, LOG_INFO, LOG_DEBUG};
    syslog(priorities[level], "%s", line);
}

void monotonic_sleep(int seconds)
{
    // The deadline is absolute, so a wait interrupted by a signal resumes without growing longer.
    // clock_nanosleep returns EINTR directly instead of setting errno.
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += seconds;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

staroam_sleep_fn sleep_fn = monotonic_sleep;

}  // namespace

// ---------------------------------------------------------------------- log

void staroam_set_log_level(int level)
{
    // Keeps the threshold within 0 to 4: 2 stays 2, while -1 and 7 both become 4.
    log_level = level < 0 || level > STAROAM_LOG_DEBUG ? STAROAM_LOG_DEBUG : level;
}

void staroam_log(int level, const char* fmt, ...)
{
    if (level > log_level) {
        return;
    }
    // vsnprintf cuts longer messages to 1023 characters plus the terminator.
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof(line), fmt, ap);
    va_end(ap);
    (log_sink != nullptr ? log_sink : syslog_sink)(level, line);
}

void staroam_set_log_sink(staroam_log_sink sink)
{
    log_sink = sink;
}

std::string staroam_printable(const std::string& text)
{
    return text_printable(text.data(), text.size());
}

// -------------------------------------------------------------------- waits

void staroam_sleep(int seconds)
{
    if (seconds > 0) {
        sleep_fn(seconds);
    }
}

void staroam_set_sleep(staroam_sleep_fn fn)
{
    sleep_fn = fn != nullptr ? fn : monotonic_sleep;
}

// ----------------------------------------------------------------- commands

void staroam_run(const staroam_argv& argv, std::string* out)
{
    // These pointers borrow from argv's strings, which must stay unchanged until spawn_run
    // returns; the closing nullptr marks the end of the list.
    std::vector<const char*> words;
    for (const std::string& w : argv) {
        words.push_back(w.c_str());
    }
    words.push_back(nullptr);
    spawn_request req{};
    req.argv = words.data();
    req.flags = out != nullptr ? unsigned{SPAWN_CAPTURE_STDOUT} : 0u;
    if (spawn_run(&req, out) < 0) {
        staroam_log(STAROAM_LOG_WARNING, "cannot run %s: %s\n", staroam_printable(argv[0]).c_str(), strerror(errno));
    }
}

std::string staroam_command_text(const staroam_argv& argv)
{
    std::string text;
    for (const std::string& w : argv) {
        text += (text.empty() ? "" : " ") + staroam_printable(w);
    }
    return text;
}

staroam_argv staroam_wpa_cli(const std::string& ifname, const staroam_argv& words)
{
    staroam_argv argv = {"wpa_cli", "-p", "/var/run/wpa_supplicant-" + ifname};
    argv.insert(argv.end(), words.begin(), words.end());
    return argv;
}

// ------------------------------------------------------------------- marker

bool staroam_marker_present(const std::string& path)
{
    // lstat does not follow a symbolic link, so a link to a regular file still counts as absent.
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void staroam_marker_remove(const std::string& path)
{
    // A marker that is already gone counts as removed, so ENOENT is not logged.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        staroam_log(STAROAM_LOG_WARNING, "cannot remove %s: %s\n", path.c_str(), strerror(errno));
    }
}
