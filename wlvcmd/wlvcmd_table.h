// wlvcmd's vocabulary: entry tables filled from an XML command file and the
// built-in commands. Every entry is a long option of the command script;
// its index in the table is what the option reader returns.
#ifndef WLVCMD_TABLE_H
#define WLVCMD_TABLE_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// What an entry is. 1..13 are the script keywords, the rest XML elements.
enum wlvcmd_kind : int {
    WLVCMD_KIND_HELP = 1,
    WLVCMD_KIND_START_CMD = 2,
    WLVCMD_KIND_END_CMD = 3,
    WLVCMD_KIND_RESPONSE = 4,
    WLVCMD_KIND_END_RSP = 5,
    WLVCMD_KIND_EVENT = 6,
    WLVCMD_KIND_END_EVENT = 7,
    WLVCMD_KIND_NESTED = 8,
    WLVCMD_KIND_END_ATTR = 9,
    WLVCMD_KIND_SWITCH = 10,
    WLVCMD_KIND_CASE = 11,
    WLVCMD_KIND_NESTED_AUTO = 12,
    WLVCMD_KIND_END_NESTED_AUTO = 13,
    WLVCMD_KIND_UNKNOWN_ELEMENT = 24,
    WLVCMD_KIND_VENDOR_CMD = 25,
    WLVCMD_KIND_VENDOR_RSP = 27,
    WLVCMD_KIND_VENDOR_EVENT = 29,
    WLVCMD_KIND_NL_EVENT = 30,
    WLVCMD_KIND_SWITCH_ELEMENT = 32,
    WLVCMD_KIND_CASE_ELEMENT = 33,
    WLVCMD_KIND_ATTRIBUTE = 34,
};

// Attribute data types; 0 is an unknown type text.
enum wlvcmd_type : int {
    WLVCMD_TYPE_NONE = 0,
    WLVCMD_TYPE_U8 = 1,
    WLVCMD_TYPE_U16 = 2,
    WLVCMD_TYPE_U32 = 3,
    WLVCMD_TYPE_U64 = 4,
    WLVCMD_TYPE_S8 = 5,
    WLVCMD_TYPE_S16 = 6,
    WLVCMD_TYPE_S32 = 7,
    WLVCMD_TYPE_S64 = 8,
    WLVCMD_TYPE_STRING = 9,
    WLVCMD_TYPE_MAC_ADDR = 10,
    WLVCMD_TYPE_BLOB = 11,
    WLVCMD_TYPE_FLAG = 12,
    WLVCMD_TYPE_NESTED = 13,
};

constexpr size_t WLVCMD_TABLE_MAX = 5000;
constexpr size_t WLVCMD_KEYWORD_COUNT = 13;
constexpr size_t WLVCMD_NAME_MAX = 63;
constexpr size_t WLVCMD_IFNAME_SIZE = 16;
constexpr size_t WLVCMD_PATH_SIZE = 64;
constexpr uint8_t WLVCMD_LINK_ID_NONE = 255;

struct wlvcmd_entry {
    int kind = 0;
    std::string name;
    int id = 0;                  // sub-command, attribute number or response id
    int type = WLVCMD_TYPE_NONE;
    int attr_max = 0;            // responses and nests: highest attribute + 1
    std::vector<int> defaults;   // commands: attributes always sent, file order
    std::string default_value;   // attributes: value text when sent by default
    // The option takes a value: attributes of the types u8 .. blob.
    bool has_arg() const { return type >= WLVCMD_TYPE_U8 && type <= WLVCMD_TYPE_BLOB; }
};

struct wlvcmd_table {
    std::vector<wlvcmd_entry> entries;
};

// Everything the first option pass gathers.
struct wlvcmd_common {
    char ifname[WLVCMD_IFNAME_SIZE] = {};
    char file[WLVCMD_PATH_SIZE] = {};
    bool known_file = false;   // the VAP or the mesh command file
    bool mesh_file = false;
    uint8_t link_id = WLVCMD_LINK_ID_NONE;
    bool listing = false;      // -h list
};

// What one parse fills: the global table (command == nullptr), or for one
// command its command and response tables. `listing` prints the names of
// the commands (global parse) to `list_out`.
struct wlvcmd_parse_target {
    const char* command = nullptr;
    wlvcmd_table* table = nullptr;      // global or command table
    wlvcmd_table* responses = nullptr;  // command parse only
    FILE* list_out = nullptr;           // non-null: print command names
};

// The driver's command files as named on the command line.
std::string wlvcmd_vap_file_path();
std::string wlvcmd_mesh_file_path();

// The file a -f path opens: one under /lib/wifi lies below $WIFISIM_DIR
// when the driver is the simulator; any other path is taken as it is.
std::string wlvcmd_resolve_file(const char* file);

// Sets the known-file and mesh-file flags from the file name.
void wlvcmd_classify_file(wlvcmd_common* common);

// Parses a command file held in memory (`path` only names it in messages).
// Returns 0, or -2 when it is no command file or a table overflows.
int wlvcmd_parse_buffer(const wlvcmd_common& common, const char* path, const void* data, size_t size,
                        const wlvcmd_parse_target& target);

// Maps the command file of `common` and parses it. Returns 0 or -2.
int wlvcmd_parse_file(const wlvcmd_common& common, const wlvcmd_parse_target& target);

// Bytes on the wire of a fixed-size type (numbers, mac_addr), else 0.
size_t wlvcmd_type_width(int type);
bool wlvcmd_type_is_signed(int type);
// u8 .. s64.
bool wlvcmd_type_is_number(int type);

// The index of the first entry with that exact name, or -1.
int wlvcmd_find_name(const wlvcmd_table& table, std::string_view name);

// The first entry of a kind with that id, or nullptr.
const wlvcmd_entry* wlvcmd_find_id(const wlvcmd_table& table, int kind, int id);

#endif
