// Load at a running qon on the simulator: random and mutated datagrams and
// TCP connections with garbage, split and merged requests, while two
// clients keep asking valid questions. Passes when every valid request got
// its answer at its own sender and the daemon's RSS and descriptor count
// are back where they were before the load.
//   qon_load QON_BIN [--datagrams N] [--connections N] [--seed N] [--minutes N]
// --minutes keeps the two clients asking that long after the hostile
// datagrams while neighbours come and go in the simulator's scene (the
// soak run of scripts/soak), with the daemon's usage printed each minute.
// Exits 0 on success, 1 on a failure, 77 when it cannot run here (no
// network namespace of its own).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "wifisim_client.h"

namespace {

using bytes = std::vector<uint8_t>;
using steady = std::chrono::steady_clock;

constexpr int QON_PORT = 8001;
constexpr uint8_t BAND = 1;   // wifi1 with orv1 in the home scene
constexpr int REPLY_TIMEOUT_MS = 90000;   // a ranked answer waits for a whole scan

struct options {
    std::string qon;
    long datagrams = 100000;
    int connections = 1000;
    unsigned seed = 1;
    long minutes = 0;
};

int connect_to_qon(int type)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(QON_PORT);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        close(fd);
        return -1;
    }
    if (fd >= 0 && type == SOCK_STREAM) {
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    }
    return fd;
}

// ---------------------------------------------------------------- requests

bytes named_request(uint8_t code, uint8_t tid, uint8_t len, const bytes& tail)
{
    bytes m = {code, tid, len, 0, BAND, 4};
    m.resize(22, 0);
    memcpy(&m[6], "orv1", 4);
    m.insert(m.end(), tail.begin(), tail.end());
    return m;
}

bytes get_state(uint8_t tid) { return {8, tid, 6, 0, BAND, 0}; }
bytes get_ranked(uint8_t tid) { return named_request(2, tid, 25, {1, 4, 2}); }
bytes exclude(uint8_t tid) { return {4, tid, 8, 0, BAND, 0, 1, 165}; }
bytes channel_set(uint8_t tid) { return named_request(12, tid, 22, {}); }

// The valid requests the clients take turns at; each answer has the
// request's code + 1.
bytes valid_request(int kind, uint8_t tid)
{
    switch (kind % 4) {
    case 0:
        return get_state(tid);
    case 1:
        return get_ranked(tid);
    case 2:
        return exclude(tid);
    default:
        return channel_set(tid);
    }
}

bool answers(const uint8_t* r, size_t n, const bytes& req)
{
    return n >= 5 && r[0] == req[0] + 1 && r[1] == req[1] && static_cast<size_t>(r[2] | r[3] << 8) == n;
}

// ------------------------------------------------------------ process facts

// Datagrams the kernel dropped for a full receive buffer in this network
// namespace, at the daemon's socket (its port is the local one) and at the
// clients' sockets (replies the hostile sender no longer reads): a loss at
// the daemon's socket is the kernel's, not the daemon's.
struct udp_drops {
    long daemon = 0;
    long clients = 0;
};

udp_drops udp_receive_buffer_drops()
{
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);   // the column names
    udp_drops d;
    while (std::getline(table, line)) {
        // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
        std::istringstream in(line);
        std::string field[13];
        for (std::string& f : field) {
            in >> f;
        }
        size_t colon = field[1].find(':');
        long port = colon == std::string::npos ? -1 : std::strtol(field[1].c_str() + colon + 1, nullptr, 16);
        (port == QON_PORT ? d.daemon : d.clients) += std::atol(field[12].c_str());
    }
    return d;
}

// -------------------------------------------------------------- UDP client

// A datagram client of its own port: asks and waits for the answer with
// the request's code and id, passing over anything else.
class udp_client {
public:
    udp_client() : fd_(connect_to_qon(SOCK_DGRAM)) {}
    ~udp_client() { close(fd_); }
    bool ok() const { return fd_ >= 0; }

    bool ask(const bytes& req, int timeout_ms = REPLY_TIMEOUT_MS)
    {
        send(fd_, req.data(), req.size(), 0);
        return wait_answer(req, timeout_ms);
    }
    void send_raw(const bytes& b) { send(fd_, b.data(), b.size(), 0); }

