// A command server on a loopback port of its own, a client socket that
// talks to it, and a decoder of replies written from the wire layout (not
// from the daemon's code), shared by the protocol and handler tests.
#ifndef QON_CMD_FIXTURE_H
#define QON_CMD_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qon_types.h"

namespace cmd_test {

using bytes = std::vector<uint8_t>;

struct ap_record {
    uint8_t ssid_len;
    std::string ssid;          // all 32 bytes
    uint8_t bssid[6];
    int8_t rssi;
    uint8_t reserved;
};

struct channel_entry {
    uint8_t channel;
    uint16_t usability;
    std::vector<ap_record> aps;
};

// A reply as the wire layout reads: header, status, then by type the state
// or the ranked channel entries.
struct decoded_reply {
    uint8_t type = 0;
    uint8_t transaction_id = 0;
    uint16_t msg_len = 0;
    uint8_t status = 0;
    uint8_t state = 0;                    // GET_STATE_RSP
    uint8_t num_channels = 0;             // GET_RANKED_CHANNELS_RSP
    std::vector<channel_entry> channels;  // GET_RANKED_CHANNELS_RSP
    bool well_formed = false;             // every byte accounted for
};

decoded_reply decode_reply(const bytes& msg);

// Request bytes: header (code, transaction id, msgLength little-endian),
// then band, channelConfig and the body.
bytes request(uint8_t code, uint8_t tid, uint16_t msg_len, const bytes& rest = {});

// One radio with one candidate band and the given channel numbers in its
// all-band list (and in that band's list), its locks and thread attributes
// made.
void add_radio(QON_DEV_T* dev, int32_t band, const std::vector<int>& channels);

// The server runs on the process-wide pdev (worker threads reply through
// it), reset for each fixture.
class server_fixture {
public:
    // sock_type 1 UDP, 0 TCP; the server binds a free loopback port.
    explicit server_fixture(int32_t sock_type);
    ~server_fixture();

    QON_DEV_T* dev() { return dev_; }
    uint16_t port() const { return port_; }

    // A client socket of the server's transport, connected to it (TCP: and
    // accepted). Returns the descriptor; the fixture closes it.
    int connect_client();

    // Waits until the server has something to read on its watched socket
    // and receives it once, as the main loop does; returns what the
    // receive returned.
    int serve_once();
    // serve_once, then again while more is waiting, as the loop would.
    int serve_all();

    // The next reply on `client`, waiting at most timeout_ms; nullopt when
    // none comes. Over TCP exactly one reply's bytes are read (by its
    // msgLength, whole messages only).
    std::optional<bytes> read_reply(int client, int timeout_ms = 2000);

    // Sends `req` from a new client, lets the server handle it and decodes
    // the reply, checking its code and transaction id.
    decoded_reply ask(const bytes& req);

    // 1 when nothing is waiting on `client` right now. The server answers a
    // UDP request before serve_once returns, and loopback delivers at once,
    // so an empty queue after serve_once means no reply.
    bool nothing_pending(int client);

private:
    QON_DEV_T* dev_;
    uint16_t port_ = 0;
    std::vector<int> clients_;
};

}  // namespace cmd_test

#endif
