// The registry of known clients that local programs keep through the bus,
// and that "offline/<id>" messages prune. Ids are 12-character strings: an
// entry is keyed by the first 12 bytes of its id, and every lookup cuts the
// id it is given the same way, so an id always finds the entry it made.
#ifndef ZEQAC_REGISTRY_H
#define ZEQAC_REGISTRY_H

#include <cstddef>
#include <map>
#include <string>

enum { ZEQAC_CLIENT_ID_LEN = 12 };

struct zeqac_registry {
    // Key -> info text, in byte order of the keys.
    std::map<std::string, std::string> clients;
};

// The key of an id: its first 12 bytes (up to a NUL).
std::string zeqac_client_key(const char* id);

// Adds the client or replaces its info.
void zeqac_registry_update(zeqac_registry* reg, const char* id, const std::string& info);

// Removes the client; false when there was none.
bool zeqac_registry_remove(zeqac_registry* reg, const char* id);

#endif
