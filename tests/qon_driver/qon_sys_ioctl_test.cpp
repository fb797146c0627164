// The one ioctl indirection: in-process handler, the simulator's channel,
// and the kernel.
#include "qon_sys_ioctl.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <linux/wireless.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace {

// Starts at a value the test does not pass, so a handler that was never called cannot look like a
// match.
int seen_fd = -1;
unsigned long seen_request = 0;

int stand_in(int fd, unsigned long request, void* /*arg*/)
{
    seen_fd = fd;
    seen_request = request;
    // A distinctive result, which shows that the handler's return value reaches the caller
    // unchanged.
    return 42;
}

TEST(sys_ioctl, an_installed_handler_answers_every_request)
{
    qon_sys_ioctl_set_handler(stand_in);
    ifreq ifr{};
    // Descriptor 9 need not be open, since the handler only records the number.
    EXPECT_EQ(qon_sys_ioctl(9, SIOCGIWFREQ, &ifr), 42);
    qon_sys_ioctl_set_handler(nullptr);
    EXPECT_EQ(seen_fd, 9);
    EXPECT_EQ(seen_request, static_cast<unsigned long>(SIOCGIWFREQ));
}

TEST(sys_ioctl, without_simulator_it_is_the_kernels_ioctl)
{
    // A variable inherited from the environment would send the requests to a simulator instead.
    unsetenv("WIFISIM_DIR");
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    strcpy(ifr.ifr_name, "lo");
    EXPECT_EQ(qon_sys_ioctl(fd, SIOCGIFFLAGS, &ifr), 0);
    EXPECT_TRUE(ifr.ifr_flags & IFF_LOOPBACK);
    strcpy(ifr.ifr_name, "no-such-if0");
    EXPECT_EQ(qon_sys_ioctl(fd, SIOCGIFFLAGS, &ifr), -1);
    // Checked directly after the call, because later library calls may overwrite errno.
    EXPECT_EQ(errno, ENODEV);
    close(fd);
}

class sys_ioctl_sim : public sim_test {
protected:
    void SetUp() override
    {
        start();
        setenv("WIFISIM_DIR", dir().c_str(), 1);
    }
    void TearDown() override { unsetenv("WIFISIM_DIR"); }

    // Passes descriptor -1, which the kernel would reject with EBADF, so a good answer can only
    // come from the simulator.
    int result_of(unsigned long request, const char* ifname, void* arg)
    {
        // An ifreq and an iwreq both begin with the interface name, so one cast serves either
        // structure.
        strcpy(static_cast<ifreq*>(arg)->ifr_name, ifname);
        // Reset so that an error left over from an earlier call is not taken for this one's.
        errno = 0;
        return qon_sys_ioctl(-1, request, arg);
    }
};

TEST_F(sys_ioctl_sim, requests_travel_to_the_simulator)
{
    ifreq ifr{};
    ASSERT_EQ(result_of(SIOCGIFFLAGS, "orv0", &ifr), 0);
    // Both bits have to be set; other flags are masked out and do not matter.
    EXPECT_EQ(ifr.ifr_flags & (IFF_UP | IFF_RUNNING), IFF_UP | IFF_RUNNING);

    ifreq hw{};
    ASSERT_EQ(result_of(SIOCGIFHWADDR, "orv1", &hw), 0);
    EXPECT_EQ(hw.ifr_hwaddr.sa_family, 1);
    const unsigned char mac[6] = {0x02, 0x11, 0x22, 0x33, 0x55, 0x01};
    EXPECT_EQ(memcmp(hw.ifr_hwaddr.sa_data, mac, 6), 0);

    iwreq name{};
    ASSERT_EQ(result_of(SIOCGIWNAME, "orv0", &name), 0);
    EXPECT_STREQ(name.u.name, "IEEE 802.11");

    iwreq mode{};
    ASSERT_EQ(result_of(SIOCGIWMODE, "orv0", &mode), 0);
    EXPECT_EQ(mode.u.mode, static_cast<uint32_t>(IW_MODE_MASTER));
}

TEST_F(sys_ioctl_sim, failures_come_back_as_errno)
{
    struct Case {
        const char* what;
        unsigned long request;
        const char* ifname;
        int err;
    };
    const Case cases[] = {
        {"an unknown interface", SIOCGIFFLAGS, "eth9", ENODEV},
        {"the mode of a radio", SIOCGIWMODE, "wifi0", EOPNOTSUPP},
        {"a request not marshalled", SIOCSIWFREQ, "orv0", EOPNOTSUPP},
    };
    for (const Case& c : cases) {
        iwreq req{};
        EXPECT_EQ(result_of(c.request, c.ifname, &req), -1) << c.what;
        EXPECT_EQ(errno, c.err) << c.what;
    }
    // The unknown request never reached the simulator.
    test_support::run_result r = ctl({"requests"});
    // The unsupported request is turned away on this side, so its number does not appear in the
    // simulator's list.
    EXPECT_EQ(r.out.find(std::to_string(SIOCSIWFREQ)), std::string::npos) << r.out;
    // The lookup of eth9 is listed, which shows that ENODEV was the simulator's answer and that
    // the list searched above was not simply empty.
    EXPECT_NE(r.out.find("\"ifname\":\"eth9\""), std::string::npos) << r.out;
}

TEST_F(sys_ioctl_sim, a_cut_answer_is_as_long_as_what_came)
{
    std::vector<uint8_t> buf(4096);
    iwreq range{};
    // The range is returned through a separate buffer. On entry the length gives the buffer's
    // capacity, and on return it gives the number of bytes delivered.
    range.u.data.pointer = buf.data();
    range.u.data.length = static_cast<uint16_t>(buf.size());
    ASSERT_EQ(result_of(SIOCGIWRANGE, "orv0", &range), 0);
    const uint16_t whole = range.u.data.length;
    ASSERT_GT(whole, 0);

    // A count of 1 limits the fault to the next such request.
    ASSERT_EQ(ctl({"fault", "truncate", "ioctl", std::to_string(SIOCGIWRANGE), "count", "1"}).exit_status, 0);
    // The first call replaced the capacity with the size of its answer, so it has to be set again.
    range.u.data.length = static_cast<uint16_t>(buf.size());
    ASSERT_EQ(result_of(SIOCGIWRANGE, "orv0", &range), 0);
    // The call still succeeds when the answer is cut; only the length tells the caller. Half of an
    // odd length is rounded down.
    EXPECT_EQ(range.u.data.length, whole / 2);
}

TEST_F(sys_ioctl_sim, a_stopped_simulator_cannot_be_reached)
{
    sim_.stop();
    ifreq ifr{};
    // WIFISIM_DIR is still set, so there is no falling back to the kernel. ENOENT also sets a
    // missing simulator apart from a missing interface, which gives ENODEV.
    EXPECT_EQ(result_of(SIOCGIFFLAGS, "orv0", &ifr), -1);
    EXPECT_EQ(errno, ENOENT);
}

}  // namespace
