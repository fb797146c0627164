/*
 * Runs a small UDP or TCP server on a loopback port, in a thread of its own, for the lifetime of
 * the object. Each request is recorded and then passed to the responder, whose pieces are sent
 * back one by one. The responder runs on the server thread, and the request list is shared with
 * the test under a mutex. A pipe wakes the thread for shutdown.
 */
#include "fake_qon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

fake_qon::fake_qon(bool tcp, fake_responder respond) : tcp_(tcp), respond_(std::move(respond))
{
    fd_ = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    // Binding to port 0 lets the kernel pick a free port, which is read back here.
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (tcp) {
        listen(fd_, 4);
    }
    if (pipe2(stop_, O_CLOEXEC) != 0) {
        stop_[0] = stop_[1] = -1;
    }
    // Started last, once the socket, port and stop pipe it uses are set up.
    thread_ = std::thread([this] { serve(); });
}

fake_qon::~fake_qon()
{
    if (write(stop_[1], "x", 1) != 1) {
        // The thread ends anyway when the descriptors close below.
    }
    // Joined before the closes so that the thread never polls a closed descriptor.
    thread_.join();
    close(stop_[0]);
    close(stop_[1]);
    close(fd_);
}

std::vector<wire_bytes> fake_qon::requests() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

void fake_qon::record(const wire_bytes& request)
{
    std::lock_guard<std::mutex> hold(lock_);
    requests_.push_back(request);
}

// False once the test asked the server to stop.
bool fake_qon::wait_readable(int fd) const
{
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // The stop byte is never read, so the pipe stays readable and ends the inner and the outer
    // loop of serve_stream in turn.
    return poll(p, 2, -1) > 0 && !(p[1].revents & POLLIN);
}

void fake_qon::serve()
{
    if (tcp_) {
        serve_stream();
    } else {
        serve_datagrams();
    }
}

void fake_qon::serve_datagrams()
{
    while (wait_readable(fd_)) {
        uint8_t buf[2048];
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&peer), &len);
        if (n < 0) {
            continue;
        }
        wire_bytes request(buf, buf + n);
        // Recorded before the reply goes out, so a test that has its answer also finds the
        // request.
        record(request);
        for (const wire_bytes& piece : respond_(request)) {
            sendto(fd_, piece.data(), piece.size(), 0, reinterpret_cast<sockaddr*>(&peer), len);
        }
    }
}

// One client at a time; requests are framed by their length field, as the
// daemon does.
void fake_qon::serve_stream()
{
    while (wait_readable(fd_)) {
        int conn = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            continue;
        }
        wire_bytes pending;
        while (wait_readable(conn)) {
            uint8_t buf[2048];
            ssize_t n = recv(conn, buf, sizeof(buf), 0);
            if (n <= 0) {
                break;
            }
            pending.insert(pending.end(), buf, buf + n);
            while (pending.size() >= 4) {
                // Bytes 2 and 3 hold the total length, low byte first: 4 and 1 give 260. The
                // minimum of 4 makes every pass consume something; a length of 0 would loop
                // forever.
                size_t len = std::max<size_t>(4, pending[2] | pending[3] << 8);
                if (pending.size() < len) {
                    break;
                }
                wire_bytes request(pending.begin(), pending.begin() + static_cast<long>(len));
                pending.erase(pending.begin(), pending.begin() + static_cast<long>(len));
                record(request);
                for (const wire_bytes& piece : respond_(request)) {
                    // MSG_NOSIGNAL keeps a client that has already hung up from killing the test
                    // process with SIGPIPE.
                    send(conn, piece.data(), piece.size(), MSG_NOSIGNAL);
                }
            }
        }
        close(conn);
    }
}
