// Test fixtures for the driver seam: a private simulator directory in
// WIFISIM_DIR for the life of one test.
#ifndef TESTS_NETLINK_SEAM_ENV_H
#define TESTS_NETLINK_SEAM_ENV_H

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class SeamDir {
public:
    SeamDir()
    {
        char tmpl[] = "/tmp/drvseam.XXXXXX";
        const char* made = mkdtemp(tmpl);
        path_ = made != nullptr ? made : "";
        setenv("WIFISIM_DIR", path_.c_str(), 1);
    }
    ~SeamDir()
    {
        unsetenv("WIFISIM_DIR");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    SeamDir(const SeamDir&) = delete;
    SeamDir& operator=(const SeamDir&) = delete;

    const std::string& path() const { return path_; }

    // Writes TEXT into the file REL under the directory, creating folders.
    void write(const std::string& rel, const std::string& text) const
    {
        std::filesystem::path p = std::filesystem::path(path_) / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }

    // One interface of the simulated sysfs tree.
    void add_interface(const std::string& name, unsigned ifindex) const
    {
        write("sys/class/net/" + name + "/ifindex", std::to_string(ifindex) + "\n");
    }

private:
    std::string path_;
};

// Moves the calling process into a network namespace of its own, so that
// USERSOCK multicast groups are private to this test and its children.
// False when that needs privileges the test does not have.
inline bool enter_private_netns()
{
    return geteuid() == 0 && unshare(CLONE_NEWNET) == 0;
}

#endif
