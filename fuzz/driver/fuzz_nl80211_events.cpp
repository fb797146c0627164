// Any messages on the driver's event handle, dispatched as the main loop
// does: the radio an event names (interface names and parents come from a
// simulator's sysfs tree), then a capability event decoded and applied to
// that radio, or a scan-done event matched with the radio's pending scan.
// The driver answers no request: its handle is not connected, so every
// exchange the handling starts fails at once, as with a driver that went
// away.
//
// Input: parts of {u16 length (little-endian), bytes}, each one whole
// message, handled in turn on the same radios.
//
// The radios are those of the simulator's sixg scene: wifi0 (2.4 GHz,
// interface index 100, VAP orv0 101), wifi1 (5 GHz, 102, orv1 103), wifi2
// (6 GHz, 104, orv2 105). Each waits for a scan of a scan job, radio N with
// the cookie the simulator gives its (N+1)th scan.
#include <netlink/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver_nl80211.h"
#include "fuzz_netlink.h"
#include "fuzz_sysfs.h"
#include "qon_config.h"
#include "wire.h"

namespace {

constexpr int RADIOS = fuzz_sysfs::RADIOS;
constexpr uint64_t SIM_FIRST_COOKIE = 0x5c0000001ULL;
char radio_names[RADIOS][8] = {"wifi0", "wifi1", "wifi2"};

// The transport: a command handle that was never connected.
nl80211_global* make_transport(QON_DEV_T* pdev)
{
    auto* global = new nl80211_global{};
    global->ctx = pdev;
    global->family_id = 34;
    global->nl = nl_socket_alloc();
    if (global->nl == nullptr) {
        abort();
    }
    return global;
}

void prepare(QON_DEV_T* pdev, nl80211_global* global)
{
    memset(pdev, 0, sizeof(QON_DEV_T));
    qon_config_set_defaults(&pdev->pconf);
    pdev->pconf.wal_flag = 2;             // the nl80211 backend
    pdev->pconf.spectral_24g_enab = 0;    // no spectral socket to open
    pdev->pconf.num_radios = RADIOS;
    pdev->spectral_sock = -1;
    pdev->nl80211 = global;
    for (int r = 0; r < RADIOS; r++) {
        QON_INFO_T* pqon = &pdev->radio[r];
        pqon->initialized = 1;
        pqon->radio_index = static_cast<uint8_t>(r);
        pqon->radio_ifname = radio_names[r];
        const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, static_cast<uint8_t>(r << 4)};
        memcpy(pqon->radio_macaddr, mac, sizeof(mac));
        pqon->nl80211_radio.global = global;
        pqon->nl80211_radio.ifindex = 101 + 2 * r;
        snprintf(pqon->dev_ifname, sizeof(pqon->dev_ifname), "orv%d", r);
        pqon->drv_scan_state = 1;
        pqon->scan_cookie = SIM_FIRST_COOKIE + static_cast<uint64_t>(r);
        pqon->scan_for_job = 1;
    }
}

// What the capability path allocated for a radio.
void release(QON_DEV_T* pdev)
{
    for (int r = 0; r < RADIOS; r++) {
        QON_INFO_T* pqon = &pdev->radio[r];
        if (pqon->pcl != nullptr) {
            free(pqon->pcl->freqs);
            free(pqon->pcl->weights);
            free(pqon->pcl);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QON_DEV_T* pdev = qon_get_pdev();
    static nl80211_global* global = [pdev] {
        fuzz_sysfs::make_tree();
        return make_transport(pdev);
    }();
    prepare(pdev, global);
    for (size_t at = 0; size - at >= 2;) {
        size_t len = wire_get_le16(data + at);
        at += 2;
        len = len < size - at ? len : size - at;
        nl_msg* msg = fuzz_netlink_message(data + at, len);
        at += len;
        if (msg != nullptr) {
            nl80211_process_event(msg, global);
            nlmsg_free(msg);
        }
    }
    release(pdev);
    return 0;
}
