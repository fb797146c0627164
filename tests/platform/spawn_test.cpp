/*
 * Runs real programs such as sh, cat and printf through the spawn layer and checks what comes
 * back: output, wait status and errno. Most tests build a spawn_request with request() and hand it
 * to spawn_run, which also waits for the child. Those that need the child's handle or the fork
 * path start it themselves, then read its pipe to the end before reaping it. Statuses are raw wait
 * statuses, so they are decoded with the WIF macros, and a plain 0 means a normal exit with code
 * 0. Tests that change signal dispositions or the environment put them back, since the whole
 * process shares them.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "spawn_process.h"
#include "skip.h"

namespace {

// Fields not set here stay zero or null. Only the argv pointer is stored, so the caller's array
// must outlive the request.
spawn_request request(const char* const* argv, unsigned flags = SPAWN_CAPTURE_STDOUT)
{
    spawn_request req{};
    req.argv = argv;
    req.flags = flags;
    return req;
}

// Reads a started child's output to its end and reaps it.
std::string output_of(const spawn_child& child, int* status)
{
    std::string out;
    char buf[512];
    ssize_t n;
    // Reading comes before waiting: a child with more output than the pipe holds would block on
    // its write and never exit. The loop ends at end of file or on a read error.
    while ((n = read(child.stdout_fd, buf, sizeof(buf))) > 0) {
        out.append(buf, static_cast<size_t>(n));
    }
    close(child.stdout_fd);
    *status = spawn_wait(child.pid);
    return out;
}

// Starts the request as fork + exec and returns its output and status.
std::string run_forked(const spawn_request& req, const char* exec_failure_text, int* status)
{
    spawn_child child;
    *status = -1;
    // When the start fails, the status stays -1, which on Linux reads as neither an exit nor a
    // death by signal, so the callers' ASSERTs fail.
    if (spawn_start_forked(&req, exec_failure_text, &child) != 0) {
        return "";
    }
    return output_of(child, status);
}

// Runs argv and returns its output; the status goes to *status.
std::string run_capture(const char* const* argv, int* status)
{
    spawn_request req = request(argv);
    std::string out;
    *status = spawn_run(&req, &out);
    return out;
}

TEST(Spawn, ArgumentsReachTheProgramUnchanged)
{
    const char* marker = "/tmp/spawn_test_marker_should_not_exist";
    // A marker left by an earlier run would make the last check fail for the wrong reason.
    unlink(marker);
    std::string touch = std::string("$(touch ") + marker + ")";
    // printf repeats its format for every remaining argument, so each one comes back on its own
    // bracketed line and even the empty one shows as []. The \\n reaches printf as a backslash and
    // an n, which it turns into a newline itself.
    const char* const argv[] = {"printf", "[%s]\\n", "two words", touch.c_str(), "; exit 3",
                                "`id`", "'\"", "*", "", "a|b&c>d", "$HOME", nullptr};
    int status = 0;
    std::string out = run_capture(argv, &status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(out, "[two words]\n[" + touch + "]\n[; exit 3]\n[`id`]\n['\"]\n[*]\n[]\n[a|b&c>d]\n[$HOME]\n");
    EXPECT_NE(access(marker, F_OK), 0);
}

TEST(Spawn, AProgramCanRunUnderAnotherName)
{
    // The program reads back its own argument list: argv[0] is the short
    // name although the path is what ran.
    const char* const argv[] = {"short-name", "/proc/self/cmdline", nullptr};
    spawn_request req = request(argv);
    req.path = "/bin/cat";
    std::string out;
    int status = spawn_run(&req, &out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The length is given because the text holds NULs: 10 characters and a NUL, then 18 and a NUL,
    // make 30.
    EXPECT_EQ(out, std::string("short-name\0/proc/self/cmdline\0", 30));
}

TEST(Spawn, ExitCodesAreReportedAsExits)
{
    // 126 and 127 are also what shells use for commands they cannot run; coming from the program
    // itself they must still be plain exits. 255 is the largest code a wait status can hold.
    for (int code : {0, 1, 3, 126, 127, 255}) {
        std::string script = "exit " + std::to_string(code);
        const char* const argv[] = {"sh", "-c", script.c_str(), nullptr};
        spawn_request req = request(argv, 0);
        int status = spawn_run(&req, nullptr);
        ASSERT_TRUE(WIFEXITED(status)) << code;
        EXPECT_EQ(WEXITSTATUS(status), code);
    }
}

TEST(Spawn, DeathBySignalIsReportedAsSuch)
{
    for (int sig : {SIGTERM, SIGKILL, SIGINT, SIGPIPE}) {
        // $$ is the shell's own pid, so the spawned process itself dies and not a child of it.
        std::string script = "kill -" + std::to_string(sig) + " $$";
        const char* const argv[] = {"sh", "-c", script.c_str(), nullptr};
        spawn_request req = request(argv, 0);
        int status = spawn_run(&req, nullptr);
        ASSERT_TRUE(WIFSIGNALED(status)) << sig;
        EXPECT_FALSE(WIFEXITED(status));
        EXPECT_EQ(WTERMSIG(status), sig);
    }
}

TEST(Spawn, IgnoredSignalsAreNotPassedOn)
{
    // Daemons ignore SIGPIPE; their tools must not inherit that.
    struct sigaction ign {};
    struct sigaction old {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
    const char* const argv[] = {"sh", "-c", "kill -PIPE $$", nullptr};
    spawn_request req = request(argv, 0);
    int status = spawn_run(&req, nullptr);
    // Restored before the ASSERT, which would leave the test early and keep SIGPIPE ignored for
    // the tests after it.
    sigaction(SIGPIPE, &old, nullptr);
    // Had the shell inherited the ignored signal, the kill would have had no effect and the status
    // would be a normal exit.
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

TEST(Spawn, AMissingProgramIsNotStarted)
{
    // Some posix_spawn implementations succeed and let the child exit with 127 instead of
    // returning the error; the checks below cannot hold there.
    QON_SKIP_UNLESS(test_support::spawn_reports_exec_failures(), "posix_spawn reporting a program it cannot run");
    const char* const argv[] = {"spawn-test-no-such-program", nullptr};
    spawn_request req = request(argv, 0);
    errno = 0;
    EXPECT_EQ(spawn_run(&req, nullptr), -1);
    EXPECT_EQ(errno, ENOENT);
    const char* const abs[] = {"/nonexistent/prog", nullptr};
    req.argv = abs;
    spawn_child child;
    EXPECT_EQ(spawn_start(&req, &child), -1);
    EXPECT_EQ(errno, ENOENT);
    // A failed start leaves -1 in both fields, so neither can be taken for a real pid or
    // descriptor.
    EXPECT_EQ(child.pid, -1);
    EXPECT_EQ(child.stdout_fd, -1);
}

TEST(Spawn, AnExecFailureCanBeTheChildsOwn)
{
    // As fork + exec: the child says so on its standard error and exits 127.
    const struct {
        const char* program;
        const char* text;
        std::string out;
    } cases[] = {
        {"/nonexistent/prog", "failed execl /nonexistent/prog", "failed execl /nonexistent/prog"},
        {"spawn-test-no-such-program", nullptr, ""},
    };
    for (const auto& c : cases) {
        const char* const argv[] = {c.program, nullptr};
        // The failure text goes to standard error, so that stream has to join the captured pipe to
        // be seen. A null text must produce no output at all.
        spawn_request req = request(argv, SPAWN_CAPTURE_STDOUT | SPAWN_STDERR_TO_STDOUT);
        int status = -1;
        std::string out = run_forked(req, c.text, &status);
        ASSERT_TRUE(WIFEXITED(status)) << c.program;
        EXPECT_EQ(WEXITSTATUS(status), 127) << c.program;
        EXPECT_EQ(out, c.out);
    }
}

TEST(Spawn, ForkedChildrenGetTheSameStreamsAndSignals)
{
    // The fork path keeps what posix_spawn gives: arguments, default
    // dispositions, and the three streams on one pipe when asked.
    struct sigaction ign {};
    struct sigaction old {};
    ign.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ign, &old);
    // The second "sh" becomes $0 and "a b;c" becomes $1. The readlink test compares the link
    // targets of descriptors 0 and 1, which match when both are the same pipe, and only then
    // prints "same". The final kill checks that SIGPIPE is back at its default.
    const char* const argv[] = {"sh", "-c",
                                "echo \"$1\"; echo err >&2; [ \"$(readlink /proc/$$/fd/0)\" = \"$(readlink /proc/$$/fd/1)\" ] "
                                "&& echo same; kill -PIPE $$",
                                "sh", "a b;c", nullptr};
    spawn_request req = request(argv, SPAWN_CAPTURE_STDOUT | SPAWN_STDERR_TO_STDOUT | SPAWN_STDIN_TO_STDOUT);
    int status = -1;
    std::string out = run_forked(req, nullptr, &status);
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(out, "a b;c\nerr\nsame\n");
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGPIPE);
}

TEST(Spawn, BadRequestsAreRefused)
{
    // Two malformed requests: an argument list without a program name, and an environment entry
    // without an equals sign.
    const char* const empty[] = {nullptr};
    spawn_request req = request(empty, 0);
    errno = 0;
    EXPECT_EQ(spawn_run(&req, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    const char* const argv[] = {"true", nullptr};
    const char* const env[] = {"NOEQUALS", nullptr};
    req.argv = argv;
    req.env = env;
    EXPECT_EQ(spawn_run(&req, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Spawn, CapturesStdoutAndOptionallyStderr)
{
    const char* const argv[] = {"sh", "-c", "echo out; echo err >&2", nullptr};
    spawn_request req = request(argv, SPAWN_CAPTURE_STDOUT | SPAWN_STDERR_TO_STDOUT);
    std::string out;
    EXPECT_EQ(spawn_run(&req, &out), 0);
    // The order is fixed because one shell writes both lines in turn into the same pipe.
    EXPECT_EQ(out, "out\nerr\n");
}

TEST(Spawn, FeedsStandardInput)
{
    const char* const argv[] = {"cat", nullptr};
    // Larger than a pipe holds, so neither side may wait for the other.
    std::string data;
    // Numbered lines make lost, repeated or reordered blocks show up in the comparison.
    for (int i = 0; data.size() < 300000; i++) {
        data += "line " + std::to_string(i) + "\n";
    }
    spawn_request req = request(argv);
    req.stdin_data = data.data();
    req.stdin_len = data.size();
    std::string out;
    EXPECT_EQ(spawn_run(&req, &out), 0);
    EXPECT_EQ(out, data);
    // With a length of zero cat meets end of file at once. out still holds the previous 300000
    // bytes, so this run must also replace the old contents.
    req.stdin_data = "";
    req.stdin_len = 0;
    EXPECT_EQ(spawn_run(&req, &out), 0);
    EXPECT_EQ(out, "");
}

TEST(Spawn, AddsAndReplacesEnvironmentVariables)
{
    // The parent's value must be replaced and not merely joined by a second entry: grep counts the
    // matching entries, and the expected 1 rules out a duplicate.
    setenv("SPAWN_TEST_VAR", "old", 1);
    const char* const argv[] = {"sh", "-c", "echo \"$ACTION|$SPAWN_TEST_VAR|$MAC\"; env | grep -c '^SPAWN_TEST_VAR='", nullptr};
    const char* const env[] = {"ACTION=online", "SPAWN_TEST_VAR=new value", "MAC=00:11:22:33:44:55", nullptr};
    spawn_request req = request(argv);
    req.env = env;
    std::string out;
    EXPECT_EQ(spawn_run(&req, &out), 0);
    EXPECT_EQ(out, "online|new value|00:11:22:33:44:55\n1\n");
    unsetenv("SPAWN_TEST_VAR");
    EXPECT_EQ(getenv("ACTION"), nullptr);  // the caller's environment is untouched
}

// Descriptors of this process that a child would inherit.
std::set<std::string> inheritable_fds()
{
    // The three standard streams are always expected, whatever their flags are in this process.
    std::set<std::string> fds = {"0", "1", "2"};
    DIR* d = opendir("/proc/self/fd");
    int dfd = dirfd(d);
    while (struct dirent* e = readdir(d)) {
        int fd = atoi(e->d_name);
        // Skips "." and "..", the descriptor opendir itself uses for this listing, and whatever is
        // marked close-on-exec, since exec closes those.
        if (e->d_name[0] != '.' && fd != dfd && (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) {
            fds.insert(e->d_name);
        }
    }
    closedir(d);
    return fds;
}

TEST(Spawn, TheChildInheritsNoneOfTheLayersDescriptors)
{
    // $$ is the spawned shell's pid, so the listing shows the descriptors of that process.
    const char* const argv[] = {"sh", "-c", "ls /proc/$$/fd", nullptr};
    spawn_request req = request(argv);
    // One byte of input makes the request use standard input as well as the capture pipe.
    req.stdin_data = "x";
    req.stdin_len = 1;
    spawn_child child;
    ASSERT_EQ(spawn_start(&req, &child), 0);
    std::set<std::string> expected = inheritable_fds();
    int status = -1;
    std::string out = output_of(child, &status);
    EXPECT_EQ(status, 0);
    std::set<std::string> seen;
    // Takes one name per newline: for "0\n1\n2\n" pos goes 0, 2, 4 and then the search fails. Text
    // after the last newline would be ignored.
    for (size_t pos = 0, nl; (nl = out.find('\n', pos)) != std::string::npos; pos = nl + 1) {
        seen.insert(out.substr(pos, nl - pos));
    }
    EXPECT_EQ(seen, expected);
}

TEST(Spawn, CaptureIsBoundedAndTheChildStillEnds)
{
    // Writes more than SPAWN_CAPTURE_MAX. The excess must still be read and thrown away: if
    // reading stopped, head would block on a full pipe, and if the pipe were closed early, SIGPIPE
    // would kill it and the status would not be 0.
    const char* const argv[] = {"head", "-c", "1100000", "/dev/zero", nullptr};
    spawn_request req = request(argv);
    std::string out;
    EXPECT_EQ(spawn_run(&req, &out), 0);
    EXPECT_EQ(out.size(), static_cast<size_t>(SPAWN_CAPTURE_MAX));
}

}  // namespace
