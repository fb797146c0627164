// Selection speed of the 5 and 6 GHz radios, every width one after the other
// as the width fallback and the power-mode loop run them, among 128
// neighbouring APs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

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

// The puncture scale-down reports each pattern on standard output as the
// daemon does; the report goes to /dev/null while the benchmark runs, so the
// table of results stays readable and the terminal does not set the pace.
class stdout_to_null {
public:
    stdout_to_null()
    {
        fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null_fd >= 0) {
            dup2(null_fd, STDOUT_FILENO);
            close(null_fd);
        }
    }
    ~stdout_to_null()
    {
        fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }
    stdout_to_null(const stdout_to_null&) = delete;
    stdout_to_null& operator=(const stdout_to_null&) = delete;

private:
    int saved_ = -1;
};

void BM_Select6G320(benchmark::State& state)
{
    std::unique_ptr<selector_world> w = scene_6g_320();
    stdout_to_null quiet;
    for (auto _ : state) {
        benchmark::DoNotOptimize(run_6g_320(*w));
    }
}
BENCHMARK(BM_Select6G320);

}  // namespace
