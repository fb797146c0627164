/*
 * Turns UCI configuration text into a package of sections and options. ucicfg_load builds the
 * path, reads the file into memory and passes the text to ucicfg_parse, which loops:
 * read_statement splits off one statement as words, run_statement picks the handler by the first
 * word, and the handler updates the package. A parser record carries the read position, the line
 * number and the current section between these steps. A syntax error is worded by fail, and the
 * failure then travels up to ucicfg_parse, which empties the sections.
 */
#include "ucicfg.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Configuration files are small; anything larger is not one.
constexpr size_t kMaxFileSize = 1 << 20;

// Quotes and escapes are already resolved in text; line is where the word began, so an error in a
// statement that spans lines names its first line.
struct word {
    std::string text;
    int line;
};

// State of one ucicfg_parse call. current is null until the first config statement and points into
// pkg->sections; adding a section can move the elements, so on_config sets it again after each
// push_back.
struct parser {
    const char* p;
    const char* end;
    int line;
    ucicfg_package* pkg;
    ucicfg_section* current;
    std::string* error;
};

__attribute__((format(printf, 3, 4))) int fail(parser* ps, int line, const char* fmt, ...)
{
    if (ps->error != nullptr) {
        char msg[256];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(msg, sizeof(msg), fmt, ap);
        va_end(ap);
        // Holds the longest result uncut: 5 characters of "line ", up to 11 for the number, 2 for
        // ": " and 255 of msg make 273.
        char full[300];
        snprintf(full, sizeof(full), "line %d: %s", line, msg);
        *ps->error = full;
    }
    return -1;
}

bool is_blank(char c)
{
    // Counting the carriage return as blank lets files with CRLF line ends parse like those with
    // LF.
    return c == ' ' || c == '\t' || c == '\r';
}

