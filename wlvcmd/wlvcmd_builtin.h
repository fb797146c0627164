// wlvcmd's built-in parameter commands: driver parameters that can be set or
// read by name without an XML description. The table itself is generated
// (wlvcmd_builtin_table.cpp, from gen/).
#ifndef WLVCMD_BUILTIN_H
#define WLVCMD_BUILTIN_H

#include <cstdint>
#include <span>

constexpr uint32_t WLVCMD_SUBCMD_SET_PARAM = 74;
constexpr uint32_t WLVCMD_SUBCMD_GET_PARAM = 75;

// The first argument attribute of a built-in; the others follow it.
constexpr int WLVCMD_BUILTIN_VALUE_ID = 19;

struct wlvcmd_builtin {
    const char* name;       // the long option, exact text (may end in a space)
    uint32_t param;         // driver parameter number, sent as attribute 18
    uint32_t subcmd;        // WLVCMD_SUBCMD_SET_PARAM or WLVCMD_SUBCMD_GET_PARAM
    uint32_t nargs;         // u32 values taken from the command line
};

extern const wlvcmd_builtin WLVCMD_BUILTIN_RADIO[617];
extern const wlvcmd_builtin WLVCMD_BUILTIN_VAP[1028];

// The radio part serves every command file but the VAP one; the VAP file
// gets the VAP part.
inline std::span<const wlvcmd_builtin> wlvcmd_builtin_part(bool vap_file)
{
    if (vap_file) {
        return WLVCMD_BUILTIN_VAP;
    }
    return WLVCMD_BUILTIN_RADIO;
}

#endif
