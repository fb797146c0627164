// The prepared daemon the client-request targets run against: two radios
// (2.4 GHz, and a second one whose band the world byte picks), each acting
// as if its channel-set thread ran, so accepted CHANNEL_SET jobs are only
// queued, and freed when the input is done.
#ifndef FUZZ_QON_CMD_WORLD_H
#define FUZZ_QON_CMD_WORLD_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qon_chanset.h"
#include "qon_config.h"

namespace fuzz_world {

inline void add_radio(QON_DEV_T* dev, int32_t band, const int* chans, int n)
{
    QON_INFO_T* pqon = &dev->radio[dev->pconf.num_radios++];
    pqon->band_info[band].is_candidate = 1;
    pqon->chlist.count = n;
    for (int i = 0; i < n; i++) {
        pqon->chlist.ch[i].chan_num = chans[i];
    }
    pqon->band_info[band].chlist = pqon->chlist;
    pqon->activity_state = QON_ACTIVITY_IDLE;
    pthread_mutex_init(&pqon->chanset_mutex, nullptr);
    pqon->chanset_running = 1;
}

// World byte: bit 0, the main loop runs; bits 1-2, the second radio's band.
inline void prepare(QON_DEV_T* dev, uint8_t world)
{
    memset(dev, 0, sizeof(QON_DEV_T));
    qon_config_set_defaults(&dev->pconf);
    dev->server_sock = -1;
    dev->client_sock = -1;
    dev->is_udp = 1;
    dev->loop_running = world & 1;
    static const int chans_24[] = {1, 6, 11};
    static const int chans_5[] = {36, 40, 44, 48, 149};
    add_radio(dev, QON_BAND_2_4G, chans_24, 3);
    add_radio(dev, (world >> 1) % QON_BAND_MAX, chans_5, 5);
}

inline void release(QON_DEV_T* dev)
{
    for (int r = 0; r < 2; r++) {
        QON_INFO_T* pqon = &dev->radio[r];
        while (QON_CHANSET_JOB_T* job = qon_chanset_queue_take(pqon, &pqon->chanset_jobs)) {
            free(job);
        }
        pthread_mutex_destroy(&pqon->chanset_mutex);
    }
}

}  // namespace fuzz_world

#endif
