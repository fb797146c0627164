/*
 * Runs the simulator as a child process for tests and prepares the scene files it reads.
 * simulator::start forks, sends both output streams of the child into one pipe and takes the first
 * line as the sign that it serves; stop ends and reaps the child. The pid in pid_ ties the two
 * together, with -1 meaning that nothing runs.
 */
#include "wifisim_client.h"

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace wifisim_client {

namespace {

// Limits each wait for a further byte, as the poll is started anew for every one.
constexpr int START_TIMEOUT_MS = 10000;

// Reads the simulator's output until its first line or its end.
std::string first_line(int fd)
{
    std::string text;
    char c;
    while (text.find('\n') == std::string::npos) {
        pollfd pfd = {fd, POLLIN, 0};
        int ready = poll(&pfd, 1, START_TIMEOUT_MS);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A read of 0 bytes means that the child's end of the pipe is closed; the text gathered so
        // far then serves as the error message.
        if (ready <= 0 || read(fd, &c, 1) != 1) {
            break;
        }
        text.push_back(c);
    }
    return text;
}

// A new network namespace starts with its loopback interface down.
bool loopback_up()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    strcpy(ifr.ifr_name, "lo");
    bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return ok;
}

}  // namespace

bool enter_private_netns()
{
    // The order matters: loopback_up has to run inside the new namespace, or it would act on the
    // caller's own interface.
    return geteuid() == 0 && unshare(CLONE_NEWNET) == 0 && loopback_up();
}

std::string wifisim_path()
{
    return WIFISIM_PROGRAM;
}

std::string scene_path(const std::string& name)
{
    return std::string(WIFISIM_SCENES) + "/" + name + ".json";
}

std::string scene_variant(const std::string& dir, const std::string& name,
                          const std::function<void(nlohmann::json&)>& change)
{
    std::ifstream in(scene_path(name));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Parsing without exceptions yields a discarded value for bad text, and for a missing file
    // too, since empty text is not JSON.
    nlohmann::json scene = nlohmann::json::parse(text, nullptr, false);
    if (scene.is_discarded()) {
        return "";
    }
    change(scene);
    std::string path = dir + "/scene.json";
    std::ofstream(path) << scene.dump(2);
    return path;
}

bool simulator::start(const std::string& dir, const std::string& scene, std::string* error)
{
    stop();
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        *error = "pipe failed";
        return false;
    }
    std::string program = wifisim_path();
    pid_t pid = fork();
    if (pid == 0) {
        // The copies made by dup2 survive the exec, while the original pipe ends close through
        // O_CLOEXEC.
        dup2(out[1], STDOUT_FILENO);
        dup2(out[1], STDERR_FILENO);
        execl(program.c_str(), "wifisim", "run", dir.c_str(), scene.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // With this end left open, the parent would never see the end of output when the child dies
    // early.
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        *error = "fork failed";
        return false;
    }
    pid_ = pid;
    dir_ = dir;
    std::string line = first_line(out[0]);
    close(out[0]);
    if (line.rfind("wifisim: serving ", 0) != 0) {
        *error = line.empty() ? "wifisim did not start in time" : line;
        stop();
        return false;
    }
    return true;
}

int simulator::stop()
{
    if (pid_ <= 0) {
        return -1;
    }
    kill(pid_, SIGTERM);
    int status = 0;
    pid_t done;
    while ((done = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace wifisim_client
