// The home-channel selection as scan-and-select runs it on a 6 GHz EHT
// radio asked for 320 MHz: the power modes in turn (SP, then LPI, then VLP)
// and, within each, the width fallback chain, among 128 neighbouring APs.
#include <benchmark/benchmark.h>

#include "bench_quiet_stdout.h"
#include "selector_bench_scenes.h"

namespace {

void BM_SelectHome6G(benchmark::State& state)
{
    std::unique_ptr<selector_world> w = scene_6g_320();
    quiet_stdout quiet;   // the puncture scale-down reports each pattern
    QON_SELRESULT_T result{};
    for (auto _ : state) {
        int r = run_home_6g(*w, {}, &result);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(result);
    }
    state.counters["channel"] = result.pri_chan;
    state.counters["width"] = result.width;
}
BENCHMARK(BM_SelectHome6G);

}  // namespace
