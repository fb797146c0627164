// Arbitrary client requests through the dispatcher and its handlers.
// Input: one world byte (bit 0: the main loop runs; bits 1-2: the band of
// the second radio), then the request as received. Replies have no
// requester to go to, so nothing is sent. Each radio acts as if its
// channel-set thread ran, so accepted CHANNEL_SET jobs are only queued, and
// freed after the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "qon_chanset.h"
#include "qon_cmd.h"
#include "qon_config.h"

namespace {

void add_radio(QON_DEV_T* dev, int32_t band, const int* chans, int n)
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

void free_queued_jobs(QON_INFO_T* pqon)
{
    while (QON_CHANSET_JOB_T* job = qon_chanset_queue_take(pqon, &pqon->chanset_jobs)) {
        free(job);
    }
    pthread_mutex_destroy(&pqon->chanset_mutex);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    static auto dev = std::make_unique<QON_DEV_T>();
    memset(dev.get(), 0, sizeof(QON_DEV_T));
    qon_config_set_defaults(&dev->pconf);
    dev->server_sock = -1;
    dev->client_sock = -1;
    dev->is_udp = 1;
    dev->loop_running = data[0] & 1;
    static const int chans_24[] = {1, 6, 11};
    static const int chans_5[] = {36, 40, 44, 48, 149};
    add_radio(dev.get(), QON_BAND_2_4G, chans_24, 3);
    add_radio(dev.get(), (data[0] >> 1) % QON_BAND_MAX, chans_5, 5);
    qon_parse_client_cmd(dev.get(), data + 1, static_cast<uint32_t>(size - 1));
    free_queued_jobs(&dev->radio[0]);
    free_queued_jobs(&dev->radio[1]);
    return 0;
}
