// The prepared daemon the client-request targets run against: the process's
// context with two radios, wifi0 in 2.4 GHz and wifi1 in the band the world
// byte picks, each with the channel lists of all bands and its VAP (orv0,
// orv1) in a simulated sysfs tree, where orv2 belongs to a wifi2 that is no
// radio here. Each acts as if its channel-set thread ran, so accepted
// CHANNEL_SET jobs are only queued, and freed when the input is done.
//
// World byte: bit 0, the main loop runs; bits 1-2, wifi1's band (3 is
// 2.4 GHz again); bit 3, both radios keep the results of a last scan (three
// BSSs, SSIDs "home" and "cafe"), so exclusions and penalties run the
// selection again; bit 4, a scan job is under way on both radios; bit 5,
// its scan is done.
//
// No scanner thread can start (its stack can never be mapped): a ranked
// request that passes every test gets the answer of a failed start, which
// must leave no job marked as running.
#ifndef FUZZ_QON_CMD_WORLD_H
#define FUZZ_QON_CMD_WORLD_H

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_sysfs.h"
#include "qon_chanset.h"
#include "qon_config.h"
#include "qon_scan.h"
#include "scan_fixture.h"

namespace fuzz_world {

constexpr uint8_t WORLD_LOOP_RUNNING = 0x01;
constexpr uint8_t WORLD_LAST_SCAN = 0x08;
constexpr uint8_t WORLD_SCAN_RUNNING = 0x10;
constexpr uint8_t WORLD_SCAN_DONE = 0x20;
constexpr int RADIOS = 2;
// No address space holds it, with its guard page: thread creation fails at
// once, in 32-bit builds too.
constexpr size_t UNMAPPABLE_STACK = SIZE_MAX & ~size_t{0xffff};

struct last_bss {
    uint32_t freq;
    const char* ssid;
};

inline void add_last_scan(QON_INFO_T* pqon, int32_t band)
{
    static const last_bss bsss[QON_BAND_MAX][3] = {
        {{2412, "home"}, {2437, "cafe"}, {2462, "home"}},
        {{5180, "home"}, {5200, "cafe"}, {5745, "home"}},
        {{5955, "home"}, {5975, "cafe"}, {6115, "home"}},
    };
    for (int i = 0; i < 3; i++) {
        scan_fixture::store_bss(pqon, i, bsss[band][i].freq);
        QON_SCAN_ENTRY_T* e = qon_get_scan_entry(pqon, i);
        e->ssid_length = static_cast<uint8_t>(strlen(bsss[band][i].ssid));
        memcpy(e->ssid, bsss[band][i].ssid, e->ssid_length);
    }
    pqon->scan_results_valid = 1;
}

inline void add_radio(QON_INFO_T* pqon, int r, int32_t band, uint8_t world)
{
    static char radio_names[RADIOS][8] = {"wifi0", "wifi1"};
    scan_fixture::reset_radio(pqon);
    pqon->radio_index = static_cast<uint8_t>(r);
    pqon->radio_ifname = radio_names[r];
    snprintf(pqon->dev_ifname, sizeof(pqon->dev_ifname), "orv%d", r);
    pqon->phy_spec = band == QON_BAND_2_4G ? QON_PHY_SPEC_11BEG : QON_PHY_SPEC_11BEA;
    pqon->band_info[band].is_candidate = 1;
    pqon->chlist = pqon->band_info[band].chlist;
    if (world & WORLD_LAST_SCAN) {
        add_last_scan(pqon, band);
    }
    pqon->scan_running = (world & WORLD_SCAN_RUNNING) ? 1 : 0;
    pqon->scan_done = (world & WORLD_SCAN_DONE) ? 1 : 0;
    pthread_attr_init(&pqon->scan_thread_attr);
    pthread_attr_setstacksize(&pqon->scan_thread_attr, UNMAPPABLE_STACK);
    pqon->activity_state = QON_ACTIVITY_IDLE;
    pthread_mutex_init(&pqon->chanset_mutex, nullptr);
    pqon->chanset_running = 1;
}

inline QON_DEV_T* prepare(uint8_t world)
{
    static const bool tree = (fuzz_sysfs::make_tree(), true);
    (void)tree;
    QON_DEV_T* dev = qon_get_pdev();
    memset(dev, 0, sizeof(QON_DEV_T));
    add_radio(&dev->radio[0], 0, QON_BAND_2_4G, world);
    add_radio(&dev->radio[1], 1, ((world >> 1) & 3) % QON_BAND_MAX, world);
    qon_config_set_defaults(&dev->pconf);
    dev->pconf.num_radios = RADIOS;
    dev->server_sock = -1;
    dev->client_sock = -1;
    dev->spectral_sock = -1;
    dev->rtnl_sock = -1;
    dev->ioctl_sock = -1;
    dev->event_pipe[0] = dev->event_pipe[1] = -1;
    dev->spectral_pipe[0] = dev->spectral_pipe[1] = -1;
    dev->is_udp = 1;
    dev->loop_running = world & WORLD_LOOP_RUNNING;
    return dev;
}

// Frees the queued jobs; a request never leaves a scan job running that
// the world did not have.
inline void release(QON_DEV_T* dev, uint8_t world)
{
    for (int r = 0; r < RADIOS; r++) {
        QON_INFO_T* pqon = &dev->radio[r];
        if (pqon->scan_running != ((world & WORLD_SCAN_RUNNING) ? 1 : 0)) {
            abort();
        }
        while (QON_CHANSET_JOB_T* job = qon_chanset_queue_take(pqon, &pqon->chanset_jobs)) {
            free(job);
        }
        pthread_mutex_destroy(&pqon->chanset_mutex);
        pthread_attr_destroy(&pqon->scan_thread_attr);
    }
}

}  // namespace fuzz_world

#endif
