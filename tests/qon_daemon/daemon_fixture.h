// qon as a process against wifisim, for end-to-end tests: the fixture that
// starts both in a network namespace of the test's own (the simulator's
// events are multicast, and port 8001 on loopback is then the test's own),
// a client of the daemon's server socket, and readers of what the simulator
// recorded. Each test program that includes this links qon_daemon_fixture
// (qon_add_daemon_test in this folder's CMakeLists.txt).
#ifndef TESTS_QON_DAEMON_DAEMON_FIXTURE_H
#define TESTS_QON_DAEMON_DAEMON_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "wifisim_client.h"

constexpr int QON_PORT = 8001;
// Radio parameters are written with this offset on the radio's name.
constexpr int RADIO_PARAM = 0x1000;

// A client of the daemon's server socket on 127.0.0.1:QON_PORT.
class qon_client {
public:
    explicit qon_client(int type);
    ~qon_client();
    qon_client(const qon_client&) = delete;
    qon_client& operator=(const qon_client&) = delete;
    bool connected() const { return connected_; }

    void send_bytes(const std::vector<uint8_t>& b) const;

    // One reply, or nothing within the time.
    std::vector<uint8_t> reply(int timeout_ms = 5000) const;

    // GET_STATE for a band: {status, state}, or {-1, -1} without a reply.
    std::pair<int, int> get_state(uint8_t band, uint8_t tid = 7) const;

    // GET_RANKED_CHANNELS_REQ for a VAP of the band's radio (scan type 1:
    // the 802.11 scan; 3 adds the spectral sweep).
    void send_ranked(uint8_t band, uint8_t width, const char* vap, uint8_t max_channels, uint8_t max_aps,
                     uint8_t tid = 11, uint8_t scan_type = 1) const;

private:
    int fd_;
    bool connected_ = false;
};

// One channel entry of a ranked reply, decoded from the wire layout.
struct ranked_entry {
    int channel;
    int usability;
    std::vector<int> rssi;
};

// The entries of a GET_RANKED_CHANNELS_RSP, or nothing when it is not one;
// *status is the reply's status, -1 for no ranked reply, -2 when its length
// does not add up.
std::vector<ranked_entry> decode_ranked(const std::vector<uint8_t>& r, int* status);

// CHANNEL_SET_REQ for a VAP of band 1 (wifi1 on home.json).
std::vector<uint8_t> channel_set_request(uint8_t tid, const char* vap);

// The daemon's sockets by descriptor: what /proc tells of each one.
struct socket_info {
    int fd;
    std::string kind;   // "netlink", "udp", or "" for an unbound socket
    unsigned long groups = 0;
    unsigned port = 0;
};
std::vector<socket_info> sockets_of(pid_t pid);

// `wifisim ctl DIR args...`.
test_support::run_result sim_ctl(const std::string& dir, const std::vector<std::string>& args);

// The requests the simulator in DIR recorded (`ctl requests`, one JSON
// object a line) that `keep` accepts, in the order they came.
std::vector<nlohmann::json> sim_requests(const std::string& dir,
                                         const std::function<bool(const nlohmann::json&)>& keep);

// The simulator's state (`ctl state`), or a discarded value.
nlohmann::json sim_state(const std::string& dir);

// The channel the simulator's state shows the radio on, or -1.
int sim_radio_channel(const std::string& dir, const std::string& radio);

// The vendor set-channel requests the simulator recorded, with the
// interface they addressed.
std::vector<nlohmann::json> set_channel_requests(const std::string& dir);

// The last "Best primary channel" the daemon logged for a band
// ("QON_BAND_5G", ...), or -1.
int best_channel_logged(const std::string& out, const std::string& band);

class daemon_test : public ::testing::Test {
protected:
    // Skips where the simulator cannot run or no namespace can be made.
    void SetUp() override;

    std::string dir() const { return tmp_.path() + "/sim"; }

    void start_sim(const std::string& scene = wifisim_client::scene_path("home"));

    // qon with the given options, logging Main, Utilities and Socket lines
    // (a later "-u" in args wins).
    void start_qon(std::vector<std::string> args);

    // Like start_qon, with what the daemon reports on its error output (its
    // "qon : ..." lines and the driver's error texts) in the same output.
    void start_qon_with_errors(std::vector<std::string> args);

    bool qon_says(const std::string& text, int timeout_ms = 10000) { return qon_->wait_for_output(text, timeout_ms); }

    // Reads what the daemon printed so far, so its output pipe never fills.
    void drain_output() { qon_->wait_for_output(std::string(1, '\0'), 20); }

    int count_in_output(const std::string& text) const;

    // The client's next reply, reading the daemon's output meanwhile so a
    // talkative daemon never blocks on a full pipe; nothing after the time.
    std::vector<uint8_t> reply_draining(const qon_client& client, int timeout_ms);

    // SIGTERM, then the exit status (-1 when it does not end in time).
    int stop_qon();

    // The ioctl parameter writes the simulator recorded.
    std::vector<nlohmann::json> ioctl_sets() const;

    // Position of the first parameter write after `from`, or -1.
    static int find_set(const std::vector<nlohmann::json>& sets, const std::string& ifname, int param, int value,
                        int from = 0);

    // The radio was announced (357 = 1) and then withdrawn: 401 = 0 on its
    // VAP, then 357 = 0.
    void expect_announced_and_withdrawn(const std::string& radio, const std::string& vap);

private:
    // qon with args, after the `argv` that runs it (none, or a shell).
    void launch_qon(std::vector<std::string> argv, std::vector<std::string> args);

protected:
    test_support::temp_dir tmp_;
    wifisim_client::simulator sim_;
    std::unique_ptr<test_support::child_process> qon_;
};

#endif
