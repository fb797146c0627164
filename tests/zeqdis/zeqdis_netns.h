// Network namespaces for the zeqdis integration tests (root only): named
// namespaces made with `ip`, the daemon started inside one, and sockets of
// the test opened inside one.
#ifndef TESTS_ZEQDIS_NETNS_H
#define TESTS_ZEQDIS_NETNS_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support.h"
#include "zeqdis_test_support.h"

namespace zeqdis_test {

// Runs `ip` with the arguments; true when it succeeded.
bool ip(const std::vector<std::string>& args);

// A named network namespace with its loopback up, deleted at the end.
class netns {
public:
    explicit netns(const std::string& tag);
    ~netns();
    netns(const netns&) = delete;
    netns& operator=(const netns&) = delete;

    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool ok_ = false;
};

// Two namespaces joined by a veth pair whose ends are both named br-lan:
// 192.168.250.1 (MAC 02:00:00:00:0a:01) and 192.168.250.2
// (02:00:00:00:0a:02).
struct lan_pair {
    netns a{"a"};
    netns b{"b"};
    bool up();
};

// A UDP socket opened inside a namespace.
std::unique_ptr<udp_socket> udp_socket_in(const netns& ns, const char* ip, uint16_t port);

// zeqdis started inside a namespace. It detaches; the test is its
// subreaper, so the detached process stays the test's child, is found by
// its parent and stopped by its pid. Its output goes to a file.
class daemon_in_netns {
public:
    daemon_in_netns(const netns& ns, const std::vector<std::string>& args,
                    const std::vector<std::string>& extra_env = {});
    ~daemon_in_netns();
    daemon_in_netns(const daemon_in_netns&) = delete;
    daemon_in_netns& operator=(const daemon_in_netns&) = delete;

    // Exit status of the started program (0 once it detached).
    int launch_status() const { return launch_status_; }
    pid_t pid() const { return pid_; }
    std::string output() const;
    // Waits until the output holds `text`.
    bool wait_for_output(const std::string& text, int timeout_ms) const;
    // SIGTERM, then the exit status (-1 when it did not end in time).
    int stop();

private:
    test_support::temp_dir dir_;
    int launch_status_ = -1;
    pid_t pid_ = -1;
};

}  // namespace zeqdis_test

#endif
