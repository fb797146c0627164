// The built-in test mode (-t): instead of serving, qon runs a fixed
// sequence of checks on each radio (driver queries, channel lists, an
// 802.11 scan, a spectral sweep), logged under the Test module, and ends.
#ifndef QON_TEST_H
#define QON_TEST_H

#include "qon_types.h"

// Runs the sequence on one radio; a failing step ends only that step.
void qon_run_test_sequence(QON_INFO_T* pqon);

// Channel statistics of the radio's single candidate band: 0 / -1.
int qon_test_get_chan_properties(QON_INFO_T* pqon);

// A spectral sweep over the radio's channels: 0 / -1.
int qon_test_sweeping_spectral_scan(QON_INFO_T* pqon);

#endif
