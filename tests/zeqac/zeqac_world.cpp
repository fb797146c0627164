/*
 * Builds and drives the processes of a zeqac integration test and gives the tests ways to wait on
 * them. A world lays down fake helper scripts and starts ubusd and the mosquitto broker; zeqac
 * follows when a test asks for it. Programs run through watched_process have a thread that gathers
 * their output under a mutex, and most waits for progress look for a known text in that output.
 * The fake scripts leave files in the world's directory instead, which the world reads back as
 * calls and events. An mqtt_peer has no thread, so its network traffic moves while one of its own
 * methods runs.
 */
#include "zeqac_world.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <json-c/json.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <random>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>

#include "spawn_process.h"

namespace zeqac_test {

namespace {

// The pointers borrow from `strings`, which must outlive the result and stay unchanged; the
// closing nullptr is the end mark that exec-style argument lists need.
std::vector<const char*> c_array(const std::vector<std::string>& strings)
{
    std::vector<const char*> out;
    for (const std::string& s : strings) {
        out.push_back(s.c_str());
    }
    out.push_back(nullptr);
    return out;
}

// Waits until the pidfd tells that the process is gone.
bool wait_gone(int pidfd, int timeout_ms)
{
    pollfd pfd{pidfd, POLLIN, 0};
    // Zero (time is up) and a negative result (poll failed) both count as not gone. A timeout of
    // -1 waits without a limit.
    return poll(&pfd, 1, timeout_ms) > 0;
}

// Waits for the end of child `pid` through a pidfd; the raw status, or -1
// when it did not end in time.
int wait_child(pid_t pid, int timeout_ms)
{
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        bool gone = wait_gone(pidfd, timeout_ms);
        close(pidfd);
        if (!gone) {
            // The child is not reaped here, so its pid still belongs to it and the caller can
            // signal it and wait again.
            return -1;
        }
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid ? status : -1;
}

// A loopback port below the kernel's range for outgoing connections (so no
// client of another test takes it meanwhile) that nobody listens on now.
int free_port()
{
    // The static generator goes on with its sequence, so a caller that lost one port to another
    // program draws afresh. The pid in the seed gives test processes started in the same second
    // different sequences.
    static std::mt19937 random(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
    for (int attempt = 0; attempt < 100; attempt++) {
        // Gives 20000 to 31999: a draw of 25000 leaves 1000 and so becomes port 21000.
        int port = 20000 + static_cast<int>(random() % 12000);
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        // The bind is just a probe. The port is free again after the close, so the caller must
        // cope with somebody else taking it first.
        bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        close(fd);
        if (bound) {
            return port;
        }
    }
    return 0;
}

// A file that does not exist reads as an empty string, which hotplug_events() relies on before the
// first event. Reading to the end, not by file size, also suits /proc files, which report size 0.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_script(const std::string& path, const std::string& text)
{
    // The temporary stream is closed at the end of this statement, so the whole text is in the
    // file before it becomes executable.
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), 0755);
}

// `sep` ends a part, so a trailing one adds no empty part: "a\0b\0" gives "a" and "b". Empty parts
// in between are kept, and an empty text gives no parts.
std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

// Matches do not overlap: "aa" is found twice in "aaaa". `what` must not be empty, because the
// search moves on by its length.
size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) {
        n++;
    }
    return n;
}

bool end_foreign_process(pid_t pid, int timeout_ms)
{
    // waitpid() works on children alone, so the end is seen through a pidfd. It is opened before
    // the signal, so it still refers to this process if that ends at once. A pid that is already
    // gone gives false.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        return false;
    }
    bool gone = kill(pid, SIGTERM) == 0 && wait_gone(pidfd, timeout_ms);
    close(pidfd);
    return gone;
}

std::string json_text(json_object* value)
{
    // json-c represents a JSON null as a null pointer. The text it returns belongs to the object,
    // so it is copied into the string here.
    return value == nullptr ? "null" : json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN);
}

// ------------------------------------------------------------ watched_process

watched_process::~watched_process()
{
    if (running()) {
        stop(SIGKILL);
    }
    // Still needed after wait_exit(), which leaves the thread running: destroying a joinable
    // std::thread would end the test program. After stop() it finds nothing to do.
    end_collector();
}

