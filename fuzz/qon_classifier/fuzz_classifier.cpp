// Arbitrary sample messages to the interference classifier, as sequences,
// since its detectors only act across many messages.
//
// Input: one flag byte, one sample record in its wire form (zero-padded
// when short), then steps that each make the next message from the last:
// a patch count n (u8), a time advance (u32, little-endian, added to every
// detector timestamp) and n patches of the wire record (u16 offset taken
// modulo the record length, u8 value).
#include <cstdint>
#include <cstring>

#include "orv_classifier.h"
#include "wire.h"

namespace {

constexpr uint8_t FLAG_ADVANCED = 0x01;      // advanced spectral capability
constexpr uint8_t FLAG_GEN2 = 0x02;          // hardware generation 2
constexpr uint8_t FLAG_NO_GAIN_COMP = 0x04;
constexpr uint8_t FLAG_RAW_SIGNATURE = 0x08; // keep the input's signature
constexpr uint8_t FLAG_UNPREPARED = 0x10;    // never prepare the state

struct input_reader {
    const uint8_t* data;
    size_t size;

    bool take(void* dst, size_t n)
    {
        if (size < n) {
            return false;
        }
        memcpy(dst, data, n);
        data += n;
        size -= n;
        return true;
    }
};

void classify(const uint8_t* record, uint32_t time_shift, uint8_t flags)
{
    spectral_samp_msg msg;
    spectral_samp_msg_decode(record, SPECTRAL_SAMP_MSG_LEN, &msg);
    if (!(flags & FLAG_RAW_SIGNATURE)) {
        msg.signature = SPECTRAL_SIGNATURE;
    }
    for (spectral_span& span : msg.spans) {
        for (spectral_det& det : span.det) {
            det.timestamp += time_shift;
        }
    }
    if (!(flags & FLAG_UNPREPARED)) {
        spectral_caps caps{};
        caps.spectral_cap = 1;
        caps.advanced_spectral_cap = (flags & FLAG_ADVANCED) ? 1 : 0;
        caps.hw_gen = (flags & FLAG_GEN2) ? 2 : 1;
        init_classifier_data(msg.macaddr, &caps, sizeof(caps));
    }
    classifier_process_msg(&msg, get_classifier_state(msg.macaddr), !(flags & FLAG_NO_GAIN_COMP));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool table_ready = (init_dB_to_linear(), true);
    (void)table_ready;
    QON_DEV_T* dev = qon_get_pdev();
    memset(dev->classifier, 0, sizeof(dev->classifier));

    input_reader in{data, size};
    uint8_t flags = 0;
    if (!in.take(&flags, 1)) {
        return 0;
    }
    uint8_t record[SPECTRAL_SAMP_MSG_LEN] = {};
    size_t first = in.size < sizeof(record) ? in.size : sizeof(record);
    in.take(record, first);

    uint32_t time_shift = 0;
    classify(record, time_shift, flags);
    uint8_t patches;
    uint8_t advance[4];
    while (in.take(&patches, 1) && in.take(advance, 4)) {
        time_shift += wire_get_le32(advance);
        uint8_t patch[3];
        for (uint8_t i = 0; i < patches && in.take(patch, 3); i++) {
            size_t offset = wire_get_le16(patch) % SPECTRAL_SAMP_MSG_LEN;
            record[offset] = patch[2];
        }
        classify(record, time_shift, flags);
    }
    return 0;
}
