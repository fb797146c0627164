// Scan analysis: element parsing and OBSS statistics of a full scan list.
#include <benchmark/benchmark.h>

#include "qon_scan.h"
#include "scan_fixture.h"

namespace {

// 128 BSSs (HT+VHT+HE everywhere they apply, EHT on some, 20 to 320 MHz)
// stored and analysed the way the scan-result fill does it. Clearing the
// last scan comes first and is measured on its own, by BM_ClearScan.
void BM_AnalyseScan128(benchmark::State& state)
{
    QON_INFO_T* pqon = get_pqon(0);
    scan_fixture::reset_radio(pqon);
    const std::vector<scan_fixture::scan_bss> scan = scan_fixture::realistic_scan(QON_MAX_SCAN_ENTRIES);
    for (auto _ : state) {
        state.PauseTiming();
        scan_fixture::clear_scan(pqon);
        state.ResumeTiming();
        scan_fixture::analyse_bsss(pqon, scan);
        benchmark::DoNotOptimize(pqon->band_info);
    }
    state.SetItemsProcessed(state.iterations() * QON_MAX_SCAN_ENTRIES);
}
BENCHMARK(BM_AnalyseScan128);

// Clearing the last scan before an analysis: the whole scan list and every
// channel's statistics. Under callgrind most of it is the one string store
// that zeroes the list, counted once per byte.
void BM_ClearScan(benchmark::State& state)
{
    QON_INFO_T* pqon = get_pqon(0);
    scan_fixture::reset_radio(pqon);
    scan_fixture::analyse_scan(pqon, scan_fixture::realistic_scan(QON_MAX_SCAN_ENTRIES));
    for (auto _ : state) {
        scan_fixture::clear_scan(pqon);
        benchmark::DoNotOptimize(pqon->band_info);
    }
}
BENCHMARK(BM_ClearScan);

// The same kind of scan as the ioctl backend reads it: a wireless-extensions
// stream of 125 BSSs (the list's last entry takes only the address of a
// 126th), walked with libiw.
void BM_WextScanStream125(benchmark::State& state)
{
    QON_INFO_T* pqon = get_pqon(0);
    scan_fixture::reset_radio(pqon);
    const scan_fixture::bytes stream = scan_fixture::realistic_stream(QON_MAX_SCAN_ENTRIES - 3);
    const iw_range* range = scan_fixture::range();
    for (auto _ : state) {
        scan_fixture::clear_scan(pqon);
        qon_walk_scan_stream(pqon, stream.data(), stream.size(), range);
        benchmark::DoNotOptimize(pqon->band_info);
    }
    state.SetItemsProcessed(state.iterations() * (QON_MAX_SCAN_ENTRIES - 3));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_WextScanStream125);

}  // namespace