bool watched_process::start(const std::vector<std::string>& argv, const std::vector<std::string>& env)
{
    std::vector<const char*> args = c_array(argv);
    std::vector<const char*> envp = c_array(env);
    spawn_request req{};
    req.argv = args.data();
    req.env = envp.data();
    req.stdin_data = "";
    req.flags = SPAWN_CAPTURE_STDOUT | SPAWN_STDERR_TO_STDOUT;
    spawn_child child;
    if (spawn_start(&req, &child) != 0 || pipe2(stop_pipe_, O_CLOEXEC) != 0) {
        return false;
    }
    pid_ = child.pid;
    {
        // A restart begins with empty output, so waits count from this start and cannot be met by
        // text from the run before.
        std::lock_guard<std::mutex> lock(mutex_);
        out_.clear();
        ended_ = false;
    }
    // The thread takes over the descriptor and closes it. An earlier collector must have been
    // joined by now, as stop() does, because assigning to a joinable std::thread ends the program.
    collector_ = std::thread([this, fd = child.stdout_fd] { collect(fd); });
    return true;
}

void watched_process::collect(int fd)
{
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        // Output is looked at before the stop pipe, so what is already waiting in the pipe is
        // taken before a stop request counts. On a hangup, read() gives the remaining bytes first
        // and then 0.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buf[4096];
            ssize_t n = read(fd, buf, sizeof(buf));
            if (n <= 0) {
                break;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            out_.append(buf, static_cast<size_t>(n));
            changed_.notify_all();
        } else if (fds[1].revents != 0) {
            break;
        }
    }
    close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}

// The byte wakes the collector when a surviving descendant holds the output pipe open and no end
// of file comes. The pipe is closed after the join because the thread polls it until then; the -1
// marks make a second call harmless.
void watched_process::end_collector()
{
    if (collector_.joinable()) {
        char stop = 1;
        (void)!write(stop_pipe_[1], &stop, 1);
        collector_.join();
    }
    for (int& fd : stop_pipe_) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
}

bool watched_process::wait_output(const std::function<bool(const std::string&)>& done, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // `done` runs with mutex_ held, so it must not call output(), which would lock it again. Text
    // that came before the call counts. The end of the process does not cut the wait short.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return done(out_); });
}

bool watched_process::wait_text(const std::string& text, size_t count, int timeout_ms)
{
    // `count` is a total since start(), not since this call; to wait for one more, pass the number
    // seen so far plus one, as set_root_password() does.
    return wait_output([&](const std::string& out) { return count_of(out, text) >= count; }, timeout_ms);
}

std::string watched_process::output()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

int watched_process::stop(int sig, int timeout_ms)
{
    if (!running()) {
        return -1;
    }
    kill(pid_, sig);
    int status = wait_child(pid_, timeout_ms);
    if (status == -1) {
        // SIGKILL cannot be caught, so this second wait needs no limit. The caller still gets -1,
        // which tells that `sig` did not do it in time.
        kill(pid_, SIGKILL);
        wait_child(pid_, -1);
    }
    // Once reaped, the number may be given to another process, so it must not be signalled again.
    pid_ = -1;
    // The collector takes the last words until the pipe ends, which is
    // when children that share it are gone too.
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The limit matters when a detached child keeps the pipe open: end_collector() then cuts
        // the collection off.
        changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return ended_; });
    }
    end_collector();
    return status;
}

int watched_process::wait_exit(int timeout_ms)
{
    if (!running()) {
        return -1;
    }
    int status = wait_child(pid_, timeout_ms);
    // After a timeout pid_ stays set, so stop() can still end the process. The collector is left
    // alone in either case.
    if (status != -1) {
        pid_ = -1;
    }
    return status;
}

// --------------------------------------------------------------------- broker

broker::broker(const std::string& dir)
    : dir_(dir), conf_path_(dir + "/mosquitto.conf"), passwd_path_(dir + "/passwd")
{
    // This call must come first: it creates the password file, and with "-c" on the second call
    // the first user would be wiped out.
    add_user("root", kClientPassword, true);
    add_user(kPeerUser, kPeerPassword, false);
}

void broker::write_conf()
{
    std::ofstream conf(conf_path_);
    // The log has to go to standard error, where proc_ collects it: run() and set_root_password()
    // wait for lines in it.
    conf << "listener " << port_ << " 127.0.0.1\n"
         << "allow_anonymous false\n"
         << "password_file " << passwd_path_ << "\n"
         << "persistence false\n"
         // A slow test peer must not lose a flood of messages.
         << "max_queued_messages 0\n"
         // Started as root, the broker would give up its rights and could
         // no longer read the test's private directory.
         << (geteuid() == 0 ? "user root\n" : "")
         << "log_dest stderr\nlog_type error\nlog_type warning\nlog_type information\n";
}

