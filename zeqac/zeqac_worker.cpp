/*
 * Runs one child process per input and turns its output lines into publishes. zeqac_worker_start
 * launches at once or queues; launch hooks the child's exit and its pipe into uloop; on_line takes
 * the topic and then publishes; on_exit reads what is left, drops the record and starts queued
 * inputs. The worker list, the queue and the throttle flag are shared without locks, so everything
 * here belongs on the event loop's thread. A record has to outlive its watchers: they are removed
 * first, then the record.
 */
#include "zeqac_worker.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>

#include "spawn_line_reader.h"
#include "spawn_process.h"
#include "zeqac_log.h"
#include "zeqac_mqtt.h"
#include "zeqac_paths.h"

namespace {

constexpr const char* kWorkerName = "zeqapi";
// The kernel's limit on one argument (MAX_ARG_STRLEN: 32 pages).
constexpr long kArgumentPages = 32;

struct worker {
    uloop_process proc{};
    spawn_line_reader reader{};
    // Kept apart from topic, since an empty first line also counts as the topic.
    bool have_topic = false;
    bool told_throttled = false;
    std::string topic;
};

// A list keeps every record where it is while others come and go: uloop
// holds pointers to their watchers.
std::list<worker> g_workers;
std::deque<std::string> g_waiting;
// Remembered so that a worker launched while throttled starts out paused.
bool g_throttled = false;

worker* worker_of(spawn_line_reader* r)
{
    return static_cast<worker*>(r->data);
}

worker* worker_of(uloop_process* p)
{
    // The exit callback brings only the watcher's address, so the record is found by comparing
    // addresses.
    for (worker& w : g_workers) {
        if (&w.proc == p) {
            return &w;
        }
    }
    return nullptr;
}

void on_line(spawn_line_reader* r, char* line, size_t len)
{
    worker* w = worker_of(r);
    if (!w->have_topic) {
        w->topic.assign(line, len);
        w->have_topic = true;
        return;
    }
    zeqac_mqtt_publish(w->topic.c_str(), line, len);
}

void report_exit(const worker* w, int status)
{
    if (WIFEXITED(status)) {
        printf("%s (%d): exit with %d\n", kWorkerName, static_cast<int>(w->proc.pid), WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        printf("%s (%d): exit with signal %d\n", kWorkerName, static_cast<int>(w->proc.pid), WTERMSIG(status));
    }
    fflush(stdout);
}

// Declared early because the calls form a circle: launch installs on_exit, which calls
// start_waiting, which calls launch.
int launch(const std::string& input);

void start_waiting()
{
    // Oldest input first. A failed launch adds no worker, so its input is lost and the loop tries
    // the next one; each pass removes one input, so the loop ends.
    while (!g_waiting.empty() && g_workers.size() < zeqac_worker_limit()) {
        std::string input = std::move(g_waiting.front());
        g_waiting.pop_front();
        launch(input);
    }
}

void pause_reading(worker* w)
{
    spawn_line_reader_pause(&w->reader);
    if (!w->told_throttled) {
        w->told_throttled = true;
        zeqac_log(2, "%s (%d): the broker is behind, its output waits", kWorkerName, static_cast<int>(w->proc.pid));
    }
}

void on_exit(uloop_process* p, int status)
{
    worker* w = worker_of(p);
    report_exit(w, status);
    // What the worker wrote just before it ended may still be in the pipe
    // (at most a pipe's capacity, also while reading is throttled).
    spawn_line_reader_drain(&w->reader);
    // The drain above can still call on_line, which uses the topic, and the reader is part of the
    // record; so drain, stop and removal must keep this order.
    spawn_line_reader_stop(&w->reader);
    g_workers.remove_if([w](const worker& item) { return &item == w; });
    // Only after the removal is the list below the limit again.
    start_waiting();
}

int launch(const std::string& input)
{
    const char* path = zeqac_zeqapi_path();
    const char* const argv[] = {kWorkerName, "mqtt", input.c_str(), nullptr};
    spawn_request req{};
    req.argv = argv;
    req.path = path;
    // The three streams are the pipe's write end: the input is the argument.
    req.flags = SPAWN_CAPTURE_STDOUT | SPAWN_STDERR_TO_STDOUT | SPAWN_STDIN_TO_STDOUT;
    std::string failure = std::string("failed execl ") + path;
    spawn_child child;
    if (spawn_start_forked(&req, failure.c_str(), &child) != 0) {
        fprintf(stderr, "fork zeqapi_process failed for %s: %s\n", path, strerror(errno));
        return -1;
    }
    worker& w = g_workers.emplace_back();
    w.proc.cb = on_exit;
    w.proc.pid = child.pid;
    // uloop reports exits from its loop, not from here, so even a child that ends at once finds
    // its record complete.
    uloop_process_add(&w.proc);
    w.reader.on_line = on_line;
    w.reader.data = &w;
    // A failure here still returns 0: the child is running and keeps its place under the limit
    // until it exits.
    if (spawn_line_reader_start(&w.reader, child.stdout_fd) != 0) {
        fprintf(stderr, "reading zeqapi (%d) failed: %s\n", static_cast<int>(child.pid), strerror(errno));
    } else if (g_throttled) {
        pause_reading(&w);
    }
    return 0;
}

// A whole number from 1 to ZEQAC_WORKERS_MAX, or 0.
size_t parse_limit(const char* text)
{
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    char* end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    // "64" gives 64; "0", "1025" and "8x" give 0, which the caller reads as not usable.
    if (errno != 0 || *end != '\0' || value < 1 || value > ZEQAC_WORKERS_MAX) {
        return 0;
    }
    return static_cast<size_t>(value);
}

}  // namespace

size_t zeqac_worker_limit(void)
{
    // Worked out on the first call only, so the complaint is logged once and later changes to the
    // variable have no effect.
    static const size_t limit = [] {
        const char* text = getenv("ZEQAC_MAX_WORKERS");
        size_t value = parse_limit(text);
        if (value == 0 && text != nullptr && *text != '\0') {
            zeqac_log(1, "ZEQAC_MAX_WORKERS is no number from 1 to %d, using %d", ZEQAC_WORKERS_MAX,
                      ZEQAC_WORKERS_DEFAULT);
        }
        return value != 0 ? value : static_cast<size_t>(ZEQAC_WORKERS_DEFAULT);
    }();
    return limit;
}

bool zeqac_worker_input_fits(size_t len)
{
    long page = sysconf(_SC_PAGESIZE);
    // With 4096-byte pages the limit is 131072 bytes; "less than" leaves room for the NUL, so
    // 131071 is the longest input that fits.
    return len < static_cast<size_t>((page > 0 ? page : 4096) * kArgumentPages);
}

int zeqac_worker_start(const std::string& input)
{
    if (g_workers.size() < zeqac_worker_limit()) {
        return launch(input);
    }
    // 0 also covers a queued input, whose later launch failure reaches no caller.
    if (g_waiting.size() >= ZEQAC_WORKERS_WAITING) {
        zeqac_log(1, "%zu workers running and %zu messages waiting: message dropped", g_workers.size(),
                  g_waiting.size());
        return -1;
    }
    g_waiting.push_back(input);
    return 0;
}

void zeqac_worker_throttle(bool on)
{
    // Repeating the current state does nothing, so callers may report it as often as they like.
    if (on == g_throttled) {
        return;
    }
    g_throttled = on;
    for (worker& w : g_workers) {
        if (on) {
            pause_reading(&w);
        } else {
            spawn_line_reader_resume(&w.reader);
        }
    }
}

void zeqac_worker_stop_all(void)
{
    g_waiting.clear();
    for (worker& w : g_workers) {
        // The exit watcher goes before the signal is sent, so on_exit cannot run for a record that
        // is about to be freed or start more workers. Nobody waits for the children to end.
        uloop_process_delete(&w.proc);
        spawn_line_reader_stop(&w.reader);
        kill(w.proc.pid, SIGTERM);
    }
    g_workers.clear();
}
