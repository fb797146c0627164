// The simulator's CFR capture stream: a FIFO in the debugfs tree that it
// fills with numbered records at the scene's rate.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "sim_fixture.h"

namespace {

// Checks the simulator's record stream from the outside: a started simulator must offer a FIFO
// that yields whole records, a scene without the stream must lack the FIFO but keep the debug
// directory, and bad settings must end the start. The tests share the fixture's FIFO path and its
// read loop. The helper here decodes the little-endian header words; it widens the top byte before
// the shift so that a byte of 0x80 or more does not land in the sign bit of an int.
uint32_t le32(const uint8_t* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

class wifisim_cfr : public sim_test {
protected:
    std::string fifo() const { return dir() + "/debug/kfw/cfrwifi1/cfr_dump0"; }

    // One record of `size` bytes, waiting for it at most 10 s.
    bool read_record(int fd, uint8_t* record, size_t size)
    {
        // A FIFO read may return only part of a record, so each read appends at `got` until the
        // full size is there.
        size_t got = 0;
        while (got < size) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) != 1) {
                return false;
            }
            ssize_t n = read(fd, record + got, size - got);
            // Zero means that no writer holds the FIFO any more; the record is then incomplete, so
            // this fails just as an error does.
            if (n <= 0) {
                return false;
            }
            got += static_cast<size_t>(n);
        }
        return true;
    }
};

TEST_F(wifisim_cfr, scene_radio_gets_a_numbered_record_stream)
{
    start();
    struct stat st;
    ASSERT_EQ(stat(fifo().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The simulator keeps the FIFO open, so this open does not wait.
    int fd = open(fifo().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    uint8_t first[512];
    uint8_t second[512];
    ASSERT_TRUE(read_record(fd, first, sizeof(first)));
    ASSERT_TRUE(read_record(fd, second, sizeof(second)));
    EXPECT_EQ(le32(first + 4), 512u);
    EXPECT_EQ(le32(second), le32(first) + 1);
    for (size_t i = 8; i < sizeof(second); i++) {
        // Past the 8 header bytes, each byte is the low 8 bits of record number plus offset: in
        // record 3, byte 8 is 11 and byte 253 wraps to 0.
        ASSERT_EQ(second[i], static_cast<uint8_t>(le32(second) + i)) << i;
    }
    close(fd);

    EXPECT_EQ(sim_.stop(), 0);
    EXPECT_NE(stat(fifo().c_str(), &st), 0);
}

TEST_F(wifisim_cfr, scene_without_cfr_has_no_stream)
{
    start(wifisim_client::scene_variant(tmp_.path(), "home", [](nlohmann::json& s) { s.erase("cfr"); }));
    struct stat st;
    EXPECT_NE(stat(fifo().c_str(), &st), 0);
    EXPECT_EQ(stat((dir() + "/debug").c_str(), &st), 0);
}

TEST_F(wifisim_cfr, bad_cfr_settings_stop_the_start)
{
    const struct {
        const char* key;
        nlohmann::json value;
        const char* error;
    } rows[] = {
        {"ifname", "orv0", "wifisim: cfr: ifname must name a radio of the scene\n"},
        {"ifname", 7, "wifisim: cfr: ifname must name a radio of the scene\n"},
        {"record_size", 4, "wifisim: cfr: record_size must be an integer 8..4096\n"},
        {"record_size", 4097, "wifisim: cfr: record_size must be an integer 8..4096\n"},
        {"records_per_second", 0, "wifisim: cfr: records_per_second must be an integer 1..1000\n"},
        {"records_per_second", "10", "wifisim: cfr: records_per_second must be an integer 1..1000\n"},
    };
    for (const auto& row : rows) {
        std::string scene = wifisim_client::scene_variant(
            tmp_.path(), "home", [&](nlohmann::json& s) { s["cfr"][row.key] = row.value; });
        test_support::run_result r = test_support::run_program({wifisim_client::wifisim_path(), "run", dir(), scene});
        EXPECT_EQ(r.exit_status, 1) << row.key;
        EXPECT_EQ(r.err, row.error);
        struct stat st;
        // A refused start must leave neither a port file nor a FIFO that a client could mistake
        // for a running simulator.
        EXPECT_NE(stat((dir() + "/port").c_str(), &st), 0);
        EXPECT_NE(stat(fifo().c_str(), &st), 0);
    }
}

}  // namespace
