// Becoming a daemon the way the router daemons do: clear the file mode
// mask, fork (the parent ends with status 0), start a new session, ignore
// SIGHUP, fork again. A failed fork is reported ("fork error:") and the
// program goes on in the foreground; SIGCHLD is left alone, so the daemon
// still learns how its children ended.
#ifndef PLATFORM_DAEMON_H
#define PLATFORM_DAEMON_H

void daemon_detach();

#endif
