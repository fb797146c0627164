/*
 * Builds the flat entry tables that the script reader and the reply printer look things up in. A
 * command file is mapped, parsed as XML and checked by its root name; the tables are then
 * restarted with the keywords and filled from the file's elements, or from the built-in commands
 * when no named command was found there. Without a command name the run collects every vendor
 * command; with one it collects just that command, its attributes and its responses. Nesting in
 * the XML is not kept: entries follow one another in file order, and lookups return the first
 * match.
 */
#include "wlvcmd_table.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <pugixml.hpp>

#include "drvseam.h"
#include "textesc.h"
#include "wlvcmd_builtin.h"

namespace {

struct name_value {
    const char* name;
    int value;
};

// The keywords, in entry order: entry i has kind i + 1.
constexpr const char* KEYWORDS[WLVCMD_KEYWORD_COUNT] = {
    "HELP", "START_CMD", "END_CMD", "RESPONSE", "END_RSP", "EVENT", "END_EVENT",
    "NESTED", "END_ATTR", "SWITCH", "CASE", "NESTED_AUTO", "END_NESTED_AUTO",
};

constexpr name_value ELEMENT_KINDS[] = {
    {"VendorCmd", WLVCMD_KIND_VENDOR_CMD},   {"VendorRsp", WLVCMD_KIND_VENDOR_RSP},
    {"VendorEvent", WLVCMD_KIND_VENDOR_EVENT}, {"NLEvent", WLVCMD_KIND_NL_EVENT},
    {"switch", WLVCMD_KIND_SWITCH_ELEMENT},   {"case", WLVCMD_KIND_CASE_ELEMENT},
    {"attribute", WLVCMD_KIND_ATTRIBUTE},
};

struct type_info {
    const char* name;
    int type;
    size_t width;      // bytes of a fixed-size value, 0 for the others
    bool is_signed;
};

constexpr type_info TYPES[] = {
    {"u8", WLVCMD_TYPE_U8, 1, false},      {"u16", WLVCMD_TYPE_U16, 2, false},
    {"u32", WLVCMD_TYPE_U32, 4, false},    {"u64", WLVCMD_TYPE_U64, 8, false},
    {"s8", WLVCMD_TYPE_S8, 1, true},       {"s16", WLVCMD_TYPE_S16, 2, true},
    {"s32", WLVCMD_TYPE_S32, 4, true},     {"s64", WLVCMD_TYPE_S64, 8, true},
    {"string", WLVCMD_TYPE_STRING, 0, false}, {"mac_addr", WLVCMD_TYPE_MAC_ADDR, 6, false},
    {"blob", WLVCMD_TYPE_BLOB, 0, false},  {"flag", WLVCMD_TYPE_FLAG, 0, false},
    {"nested", WLVCMD_TYPE_NESTED, 0, false},
};

// Gives nullptr for a number outside TYPES, which the callers below turn into width 0 and
// unsigned.
const type_info* find_type(int type)
{
    for (const type_info& info : TYPES) {
        if (info.type == type) {
            return &info;
        }
    }
    return nullptr;
}

constexpr const char* DOCUMENT_ELEMENT = "MXR_VenTool";
constexpr const char* COMMAND_FILES_DIR = "/lib/wifi";

// Every built-in command sends these two attributes first.
constexpr int BUILTIN_DPARAM0_ID = 17;
constexpr int BUILTIN_DPARAM1_ID = 18;
constexpr const char* BUILTIN_DPARAM0_VALUE = "200";

bool same_text(const char* a, const char* b)
{
    // Element and type names of the file are matched without regard to case, unlike command names,
    // which are compared with strcmp.
    return strcasecmp(a, b) == 0;
}

int lookup(const name_value* table, size_t count, const char* name, int missing)
{
    for (size_t i = 0; i < count; i++) {
        if (same_text(table[i].name, name)) {
            return table[i].value;
        }
    }
    return missing;
}

int element_kind(const char* name)
{
    // An unknown element is reported but still gets a kind, so add_element stores it rather than
    // failing the parse.
    int kind = lookup(ELEMENT_KINDS, std::size(ELEMENT_KINDS), name, WLVCMD_KIND_UNKNOWN_ELEMENT);
    if (kind == WLVCMD_KIND_UNKNOWN_ELEMENT) {
        fprintf(stderr, "unknown cmd type : %s\n", text_printable(name).c_str());
    }
    return kind;
}

int attribute_type(const char* text)
{
    // A missing TYPE reads as empty text and is normal, for instance on a command element, so it
    // yields no message. An unknown type is reported and then treated the same way.
    if (*text == '\0') {
        return WLVCMD_TYPE_NONE;
    }
    for (const type_info& info : TYPES) {
        if (same_text(info.name, text)) {
            return info.type;
        }
    }
    fprintf(stderr, "unknown attr type : %s\n", text_printable(text).c_str());
    return WLVCMD_TYPE_NONE;
}

// Decimal numbers of the file; text that is no number reads as 0.
int decimal(const char* text)
{
    // strtol stops at the first character that is no digit, so "12x" reads as 12. Values beyond
    // int are clamped, not wrapped.
    long value = strtol(text, nullptr, 10);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

std::vector<int> decimal_list(const char* text)
{
    std::vector<int> ids;
    // Splits at commas: "17,18" gives 17 and 18, ",5" gives 0 and 5, and "5," gives just 5 because
    // nothing follows the comma. Empty text gives an empty list.
    while (*text != '\0') {
        ids.push_back(decimal(text));
        const char* comma = strchr(text, ',');
        if (comma == nullptr) {
            break;
        }
        text = comma + 1;
    }
    return ids;
}

bool is_element(const pugi::xml_node& node, int kind)
{
    return node.type() == pugi::node_element &&
           lookup(ELEMENT_KINDS, std::size(ELEMENT_KINDS), node.name(), 0) == kind;
}

// Adds one entry; false when the table is full.
bool add_entry(wlvcmd_table* table, wlvcmd_entry entry)
{
    // The limit includes the keywords, which are already in the table when the first element
    // arrives.
    if (table->entries.size() >= WLVCMD_TABLE_MAX) {
        fprintf(stderr, "Too many entries in the command file (at most %zu)\n", WLVCMD_TABLE_MAX);
        return false;
    }
    if (entry.name.size() > WLVCMD_NAME_MAX) {
        // A long name is cut instead of refused, so later lookups have to use the cut form.
        entry.name.resize(WLVCMD_NAME_MAX);
    }
    table->entries.push_back(std::move(entry));
    return true;
}

bool add_element(wlvcmd_table* table, const pugi::xml_node& node)
{
    // Absent XML attributes read as empty text in pugixml, so each element can go through the same
    // steps: numbers become 0, lists stay empty and the type becomes WLVCMD_TYPE_NONE.
    wlvcmd_entry entry;
    entry.kind = element_kind(node.name());
    entry.name = node.attribute("name").value();
    entry.id = decimal(node.attribute("ID").value());
    entry.type = attribute_type(node.attribute("TYPE").value());
    entry.defaults = decimal_list(node.attribute("DEFAULTS").value());
    entry.default_value = node.attribute("DEFAULT").value();
    entry.attr_max = decimal(node.attribute("ATTR_MAX").value());
    return add_entry(table, std::move(entry));
}

// An element and every element below it, in file order.
bool add_subtree(wlvcmd_table* table, pugi::xml_node top)
{
    // Returning false from for_each ends the traversal, so ok keeps the first failure and no later
    // element can overwrite it.
    struct walker : pugi::xml_tree_walker {
        wlvcmd_table* table;
        bool ok = true;
        bool for_each(pugi::xml_node& node) override
        {
            if (node.type() == pugi::node_element) {
                ok = add_element(table, node);
            }
            return ok;
        }
    } walk;
    walk.table = table;
    // traverse calls for_each for the nodes below top but not for top itself, so top is added here
    // first, ahead of its descendants.
    if (!add_element(table, top)) {
        return false;
    }
    top.traverse(walk);
    return walk.ok;
}

void add_keywords(wlvcmd_table* table)
{
    // Clearing first means that a parse replaces what the table held. Keywords take the lowest
    // indexes, so wlvcmd_find_name finds a keyword before a command or attribute of the same name.
    table->entries.clear();
    for (size_t i = 0; i < WLVCMD_KEYWORD_COUNT; i++) {
        wlvcmd_entry entry;
        entry.kind = static_cast<int>(i) + 1;
        entry.name = KEYWORDS[i];
        table->entries.push_back(std::move(entry));
    }
}

void list_command(const wlvcmd_parse_target& target, const char* name)
{
    if (target.list_out != nullptr) {
        fprintf(target.list_out, "\t %-30s \n", text_printable(name).c_str());
    }
}

// The named command with its attributes (command table) and responses.
bool add_xml_command(const wlvcmd_parse_target& target, const pugi::xml_node& command)
{
    if (!add_element(target.table, command)) {
        return false;
    }
    // Attributes go to the command table and response subtrees to the separate response table, so
    // target.responses must be set when a named command has responses. Other children are skipped.
    for (const pugi::xml_node& child : command.children()) {
        if (is_element(child, WLVCMD_KIND_ATTRIBUTE) && !add_subtree(target.table, child)) {
            return false;
        }
        if (is_element(child, WLVCMD_KIND_VENDOR_RSP) && !add_subtree(target.responses, child)) {
            return false;
        }
    }
    return true;
}

// Walks the children of the document element. *found tells whether a named
// command was among them.
bool add_xml_entries(const wlvcmd_parse_target& target, const pugi::xml_node& root, bool* found)
{
    for (const pugi::xml_node& child : root.children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        int kind = lookup(ELEMENT_KINDS, std::size(ELEMENT_KINDS), child.name(), 0);
        if (kind == WLVCMD_KIND_VENDOR_CMD) {
            const char* name = child.attribute("name").value();
            // No command name means collecting: each command is listed if list_out is set and
            // added without its attributes. With a name, the first exact match is added in full
            // and ends the walk.
            if (target.command == nullptr) {
                list_command(target, name);
                if (!add_element(target.table, child)) {
                    return false;
                }
            } else if (strcmp(name, target.command) == 0) {
                *found = true;
                return add_xml_command(target, child);
            }
        } else if (kind != WLVCMD_KIND_VENDOR_EVENT && kind != WLVCMD_KIND_VENDOR_RSP &&
                   kind != WLVCMD_KIND_ATTRIBUTE) {
            fprintf(stderr, "Invalid_entry %s\n", text_printable(child.name()).c_str());
        }
    }
    return true;
}

wlvcmd_entry builtin_command_entry(const wlvcmd_builtin& builtin)
{
    wlvcmd_entry entry;
    entry.kind = WLVCMD_KIND_VENDOR_CMD;
    entry.name = builtin.name;
    entry.id = static_cast<int>(builtin.subcmd);
    entry.defaults = {BUILTIN_DPARAM0_ID, BUILTIN_DPARAM1_ID};
    return entry;
}

wlvcmd_entry u32_attribute(std::string name, int id, std::string default_value)
{
    wlvcmd_entry entry;
    entry.kind = WLVCMD_KIND_ATTRIBUTE;
    entry.name = std::move(name);
    entry.id = id;
    entry.type = WLVCMD_TYPE_U32;
    entry.default_value = std::move(default_value);
    return entry;
}

// A get command's reply: one signed value, attribute 1.
bool add_builtin_response(wlvcmd_table* responses, const wlvcmd_builtin& builtin)
{
    wlvcmd_entry rsp;
    rsp.kind = WLVCMD_KIND_VENDOR_RSP;
    rsp.name = builtin.name;
    rsp.id = WLVCMD_SUBCMD_GET_PARAM;
    // The printer stops below attr_max, so 2 is the smallest bound that still lets attribute 1
    // through.
    rsp.attr_max = 2;
    wlvcmd_entry value;
    value.kind = WLVCMD_KIND_ATTRIBUTE;
    value.name = builtin.name;
    value.id = 1;
    value.type = WLVCMD_TYPE_S32;
    return add_entry(responses, std::move(rsp)) && add_entry(responses, std::move(value));
}

bool add_builtin_command(const wlvcmd_parse_target& target, const wlvcmd_builtin& builtin)
{
    wlvcmd_table* table = target.table;
    // The command comes first, then the two attributes whose ids its defaults list names. dparam1
    // carries the built-in's own parameter number as its default.
    bool ok = add_entry(table, builtin_command_entry(builtin)) &&
              add_entry(table, u32_attribute("dparam0", BUILTIN_DPARAM0_ID, BUILTIN_DPARAM0_VALUE)) &&
              add_entry(table, u32_attribute("dparam1", BUILTIN_DPARAM1_ID, std::to_string(builtin.param)));
    // One attribute per argument with consecutive ids: nargs of 2 gives value0 at
    // WLVCMD_BUILTIN_VALUE_ID and value1 at the next id. Their defaults are empty.
    for (uint32_t i = 0; ok && i < builtin.nargs; i++) {
        ok = add_entry(table, u32_attribute("value" + std::to_string(i),
                                            WLVCMD_BUILTIN_VALUE_ID + static_cast<int>(i), ""));
    }
    // Only get commands bring a value back, so the others leave the response table with nothing
    // but its keywords.
    if (ok && builtin.subcmd == WLVCMD_SUBCMD_GET_PARAM) {
        ok = add_builtin_response(target.responses, builtin);
    }
    return ok;
}

bool add_builtins(const wlvcmd_common& common, const wlvcmd_parse_target& target)
{
    // Built-in commands are not offered with the mesh file; this is success, not an error.
    if (common.mesh_file) {
        return true;
    }
    for (const wlvcmd_builtin& builtin : wlvcmd_builtin_part(common.known_file)) {
        if (target.command == nullptr) {
            list_command(target, builtin.name);
            if (!add_entry(target.table, builtin_command_entry(builtin))) {
                return false;
            }
        } else if (strcmp(builtin.name, target.command) == 0) {
            return add_builtin_command(target, builtin);
        }
    }
    // Also reached when the named command exists nowhere. The parse still succeeds, and the caller
    // can tell only because the name is not in the table.
    return true;
}

// A read-only mapping of a whole file, released on every path.
struct mapped_file {
    int fd = -1;
    void* data = MAP_FAILED;
    size_t size = 0;
    ~mapped_file()
    {
        // MAP_FAILED and -1 mark what was never obtained, so a map_file that stops halfway has
        // only its finished steps undone. mmap reports failure with MAP_FAILED, not with a null
        // pointer.
        if (data != MAP_FAILED) {
            munmap(data, size);
        }
        if (fd >= 0) {
            close(fd);
        }
    }
};

bool map_file(const char* path, mapped_file* file)
{
    file->fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    // An empty file is refused here because mmap does not accept a length of 0. The descriptor
    // stays in *file, whose destructor closes it.
    if (file->fd < 0 || fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        return false;
    }
    file->size = static_cast<size_t>(st.st_size);
    file->data = mmap(nullptr, file->size, PROT_READ, MAP_PRIVATE, file->fd, 0);
    return file->data != MAP_FAILED;
}

std::string command_file_path(const char* name)
{
    return std::string(COMMAND_FILES_DIR) + "/" + name;
}

}  // namespace

std::string wlvcmd_vap_file_path()
{
    return command_file_path("zmtcommands_vap.xml");
}

std::string wlvcmd_mesh_file_path()
{
    return command_file_path("zmtcommands_mesh.xml");
}

std::string wlvcmd_resolve_file(const char* file)
{
    // The trailing slash keeps a path such as "/lib/wifi2/a.xml" from matching. Only paths inside
    // the directory get the simulation prefix; others are returned as given.
    std::string dir = std::string(COMMAND_FILES_DIR) + "/";
    return strncmp(file, dir.c_str(), dir.size()) == 0 ? drvseam_sim_dir() + file : std::string(file);
}

void wlvcmd_classify_file(wlvcmd_common* common)
{
    // Both sides of each comparison are resolved the same way, so the result does not depend on
    // the simulation directory. The text of the paths is compared, so another spelling of the same
    // file, such as one through a symbolic link, is not recognised.
    std::string file = wlvcmd_resolve_file(common->file);
    common->mesh_file = same_text(file.c_str(), wlvcmd_resolve_file(wlvcmd_mesh_file_path().c_str()).c_str());
    common->known_file =
        common->mesh_file || same_text(file.c_str(), wlvcmd_resolve_file(wlvcmd_vap_file_path().c_str()).c_str());
}

int wlvcmd_parse_buffer(const wlvcmd_common& common, const char* path, const void* data, size_t size,
                        const wlvcmd_parse_target& target)
{
    pugi::xml_document doc;
    pugi::xml_node root;
    // load_buffer parses a copy of its own, which lets the caller pass a read-only mapping. If
    // parsing fails, root stays empty and the check below handles both cases.
    if (doc.load_buffer(data, size)) {
        root = doc.document_element();
    }
    // Only the leading characters of the root name are compared, ignoring case, so a longer name
    // that starts this way is accepted too. The tables are still untouched when this fails.
    if (!root || strncasecmp(root.name(), DOCUMENT_ELEMENT, strlen(DOCUMENT_ELEMENT)) != 0) {
        fprintf(stderr, "%s is not a Ven xml\n", text_printable(path).c_str());
        return -2;
    }
    add_keywords(target.table);
    if (target.responses != nullptr) {
        add_keywords(target.responses);
    }
    bool found = false;
    if (!add_xml_entries(target, root, &found)) {
        return -2;
    }
    // A command from the file takes precedence over a built-in of the same name. When no name was
    // given, found stays false, so the built-ins are added after the file's commands.
    if (!found && !add_builtins(common, target)) {
        return -2;
    }
    return 0;
}

int wlvcmd_parse_file(const wlvcmd_common& common, const wlvcmd_parse_target& target)
{
    // Has to outlive the parse call below, which reads from the mapping; the destructor releases
    // it on return.
    mapped_file file;
    if (!map_file(wlvcmd_resolve_file(common.file).c_str(), &file)) {
        return -2;
    }
    return wlvcmd_parse_buffer(common, common.file, file.data, file.size, target);
}

size_t wlvcmd_type_width(int type)
{
    const type_info* info = find_type(type);
    // 0 stands for both a type without a fixed size and an unknown type, so it cannot tell the two
    // apart.
    return info != nullptr ? info->width : 0;
}

bool wlvcmd_type_is_signed(int type)
{
    const type_info* info = find_type(type);
    return info != nullptr && info->is_signed;
}

bool wlvcmd_type_is_number(int type)
{
    // Relies on the number types having consecutive values from U8 to S64; a type inserted between
    // them would be printed as a number.
    return type >= WLVCMD_TYPE_U8 && type <= WLVCMD_TYPE_S64;
}

int wlvcmd_find_name(const wlvcmd_table& table, std::string_view name)
{
    for (size_t i = 0; i < table.entries.size(); i++) {
        // Exact and case-sensitive. The returned index stays valid only until the table is parsed
        // again.
        if (table.entries[i].name == name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

const wlvcmd_entry* wlvcmd_find_id(const wlvcmd_table& table, int kind, int id)
{
    for (const wlvcmd_entry& entry : table.entries) {
        // The kind must match as well, because commands, responses and attributes may use the same
        // number. The pointer refers into table.entries, so adding entries can invalidate it.
        if (entry.kind == kind && entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}
