/*
 * Opens a non-blocking IPv4 socket, sends a request on it and waits for the reply that answers it.
 * open must succeed before exchange, which sends the bytes and leaves the waiting to receive;
 * receive decodes what next_reply delivers and drops replies with another type or transaction id.
 * On TCP, next_reply gathers bytes in stream_, which outlives a single call, so bytes beyond one
 * reply are kept for the next. On UDP each datagram counts as one whole reply and stream_ stays
 * empty.
 */
#include "qonctl_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Longest reply the daemon can send: 255 channels of 255 AP records.
constexpr size_t MAX_REPLY = 6 + 255 * (4 + 255 * 41);
// No UDP datagram can be longer, as its length field has 16 bits, so a buffer of this size never
// cuts one short.
constexpr size_t DATAGRAM_MAX = 65535;

// Deadlines are points on the monotonic clock, so setting the wall clock during a wait neither
// shortens nor stretches it.
int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

constexpr int64_t PROGRESS_TICK_MS = 250;

// Waits until fd is ready for `events` or the deadline passes: 1 ready,
// 0 timed out, -1 failed. Ticks `progress` (when given) as time passes.
int wait_ready(int fd, short events, int64_t deadline, qonctl_progress* progress = nullptr)
{
    for (;;) {
        if (progress != nullptr) {
            progress->tick();
        }
        // The time left is worked out anew on each turn, so an interrupted or sliced poll does not
        // extend the wait.
        int64_t left = deadline - now_ms();
        if (left <= 0) {
            return 0;
        }
        pollfd p = {fd, events, 0};
        // With a progress line the wait is cut into slices: 600 ms left become polls of 250, 250
        // and about 100 ms, with a tick before each. Without one, a single poll covers all the
        // time left.
        int n = poll(&p, 1, static_cast<int>(progress != nullptr ? std::min(left, PROGRESS_TICK_MS) : left));
        // A slice that ran out is not yet a time-out; only the deadline test above decides that.
        if ((n < 0 && errno == EINTR) || (n == 0 && progress != nullptr)) {
            continue;
        }
        // An error or hang-up on the socket also makes poll return 1, so "ready" does not mean
        // success; the caller's next socket call brings out the error.
        return n < 0 ? -1 : (n > 0 ? 1 : 0);
    }
}

bool resolve(const std::string& host, uint16_t port, sockaddr_in* addr, std::string* err)
{
    addrinfo hints{};
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        *err = "cannot resolve host: " + std::string(gai_strerror(rc));
        return false;
    }
    *addr = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
    // getaddrinfo was given no service, so the port is still to be filled in, in network byte
    // order.
    addr->sin_port = htons(port);
    freeaddrinfo(found);
    return true;
}

std::string system_error(const char* what)
{
    return std::string(what) + ": " + strerror(errno);
}

// Non-blocking connect, finished within the deadline.
bool connect_within(int fd, const sockaddr_in& addr, int64_t deadline, std::string* err)
{
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0) {
        return true;
    }
    if (errno != EINPROGRESS) {
        *err = system_error("connect");
        return false;
    }
    int ready = wait_ready(fd, POLLOUT, deadline);
    if (ready <= 0) {
        *err = ready == 0 ? "connect: timed out" : system_error("connect");
        return false;
    }
    int so_error = 0;
    socklen_t len = sizeof(so_error);
    // A socket turns writable when a connect fails as well as when it succeeds; SO_ERROR tells the
    // two apart.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error != 0) {
        *err = std::string("connect: ") + strerror(so_error);
        return false;
    }
    return true;
}

bool send_all(int fd, const std::vector<uint8_t>& bytes, std::string* err)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from sent. MSG_NOSIGNAL turns
        // a closed connection into an EPIPE error instead of a SIGPIPE that would end the program.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n < 0) {
            *err = system_error("send");
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

