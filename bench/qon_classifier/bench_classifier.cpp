// Classifier throughput on a mixed stream of 10000 sample messages: oven,
// Wi-Fi, continuous-wave and hopping interference in turn, in 6-second
// cycles, so that verdicts are declared, refreshed and lapse along the way.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_quiet_stdout.h"
#include "orv_classifier.h"
#include "spectral_stream.h"

namespace {

constexpr size_t STREAM_MESSAGES = 10000;
constexpr uint32_t CYCLE_US = 6000000;

sample_stream mixed_stream()
{
    const std::vector<uint32_t> pattern = {1000, 1000, 1000, 1000, 1000, 1000, 3000, 3000, 3000, 3000};
    sample_stream s;
    for (uint32_t t = 0; s.size() < STREAM_MESSAGES; t += CYCLE_US) {
        append(s, mwo_train(t));
        append(s, mwo_train(t + 100000));
        s.push_back(wifi_sample(t + 300000));
        s.push_back(wifi_sample(t + 700000));
        append(s, cw_run(t + 1000000, 51));
        append(s, cw_run(t + 1020400, 51));
        append(s, cw_run(t + 1040800, 51));
        // Hops come once the oven verdict has lapsed: it would hide them.
        append(s, fhss_hops(t + 5500000, pattern));
        append(s, fhss_hops(t + 5600000, pattern));
    }
    s.resize(STREAM_MESSAGES);
    return s;
}

void prepare_classifier()
{
    QON_DEV_T* dev = qon_get_pdev();
    memset(dev->classifier, 0, sizeof(dev->classifier));
    spectral_caps caps{};
    caps.spectral_cap = 1;
    caps.hw_gen = 1;
    init_classifier_data(STREAM_MAC, &caps, sizeof(caps));
}

void BM_ClassifyMessages(benchmark::State& state)
{
    init_dB_to_linear();
    sample_stream stream = mixed_stream();
    quiet_stdout quiet;
    for (auto _ : state) {
        state.PauseTiming();
        prepare_classifier();
        state.ResumeTiming();
        for (spectral_samp_msg& msg : stream) {
            classifier_process_msg(&msg, get_classifier_state(msg.macaddr), true);
        }
        benchmark::DoNotOptimize(get_classifier_state(STREAM_MAC)->intf_result);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * STREAM_MESSAGES));
}

}  // namespace

BENCHMARK(BM_ClassifyMessages)->Unit(benchmark::kMicrosecond);
