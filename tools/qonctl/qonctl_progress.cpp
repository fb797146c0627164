/*
 * Shows the length of a wait on one terminal line that is rewritten in place. tick compares the
 * new values with shown_s_ and shown_percent_ and writes only on a change, so it can be called
 * often; clear erases the line and marks it as gone.
 */
#include "qonctl_progress.h"

#include <time.h>
#include <unistd.h>

#include <utility>

namespace {

int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Back to the start of the line and erase it.
constexpr const char* ERASE_LINE = "\r\033[K";

}  // namespace

qonctl_progress::qonctl_progress(FILE* out, std::string what, int budget_s)
    : out_(out), on_terminal_(isatty(fileno(out)) == 1), what_(std::move(what)), budget_s_(budget_s),
      start_ms_(now_ms())
{
}

void qonctl_progress::tick(int percent)
{
    int elapsed_s = static_cast<int>((now_ms() - start_ms_) / 1000);
    if (!on_terminal_ || (elapsed_s == shown_s_ && percent == shown_percent_)) {
        return;
    }
    fprintf(out_, "%sqonctl: %s: %d s", ERASE_LINE, what_.c_str(), elapsed_s);
    if (budget_s_ > 0) {
        fprintf(out_, " of %d s", budget_s_);
    }
    if (percent >= 0) {
        fprintf(out_, ", %d %%", percent);
    }
    // The line has no newline, so without the flush it could stay in the buffer unseen.
    fflush(out_);
    shown_s_ = elapsed_s;
    shown_percent_ = percent;
}

void qonctl_progress::clear()
{
    // On a stream that is no terminal shown_s_ stays -1, so the erase sequence is never written
    // there.
    if (shown_s_ < 0) {
        return;
    }
    fputs(ERASE_LINE, out_);
    fflush(out_);
    shown_s_ = -1;
}
