// Selection speed of the 5 and 6 GHz radios, every width one after the other
// as the width fallback and the power-mode loop run them, among 128
// neighbouring APs.
#include <benchmark/benchmark.h>

#include "bench_quiet_stdout.h"
#include "selector_bench_scenes.h"

namespace {

void BM_Select5GAllWidths(benchmark::State& state)
{
    std::unique_ptr<selector_world> w = scene_5g_all_widths();
    for (auto _ : state) {
        benchmark::DoNotOptimize(run_5g_all_widths(*w));
    }
}
BENCHMARK(BM_Select5GAllWidths);

void BM_Select6G320(benchmark::State& state)
{
    std::unique_ptr<selector_world> w = scene_6g_320();
    quiet_stdout quiet;   // the puncture scale-down reports each pattern
    for (auto _ : state) {
        benchmark::DoNotOptimize(run_6g_320(*w));
    }
}
BENCHMARK(BM_Select6G320);

}  // namespace
