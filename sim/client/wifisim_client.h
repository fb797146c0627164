// For tests and tools that run programs against the simulator: start a
// `wifisim run` of its own in a directory, wait until it serves, stop it.
#ifndef SIM_WIFISIM_CLIENT_H
#define SIM_WIFISIM_CLIENT_H

#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace wifisim_client {

// Moves the calling process (and the children it starts later) into a
// network namespace of its own, with its loopback interface up, so the
// simulator's USERSOCK multicast groups and port 8001 are private to one
// test. False when that needs privileges the caller does not have (joining
// a USERSOCK group needs them anyway).
bool enter_private_netns();

// The built wifisim program and the scenes folder of the source tree.
std::string wifisim_path();
std::string scene_path(const std::string& name);   // "home" -> .../sim/scenes/home.json

// A scene of the scenes folder with a change applied, written as
// DIR/scene.json; returns its path ("" when the scene cannot be read).
std::string scene_variant(const std::string& dir, const std::string& name,
                          const std::function<void(nlohmann::json&)>& change);

class simulator {
public:
    simulator() = default;
    ~simulator() { stop(); }
    simulator(const simulator&) = delete;
    simulator& operator=(const simulator&) = delete;

    // Runs `wifisim run DIR SCENE` and waits (10 s at most) for it to
    // serve. False with *error set (its own words, or what it printed)
    // when it does not.
    bool start(const std::string& dir, const std::string& scene, std::string* error);

    // SIGTERM to the simulator and a wait for its end: its exit status,
    // or -1 when it was not running or did not exit by itself.
    int stop();

    pid_t pid() const { return pid_; }
    const std::string& dir() const { return dir_; }

private:
    pid_t pid_ = -1;
    std::string dir_;
};

}  // namespace wifisim_client

#endif