    bool wait_answer(const bytes& req, int timeout_ms)
    {
        steady::time_point end = steady::now() + std::chrono::milliseconds(timeout_ms);
        uint8_t buf[65536];
        for (;;) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - steady::now()).count());
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) != 1) {
                return false;
            }
            ssize_t n = recv(fd_, buf, sizeof(buf), 0);
            if (n > 0 && answers(buf, static_cast<size_t>(n), req)) {
                return true;
            }
        }
    }

private:
    int fd_;
};

struct tally {
    std::atomic<long> asked{0};
    std::atomic<long> lost{0};
};

// One valid request of each kind; false when one got no answer.
bool one_round(udp_client* c, uint8_t* tid, tally* t)
{
    bool all = true;
    for (int kind = 0; kind < 4; kind++) {
        t->asked++;
        if (!c->ask(valid_request(kind, (*tid)++))) {
            t->lost++;
            all = false;
        }
    }
    return all;
}

// ------------------------------------------------------------ hostile bytes

class garbage {
public:
    explicit garbage(unsigned seed) : rng_(seed) {}

    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
    uint8_t byte() { return static_cast<uint8_t>(below(256)); }

    bytes random(size_t max_len)
    {
        bytes b(below(max_len + 1));
        for (uint8_t& x : b) {
            x = byte();
        }
        return b;
    }

    // A valid request with a few faults: flipped bytes, a wrong length
    // field or code, cut short or with bytes added.
    bytes mutated()
    {
        bytes b = valid_request(static_cast<int>(below(4)), byte());
        if (below(8) == 0) {
            b = {6, byte(), 41, 0, BAND, 0};   // penalise by SSID
            b.resize(41, 'a');
        }
        for (size_t n = 1 + below(4); n > 0; n--) {
            switch (below(6)) {
            case 0:
                b[below(b.size())] = byte();
                break;
            case 1:
                b[2] = byte();
                b[3] = below(4) == 0 ? byte() : 0;
                break;
            case 2:
                b.resize(below(b.size() + 1));
                break;
            case 3: {
                bytes more = random(64);
                b.insert(b.end(), more.begin(), more.end());
                break;
            }
            case 4:
                if (!b.empty()) {
                    b[0] = static_cast<uint8_t>(below(20));
                }
                break;
            default:
                if (b.size() > 4) {
                    b[4] = static_cast<uint8_t>(below(6));   // another band
                }
                break;
            }
            if (b.empty()) {
                break;
            }
        }
        return b;
    }

private:
    std::mt19937 rng_;
};

// ------------------------------------------------------------ scene changes

// Neighbours coming and going while the soak runs: every two seconds one
// of a pool of BSSIDs appears on a random channel of either band (or moves
// there), or one of them goes away, through `wifisim ctl DIR neighbour`.
class scene_changer {
public:
    scene_changer(const std::string& sim_dir, unsigned seed) : sim_dir_(sim_dir), g_(seed) {}

    void change_for(std::chrono::seconds span)
    {
        for (steady::time_point end = steady::now() + span; steady::now() < end;) {
            change_once();
            std::this_thread::sleep_for(std::chrono::seconds(2));
        }
    }
    long added() const { return added_; }
    long removed() const { return removed_; }
    long failed() const { return failed_; }

private:
    static constexpr size_t POOL = 8;

    void change_once()
    {
        size_t i = g_.below(POOL);
        char bssid[18];
        snprintf(bssid, sizeof(bssid), "02:5a:00:00:00:%02zx", i);
        std::vector<std::string> words = {wifisim_client::wifisim_path(), "ctl", sim_dir_, "neighbour"};
        if (present_[i] && g_.below(2) == 0) {
            words.insert(words.end(), {"remove", bssid});
        } else {
            static const uint32_t freqs[] = {2412, 2437, 2462, 5180, 5200, 5240, 5260, 5500, 5580, 5745, 5785, 5825};
            char json[160];
            snprintf(json, sizeof(json),
                     R"({"bssid": "%s", "ssid": "Passing-%zu", "freq": %u, "signal": %d, "load_percent": %zu})",
                     bssid, i, freqs[g_.below(std::size(freqs))], -40 - static_cast<int>(g_.below(50)), g_.below(90));
            words.insert(words.end(), {"add", json});
        }
        if (test_support::run_program(words).exit_status != 0) {
            failed_++;
            return;
        }
        bool adding = words[4] == "add";
        (adding ? added_ : removed_)++;
        present_[i] = adding;
    }

    std::string sim_dir_;
    garbage g_;
    bool present_[POOL] = {};
    long added_ = 0;
    long removed_ = 0;
    long failed_ = 0;
};

