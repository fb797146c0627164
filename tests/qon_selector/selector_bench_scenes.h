// The scenes of the selection benchmarks and the calls one benchmark
// iteration makes on each, shared with the test that holds their results,
// dumps and log lines fixed: whatever makes selection cheaper must leave
// every one of them as it was.
#ifndef SELECTOR_BENCH_SCENES_H
#define SELECTOR_BENCH_SCENES_H

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "qon_selector.h"
#include "selector_fixture.h"

// Called after every selection call of an iteration with what it returned.
using selection_observer = std::function<void(int32_t result)>;

struct selector_bench_scene {
    const char* name;
    int32_t band;
    std::unique_ptr<selector_world> (*make)();
    // One benchmark iteration; returns the last call's result.
    int32_t (*run)(selector_world& w, const selection_observer& after);
};

// 2.4 GHz: 13 channels, 60 neighbouring APs, the three widths in turn.
std::unique_ptr<selector_world> scene_24g_all_widths();
int32_t run_24g_all_widths(selector_world& w, const selection_observer& after = {});

// 5 GHz: every width (80+80 in both passes) among 128 APs on the upper
// channels.
std::unique_ptr<selector_world> scene_5g_all_widths();
int32_t run_5g_all_widths(selector_world& w, const selection_observer& after = {});

// 6 GHz: the three power modes, every width of each and both 320 MHz
// blocks, among 128 APs on the upper channels.
std::unique_ptr<selector_world> scene_6g_320();
int32_t run_6g_320(selector_world& w, const selection_observer& after = {});

// The 6 GHz home channel of the same scene as scan-and-select chooses it for
// 320 MHz: the power modes in turn (SP, LPI, VLP) and the width fallback
// within each. The selection result goes to `result` when given.
int32_t run_home_6g(selector_world& w, const selection_observer& after = {}, QON_SELRESULT_T* result = nullptr);

const std::vector<selector_bench_scene>& selector_bench_scenes();

#endif
