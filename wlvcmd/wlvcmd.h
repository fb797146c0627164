// wlvcmd: sends nl80211 vendor commands described by an XML command file (and
// the built-in parameter commands) to the driver and prints its replies.
#ifndef WLVCMD_H
#define WLVCMD_H

// The whole program; returns its exit value (0, -2 for set-up failures,
// -95 when the last command could not be built, or the last send's result).
int wlvcmd_main(int argc, char** argv);

#endif