// ---------------------------------------------------------------- the daemon

class daemon_under_load {
public:
    daemon_under_load(const options& opt, const std::string& sim_dir, const std::string& log,
                      const std::vector<std::string>& extra)
        : log_(log)
    {
        std::string cmd = "exec \"$0\" -u 41 -v";
        for (const std::string& a : extra) {
            cmd += " " + a;
        }
        cmd += " >'" + log + "' 2>&1";
        proc_ = std::make_unique<test_support::child_process>(
            std::vector<std::string>{"/bin/sh", "-c", cmd, opt.qon},
            std::vector<std::string>{"WIFISIM_DIR=" + sim_dir});
    }

    bool started()
    {
        return test_support::eventually([&] {
            std::ifstream in(log_);
            std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return all.find("server mode             : enabled\n") != std::string::npos;
        }, 20000);
    }
    pid_t pid() const { return proc_->pid(); }

    // The exit status after SIGTERM (or without it when the daemon ends by
    // itself), -1 when it does not end.
    int stop(bool signal_it)
    {
        if (signal_it) {
            proc_->send_signal(SIGTERM);
        }
        test_support::run_result r;
        return proc_->wait(20000, &r) ? r.exit_status : -1;
    }

private:
    std::string log_;
    std::unique_ptr<test_support::child_process> proc_;
};

// Heap pages the daemon and its worker threads touch for the first time
// under load (a 100,000-datagram run grows by about 370 kB).
constexpr long RSS_BOUND_KB = 1024;

// ------------------------------------------------------------- UDP phase

bool udp_phase(const options& opt, const std::string& sim_dir, const std::string& tmp)
{
    daemon_under_load qon(opt, sim_dir, tmp + "/qon-udp.log", {});
    if (!qon.started()) {
        printf("udp: qon did not start (see %s/qon-udp.log)\n", tmp.c_str());
        return false;
    }
    udp_client a;
    udp_client b;
    udp_client hostile;
    tally valid;
    uint8_t tid_a = 1;
    uint8_t tid_b = 129;
    // One round first, so what the daemon allocates once is in the baseline.
    if (!a.ok() || !b.ok() || !hostile.ok() || !one_round(&a, &tid_a, &valid) || !one_round(&b, &tid_b, &valid)) {
        printf("udp: no answer before the load\n");
        return false;
    }
    test_support::process_usage before = test_support::usage_of(qon.pid());
    udp_drops drops_before = udp_receive_buffer_drops();

    std::atomic<bool> loading{true};
    auto client_loop = [&](udp_client* c, uint8_t* tid) {
        for (int kind = 0; loading; kind++) {
            valid.asked++;
            if (!c->ask(valid_request(kind, (*tid)++))) {
                valid.lost++;
            }
        }
    };
    std::thread ta(client_loop, &a, &tid_a);
    std::thread tb(client_loop, &b, &tid_b);

    // The hostile sender waits for a GET_STATE answer every 16 datagrams,
    // so the daemon's receive queue never overflows and a lost valid
    // datagram is the daemon's fault, not the kernel's.
    garbage g(opt.seed);
    long sent = 0;
    tally sync;
    auto t0 = steady::now();
    for (uint8_t tid = 0; sent < opt.datagrams; tid++) {
        for (int i = 0; i < 16 && sent < opt.datagrams; i++, sent++) {
            hostile.send_raw(g.below(2) == 0 ? g.random(1100) : g.mutated());
        }
        sync.asked++;
        if (!hostile.ask(get_state(tid), 10000)) {
            sync.lost++;
        }
    }
    double secs = std::chrono::duration<double>(steady::now() - t0).count();
    scene_changer scene(sim_dir, opt.seed);
    for (long m = 1; m <= opt.minutes; m++) {
        scene.change_for(std::chrono::minutes(1));
        test_support::process_usage now = test_support::usage_of(qon.pid());
        printf("soak: minute %ld: valid requests %ld asked, %ld lost; neighbours %ld added, %ld removed; "
               "RSS %ld kB, %ld descriptors\n",
               m, valid.asked.load(), valid.lost.load(), scene.added(), scene.removed(), now.rss_kb, now.fds);
    }
    loading = false;
    ta.join();
    tb.join();
    bool answered = one_round(&a, &tid_a, &valid) && one_round(&b, &tid_b, &valid);
    test_support::process_usage after = test_support::usage_of(qon.pid());

    printf("udp: %ld hostile datagrams in %.1f s; valid requests of the two clients: %ld asked, %ld lost; "
           "GET_STATE of the hostile sender: %ld asked, %ld lost\n",
           sent, secs, valid.asked.load(), valid.lost.load(), sync.asked.load(), sync.lost.load());
    udp_drops drops = udp_receive_buffer_drops();
    printf("udp: datagrams the kernel dropped for a full receive buffer: %ld at qon's socket, %ld at the "
           "clients' (replies the hostile sender left unread)\n",
           drops.daemon - drops_before.daemon, drops.clients - drops_before.clients);
    if (scene.failed() != 0) {
        printf("soak: %ld scene changes the simulator refused\n", scene.failed());
    }
    bool ok = answered && valid.lost == 0 && sync.lost == 0 && scene.failed() == 0;
    ok = test_support::usage_within("udp", before, after, RSS_BOUND_KB) && ok;
    int status = qon.stop(true);
    if (status != 0) {
        printf("udp: qon exited with %d after SIGTERM\n", status);
        ok = false;
    }
    return ok;
}

