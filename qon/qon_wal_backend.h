// What the WAL's backend modules share.
#ifndef QON_WAL_BACKEND_H
#define QON_WAL_BACKEND_H

#include <cstdint>
#include <string>

#include "qon_types.h"

// Runs a wireless tool (found through the driver seam) with an argument
// vector: 1 for a normal exit with status 0, else 0 ("qon : system" when it
// could not be started).
int qon_wal_run_tool(const char* const* argv);

// The command line of a tool's argument vector, for log lines (at most
// 1023 characters).
std::string qon_wal_tool_cmdline(const char* const* argv);

// Empties the three band channel lists of a radio; the lists up to
// last_band get their band value in every entry and their channel controls
// reset (not excluded, no usability ceiling). The candidate marks stay:
// the channel discovery that follows replaces them all at once, so a
// request's radio lookup meanwhile still finds the radio.
void qon_wal_clear_band_lists(QON_INFO_T* pqon, int32_t last_band);

#endif
