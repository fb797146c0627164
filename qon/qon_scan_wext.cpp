// Scan results of the ioctl backend: the wireless-extensions event stream
// of SIOCGIWSCAN, decoded with libiw, accumulated into the scan list.
// clang-format off
#include <net/if.h>          // before the kernel headers that would redefine it
#include <linux/wireless.h>
#include <iwlib.h>
// clang-format on

#include <algorithm>
#include <cassert>
#include <cstring>

#include "qon_log.h"
#include "qon_scan.h"
#include "qon_utils.h"

namespace {

// The last BSS of a stream goes into entry 127; then the list is full.
constexpr int32_t last_ap_num = QON_MAX_SCAN_ENTRIES - 2;

constexpr uint8_t max_mode = 7;

constexpr uint8_t qual_needed = IW_QUAL_LEVEL_UPDATED | IW_QUAL_NOISE_UPDATED | IW_QUAL_DBM;

// The entry of the BSS the stream is describing; nullptr before the first
// address event or once the BSS was dropped.
QON_SCAN_ENTRY_T* open_entry(QON_INFO_T* pqon, const QON_SCAN_STATE_T* state)
{
    QON_SCAN_ENTRY_T* entry = qon_get_scan_entry(pqon, state->ap_num);
    return entry->is_valid ? entry : nullptr;
}

// Frequency in whole MHz for the band lookup; 0 (no band) when the value is
// out of any range the driver could mean.
uint32_t whole_mhz(double mhz)
{
    return (mhz >= 0.0 && mhz < 4294967296.0) ? static_cast<uint32_t>(mhz) : 0;
}

int take_address(QON_INFO_T* pqon, const iw_event* event, QON_SCAN_STATE_T* state)
{
    state->ap_num++;
    QON_SCAN_ENTRY_T* entry = qon_get_scan_entry(pqon, state->ap_num);
    memcpy(entry->bssid, event->u.ap_addr.sa_data, sizeof(entry->bssid));
    entry->is_valid = 1;
    return 1;
}

// The first frequency of a BSS places it; a repeated one would count the
// BSS a second time and is ignored.
int take_frequency(QON_INFO_T* pqon, const iw_event* event, QON_SCAN_STATE_T* state)
{
    QON_SCAN_ENTRY_T* entry = open_entry(pqon, state);
    if (entry == nullptr || entry->freq != 0.0) {
        return 0;
    }
    const iw_freq& f = event->u.freq;
    entry->freq = iw_freq2float(&f) / 1e6;
    entry->channel = qon_freq_to_chan(f.m < 0 ? 0u : static_cast<uint32_t>(f.m / 100000));
    const uint32_t mhz = whole_mhz(entry->freq);
    const int32_t band = qon_freq_to_band(mhz);
    if (band == QON_BAND_INVALID) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN,
                "Unable to map frequency %u to recognized band. Skipping scan entry.\n", mhz);
        entry->is_valid = 0;
        return 0;
    }
    entry->band = band;
    qon_count_new_obss(pqon, state->ap_num);
    return 1;
}

int take_mode(QON_INFO_T* pqon, const iw_event* event, QON_SCAN_STATE_T* state)
{
    QON_SCAN_ENTRY_T* entry = open_entry(pqon, state);
    if (entry == nullptr) {
        return 0;
    }
    entry->mode = static_cast<int32_t>(std::min<uint32_t>(event->u.mode, max_mode));
    return 1;
}

int take_essid(QON_INFO_T* pqon, const iw_event* event, QON_SCAN_STATE_T* state)
{
    QON_SCAN_ENTRY_T* entry = open_entry(pqon, state);
    const iw_point& data = event->u.data;
    if (entry == nullptr || data.pointer == nullptr || data.length == 0) {
        return 0;
    }
    const size_t len = std::min<size_t>(data.length, QON_SSID_LEN);
    memset(entry->ssid, 0, sizeof(entry->ssid));
    memcpy(entry->ssid, data.pointer, len);
    entry->ssid_length = static_cast<uint8_t>(len);
    return 1;
}

