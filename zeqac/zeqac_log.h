// zeqac's diagnostics: levels 0 (critical) to 4 (debug), to syslog or to
// standard error. Format strings are literals; topics, payloads and ids
// from the network go in as arguments, made printable (platform/textesc).
#ifndef ZEQAC_LOG_H
#define ZEQAC_LOG_H

enum { ZEQAC_LOG_MAX_LEVEL = 4, ZEQAC_LOG_DEFAULT_LEVEL = 3 };

// Opens the log: syslog (identity "zeqac-1.0", facility daemon) or, with
// use_stderr, standard error.
void zeqac_log_open(bool use_stderr);
void zeqac_log_close(void);

// The effective level: values above 4, and negative ones, act as 4.
void zeqac_log_set_level(int level);
int zeqac_log_level(void);

// Emitted when level <= the effective level.
void zeqac_log(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

#endif
