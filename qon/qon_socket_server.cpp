// The command server: one UDP socket, or one TCP listener with one client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "qon_cmd.h"
#include "qon_log.h"
#include "qon_socket.h"
#include "wire.h"

namespace {

uint16_t bind_port = QON_SERVER_PORT;

// Replies leave from the main thread and from worker threads; over TCP one
// reply may take several send() calls, which must not interleave, and the
// shutdown may close the sockets while a worker replies.
std::mutex send_lock;

void close_fd(int32_t* fd)
{
    if (*fd >= 0) {
        close(*fd);
    }
    *fd = -1;
}

void fill_server_addr(QON_DEV_T* pdev)
{
    memset(&pdev->server_addr, 0, sizeof(pdev->server_addr));
    pdev->server_addr.sin_family = AF_INET;
    pdev->server_addr.sin_port = htons(bind_port);
    pdev->server_addr.sin_addr.s_addr = pdev->pconf.server_bind_addr;
}

// Binds server_sock to server_addr, then reads the address back so a test
// that asked for any port learns which one it got.
int bind_server(QON_DEV_T* pdev)
{
    if (bind(pdev->server_sock, reinterpret_cast<sockaddr*>(&pdev->server_addr), sizeof(pdev->server_addr)) < 0) {
        return 0;
    }
    socklen_t len = sizeof(pdev->server_addr);
    getsockname(pdev->server_sock, reinterpret_cast<sockaddr*>(&pdev->server_addr), &len);
    return 1;
}

int open_tcp_server(QON_DEV_T* pdev)
{
    pdev->server_sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (pdev->server_sock < 0) {
        perror("qon : unable to open socket");
        pdev->server_sock = -1;
        return 0;
    }
    int on = 1;
    if (setsockopt(pdev->server_sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) < 0) {
        qon_log("qon : bind error\n");
        close_fd(&pdev->server_sock);
        return 0;
    }
    fill_server_addr(pdev);
    pdev->is_udp = 0;
    if (!bind_server(pdev)) {
        qon_log("qon : bind error\n");
        close_fd(&pdev->server_sock);
        return 0;
    }
    if (listen(pdev->server_sock, 10) < 0) {
        qon_log("qon : listen error\n");
        close_fd(&pdev->server_sock);
        return 0;
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SOCKET, "tcp socket init done\n");
    return 1;
}

int open_udp_server(QON_DEV_T* pdev)
{
    pdev->server_sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (pdev->server_sock < 0) {
        perror("qon : unable to open socket");
    }
    fill_server_addr(pdev);
    pdev->is_udp = 1;
    pdev->client_sock = -1;
    if (pdev->server_sock < 0 || !bind_server(pdev)) {
        qon_log("qon : bind error\n");
        close_fd(&pdev->server_sock);
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SOCKET, "udp socket init fail\n");
        return 0;
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SOCKET, "udp socket init done\n");
    return 1;
}

int receive_datagram(QON_DEV_T* pdev, int fd)
{
    uint8_t buf[QON_SERVER_BUF_LEN] = {};
    socklen_t peer_len = sizeof(pdev->peer_addr);
    ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&pdev->peer_addr), &peer_len);
    if (n < 0) {
        return 0;
    }
    pdev->peer_addr_len = peer_len;
    qon_parse_client_cmd(pdev, buf, static_cast<uint32_t>(n));
    return 0;
}

// Drops bytes still owed by an over-long request from the front of the
// buffer.
void drop_skipped_bytes(QON_DEV_T* pdev)
{
    uint32_t n = pdev->client_rx_skip < pdev->client_rx_len ? pdev->client_rx_skip : pdev->client_rx_len;
    memmove(pdev->client_rx, pdev->client_rx + n, pdev->client_rx_len - n);
    pdev->client_rx_len -= n;
    pdev->client_rx_skip -= n;
}

