// Entry and lifecycle of the qon daemon.
#ifndef QON_H
#define QON_H

#include "qon_types.h"

// The start-up sequence of the daemon; returns the process exit status.
int qon_main(int argc, char** argv);

// Opens the daemon's descriptors and discovers its radios: 1 on success.
int qon_init();

// Detaches from the terminal unless already a daemon (parent is init). The
// parent process exits 0; a failed fork exits 1.
void qon_daemonize();

#endif
