// What the WAL's backend modules share.
#ifndef QON_WAL_BACKEND_H
#define QON_WAL_BACKEND_H

// Logs that a driver operation of a backend is not part of this build and
// returns the failure value the operation answers then: never success.
int qon_wal_not_available(const char* operation, int failure);

// Runs a wireless tool (found through the driver seam) with an argument
// vector: 1 for a normal exit with status 0, else 0 ("qon : system" when it
// could not be started).
int qon_wal_run_tool(const char* const* argv);

#endif
