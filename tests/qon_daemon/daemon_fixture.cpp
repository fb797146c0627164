/*
 * Drives a real daemon process against the simulator and gives tests the means to observe both.
 * Requests are built byte by byte, sent over a loopback socket and decoded from the raw reply,
 * while the daemon's own sockets are read from /proc. What the daemon did to the radios is learned
 * from the simulator's ctl command, whose output is parsed as JSON. The two processes meet in one
 * directory, passed to ctl as an argument and to the daemon as WIFISIM_DIR. The daemon must have
 * been launched before its output is searched or it is stopped.
 */
#include "daemon_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "skip.h"

using nlohmann::json;

// The type selects UDP or TCP. Connecting fixes the peer in both cases, so later sends and
// receives need no address, and close-on-exec keeps the socket out of programs the test starts.
qon_client::qon_client(int type) : fd_(socket(AF_INET, type | SOCK_CLOEXEC, 0))
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(QON_PORT);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0;
}

qon_client::~qon_client() { close(fd_); }

// MSG_NOSIGNAL turns a write to a closed stream into an error instead of a SIGPIPE that would end
// the test program. The result is dropped, so a failed send shows only as a missing reply.
void qon_client::send_bytes(const std::vector<uint8_t>& b) const { send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }

// Empty means timeout, error or a closed connection alike. One call does one receive of up to 1024
// bytes, and a longer datagram would lose its end.
std::vector<uint8_t> qon_client::reply(int timeout_ms) const
{
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) {
        return {};
    }
    std::vector<uint8_t> buf(1024);
    ssize_t n = recv(fd_, buf.data(), buf.size(), 0);
    buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return buf;
}

// Message 8 is answered by 9 with the same tid and a length of 6. Anything else gives {-1, -1},
// which no pair of reply bytes can equal.
std::pair<int, int> qon_client::get_state(uint8_t band, uint8_t tid) const
{
    send_bytes({8, tid, 6, 0, band, 0});
    std::vector<uint8_t> r = reply();
    if (r.size() != 6 || r[0] != 9 || r[1] != tid || (r[2] | r[3] << 8) != 6) {
        return {-1, -1};
    }
    return {r[4], r[5]};
}

void qon_client::send_ranked(uint8_t band, uint8_t width, const char* vap, uint8_t max_channels, uint8_t max_aps,
                             uint8_t tid, uint8_t scan_type) const
{
    std::vector<uint8_t> req = {2, tid, 25, 0, band, width};
    // Growing from 6 to 22 bytes makes the zeroed 16-byte VAP field, which vap must fit. The three
    // bytes pushed after it bring the message to the 25 declared in its header.
    req.resize(22, 0);
    memcpy(req.data() + 6, vap, strlen(vap));
    req.push_back(scan_type);
    req.push_back(max_channels);
    req.push_back(max_aps);
    send_bytes(req);
}

// Sets the status to -1 if this is no type 3 reply or its length field disagrees with its size,
// and to -2 if the entries do not end exactly at the end. With -2 the entries read so far are
// still returned.
std::vector<ranked_entry> decode_ranked(const std::vector<uint8_t>& r, int* status)
{
    std::vector<ranked_entry> out;
    *status = -1;
    if (r.size() < 6 || r[0] != 3 || static_cast<size_t>(r[2] | r[3] << 8) != r.size()) {
        return out;
    }
    *status = r[4];
    // A channel takes 4 bytes: number, usability with the low byte first, and AP count. Each AP
    // takes 41, with a signed rssi at offset 39, so 0xCE reads as -50. One channel with two APs
    // makes 6 + 4 + 82 = 92 bytes.
    size_t at = 6;
    for (int i = 0; i < r[5] && at + 4 <= r.size(); i++) {
        ranked_entry e{r[at], r[at + 1] | r[at + 2] << 8, {}};
        int aps = r[at + 3];
        at += 4;
        for (int k = 0; k < aps && at + 41 <= r.size(); k++) {
            e.rssi.push_back(static_cast<int8_t>(r[at + 39]));
            at += 41;
        }
        out.push_back(e);
    }
    if (at != r.size()) {
        *status = -2;
    }
    return out;
}

