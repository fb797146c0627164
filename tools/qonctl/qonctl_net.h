// One connection to qon's client port, UDP or TCP, and the exchange of a
// request for its reply within a time-out.
#ifndef QONCTL_NET_H
#define QONCTL_NET_H

#include <cstdint>
#include <string>
#include <vector>

#include "qonctl_progress.h"
#include "qonctl_wire.h"

enum class qonctl_exchange_result { ok, timed_out, failed, malformed };

class qonctl_conn {
public:
    qonctl_conn() = default;
    ~qonctl_conn();
    qonctl_conn(const qonctl_conn&) = delete;
    qonctl_conn& operator=(const qonctl_conn&) = delete;

    // Connects to host (IPv4 address or name) and port within timeout_ms.
    // False with *err set when that fails.
    bool open(const std::string& host, uint16_t port, bool tcp, int timeout_ms, std::string* err);

    // Sends the request and waits at most timeout_ms for the reply with its
    // type and transaction id; replies to other requests (left over from
    // an earlier run) are passed over. While it waits it ticks `progress`
    // (when given) every quarter of a second.
    qonctl_exchange_result exchange(const std::vector<uint8_t>& request, int timeout_ms, qonctl_reply* reply,
                                    std::string* err, qonctl_progress* progress = nullptr);

private:
    qonctl_exchange_result receive(int64_t deadline, uint8_t type, uint8_t id, qonctl_reply* reply,
                                   std::string* err, qonctl_progress* progress);
    // One whole reply: a datagram, or the next reply of the stream.
    qonctl_exchange_result next_reply(int64_t deadline, std::vector<uint8_t>* bytes, std::string* err,
                                      qonctl_progress* progress);

    int fd_ = -1;
    bool tcp_ = false;
    std::vector<uint8_t> stream_;    // TCP bytes received but not yet a whole reply
};

#endif