bool broker::add_user(const std::string& user, const std::string& password, bool create)
{
    std::vector<std::string> argv = {MOSQUITTO_PASSWD_BIN, "-b", passwd_path_, user, password};
    if (create) {
        argv.insert(argv.begin() + 1, "-c");
    }
    // Taken after the insert, which moves the strings and would leave earlier pointers dangling.
    std::vector<const char*> args = c_array(argv);
    spawn_request req{};
    req.argv = args.data();
    req.flags = SPAWN_CAPTURE_STDOUT | SPAWN_STDERR_TO_STDOUT;
    int status = spawn_run(&req, nullptr);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool broker::start()
{
    // The first start looks for a port (another program may bind the one
    // found free before the broker does); a restart keeps it.
    for (int attempt = 0; attempt < 5 && port_ == 0; attempt++) {
        port_ = free_port();
        write_conf();
        if (!run()) {
            // Zero means no port chosen yet and keeps the loop going with a new draw.
            port_ = 0;
        }
    }
    // After a first start the broker is already running. After stop() the loop is skipped, since
    // port_ is set, and run() brings the broker back on the same port with the same configuration.
    return port_ != 0 && (proc_.running() || run());
}

bool broker::run()
{
    if (!proc_.start({MOSQUITTO_BIN, "-c", conf_path_})) {
        return false;
    }
    // "Error:" ends the wait early, so a port that was taken costs little time. The result is not
    // needed, as the check below tells success from both an error and a timeout.
    proc_.wait_output([](const std::string& out) {
        return out.find(" running") != std::string::npos || out.find("Error:") != std::string::npos;
    });
    if (proc_.output().find(" running") == std::string::npos) {
        // Also reaps a broker that ended by itself and joins its collector, without which proc_
        // could not be started again.
        proc_.stop(SIGKILL);
        return false;
    }
    return true;
}

int broker::stop()
{
    return proc_.stop(SIGTERM);
}

bool broker::set_root_password(const std::string& password)
{
    // Counted before the signal, so that an earlier reload does not pass for this one: with one
    // line in the log, the wait is for two.
    size_t reloads = count_of(proc_.output(), "Reloading config.");
    return add_user("root", password, false) && kill(proc_.pid(), SIGHUP) == 0 &&
           proc_.wait_text("Reloading config.", reloads + 1);
}

// ------------------------------------------------------------------ mqtt_peer

mqtt_peer::mqtt_peer(const std::string& client_id)
{
    mosquitto_lib_init();
    // `this` comes back to the callbacks as `self`, so the object must stay at its address. The
    // callbacks run on the test's thread from within library calls, which is why the members need
    // no lock.
    mosq_ = mosquitto_new(client_id.c_str(), true, this);
    mosquitto_connect_callback_set(mosq_, on_connect);
    mosquitto_subscribe_callback_set(mosq_, on_subscribe);
    mosquitto_publish_callback_set(mosq_, on_publish);
    mosquitto_message_callback_set(mosq_, on_message);
}

mqtt_peer::~mqtt_peer()
{
    mosquitto_disconnect(mosq_);
    mosquitto_destroy(mosq_);
    mosquitto_lib_cleanup();
}

void mqtt_peer::on_connect(struct mosquitto*, void* self, int rc)
{
    static_cast<mqtt_peer*>(self)->connack_ = rc;
}

void mqtt_peer::on_subscribe(struct mosquitto*, void* self, int mid, int, const int*)
{
    // Shared with on_publish() and holds just the latest acknowledgement. That is enough because
    // subscribe() and publish() each wait for their own id before they return.
    static_cast<mqtt_peer*>(self)->acked_mid_ = mid;
}

void mqtt_peer::on_publish(struct mosquitto*, void* self, int mid)
{
    static_cast<mqtt_peer*>(self)->acked_mid_ = mid;
}

void mqtt_peer::on_message(struct mosquitto*, void* self, const struct mosquitto_message* msg)
{
    // The library frees the message after the callback, hence the copies. Messages that arrive
    // while another call waits for an acknowledgement queue up here for next_message().
    static_cast<mqtt_peer*>(self)->inbox_.push_back(
        {msg->topic, std::string(static_cast<const char*>(msg->payload), static_cast<size_t>(msg->payloadlen))});
}

bool mqtt_peer::run_until(const std::function<bool()>& done, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // With 2500 ms left, one round waits at most 1000 ms before the condition and the deadline
        // are looked at again.
        if (mosquitto_loop(mosq_, static_cast<int>(std::min<long>(left.count(), 1000)), 1) != MOSQ_ERR_SUCCESS) {
            // The failing round may still have delivered what was awaited, such as a refusal that
            // the broker follows by closing the connection.
            return done();
        }
    }
    return true;
}

