// `wifisim run DIR SCENE`: sets up DIR and serves until SIGTERM or SIGINT.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "sim.h"

namespace wifisim {

namespace {

// Connections accepted but not yet answered; the oldest is dropped when
// more are open.
constexpr size_t MAX_CONNECTIONS = 64;
// A control request of exactly this many bytes is still taken; a longer one makes serve_ctl close
// the connection without an answer.
constexpr size_t MAX_CTL_REQUEST = 65536;

// Plain value: copying or erasing an entry leaves the descriptor open, so whoever drops a
// connection must first have closed it or handed it to the code that answers it.
struct connection {
    int fd;
    bool ctl;           // else an ioctl connection
    std::string text;   // control request read so far
};

// Readers of PATH find either the previous file or the finished new one, because the text goes to
// a sibling file that rename() then puts in place in one step. The sibling is in the same
// directory, hence on the same filesystem, which rename() requires.
bool write_atomically(const std::string& path, const std::string& text)
{
    std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
        if (!out) {
            return false;
        }
    }
    return rename(tmp.c_str(), path.c_str()) == 0;
}

// Turns SIGTERM and SIGINT into something poll() can wait for. They have to be blocked, or their
// default action would end the process before serve() returns and run_simulator removes its files.
int signal_fd()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    // Writing to a client that has hung up then fails with EPIPE instead of killing the simulator.
    signal(SIGPIPE, SIG_IGN);
    return signalfd(-1, &set, SFD_CLOEXEC);
}

void accept_connection(int listen_fd, bool ctl, std::vector<connection>* conns)
{
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return;
    }
    // The limit counts ioctl and control connections together. New ones are appended and serve()
    // keeps the order, so the front entry is the oldest.
    if (conns->size() >= MAX_CONNECTIONS) {
        close(conns->front().fd);
        conns->erase(conns->begin());
    }
    conns->push_back({fd, ctl, {}});
}

// Reads what a control client sent; true when the connection is done with.
bool serve_ctl(sim* s, connection* c)
{
    char buf[4096];
    ssize_t n = recv(c->fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return false;
    }
    // With 65000 bytes held, another 1000 would make 66000, over the limit, so control falls
    // through to the close below.
    if (n > 0 && c->text.size() + static_cast<size_t>(n) <= MAX_CTL_REQUEST) {
        c->text.append(buf, static_cast<size_t>(n));
        return false;
    }
    // The client marks the end of its request by shutting down its sending side; until then the
    // text is only collected.
    if (n == 0) {
        ctl_answer(c->fd, ctl_handle(s, c->text));
    } else {
        close(c->fd);
    }
    return true;
}

// The sooner of two poll timeouts (-1: none).
int earliest(int a, int b)
{
    // earliest(-1, 30) is 30, earliest(20, 30) is 20, and two -1 give -1, on which poll() waits
    // without limit.
    return a < 0 ? b : b < 0 ? a : std::min(a, b);
}

void serve(sim* s, int sig_fd)
{
    std::vector<connection> conns;
    for (;;) {
        // No CFR stream: fd -1, which poll() skips.
        std::vector<pollfd> fds = {{sig_fd, POLLIN, 0}, {s->nl_fd, POLLIN, 0}, {s->ioctl_fd, POLLIN, 0},
                                   {s->ctl_fd, POLLIN, 0}, {s->cfr_timer_fd, POLLIN, 0}};
        // Five fixed descriptors come first, so the entry of conns[i] is fds[5 + i].
        for (const connection& c : conns) {
            fds.push_back({c.fd, POLLIN, 0});
        }
        // Working out the timeout also does the work: spectral_tick sends the batches that are due
        // before it returns the wait until the next one.
        if (poll(fds.data(), fds.size(), earliest(cfg_tick(s), spectral_tick(s))) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[0].revents != 0) {
            return;
        }
        if (fds[1].revents & POLLIN) {
            netlink_serve(s);
        }
        // Connections are served before new ones are accepted, since accept_connection may erase
        // the front entry and shift conns against fds.
        std::vector<connection> still_open;
        for (size_t i = 0; i < conns.size(); i++) {
            connection& c = conns[i];
            bool done = false;
            if (fds[5 + i].revents != 0) {
                if (c.ctl) {
                    done = serve_ctl(s, &c);
                } else {
                    ioctl_serve(s, c.fd);
                    done = true;
                }
            }
            if (!done) {
                still_open.push_back(c);
            }
        }
        conns.swap(still_open);
        if (fds[2].revents & POLLIN) {
            accept_connection(s->ioctl_fd, false, &conns);
        }
        if (fds[3].revents & POLLIN) {
            accept_connection(s->ctl_fd, true, &conns);
        }
        if (fds[4].revents & POLLIN) {
            cfr_tick(s);
        }
    }
}

