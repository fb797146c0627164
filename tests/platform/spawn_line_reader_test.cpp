// The line reader on uloop, fed by real children through their pipes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "spawn_line_reader.h"
#include "spawn_process.h"

namespace {

// Every test gets its own event loop: uloop_init runs before the body and uloop_done after it, so
// watchers left by one test do not reach the next.
class SpawnLineReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(uloop_init(), 0); }
    void TearDown() override { uloop_done(); }
};

// Ties a reader, a watched process and the collected lines together, so that either callback can
// find the whole job from the one pointer it is given.
struct line_job {
    spawn_line_reader reader{};
    uloop_process proc{};
    std::vector<std::string> lines;
};

line_job* job_of(spawn_line_reader* r)
{
    return static_cast<line_job*>(r->data);
}

void collect_line(spawn_line_reader* r, char* line, size_t len)
{
    // The line must be NUL-terminated at len and hold no earlier NUL, or the two lengths differ.
    EXPECT_EQ(strlen(line), len);
    job_of(r)->lines.emplace_back(line, len);
}

line_job* job_of(uloop_process* p)
{
    // The process callback gets no user pointer, so the job is found by stepping back from its
    // proc member. This works only while proc is embedded by value in a line_job.
    return reinterpret_cast<line_job*>(reinterpret_cast<char*>(p) - offsetof(line_job, proc));
}

void job_exited(uloop_process* p, int)
{
    line_job* job = job_of(p);
    // The exit may be noticed before the pipe has been read empty, so the drain comes before the
    // stop. The second stop checks that stopping twice is accepted.
    spawn_line_reader_drain(&job->reader);
    spawn_line_reader_stop(&job->reader);
    spawn_line_reader_stop(&job->reader);
    uloop_end();
}

// Feeds `input` through cat and collects the lines the reader hands out.
std::vector<std::string> read_lines_of(const std::string& input)
{
    auto job = std::make_unique<line_job>();
    const char* const argv[] = {"cat", nullptr};
    spawn_request req{};
    req.argv = argv;
    req.flags = SPAWN_CAPTURE_STDOUT;
    req.stdin_data = input.data();
    req.stdin_len = input.size();
    spawn_child child;
    // EXPECT is used here because gtest's ASSERT macros return without a value and do not compile
    // in a function that returns one.
    EXPECT_EQ(spawn_start(&req, &child), 0);
    job->reader.on_line = collect_line;
    job->reader.data = job.get();
    EXPECT_EQ(spawn_line_reader_start(&job->reader, child.stdout_fd), 0);
    job->proc.pid = child.pid;
    job->proc.cb = job_exited;
    uloop_process_add(&job->proc);
    uloop_run();
    return job->lines;
}

TEST_F(SpawnLineReaderTest, HandsOutCompleteLines)
{
    // The limit is tested from both sides: 8191 characters are delivered, while 8192 or 30000 are
    // dropped whole and the following line still arrives intact. Text without a final newline is
    // never delivered.
    std::string max_line(8191, 'm');
    std::string too_long(8192, 't');
    std::string very_long(30000, 'v');
    const struct {
        std::string input;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {}},
        {"a\nb\n\nc\n", {"a", "b", "", "c"}},
        {"first\ntail without newline", {"first"}},
        {max_line + "\nnext\n", {max_line, "next"}},
        {too_long + "\nnext\n", {"next"}},
        {very_long + "\nafter\n" + very_long, {"after"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_lines_of(c.input), c.lines) << c.input.substr(0, 40);
    }
}

// Kept outside the test because both callbacks are plain functions without captures and could not
// reach a local variable.
uloop_timeout g_stop;

TEST_F(SpawnLineReaderTest, LetsTheLoopRunWhileAWriterNeverPauses)
{
    // `yes` keeps the pipe full for ever and each line takes its handler a
    // while, as publishing it would; the timer, armed once the lines flow,
    // must still get its turn.
    std::string text(1000, 'y');
    const char* const argv[] = {"yes", text.c_str(), nullptr};
    spawn_request req{};
    req.argv = argv;
    req.flags = SPAWN_CAPTURE_STDOUT;
    spawn_child child;
    ASSERT_EQ(spawn_start(&req, &child), 0);
    g_stop = uloop_timeout{};
    g_stop.cb = [](uloop_timeout*) { uloop_end(); };
    line_job job;
    job.reader.on_line = [](spawn_line_reader* r, char* line, size_t len) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        collect_line(r, line, len);
        // True only for the first line, so later lines do not push the 50 ms timer back.
        if (job_of(r)->lines.size() == 1) {
            uloop_timeout_set(&g_stop, 50);
        }
    };
    job.reader.data = &job;
    ASSERT_EQ(spawn_line_reader_start(&job.reader, child.stdout_fd), 0);
    uloop_run();
    EXPECT_FALSE(job.lines.empty());
    EXPECT_EQ(job.lines.front(), text);
    spawn_line_reader_stop(&job.reader);
    // The child would not end by itself and is not registered with uloop, so it is killed and
    // reaped here.
    kill(child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
}

TEST_F(SpawnLineReaderTest, DrainsWhatIsLeftWhenTheWriterEnds)
{
    // Lines written right before the exit are read by the drain, even when
    // the watcher never ran: the reader is started after the child ended.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    line_job job;
    job.reader.on_line = collect_line;
    job.reader.data = &job;
    std::string text;
    for (int i = 0; i < 100; i++) {
        text += "line " + std::to_string(i) + "\n";
    }
    // The text is 790 bytes (10 lines of 7 and 90 of 8), which fits in the pipe, so this write
    // cannot block although nobody is reading yet.
    ASSERT_EQ(write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // Closing the only write end lets the reader meet end of file after the last line.
    close(p[1]);
    ASSERT_EQ(spawn_line_reader_start(&job.reader, p[0]), 0);
    spawn_line_reader_drain(&job.reader);
    EXPECT_EQ(job.lines.size(), 100u);
    EXPECT_EQ(job.lines.back(), "line 99");
    spawn_line_reader_stop(&job.reader);
}

}  // namespace
