// A radio set up from the driver's capability record (cfg backend).
#ifndef QON_RADIO_CAP_H
#define QON_RADIO_CAP_H

#include "qon_types.h"

struct QON_CAP_INFO_T;

// 1 when the radio was set up and its selector initialised, 0 when the
// spectral preparation or the selector initialisation failed, -1 when the
// radio's address cannot be read. The record's PHY mode and width are the
// daemon's own values by now.
int qon_vap_init_with_cap_info(QON_DEV_T* pdev, QON_CAP_INFO_T* cap, int index);

// The centre channels of a listed channel derived from its flags (bits of
// the driver's 64-bit channel flags) and the record's segments; next_seg2 is
// the second segment of the following record, or -1 when there is none.
void qon_cap_set_centres(QON_CHANNEL_T* ch, uint64_t flags, uint8_t seg1, uint8_t seg2, int next_seg2);

#endif