int take_quality(QON_INFO_T* pqon, const iw_event* event, QON_SCAN_STATE_T* state)
{
    QON_SCAN_ENTRY_T* entry = open_entry(pqon, state);
    if (entry == nullptr) {
        return 0;
    }
    const iw_quality& q = event->u.qual;
    if ((q.updated & qual_needed) == qual_needed) {
        // Level and noise share one dBm encoding, so their difference is the
        // signal above noise; kept inside the field's range.
        int snr = static_cast<int>(q.level) - static_cast<int>(q.noise);
        entry->rssi = static_cast<int8_t>(std::clamp(snr, -128, 127));
        entry->is_filled = 1;
    } else {
        entry->rssi = -128;
        entry->is_filled = 0;
    }
    return 1;
}

// Elements are read against the BSS's band, so they count only once the
// frequency has placed the BSS.
int take_elements(QON_INFO_T* pqon, const iw_event* event, QON_SCAN_STATE_T* state)
{
    QON_SCAN_ENTRY_T* entry = open_entry(pqon, state);
    const iw_point& data = event->u.data;
    if (entry == nullptr || entry->freq == 0.0 || data.pointer == nullptr) {
        return 0;
    }
    qon_parse_gen_ie(pqon, state, static_cast<const uint8_t*>(data.pointer), data.length);
    return 1;
}

// libiw's decoder writes up to 4 bytes past iw_event when it realigns a
// point event of a stream older than version 19 on a 64-bit host; the
// slack takes them.
struct decoded_event {
    iw_event event;
    uint8_t slack[8];
};

using event_handler = int (*)(QON_INFO_T*, const iw_event*, QON_SCAN_STATE_T*);

struct event_record {
    uint16_t cmd;
    event_handler take;
};

const event_record event_table[] = {
    {SIOCGIWAP, take_address},   {SIOCGIWFREQ, take_frequency}, {SIOCGIWMODE, take_mode},
    {SIOCGIWESSID, take_essid},  {IWEVQUAL, take_quality},      {IWEVGENIE, take_elements},
};

}  // namespace

int qon_update_scan_results(QON_INFO_T* pqon, const struct iw_event* event, QON_SCAN_STATE_T* state,
                            const struct iw_range* iw_range)
{
    assert(((void*)0) != pqon);
    assert(((void*)0) != event);
    assert(((void*)0) != state);
    assert(((void*)0) != iw_range);
    if (state->ap_num > last_ap_num) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SCAN, "error : scan database full\n");
        return 0;
    }
    for (const auto& record : event_table) {
        if (record.cmd == event->cmd) {
            return record.take(pqon, event, state);
        }
    }
    return 0;
}

// libiw trusts the length of each event header: an event that claims more
// than the buffer holds makes it read past the end. So every event is
// checked to lie inside the buffer and handed to libiw as a stream of its
// own, which keeps all of libiw's reads inside that event.
int qon_walk_scan_stream(QON_INFO_T* pqon, const uint8_t* buf, size_t len, const struct iw_range* range)
{
    QON_SCAN_STATE_T state = {1};
    int complete = 1;
    size_t offset = 0;
    while (len - offset >= IW_EV_LCP_PK_LEN) {
        uint16_t event_len;
        memcpy(&event_len, buf + offset, sizeof(event_len));
        if (event_len <= IW_EV_LCP_PK_LEN || event_len > len - offset) {
            complete = 0;
            break;
        }
        stream_descr stream;
        // libiw takes a mutable pointer but only reads through it.
        iw_init_event_stream(&stream, const_cast<char*>(reinterpret_cast<const char*>(buf + offset)),
                             event_len);
        decoded_event decoded;
        int ret;
        while ((ret = iw_extract_event_stream(&stream, &decoded.event, range->we_version_compiled)) > 0) {
            if (ret == 1) {
                qon_update_scan_results(pqon, &decoded.event, &state, range);
            }
        }
        if (ret < 0) {
            complete = 0;
            break;
        }
        offset += event_len;
    }
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, "\n");
    return complete;
}
