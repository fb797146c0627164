// The built-in test sequence. Results only go to the log: each step's
// outcome is reported there and the sequence goes on.
#include "qon_test.h"

#include "qon_log.h"
#include "qon_scan_chanlist.h"
#include "qon_spectral.h"
#include "qon_spectral_sweep.h"
#include "qon_utils.h"
#include "qon_wal.h"

namespace {

// Channels 0..13 are counted: the 2.4 GHz band's numbers.
constexpr int TEST_COUNTED_CHANNELS = 14;

void test_line(const char* text)
{
    qon_dbg(QON_LOG_MAJOR, QON_MOD_TEST, "%s\n", text);
}

// Walks the whole scan list once per channel number, so no counters are kept. An entry on a
// channel outside the counted range, such as 36, is in no row, and a channel without networks
// prints nothing.
void print_network_count(const QON_INFO_T* pqon)
{
    qon_print_dash_line(QON_MOD_TEST);
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_TEST, "Channel\t\tNum of Wireless nw\n");
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_TEST, "-------\t\t------------------\n");
    for (int chan = 0; chan < TEST_COUNTED_CHANNELS; chan++) {
        int count = 0;
        for (const QON_SCAN_ENTRY_T& e : pqon->slist.elem) {
            count += e.is_valid && e.channel == chan ? 1 : 0;
        }
        if (count != 0) {
            qon_dbg(QON_LOG_DEFAULT, QON_MOD_TEST, " %d \t\t %d\n", chan, count);
        }
    }
}

}  // namespace

int qon_test_get_chan_properties(QON_INFO_T* pqon)
{
    test_line("TEST : Channel characteristics");
    int bands = qon_get_num_candidate_bands(pqon);
    if (bands < 0) {
        QON_ERR("Error when trying to retrieve the number of candidate bands\n\n");
        return -1;
    }
    if (bands == 0) {
        QON_ERR("No candidate band found\n\n");
        return -1;
    }
    // The statistics are dumped for one band, so exactly one candidate is required: 0, 2 or 3
    // marked bands end the step with -1.
    if (bands > 1) {
        QON_ERR("Multi-band scenarios not handled\n\n");
        return -1;
    }
    int32_t band = qon_get_single_candidate_band(pqon);
    // The lookup counts the marks afresh, so its answer is checked even though the count above was
    // 1.
    if (band == QON_BAND_INVALID) {
        QON_ERR("Error when trying to retrieve single candidate band\n\n");
        return -1;
    }
    // The result is not looked at. A backend that answers 1 without asking the driver leaves the
    // statistics as they were, and the dump then shows those.
    qon_wal_get_chan_vendorsurvey_info(pqon, band);
    qon_print_chan_props(pqon, band);
    return 0;
}

int qon_test_sweeping_spectral_scan(QON_INFO_T* pqon)
{
    test_line("TEST : Spectral Scan over the band");
    qon_wal_init_channel_params(pqon);
    if (qon_get_supported_channels(pqon) != 1) {
        test_line("GET CHANNELS failed");
        return -1;
    }
    if (qon_configure_spectral_params(pqon) != 1) {
        QON_ERR("Cannot configure required Spectral Scan parameters...\n");
        return -1;
    }
    // A sweep that cannot start or ends early is in the log; the dump shows
    // what was heard.
    if (qon_start_spectral_sweep(qon_get_pdev(), pqon)) {
        qon_recv_spectral_data(pqon);
    }
    qon_print_band_chaninfo(pqon);
    // Reaching this point counts as success, even when the sweep did not start; -1 is kept for the
    // preparation steps above.
    return 0;
}

void qon_run_test_sequence(QON_INFO_T* pqon)
{
    test_line("TEST : qon features");

    test_line("TEST : Clear recorded channel characteristics");
    qon_wal_clear_chan_properties(pqon);

    qon_test_get_chan_properties(pqon);

    test_line("TEST : Listing detail channel info");
    qon_get_supported_channels(pqon);
    qon_wal_get_ieee_chaninfo(pqon);
    qon_print_band_chaninfo(pqon);

    test_line("TEST : Generic Scan");
    qon_wal_do_80211_scan(pqon);
    qon_print_scan_list(pqon);

    print_network_count(pqon);

    qon_test_sweeping_spectral_scan(pqon);

    // The sweep step prints this dump itself only when its preparation succeeds, so this call
    // shows the channels after an early end too.
    qon_print_band_chaninfo(pqon);
}
