// Any text as a scene file.
#include <cstdint>
#include <string>

#include "scene.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    wifisim::scene s;
    std::string error;
    wifisim::scene_parse(std::string(reinterpret_cast<const char*>(data), size), &s, &error);
    return 0;
}
