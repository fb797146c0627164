/*
 * Works out the MQTT login: defaults derived from the client id, overridden by what an optional
 * settings file holds. zeqac_load_credentials fills in the defaults, read_conf opens, checks and
 * reads the file, and zeqac_parse_credentials applies it line by line through the kSettings table.
 * A missing file is no error and leaves the defaults; a file that is there but refused makes the
 * load fail.
 */
#include "zeqac_credentials.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base64.h"

namespace {

// Far beyond two settings; a larger file is not one of ours.
constexpr size_t kMaxFileSize = 64 * 1024;

// Ties a key to the member it sets, so a new setting needs just another row in kSettings.
struct setting {
    const char* key;
    std::string zeqac_credentials::*field;
};

constexpr setting kSettings[] = {
    {"user", &zeqac_credentials::user},
    {"password", &zeqac_credentials::password},
};

// Sets the field that `line` names. False for an unknown key.
bool apply_line(const std::string& line, zeqac_credentials* creds)
{
    // Splits at the first '=' only: "password=a=b" sets "a=b". Spaces are kept, so "user =x" has
    // the unknown key "user ".
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
        return false;
    }
    std::string key = line.substr(0, eq);
    for (const setting& s : kSettings) {
        if (key == s.key) {
            creds->*s.field = line.substr(eq + 1);
            return true;
        }
    }
    return false;
}

bool read_all(int fd, std::string* text)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        text->append(buf, static_cast<size_t>(n));
        // Tested after the append, so the text may pass the limit by part of one buffer before it
        // is refused; errno is set because read_conf builds its message from it.
        if (text->size() > kMaxFileSize) {
            errno = EFBIG;
            return false;
        }
    }
}

// The file's text. False with *error set when it may not or cannot be
// used; *missing tells a file that is not there.
bool read_conf(const char* path, std::string* text, bool* missing, std::string* error)
{
    *missing = false;
    // Without blocking: a FIFO (or a device) there must not stop start-up;
    // it is refused below as no regular file.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            *missing = true;
            return true;
        }
        *error = std::string(path) + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = false;
    // Checks the open descriptor, not the path, so the file checked is the file read even if the
    // path is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        *error = std::string(path) + ": " + strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        *error = std::string(path) + ": not a regular file";
    } else if ((st.st_mode & S_IROTH) != 0) {
        *error = std::string(path) + ": readable by others (chmod o-rwx)";
    } else if (!read_all(fd, text)) {
        *error = std::string(path) + ": " + strerror(errno);
    } else {
        ok = true;
    }
    close(fd);
    return ok;
}

}  // namespace

zeqac_credentials zeqac_default_credentials(const std::string& client_id)
{
    return zeqac_credentials{"root", base64_encode(client_id.data(), client_id.size())};
}

bool zeqac_parse_credentials(const std::string& text, zeqac_credentials* creds, std::string* error)
{
    // Starts from the present values, so a file with only a password line keeps the user name.
    zeqac_credentials parsed = *creds;
    size_t start = 0;
    for (int number = 1; start < text.size(); number++) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        // A last line without a newline puts start one past the size, which ends the loop.
        start = end + 1;
        // Lets files with CRLF line ends work; otherwise the CR would become part of the value.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (!apply_line(line, &parsed)) {
            *error = "line " + std::to_string(number) + ": not a user= or password= setting";
            return false;
        }
    }
    *creds = parsed;
    return true;
}

bool zeqac_load_credentials(const char* path, const std::string& client_id, zeqac_credentials* creds,
                            std::string* error)
{
    *creds = zeqac_default_credentials(client_id);
    std::string text;
    bool missing = false;
    if (!read_conf(path, &text, &missing, error)) {
        return false;
    }
    if (missing) {
        return true;
    }
    std::string line_error;
    if (!zeqac_parse_credentials(text, creds, &line_error)) {
        *error = std::string(path) + ": " + line_error;
        return false;
    }
    return true;
}
