// The world of a zeqac integration test: its own mosquitto broker on a free
// loopback port with a password file, its own ubusd on a temporary socket,
// fake zeqapi and hotplug-call programs that record what they get, and
// zeqac itself with -S. Peers are a libmosquitto client and the ubus
// command. Every process is stopped by its pid when the world goes away.
#ifndef ZEQAC_WORLD_H
#define ZEQAC_WORLD_H

#include <sys/types.h>

#include <csignal>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "ubus_daemon.h"

struct json_object;
struct mosquitto;
struct mosquitto_message;

namespace zeqac_test {

// Generous, for the sanitizer build on a busy machine; nothing waits this
// long when things work.
constexpr int kWaitMs = 10000;
// zeqac retries the broker every 5 s.
constexpr int kReconnectWaitMs = 20000;

// The client id every test's zeqac uses, and its Base64 (the broker's
// password for "root").
constexpr const char* kClientId = "a1b2c3d4e5f6";
constexpr const char* kClientPassword = "YTFiMmMzZDRlNWY2";
// The broker's second user, for peers.
constexpr const char* kPeerUser = "peer";
constexpr const char* kPeerPassword = "peer-secret";

// A program in the background whose standard output and error a thread
// collects, so it never blocks on a full pipe while the test waits
// elsewhere.
class watched_process {
public:
    watched_process() = default;
    ~watched_process();
    watched_process(const watched_process&) = delete;
    watched_process& operator=(const watched_process&) = delete;

    // argv[0] is a path; env entries "NAME=value" are added.
    bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    // Waits until done(all output so far) holds.
    bool wait_output(const std::function<bool(const std::string&)>& done, int timeout_ms = kWaitMs);
    // Waits until `text` shows up `count` times in all.
    bool wait_text(const std::string& text, size_t count = 1, int timeout_ms = kWaitMs);
    std::string output();

    // Sends sig and waits for the end; the raw wait status, or -1 when it
    // did not end in time (then it is killed).
    int stop(int sig = SIGTERM, int timeout_ms = kWaitMs);
    // Waits for an end the process comes to by itself; the raw wait status
    // or -1. What its children write to the same pipe is still collected.
    int wait_exit(int timeout_ms = kWaitMs);

private:
    void collect(int fd);
    void end_collector();

    pid_t pid_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::thread collector_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    bool ended_ = false;
};

size_t count_of(const std::string& text, const std::string& what);

// Ends a process that is not our child (a daemon): SIGTERM, then waits for
// it to be gone. False when it was still there after timeout_ms.
bool end_foreign_process(pid_t pid, int timeout_ms = kWaitMs);

// A mosquitto broker with a password file of two users: "root" with the
// Base64 of kClientId, and kPeerUser.
class broker {
public:
    explicit broker(const std::string& dir);
    bool start();
    int stop();
    // Rewrites root's password and makes the running broker read it again.
    bool set_root_password(const std::string& password);
    int port() const { return port_; }

private:
    bool add_user(const std::string& user, const std::string& password, bool create);
    void write_conf();
    // Starts mosquitto on port_; false when it did not come up.
    bool run();

    std::string dir_;
    std::string conf_path_;
    std::string passwd_path_;
    int port_ = 0;
    watched_process proc_;
};

struct mqtt_message {
    std::string topic;
    std::string payload;
};

// A plain MQTT client on libmosquitto, driven by the test's thread.
class mqtt_peer {
public:
    explicit mqtt_peer(const std::string& client_id);
    ~mqtt_peer();
    mqtt_peer(const mqtt_peer&) = delete;
    mqtt_peer& operator=(const mqtt_peer&) = delete;

    // The broker's answer (0 accepted, else the refusal code), or -1 when
    // there was none.
    int connect(int port, const std::string& user, const std::string& password);
    bool subscribe(const std::string& filter);
    // QoS 1; true once the broker has the message.
    bool publish(const std::string& topic, const std::string& payload);
    // The next message that arrived, in order.
    bool next_message(mqtt_message* msg, int timeout_ms = kWaitMs);

private:
    static void on_connect(struct mosquitto* m, void* self, int rc);
    static void on_subscribe(struct mosquitto* m, void* self, int mid, int count, const int* granted);
    static void on_publish(struct mosquitto* m, void* self, int mid);
    static void on_message(struct mosquitto* m, void* self, const struct mosquitto_message* msg);
    bool run_until(const std::function<bool()>& done, int timeout_ms);

    struct mosquitto* mosq_ = nullptr;
    int connack_ = -1;
    int acked_mid_ = -1;
    std::deque<mqtt_message> inbox_;
};

// Everything a test needs, built in its constructor; zeqac starts with
// start_zeqac().
class world {
public:
    world();
    ~world();

    // Starts ubusd and the broker (the constructor does), then zeqac with
    // these extra options (after -S -i kClientId -p PORT).
    bool start_zeqac(const std::vector<std::string>& extra_args = {});
    // "NAME=value" for zeqac's environment, over the world's own settings.
    void set_zeqac_env(const std::string& entry) { zeqac_env_.push_back(entry); }
    // Waits for the broker connection (the hotplug "online") and the
    // broker's acknowledgement of the three subscriptions.
    bool start_connected_zeqac(const std::vector<std::string>& extra_args = {});
    // Waits until zeqac has been subscribed on `connections` connections
    // so far: only then do messages from peers reach it.
    bool wait_subscribed(size_t connections = 1, int timeout_ms = kWaitMs);

    // The credentials file zeqac reads ($ZEQAC_CONF), written with `mode`.
    void write_conf(const std::string& text, mode_t mode = 0600);
    // Shell text the fake zeqapi runs after recording its arguments; $1 is
    // "mqtt", $2 the JSON text, $dir the world's directory.
    void set_worker_behaviour(const std::string& shell_text);

    // A peer connected as kPeerUser.
    bool connect_peer(mqtt_peer* peer);

    // `ubus call zeqac METHOD ARGS`: the call's status; *reply gets the
    // answer's data or nullptr (the caller releases it).
    int bus_call(const char* method, const std::string& args_json, json_object** reply = nullptr);
    // ubusd goes away and comes back on the same socket.
    void stop_ubusd();
    bool start_ubusd();
    test_support::ubus_daemon& ubusd() { return ubusd_; }

    // The argument vectors the fake zeqapi got so far (argv[1..]).
    std::vector<std::vector<std::string>> worker_calls();
    // Waits until zeqac reported `count` worker exits.
    bool wait_worker_exits(size_t count, int timeout_ms = kWaitMs);
    // The zeqac processes of this world (found by its bus socket in their
    // environment), a daemon among them.
    std::vector<pid_t> zeqac_processes();
    // The hotplug calls so far, one "ACTION ARGS" line each.
    std::vector<std::string> hotplug_events();
    bool wait_hotplug_events(size_t count, int timeout_ms = kWaitMs);

    const std::string& dir() const { return dir_.path(); }
    broker& mqtt() { return broker_; }
    watched_process& zeqac() { return zeqac_; }
    const std::string& bus_socket() const { return bus_socket_; }

private:
    void write_fakes();

    test_support::temp_dir dir_;
    std::string bus_socket_;
    broker broker_;
    test_support::ubus_daemon ubusd_;
    watched_process zeqac_;
    std::vector<std::string> zeqac_env_;
};

// The JSON text of a value, for failure messages and comparisons.
std::string json_text(json_object* value);

}  // namespace zeqac_test

#endif
