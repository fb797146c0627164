/*
 * Keeps the client map, passing each id through zeqac_client_key before the map is touched, so ids
 * that share their first 12 bytes share one entry.
 */
#include "zeqac_registry.h"

#include <cstring>

#include "textesc.h"
#include "zeqac_log.h"

std::string zeqac_client_key(const char* id)
{
    // strnlen reads at most 12 bytes, so a longer id needs no NUL within them.
    return std::string(id, strnlen(id, ZEQAC_CLIENT_ID_LEN));
}

void zeqac_registry_update(zeqac_registry* reg, const char* id, const std::string& info)
{
    std::string key = zeqac_client_key(id);
    auto it = reg->clients.find(key);
    if (it != reg->clients.end()) {
        zeqac_log(4, "client update %s", text_printable(id).c_str());
        it->second = info;
        return;
    }
    zeqac_log(4, "client add %s", text_printable(id).c_str());
    reg->clients.emplace(key, info);
}

bool zeqac_registry_remove(zeqac_registry* reg, const char* id)
{
    return reg->clients.erase(zeqac_client_key(id)) > 0;
}
