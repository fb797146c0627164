// zeqstaroam as it ships, except that its waits are written to the command
// log named by $STAROAM_SLEEP_LOG instead of being slept: tests see them in
// order with the commands and need not sit them out.
#include <stdlib.h>

#include <string>

#include "fake_commands.h"
#include "staroam.h"
#include "staroam_sys.h"

namespace {

std::string sleep_log;

void record_sleep(int seconds)
{
    log_sleep(sleep_log, seconds);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* log = getenv("STAROAM_SLEEP_LOG");
    if (log != nullptr) {
        sleep_log = log;
        staroam_set_sleep(record_sleep);
    }
    return staroam_main(argc, argv);
}
