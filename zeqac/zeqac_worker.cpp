#include "zeqac_worker.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>

#include "spawn_line_reader.h"
#include "spawn_process.h"
#include "zeqac_mqtt.h"
#include "zeqac_paths.h"

namespace {

constexpr const char* kWorkerName = "zeqapi";

struct worker {
    uloop_process proc{};
    spawn_line_reader reader{};
    bool have_topic = false;
    std::string topic;
};

// A list keeps every record where it is while others come and go: the loop
// holds pointers to their watchers.
std::list<worker> g_workers;

worker* worker_of(spawn_line_reader* r)
{
    return static_cast<worker*>(r->data);
}

worker* worker_of(uloop_process* p)
{
    for (worker& w : g_workers) {
        if (&w.proc == p) {
            return &w;
        }
    }
    return nullptr;
}

void forget(worker* w)
{
    spawn_line_reader_stop(&w->reader);
    g_workers.remove_if([w](const worker& item) { return &item == w; });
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

void on_exit(uloop_process* p, int status)
{
    worker* w = worker_of(p);
    report_exit(w, status);
    // What the worker wrote just before it ended may still be in the pipe.
    spawn_line_reader_drain(&w->reader);
    forget(w);
}

}  // namespace

int zeqac_worker_start(const std::string& input)
{
    const char* path = zeqac_zeqapi_path();
    const char* const argv[] = {"zeqapi", "mqtt", input.c_str(), nullptr};
    spawn_request req{};
    req.argv = argv;
    req.path = path;
    // Nothing to read: the worker's input is its argument.
    req.stdin_data = "";
    req.stdin_len = 0;
    req.flags = SPAWN_CAPTURE_STDOUT | SPAWN_STDERR_TO_STDOUT;
    spawn_child child;
    if (spawn_start(&req, &child) != 0) {
        fprintf(stderr, "fork zeqapi_process failed for %s: %s\n", path, strerror(errno));
        return -1;
    }
    worker& w = g_workers.emplace_back();
    w.proc.cb = on_exit;
    w.proc.pid = child.pid;
    uloop_process_add(&w.proc);
    w.reader.on_line = on_line;
    w.reader.data = &w;
    if (spawn_line_reader_start(&w.reader, child.stdout_fd) != 0) {
        fprintf(stderr, "reading zeqapi (%d) failed: %s\n", static_cast<int>(child.pid), strerror(errno));
    }
    return 0;
}

void zeqac_worker_forget_all(void)
{
    for (worker& w : g_workers) {
        uloop_process_delete(&w.proc);
        spawn_line_reader_stop(&w.reader);
    }
    g_workers.clear();
}