std::vector<uint8_t> channel_set_request(uint8_t tid, const char* vap)
{
    // The length 22 is the 6 bytes given here plus a zero-padded VAP field of 16.
    std::vector<uint8_t> m = {12, tid, 22, 0, 1, 0};
    m.resize(22, 0);
    memcpy(&m[6], vap, strlen(vap));
    return m;
}

// Joins two views by inode: the process's descriptors say which sockets it holds, and the kernel's
// tables say what they are. Sockets found in neither table stay in the result without a kind set
// here.
std::vector<socket_info> sockets_of(pid_t pid)
{
    namespace fs = std::filesystem;
    const std::string proc = "/proc/" + std::to_string(pid);
    std::map<unsigned long, socket_info> by_inode;
    for (const fs::directory_entry& e : fs::directory_iterator(proc + "/fd")) {
        // A descriptor can close between the listing and the read; the error code lets it be
        // skipped instead of throwing.
        std::error_code ec;
        std::string target = fs::read_symlink(e.path(), ec).string();
        unsigned long inode = 0;
        if (!ec && sscanf(target.c_str(), "socket:[%lu]", &inode) == 1) {
            by_inode[inode].fd = std::stoi(e.path().filename().string());
        }
    }
    std::ifstream nl(proc + "/net/netlink");
    std::string line;
    std::getline(nl, line);
    while (std::getline(nl, line)) {
        std::istringstream f(line);
        std::string sk, proto, port, groups, rmem, wmem, dump, locks, drops;
        unsigned long inode = 0;
        // The inode is the tenth column, so the nine before it are read only to get there. The
        // groups are a hex mask.
        f >> sk >> proto >> port >> groups >> rmem >> wmem >> dump >> locks >> drops >> inode;
        auto it = by_inode.find(inode);
        if (it != by_inode.end()) {
            it->second.kind = "netlink";
            it->second.groups = std::stoul(groups, nullptr, 16);
        }
    }
    std::ifstream udp(proc + "/net/udp");
    std::getline(udp, line);
    while (std::getline(udp, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, st, queues, tr, retr, uid, timeout;
        unsigned long inode = 0;
        f >> sl >> local >> remote >> st >> queues >> tr >> retr >> uid >> timeout >> inode;
        auto it = by_inode.find(inode);
        if (it != by_inode.end()) {
            it->second.kind = "udp";
            // The port is the hex number after the colon: 0100007F:1F90 gives 8080.
            it->second.port = static_cast<unsigned>(std::stoul(local.substr(local.find(':') + 1), nullptr, 16));
        }
    }
    std::vector<socket_info> out;
    for (const auto& [inode, info] : by_inode) {
        out.push_back(info);
    }
    // The map is ordered by inode, which says nothing to a test; descriptor order is predictable.
    std::sort(out.begin(), out.end(), [](const socket_info& a, const socket_info& b) { return a.fd < b.fd; });
    return out;
}

test_support::run_result sim_ctl(const std::string& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {wifisim_client::wifisim_path(), "ctl", dir};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::run_program(argv);
}

std::vector<json> sim_requests(const std::string& dir, const std::function<bool(const json&)>& keep)
{
    std::vector<json> out;
    std::istringstream in(sim_ctl(dir, {"requests"}).out);
    std::string line;
    while (std::getline(in, line)) {
        // Parsing without exceptions yields a discarded value for a line that is not JSON, and
        // such lines are left out.
        json j = json::parse(line, nullptr, false);
        if (!j.is_discarded() && keep(j)) {
            out.push_back(j);
        }
    }
    return out;
}

json sim_state(const std::string& dir) { return json::parse(sim_ctl(dir, {"state"}).out, nullptr, false); }

int sim_radio_channel(const std::string& dir, const std::string& radio)
{
    json state = sim_state(dir);
    // A discarded value from sim_state is not an object, so unreadable output ends here as -1,
    // like an unknown radio.
    if (!state.is_object() || !state.contains("radios")) {
        return -1;
    }
    for (const json& r : state["radios"]) {
        if (r.value("name", "") == radio) {
            return r.value("channel", -1);
        }
    }
    return -1;
}

std::vector<json> set_channel_requests(const std::string& dir)
{
    return sim_requests(dir, [](const json& j) { return j.contains("set_channel"); });
}

// Searches from the end, so after several selections the latest one counts. The number ends at the
// first character that is not a digit.
int best_channel_logged(const std::string& out, const std::string& band)
{
    const std::string key = "Band " + band + ": Best primary channel is ";
    size_t at = out.rfind(key);
    return at == std::string::npos ? -1 : std::stoi(out.substr(at + key.size()));
}

void daemon_test::SetUp()
{
    QON_SKIP_WITHOUT_USERSOCK();
    // A skip raised in SetUp also keeps the test body from running.
    if (!wifisim_client::enter_private_netns()) {
        GTEST_SKIP() << "the simulator's link events need root and a network namespace of its own";
    }
}

void daemon_test::start_sim(const std::string& scene)
{
    std::string error;
    // A failed assertion returns from this helper only; the calling test goes on unless it checks
    // for fatal failures.
    ASSERT_TRUE(sim_.start(dir(), scene, &error)) << error;
}

void daemon_test::start_qon(std::vector<std::string> args)
{
    launch_qon({}, std::move(args));
}

void daemon_test::start_qon_with_errors(std::vector<std::string> args)
{
    // The shell takes the daemon's path as $0 and its arguments as $@. Because of exec the daemon
    // replaces the shell, so signals sent to the child reach the daemon itself.
    launch_qon({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1"}, std::move(args));
}

void daemon_test::launch_qon(std::vector<std::string> argv, std::vector<std::string> args)
{
    argv.insert(argv.end(), {QON_BIN, "-u", "41"});
    argv.insert(argv.end(), args.begin(), args.end());
    qon_ = std::make_unique<test_support::child_process>(argv, std::vector<std::string>{"WIFISIM_DIR=" + dir()});
}

int daemon_test::count_in_output(const std::string& text) const
{
    int n = 0;
    for (size_t at = qon_->output().find(text); at != std::string::npos; at = qon_->output().find(text, at + 1)) {
        n++;
    }
    return n;
}

std::vector<uint8_t> daemon_test::reply_draining(const qon_client& client, int timeout_ms)
{
    std::vector<uint8_t> r;
    // Output is drained between short waits of 50 ms, since a daemon blocked on a full output pipe
    // could not answer.
    test_support::eventually([&] {
        drain_output();
        r = client.reply(50);
        return !r.empty();
    }, timeout_ms);
    return r;
}

// Returns -1 if the daemon has not ended within 10 seconds of SIGTERM.
int daemon_test::stop_qon()
{
    qon_->send_signal(SIGTERM);
    test_support::run_result r;
    if (!qon_->wait(10000, &r)) {
        return -1;
    }
    return r.exit_status;
}

std::vector<json> daemon_test::ioctl_sets() const
{
    return sim_requests(dir(), [](const json& j) {
        return j.value("kind", "") == "ioctl" && j.value("op", "") == "set";
    });
}

// Returns the first match at or after from, or -1. A missing field takes a default that does not
// match the values looked for here.
int daemon_test::find_set(const std::vector<json>& sets, const std::string& ifname, int param, int value, int from)
{
    for (size_t i = static_cast<size_t>(from); i < sets.size(); i++) {
        const json& s = sets[i];
        if (s.value("ifname", "") == ifname && s.value("param", -1) == param && s.value("value", -99) == value) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Each search starts where the last one matched, so the order is checked as well: announced, 401
// cleared, withdrawn. A withdrawal logged before the clearing does not count.
void daemon_test::expect_announced_and_withdrawn(const std::string& radio, const std::string& vap)
{
    std::vector<json> sets = ioctl_sets();
    int on = find_set(sets, radio, RADIO_PARAM + 357, 1);
    ASSERT_GE(on, 0) << radio << " was never announced";
    int acs_off = find_set(sets, vap, 401, 0, on);
    ASSERT_GE(acs_off, 0) << vap << ": 401 was not cleared";
    EXPECT_GE(find_set(sets, radio, RADIO_PARAM + 357, 0, acs_off), 0) << radio << " was not withdrawn";
}
