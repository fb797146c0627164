// Spectral parameters saved, applied and put back through the ioctl backend
// against an in-process driver, and the channel a sample marks.
#include "qon_spectral.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>

#include "orv_classifier.h"
#include "qon_config.h"
#include "qon_sys_ioctl.h"

namespace {

// The driver: its parameter record and channel width.
struct fake_spectral_driver {
    spectral_params params;
    uint32_t width;
    // Counts the accepted writes only, so zero shows that no new parameters were taken over.
    int sets;
    bool refuse_set;
} drv;

// Plays the driver's side of the one ioctl that carries all spectral requests. The actual
// operation is the code inside the request structure, which ifr_data points to.
int spectral_driver(int /*fd*/, unsigned long request, void* arg)
{
    if (request != QON_IOCTL_PHYERR) {
        errno = EOPNOTSUPP;
        return -1;
    }
    auto* req = reinterpret_cast<QON_SPECTRAL_REQ_T*>(static_cast<ifreq*>(arg)->ifr_data);
    switch (req->ad_request) {
    case 0x801F:
        // Copies no more than the smaller of the caller's buffer and the record, so neither is
        // overrun.
        memcpy(req->ad_out_buf, &drv.params, std::min<size_t>(req->ad_out_len, sizeof(drv.params)));
        return 0;
    case 0x401E:
        // Refuses before the count and the copy, so a refused write leaves the record exactly as
        // it was.
        if (drv.refuse_set) {
            errno = EINVAL;
            return -1;
        }
        drv.sets++;
        memcpy(&drv.params, req->ad_in_buf, sizeof(drv.params));
        return 0;
    case 0x802F:
        memcpy(req->ad_out_buf, &drv.width, sizeof(drv.width));
        return 0;
    // An unexpected code fails loudly instead of passing as a success with an unfilled buffer.
    default:
        errno = EINVAL;
        return -1;
    }
}

class spectral_params_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        qon_config_set_defaults(&qon_get_pdev()->pconf);
        // Selects the ioctl backend, whose calls the installed handler answers.
        qon_get_pdev()->pconf.wal_flag = 1;
        qon_sys_ioctl_set_handler(spectral_driver);
        memset(&drv, 0, sizeof(drv));
        auto* words = reinterpret_cast<uint16_t*>(&drv.params);
        // Each 16-bit word gets 100 plus its index, so a value that lands in the wrong field is
        // noticed. Word 7 holds 107 and word 9 holds 109, the numbers that the first case below
        // expects unchanged.
        for (size_t i = 0; i < SPECTRAL_PARAMS_LEN / 2; i++) {
            words[i] = static_cast<uint16_t>(100 + i);
        }
        // The copy is taken after the fill and is the reference for what a restore must bring
        // back.
        original = drv.params;
        memset(pqon, 0, sizeof(*pqon));
        strcpy(pqon->spectral_req.spectral_ifname, "wifi0");
    }
    void TearDown() override { qon_sys_ioctl_set_handler(nullptr); }

    QON_INFO_T* pqon = get_pqon(0);
    spectral_params original{};
};

TEST_F(spectral_params_test, configure_changes_three_fields_and_restore_puts_them_back)
{
    struct gen_case {
        uint32_t hw_gen;
        uint32_t width;
        uint16_t fft_size;
        uint16_t restart_ena;
    };
    // Generation 0 keeps the driver's FFT size and restart flag, 107 and 109. Generation 1 gets
    // size 7, and for generation 2 the size follows the channel width: width 1 gives 8 and width 2
    // gives 9.
    const gen_case cases[] = {{0, 1, 107, 109}, {1, 0, 7, 1}, {2, 1, 8, 1}, {2, 2, 9, 1}};
    for (const gen_case& c : cases) {
        pqon->spectral_hw_gen = c.hw_gen;
        drv.width = c.width;
        ASSERT_EQ(qon_configure_spectral_params(pqon), 1) << c.hw_gen;
        spectral_params expect = original;
        expect.priority = 1;
        expect.fft_size = c.fft_size;
        expect.restart_ena = c.restart_ena;
        // Compares the whole record, so a change to any field other than the three fails as well.
        EXPECT_EQ(memcmp(&drv.params, &expect, sizeof(expect)), 0) << c.hw_gen << "/" << c.width;
        // Configure and restore strictly alternate.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // A second configure without a restore in between must be refused. If it went through, the
        // saved copy would be taken from the changed parameters and the original values would be
        // lost.
        EXPECT_EQ(qon_configure_spectral_params(pqon), 0);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(qon_restore_spectral_params(pqon), 1);
        EXPECT_EQ(memcmp(&drv.params, &original, sizeof(original)), 0);
        EXPECT_EQ(pqon->spectral_cfg_ctx.is_valid, 0);
    }
}

