// The benchmark scenes hold still: the selections of each selection
// benchmark iteration, with the dump off, with the CSV dump on and with the
// selector's log on, must give the results, the dump bytes and the log
// lines they gave when these fingerprints were taken, and the scan
// analyses of the scan benchmarks the same channel statistics. Work that
// only makes these paths cheaper must never move a fingerprint; a change
// meant to alter a result updates the fingerprint it moves (the failure
// prints the new value).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qon_log.h"
#include "qon_scan.h"
#include "qon_selector.h"
#include "scan_fixture.h"
#include "scan_select_scene.h"
#include "selector_bench_scenes.h"
#include "selector_test_support.h"
#include "test_support.h"

namespace {

// With QON_SCENE_OUT_DIR set, every text fingerprinted is also written
// there, so two builds' texts can be compared line by line.
void keep(const std::string& name, const std::string& text)
{
    const char* dir = getenv("QON_SCENE_OUT_DIR");
    if (dir == nullptr) {
        return;
    }
    // Binary mode writes the text byte for byte, as it was fingerprinted. fopen makes no
    // directories, so the one named must exist; if the open fails, the text is skipped and the
    // test goes on.
    FILE* f = fopen((std::string(dir) + "/" + name).c_str(), "wb");
    if (f != nullptr) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
}

// Runs the bytes through 64-bit FNV-1a: XOR each byte into the hash, then multiply, wrapping
// modulo 2^64. The order of the bytes counts, so reordered lines move the value as changed ones
// do. With no bytes the starting value comes back, which hex() prints as cbf29ce484222325; that
// value in an expected column means the text was empty.
uint64_t fingerprint(const std::string& bytes)
{
    uint64_t h = 0xcbf29ce484222325ull;   // FNV-1a
    // The unsigned type keeps a byte of 0x80 or more from being sign-extended, which would flip
    // the upper bits of the hash in the XOR.
    for (unsigned char c : bytes) {
        h = (h ^ c) * 0x100000001b3ull;
    }
    return h;
}

// Pads to 16 lower-case digits, since the tables hold text and strings are compared: 0xab gives
// 00000000000000ab. The 24 bytes hold the digits and the terminator.
std::string hex(uint64_t v)
{
    char buf[24];
    snprintf(buf, sizeof(buf), "%016" PRIx64, v);
    return buf;
}

// One call adds at most 255 characters, as vsnprintf cuts off what does not fit in buf; lines of
// many values are therefore put together by several calls. The attribute lets the compiler check
// the arguments against the format.
__attribute__((format(printf, 2, 3))) void append(std::string& out, const char* fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    out += buf;
}

// What a selection leaves for its callers: the returned channel and, per
// listed channel, what the evaluation stored.
void append_selection(std::string& out, QON_INFO_T* pqon, int32_t band, int32_t result)
{
    append(out, "result %d usable %d:", result, pqon->num_usable_chans);
    for (int i = 0; i < pqon->num_usable_chans; i++) {
        append(out, " %u", pqon->usable_chans[i]);
    }
    append(out, " cfreq2 %d:", pqon->num_cfreq2_chans);
    for (int i = 0; i < pqon->num_cfreq2_chans; i++) {
        append(out, " %u", pqon->cfreq2_chans[i]);
    }
    out += "\n";
    // Goes through the whole list of the band, not only the usable channels, so a changed value of
    // a rejected channel moves the fingerprint too.
    const QON_CHANNEL_LIST_T& list = pqon->band_info[band].chlist;
    for (int i = 0; i < list.count; i++) {
        const QON_CHANNEL_T& c = list.ch[i];
        // The statistics are stored apart from the list entry and found by channel number. The
        // line takes cp and mrp from the list entry and the other values from the statistics, so
        // both puncture bitmaps are pinned.
        const QON_CHAN_STATS_T& st = *qon_chan_stats(pqon, band, c.chan_num);
        append(out, "%d u=%u p=%u pw=%d s80=%u s80pw=%d cp=%u mrp=%d\n", c.chan_num, st.usability,
               st.puncture_bitmap, st.tx_maxregpower, st.sec80_usability, st.sec80_maxregpower, c.puncture_bitmap,
               c.maxregpower);
    }
}

enum class view { quiet, dump, log };

// What one run leaves as text. results must agree between the three views; out also holds the log
// lines in the log view, and dump stays empty outside the dump view.
struct selection_run {
    std::string results;
    std::string out;    // standard output
    std::string dump;
};

// Runs a scene once under one view, in a world made for this call, so the runs being compared do
// not share one. The world is made before the capture starts; what its making prints is left out
// of run.out.
selection_run run_scene(const selector_bench_scene& s, view v, const std::string& dump_path)
{
    std::unique_ptr<selector_world> w = s.make();
    if (v == view::dump) {
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this function has
        // one to return.
        EXPECT_TRUE(w->enable_dump(dump_path));
    }
    if (v == view::log) {
        qon_get_pdev()->pconf.debug_level = QON_LOG_MINOR;
        qon_get_pdev()->pconf.debug_module_bitmap = QON_MOD_SELECTOR;
    }
    selection_run run;
    testing::internal::CaptureStdout();
    // The scene calls back with a result, and the selection is written down at that moment, before
    // a later one in the same world can overwrite the channel table.
    s.run(*w, [&](int32_t result) { append_selection(run.results, w->pqon(), s.band, result); });
    fflush(stdout);
    run.out = testing::internal::GetCapturedStdout();
    if (v == view::dump) {
        // The dump is shut down before its file is read; read earlier, the file could lack rows
        // not yet written out.
        qon_deinit_seldbg_dump(qon_get_pdev());
        run.dump = read_file(dump_path);
    }
    return run;
}

struct selection_prints {
    const char* scene;
    const char* results;
    const char* quiet_out;
    const char* dump;
    const char* log;
};

const selection_prints selection_table[] = {
    {"Select24GAllWidths", "f3a3e92d2bd7b2b0", "cbf29ce484222325", "12c8b9eac3a20cf4", "d97e721c1ec224ee"},
    {"Select5GAllWidths", "fe88e2e590b527bc", "cbf29ce484222325", "417101218a99f31f", "d4beb266c9ad668e"},
    {"Select6G320", "ec0f64bf397a19b6", "3a814e5582b001cd", "cd6c4d5aba2850a7", "10f7ddf819454078"},
    {"SelectHome6G", "194995bd21506d2f", "845cad2efd361831", "2dc230a875b8966f", "7f74157cd5c082c6"},
};

TEST(BenchScenes, SelectionsKeepTheirResultsDumpsAndLogLines)
{
    test_support::temp_dir dir;
    for (const selection_prints& p : selection_table) {
        // Stays null if no scene has the name, so a renamed scene fails below with its name
        // instead of passing unseen. The pointer is used after the search loop, so the scenes must
        // outlive it.
        const selector_bench_scene* scene = nullptr;
        for (const selector_bench_scene& s : selector_bench_scenes()) {
            scene = std::string(s.name) == p.scene ? &s : scene;
        }
        ASSERT_NE(scene, nullptr) << p.scene;
        SCOPED_TRACE(p.scene);
        selection_run quiet = run_scene(*scene, view::quiet, "");
        selection_run dumped = run_scene(*scene, view::dump, dir.path() + "/" + p.scene + ".csv");
        selection_run logged = run_scene(*scene, view::log, "");
        // Neither the dump nor the log may change what is selected.
        EXPECT_EQ(dumped.results, quiet.results);
        EXPECT_EQ(logged.results, quiet.results);
        EXPECT_EQ(dumped.out, quiet.out);
        EXPECT_FALSE(dumped.dump.empty());
        keep(std::string(p.scene) + ".results", quiet.results);
        keep(std::string(p.scene) + ".out", quiet.out);
        keep(std::string(p.scene) + ".csv", dumped.dump);
        keep(std::string(p.scene) + ".log", logged.out);
        EXPECT_EQ(hex(fingerprint(quiet.results)), p.results);
        EXPECT_EQ(hex(fingerprint(quiet.out)), p.quiet_out);
        EXPECT_EQ(hex(fingerprint(dumped.dump)), p.dump);
        EXPECT_EQ(hex(fingerprint(logged.out)), p.log);
    }
}

// ------------------------------------------------------------ scans

// Every OBSS statistic of every listed channel, weights to the last bit.
std::string channel_statistics(const QON_INFO_T* pqon)
{
    // %a writes the exact binary value of a double, so sums that differ in the last bit give
    // different text. Four append() calls share the line of a channel, and the last one ends it.
    std::string out;
    for (int band = 0; band < QON_BAND_MAX; band++) {
        const QON_CHANNEL_LIST_T& list = pqon->band_info[band].chlist;
        for (int i = 0; i < list.count; i++) {
            const QON_CHANNEL_T& c = list.ch[i];
            append(out, "%d/%d obss %d %d %d %d %d %d %d", band, c.chan_num, c.num_obss, c.num_obss_20, c.num_obss_40,
                   c.num_obss_80, c.num_obss_160, c.num_obss_80p80, c.num_obss_320);
            append(out, " w %a %a %a %a %a %a %a", c.wpf_sum, c.wpf_sum_20, c.wpf_sum_40, c.wpf_sum_80, c.wpf_sum_160,
                   c.wpf_sum_80p80, c.wpf_sum_320);
            append(out, " sec %u %u %u %u %u %u %u", c.num_sec20, c.num_sec40_160, c.num_sec80_160, c.num_sec80_80p80,
                   c.num_sec40_320, c.num_sec80_320, c.num_sec160_320);
            append(out, " sr %d %d %d\n", c.num_obss_srp, c.num_obss_client_srp, c.num_obss_client_obsspd);
        }
    }
    return out;
}

struct scan_prints {
    const char* scene;
    void (*analyse)(QON_INFO_T* pqon);
    const char* statistics;
    const char* log;
};

void analyse_scan_128(QON_INFO_T* pqon)
{
    scan_fixture::analyse_scan(pqon, scan_fixture::realistic_scan(QON_MAX_SCAN_ENTRIES));
}

void walk_stream_125(QON_INFO_T* pqon)
{
    // The stream stays in a named variable because the walk reads it through a bare pointer and
    // size.
    const scan_fixture::bytes stream = scan_fixture::realistic_stream(QON_MAX_SCAN_ENTRIES - 3);
    scan_fixture::clear_scan(pqon);
    qon_walk_scan_stream(pqon, stream.data(), stream.size(), scan_fixture::range());
}

const scan_prints scan_table[] = {
    {"AnalyseScan128", analyse_scan_128, "6004426b5cccf446", "84df2399407bf66d"},
    {"WextScanStream125", walk_stream_125, "807563f0cd8a5193", "a39f34d7eb01e763"},
};

TEST(BenchScenes, ScanAnalysesKeepTheirStatisticsAndLogLines)
{
    // One radio serves both rows and both runs of each, so it is reset before an analysis;
    // otherwise the second could start from the counts of the first.
    QON_INFO_T* pqon = get_pqon(0);
    for (const scan_prints& p : scan_table) {
        SCOPED_TRACE(p.scene);
        scan_fixture::reset_radio(pqon);
        p.analyse(pqon);
        std::string quiet = channel_statistics(pqon);

        scan_fixture::reset_radio(pqon);
        qon_get_pdev()->pconf.debug_level = QON_LOG_MINOR;
        qon_get_pdev()->pconf.debug_module_bitmap = QON_MOD_SCAN;
        testing::internal::CaptureStdout();
        p.analyse(pqon);
        fflush(stdout);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(channel_statistics(pqon), quiet);
        keep(std::string(p.scene) + ".statistics", quiet);
        keep(std::string(p.scene) + ".log", log);
        EXPECT_EQ(hex(fingerprint(quiet)), p.statistics);
        EXPECT_EQ(hex(fingerprint(log)), p.log);
        scan_fixture::reset_radio(pqon);
    }
}

// ------------------------------------------------------- scan and select

// The whole scan-and-select of the 5 GHz radio against the in-process
// driver, with the dump off, with the CSV dump on and with the selector's
// and the scan's log on.
selection_run scan_and_select(view v, const std::string& dump_path)
{
    scan_select_scene scene;
    if (v == view::dump) {
        EXPECT_TRUE(enable_selection_dump(dump_path));
    }
    if (v == view::log) {
        qon_get_pdev()->pconf.debug_level = QON_LOG_MINOR;
        qon_get_pdev()->pconf.debug_module_bitmap = QON_MOD_SELECTOR | QON_MOD_SCAN;
    }
    selection_run run;
    testing::internal::CaptureStdout();
    int status = scene.run();
    fflush(stdout);
    run.out = testing::internal::GetCapturedStdout();
    const QON_INFO_T* pqon = scene.pqon();
    // The status goes into the results with the best channel and width, so a run that fails is
    // pinned as text as well. best_channel then takes the place of the result that run_scene gets
    // through its callback.
    append(run.results, "status %d best %d width %d\n", status, pqon->best_channel, pqon->best_width);
    append_selection(run.results, scene.pqon(), QON_BAND_5G, pqon->best_channel);
    if (v == view::dump) {
        qon_deinit_seldbg_dump(qon_get_pdev());
        run.dump = read_file(dump_path);
    }
    return run;
}

TEST(BenchScenes, ScanAndSelectKeepsItsResultDumpAndLogLines)
{
    test_support::temp_dir dir;
    selection_run quiet = scan_and_select(view::quiet, "");
    selection_run dumped = scan_and_select(view::dump, dir.path() + "/ScanAndSelect5G.csv");
    selection_run logged = scan_and_select(view::log, "");
    EXPECT_EQ(dumped.results, quiet.results);
    EXPECT_EQ(logged.results, quiet.results);
    EXPECT_EQ(dumped.out, quiet.out);
    EXPECT_FALSE(dumped.dump.empty());
    keep("ScanAndSelect5G.results", quiet.results);
    keep("ScanAndSelect5G.out", quiet.out);
    keep("ScanAndSelect5G.csv", dumped.dump);
    keep("ScanAndSelect5G.log", logged.out);
    EXPECT_EQ(hex(fingerprint(quiet.results)), "9b9dde64bb055f0a");
    EXPECT_EQ(hex(fingerprint(quiet.out)), "cbf29ce484222325");
    EXPECT_EQ(hex(fingerprint(dumped.dump)), "d906fdcb3e22c407");
    EXPECT_EQ(hex(fingerprint(logged.out)), "d2ad1c9e8eb41bb1");
}

}  // namespace
