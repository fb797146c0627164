/*
 * Gives the zeqdis tests real UDP sockets and a hotplug script that records its runs. A socket
 * binds and then reads back the address it got, so addr can serve as a destination at once. The
 * script and calls() share one log file next to the script, so a run must have ended before
 * calls() can be relied on to include it.
 */
#include "zeqdis_test_support.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace zeqdis_test {

sockaddr_in ipv4_address(const char* ip, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

udp_socket::udp_socket(const char* ip, uint16_t port)
{
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    addr = ipv4_address(ip, port);
    socklen_t len = sizeof(addr);
    // With port 0 the kernel picks the port, and getsockname replaces the 0 in addr with the real
    // one.
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        // Marks the failure for tests, which check fd, and keeps the destructor from closing it
        // twice.
        fd = -1;
    }
}

udp_socket::~udp_socket()
{
    if (fd >= 0) {
        close(fd);
    }
}

bool udp_socket::send_to(const std::string& datagram, const sockaddr_in& to) const
{
    return sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) ==
           static_cast<ssize_t>(datagram.size());
}

bool udp_socket::receive(std::string* datagram, int timeout_ms) const
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) {
        return false;
    }
    char buf[2048];
    // An empty datagram gives 0 and still counts as received. MSG_DONTWAIT keeps the timeout
    // honest if the datagram is gone after poll.
    ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0) {
        return false;
    }
    datagram->assign(buf, static_cast<size_t>(n));
    return true;
}

fake_hotplug::fake_hotplug()
{
    path_ = dir_.write_file("hotplug-call",
                            "#!/bin/sh\n"
                            "printf '%s|%s|MAC=%s|IP=%s|PORT=%s|PROTO=%s|FORCE=%s\\n' "
                            "\"$#\" \"$1\" \"$MAC\" \"$IP\" \"$PORT\" \"$PROTO\" \"$FORCE\" >> \"$0.log\"\n");
    chmod(path_.c_str(), 0755);
}

std::vector<std::string> fake_hotplug::calls() const
{
    std::vector<std::string> lines;
    // Before the first run there is no log; the stream then fails to open and the list stays
    // empty.
    std::ifstream in(path_ + ".log");
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string hotplug_line(const std::string& mac, const std::string& ip, int port, const std::string& proto,
                         int force)
{
    return "1|zeqdis|MAC=" + mac + "|IP=" + ip + "|PORT=" + std::to_string(port) + "|PROTO=" + proto +
           "|FORCE=" + std::to_string(force);
}

}  // namespace zeqdis_test
