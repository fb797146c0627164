#include "zeqac_hotplug.h"

#include <string>

#include "spawn_process.h"
#include "zeqac_log.h"
#include "zeqac_paths.h"

void zeqac_hotplug(const char* action)
{
    std::string action_env = std::string("ACTION=") + action;
    const char* const argv[] = {zeqac_hotplug_call_path(), "zeqac", nullptr};
    const char* const env[] = {action_env.c_str(), nullptr};
    spawn_request req{};
    req.argv = argv;
    req.env = env;
    spawn_child child;
    // uloop reaps the child; nobody waits for it. A program that cannot be
    // run ends its child with status 127, as after a fork.
    if (spawn_start_forked(&req, nullptr, &child) != 0) {
        zeqac_log(2, "zeqac hotplug fork failed!");
    }
}
