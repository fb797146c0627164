// Skipping a test where the system lacks what it needs, with the reason in
// the test's output (ctest counts it as skipped, never as passed).
#ifndef TESTS_SUPPORT_SKIP_H
#define TESTS_SUPPORT_SKIP_H

#include <gtest/gtest.h>
#include <linux/netlink.h>

#include "test_support.h"

// QON_SKIP_UNLESS(test_support::proc_names_programs(), "/proc/PID/exe naming the program")
#define QON_SKIP_UNLESS(available, what)                                                  \
    if (!(available)) {                                                                   \
        GTEST_SKIP() << "skipped: needs " what ", which this system does not offer"        \
                        " (user-mode emulation lacks it)";                                \
    }

// The simulator and the driver seam speak over NETLINK_USERSOCK sockets.
#define QON_SKIP_WITHOUT_USERSOCK()                                                       \
    QON_SKIP_UNLESS(test_support::netlink_protocol_available(NETLINK_USERSOCK),           \
                    "NETLINK_USERSOCK sockets (the simulator's driver seam)")

#endif