int mqtt_peer::connect(int port, const std::string& user, const std::string& password)
{
    // Marks "no answer yet"; the broker's codes are 0 and up. It also forgets the answer of an
    // earlier connection.
    connack_ = -1;
    mosquitto_username_pw_set(mosq_, user.c_str(), password.c_str());
    // This does not wait for the broker's answer, which arrives in run_until(). The 60 is the
    // keep-alive in seconds: pings go out just while the peer is driven, so a broker may drop one
    // left idle well beyond that.
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) {
        return -1;
    }
    run_until([this] { return connack_ != -1; }, kWaitMs);
    return connack_;
}

bool mqtt_peer::subscribe(const std::string& filter)
{
    int mid = 0;
    // True means the broker answered; the granted QoS is not looked at. The id is filled in before
    // the lambda copies it.
    return mosquitto_subscribe(mosq_, &mid, filter.c_str(), 1) == MOSQ_ERR_SUCCESS &&
           run_until([this, mid] { return acked_mid_ == mid; }, kWaitMs);
}

bool mqtt_peer::publish(const std::string& topic, const std::string& payload)
{
    int mid = 0;
    return mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1,
                             false) == MOSQ_ERR_SUCCESS &&
           run_until([this, mid] { return acked_mid_ == mid; }, kWaitMs);
}

bool mqtt_peer::next_message(mqtt_message* msg, int timeout_ms)
{
    // A message already queued is returned without touching the network. On a timeout *msg keeps
    // its old value.
    if (!run_until([this] { return !inbox_.empty(); }, timeout_ms)) {
        return false;
    }
    *msg = inbox_.front();
    inbox_.pop_front();
    return true;
}

// ---------------------------------------------------------------------- world

world::world() : bus_socket_(dir_.path() + "/bus.sock"), broker_(dir_.path()), ubusd_(bus_socket_)
{
    // Members are built in the order of the header, dir_ first because the others put their paths
    // in it, and destroyed in reverse, so the directory outlasts the processes using it.
    write_fakes();
    EXPECT_TRUE(ubusd_.ready()) << "ubusd did not start";
    EXPECT_TRUE(broker_.start()) << "mosquitto did not start";
}

world::~world()
{
    // A daemon is no child of ours; it must not outlive its test.
    for (pid_t pid : zeqac_processes()) {
        // zeqac's own child is left for the block below, which checks its exit status.
        if (pid != zeqac_.pid() && !end_foreign_process(pid)) {
            kill(pid, SIGKILL);
        }
    }
    if (zeqac_.running()) {
        // Every test ends zeqac the way a system does; it must go cleanly
        // (the sanitizer build also checks for leaks here).
        int status = zeqac_.stop(SIGTERM);
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "zeqac did not end cleanly, status " << status << ":\n"
            << zeqac_.output();
    }
}

void world::write_fakes()
{
    mkdir((dir() + "/calls").c_str(), 0700);
    // Each argument is stored with a zero byte after it, in a file named by the shell's pid, so
    // parallel workers do not mix. The rename keeps worker_calls() from reading a half-written
    // record. The behaviour file is sourced, so it sees $1, $2 and $dir.
    write_script(dir() + "/zeqapi",
                 "#!/bin/sh\n"
                 "dir='" + dir() + "'\n"
                 "printf '%s\\0' \"$@\" > \"$dir/calls/$$.tmp\" && mv \"$dir/calls/$$.tmp\" \"$dir/calls/$$\"\n"
                 "if [ -f \"$dir/behaviour\" ]; then . \"$dir/behaviour\"; fi\n");
    write_script(dir() + "/hotplug-call",
                 "#!/bin/sh\n"
                 "echo \"$ACTION $*\" >> '" + dir() + "/hotplug.log'\n");
}

bool world::start_ubusd()
{
    ubusd_.start();
    return ubusd_.ready();
}

void world::stop_ubusd()
{
    ubusd_.stop();
}

bool world::start_zeqac(const std::vector<std::string>& extra_args)
{
    // No broker port is given here; start_connected_zeqac() adds "-p", other callers pass what
    // they need.
    std::vector<std::string> argv = {ZEQAC_BIN, "-S", "-i", kClientId};
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    // The first of two entries of one name is the one the program sees.
    std::vector<std::string> env = zeqac_env_;
    env.insert(env.end(), {"UBUS_SOCKET=" + bus_socket_, "ZEQAC_CONF=" + dir() + "/zeqac.conf",
                           "ZEQAPI=" + dir() + "/zeqapi", "HOTPLUG_CALL=" + dir() + "/hotplug-call"});
    return zeqac_.start(argv, env) && zeqac_.wait_text("bus object zeqac");
}

