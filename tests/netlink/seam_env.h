// Test fixture for the driver seam: a private simulator directory in
// WIFISIM_DIR for the life of one test.
#ifndef TESTS_NETLINK_SEAM_ENV_H
#define TESTS_NETLINK_SEAM_ENV_H

#include <cstdlib>
#include <string>

#include "test_support.h"

class seam_dir {
public:
    seam_dir() { setenv("WIFISIM_DIR", dir_.path().c_str(), 1); }
    ~seam_dir() { unsetenv("WIFISIM_DIR"); }
    seam_dir(const seam_dir&) = delete;
    seam_dir& operator=(const seam_dir&) = delete;

    const std::string& path() const { return dir_.path(); }

    void write(const std::string& rel, const std::string& text) const { dir_.write_file(rel, text); }

    // One interface of the simulated sysfs tree.
    void add_interface(const std::string& name, unsigned ifindex) const
    {
        write("sys/class/net/" + name + "/ifindex", std::to_string(ifindex) + "\n");
    }

private:
    test_support::temp_dir dir_;
};

#endif
