// ThreadSanitizer holds back a signal that arrives outside a call it
// intercepts and delivers it at the next intercepted call; it does not
// intercept select() or pselect(), so a loop that only waits in them again
// after EINTR never runs its handler and a program under test never sees
// SIGTERM or SIGINT. The ThreadSanitizer build therefore gets both by way
// of ppoll(), which it does intercept. Only the read, write and exception
// sets are mapped.
#include <poll.h>
#include <signal.h>
#include <sys/select.h>

#include <vector>

namespace {

int wait_sets(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, const timespec* timeout, const sigset_t* mask)
{
    std::vector<pollfd> fds;
    for (int fd = 0; fd < nfds; fd++) {
        short events = 0;
        events |= (rd != nullptr && FD_ISSET(fd, rd)) ? POLLIN : 0;
        events |= (wr != nullptr && FD_ISSET(fd, wr)) ? POLLOUT : 0;
        events |= (ex != nullptr && FD_ISSET(fd, ex)) ? POLLPRI : 0;
        if (events != 0) {
            fds.push_back({fd, events, 0});
        }
    }
    int n = ppoll(fds.data(), fds.size(), timeout, mask);
    if (n < 0) {
        return n;
    }
    for (fd_set* set : {rd, wr, ex}) {
        if (set != nullptr) {
            FD_ZERO(set);
        }
    }
    int ready = 0;
    for (const pollfd& p : fds) {
        bool in = (p.events & POLLIN) && (p.revents & (POLLIN | POLLHUP | POLLERR));
        bool out = (p.events & POLLOUT) && (p.revents & (POLLOUT | POLLERR));
        bool pri = (p.events & POLLPRI) && (p.revents & POLLPRI);
        if (in) {
            FD_SET(p.fd, rd);
        }
        if (out) {
            FD_SET(p.fd, wr);
        }
        if (pri) {
            FD_SET(p.fd, ex);
        }
        ready += in + out + pri;
    }
    return ready;
}

}  // namespace

extern "C" int select(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, struct timeval* timeout)
{
    timespec ts{};
    if (timeout != nullptr) {
        ts.tv_sec = timeout->tv_sec;
        ts.tv_nsec = timeout->tv_usec * 1000;
    }
    int n = wait_sets(nfds, rd, wr, ex, timeout != nullptr ? &ts : nullptr, nullptr);
    if (n == 0 && timeout != nullptr) {
        *timeout = timeval{};
    }
    return n;
}

extern "C" int pselect(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, const struct timespec* timeout,
                       const sigset_t* mask)
{
    return wait_sets(nfds, rd, wr, ex, timeout, mask);
}
