// Per-channel edits of the 5 and 6 GHz scenes: what the scan analysis, the
// survey and the driver would leave on one channel beyond a quiet one.
#ifndef SELECTOR_EDITS_H
#define SELECTOR_EDITS_H

#include <cstdint>
#include <utility>
#include <vector>

#include "selector_fixture.h"

using chan_edit = decltype(scene_chan::edit);

// Several edits of one channel, in order.
inline chan_edit all_of(std::vector<chan_edit> edits)
{
    return [edits = std::move(edits)](QON_CHANNEL_T& ch, QON_CHAN_STATS_T& st, QON_CHAN_CTRL_T& ct) {
        for (const chan_edit& e : edits) {
            e(ch, st, ct);
        }
    };
}

// APs of one width with their primary on the channel (weight 1 each).
enum class ap_width { w40, w80, w160, w320 };

inline chan_edit aps(ap_width width, int n)
{
    return [width, n](QON_CHANNEL_T& ch, QON_CHAN_STATS_T&, QON_CHAN_CTRL_T&) {
        ch.num_obss += n;
        ch.wpf_sum += n;
        switch (width) {
        case ap_width::w40:
            ch.num_obss_40 += n;
            ch.wpf_sum_40 += n;
            break;
        case ap_width::w80:
            ch.num_obss_80 += n;
            ch.wpf_sum_80 += n;
            break;
        case ap_width::w160:
            ch.num_obss_160 += n;
            ch.wpf_sum_160 += n;
            break;
        case ap_width::w320:
            ch.num_obss_320 += n;
            ch.wpf_sum_320 += n;
            break;
        }
    };
}

// 160 MHz APs with their primary on the channel, each adding the same
// presence weight in turn, as the scan analysis adds them.
inline chan_edit weighted_160_aps(int n, double weight)
{
    return [n, weight](QON_CHANNEL_T& ch, QON_CHAN_STATS_T&, QON_CHAN_CTRL_T&) {
        for (int i = 0; i < n; i++) {
            ch.num_obss++;
            ch.num_obss_160++;
            ch.wpf_sum += weight;
            ch.wpf_sum_160 += weight;
        }
    };
}

// A DFS channel whose off-channel CAC has not completed.
inline chan_edit ocac_pending()
{
    return [](QON_CHANNEL_T& ch, QON_CHAN_STATS_T& st, QON_CHAN_CTRL_T&) {
        ch.flagext |= QON_CHAN_FLAGEXT_DFS;
        st.ocac_status = 1;
    };
}

// OBSS APs of 160/80+80 MHz (or 320 MHz) with their secondary 40 MHz here.
inline chan_edit sec40_of(uint16_t n160, uint16_t n320 = 0)
{
    return [n160, n320](QON_CHANNEL_T& ch, QON_CHAN_STATS_T&, QON_CHAN_CTRL_T&) {
        ch.num_sec40_160 = n160;
        ch.num_sec40_320 = n320;
    };
}

inline chan_edit power(int8_t maxregpower, int8_t maxpower)
{
    return [maxregpower, maxpower](QON_CHANNEL_T& ch, QON_CHAN_STATS_T&, QON_CHAN_CTRL_T&) {
        ch.maxregpower = maxregpower;
        ch.maxpower = maxpower;
    };
}

inline chan_edit clear_flags(uint64_t bits)
{
    return [bits](QON_CHANNEL_T& ch, QON_CHAN_STATS_T&, QON_CHAN_CTRL_T&) { ch.flags &= ~bits; };
}

// The 6 GHz power modes the channel supports (bit 0 LPI, 1 SP, 2 VLP).
inline chan_edit modes(uint16_t bits)
{
    return [bits](QON_CHANNEL_T& ch, QON_CHAN_STATS_T&, QON_CHAN_CTRL_T&) { ch.pwr_modes = bits; };
}

inline chan_edit psc()
{
    return [](QON_CHANNEL_T& ch, QON_CHAN_STATS_T&, QON_CHAN_CTRL_T&) { ch.flagext |= QON_CHAN_FLAGEXT_PSC; };
}

// The 80 MHz capability bits of every generation.
constexpr uint64_t all_80_bits = QON_CHAN_FLAG_VHT80 | QON_CHAN_FLAG_HE80 | QON_CHAN_FLAG_EHT80;

// A rejection policy with one code switched off.
inline uint64_t without_code(int code)
{
    uint64_t shift = 4u * static_cast<unsigned>(code);
    return (QON_REJ_POLICY_DEFAULT & ~(0xFull << shift)) | (0x2ull << shift);
}

#endif
