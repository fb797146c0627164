// Driver events of the cfg backend on the main loop: a finished scan of the
// daemon's own (fetch the BSSs and the survey, analyse, select and set the
// channel) and a radio's capability record (set the radio up, read the
// driver's per-channel restrictions and grades, start the first scan).
#ifndef QON_DRV_EVENT_H
#define QON_DRV_EVENT_H

#include <cstdint>
#include <vector>

#include "qon_types.h"

struct QON_CAP_INFO_T;

enum QON_DRV_EVENT_T : int {
    QON_DRV_EVENT_SCAN_DONE = 0,
    QON_DRV_EVENT_CAP_INFO = 2,
};

// One BSS of the driver's scan dump.
struct QON_SCAN_BSS_T {
    uint32_t flags;            // bit 0 no quality, 1 no noise, 2 no level, 3 level in dBm, 5 associated
    uint8_t bssid[6];
    uint32_t freq;
    uint16_t beacon_int;
    uint16_t caps;
    int32_t level;
    uint64_t tsf;
    uint32_t age;              // ms since last seen
    std::vector<uint8_t> ies;          // probe-response elements
    std::vector<uint8_t> beacon_ies;
};

constexpr int QON_MAX_SURVEY = 115;

struct QON_SURVEY_T {
    uint32_t freq[QON_MAX_SURVEY];
    int8_t noise[QON_MAX_SURVEY];
    uint64_t time[QON_MAX_SURVEY];
    uint64_t time_busy[QON_MAX_SURVEY];
    uint64_t time_tx[QON_MAX_SURVEY];
    uint32_t num_survey;
};

struct QON_SCAN_RESULTS_T {
    std::vector<QON_SCAN_BSS_T> bss;
    QON_SURVEY_T survey;
};

int qon_drv_event_handler(QON_INFO_T* pqon, int event_type, QON_CAP_INFO_T* cap);

// The scan and survey dumps of the radio: a new result set, or nullptr.
QON_SCAN_RESULTS_T* nl80211_fetch_scan_results(QON_INFO_T* pqon);
void nl80211_free_scan_results(QON_SCAN_RESULTS_T* results);

// Reply handlers of the two dumps (exposed for tests and fuzzing).
int nl80211_bss_handler(struct nl_msg* msg, void* arg);      // arg: QON_SCAN_RESULTS_T
int nl80211_survey_handler(struct nl_msg* msg, void* arg);   // arg: QON_SCAN_RESULTS_T

// Stores the fetched BSSs in the scan list and the survey in the channel
// statistics (the main part of a scan-done event).
void qon_store_scan_results(QON_INFO_T* pqon, const QON_SCAN_RESULTS_T* results);

#endif
