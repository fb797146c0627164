// Selection speed of the 5 and 6 GHz radios, every width one after the other
// as the width fallback and the power-mode loop run them, among 128
// neighbouring APs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "qon_selector.h"
#include "selector_fixture.h"

namespace {

// The APs crowd the upper channels; the lower ones stay clear enough that
// the wide candidates there run the whole span arithmetic.
std::vector<scene_chan> crowded_upper(const std::vector<int32_t>& channels, int32_t first_busy, int aps)
{
    std::vector<int32_t> busy;
    std::vector<scene_chan> rows;
    for (int32_t c : channels) {
        if (c >= first_busy) {
            busy.push_back(c);
        } else {
            rows.push_back({.chan = c, .free_time = 50000u + static_cast<uint32_t>(c) * 10u});
        }
    }
    std::vector<scene_chan> crowd = busy_neighbourhood(busy, aps);
    rows.insert(rows.end(), crowd.begin(), crowd.end());
    return rows;
}

void BM_Select5GAllWidths(benchmark::State& state)
{
    selector_world w({.band = QON_BAND_5G,
                      .phy = QON_PHY_SPEC_11AC,
                      .channels = channels_5g(),
                      .chans = crowded_upper(channels_5g(), 100, 128),
                      .policy = {.rep_txpower_policy = 1, .dfs_domain = 2}});
    w.stats(44).noise_floor = -80;
    w.stats(56).free_time = 30000;
    for (auto _ : state) {
        for (int32_t width : {QON_CH_BW_20, QON_CH_BW_40PLUS, QON_CH_BW_40MINUS, QON_CH_BW_80, QON_CH_BW_160}) {
            benchmark::DoNotOptimize(qon_select_best_chan_5_or_6ghz(w.pqon(), QON_BAND_5G, width, 0, 0, QON_PWR_MODE_MAX));
        }
        int primary = qon_select_best_chan_5_or_6ghz(w.pqon(), QON_BAND_5G, QON_CH_BW_80_PLUS_80, 0, 0, QON_PWR_MODE_MAX);
        benchmark::DoNotOptimize(
            qon_select_best_chan_5_or_6ghz(w.pqon(), QON_BAND_5G, QON_CH_BW_80_PLUS_80, 1, primary, QON_PWR_MODE_MAX));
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

// Every channel supports all three power modes but a few: those without SP
// are punctured under standard power, and a noisy one is punctured too.
void set_power_modes(selector_world& w)
{
    QON_CHANNEL_LIST_T& list = w.pqon()->band_info[QON_BAND_6G].chlist;
    for (int i = 0; i < list.count; i++) {
        QON_CHANNEL_T& ch = list.ch[i];
        ch.pwr_modes = (i % 7 == 3) ? 0x5 : (i % 11 == 5) ? 0x3 : 0x7;
        ch.maxregpower_lpi = 18;
        ch.maxregpower_sp = 30;
        ch.maxregpower_vlp = 14;
    }
    w.stats(41).noise_floor = -80;
}

void BM_Select6G320(benchmark::State& state)
{
    selector_world w({.band = QON_BAND_6G,
                      .phy = QON_PHY_SPEC_11BEA,
                      .channels = channels_6g(),
                      .chans = crowded_upper(channels_6g(), 129, 128),
                      .policy = {.afc_capable = 1}});
    set_power_modes(w);
    QON_SELRESULT_T result{};
    stdout_to_null quiet;
    for (auto _ : state) {
        for (int32_t mode : {QON_PWR_MODE_SP, QON_PWR_MODE_LPI, QON_PWR_MODE_VLP}) {
            qon_set_afc_chan_power_info(w.pqon(), QON_BAND_6G, &result, mode);
            for (int32_t width : {QON_CH_BW_20, QON_CH_BW_40PLUS, QON_CH_BW_40MINUS, QON_CH_BW_80, QON_CH_BW_160}) {
                benchmark::DoNotOptimize(qon_select_best_chan_5_or_6ghz(w.pqon(), QON_BAND_6G, width, 0, 0, mode));
            }
            for (int seg : {0, 1}) {
                benchmark::DoNotOptimize(qon_select_best_chan_5_or_6ghz(w.pqon(), QON_BAND_6G, QON_CH_BW_320, seg, 0, mode));
            }
        }
    }
}
BENCHMARK(BM_Select6G320);

}  // namespace