bool world::start_connected_zeqac(const std::vector<std::string>& extra_args)
{
    std::vector<std::string> args = {"-p", std::to_string(broker_.port())};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    // The wait must come before the [0], as the list is empty until the first event.
    return start_zeqac(args) && wait_hotplug_events(1) && hotplug_events()[0] == "online zeqac" &&
           wait_subscribed();
}

bool world::wait_subscribed(size_t connections, int timeout_ms)
{
    // Three subscriptions for each connection, so two connections need six lines, counted since
    // zeqac was last started.
    return zeqac_.wait_text("subscribed (mid: ", 3 * connections, timeout_ms);
}

void world::write_conf(const std::string& text, mode_t mode)
{
    std::string path = dir() + "/zeqac.conf";
    std::ofstream(path) << text;
    // Set after writing, so a mode without write permission does not block the write, and set
    // explicitly, so the umask has no say.
    chmod(path.c_str(), mode);
}

void world::set_worker_behaviour(const std::string& shell_text)
{
    // Replaces the earlier text and applies from the next worker on, since the script reads the
    // file at each run.
    std::ofstream(dir() + "/behaviour") << shell_text << "\n";
}

bool world::connect_peer(mqtt_peer* peer)
{
    return peer->connect(broker_.port(), kPeerUser, kPeerPassword) == 0;
}

int world::bus_call(const char* method, const std::string& args_json, json_object** reply)
{
    test_support::run_result r = ubusd_.ubus({"-S", "call", "zeqac", method, args_json});
    // *reply becomes nullptr on a failed call, an empty answer or one that does not parse, so the
    // status has to be checked to tell these apart.
    if (reply != nullptr) {
        *reply = r.exit_status == 0 && !r.out.empty() ? json_tokener_parse(r.out.c_str()) : nullptr;
    }
    return r.exit_status;
}

std::vector<std::vector<std::string>> world::worker_calls()
{
    std::vector<std::vector<std::string>> calls;
    DIR* d = opendir((dir() + "/calls").c_str());
    if (d == nullptr) {
        return calls;
    }
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name[0] != '.' && name.find(".tmp") == std::string::npos) {
            calls.push_back(split(read_file(dir() + "/calls/" + name), '\0'));
        }
    }
    closedir(d);
    // readdir() gives no useful order, so the calls are sorted by their arguments; the result says
    // nothing about which came first.
    std::sort(calls.begin(), calls.end());
    return calls;
}

bool world::wait_worker_exits(size_t count, int timeout_ms)
{
    return zeqac_.wait_text("): exit with ", count, timeout_ms);
}

std::vector<pid_t> world::zeqac_processes()
{
    std::vector<pid_t> pids;
    const std::string mark = "UBUS_SOCKET=" + bus_socket_;
    DIR* d = opendir("/proc");
    while (d != nullptr && (errno = 0, true)) {
        dirent* e = readdir(d);
        if (e == nullptr) {
            break;
        }
        // Names that are not numbers, such as "self", give 0 and are skipped.
        pid_t pid = atoi(e->d_name);
        std::string proc = "/proc/" + std::string(e->d_name);
        char exe[4096];
        ssize_t n = pid > 0 ? readlink((proc + "/exe").c_str(), exe, sizeof(exe) - 1) : -1;
        // readlink() adds no closing zero, so the length bounds the text. A process that ended
        // meanwhile gives -1 and is passed over.
        if (n <= 0 || std::string(exe, static_cast<size_t>(n)) != ZEQAC_BIN) {
            continue;
        }
        std::vector<std::string> env = split(read_file(proc + "/environ"), '\0');
        // A daemon keeps the environment it was started with, so the socket entry still marks it.
        // Whole entries are compared, so a longer path with the same beginning does not match.
        if (std::find(env.begin(), env.end(), mark) != env.end()) {
            pids.push_back(pid);
        }
    }
    if (d != nullptr) {
        closedir(d);
    }
    return pids;
}

std::vector<std::string> world::hotplug_events()
{
    return split(read_file(dir() + "/hotplug.log"), '\n');
}

bool world::wait_hotplug_events(size_t count, int timeout_ms)
{
    // The log lasts as long as the world, so `count` includes events from earlier zeqac runs,
    // unlike the counts in wait_text().
    return test_support::eventually([&] { return hotplug_events().size() >= count; }, timeout_ms);
}

}  // namespace zeqac_test
