// One scan-and-select of a 5 GHz radio as the scanner thread runs it, against
// an in-process driver: the selector's initialisation (channel tables, DFS
// domain, IEEE data), the wireless-extensions scan of a busy neighbourhood
// and its analysis, and the home-channel selection with its fallbacks.
#include <benchmark/benchmark.h>

#include "bench_quiet_stdout.h"
#include "scan_select_scene.h"

namespace {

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
    scan_select_scene scene;
    quiet_stdout quiet;
    int r = -1;
    for (auto _ : state) {
        r = scene.run();
        benchmark::DoNotOptimize(r);
    }
    QON_INFO_T* pqon = scene.pqon();
    state.counters["status"] = r;
    state.counters["channel"] = pqon->best_channel;
    state.counters["width"] = pqon->best_width;
    state.counters["neighbours"] = stored_neighbours(pqon);
}
BENCHMARK(BM_ScanAndSelect5G);

}  // namespace
