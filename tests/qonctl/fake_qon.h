// A stand-in for qon's client port on loopback, on a port of its own: it
// records each request and answers with the replies a test scripted.
#ifndef FAKE_QON_H
#define FAKE_QON_H

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using wire_bytes = std::vector<uint8_t>;

// The pieces sent back for one request: each a datagram over UDP, each a
// separate send over TCP. None: no reply.
using fake_responder = std::function<std::vector<wire_bytes>(const wire_bytes& request)>;

class fake_qon {
public:
    fake_qon(bool tcp, fake_responder respond);
    ~fake_qon();
    fake_qon(const fake_qon&) = delete;
    fake_qon& operator=(const fake_qon&) = delete;

    uint16_t port() const { return port_; }
    std::vector<wire_bytes> requests() const;

private:
    void serve();
    void serve_datagrams();
    void serve_stream();
    bool wait_readable(int fd) const;
    void record(const wire_bytes& request);

    bool tcp_;
    fake_responder respond_;
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    uint16_t port_ = 0;
    mutable std::mutex lock_;
    std::vector<wire_bytes> requests_;
    std::thread thread_;
};

#endif
