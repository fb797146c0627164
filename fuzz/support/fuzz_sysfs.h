// The simulator's sysfs tree of its sixg scene, for targets whose code looks
// up interfaces there: radios wifi0 (interface index 100), wifi1 (102) and
// wifi2 (104), each with its VAP orvN (index 101 + 2N, parent wifiN).
#ifndef FUZZ_SYSFS_H
#define FUZZ_SYSFS_H

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz_sysfs {

constexpr int RADIOS = 3;

inline char* tree_dir()
{
    static char dir[] = "/tmp/fuzz-sysfs-XXXXXX";
    return dir;
}

inline void write_file(const std::string& path, const std::string& text)
{
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr || fputs(text.c_str(), f) < 0 || fclose(f) != 0) {
        abort();
    }
}

inline void remove_tree()
{
    std::error_code ec;
    std::filesystem::remove_all(tree_dir(), ec);
}

// DIR/sys/class/net in a fresh directory, named by WIFISIM_DIR and removed
// at exit. Once per process.
inline void make_tree()
{
    if (mkdtemp(tree_dir()) == nullptr) {
        abort();
    }
    atexit(remove_tree);
    std::string net = std::string(tree_dir()) + "/sys/class/net";
    std::error_code ec;
    if (!std::filesystem::create_directories(net, ec)) {
        abort();
    }
    for (int r = 0; r < RADIOS; r++) {
        std::string radio_name = "wifi" + std::to_string(r);
        std::string radio = net + "/" + radio_name;
        std::string vap = net + "/orv" + std::to_string(r);
        mkdir(radio.c_str(), 0755);
        mkdir(vap.c_str(), 0755);
        write_file(radio + "/ifindex", std::to_string(100 + 2 * r) + "\n");
        write_file(vap + "/ifindex", std::to_string(101 + 2 * r) + "\n");
        write_file(vap + "/parent", radio_name + "\n");
    }
    setenv("WIFISIM_DIR", tree_dir(), 1);
}

}  // namespace fuzz_sysfs

#endif
