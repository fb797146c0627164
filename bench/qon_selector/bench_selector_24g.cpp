// Selection speed of a 2.4 GHz radio: 13 channels, 60 neighbouring APs,
// the three widths one after the other as the width fallback runs them.
#include <benchmark/benchmark.h>

#include "qon_selector.h"
#include "selector_fixture.h"

namespace {

void BM_Select24GAllWidths(benchmark::State& state)
{
    std::vector<scene_chan> chans = busy_neighbourhood(13, 60);
    chans[2].intf = QON_INTF_MWO;
    chans[8].free_time = 30000;
    chans[10].grade = 80;
    selector_world w({.chan_count = 13, .chans = chans, .policy = {.rep_txpower_policy = 1}});
    for (auto _ : state) {
        for (int32_t width : {QON_CH_BW_20, QON_CH_BW_40PLUS, QON_CH_BW_40MINUS}) {
            benchmark::DoNotOptimize(qon_select_best_chan_2_4ghz(w.pqon(), width));
        }
    }
}
BENCHMARK(BM_Select24GAllWidths);

}  // namespace