// ------------------------------------------------------------- TCP phase

// The TCP server has one client: a new connection closes the one before.
class tcp_stream {
public:
    tcp_stream() : fd_(connect_to_qon(SOCK_STREAM)) {}
    ~tcp_stream() { close(fd_); }
    bool ok() const { return fd_ >= 0; }

    void put(const bytes& b) { send(fd_, b.data(), b.size(), MSG_NOSIGNAL); }

    // The request in pieces of random size.
    void put_split(const bytes& b, garbage* g)
    {
        for (size_t at = 0; at < b.size();) {
            size_t n = 1 + g->below(b.size() - at);
            send(fd_, b.data() + at, n, MSG_NOSIGNAL);
            at += n;
        }
    }

    // Reads answers (framed by their length field) until one answers req.
    bool wait_answer(const bytes& req, int timeout_ms = 10000)
    {
        steady::time_point end = steady::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            while (in_.size() >= 4) {
                size_t len = static_cast<size_t>(in_[2] | in_[3] << 8);
                if (len < 4 || in_.size() < len) {
                    break;
                }
                bool hit = answers(in_.data(), len, req);
                in_.erase(in_.begin(), in_.begin() + static_cast<long>(len));
                if (hit) {
                    return true;
                }
            }
            if (!read_some(end)) {
                return false;
            }
        }
    }

    // True when the daemon closed this connection (it took a newer one).
    bool closed_by_daemon(int timeout_ms = 10000)
    {
        steady::time_point end = steady::now() + std::chrono::milliseconds(timeout_ms);
        while (read_some(end)) {
            in_.clear();
        }
        return eof_;
    }

private:
    bool read_some(steady::time_point end)
    {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - steady::now()).count());
        pollfd p{fd_, POLLIN, 0};
        if (eof_ || left <= 0 || poll(&p, 1, left) != 1) {
            return false;
        }
        uint8_t buf[4096];
        ssize_t n = recv(fd_, buf, sizeof(buf), 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        in_.insert(in_.end(), buf, buf + n);
        return true;
    }

    int fd_;
    bytes in_;
    bool eof_ = false;
};

// Whole requests of random content, their length fields true, one of them
// longer than the daemon's buffer.
bytes framed_garbage(garbage* g)
{
    bytes out;
    for (size_t n = 1 + g->below(4); n > 0; n--) {
        bytes r = g->random(60);
        r.resize(r.size() < 4 ? 4 : r.size());
        r[0] = static_cast<uint8_t>(g->below(16));
        r[2] = static_cast<uint8_t>(r.size());
        r[3] = 0;
        out.insert(out.end(), r.begin(), r.end());
    }
    bytes big(1500, 0x5a);
    big[0] = 8;
    big[2] = 1500 & 0xff;
    big[3] = 1500 >> 8;
    out.insert(out.end(), big.begin(), big.end());
    return out;
}

