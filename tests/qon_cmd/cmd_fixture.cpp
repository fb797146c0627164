/*
 * Runs the command server against real loopback sockets and decodes what it sends back. A request
 * goes out through a client socket, serve_once or serve_all calls the server's receive function
 * directly, and read_reply and decode_reply turn the answer into fields a test can compare. The
 * server therefore takes in a request when the test tells it to. The fixture works on the device
 * from qon_get_pdev and zeroes it on construction, so radios have to be added after the fixture
 * exists.
 */
#include "cmd_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "qon_config.h"
#include "qon_socket.h"
#include "qon_utils.h"

namespace cmd_test {

namespace {

uint16_t le16(const uint8_t* p)
{
    // Low byte first: 0x34, 0x12 reads as 0x1234.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

bool wait_readable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    // A time-out and a poll error both give false. A hang-up counts as an event and gives true, so
    // the read that follows can still come back empty.
    return poll(&p, 1, timeout_ms) == 1;
}

// Decodes the channel entries from `at` to the end of the message.
bool decode_entries(const bytes& msg, size_t at, decoded_reply* r)
{
    // An entry is 4 bytes plus 41 for each access point, so one with two access points takes 86.
    // Sizes are checked before the bytes are read, which lets a truncated message end in false.
    for (unsigned i = 0; i < r->num_channels; i++) {
        if (at + 4 > msg.size()) {
            return false;
        }
        channel_entry e{};
        e.channel = msg[at];
        e.usability = le16(&msg[at + 1]);
        unsigned num_aps = msg[at + 3];
        at += 4;
        for (unsigned a = 0; a < num_aps; a++) {
            // 41 is one length byte, 32 SSID bytes, 6 BSSID bytes, the RSSI and a reserved byte.
            if (at + 41 > msg.size()) {
                return false;
            }
            ap_record ap{};
            ap.ssid_len = msg[at];
            // Keeps the whole 32-byte field whatever ssid_len says, so tests can also see the
            // padding.
            ap.ssid.assign(reinterpret_cast<const char*>(&msg[at + 1]), 32);
            memcpy(ap.bssid, &msg[at + 33], 6);
            ap.rssi = static_cast<int8_t>(msg[at + 39]);
            ap.reserved = msg[at + 40];
            e.aps.push_back(ap);
            at += 41;
        }
        r->channels.push_back(e);
    }
    // Bytes left over after the last entry make the message malformed.
    return at == msg.size();
}

}  // namespace

// Type 9 must be exactly 6 bytes, type 3 carries a channel list, and other types are the bare 5
// bytes. The early returns for a wrong size leave well_formed at its default, while fields read so
// far stay filled in.
decoded_reply decode_reply(const bytes& msg)
{
    decoded_reply r;
    if (msg.size() < 5) {
        return r;
    }
    r.type = msg[0];
    r.transaction_id = msg[1];
    r.msg_len = le16(&msg[2]);
    r.status = msg[4];
    if (r.type == 9) {
        if (msg.size() != 6) {
            return r;
        }
        r.state = msg[5];
        r.well_formed = r.msg_len == 6;
        return r;
    }
    if (r.type == 3) {
        if (msg.size() < 6) {
            return r;
        }
        r.num_channels = msg[5];
        r.well_formed = decode_entries(msg, 6, &r) && r.msg_len == static_cast<uint16_t>(msg.size());
        return r;
    }
    r.well_formed = msg.size() == 5 && r.msg_len == 5;
    return r;
}

// msg_len is written as given, low byte first, and not compared with the size of rest, so a test
// can announce a length that differs from what it sends.
bytes request(uint8_t code, uint8_t tid, uint16_t msg_len, const bytes& rest)
{
    bytes b(4 + rest.size());
    b[0] = code;
    b[1] = tid;
    b[2] = static_cast<uint8_t>(msg_len);
    b[3] = static_cast<uint8_t>(msg_len >> 8);
    std::copy(rest.begin(), rest.end(), b.begin() + 4);
    return b;
}

void add_radio(QON_DEV_T* dev, int32_t band, const std::vector<int>& channels)
{
    // Takes the next free slot and counts it. Channel numbers index the per-band tables directly,
    // so they must lie within those tables, and the list must fit chlist.
    QON_INFO_T* pqon = &dev->radio[dev->pconf.num_radios++];
    pqon->band_info[band].is_candidate = 1;
    pqon->chlist.count = static_cast<int32_t>(channels.size());
    pqon->band_info[band].chlist.count = static_cast<int32_t>(channels.size());
    for (size_t i = 0; i < channels.size(); i++) {
        QON_CHANNEL_T& ch = pqon->chlist.ch[i];
        ch.chan_num = channels[i];
        ch.band = band;
        ch.freq = qon_chan_to_freq(static_cast<uint32_t>(channels[i]), band);
        ch.flags = band == QON_BAND_2_4G ? QON_CHAN_FLAG_2GHZ : band == QON_BAND_5G ? QON_CHAN_FLAG_5GHZ : QON_CHAN_FLAG_6GHZ;
        ch.is_candidate_chan = 1;
        ch.maxregpower = 23;
        ch.maxpower = 23;
        pqon->band_info[band].chan_ctrl[channels[i]].baseline_usability = 0xFFFF;
        pqon->band_info[band].chan_stats[channels[i]].noise_floor = -95;
        // Copied last, once the entry is complete, so that the radio's list and the band's list
        // agree.
        pqon->band_info[band].chlist.ch[i] = pqon->chlist.ch[i];
    }
    pqon->activity_state = QON_ACTIVITY_IDLE;
    // What the radio's set-up creates for its worker threads.
    pthread_mutex_init(&pqon->scan_mutex, nullptr);
    pthread_mutex_init(&pqon->chanset_mutex, nullptr);
    for (pthread_attr_t* attr : {&pqon->scan_thread_attr, &pqon->chanset_thread_attr}) {
        pthread_attr_init(attr);
        // Threads started detached release their resources on exit without a join.
        pthread_attr_setdetachstate(attr, PTHREAD_CREATE_DETACHED);
    }
}

server_fixture::server_fixture(int32_t sock_type) : dev_(qon_get_pdev())
{
    memset(dev_, 0, sizeof(*dev_));
    qon_config_set_defaults(&dev_->pconf);
    dev_->pconf.sock_type = sock_type;
    // After the memset these would be 0, which is a valid descriptor; -1 marks them as not open.
    dev_->server_sock = -1;
    dev_->client_sock = -1;
    // Port 0 lets the system choose a free port, so the real number is read back once the socket
    // is open.
    qon_server_set_port(0);
    if (qon_server_open(dev_) != 1) {
        ADD_FAILURE() << "server socket did not open";
        return;
    }
    port_ = qon_server_port(dev_);
}

server_fixture::~server_fixture()
{
    // The fixture owns the descriptors connect_client returns; a test that closed one itself would
    // have it closed again here.
    for (int fd : clients_) {
        close(fd);
    }
    qon_server_close(dev_);
}

int server_fixture::connect_client()
{
    int type = dev_->pconf.sock_type == 0 ? SOCK_STREAM : SOCK_DGRAM;
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    clients_.push_back(fd);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0) << strerror(errno);
    // A TCP connect completes in the listen queue before the server accepts, so both ends can run
    // one after the other here. UDP needs no accept; its connect just fixes the peer for send and
    // recv.
    if (type == SOCK_STREAM) {
        EXPECT_TRUE(wait_readable(dev_->server_sock, 2000));
        EXPECT_EQ(qon_server_accept(dev_), 1);
    }
    return fd;
}

