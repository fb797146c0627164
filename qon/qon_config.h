// Configuration of qon: defaults, the configuration file, the command line,
// the usage text and banner, and the decoded channel-rejection policy.
#ifndef QON_CONFIG_H
#define QON_CONFIG_H

#include <cstdio>

#include "qon_config_types.h"

#define QON_CONF_FILE "/etc/orv/qon.conf"
#define QON_SELDBG_DEFAULT_FILE "/tmp/qonseldebug.csv"

constexpr uint64_t QON_REJ_POLICY_DEFAULT = 0x1111111111111111ull;

// Every field of pconf to its default. Does not free seldbg_filename.
void qon_config_set_defaults(QON_CONFIG_T* pconf);

// Reads a configuration file: 1 when it was read (defaults first, then the
// file's keys), 0 when it could not be opened (pconf left as it was).
int qon_config_read_file(QON_CONFIG_T* pconf, const char* path);

// Applies the lines of an open configuration file to pconf.
void qon_config_parse_stream(QON_CONFIG_T* pconf, FILE* fp);

// Applies the command-line options. Returns -1 to go on with the start-up,
// or the exit status the process must end with (usage printed, or an error
// written to standard error).
int qon_parse_options(QON_CONFIG_T* pconf, int argc, char** argv);

// A dump asked for by the file without -i takes the -i file name.
// Returns 0 when the name cannot be allocated.
int qon_config_resolve_seldbg_file(QON_CONFIG_T* pconf);

void qon_print_usage(FILE* out);
void qon_print_banner(const QON_CONFIG_T* pconf);

// Decodes rej_policy_bitmask into rej_policy (one nibble per code).
void qon_decode_rej_policy(QON_CONFIG_T* pconf);

// 1 when rejection code `code` (0..16) applies under the decoded policy.
int qon_rejection_applies(const QON_CONFIG_T* pconf, int code);

// Wireless presence weight each counted AP adds on its channel.
double qon_get_wpf_weight(const QON_CONFIG_T* pconf);

#endif