// Holds DIR/lock for the life of the process, so a second simulator cannot
// take over a directory that one already serves (and leave it orphaned).
// The descriptor stays open on purpose; the kernel drops the lock at exit.
bool lock_directory(const std::string& dir)
{
    std::string path = dir + "/lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        fprintf(stderr, "wifisim: cannot open %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved because fprintf and close may change errno.
        int err = errno;
        if (err == EWOULDBLOCK) {
            fprintf(stderr, "wifisim: %s is served by another simulator\n", dir.c_str());
        } else {
            fprintf(stderr, "wifisim: cannot lock %s: %s\n", path.c_str(), strerror(err));
        }
        close(fd);
        return false;
    }
    return true;
}

// Failures are ignored, as some of these may not have been created. The lock file is left alone:
// unlinking it would let another process lock a new file of that name while this one still holds
// the old.
void remove_runtime_files(const sim& s)
{
    for (const char* name : {"/port", "/link_group", "/ioctl.sock", "/ctl.sock"}) {
        unlink((s.dir + name).c_str());
    }
}

}  // namespace

// Returns 2 for a scene that cannot be used, 1 when setting up the directory fails and 0 once
// serve() has returned. The scene is read first, so a bad one leaves the directory untouched.
int run_simulator(const std::string& dir, const std::string& scene_path)
{
    sim s;
    s.dir = dir;
    s.started_ms = now_ms();
    std::string error;
    if (!scene_load(scene_path, &s.sc, &error) || !fault_load_scene(&s, s.sc.faults, &error)) {
        fprintf(stderr, "wifisim: %s: %s\n", scene_path.c_str(), error.c_str());
        return 2;
    }
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "wifisim: cannot create %s: %s\n", dir.c_str(), strerror(errno));
        return 1;
    }
    // A failure here returns without remove_runtime_files, because the files may belong to the
    // simulator holding the lock.
    if (!lock_directory(dir)) {
        return 1;
    }
    // Blocked before any runtime file exists, so a signal that arrives during setup stays pending
    // until serve() reads it and the files are still removed.
    int sig_fd = signal_fd();
    if (!sysfs_create(s, &error) || !netlink_open(&s, &error) || !ioctl_open(&s, &error) ||
        !ctl_open(&s, &error) || !cfr_open(&s, &error) || !tools_install(s, &error)) {
        fprintf(stderr, "wifisim: %s\n", error.c_str());
        cfr_close(&s);
        remove_runtime_files(s);
        return 1;
    }
    // The port file comes last: once it exists, everything answers.
    if ((s.sc.link_group != 0 && !write_atomically(dir + "/link_group", std::to_string(s.sc.link_group) + "\n")) ||
        !write_atomically(dir + "/port", std::to_string(s.port) + "\n")) {
        fprintf(stderr, "wifisim: cannot write into %s\n", dir.c_str());
        cfr_close(&s);
        remove_runtime_files(s);
        return 1;
    }
    printf("wifisim: serving %s on port %u\n", dir.c_str(), s.port);
    // Into a pipe stdout is block buffered; without the flush a waiting parent would not see the
    // line.
    fflush(stdout);
    serve(&s, sig_fd);
    cfr_close(&s);
    remove_runtime_files(s);
    printf("wifisim: stopped\n");
    return 0;
}

}  // namespace wifisim