int server_fixture::serve_once()
{
    // UDP requests arrive on the server socket itself, TCP ones on the accepted connection.
    int fd = dev_->is_udp ? dev_->server_sock : dev_->client_sock;
    EXPECT_TRUE(wait_readable(fd, 2000)) << "nothing arrived for the server";
    return qon_server_receive(dev_, fd);
}

int server_fixture::serve_all()
{
    int fd = dev_->is_udp ? dev_->server_sock : dev_->client_sock;
    int result = serve_once();
    // Just the first receive waits; after it the loop goes on while data is already there and
    // stops at the first non-zero result, which is returned.
    while (result == 0 && wait_readable(fd, 0)) {
        result = qon_server_receive(dev_, fd);
    }
    return result;
}

std::optional<bytes> server_fixture::read_reply(int client, int timeout_ms)
{
    if (!wait_readable(client, timeout_ms)) {
        return std::nullopt;
    }
    if (dev_->is_udp) {
        // One recv takes one whole datagram and drops what does not fit, so the buffer exceeds the
        // largest possible one.
        bytes buf(65536);
        ssize_t n = recv(client, buf.data(), buf.size(), 0);
        if (n < 0) {
            return std::nullopt;
        }
        buf.resize(static_cast<size_t>(n));
        return buf;
    }
    // Over TCP read the header, then the rest the header announces.
    bytes buf(4);
    if (recv(client, buf.data(), 4, MSG_WAITALL) != 4) {
        return std::nullopt;
    }
    size_t len = le16(&buf[2]);
    // The announced length includes the 4 header bytes: 6 means 2 more to read. At 4 or less the
    // header alone is returned, and len - 4 cannot wrap.
    if (len > 4) {
        buf.resize(len);
        if (recv(client, buf.data() + 4, len - 4, MSG_WAITALL) != static_cast<ssize_t>(len - 4)) {
            return std::nullopt;
        }
    }
    return buf;
}

// Uses a new client and a single serve_once, so the request must be handled in one receive. It
// needs at least two bytes, because the reply must carry the request's code plus one and the same
// transaction id.
decoded_reply server_fixture::ask(const bytes& req)
{
    int client = connect_client();
    EXPECT_EQ(send(client, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
    EXPECT_EQ(serve_once(), 0);
    auto got = read_reply(client);
    if (!got) {
        ADD_FAILURE() << "no reply";
        return {};
    }
    decoded_reply r = decode_reply(*got);
    EXPECT_TRUE(r.well_formed);
    EXPECT_EQ(r.type, req[0] + 1);
    EXPECT_EQ(r.transaction_id, req[1]);
    return r;
}

bool server_fixture::nothing_pending(int client)
{
    // Looks at this moment without waiting, so call it after the server has been served. A closed
    // connection also counts as pending.
    return !wait_readable(client, 0);
}

}  // namespace cmd_test
