// The real bus daemon for a test: ubusd on a socket in the test's own
// directory, and the ubus command as the peer.
//
// ubusd lets only root publish objects and call methods unless access
// lists in root-owned files say otherwise. Without root it runs as root of
// a user namespace of its own, where this user's processes are root too;
// where neither is possible the tests that need it skip.
#ifndef TEST_UBUS_DAEMON_H
#define TEST_UBUS_DAEMON_H

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"

namespace test_support {

// Whether ubusd can serve this process: root, or a user namespace.
bool ubus_usable();

#define SKIP_UNLESS_UBUS_USABLE()                                                                      \
    if (!test_support::ubus_usable()) {                                                               \
        GTEST_SKIP() << "ubusd serves only root without access lists: needs root or user namespaces"; \
    }

class ubus_daemon {
public:
    // Starts `ubusd -s socket` and waits until it accepts connections.
    explicit ubus_daemon(std::string socket);
    ~ubus_daemon();
    ubus_daemon(const ubus_daemon&) = delete;
    ubus_daemon& operator=(const ubus_daemon&) = delete;

    const std::string& socket() const { return socket_; }
    bool ready() const { return ready_; }
    // Ends the daemon (SIGTERM) and reaps it; start() brings it back on the
    // same socket.
    void stop();
    void start();

    // `ubus -s SOCKET ARGS...`.
    run_result ubus(const std::vector<std::string>& args) const;
    // `ubus call OBJECT METHOD JSON`: its exit status is the call's status.
    run_result call(const std::string& object, const std::string& method, const std::string& json = "{}") const;
    // The object names `ubus list` shows.
    std::vector<std::string> objects() const;
    bool has_object(const std::string& name) const;

private:
    std::string socket_;
    std::unique_ptr<child_process> proc_;
    bool ready_ = false;
};

}  // namespace test_support

#endif