// Names of packages, section types, sections and options.
bool is_valid_name(const std::string& s)
{
    if (s.empty()) {
        return false;
    }
    // unsigned char keeps bytes above 127 from reaching isalnum as negative values, which it does
    // not accept.
    for (unsigned char c : s) {
        if (!(isalnum(c) || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

// Reads a quoted piece after its opening quote; backslash escapes only in
// double quotes.
int read_quoted(parser* ps, char quote, std::string* out)
{
    // An unterminated quote runs to the end of the text, so the error names the line where it
    // opened.
    int start_line = ps->line;
    while (ps->p < ps->end) {
        char c = *ps->p++;
        if (c == quote) {
            return 0;
        }
        // A backslash before a line end keeps the newline here, unlike outside quotes, where both
        // vanish.
        if (c == '\\' && quote == '"' && ps->p < ps->end) {
            c = *ps->p++;
        }
        if (c == '\n') {
            ps->line++;
        }
        *out += c;
    }
    return fail(ps, start_line, "unterminated %s quote", quote == '"' ? "double" : "single");
}

// One word: bare and quoted pieces up to a blank or the end of the line.
int read_word(parser* ps, word* w)
{
    w->line = ps->line;
    while (ps->p < ps->end && !is_blank(*ps->p) && *ps->p != '\n') {
        char c = *ps->p++;
        if (c == '\'' || c == '"') {
            if (read_quoted(ps, c, &w->text) != 0) {
                return -1;
            }
            // The word goes on until a blank, so ab'c d'e gives the single word abc de.
            continue;
        }
        if (c == '\\' && ps->p < ps->end) {
            c = *ps->p++;
            if (c == '\n') {  // a continued line
                ps->line++;
                continue;
            }
        }
        w->text += c;
    }
    return 0;
}

// The words of the next statement (empty at the end of the text).
int read_statement(parser* ps, std::vector<word>* words)
{
    words->clear();
    while (ps->p < ps->end) {
        char c = *ps->p;
        if (is_blank(c)) {
            ps->p++;
        } else if (c == '\n') {
            ps->p++;
            ps->line++;
            // Blank and comment lines leave words empty, so reading goes on; a line end closes a
            // statement only after at least one word.
            if (!words->empty()) {
                return 0;
            }
        } else if (c == '\\' && ps->p + 1 < ps->end && ps->p[1] == '\n') {
            ps->p += 2;  // a continued line
            ps->line++;
        } else if (c == '#') {
            // The newline stays unread for the branch above, which counts it and ends the
            // statement. A # inside a word does not get here, so a#b is one word.
            while (ps->p < ps->end && *ps->p != '\n') {
                ps->p++;
            }
        } else {
            word w;
            if (read_word(ps, &w) != 0) {
                return -1;
            }
            // A quoted empty word counts too, so option x '' has three words and sets an empty
            // value.
            words->push_back(std::move(w));
        }
    }
    return 0;
}

// An empty name finds nothing, so each unnamed config statement starts its own section.
ucicfg_section* find_section(ucicfg_package* pkg, const std::string& name)
{
    if (name.empty()) {
        return nullptr;
    }
    return const_cast<ucicfg_section*>(ucicfg_section_find(pkg, name.c_str()));
}

ucicfg_option* find_option(ucicfg_section* sec, const std::string& name)
{
    for (ucicfg_option& o : sec->options) {
        if (o.name == name) {
            return &o;
        }
    }
    return nullptr;
}

// Checks the form but stores nothing; the package name comes from ucicfg_load.
int on_package(parser* ps, const std::vector<word>& w)
{
    if (w.size() != 2 || !is_valid_name(w[1].text)) {
        return fail(ps, w[0].line, "package needs one name");
    }
    return 0;
}

int on_config(parser* ps, const std::vector<word>& w)
{
    if (w.size() < 2 || w.size() > 3) {
        return fail(ps, w[0].line, "config needs a type and an optional name");
    }
    if (!is_valid_name(w[1].text)) {
        return fail(ps, w[0].line, "invalid section type");
    }
    std::string name = w.size() == 3 ? w[2].text : std::string();
    if (w.size() == 3 && !is_valid_name(name)) {
        return fail(ps, w[0].line, "invalid section name");
    }
    // A repeated name makes the earlier section current again; it keeps its first type, and the
    // type given here is dropped.
    ps->current = find_section(ps->pkg, name);
    if (ps->current == nullptr) {
        ps->pkg->sections.push_back(ucicfg_section{w[1].text, name, {}});
        ps->current = &ps->pkg->sections.back();
    }
    return 0;
}

// Checks an option or list statement; returns its option record, created
// when new.
ucicfg_option* option_for(parser* ps, const std::vector<word>& w)
{
    if (ps->current == nullptr) {
        fail(ps, w[0].line, "%s outside a section", w[0].text.c_str());
        return nullptr;
    }
    if (w.size() != 3) {
        fail(ps, w[0].line, "%s needs a name and a value", w[0].text.c_str());
        return nullptr;
    }
    if (!is_valid_name(w[1].text)) {
        fail(ps, w[0].line, "invalid option name");
        return nullptr;
    }
    ucicfg_option* opt = find_option(ps->current, w[1].text);
    if (opt == nullptr) {
        ps->current->options.push_back(ucicfg_option{w[1].text, false, {}, {}});
        opt = &ps->current->options.back();
    }
    return opt;
}

int on_option(parser* ps, const std::vector<word>& w)
{
    ucicfg_option* opt = option_for(ps, w);
    if (opt == nullptr) {
        return -1;
    }
    // Replaces whatever the option held: list a 1 followed by option a 2 leaves the single string
    // 2.
    opt->is_list = false;
    opt->values.clear();
    opt->value = w[2].text;
    return 0;
}

int on_list(parser* ps, const std::vector<word>& w)
{
    ucicfg_option* opt = option_for(ps, w);
    if (opt == nullptr) {
        return -1;
    }
    if (!opt->is_list) {
        // A list added to a string option keeps the string as its first value.
        opt->values.clear();
        // A record just made by option_for also has an empty value and adds no first entry. After
        // option a x, list a y gives the values x and y.
        if (!opt->value.empty()) {
            opt->values.push_back(std::move(opt->value));
        }
        opt->value.clear();
        opt->is_list = true;
    }
    opt->values.push_back(w[2].text);
    return 0;
}

struct keyword {
    const char* name;
    int (*handler)(parser* ps, const std::vector<word>& w);
};

const keyword kKeywords[] = {
    {"package", on_package},
    {"config", on_config},
    {"option", on_option},
    {"list", on_list},
};

// w must hold at least one word; ucicfg_parse returns on an empty statement before calling this.
int run_statement(parser* ps, const std::vector<word>& w)
{
    for (const keyword& k : kKeywords) {
        if (w[0].text == k.name) {
            return k.handler(ps, w);
        }
    }
    return fail(ps, w[0].line, "unknown keyword");
}

}  // namespace

const char* ucicfg_dir(void)
{
    const char* dir = getenv("UCI_CONFIG_DIR");
    return dir != nullptr && dir[0] != '\0' ? dir : UCICFG_DEFAULT_DIR;
}

int ucicfg_parse(const char* text, size_t len, ucicfg_package* pkg, std::string* error)
{
    pkg->sections.clear();
    parser ps{text, text + len, 1, pkg, nullptr, error};
    std::vector<word> words;
    for (;;) {
        if (read_statement(&ps, &words) != 0) {
            break;
        }
        // No words without an error means the end of the text, so this is the only successful way
        // out.
        if (words.empty()) {
            return 0;
        }
        if (run_statement(&ps, words) != 0) {
            break;
        }
    }
    pkg->sections.clear();
    return -1;
}

int ucicfg_load(const char* name, ucicfg_package* pkg, std::string* error)
{
    std::string dummy;
    std::string* err = error != nullptr ? error : &dummy;
    pkg->name.clear();
    pkg->sections.clear();
    // A valid name has no slash or dot, so the path built below names a direct entry of the
    // directory.
    if (name == nullptr || !is_valid_name(name)) {
        *err = "invalid package name";
        return -1;
    }
    std::string path = std::string(ucicfg_dir()) + "/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *err = path + ": " + strerror(errno);
        return -1;
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    // Stops once the text has passed the limit instead of reading a huge file to its end; the size
    // check below then reports it.
    while ((n = read(fd, buf, sizeof(buf))) > 0 && text.size() <= kMaxFileSize) {
        text.append(buf, static_cast<size_t>(n));
    }
    // close may change errno, so the value left by read is kept first.
    int saved = errno;
    close(fd);
    if (n < 0) {
        *err = path + ": " + strerror(saved);
        return -1;
    }
    if (text.size() > kMaxFileSize) {
        *err = path + ": file too large";
        return -1;
    }
    if (ucicfg_parse(text.data(), text.size(), pkg, err) != 0) {
        *err = path + ": " + *err;
        return -1;
    }
    pkg->name = name;
    return 0;
}

const ucicfg_section* ucicfg_section_find(const ucicfg_package* pkg, const char* name)
{
    for (const ucicfg_section& s : pkg->sections) {
        // Skipping unnamed sections keeps an empty name from matching the first of them.
        if (!s.name.empty() && s.name == name) {
            return &s;
        }
    }
    return nullptr;
}

const char* ucicfg_option_string(const ucicfg_section* sec, const char* name)
{
    for (const ucicfg_option& o : sec->options) {
        if (o.name == name) {
            // The pointer refers to the option's own string, so it lasts only until that option is
            // changed or destroyed.
            return o.is_list ? nullptr : o.value.c_str();
        }
    }
    return nullptr;
}
