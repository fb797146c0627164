// wifisim: the Wi-Fi driver of a simulated access point.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim.h"

namespace {

const char usage_text[] =
    "usage: wifisim run DIR SCENE.json\n"
    "       wifisim ctl DIR requests|state\n"
    "       wifisim ctl DIR event vendor SUBCMD HEXDATA|- IFNAME|-\n"
    "       wifisim ctl DIR event link IFNAME\n"
    "       wifisim ctl DIR event capability IFNAME\n"
    "       wifisim ctl DIR station IFNAME signal DBM\n"
    "       wifisim ctl DIR station IFNAME roam BSSID|-\n"
    "       wifisim ctl DIR vap IFNAME down|up\n"
    "       wifisim ctl DIR fault FAULT [ON [REQUEST]] [count N]\n"
    "       wifisim ctl DIR fault list|clear\n"
    "       wifisim tool DIR iwpriv|iwconfig|iwlist ARGS...\n";

struct command {
    const char* name;
    int min_args;   // after the command name
    // Takes the words after the command name. A result of 0 or more becomes the exit status, while
    // a negative one makes main print the usage text.
    int (*run)(const std::vector<std::string>& args);
};

int run(const std::vector<std::string>& args)
{
    // min_args is only a lower bound, so the exact count is tested here: three words pass main's
    // check and still end in -1.
    return args.size() == 2 ? wifisim::run_simulator(args[0], args[1]) : -1;
}

int ctl(const std::vector<std::string>& args)
{
    // The first word is DIR and the rest is the request; min_args of 2 guarantees at least one
    // word of each.
    return wifisim::ctl_client(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
}

// What DIR/bin/iwpriv and the other tools run: their words go to the
// simulator as a control request.
int tool(const std::vector<std::string>& args)
{
    std::vector<std::string> words = {"tool"};
    words.insert(words.end(), args.begin() + 1, args.end());
    return wifisim::ctl_client(args[0], words);
}

const command commands[] = {
    {"run", 2, run},
    {"ctl", 2, ctl},
    {"tool", 2, tool},
};

}  // namespace

int main(int argc, char** argv)
{
    for (const command& c : commands) {
        // argc - 2 leaves out the program name and the command: "wifisim ctl DIR" gives 1, below
        // ctl's 2, so it ends in the usage text and status 2.
        if (argc >= 2 && strcmp(argv[1], c.name) == 0 && argc - 2 >= c.min_args) {
            int status = c.run(std::vector<std::string>(argv + 2, argv + argc));
            if (status >= 0) {
                return status;
            }
        }
    }
    fputs(usage_text, stderr);
    return 2;
}
