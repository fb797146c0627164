// The radio's supported channels: the driver's channel tables (ioctl
// backend), the per-band lists the selector works on, and the ranked
// channel information a ranked-channels reply carries.
#ifndef QON_SCAN_CHANLIST_H
#define QON_SCAN_CHANLIST_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qon_types.h"

// One record of the driver's channel table (32 bytes on the wire).
struct QON_DRV_CHAN_T {
    uint64_t flags;
    int8_t maxregpower;
    int8_t maxpower;
    int8_t minpower;
    uint16_t freq;          // MHz
    uint16_t flagext;
    uint8_t ieee;
    uint8_t regclass;
    uint8_t antennamax;
    uint8_t cfreq_seg1;     // centre of the 80 MHz segment (or of 160 MHz in the 160 list)
    uint8_t cfreq_seg2;
};

constexpr size_t QON_DRV_CHANLIST_BUF_LEN = 65512;
constexpr size_t QON_DRV_CHAN_REC_LEN = 32;
constexpr size_t QON_DRV_CHANLIST_HDR_LEN = 8;

// Decodes a channel table buffer of len bytes: a u32 count, then from byte
// 8 that many records. A count larger than the buffer holds is cut to what
// it holds.
std::vector<QON_DRV_CHAN_T> qon_decode_drv_chanlist(const uint8_t* buf, size_t len);

// The band a driver channel's flags name, or QON_BAND_INVALID. With
// with_6g 0 only the 2.4 and 5 GHz bits count.
int32_t qon_drv_chan_band(uint64_t flags, int with_6g);

// Reads the VAP's channel table (IEEE80211_IOCTL_GETCHANINFO): 1 / 0.
int qon_read_drv_chaninfo(const char* dev_ifname, std::vector<QON_DRV_CHAN_T>* out);

// Fills the radio-wide list (ioctl backend), applies the automatic and the
// preferred-list exclusions and distributes it into the per-band lists:
// 1 / 0.
int qon_get_supported_channels(QON_INFO_T* pqon);

// Updates the band entry of one driver record with its IEEE channel data.
void qon_update_ieee_chaninfo(QON_INFO_T* pqon, const QON_DRV_CHAN_T& rec);

// Applies one record of the driver's 160 MHz table: 1 when an entry was
// updated, else 0.
int qon_append_160MHz_channel_ieee_info(QON_INFO_T* pqon, const QON_DRV_CHAN_T& rec);

// The ranked channel information of a band for the ranked-channels reply:
// 1 with *buf (owned by the caller, free()) of *len bytes holding *count
// channels, or 0.
int qon_prepare_channelinfo(QON_INFO_T* pqon, int32_t band, uint8_t** buf, int* count, uint32_t* len);

// Sort order of the ranked list: higher usability first, then lower
// channel number. Returns <0, 0, >0 as qsort expects.
int QON_CHANNEL_T_comparator(const void* a, const void* b);

#endif
