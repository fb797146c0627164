// zeqac's command line: usage, version, refusals, and the checks made
// before it would daemonise.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using test_support::run_program;
using test_support::run_result;
using test_support::temp_dir;

// Runs the zeqac program as a child process and compares its exit status and messages with exact
// expected text. A table of argument lists covers the answers that depend on the command line
// alone. The tests after it point ZEQAC_CONF at a file made in a temporary directory and expect
// the start to be refused because of it.
const std::string kUsage = std::string("Usage: ") + ZEQAC_BIN +
                           " [options]\nOptions:\n -d:\t\t\tDaemonize program\n"
                           " -l <level>:\tLog output level (default: 3)\n"
                           " -b <name>:\tmqtt  borker name (default: localhost)\n"
                           " -p <port>:\tmqtt  borker port (default: 1883)\n"
                           " -i <id>:\t\tmqtt  client id\n"
                           " -S:\t\t\tUse stderr instead of syslog for log messages\n"
                           " -v:\t\t\tDump version\n\n";

struct cli_case {
    const char* name;
    // Without the program name: the test body puts ZEQAC_BIN in front.
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

class zeqac_cli : public ::testing::TestWithParam<cli_case> {};

TEST_P(zeqac_cli, answers)
{
    const cli_case& c = GetParam();
    std::vector<std::string> argv = {ZEQAC_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    run_result r = run_program(argv);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

// Rows with "-i x" supply a client id, so the refusal comes from the option under test and not
// from a missing id. "18x3" begins with digits, so a conversion that stops at the first other
// character would accept it as 18; the whole value has to be a number.
INSTANTIATE_TEST_SUITE_P(
    zeqac, zeqac_cli,
    ::testing::Values(
        cli_case{"no_options", {}, 1, "", kUsage},
        cli_case{"no_client_id_reported_before_daemonising", {"-d", "-S"}, 1, "", kUsage},
        cli_case{"version", {"-v"}, 0, std::string(ZEQAC_BIN) + " 1.0\n", ""},
        cli_case{"c_is_usage", {"-c", "-i", "x"}, 1, "", kUsage},
        cli_case{"broker_0_refused", {"-b", "0", "-i", "x"}, 1, "", "Invalid mqtt borker name.\n" + kUsage},
        cli_case{"level_not_a_number", {"-l", "loud", "-i", "x"}, 1, "", kUsage},
        cli_case{"port_not_a_number", {"-p", "18x3", "-i", "x"}, 1, "", kUsage},
        cli_case{"unknown_option", {"-x", "-i", "x"}, 1, "",
                 std::string(ZEQAC_BIN) + ": invalid option -- 'x'\n" + kUsage},
        cli_case{"missing_value", {"-i"}, 1, "",
                 std::string(ZEQAC_BIN) + ": option requires an argument -- 'i'\n" + kUsage}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(zeqac_cli_conf, unusable_credentials_file_stops_the_start)
{
    temp_dir dir;
    std::string conf = dir.write_file("zeqac.conf", "user=u\npassword=p\n");
    chmod(conf.c_str(), 0644);
    // Although -d is given, the caller still gets status 1 and the message on stderr, which holds
    // only if the file is checked before the program detaches.
    run_result r = run_program({ZEQAC_BIN, "-d", "-S", "-i", "x"}, {"ZEQAC_CONF=" + conf});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, std::string(ZEQAC_BIN) + ": " + conf + ": readable by others (chmod o-rwx)\n");
}

TEST(zeqac_cli_conf, fifo_stops_the_start_at_once)
{
    // Nobody writes to it: opening it for reading must not wait for a writer.
    temp_dir dir;
    std::string conf = dir.path() + "/zeqac.conf";
    // Mode 0600 rules out a refusal over permissions, leaving the file type as the reason.
    ASSERT_EQ(mkfifo(conf.c_str(), 0600), 0);
    run_result r = run_program({ZEQAC_BIN, "-S", "-i", "x"}, {"ZEQAC_CONF=" + conf});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, std::string(ZEQAC_BIN) + ": " + conf + ": not a regular file\n");
}

TEST(zeqac_cli_conf, bad_line_stops_the_start)
{
    temp_dir dir;
    std::string conf = dir.write_file("zeqac.conf", "user=u\nport=1\n");
    chmod(conf.c_str(), 0600);
    run_result r = run_program({ZEQAC_BIN, "-S", "-i", "x"}, {"ZEQAC_CONF=" + conf});
    EXPECT_EQ(r.exit_status, 1);
    // Lines count from 1, and the valid user= line before the bad one doesn't save the start.
    EXPECT_EQ(r.err, std::string(ZEQAC_BIN) + ": " + conf + ": line 2: not a user= or password= setting\n");
}

}  // namespace
