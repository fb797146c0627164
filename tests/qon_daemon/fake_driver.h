// An in-process driver for the daemon's unit tests: parameter tables per
// interface, modes, addresses and channel tables answered through the
// ioctl indirection, and a sysfs tree of its own in a WIFISIM_DIR.
#ifndef TESTS_QON_DAEMON_FAKE_DRIVER_H
#define TESTS_QON_DAEMON_FAKE_DRIVER_H

#include <net/if.h>   // before the wireless header, which needs its names
#include <linux/wireless.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

struct fake_chan {
    uint16_t freq;
    uint64_t flags;
    uint8_t cfreq_seg1 = 0;
    uint8_t cfreq_seg2 = 0;
    int8_t maxregpower = 23;
};

struct fake_driver {
    std::map<std::string, std::map<int, int>> params;   // interface -> number -> value
    std::map<std::string, uint32_t> modes;              // SIOCGIWMODE
    std::vector<fake_chan> chans;                        // GETCHANINFO
    std::vector<fake_chan> chans_160;                    // the 160 MHz table
    std::vector<std::pair<std::string, std::pair<int, int>>> sets;   // every SETPARAM, in order
    std::vector<uint8_t> scan_stream;                    // SIOCGIWSCAN results
    iw_range range{};                                    // SIOCGIWRANGE; unanswered while we_version_compiled is 0
    std::vector<unsigned long> refused;                  // requests that fail with EOPNOTSUPP
    std::function<void(unsigned long)> before;           // called with each request before it is answered

    // Installs this driver as the ioctl handler; the destructor removes it.
    void install();
    ~fake_driver();
};

// A sysfs tree in a temporary WIFISIM_DIR (set for the life of the object).
class fake_sysfs {
public:
    fake_sysfs();
    ~fake_sysfs();
    void add_radio(const std::string& name) const;
    void add_vap(const std::string& name, const std::string& parent) const;
    void remove(const std::string& name) const;
    const std::string& dir() const { return dir_.path(); }

private:
    test_support::temp_dir dir_;
};

// Encodes a driver channel table as the driver lays it out.
std::vector<uint8_t> encode_chanlist(const std::vector<fake_chan>& chans, size_t room);

#endif
