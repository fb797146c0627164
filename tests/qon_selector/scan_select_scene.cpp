/*
 * Sets up radio 0 and the daemon's configuration for a complete scan and selection without
 * hardware. The constructor resets both, then loads the fake driver with parameters, channels and
 * a canned scan stream and installs it. run() asks for 80 MHz on 5 GHz and can only follow that
 * setup, since the selection works on the shared radio structure.
 */
#include "scan_select_scene.h"

#include <pthread.h>

#include <cstring>

#include "qon_config.h"
#include "qon_selector_run.h"
#include "qon_utils.h"
#include "scan_fixture.h"

namespace {

// The 5 GHz channels of six 80 MHz blocks, each with its block's centre.
std::vector<fake_chan> channels_5g()
{
    std::vector<fake_chan> out;
    for (int first : {36, 52, 100, 116, 132, 149}) {
        for (int c = first; c < first + 16; c += 4) {
            // Channel 36 gives 5180 MHz, and its block's centre is 36 + 6 = 42.
            out.push_back({static_cast<uint16_t>(5000 + 5 * c), QON_CHAN_FLAG_5GHZ | QON_CHAN_FLAG_VHT80,
                           static_cast<uint8_t>(first + 6)});
        }
    }
    return out;
}

}  // namespace

scan_select_scene::scan_select_scene() : pqon_(get_pqon(0))
{
    QON_DEV_T* pdev = qon_get_pdev();
    qon_config_set_defaults(&pdev->pconf);
    pdev->pconf.wal_flag = 1;
    pdev->pconf.chanload_enab = 0;
    // Has to precede the names and the mutex below, which it would otherwise wipe.
    memset(pqon_, 0, sizeof(*pqon_));
    pqon_->radio_ifname = radio_;
    strcpy(pqon_->dev_ifname, "orv0");
    pthread_mutex_init(&pqon_->scan_mutex, nullptr);

    drv_.params["wifi0"] = {{8192, 0}, {0x1000 + 114, 1}};   // regulatory domain, scan offload
    drv_.params["orv0"] = {{246, 0}, {313, 1}};   // scan band, DFS domain (FCC)
    drv_.chans = channels_5g();
    drv_.range = *scan_fixture::range();
    drv_.scan_stream = scan_fixture::realistic_stream(QON_MAX_SCAN_ENTRIES);
    drv_.install();
}

scan_select_scene::~scan_select_scene()
{
    pthread_mutex_destroy(&pqon_->scan_mutex);
}

int scan_select_scene::run()
{
    pqon_->scan_type = 1;
    pqon_->channel_width = QON_CH_BW_80;
    qon_set_single_candidate_band(pqon_, QON_BAND_5G);
    return qon_scan_and_select_channel(pqon_, 0);
}
