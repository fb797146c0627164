// A scanning radio for the scan-analysis tests, fuzz targets and
// benchmarks: channel lists of all three bands, builders of the elements a
// BSS advertises, a builder of wireless-extensions scan streams, and the
// invariants the OBSS statistics must keep.
#ifndef SCAN_FIXTURE_H
#define SCAN_FIXTURE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qon_scan.h"
#include "qon_types.h"

struct iw_range;

namespace scan_fixture {

using bytes = std::vector<uint8_t>;

// Driver flags that place the secondary 20 MHz above a primary when the
// OBSS does not say (set on the lower channel of each 40 MHz pair).
constexpr uint64_t flag_sec_above_5g = 0x200000;
constexpr uint64_t flag_sec_above = 0x100000000000ull;

// Resets the configuration to its defaults and gives the radio an empty
// scan list, zero statistics and these channel lists: 2.4 GHz 1..13,
// 5 GHz 36..64, 100..144 and 149..177, 6 GHz 1..233.
void reset_radio(QON_INFO_T* pqon);

// Clears what a new scan starts without: the scan list and the OBSS
// statistics of every listed channel (the channel lists stay).
void clear_scan(QON_INFO_T* pqon);

// Stores a BSS in entry ap_num the way the scan-result fill does (bssid,
// frequency, channel, band) and counts it on its channel.
void store_bss(QON_INFO_T* pqon, int32_t ap_num, uint32_t freq_mhz);

// Runs the element parser over one element buffer of entry ap_num.
void parse_elements(QON_INFO_T* pqon, int32_t ap_num, const bytes& ies);

// ------------------------------------------------------------- elements

bytes element(uint8_t id, const bytes& body);
bytes ext_element(uint8_t ext_id, const bytes& body);
bytes concat(const std::vector<bytes>& parts);

bytes ht_op(uint8_t pri_chan, uint8_t sec_offset, bool sta_width_40, uint8_t octet2 = 0);
bytes vht_op(uint8_t width, uint8_t seg0, uint8_t seg1);
bytes he_cap(bool srp_supported);

struct vht_info {
    uint8_t width;
    uint8_t seg0;
    uint8_t seg1;
};

struct info_6g {
    uint8_t pri_chan;
    uint8_t control;
    uint8_t seg0;
    uint8_t seg1;
};

bytes he_op(std::optional<vht_info> vht, bool cohosted, std::optional<info_6g> six);
bytes srp(uint8_t sr_control);
// EHT Operation with its information (width, segments) unless absent; with
// a disabled-subchannel bitmap when punctured.
bytes eht_op(std::optional<vht_info> info, bool punctured = false);

// The element set of a present-day AP: SSID, rates, RSN, HT, VHT (in
// 2.4/5 GHz), HE, spatial reuse and, when given, EHT, plus vendor elements.
struct bss_profile {
    int32_t band;
    uint8_t pri_chan;
    int width_mhz;          // 20, 40, 80, 160 or 320
    bool eht;
};
bytes realistic_ies(const bss_profile& p, const std::string& ssid);

// 128 profiles across the bands, HT+VHT+HE everywhere they apply and EHT
// on some, with their frequencies.
struct scan_bss {
    bss_profile profile;
    uint32_t freq_mhz;
    bytes ies;
};
std::vector<scan_bss> realistic_scan(int count);

// Analyses a scan the way the scan-result fill does: clears the last
// scan, then stores each BSS in turn and parses its elements.
void analyse_scan(QON_INFO_T* pqon, const std::vector<scan_bss>& scan);
// The second half of analyse_scan: each BSS stored and its elements parsed
// (entries 0, 1, ...), on what the radio holds.
void analyse_bsss(QON_INFO_T* pqon, const std::vector<scan_bss>& scan);

// ------------------------------------------------- wireless extensions

// Events in the driver's stream format (wireless extensions 19 and later).
class wext_stream {
public:
    wext_stream& ap(const uint8_t (&mac)[6]);
    // Frequency the way the driver reports it: mantissa MHz x 100000, e 1.
    wext_stream& freq_mhz(uint32_t mhz);
    wext_stream& freq(int32_t m, int16_t e);
    wext_stream& mode(uint32_t mode);
    wext_stream& essid(const bytes& ssid);
    wext_stream& qual(uint8_t level, uint8_t noise, uint8_t updated);
    wext_stream& genie(const bytes& ies);
    // An event with a payload given as it is (command, raw bytes after the
    // 4-byte header); the length field is the real length unless given.
    wext_stream& raw(uint16_t cmd, const bytes& after_header, std::optional<uint16_t> len = {});
    const bytes& data() const { return data_; }

private:
    bytes data_;
};

// Memory whose end is followed by an unmapped page: bytes placed here end
// exactly at the guard, so reading one byte past them faults.
class guarded_buffer {
public:
    explicit guarded_buffer(size_t capacity);
    ~guarded_buffer();
    guarded_buffer(const guarded_buffer&) = delete;
    guarded_buffer& operator=(const guarded_buffer&) = delete;

    // Copies at most capacity bytes so that they end at the guard.
    const uint8_t* place(const uint8_t* data, size_t len);
    const uint8_t* place(const bytes& b) { return place(b.data(), b.size()); }

private:
    uint8_t* base_;
    size_t mapped_;
    size_t capacity_;
};

// A range description of wireless-extensions version we_version.
const iw_range* range(int we_version = 22);

// A stream of `count` realistic BSSs (address, mode, essid, frequency,
// quality, elements).
bytes realistic_stream(int count);

// ----------------------------------------------------------- comparisons

// The OBSS counters that differ between two states of a radio, one
// "5G/36 num_obss_80 +1" line per counter and channel, in list order.
std::vector<std::string> counter_changes(const QON_INFO_T& before, const QON_INFO_T& after);

// The element fields of a scan entry that are not zero, as "name=value".
std::vector<std::string> element_fields(const QON_SCAN_ENTRY_T& entry);

// ----------------------------------------------------------- invariants

// Empty when every channel keeps the OBSS invariants: no negative class
// count, class counts summing to num_obss, class weights summing to
// wpf_sum. Otherwise the faults, one per line.
std::string obss_faults(const QON_INFO_T* pqon);

}  // namespace scan_fixture

#endif
