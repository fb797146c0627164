/*
 * Runs a real ubusd as a child process for a test and talks to it with the ubus command.
 * Construction calls start(), which spawns the daemon, under unshare when the effective user is
 * not root, and polls its socket until a connection succeeds or ten seconds pass; ready_ keeps the
 * outcome. Queries run a fresh ubus process on the same socket and read its captured output.
 * stop() clears ready_, and start() can follow it.
 */
#include "ubus_daemon.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <sstream>

namespace test_support {

namespace {

constexpr int kReadyMs = 10000;

bool accepts(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

bool user_namespaces_work()
{
    // The static keeps the answer, so the trial run of unshare happens at most once per process,
    // and not at all for root, since ubus_usable() tests the user id first.
    static const bool work = run_program({UNSHARE_PATH, "--user", "--map-root-user", "true"}).exit_status == 0;
    return work;
}

}  // namespace

bool ubus_usable()
{
    return geteuid() == 0 || user_namespaces_work();
}

ubus_daemon::ubus_daemon(std::string socket) : socket_(std::move(socket))
{
    start();
}

ubus_daemon::~ubus_daemon()
{
    stop();
}

void ubus_daemon::start()
{
    std::vector<std::string> argv{UBUSD_PATH, "-s", socket_};
    if (geteuid() != 0) {
        // Root of its own user namespace, ubusd sees this user as root.
        argv.insert(argv.begin(), {UNSHARE_PATH, "--user", "--map-root-user"});
    }
    proc_ = std::make_unique<child_process>(argv);
    // ubusd says nothing when it is ready; its socket is the sign.
    ready_ = eventually([this] { return accepts(socket_); }, kReadyMs);
}

void ubus_daemon::stop()
{
    // proc_ is null after a stop(), so the destructor may follow an explicit stop() without
    // signalling again.
    if (proc_ != nullptr) {
        proc_->send_signal(SIGTERM);
        run_result r;
        proc_->wait(kReadyMs, &r);
        proc_.reset();
    }
    ready_ = false;
}

run_result ubus_daemon::ubus(const std::vector<std::string>& args) const
{
    std::vector<std::string> argv{UBUS_CLI_PATH, "-s", socket_};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
}

run_result ubus_daemon::call(const std::string& object, const std::string& method, const std::string& json) const
{
    return ubus({"call", object, method, json});
}

std::vector<std::string> ubus_daemon::objects() const
{
    std::vector<std::string> names;
    std::istringstream lines(ubus({"list"}).out);
    for (std::string line; std::getline(lines, line);) {
        names.push_back(line);
    }
    return names;
}

bool ubus_daemon::has_object(const std::string& name) const
{
    for (const std::string& o : objects()) {
        if (o == name) {
            return true;
        }
    }
    return false;
}

}  // namespace test_support