// What one connection sends; false when a valid request on it went
// unanswered.
bool load_connection(tcp_stream* s, int index, garbage* g, uint8_t tid, long* valid_asked)
{
    switch (index % 3) {
    case 0:   // garbage of any framing, sent in a few writes; nothing to check
        for (size_t n = 1 + g->below(4); n > 0; n--) {
            s->put(g->random(800));
        }
        return true;
    case 1: {   // two valid requests, split anywhere
        bytes both = get_state(tid);
        bytes ex = exclude(static_cast<uint8_t>(tid + 1));
        both.insert(both.end(), ex.begin(), ex.end());
        s->put_split(both, g);
        *valid_asked += 2;
        return s->wait_answer(get_state(tid)) && s->wait_answer(ex);
    }
    default: {   // garbage requests and a valid one merged into one write
        bytes all = framed_garbage(g);
        bytes st = get_state(tid);
        all.insert(all.end(), st.begin(), st.end());
        s->put(all);
        *valid_asked += 1;
        return s->wait_answer(st);
    }
    }
}

bool tcp_phase(const options& opt, const std::string& sim_dir, const std::string& tmp)
{
    daemon_under_load qon(opt, sim_dir, tmp + "/qon-tcp.log", {"-s", "0"});
    if (!qon.started()) {
        printf("tcp: qon did not start (see %s/qon-tcp.log)\n", tmp.c_str());
        return false;
    }
    garbage g(opt.seed + 1);
    auto current = std::make_unique<tcp_stream>();
    if (!current->ok() || !current->wait_answer((current->put(get_state(0)), get_state(0)))) {
        printf("tcp: no answer before the load\n");
        return false;
    }
    test_support::process_usage before = test_support::usage_of(qon.pid());
    long asked = 0;
    long lost = 0;
    long handovers_missed = 0;
    auto t0 = steady::now();
    for (int c = 0; c < opt.connections; c++) {
        auto next = std::make_unique<tcp_stream>();
        // The old connection stays open until the daemon has taken the new
        // one: a client that leaves first ends a TCP daemon.
        if (!next->ok() || !current->closed_by_daemon()) {
            handovers_missed++;
        }
        current = std::move(next);
        if (!load_connection(current.get(), c, &g, static_cast<uint8_t>(c), &asked)) {
            lost++;
        }
    }
    // The last connection answers a valid request after whatever it got.
    auto last = std::make_unique<tcp_stream>();
    bool answered = last->ok() && current->closed_by_daemon();
    last->put(get_state(77));
    answered = answered && last->wait_answer(get_state(77));
    double secs = std::chrono::duration<double>(steady::now() - t0).count();
    test_support::process_usage after = test_support::usage_of(qon.pid());
    printf("tcp: %d connections in %.1f s; valid requests on them: %ld asked, %ld connections with a lost answer; "
           "%ld hand-overs missed\n",
           opt.connections, secs, asked, lost, handovers_missed);
    bool ok = answered && lost == 0 && handovers_missed == 0;
    ok = test_support::usage_within("tcp", before, after, RSS_BOUND_KB) && ok;
    last.reset();   // the client leaves: the daemon ends
    int status = qon.stop(false);
    if (status != 0) {
        printf("tcp: qon exited with %d after its client left\n", status);
        ok = false;
    }
    return ok;
}

bool parse_options(int argc, char** argv, options* opt)
{
    if (argc < 2) {
        return false;
    }
    opt->qon = argv[1];
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        long value = std::strtol(argv[i + 1], nullptr, 10);
        if (name == "--datagrams" && value >= 0) {
            opt->datagrams = value;
        } else if (name == "--connections" && value >= 0) {
            opt->connections = static_cast<int>(value);
        } else if (name == "--minutes" && value >= 0) {
            opt->minutes = value;
        } else if (name == "--seed") {
            opt->seed = static_cast<unsigned>(value);
        } else {
            return false;
        }
    }
    return argc % 2 == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    options opt;
    if (!parse_options(argc, argv, &opt)) {
        fprintf(stderr, "usage: qon_load QON_BIN [--datagrams N] [--connections N] [--seed N] [--minutes N]\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!wifisim_client::enter_private_netns()) {
        printf("skipped: needs root and a network namespace of its own\n");
        return 77;
    }
    test_support::temp_dir tmp;
    wifisim_client::simulator sim;
    std::string error;
    std::string sim_dir = tmp.path() + "/sim";
    if (!sim.start(sim_dir, wifisim_client::scene_path("home"), &error)) {
        printf("the simulator did not start: %s\n", error.c_str());
        return 1;
    }
    bool ok = udp_phase(opt, sim_dir, tmp.path());
    ok = tcp_phase(opt, sim_dir, tmp.path()) && ok;
    printf("qon_load: %s\n", ok ? "passed" : "FAILED");
    return ok ? 0 : 1;
}
