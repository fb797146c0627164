// Worker processes: each message from the broker starts one zeqapi with
// the message's JSON text; the first line it writes is a topic, every
// later line is published there.
//
// At most zeqac_worker_limit() workers run at once; later messages wait in
// a bounded queue and start as workers end. While the broker connection
// has too much output waiting, no worker's pipe is read, so workers block
// on their pipes instead of filling memory.
#ifndef ZEQAC_WORKER_H
#define ZEQAC_WORKER_H

#include <cstddef>
#include <string>

enum { ZEQAC_WORKERS_DEFAULT = 32, ZEQAC_WORKERS_MAX = 1024, ZEQAC_WORKERS_WAITING = 256 };

// $ZEQAC_MAX_WORKERS when it is a whole number from 1 to 1024, else 32.
size_t zeqac_worker_limit(void);

// Whether a worker input of this many bytes fits one argument of a
// program (the kernel's limit on an argument, its NUL included).
bool zeqac_worker_input_fits(size_t len);

// Starts "zeqapi mqtt JSON" with its standard input, output and error on
// one pipe that uloop reads, or queues the input while the limit is
// reached. 0, or -1 when it was dropped (queue full, or no child could be
// made; said on standard error or in the log).
int zeqac_worker_start(const std::string& input);

// Stops reading every worker's output (the broker connection is behind)
// or reads on. Each worker's first stop is logged.
void zeqac_worker_throttle(bool on);

// At shutdown: ends every worker still running (SIGTERM), forgets the
// waiting inputs.
void zeqac_worker_stop_all(void);

#endif
