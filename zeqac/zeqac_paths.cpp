/*
 * Looks each path up in the environment on every call; the returned pointer belongs to the
 * environment or is a literal, so callers must not free it.
 */
#include "zeqac_paths.h"

#include <cstdlib>

namespace {

const char* path_setting(const char* variable, const char* fallback)
{
    const char* value = getenv(variable);
    return (value != nullptr && *value != '\0') ? value : fallback;
}

}  // namespace

const char* zeqac_conf_path(void)
{
    return path_setting("ZEQAC_CONF", ZEQAC_CONF_PATH);
}

const char* zeqac_zeqapi_path(void)
{
    return path_setting("ZEQAPI", ZEQAC_ZEQAPI_PATH);
}

const char* zeqac_hotplug_call_path(void)
{
    return path_setting("HOTPLUG_CALL", ZEQAC_HOTPLUG_CALL_PATH);
}
