/*
 * Tests csicap at two levels: its functions for opening the output, copying one block and building
 * paths are called directly, and the built program is run as a child process. WIFISIM_DIR points
 * the program at a made-up debugfs tree or a running simulator; SIGINT then stops it, and its exit
 * status and output file are checked. Those files land in /tmp, so interface names carry the
 * process ID and the tests delete the files themselves.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "csicap.h"
#include "skip.h"
#include "test_support.h"
#include "wifisim_client.h"

namespace {

using test_support::child_process;
using test_support::eventually;
using test_support::run_program;
using test_support::run_result;
using test_support::temp_dir;

off_t file_size(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 ? st.st_size : -1;
}

// An input file holding `len` bytes of `fill`.
int input_with(const temp_dir& dir, size_t len, char fill)
{
    std::string path = dir.write_file("in", std::string(len, fill));
    return open(path.c_str(), O_RDONLY);
}

std::string read_at(const std::string& path, off_t pos, size_t len)
{
    std::string out(len, '\0');
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t n = pread(fd, out.data(), len, pos);
    close(fd);
    // A short read shrinks the result: asking for 20 bytes of a 10-byte file gives 10, and a
    // failed open or read gives an empty string.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// How many bytes of `text` equal `c` (keeps failure output short).
size_t count_of(const std::string& text, char c)
{
    return static_cast<size_t>(std::count(text.begin(), text.end(), c));
}

// ---------------------------------------------------------------- ring rule

struct ring_case {
    const char* name;
    off_t start;         // write position of the output before the block
    size_t block;        // bytes the driver hands over
    off_t expect_at;     // where the block must land
};

class ring_rule : public ::testing::TestWithParam<ring_case> {};

// Copies one block with the write position at start and checks where it landed. A block that would
// end past CSICAP_RING_SIZE goes to offset 0 instead; one that ends exactly there is still
// appended.
TEST_P(ring_rule, places_block)
{
    const ring_case& c = GetParam();
    temp_dir dir;
    int in = input_with(dir, c.block, 'B');
    std::string out_path = dir.path() + "/out.bin";
    int out = csicap_open_output(out_path.c_str());
    ASSERT_GE(out, 0);
    // A sparse file stands for the megabytes copied before.
    ASSERT_EQ(ftruncate(out, c.start), 0);
    // ftruncate leaves the file offset alone, so the position has to be moved separately.
    ASSERT_EQ(lseek(out, c.start, SEEK_SET), c.start);

    EXPECT_EQ(csicap_copy_block(in, out), 0);
    // The hole reads back as zero bytes, so only a block written whole at expect_at gives the full
    // count.
    EXPECT_EQ(count_of(read_at(out_path, c.expect_at, c.block), 'B'), c.block);
    EXPECT_LE(file_size(out), CSICAP_RING_SIZE);
    close(in);
    close(out);
}

// A 4096-byte block from size - 4096 ends at the limit and stays; from size - 4095 it ends one
// byte past and wraps. Row names become part of the test names, so they must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    table, ring_rule,
    ::testing::Values(ring_case{"empty_file", 0, 4096, 0},
                      ring_case{"ends_exactly_at_8MiB_appended", CSICAP_RING_SIZE - 4096, 4096, CSICAP_RING_SIZE - 4096},
                      ring_case{"one_byte_past_wraps", CSICAP_RING_SIZE - 4095, 4096, 0},
                      ring_case{"short_block_at_the_end_appended", CSICAP_RING_SIZE - 100, 100, CSICAP_RING_SIZE - 100},
                      ring_case{"full_file_wraps", CSICAP_RING_SIZE, 1, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(copy_block, empty_read_writes_nothing)
{
    temp_dir dir;
    int in = input_with(dir, 0, 'x');
    int out = csicap_open_output((dir.path() + "/out.bin").c_str());
    EXPECT_EQ(csicap_copy_block(in, out), 0);
    EXPECT_EQ(file_size(out), 0);
    close(in);
    close(out);
}

TEST(copy_block, takes_at_most_one_block_per_read)
{
    temp_dir dir;
    int in = input_with(dir, 5000, 'z');
    int out = csicap_open_output((dir.path() + "/out.bin").c_str());
    // The 5000 bytes take two calls, 4096 and then the remaining 904. Both descriptors keep their
    // offsets, so the second call continues where the first ended.
    EXPECT_EQ(csicap_copy_block(in, out), 0);
    EXPECT_EQ(file_size(out), 4096);
    EXPECT_EQ(csicap_copy_block(in, out), 0);
    EXPECT_EQ(file_size(out), 5000);
    close(in);
    close(out);
}

// ------------------------------------------------------------- output file

TEST(open_output, reopens_without_truncating_and_writes_from_start)
{
    temp_dir dir;
    std::string path = dir.write_file("out.bin", "0123456789");
    int out = csicap_open_output(path.c_str());
    ASSERT_GE(out, 0);
    ASSERT_EQ(write(out, "ab", 2), 2);
    close(out);
    // The new bytes replace only 01, which shows both that opening did not cut the file and that
    // writing began at offset 0.
    EXPECT_EQ(read_at(path, 0, 20), "ab23456789");
}

TEST(open_output, created_private)
{
    temp_dir dir;
    std::string path = dir.path() + "/new.bin";
    // With the umask cleared, the mode read back is exactly the one the function asked for. The
    // umask is process-wide, so it is restored before any assertion can leave the test.
    mode_t old = umask(0);
    int out = csicap_open_output(path.c_str());
    umask(old);
    ASSERT_GE(out, 0);
    struct stat st;
    ASSERT_EQ(fstat(out, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(fcntl(out, F_GETFD) & FD_CLOEXEC);
    close(out);
}

TEST(open_output, refuses_links_and_special_files)
{
    temp_dir dir;
    std::string target = dir.write_file("victim", "keep");
    std::string link = dir.path() + "/link.bin";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(csicap_open_output(link.c_str()), -1);

    std::string fifo = dir.path() + "/fifo.bin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(csicap_open_output(fifo.c_str()), -1);  // and it did not block

    EXPECT_EQ(read_at(target, 0, 10), "keep");
}

TEST(paths, capture_and_output_names)
{
    char path[CSICAP_PATH_LEN];
    unsetenv("WIFISIM_DIR");
    ASSERT_TRUE(csicap_capture_path("wifi0", path, sizeof(path)));
    EXPECT_STREQ(path, "/sys/kernel/debug/kfw/cfrwifi0/cfr_dump0");

    // The output name holds local time, so the zone is fixed to UTC: 1797315252 is 20802 whole
    // days plus 22452 seconds, which is 06:14:12. tzset makes the C library take up the new TZ.
    setenv("TZ", "UTC", 1);
    tzset();
    ASSERT_TRUE(csicap_output_path("wifi1", 1797315252, path, sizeof(path)));
    EXPECT_STREQ(path, "/tmp/cfr_dump_wifi1_2026_12_15_06:14:12.bin");

    // A root this long leaves no room for the rest of the path, which must be reported as false.
    std::string long_root(200, 'd');
    setenv("WIFISIM_DIR", long_root.c_str(), 1);
    EXPECT_FALSE(csicap_capture_path("wifi0", path, sizeof(path)));
    unsetenv("WIFISIM_DIR");
}

// ------------------------------------------------------------ the program

// The capture files of an interface under /tmp.
std::vector<std::string> outputs_of(const std::string& ifname)
{
    std::vector<std::string> found;
    glob_t g;
    // The underscore after the name keeps cfr12 from also matching the files of cfr123.
    std::string pattern = "/tmp/cfr_dump_" + ifname + "_*.bin";
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0) {
        for (size_t i = 0; i < g.gl_pathc; i++) {
            found.emplace_back(g.gl_pathv[i]);
        }
    }
    globfree(&g);
    return found;
}

// Works by path, since the child process holds the descriptor. A missing file gives -1, so a
// polling caller just keeps waiting.
off_t size_of(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A simulated debugfs tree with one interface whose capture file is a FIFO
// (as the driver's stream behaves: readable only when data comes).
struct program_fixture : ::testing::Test {
    temp_dir sim;
    // The modulo keeps at most five digits of the process ID: 123456 gives cfr23456.
    std::string ifname = "cfr" + std::to_string(getpid() % 100000);
    std::string fifo;

    void SetUp() override
    {
        std::string dir = sim.path() + "/debug/kfw/cfr" + ifname;
        sim.write_file("debug/kfw/cfr" + ifname + "/.keep", "");
        fifo = dir + "/cfr_dump0";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }
    // Output files lie outside the temporary directory. One test also calls this between its
    // rounds; with no files left it does nothing.
    void TearDown() override
    {
        for (const std::string& f : outputs()) {
            unlink(f.c_str());
        }
    }
    std::vector<std::string> env() const { return {"WIFISIM_DIR=" + sim.path()}; }

    std::vector<std::string> outputs() const { return outputs_of(ifname); }
};

TEST_F(program_fixture, copies_stream_until_ctrl_c)
{
    // Holding the FIFO open read-write lets csicap's open go through at once.
    int writer = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    // Only ifname has a capture file in the tree, so reaching the start message shows that the
    // last -i counts.
    child_process csicap({CSICAP_BIN, "-i", "other", "-i", ifname}, env());
    ASSERT_TRUE(csicap.wait_for_output("Starting CFR capture deamon, Press CTRL+C to exit \n", 10000))
        << csicap.output();

    ASSERT_EQ(write(writer, "record-1", 8), 8);
    ASSERT_TRUE(eventually([&] { return outputs().size() == 1; }, 10000));
    std::string out = outputs()[0];
    ASSERT_TRUE(eventually([&] { return size_of(out) == 8; }, 10000));

    // CTRL+C while waiting for more data ends the program with status 0.
    csicap.send_signal(SIGINT);
    run_result r;
    ASSERT_TRUE(csicap.wait(10000, &r));
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(read_at(out, 0, 64), "record-1");
    // The writer stays open until here so that the program sees an idle FIFO, not the end of the
    // stream.
    close(writer);
}

// A capture file that stays readable with nothing to give (a regular
// file at its end, a FIFO whose writer has gone): CTRL+C still ends it.
TEST_F(program_fixture, ctrl_c_ends_it_while_the_capture_file_stays_readable)
{
    for (bool regular : {true, false}) {
        SCOPED_TRACE(regular ? "regular file" : "FIFO without a writer");
        int writer = -1;
        if (regular) {
            // The FIFO from SetUp must go first, or the record would be written into it and no
            // regular file would be made.
            unlink(fifo.c_str());
            sim.write_file("debug/kfw/cfr" + ifname + "/cfr_dump0", "record-1");
        } else {
            unlink(fifo.c_str());
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            writer = open(fifo.c_str(), O_RDWR);
            ASSERT_GE(writer, 0);
        }
        child_process csicap({CSICAP_BIN, "-i", ifname}, env());
        ASSERT_TRUE(csicap.wait_for_output("Starting CFR capture deamon, Press CTRL+C to exit \n", 10000))
            << csicap.output();
        if (writer >= 0) {
            ASSERT_EQ(write(writer, "record-1", 8), 8);
            // The record has to be copied before the writer closes, so that only empty reads are
            // left when the signal arrives.
            ASSERT_TRUE(eventually([&] { return outputs().size() == 1 && size_of(outputs()[0]) == 8; }, 10000));
            close(writer);   // from now on every read gives 0 bytes at once
        }
        ASSERT_TRUE(eventually([&] { return outputs().size() == 1 && size_of(outputs()[0]) == 8; }, 10000));
        csicap.send_signal(SIGINT);
        run_result r;
        ASSERT_TRUE(csicap.wait(10000, &r));
        EXPECT_EQ(r.exit_status, 0);
        // Removes this round's output, since the next round again expects exactly one file.
        TearDown();
    }
}

TEST_F(program_fixture, missing_capture_file_creates_no_output)
{
    auto r = run_program({CSICAP_BIN, "-i", ifname + "x"}, env());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "Invalid interface: " + ifname + "x, CFR capture file not found\n");
    EXPECT_TRUE(outputs().empty());
}

// The simulator's stream of a radio, as the demo captures it. The radio
// gets a name of this test's own, since capture files land in /tmp.
TEST(csicap_with_wifisim, captures_the_simulated_stream_until_ctrl_c)
{
    QON_SKIP_WITHOUT_USERSOCK();
    temp_dir tmp;
    const std::string radio = "cs" + std::to_string(getpid() % 100000);
    std::string scene = wifisim_client::scene_variant(tmp.path(), "home", [&](nlohmann::json& s) {
        // Both entries need the same name, so that the stream belongs to the radio csicap is told
        // to read. At 100 records a second, the 4 records of 512 bytes awaited below take about 40
        // ms.
        s["radios"][1]["name"] = radio;
        s["cfr"]["ifname"] = radio;
        s["cfr"]["records_per_second"] = 100;
    });
    wifisim_client::simulator sim;
    std::string error;
    ASSERT_TRUE(sim.start(tmp.path() + "/sim", scene, &error)) << error;

    child_process csicap({CSICAP_BIN, "-i", radio}, {"WIFISIM_DIR=" + tmp.path() + "/sim"});
    ASSERT_TRUE(csicap.wait_for_output("Starting CFR capture deamon, Press CTRL+C to exit \n", 10000))
        << csicap.output();
    ASSERT_TRUE(eventually([&] { return outputs_of(radio).size() == 1; }, 10000));
    std::string out = outputs_of(radio)[0];
    EXPECT_TRUE(eventually([&] { return size_of(out) >= 4 * 512; }, 10000));
    csicap.send_signal(SIGINT);
    run_result r;
    ASSERT_TRUE(csicap.wait(10000, &r));
    EXPECT_EQ(r.exit_status, 0);
    // Whole records, copied as they came: each one's size field says 512.
    EXPECT_EQ(size_of(out) % 512, 0);
    // Bytes 4 to 7 form the little-endian value 0x200, which is 512. The explicit length is needed
    // because the literal starts with a zero byte and would otherwise give an empty string.
    EXPECT_EQ(read_at(out, 4, 4), std::string("\x00\x02\x00\x00", 4));
    unlink(out.c_str());
}

TEST(csicap_program, command_line_errors)
{
    // Each row must end with status 1. In the last one the escape byte has to come out as the four
    // visible characters \x1b, so that an interface name cannot send control codes to the
    // terminal.
    const struct {
        std::vector<std::string> args;
        const char* out;
    } rows[] = {
        {{}, "Invalid interface option\n"},
        {{"-x"}, "Invalid argument\nUsage:csicap -i <interfacename>\n"},
        {{"-i"}, "Invalid argument\nUsage:csicap -i <interfacename>\n"},
        {{"-i", "../../etc"}, "Invalid interface: ../../etc, CFR capture file not found\n"},
        {{"-i", "a\x1b[2Jb"}, "Invalid interface: a\\x1b[2Jb, CFR capture file not found\n"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> argv{CSICAP_BIN};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        auto r = run_program(argv);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, row.out);
    }
}

}  // namespace
