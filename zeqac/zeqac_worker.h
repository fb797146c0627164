// Worker processes: each message from the broker starts one zeqapi with
// the message's JSON text; the first line it writes is a topic, every
// later line is published there.
#ifndef ZEQAC_WORKER_H
#define ZEQAC_WORKER_H

#include <string>

// Starts "zeqapi mqtt JSON" with its standard output and error on a pipe
// that the event loop reads. 0, or -1 when it could not be started (said
// on standard error; the message is dropped).
int zeqac_worker_start(const std::string& input);

// At shutdown: stops reading every worker and forgets it; the processes
// run on.
void zeqac_worker_forget_all(void);

#endif
