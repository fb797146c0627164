// A command file as wlvcmd reads it: the global parse, then the parse of
// the first command the file names.
#include <cstddef>
#include <cstdint>

#include "wlvcmd_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // The first byte picks the built-in part: radio, VAP or none (mesh).
    wlvcmd_common common;
    common.known_file = data[0] % 3 != 0;
    common.mesh_file = data[0] % 3 == 2;
    wlvcmd_table global;
    wlvcmd_parse_target all{nullptr, &global, nullptr, nullptr};
    if (wlvcmd_parse_buffer(common, "fuzz.xml", data + 1, size - 1, all) != 0 ||
        global.entries.size() <= WLVCMD_KEYWORD_COUNT) {
        return 0;
    }
    std::string name = global.entries[WLVCMD_KEYWORD_COUNT].name;
    wlvcmd_table cmd;
    wlvcmd_table rsp;
    wlvcmd_parse_target one{name.c_str(), &cmd, &rsp, nullptr};
    wlvcmd_parse_buffer(common, "fuzz.xml", data + 1, size - 1, one);
    return 0;
}
