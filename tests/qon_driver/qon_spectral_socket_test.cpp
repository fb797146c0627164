// Sample messages on the spectral socket, sent over netlink by a stand-in
// driver and by a stranger: who is heard, which channel a sample marks,
// what an interference indication starts, and who reads while a sweep runs.
#include <gtest/gtest.h>
#include <netlink/socket.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "drvseam.h"
#include "orv_classifier.h"
#include "qon_config.h"
#include "qon_log.h"
#include "qon_loop.h"
#include "qon_spectral.h"
#include "skip.h"
#include "test_support.h"

namespace {

// Goes into both the radio and the messages sent, so a sample names this radio by its address. The
// classifier's state is looked up by it too.
const uint8_t radio_mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x00};

// A netlink socket of the simulator's kind with a port of its own.
int usersock()
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    // The port in the address is left at 0, so the kernel picks a free one. Two sockets of one
    // process thus get different ports, which is what tells the driver from the stranger.
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The port is known only after the bind, so it is asked back from the kernel.
uint32_t port_of(int fd)
{
    sockaddr_nl addr{};
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return addr.nl_pid;
}

class spectral_socket_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip comes before anything is opened. TearDown still runs after a skip, which is why
        // the descriptors start at -1 and the netlink socket at null.
        QON_SKIP_WITHOUT_USERSOCK();
        driver_ = usersock();
        stranger_ = usersock();
        ASSERT_GE(driver_, 0);
        ASSERT_GE(stranger_, 0);
        // The driver is whoever the simulator's port file names.
        std::ofstream(tmp_.path() + "/port") << port_of(driver_) << "\n";
        // The stream above was a temporary, closed at the end of its statement, so the port file
        // is complete by now. Both it and this variable must be in place before the connect below.
        setenv("WIFISIM_DIR", tmp_.path().c_str(), 1);
        nl_ = nl_socket_alloc();
        ASSERT_EQ(drvseam_genl_connect(nl_), 0);

        qon_config_set_defaults(&pdev->pconf);
        pdev->pconf.debug_level = QON_LOG_DEFAULT;
        pdev->pconf.debug_module_bitmap = 0xff;
        pdev->pconf.num_radios = 1;
        qon_mark_descriptors_closed(pdev);
        ASSERT_EQ(qon_open_spectral_sock(pdev), 1);
        // The radio is a process-wide object that earlier tests may have changed. It is wiped
        // first, and the address and channel list are filled in afterwards.
        memset(pqon, 0, sizeof(*pqon));
        memcpy(pqon->radio_macaddr, radio_mac, sizeof(radio_mac));
        QON_CHANNEL_LIST_T* list = &pqon->band_info[QON_BAND_2_4G].chlist;
        list->count = 3;
        for (int i = 0; i < 3; i++) {
            list->ch[i].chan_num = 1 + 5 * i;   // 1, 6, 11
        }
    }

    void TearDown() override
    {
        qon_close_spectral_sock(pdev);
        if (nl_ != nullptr) {
            nl_socket_free(nl_);
        }
        for (int fd : {driver_, stranger_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        // The environment and the configuration outlive the fixture, so both are put back for the
        // tests that follow.
        unsetenv("WIFISIM_DIR");
        qon_config_set_defaults(&pdev->pconf);
    }

    // One sample message for the radio, from a socket to the daemon's.
    void send(int from, uint32_t freq, uint8_t int_type = SPECTRAL_MSG_SAMPLE, uint8_t dcs_enabled = 0)
    {
        static spectral_samp_msg msg;
        // The message is static and would otherwise carry fields over from the previous call.
        memset(&msg, 0, sizeof(msg));
        msg.signature = SPECTRAL_SIGNATURE;
        msg.primary_frequency = freq;
        msg.int_type = int_type;
        msg.dcs_enabled = dcs_enabled;
        memcpy(msg.macaddr, radio_mac, sizeof(radio_mac));
        std::vector<uint8_t> buf(NLMSG_HDRLEN + SPECTRAL_SAMP_MSG_LEN);
        ASSERT_EQ(spectral_samp_msg_encode(&msg, buf.data() + NLMSG_HDRLEN, buf.size() - NLMSG_HDRLEN),
                  SPECTRAL_SAMP_MSG_LEN);
        // The header's own port field stays 0. The receiver can tell senders apart by the source
        // address the kernel attaches, not by anything written here.
        nlmsghdr nh{};
        nh.nlmsg_len = static_cast<uint32_t>(buf.size());
        memcpy(buf.data(), &nh, sizeof(nh));
        sockaddr_nl to{};
        to.nl_family = AF_NETLINK;
        // The destination is the port of the socket that SetUp opened, so that must have succeeded
        // first.
        to.nl_pid = pdev->spectral_src_addr.nl_pid;
        ASSERT_EQ(sendto(from, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)),
                  static_cast<ssize_t>(buf.size()));
    }

    // qon_handle_spectral_data as the main loop calls it; its result and log.
    int handle(QON_INFO_T* radio, std::string* log)
    {
        ::testing::internal::CaptureStdout();
        int r = qon_handle_spectral_data(pdev, radio);
        *log = ::testing::internal::GetCapturedStdout();
        // The capture has ended by now, so the message of a failing check in the caller reaches
        // the real output.
        return r;
    }

    // The interference flags of channels 1, 6 and 11, in that order, to compare with a case's
    // expected list.
    std::vector<uint32_t> flags() const
    {
        std::vector<uint32_t> out;
        for (int i = 0; i < 3; i++) {
            out.push_back(pqon->band_info[QON_BAND_2_4G].chlist.ch[i].intf_flags);
        }
        return out;
    }

    test_support::temp_dir tmp_;
    int driver_ = -1;
    int stranger_ = -1;
    nl_sock* nl_ = nullptr;
    // This and the radio pointer refer to shared objects that the fixture does not own.
    QON_DEV_T* pdev = qon_get_pdev();
    QON_INFO_T* pqon = get_pqon(0);
};

