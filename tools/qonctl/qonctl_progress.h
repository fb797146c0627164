// A progress line on a terminal while qonctl waits: the seconds waited
// against the time the wait is expected to take, or the share of a file
// read so far. It is written only when
// its stream is a terminal, rewritten in place, and erased before the
// result is shown; scripts reading a pipe or a file never see it.
#ifndef QONCTL_PROGRESS_H
#define QONCTL_PROGRESS_H

#include <cstdint>
#include <cstdio>
#include <string>

class qonctl_progress {
public:
    // what: the wait in words ("qon scans and ranks the 5 GHz channels");
    // budget_s: how long it is expected to take at most (0: not known).
    qonctl_progress(FILE* out, std::string what, int budget_s);
    ~qonctl_progress() { clear(); }
    qonctl_progress(const qonctl_progress&) = delete;
    qonctl_progress& operator=(const qonctl_progress&) = delete;

    // Rewrites the line when the elapsed whole seconds (or the percentage
    // done, when given) changed.
    void tick(int percent = -1);
    // Erases the line; the next tick writes it again.
    void clear();

private:
    FILE* out_;
    bool on_terminal_;
    std::string what_;
    int budget_s_;
    int64_t start_ms_;
    int shown_s_ = -1;     // -1: no line on the terminal
    int shown_percent_ = -1;
};

#endif
