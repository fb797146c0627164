#include "zeqac_echo.h"

#include <cstdint>
#include <cstring>
#include <deque>

namespace {

// 64-bit FNV-1a over the topic, a NUL and the payload: equal messages
// give equal keys, and a chance collision costs one message at most.
uint64_t key_of(const char* topic, const void* payload, size_t len)
{
    uint64_t h = 14695981039346656037ull;
    auto mix = [&h](const unsigned char* p, size_t n) {
        for (size_t i = 0; i < n; i++) {
            h = (h ^ p[i]) * 1099511628211ull;
        }
    };
    mix(reinterpret_cast<const unsigned char*>(topic), strlen(topic) + 1);
    mix(static_cast<const unsigned char*>(payload), len);
    return h;
}

std::deque<uint64_t> g_kept;

}  // namespace

void zeqac_echo_note(const char* topic, const void* payload, size_t len)
{
    if (g_kept.size() == ZEQAC_ECHO_KEPT) {
        g_kept.pop_front();
    }
    g_kept.push_back(key_of(topic, payload, len));
}

bool zeqac_echo_take(const char* topic, const void* payload, size_t len)
{
    uint64_t key = key_of(topic, payload, len);
    for (auto it = g_kept.begin(); it != g_kept.end(); ++it) {
        if (*it == key) {
            g_kept.erase(it);
            return true;
        }
    }
    return false;
}

void zeqac_echo_clear(void)
{
    g_kept.clear();
}
