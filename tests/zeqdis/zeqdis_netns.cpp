/*
 * Runs a test's daemons and sockets inside named network namespaces while the test itself stays in
 * its own. `ip` makes and joins the namespaces. enter() moves a forked child, which then becomes
 * the daemon, or a short-lived thread, which opens a socket and ends. Because the daemon detaches,
 * its pid is not the forked one: the constructor marks its environment and searches /proc for the
 * mark. Namespaces must therefore exist before daemons and sockets, and should outlive the
 * daemons.
 */
#include "zeqdis_netns.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "spawn_process.h"

extern char** environ;

namespace zeqdis_test {

namespace {

// The contents of /proc/PID/NAME; empty when the process is gone. Any
// process on the machine may end between the open and the read, which then
// fails (ESRCH), so this reads with plain calls that report it.
std::string proc_file(pid_t pid, const char* name)
{
    std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string text;
    if (fd < 0) {
        return text;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    // A read that fails midway drops what was gathered, so callers never parse half a file.
    return n < 0 ? std::string() : text;
}

// Parent and session of a process, from /proc/PID/stat; false when gone.
bool parent_and_session(pid_t pid, pid_t* parent, pid_t* session)
{
    std::string stat = proc_file(pid, "stat");
    // The name stands in parentheses and may hold spaces or ')' itself, so the fields are counted
    // from the last one: "12 (a) b) S 1 12 9" leaves " S 1 12 9", parent 1 and session 9.
    size_t end_of_name = stat.rfind(')');
    if (end_of_name == std::string::npos) {
        return false;
    }
    std::istringstream fields(stat.substr(end_of_name + 1));
    char state = 0;
    pid_t group = 0;
    fields >> state >> *parent >> group >> *session;
    // A zombie still has a stat entry but counts as gone.
    return static_cast<bool>(fields) && state != 'Z';
}

bool has_environment_entry(pid_t pid, const std::string& entry)
{
    // Entries are separated by NUL bytes and compared whole, so a mark that is a prefix of another
    // does not match.
    std::istringstream in(proc_file(pid, "environ"));
    for (std::string e; std::getline(in, e, '\0');) {
        if (e == entry) {
            return true;
        }
    }
    return false;
}

// The living child of the test that carries `mark` in its environment and
// has a session of its own that it does not lead: the process left after
// the daemon's setsid() and second fork.
pid_t detached_child(const std::string& mark)
{
    pid_t own_session = getsid(0);
    DIR* proc = opendir("/proc");
    pid_t found = -1;
    for (dirent* e; proc != nullptr && (e = readdir(proc)) != nullptr;) {
        // Names that are not numbers, such as "self", become 0 and are skipped below.
        pid_t pid = static_cast<pid_t>(atoi(e->d_name));
        pid_t parent = 0;
        pid_t session = 0;
        // Say the test is 100 in session 50 and the daemon forks 201, which calls setsid() and
        // forks 202. 201 leads session 201 and is passed over; 202, in session 201, matches once
        // 201 has ended and the test has become its parent. The environment is read last, for the
        // few that pass the cheaper checks.
        if (pid > 0 && parent_and_session(pid, &parent, &session) && parent == getpid() && session != pid &&
            session != own_session && has_environment_entry(pid, mark)) {
            found = pid;
        }
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    return found;
}

// As subreaper the test inherits the daemon's orphaned helpers, which would stay zombies
// otherwise. The statuses are thrown away, so a child whose exit status matters has to be waited
// for by pid first.
void reap_ended_children()
{
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// setns() moves the calling thread alone, and nothing here moves it back, so call this from a
// forked child or a thread that ends soon. The descriptor is not needed once the move is made.
bool enter(const netns& ns)
{
    int fd = open(("/run/netns/" + ns.name()).c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return ok;
}

// Runs in the forked child and must not return into the test's code. It leaves by _exit(), which
// skips the exit handlers and stdio buffers copied from the test. Status 126 means the set-up
// failed, 127 that execve() did; both arrive as launch_status().
[[noreturn]] void exec_in(const netns& ns, const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::string& out_path)
{
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int in = open("/dev/null", O_RDONLY);
    if (!enter(ns) || out < 0 || in < 0) {
        _exit(126);
    }
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    // The arrays borrow the strings' storage, which stays alive until execve() has copied it.
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    // The test's own environment comes first, then the extra entries; the mark among them is what
    // has_environment_entry() looks for.
    for (char** e = environ; *e != nullptr; e++) {
        envp.push_back(*e);
    }
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    execve(args[0], args.data(), envp.data());
    _exit(127);
}

}  // namespace

bool ip(const std::vector<std::string>& args)
{
    std::vector<const char*> argv{"ip"};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    spawn_request req{argv.data(), nullptr, nullptr, 0, 0, nullptr};
    int status = spawn_run(&req, nullptr);
    // Death by a signal counts as failure, like a status other than 0.
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// With pid 4321 and tag "a" the name is "zqd4321a". The pid keeps test processes running side by
// side apart; within one process, tags in use at the same time must differ.
netns::netns(const std::string& tag) : name_("zqd" + std::to_string(getpid()) + tag)
{
    ok_ = ip({"netns", "add", name_}) && ip({"-n", name_, "link", "set", "lo", "up"});
}

// Runs even when ok() is false, since the namespace may exist although its loopback did not come
// up.
netns::~netns()
{
    ip({"netns", "del", name_});
}

// Stops at the first step that fails. The link command creates both ends directly in their
// namespaces, which is why they can share a name. "brd +" derives the broadcast address from the
// prefix, here 192.168.250.255.
bool lan_pair::up()
{
    return a.ok() && b.ok() &&
           ip({"link", "add", "br-lan", "netns", a.name(), "address", "02:00:00:00:0a:01", "type", "veth", "peer",
               "name", "br-lan", "netns", b.name(), "address", "02:00:00:00:0a:02"}) &&
           ip({"-n", a.name(), "addr", "add", "192.168.250.1/24", "brd", "+", "dev", "br-lan"}) &&
           ip({"-n", b.name(), "addr", "add", "192.168.250.2/24", "brd", "+", "dev", "br-lan"}) &&
           ip({"-n", a.name(), "link", "set", "br-lan", "up"}) && ip({"-n", b.name(), "link", "set", "br-lan", "up"});
}

// Null when the namespace could not be entered. A socket that is not null may still have failed to
// open, so callers check its fd too. The join comes before the return because the thread writes to
// a local.
std::unique_ptr<udp_socket> udp_socket_in(const netns& ns, const char* ip_text, uint16_t port)
{
    // A socket belongs to the namespace of the thread that opens it.
    std::unique_ptr<udp_socket> sock;
    std::thread opener([&] {
        if (enter(ns)) {
            sock = std::make_unique<udp_socket>(ip_text, port);
        }
    });
    opener.join();
    return sock;
}

// Returns once the daemon is found or given up on, and reports through the getters:
// launch_status() stays -1 when the fork fails or the launcher dies of a signal, and pid() stays
// -1 when no detached process shows up within 10 seconds.
daemon_in_netns::daemon_in_netns(const netns& ns, const std::vector<std::string>& args,
                                 const std::vector<std::string>& extra_env)
{
    // Must be set before the daemon's helpers exit: orphans go to the nearest subreaper above
    // them, and detached_child() accepts only children of the test.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::string out_path = dir_.path() + "/output";
    // Tells this daemon from the others the test started.
    std::vector<std::string> env = extra_env;
    std::string mark = "ZEQDIS_TEST_OUTPUT=" + out_path;
    env.push_back(mark);
    pid_t launcher = fork();
    if (launcher == 0) {
        exec_in(ns, args, env, out_path);
    }
    int status = 0;
    if (launcher < 0 || waitpid(launcher, &status, 0) != launcher || !WIFEXITED(status)) {
        return;
    }
    launch_status_ = WEXITSTATUS(status);
    if (launch_status_ == 0) {
        // The launcher may exit before the second fork or before the daemon is handed over to the
        // test, so one look is not enough.
        test_support::eventually([&] {
            reap_ended_children();
            pid_ = detached_child(mark);
            return pid_ > 0;
        }, 10000);
    }
}

daemon_in_netns::~daemon_in_netns()
{
    // Still set when stop() was not called or timed out. The wait after SIGKILL lets the process
    // be gone before its namespace and directory are removed.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    reap_ended_children();
}

std::string daemon_in_netns::output() const
{
    std::ifstream in(dir_.path() + "/output");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool daemon_in_netns::wait_for_output(const std::string& text, int timeout_ms) const
{
    // The file is searched from its beginning, so text written before the call satisfies the wait
    // at once.
    return test_support::eventually([&] { return output().find(text) != std::string::npos; }, timeout_ms);
}

int daemon_in_netns::stop()
{
    if (pid_ <= 0) {
        return -1;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    // Polls rather than blocks, so a daemon that ignores SIGTERM costs 10 seconds, not a hung
    // test; pid_ is then kept for the destructor to kill.
    bool ended = test_support::eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 10000);
    if (!ended) {
        return -1;
    }
    // The pid is collected and may be reused, so the destructor must not signal it.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zeqdis_test
