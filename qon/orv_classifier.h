// The spectral interference classifier: turns one radio's stream of FFT
// sample messages into microwave-oven, continuous-wave, Wi-Fi and
// frequency-hopping verdicts. A verdict is held per frequency span of the
// messages, is declared only after corroborating samples within a time
// window, and lapses when the corroboration stops. The verdicts of the
// current primary frequency are collected in the state's `intf_result`
// (QON_INTF_MWO, QON_INTF_CW, QON_INTF_WIFI, QON_INTF_FHSS); declarations
// and expiries are printed on standard output ("Spectral Classifier: ...").
#ifndef ORV_CLASSIFIER_H
#define ORV_CLASSIFIER_H

#include <cstddef>
#include <cstdint>

#include "qon_types.h"

// Fills the decibel-to-linear table that the oven detector reads; called
// once at start-up, before the first message is classified.
void init_dB_to_linear();

// The classifier state of the radio with this address (6 bytes). Radios
// whose addresses give the same index share one state.
ORV_CLASSIFIER_T* get_classifier_state(const uint8_t* macaddr);

// Prepares the radio's state at the start of a spectral scan: keeps a copy
// of the capability record (caps_len must be its size) and picks the
// detector thresholds from it. Detection state persists between scans.
void init_classifier_data(const uint8_t* macaddr, const spectral_caps* caps, size_t caps_len);

// Classifies one decoded sample message and updates pclas->intf_result.
// Messages without the driver's signature, and any message for a state
// that init_classifier_data never prepared, change nothing. With gain
// compensation on, a generation-2 message's bins are rescaled in place.
void classifier_process_msg(spectral_samp_msg* msg, ORV_CLASSIFIER_T* pclas, bool gain_comp);

#endif
