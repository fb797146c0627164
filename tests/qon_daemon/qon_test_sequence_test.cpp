// The built-in test sequence in-process, on a radio the driver stand-in
// hardly answers: a step that fails ends only itself, and the sequence
// goes on with the next step.
#include "qon_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_driver.h"
#include "qon_config.h"
#include "qon_utils.h"

namespace {

// Every test works on the process-wide device and radio record 0, so the record is zeroed both
// before and after each test and the device configuration goes back to its defaults.
class test_sequence : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 1 selects the ioctl backend, the one whose requests the fake driver is there to answer.
        pdev->pconf.wal_flag = 1;
        pdev->pconf.debug_module_bitmap = 0x10;   // Test lines only
        memset(pqon, 0, sizeof(*pqon));
        // The record keeps a pointer to the fixture's own array here, while the VAP name is copied
        // into it; TearDown's memset drops that pointer before the array dies.
        pqon->radio_ifname = radio;
        strcpy(pqon->dev_ifname, "orv0");
        drv.install();
    }

    void TearDown() override
    {
        memset(pqon, 0, sizeof(*pqon));
        qon_config_set_defaults(&pdev->pconf);
    }

    // What the sequence printed.
    std::string run_sequence()
    {
        testing::internal::CaptureStdout();
        qon_run_test_sequence(pqon);
        return testing::internal::GetCapturedStdout();
    }

    QON_DEV_T* pdev = qon_get_pdev();
    QON_INFO_T* pqon = get_pqon(0);
    char radio[17] = "wifi0";
    fake_driver drv;
};

TEST_F(test_sequence, a_radio_with_two_candidate_bands_is_refused_at_its_channel_characteristics_and_goes_on)
{
    // Two of the three bands are marked, which makes the channel characteristics step refuse.
    const uint8_t marks[QON_BAND_MAX] = {1, 1, 0};
    qon_publish_candidate_bands(pqon, marks);
    std::string out = run_sequence();
    const std::vector<std::string> in_order = {
        "TEST : Channel characteristics\n",
        "Multi-band scenarios not handled\n",
        "TEST : Listing detail channel info\n",
        "TEST : Generic Scan\n",
        "Channel\t\tNum of Wireless nw\n",
        "TEST : Spectral Scan over the band\n",
    };
    // Each search starts behind the previous hit, so the lines must appear in this order and not
    // merely somewhere.
    size_t at = 0;
    for (const std::string& line : in_order) {
        size_t found = out.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << out;
        at = found + line.size();
    }
}

TEST_F(test_sequence, a_radio_without_candidate_bands_says_so_and_goes_on)
{
    // SetUp has just zeroed the record and no bands are published, so the radio has no candidate
    // band.
    std::string out = run_sequence();
    size_t none = out.find("No candidate band found\n");
    ASSERT_NE(none, std::string::npos) << out;
    EXPECT_NE(out.find("TEST : Listing detail channel info\n", none), std::string::npos) << out;
}

}  // namespace
