// A line reader over a child's output pipe on uloop: it hands out whole
// lines. A line that does not fit the 8192-byte buffer is dropped up to and
// including its newline; bytes after the last newline when the writer ends
// are dropped too. Each round of the loop takes one read, so a writer that
// never pauses cannot hold the loop. At the end of the input the reader
// stops watching; the descriptor stays open until spawn_line_reader_stop().
//
//     r->on_line = on_line;                        // then, in the child's
//     spawn_line_reader_start(r, child.stdout_fd); // uloop_process callback:
//     ...                                          // _drain(r), _stop(r)
#ifndef PLATFORM_SPAWN_LINE_READER_H
#define PLATFORM_SPAWN_LINE_READER_H

#include <cstddef>

extern "C" {
#include <libubox/uloop.h>
}

enum { SPAWN_LINE_BUFSIZE = 8192 };

struct spawn_line_reader;
// One complete line without its newline, NUL-terminated (len < 8192).
typedef void (*spawn_line_handler)(struct spawn_line_reader* r, char* line, size_t len);

struct spawn_line_reader {
    // First member: the loop's callback finds the reader from it.
    uloop_fd watch_;
    spawn_line_handler on_line;
    void* data;  // for the caller
    // Owned by the reader.
    size_t len_;
    bool discarding_;
    bool ended_;
    bool paused_;
    char buf_[SPAWN_LINE_BUFSIZE];
};

// Takes ownership of fd and starts watching it (uloop_init() done). 0, or
// -1 (fd closed).
int spawn_line_reader_start(struct spawn_line_reader* r, int fd);
// Reads what the pipe still holds (without waiting) and hands out its
// lines: call it when the writer's process has ended.
void spawn_line_reader_drain(struct spawn_line_reader* r);
// Stops reading for now (the writer blocks once the pipe is full) and goes
// on. Both are safe at any time, and once the input ended.
void spawn_line_reader_pause(struct spawn_line_reader* r);
void spawn_line_reader_resume(struct spawn_line_reader* r);
// Stops watching and closes the descriptor. Safe to call twice, and from
// on_line (the reader must not be freed there).
void spawn_line_reader_stop(struct spawn_line_reader* r);

#endif
