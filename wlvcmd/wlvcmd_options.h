// wlvcmd's command line: the leading -i/-f/-h/-l pairs, the command script
// after them (long options that name table entries), and the positional form
// "IFNAME mode PHYMODE" that the channel manager runs.
#ifndef WLVCMD_OPTIONS_H
#define WLVCMD_OPTIONS_H

#include <string>
#include <vector>

#include "wlvcmd_table.h"

// Reads the leading option pairs into *common and sets *script_start to the
// first other argument. Returns 0, or -2 after printing why.
int wlvcmd_get_common_data(int argc, char** argv, wlvcmd_common* common, int* script_start);

// "wlvcmd IFNAME mode PHYMODE" becomes the canonical invocation of the VAP
// command file's "mode" command. False (and *out untouched) for any other
// command line.
bool wlvcmd_positional_form(int argc, char** argv, std::vector<std::string>* out);

// The script words still to read.
struct wlvcmd_args {
    int argc = 0;
    char** argv = nullptr;
    int next = 0;
};

enum wlvcmd_read_result {
    WLVCMD_READ_ENTRY,      // a table entry (and its value when it takes one)
    WLVCMD_READ_END,        // no words left
    WLVCMD_READ_UNKNOWN,    // a word that names no entry of the table
    WLVCMD_READ_NO_VALUE,   // an entry that takes a value, at the end
};

struct wlvcmd_option {
    int index = -1;
    const char* value = nullptr;
};

// Reads one option against a table: "--NAME", matched exactly (no
// abbreviations), followed by its value word when the entry takes one.
// Unknown words and missing values are reported on standard error.
wlvcmd_read_result wlvcmd_read_option(const wlvcmd_table& table, wlvcmd_args* args, wlvcmd_option* opt);

#endif