TEST_F(spectral_params_test, refusals_leave_the_driver_and_no_valid_copy)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Generation 3 is not one that configuring knows, so it is refused whatever the width is.
    pqon->spectral_hw_gen = 3;
    EXPECT_EQ(qon_configure_spectral_params(pqon), 0);
    pqon->spectral_hw_gen = 2;
    drv.width = 4;   // no FFT size for it
    EXPECT_EQ(qon_configure_spectral_params(pqon), 0);
    EXPECT_EQ(pqon->spectral_cfg_ctx.is_valid, 0);
    // Neither refusal got as far as writing to the driver.
    EXPECT_EQ(drv.sets, 0);
    // With no valid copy there is nothing to put back, so the restore reports 0.
    EXPECT_EQ(qon_restore_spectral_params(pqon), 0);
    // A driver that refuses the new parameters keeps its own.
    drv.width = 0;
    drv.refuse_set = true;
    EXPECT_EQ(qon_configure_spectral_params(pqon), 0);
    // A failed write must also discard the saved copy, or the next configure would be refused as a
    // repeated one.
    EXPECT_EQ(pqon->spectral_cfg_ctx.is_valid, 0);
    EXPECT_EQ(memcmp(&drv.params, &original, sizeof(original)), 0);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
}

TEST(spectral_marking, sample_marks_the_entry_of_its_channel_number_only)
{
    QON_INFO_T* pqon = get_pqon(1);
    memset(pqon, 0, sizeof(*pqon));
    static spectral_samp_msg msg;
    memset(&msg, 0, sizeof(msg));
    const uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0x11};
    // The classifier state is looked up by this address, so the message must carry the same one
    // that the loop below uses to set the result.
    memcpy(msg.macaddr, mac, sizeof(mac));
    QON_CHANNEL_LIST_T* list = &pqon->band_info[QON_BAND_2_4G].chlist;
    // A list of channels 1, 6, 11 and 14: entries are found by number.
    const int chans[] = {1, 6, 11, 14};
    list->count = 4;
    for (int i = 0; i < 4; i++) {
        list->ch[i].chan_num = chans[i];
    }
    struct mark_case {
        uint32_t freq;
        int entry;   // -1: nothing marked
    };
    // 2437 MHz is channel 6 (2407 + 5 * 6), which is entry 1, and 2484 is channel 14, entry 3.
    // 2442 is channel 7 and is not in the list. 2417 is channel 2, which is not listed either and
    // would hit a wrong entry if the number were used as an index.
    const mark_case cases[] = {{2437, 1}, {2484, 3}, {2462, 2}, {2412, 0}, {2442, -1}, {5180, -1}, {2417, -1}};
    for (const mark_case& c : cases) {
        for (int i = 0; i < 4; i++) {
            // Cleared for each case, so a mark from the case before cannot pass for a new one.
            list->ch[i].intf_flags = 0;
        }
        get_classifier_state(mac)->intf_result = 0x01 | 0x40 | 0x80;
        msg.primary_frequency = c.freq;
        EXPECT_EQ(qon_process_spectral_msg(pqon, &msg), 0);
        for (int i = 0; i < 4; i++) {
            // The classifier result was 0xC1 but the entry receives 0x41, so bit 0x80 is not
            // carried into the channel's flags. The other entries stay at 0.
            EXPECT_EQ(list->ch[i].intf_flags, i == c.entry ? 0x41u : 0u) << c.freq << " entry " << i;
        }
    }
}

}  // namespace
