// The MQTT user name and password. They default to "root" and the Base64
// of the client id; an optional file of "user=" and "password=" lines sets
// them, so they never show in the process list. The file must not be
// readable by others.
#ifndef ZEQAC_CREDENTIALS_H
#define ZEQAC_CREDENTIALS_H

#include <string>

struct zeqac_credentials {
    std::string user;
    std::string password;
};

// The defaults for the client id.
zeqac_credentials zeqac_default_credentials(const std::string& client_id);

// Applies the settings of a file's text to *creds: "user=VALUE" and
// "password=VALUE" lines (the value is the rest of the line), blank lines
// and "#" comment lines. Returns false with *error naming the line for
// anything else; *creds is then unchanged.
bool zeqac_parse_credentials(const std::string& text, zeqac_credentials* creds, std::string* error);

// The defaults, then the file at `path` when it exists. Returns false with
// *error set when the file cannot be read, is not a regular file, is
// readable by others or holds a bad line.
bool zeqac_load_credentials(const char* path, const std::string& client_id, zeqac_credentials* creds,
                            std::string* error);

#endif
