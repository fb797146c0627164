// Selection speed of a 2.4 GHz radio: 13 channels, 60 neighbouring APs,
// the three widths one after the other as the width fallback runs them.
#include <benchmark/benchmark.h>

#include "selector_bench_scenes.h"

namespace {

void BM_Select24GAllWidths(benchmark::State& state)
{
    std::unique_ptr<selector_world> w = scene_24g_all_widths();
    for (auto _ : state) {
        benchmark::DoNotOptimize(run_24g_all_widths(*w));
    }
}
BENCHMARK(BM_Select24GAllWidths);

}  // namespace
