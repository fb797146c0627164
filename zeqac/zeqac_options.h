// zeqac's command line.
#ifndef ZEQAC_OPTIONS_H
#define ZEQAC_OPTIONS_H

#include <string>

#define ZEQAC_VERSION "1.0"

struct zeqac_options {
    bool daemonize = false;
    bool use_stderr = false;
    int level = 3;
    std::string broker = "localhost";
    int port = 1883;
    bool have_id = false;
    std::string client_id;
};

enum { ZEQAC_OPTIONS_RUN = -1 };

// Reads the options into *opts. Returns ZEQAC_OPTIONS_RUN to go on, or the
// status to exit with after -v, a bad option or a missing client id (the
// usage text is printed then).
int zeqac_parse_options(int argc, char** argv, zeqac_options* opts);

#endif
