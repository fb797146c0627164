// Interface names that come from configuration (files, uci, command lines).
#ifndef PLATFORM_IFNAME_H
#define PLATFORM_IFNAME_H

// A name is accepted when it could be a kernel interface name and cannot
// change a path or a command line: 1..15 characters, no '/', no white space,
// no control characters, and not "." or "..".
bool ifname_is_valid(const char* name);

#endif
