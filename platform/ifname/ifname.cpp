#include "ifname.h"

#include <cstring>

bool ifname_is_valid(const char* name)
{
    if (name == nullptr) {
        return false;
    }
    size_t len = strlen(name);
    if (len == 0 || len > 15) {
        return false;
    }
    // "." and ".." would name a directory, not an interface, under a sysfs
    // or debugfs path.
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        return false;
    }
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '/' || c <= ' ' || c == 0x7f) {
            return false;
        }
    }
    return true;
}