qonctl_conn::~qonctl_conn()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool qonctl_conn::open(const std::string& host, uint16_t port, bool tcp, int timeout_ms, std::string* err)
{
    sockaddr_in addr{};
    if (!resolve(host, port, &addr, err)) {
        return false;
    }
    tcp_ = tcp;
    fd_ = socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        *err = system_error("socket");
        return false;
    }
    // A connected UDP socket hears only the daemon's address.
    return connect_within(fd_, addr, now_ms() + timeout_ms, err);
}

qonctl_exchange_result qonctl_conn::exchange(const std::vector<uint8_t>& request, int timeout_ms,
                                             qonctl_reply* reply, std::string* err, qonctl_progress* progress)
{
    // The deadline is set before sending, so time spent in send_all is taken off the wait for the
    // reply.
    int64_t deadline = now_ms() + timeout_ms;
    if (!send_all(fd_, request, err)) {
        return qonctl_exchange_result::failed;
    }
    // The reply's type is the request's type plus one, and byte 1 is the transaction id, so a
    // request needs at least two bytes.
    return receive(deadline, static_cast<uint8_t>(request[0] + 1), request[1], reply, err, progress);
}

qonctl_exchange_result qonctl_conn::receive(int64_t deadline, uint8_t type, uint8_t id, qonctl_reply* reply,
                                            std::string* err, qonctl_progress* progress)
{
    for (;;) {
        std::vector<uint8_t> bytes;
        qonctl_exchange_result got = next_reply(deadline, &bytes, err, progress);
        if (got != qonctl_exchange_result::ok) {
            return got;
        }
        if (!qonctl_decode_reply(bytes.data(), bytes.size(), reply)) {
            *err = "malformed reply of " + std::to_string(bytes.size()) + " bytes";
            return qonctl_exchange_result::malformed;
        }
        // A reply that does not match is dropped and the loop reads on under the same deadline, so
        // stray replies cannot prolong the wait.
        if (reply->msg_type == type && reply->transaction_id == id) {
            return qonctl_exchange_result::ok;
        }
    }
}

qonctl_exchange_result qonctl_conn::next_reply(int64_t deadline, std::vector<uint8_t>* bytes, std::string* err,
                                               qonctl_progress* progress)
{
    for (;;) {
        size_t len = 0;
        // The buffer is examined before polling: an earlier recv may have brought in a whole
        // further reply, and poll would not report bytes already taken from the socket.
        qonctl_extent extent = qonctl_reply_extent(stream_.data(), stream_.size(), &len);
        if (tcp_ && extent == qonctl_extent::complete) {
            bytes->assign(stream_.begin(), stream_.begin() + static_cast<long>(len));
            stream_.erase(stream_.begin(), stream_.begin() + static_cast<long>(len));
            return qonctl_exchange_result::ok;
        }
        // A stream still incomplete beyond the longest possible reply can never become a valid
        // one; stopping here also bounds the memory used.
        if (tcp_ && (extent == qonctl_extent::malformed || stream_.size() > MAX_REPLY)) {
            *err = "malformed reply stream";
            return qonctl_exchange_result::malformed;
        }
        int ready = wait_ready(fd_, POLLIN, deadline, progress);
        if (ready <= 0) {
            if (ready < 0) {
                *err = system_error("poll");
            }
            return ready == 0 ? qonctl_exchange_result::timed_out : qonctl_exchange_result::failed;
        }
        uint8_t buf[DATAGRAM_MAX];
        ssize_t n = recv(fd_, buf, sizeof(buf), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // Zero bytes mean end of stream on TCP, but on UDP just an empty datagram, which goes on
        // to the decoder as a reply of length 0.
        if (n < 0 || (tcp_ && n == 0)) {
            *err = n == 0 ? "connection closed by the daemon" : system_error("recv");
            return qonctl_exchange_result::failed;
        }
        if (!tcp_) {
            bytes->assign(buf, buf + n);
            return qonctl_exchange_result::ok;
        }
        stream_.insert(stream_.end(), buf, buf + n);
    }
}
