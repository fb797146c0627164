#include "spawn_line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

bool is_open(const spawn_line_reader* r)
{
    return r->watch_.fd >= 0;
}

// Hands out the complete lines of the buffer and keeps the rest. A buffer
// full without a newline is a line too long to keep: it is dropped up to
// its newline.
void take_lines(spawn_line_reader* r)
{
    size_t start = 0;
    while (start < r->len_ && is_open(r)) {
        char* line = r->buf_ + start;
        char* nl = static_cast<char*>(memchr(line, '\n', r->len_ - start));
        if (nl == nullptr) {
            break;
        }
        start = static_cast<size_t>(nl - r->buf_) + 1;
        if (r->discarding_) {
            r->discarding_ = false;
            continue;
        }
        *nl = '\0';
        r->on_line(r, line, static_cast<size_t>(nl - line));
    }
    if (!is_open(r)) {
        return;
    }
    size_t rest = r->len_ - start;
    memmove(r->buf_, r->buf_ + start, rest);
    r->len_ = rest;
    if (r->discarding_ || r->len_ == sizeof(r->buf_)) {
        r->discarding_ = true;
        r->len_ = 0;
    }
}

void end_input(spawn_line_reader* r)
{
    uloop_fd_delete(&r->watch_);
    r->ended_ = true;
    r->len_ = 0;
}

// Reads until the pipe is empty or ends, or after one read when `once`:
// the watcher is level-triggered, so what is left is read in the next
// round, and a writer that never pauses cannot keep the loop from its
// other work.
void read_available(spawn_line_reader* r, bool once)
{
    while (is_open(r) && !r->ended_) {
        ssize_t n = read(r->watch_.fd, r->buf_ + r->len_, sizeof(r->buf_) - r->len_);
        if (n > 0) {
            r->len_ += static_cast<size_t>(n);
            take_lines(r);
            if (once) {
                return;
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            return;
        } else {
            end_input(r);
        }
    }
}

// Hang-ups and errors reach the reader as a read that ends the input, after
// what the pipe still holds.
constexpr unsigned int kWatchFlags = ULOOP_READ | ULOOP_ERROR_CB;

void on_readable(uloop_fd* f, unsigned int)
{
    read_available(reinterpret_cast<spawn_line_reader*>(f), true);
}

}  // namespace

int spawn_line_reader_start(struct spawn_line_reader* r, int fd)
{
    r->watch_ = uloop_fd{};
    r->watch_.cb = on_readable;
    r->watch_.fd = fd;
    r->len_ = 0;
    r->discarding_ = false;
    r->ended_ = false;
    r->paused_ = false;
    if (uloop_fd_add(&r->watch_, kWatchFlags) != 0) {
        int saved = errno;
        close(fd);
        r->watch_.fd = -1;
        errno = saved;
        return -1;
    }
    return 0;
}

void spawn_line_reader_drain(struct spawn_line_reader* r)
{
    read_available(r, false);
}

void spawn_line_reader_pause(struct spawn_line_reader* r)
{
    if (is_open(r) && !r->ended_ && !r->paused_) {
        uloop_fd_delete(&r->watch_);
        r->paused_ = true;
    }
}

void spawn_line_reader_resume(struct spawn_line_reader* r)
{
    if (is_open(r) && !r->ended_ && r->paused_ && uloop_fd_add(&r->watch_, kWatchFlags) == 0) {
        r->paused_ = false;
    }
}

void spawn_line_reader_stop(struct spawn_line_reader* r)
{
    if (!is_open(r)) {
        return;
    }
    uloop_fd_delete(&r->watch_);
    close(r->watch_.fd);
    r->watch_.fd = -1;
}
