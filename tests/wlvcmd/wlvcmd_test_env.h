// Shared pieces of wlvcmd's tests: a simulator directory with interfaces for
// name lookups, the sample command files, and the vendor data of a message.
#ifndef TESTS_WLVCMD_TEST_ENV_H
#define TESTS_WLVCMD_TEST_ENV_H

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"
#include "wlvcmd_table.h"

inline std::string example_file(const std::string& name)
{
    return std::string(WLVCMD_EXAMPLES) + "/" + name;
}

// WIFISIM_DIR for the life of a test: interfaces resolve through its sysfs
// tree, and the known command files live below it.
class SimDirEnv {
public:
    SimDirEnv()
    {
        setenv("WIFISIM_DIR", dir_.path().c_str(), 1);
        dir_.write_file("sys/class/net/ath0/ifindex", "7\n");
        dir_.write_file("sys/class/net/wifi0/ifindex", "5\n");
    }
    ~SimDirEnv() { unsetenv("WIFISIM_DIR"); }
    SimDirEnv(const SimDirEnv&) = delete;
    SimDirEnv& operator=(const SimDirEnv&) = delete;

    const std::string& path() const { return dir_.path(); }
    std::string write(const std::string& rel, const std::string& text) const { return dir_.write_file(rel, text); }

    // A sample command file copied below the directory (short paths fit -f).
    std::string copy_example(const std::string& name, const std::string& rel) const
    {
        std::ifstream in(example_file(name));
        std::stringstream text;
        text << in.rdbuf();
        return write(rel, text.str());
    }
    std::string vap_file() const { return copy_example("zmtcommands_vap.xml", "lib/wifi/zmtcommands_vap.xml"); }
    std::string radio_file() const { return copy_example("zmtcommands_radio.xml", "lib/wifi/zmtcommands_radio.xml"); }

private:
    test_support::temp_dir dir_;
};

inline wlvcmd_common common_for(const std::string& file, const char* ifname = "ath0")
{
    wlvcmd_common common;
    snprintf(common.ifname, sizeof(common.ifname), "%s", ifname);
    snprintf(common.file, sizeof(common.file), "%s", file.c_str());
    wlvcmd_classify_file(&common);
    return common;
}

// A command's tables, parsed from a file.
struct command_tables {
    wlvcmd_table cmd;
    wlvcmd_table rsp;
    int rc = 0;
};

inline command_tables parse_command(const wlvcmd_common& common, const char* name)
{
    command_tables t;
    wlvcmd_parse_target target{name, &t.cmd, &t.rsp, nullptr};
    t.rc = wlvcmd_parse_file(common, target);
    return t;
}

#endif
