// Test helpers for zeqdis: UDP sockets on loopback, and a fake hotplug
// program that records each call.
#ifndef TESTS_ZEQDIS_TEST_SUPPORT_H
#define TESTS_ZEQDIS_TEST_SUPPORT_H

#include <netinet/in.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace zeqdis_test {

// A UDP socket bound to `ip`, port `port` (0: any free port).
struct udp_socket {
    int fd = -1;
    sockaddr_in addr{};

    explicit udp_socket(const char* ip = "127.0.0.1", uint16_t port = 0);
    ~udp_socket();
    udp_socket(const udp_socket&) = delete;
    udp_socket& operator=(const udp_socket&) = delete;

    bool send_to(const std::string& datagram, const sockaddr_in& to) const;
    // The next datagram, waiting at most timeout_ms; false when none came.
    bool receive(std::string* datagram, int timeout_ms) const;
};

sockaddr_in ipv4_address(const char* ip, uint16_t port);

// A program standing in for /sbin/hotplug-call. Each call appends one line
// "ARGC|ARG1|MAC=..|IP=..|PORT=..|PROTO=..|FORCE=.." to its log.
class fake_hotplug {
public:
    fake_hotplug();
    const std::string& path() const { return path_; }
    std::vector<std::string> calls() const;

private:
    test_support::temp_dir dir_;
    std::string path_;
};

// The line fake_hotplug records for a call with these values.
std::string hotplug_line(const std::string& mac, const std::string& ip, int port, const std::string& proto,
                         int force);

}  // namespace zeqdis_test

#endif
