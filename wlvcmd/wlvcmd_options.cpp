/*
 * Turns the command line into what a run needs: the leading option pairs go into a wlvcmd_common,
 * and the words after them are matched one at a time against a table. wlvcmd_get_common_data has
 * to run before the script is read, because it yields the index of the first script word and
 * classifies the command file. wlvcmd_read_option then moves args->next through those words, one
 * entry per call. wlvcmd_positional_form rewrites the short form into words that the other two can
 * read.
 */
#include "wlvcmd_options.h"

#include <cstdio>
#include <cstring>

#include "textesc.h"

namespace {

constexpr int MAX_COMMON_OPTIONS = 4;
constexpr size_t LINK_ID_TEXT_MAX = 2;
constexpr unsigned LINK_ID_MAX = 14;

// The VAP command file's command and attribute behind the positional form.
constexpr const char* MODE_COMMAND = "mode";
constexpr const char* MODE_ATTRIBUTE = "--phymode";

int common_failure(const char* why)
{
    if (why != nullptr) {
        fprintf(stderr, "%s\n", why);
    }
    fprintf(stderr, "Failed to get common data\n");
    return -2;
}

// Copies 1..size-1 characters; false for an empty or too long text.
bool copy_bounded(char* dst, size_t size, const char* text)
{
    size_t len = strlen(text);
    if (len == 0 || len >= size) {
        return false;
    }
    memcpy(dst, text, len + 1);
    return true;
}

// -l: "none", or one or two decimal digits giving 0..14.
const char* read_link_id(const char* text, uint8_t* link_id)
{
    if (*text == '\0') {
        return "link_id is empty";
    }
    if (strcmp(text, "none") == 0) {
        *link_id = WLVCMD_LINK_ID_NONE;
        return nullptr;
    }
    size_t len = strlen(text);
    unsigned value = 0;
    for (size_t i = 0; i < len; i++) {
        if (text[i] < '0' || text[i] > '9') {
            return "link_id invalid";
        }
        // A long run of digits may wrap this unsigned value, but the length test below refuses
        // more than two digits anyway: "014" fails on length, "15" on range, and "07" gives 7.
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    if (len > LINK_ID_TEXT_MAX || value > LINK_ID_MAX) {
        return "link_id invalid";
    }
    *link_id = static_cast<uint8_t>(value);
    return nullptr;
}

// One -X value pair; returns the failure text or nullptr.
const char* read_common_option(char letter, const char* value, wlvcmd_common* common, bool* have_if,
                               bool* have_file)
{
    switch (letter) {
    case 'i':
        *have_if = copy_bounded(common->ifname, sizeof(common->ifname), value);
        return *have_if ? nullptr : "iface name too long or empty";
    case 'f':
        *have_file = copy_bounded(common->file, sizeof(common->file), value);
        return *have_file ? nullptr : "file name too long or empty";
    case 'h':
        // Four characters are compared, so "listing" also turns the listing on; another value
        // turns it off and is no error.
        common->listing = strncmp(value, "list", 4) == 0;
        return nullptr;
    default:
        return read_link_id(value, &common->link_id);
    }
}

bool is_common_option(const char* arg)
{
    // The '\0' test must stand before strchr, which would otherwise match the terminator of "ifhl"
    // for a lone "-" and let arg[2] be read past its end.
    return arg[0] == '-' && arg[1] != '\0' && strchr("ifhl", arg[1]) != nullptr && arg[2] == '\0';
}

}  // namespace

int wlvcmd_get_common_data(int argc, char** argv, wlvcmd_common* common, int* script_start)
{
    bool have_if = false;
    bool have_file = false;
    int i = 1;
    // Repeated letters count towards the four pairs and the later value wins; a fifth pair is left
    // to the script.
    for (int n = 0; n < MAX_COMMON_OPTIONS && i < argc && is_common_option(argv[i]); n++) {
        // A letter that ends the command line gets an empty value, which -i, -f and -l refuse and
        // -h takes as no listing. The index then moves by one instead of two, so *script_start
        // never passes argc.
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        const char* why = read_common_option(argv[i][1], value, common, &have_if, &have_file);
        if (why != nullptr) {
            return common_failure(why);
        }
        i += i + 1 < argc ? 2 : 1;
    }
    *script_start = i;
    if (!have_if) {
        return common_failure("Failed to get iface");
    }
    if (!have_file) {
        return common_failure("Failed to get input file");
    }
    // Needs common->file, so it has to follow the check that -f was given.
    wlvcmd_classify_file(common);
    return 0;
}

bool wlvcmd_positional_form(int argc, char** argv, std::vector<std::string>* out)
{
    if (argc != 4 || argv[1][0] == '-' || strcmp(argv[2], MODE_COMMAND) != 0) {
        return false;
    }
    *out = {argv[0], "-i", argv[1], "-f", wlvcmd_vap_file_path(), "-h", "none", "-l", "none",
            "--START_CMD", std::string("--") + MODE_COMMAND, MODE_ATTRIBUTE, argv[3], "--END_CMD"};
    return true;
}

wlvcmd_read_result wlvcmd_read_option(const wlvcmd_table& table, wlvcmd_args* args, wlvcmd_option* opt)
{
    if (args->next >= args->argc) {
        return WLVCMD_READ_END;
    }
    const char* word = args->argv[args->next++];
    int index = strncmp(word, "--", 2) == 0 ? wlvcmd_find_name(table, word + 2) : -1;
    if (index < 0) {
        fprintf(stderr, "wlvcmd: unrecognized option '%s'\n", text_printable(word).c_str());
        return WLVCMD_READ_UNKNOWN;
    }
    opt->index = index;
    opt->value = nullptr;
    if (table.entries[static_cast<size_t>(index)].has_arg()) {
        if (args->next >= args->argc) {
            fprintf(stderr, "wlvcmd: option '%s' requires an argument\n", text_printable(word).c_str());
            return WLVCMD_READ_NO_VALUE;
        }
        // The next word is the value whatever it looks like, even when it starts with "--".
        opt->value = args->argv[args->next++];
    }
    return WLVCMD_READ_ENTRY;
}
