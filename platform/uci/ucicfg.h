// Reader of the system's UCI configuration files: one file per package in
// the configuration directory ($UCI_CONFIG_DIR, default /etc/config), made
// of lines
//
//     package NAME                  (optional, ignored)
//     config TYPE ['NAME']          starts a section; without NAME it is anonymous
//     option NAME 'VALUE'           a string option of the current section
//     list NAME 'VALUE'             adds one value to a list option
//     # comment
//
// Words are bare, 'single-quoted' (taken literally) or "double-quoted"
// (backslash escapes the next character); adjacent pieces join into one
// word, and quoted words may span lines. A second section with the name of
// an earlier one adds to it; a later option replaces an earlier one.
#ifndef PLATFORM_UCICFG_H
#define PLATFORM_UCICFG_H

#include <cstddef>
#include <string>
#include <vector>

struct ucicfg_option {
    std::string name;
    bool is_list;
    std::string value;                // is_list false
    std::vector<std::string> values;  // is_list true
};

struct ucicfg_section {
    std::string type;
    std::string name;  // empty for an anonymous section
    std::vector<ucicfg_option> options;
};

struct ucicfg_package {
    std::string name;
    std::vector<ucicfg_section> sections;  // in file order
};

#define UCICFG_DEFAULT_DIR "/etc/config"

// The configuration directory: $UCI_CONFIG_DIR when set and not empty,
// else UCICFG_DEFAULT_DIR.
const char* ucicfg_dir(void);

// Reads package `name` from the configuration directory. 0 on success;
// -1 when the name is not a plain name, the file cannot be read or does not
// parse; then `error` (when non-null) says why, with the line number.
int ucicfg_load(const char* name, ucicfg_package* pkg, std::string* error);

// Parses a package text. 0, or -1 with `error` set; on failure `pkg` is
// left empty.
int ucicfg_parse(const char* text, size_t len, ucicfg_package* pkg, std::string* error);

// The section with this name, or nullptr.
const ucicfg_section* ucicfg_section_find(const ucicfg_package* pkg, const char* name);

// The value of a string option of the section, or nullptr when the option
// is missing or is a list.
const char* ucicfg_option_string(const ucicfg_section* sec, const char* name);

#endif
