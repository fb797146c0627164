// One scan-and-select of a 5 GHz radio as the scanner thread runs it, against
// an in-process driver: the selector's initialisation (channel tables, DFS
// domain, IEEE data), the wireless-extensions scan of a busy neighbourhood
// and its analysis, and the home-channel selection with its fallbacks.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstring>

#include "bench_quiet_stdout.h"
#include "fake_driver.h"
#include "qon_config.h"
#include "qon_selector_run.h"
#include "qon_utils.h"
#include "qon_wal.h"
#include "scan_fixture.h"

namespace {

// The 5 GHz channels of six 80 MHz blocks, each with its block's centre.
std::vector<fake_chan> channels_5g()
{
    std::vector<fake_chan> out;
    for (int first : {36, 52, 100, 116, 132, 149}) {
        for (int c = first; c < first + 16; c += 4) {
            out.push_back({static_cast<uint16_t>(5000 + 5 * c), QON_CHAN_FLAG_5GHZ | QON_CHAN_FLAG_VHT80,
                           static_cast<uint8_t>(first + 6)});
        }
    }
    return out;
}

int stored_neighbours(const QON_INFO_T* pqon)
{
    int n = 0;
    for (const QON_SCAN_ENTRY_T& e : pqon->slist.elem) {
        n += e.freq != 0;
    }
    return n;
}

void BM_ScanAndSelect5G(benchmark::State& state)
{
    QON_DEV_T* pdev = qon_get_pdev();
    qon_config_set_defaults(&pdev->pconf);
    pdev->pconf.wal_flag = 1;
    pdev->pconf.chanload_enab = 0;
    QON_INFO_T* pqon = get_pqon(0);
    memset(pqon, 0, sizeof(*pqon));
    char radio[17] = "wifi0";
    pqon->radio_ifname = radio;
    strcpy(pqon->dev_ifname, "orv0");
    pthread_mutex_init(&pqon->scan_mutex, nullptr);

    fake_driver drv;
    drv.params["wifi0"] = {{8192, 0}, {0x1000 + 114, 1}};   // regulatory domain, scan offload
    drv.params["orv0"] = {{246, 0}, {313, 1}};   // scan band, DFS domain (FCC)
    drv.chans = channels_5g();
    drv.range = *scan_fixture::range();
    drv.scan_stream = scan_fixture::realistic_stream(QON_MAX_SCAN_ENTRIES);
    drv.install();

    quiet_stdout quiet;
    int r = -1;
    for (auto _ : state) {
        pqon->scan_type = 1;
        pqon->channel_width = QON_CH_BW_80;
        qon_set_single_candidate_band(pqon, QON_BAND_5G);
        r = qon_scan_and_select_channel(pqon, 0);
        benchmark::DoNotOptimize(r);
    }
    state.counters["status"] = r;
    state.counters["channel"] = pqon->best_channel;
    state.counters["width"] = pqon->best_width;
    state.counters["neighbours"] = stored_neighbours(pqon);
    pthread_mutex_destroy(&pqon->scan_mutex);
}
BENCHMARK(BM_ScanAndSelect5G);

}  // namespace