TEST_F(spectral_socket_test, only_the_driver_is_heard_and_a_sample_marks_its_own_channel)
{
    // The classifier's verdict so far: a microwave oven.
    get_classifier_state(radio_mac)->intf_result = QON_INTF_MWO;
    struct sample_case {
        const char* what;
        bool from_driver;
        uint32_t freq;
        std::vector<uint32_t> marked;
        uint64_t counted;
    };
    // 2437 MHz is channel 6, the middle entry of the list. The last case separates counting from
    // marking: the message is accepted and counted, but 5180 MHz matches no 2.4 GHz channel.
    const sample_case cases[] = {
        {"a stranger's sample on channel 6 is dropped", false, 2437, {0, 0, 0}, 0},
        {"the driver's on channel 6 marks channel 6", true, 2437, {0, QON_INTF_MWO, 0}, 1},
        {"the driver's on 5180 MHz marks nothing", true, 5180, {0, 0, 0}, 1},
    };
    for (const sample_case& c : cases) {
        for (int i = 0; i < 3; i++) {
            pqon->band_info[QON_BAND_2_4G].chlist.ch[i].intf_flags = 0;
        }
        pdev->spectral_msg_count = 0;
        send(c.from_driver ? driver_ : stranger_, c.freq);
        std::string log;
        // The result is 1 for a dropped message as well, so only the counter and the flags show
        // whether it was heard.
        EXPECT_EQ(handle(nullptr, &log), 1) << c.what;
        EXPECT_EQ(flags(), c.marked) << c.what;
        EXPECT_EQ(pdev->spectral_msg_count, c.counted) << c.what;
    }
}

TEST_F(spectral_socket_test, a_cw_indication_with_dcs_on_starts_one_reselection)
{
    // Nothing to select on: a re-selection says so and ends.
    const std::string reselection = "No previous scan results available\n";
    struct indication_case {
        uint8_t dcs_enabled;
        int reselections;
        const char* line;
    };
    // The indication is the same in both cases and just the enabled kinds differ: with the WLAN
    // kind alone, a CW indication is logged and nothing starts. The empty line of the first case
    // is found in any log, so it checks nothing there.
    const indication_case cases[] = {
        {SPECTRAL_DCS_CW, 1, ""},
        {SPECTRAL_DCS_WLAN, 0, "DCS not enabled/not conveyed by driver for CW interference\n"},
    };
    for (const indication_case& c : cases) {
        send(driver_, 2437, SPECTRAL_MSG_CW_INTF, c.dcs_enabled);
        std::string log;
        EXPECT_EQ(handle(nullptr, &log), 1);
        int n = 0;
        for (size_t at = log.find(reselection); at != std::string::npos; at = log.find(reselection, at + 1)) {
            n++;
        }
        EXPECT_EQ(n, c.reselections) << log;
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        // The re-selection found no scan results and ended, and must not leave the radio marked as
        // busy with one.
        EXPECT_EQ(pqon->dcs_in_progress, 0);
    }
}

TEST_F(spectral_socket_test, while_a_sweep_runs_only_the_sweep_reads)
{
    qon_spectral_hand_to_sweep(pdev);
    send(driver_, 2437);
    std::string log;
    pdev->spectral_msg_count = 0;
    // A null radio is the main loop's call. It returns 1 without reading, so the message stays
    // queued for the call below, which names the radio as the sweep does.
    EXPECT_EQ(handle(nullptr, &log), 1);
    EXPECT_EQ(pdev->spectral_msg_count, 0u) << "the main loop read the sweep's message";
    EXPECT_EQ(handle(pqon, &log), 1);
    EXPECT_EQ(pdev->spectral_msg_count, 1u);
    qon_spectral_hand_back(pdev);
    send(driver_, 2437);
    EXPECT_EQ(handle(nullptr, &log), 1);
    // The count runs on from 1: after the hand-back the main loop's call reads again.
    EXPECT_EQ(pdev->spectral_msg_count, 2u);
}

}  // namespace