// Hands on every whole request buffered from the TCP stream. A request is
// msgLength bytes (4..1024). A msgLength below 4 takes the 4 header bytes,
// one above 1024 has its first 1024 bytes handed on (the handler refuses
// the length) and the rest dropped, so the stream stays in step and every
// request still gets its answer.
void dispatch_buffered_requests(QON_DEV_T* pdev)
{
    for (;;) {
        drop_skipped_bytes(pdev);
        if (pdev->client_rx_skip > 0 || pdev->client_rx_len < 4) {
            return;
        }
        uint32_t msg_len = wire_get_le16(pdev->client_rx + 2);
        uint32_t frame_len = msg_len < 4 ? 4 : msg_len;
        uint32_t take = frame_len < QON_SERVER_BUF_LEN ? frame_len : QON_SERVER_BUF_LEN;
        if (pdev->client_rx_len < take) {
            return;
        }
        uint8_t request[QON_SERVER_BUF_LEN] = {};
        memcpy(request, pdev->client_rx, take);
        pdev->client_rx_skip = frame_len;
        drop_skipped_bytes(pdev);
        qon_parse_client_cmd(pdev, request, take);
    }
}

int receive_stream(QON_DEV_T* pdev, int fd)
{
    ssize_t n = recv(fd, pdev->client_rx + pdev->client_rx_len, sizeof(pdev->client_rx) - pdev->client_rx_len, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
        return 0;
    }
    if (n <= 0) {
        perror("qon : recv error");
        return -1;
    }
    pdev->client_rx_len += static_cast<uint32_t>(n);
    dispatch_buffered_requests(pdev);
    return 0;
}

// Sends all of buf on a stream, going on after a partial send or a signal.
int send_all(int fd, const uint8_t* buf, size_t len)
{
    size_t sent = 0;
    while (sent < len) {
        ssize_t n = send(fd, buf + sent, len - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return -1;
        }
        sent += static_cast<size_t>(n);
    }
    return static_cast<int>(sent);
}

}  // namespace

int qon_server_open(QON_DEV_T* pdev)
{
    pdev->client_rx_len = 0;
    pdev->client_rx_skip = 0;
    if (pdev->pconf.sock_type == 0) {
        return open_tcp_server(pdev);
    }
    return open_udp_server(pdev);
}

int qon_server_accept(QON_DEV_T* pdev)
{
    sockaddr_in addr{};
    socklen_t addr_len = sizeof(addr);
    int fd = accept4(pdev->server_sock, reinterpret_cast<sockaddr*>(&addr), &addr_len, SOCK_CLOEXEC);
    if (fd < 0) {
        perror("qon : unable to accept connection");
        return 0;
    }
    {
        std::lock_guard<std::mutex> hold(send_lock);
        close_fd(&pdev->client_sock);
        pdev->client_sock = fd;
    }
    pdev->client_addr = addr;
    pdev->client_addr_len = addr_len;
    pdev->client_rx_len = 0;
    pdev->client_rx_skip = 0;
    char dotted[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &addr.sin_addr, dotted, sizeof(dotted));
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SOCKET, "new connection from %s on socket %d\n", dotted, fd);
    return 1;
}

int qon_server_receive(QON_DEV_T* pdev, int fd)
{
    if (pdev->is_udp) {
        return receive_datagram(pdev, fd);
    }
    return receive_stream(pdev, fd);
}

void qon_server_close(QON_DEV_T* pdev)
{
    std::lock_guard<std::mutex> hold(send_lock);
    close_fd(&pdev->server_sock);
    close_fd(&pdev->client_sock);
}

int qon_send_reply(QON_DEV_T* pdev, const QON_PEER_T* to, const uint8_t* buf, size_t len)
{
    std::lock_guard<std::mutex> hold(send_lock);
    if (pdev->pconf.sock_type == 1) {
        if (to == nullptr || to->len == 0 || pdev->server_sock < 0) {
            return -1;
        }
        ssize_t n = sendto(pdev->server_sock, buf, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to->addr),
                           to->len);
        return n < 0 ? -1 : static_cast<int>(n);
    }
    if (pdev->pconf.sock_type == 0) {
        return pdev->client_sock < 0 ? -1 : send_all(pdev->client_sock, buf, len);
    }
    return -1;
}

void qon_server_set_port(uint16_t port)
{
    bind_port = port;
}

uint16_t qon_server_port(const QON_DEV_T* pdev)
{
    return ntohs(pdev->server_addr.sin_port);
}
