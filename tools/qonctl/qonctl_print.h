// What qonctl shows of a reply: a table for people, one JSON object for
// scripts. Text from the air (SSIDs) is printed escaped.
#ifndef QONCTL_PRINT_H
#define QONCTL_PRINT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "qonctl_wire.h"

// The meaning of a reply status, and the exit status that stands for it.
struct qonctl_status_info {
    uint8_t status;
    int exit_status;
    const char* text;
};
const qonctl_status_info& qonctl_status(uint8_t status);

// Exit statuses of qonctl's own failures.
constexpr int QONCTL_EXIT_USAGE = 2;
constexpr int QONCTL_EXIT_NO_REPLY = 8;
constexpr int QONCTL_EXIT_FAILED = 9;

void qonctl_print_text(FILE* out, const qonctl_reply& reply);
void qonctl_print_json(FILE* out, const char* command, const qonctl_reply& reply);

#endif
