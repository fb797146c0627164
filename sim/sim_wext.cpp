// Wireless-extensions answers and the driver's channel tables, built from
// the radio's channel list of the scene.
#include <linux/wireless.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "sim.h"

namespace wifisim {

namespace {

// Channel flag bits of the driver's table.
constexpr uint64_t CHAN_5GHZ = 0x100;
constexpr uint64_t CHAN_6GHZ = 0x1000000000ULL;
constexpr uint64_t CHAN_VHT160 = 0x4000000;
constexpr uint64_t CHAN_HE160 = 0x400000000ULL;

// Channel list: u32 count, then at offset 8 one 32-byte record a channel.
constexpr size_t LIST_HEADER = 8;
constexpr size_t RECORD_LEN = 32;
// Command word that asks the extended channel request for the 160 MHz list.
constexpr uint32_t CHANINFO_160_COMMAND = 29;

const scene_channel* current_channel(const scene_radio& radio)
{
    for (const scene_channel& ch : radio.channels) {
        if (scene_freq_to_chan(ch.freq) == radio.channel) {
            return &ch;
        }
    }
    return nullptr;
}

// The frequency of the radio's current channel in MHz, 0 when unknown.
uint32_t current_freq(const scene_radio& radio)
{
    const scene_channel* ch = current_channel(radio);
    return ch != nullptr ? ch->freq : 0;
}

void put_freq(struct iw_freq* f, uint32_t mhz, int chan)
{
    f->m = static_cast<int32_t>(mhz) * 100000;   // mantissa in units of 10 Hz
    f->e = 1;
    f->i = static_cast<uint8_t>(chan);
}

// One channel record; CENTRE goes into the segment-1 centre byte.
void put_record(bytes* out, const scene_channel& ch, int centre)
{
    size_t at = out->size();
    put_le(out, ch.flags, 8);
    out->push_back(static_cast<uint8_t>(ch.maxregpower));
    out->push_back(static_cast<uint8_t>(ch.maxpower));
    out->push_back(static_cast<uint8_t>(ch.minpower));
    out->push_back(0);
    put_le(out, ch.freq, 2);
    put_le(out, ch.flagext, 2);
    out->resize(at + 24, 0);
    out->push_back(static_cast<uint8_t>(scene_freq_to_chan(ch.freq)));
    out->push_back(static_cast<uint8_t>(ch.regclass));
    out->push_back(static_cast<uint8_t>(ch.antennamax));
    out->push_back(static_cast<uint8_t>(centre));
    out->push_back(ch.cfreq_seg2);
    out->resize(at + RECORD_LEN, 0);
}

// Puts a channel list into the call's one buffer and its length into the
// iw_point, or asks for more room (E2BIG with the length needed).
int answer_list(ioctl_call* c, const bytes& list)
{
    c->ans->fixed.clear();
    put_le(&c->ans->fixed, list.size(), 2);
    put_le(&c->ans->fixed, 0, 2);
    (*c->record)["channels"] = get_le(list, 0, 4);
    if (list.size() > c->req->out_room[0]) {
        return E2BIG;
    }
    c->ans->bufs = {list};
    return 0;
}

bytes channel_list(const scene_radio& radio, bool (*wanted)(const scene_channel&), int centre_width)
{
    bytes list(LIST_HEADER, 0);
    uint32_t count = 0;
    for (const scene_channel& ch : radio.channels) {
        if (wanted(ch)) {
            put_record(&list, ch, scene_centre_chan(ch.freq, centre_width));
            count++;
        }
    }
    bytes head;
    put_le(&head, count, 4);
    std::copy(head.begin(), head.end(), list.begin());
    return list;
}

bool any_channel(const scene_channel& /*ch*/)
{
    return true;
}

// One event of the stream as the driver packs it: {u16 length, u16
// command}, then the payload; a pointer event's payload is {u16 length,
// u16 flags} and its data.
void put_event(bytes* out, uint16_t cmd, const bytes& payload)
{
    put_le(out, 4 + payload.size(), 2);
    put_le(out, cmd, 2);
    out->insert(out->end(), payload.begin(), payload.end());
}

void put_point_event(bytes* out, uint16_t cmd, uint16_t flags, const bytes& data)
{
    bytes payload;
    put_le(&payload, data.size(), 2);
    put_le(&payload, flags, 2);
    payload.insert(payload.end(), data.begin(), data.end());
    put_event(out, cmd, payload);
}

// The events of one BSS: address, ESSID, mode, frequency, quality (dBm,
// level and noise as unsigned bytes), and its elements.
bytes bss_events(const scene_neighbour& n, int noise_floor)
{
    bytes out;
    bytes addr;
    put_le(&addr, 1, 2);   // ARPHRD_ETHER
    addr.insert(addr.end(), n.bssid, n.bssid + 6);
    addr.resize(16, 0);
    put_event(&out, SIOCGIWAP, addr);
    put_point_event(&out, SIOCGIWESSID, 1, bytes(n.ssid.begin(), n.ssid.end()));
    bytes mode;
    put_le(&mode, IW_MODE_MASTER, 4);
    put_event(&out, SIOCGIWMODE, mode);
    bytes freq;
    put_le(&freq, n.freq * 100000, 4);
    put_le(&freq, 1, 2);
    put_le(&freq, 0, 2);
    put_event(&out, SIOCGIWFREQ, freq);
    int snr = std::clamp(n.signal - noise_floor, 0, 94);
    bytes qual = {static_cast<uint8_t>(snr), static_cast<uint8_t>(n.signal), static_cast<uint8_t>(noise_floor),
                  IW_QUAL_ALL_UPDATED | IW_QUAL_DBM};
    put_event(&out, IWEVQUAL, qual);
    put_point_event(&out, IWEVGENIE, 0, neighbour_elements(n));
    return out;
}

// Every neighbour in the radio's band; an iw_point carries at most 65535
// bytes, so the stream stops before the BSS that would not fit.
bytes scan_stream(const sim& s, const scene_radio& radio, size_t* cells)
{
    bytes stream;
    *cells = 0;
    for (const scene_neighbour& n : s.sc.neighbours) {
        if (scene_band_of(n.freq) != radio.band) {
            continue;
        }
        bytes one = bss_events(n, radio.noise_floor);
        if (stream.size() + one.size() > 0xffff) {
            break;
        }
        stream.insert(stream.end(), one.begin(), one.end());
        ++*cells;
    }
    return stream;
}

// The vendor survey: a record of the channel statistics for each channel
// number 0..254, from the radio's survey.
constexpr uint32_t SURVEY_SUBCMD = 16;
constexpr size_t SURVEY_RECORD_LEN = 36;
constexpr size_t SURVEY_RECORDS = 255;

bytes survey_records(const scene_radio& radio, const std::vector<scene_survey>& survey, size_t* filled)
{
    bytes out(SURVEY_RECORD_LEN * SURVEY_RECORDS, 0);
    *filled = 0;
    for (const scene_survey& sv : survey) {
        int chan = scene_freq_to_chan(sv.freq);
        if (chan <= 0 || chan >= static_cast<int>(SURVEY_RECORDS) || scene_band_of(sv.freq) != radio.band) {
            continue;
        }
        uint64_t busy = std::min(sv.busy, sv.time);   // busy never exceeds the active time
        bytes rec;
        put_le(&rec, static_cast<uint32_t>(sv.time), 4);                              // cycle count
        put_le(&rec, sv.time == 0 ? 0 : (sv.time - busy) * 65535 / sv.time, 4);      // free time
        put_le(&rec, 0, 4);                                                           // packet error rate
        put_le(&rec, static_cast<uint32_t>(sv.noise), 4);                             // noise floor
        rec.resize(32, 0);
        rec.push_back(100);   // grade
        rec.resize(SURVEY_RECORD_LEN, 0);
        std::copy(rec.begin(), rec.end(), out.begin() + static_cast<long>(chan * SURVEY_RECORD_LEN));
        ++*filled;
    }
    return out;
}

bool carries_160(const scene_channel& ch)
{
    if ((ch.flags & CHAN_5GHZ) != 0) {
        return (ch.flags & (CHAN_VHT160 | CHAN_HE160)) != 0;
    }
    return (ch.flags & CHAN_6GHZ) != 0 && (ch.flags & CHAN_HE160) != 0;
}

}  // namespace

int answer_iwfreq(ioctl_call* c)
{
    struct iw_freq f = {};
    uint32_t mhz = current_freq(*c->radio);
    put_freq(&f, mhz, 0);
    f.flags = IW_FREQ_FIXED;
    (*c->record)["freq"] = mhz;
    put_le(&c->ans->fixed, static_cast<uint32_t>(f.m), 4);
    put_le(&c->ans->fixed, static_cast<uint16_t>(f.e), 2);
    c->ans->fixed.push_back(f.i);
    c->ans->fixed.push_back(f.flags);
    return 0;
}

int answer_iwrange(ioctl_call* c)
{
    const scene_radio& radio = *c->radio;
    struct iw_range range;
    memset(&range, 0, sizeof(range));
    range.we_version_compiled = static_cast<uint8_t>(radio.wext_version);
    range.we_version_source = static_cast<uint8_t>(radio.wext_version);
    range.throughput = 100 * 1000 * 1000;
    range.max_qual.qual = 94;
    range.max_qual.level = 0;   // 0 dBm
    range.max_qual.noise = static_cast<uint8_t>(radio.noise_floor);
    range.max_qual.updated = IW_QUAL_ALL_UPDATED | IW_QUAL_DBM;
    range.avg_qual.qual = 40;
    range.avg_qual.level = static_cast<uint8_t>(-60);
    range.avg_qual.noise = static_cast<uint8_t>(radio.noise_floor);
    range.avg_qual.updated = IW_QUAL_ALL_UPDATED | IW_QUAL_DBM;
    static const int rates_mbps[] = {6, 9, 12, 18, 24, 36, 48, 54};
    for (int rate : rates_mbps) {
        range.bitrate[range.num_bitrates++] = rate * 1000 * 1000;
    }
    range.scan_capa = IW_SCAN_CAPA_ESSID | IW_SCAN_CAPA_CHANNEL;
    range.num_channels = static_cast<uint16_t>(radio.channels.size());
    std::set<int> powers;
    for (const scene_channel& ch : radio.channels) {
        if (range.num_frequency < IW_MAX_FREQUENCIES) {
            put_freq(&range.freq[range.num_frequency++], ch.freq, scene_freq_to_chan(ch.freq));
        }
        powers.insert(ch.maxpower);
    }
    range.txpower_capa = IW_TXPOW_DBM;
    for (int p : powers) {
        if (range.num_txpower < IW_MAX_TXPOWER) {
            range.txpower[range.num_txpower++] = p;
        }
    }
    put_le(&c->ans->fixed, sizeof(range), 2);
    put_le(&c->ans->fixed, 0, 2);
    (*c->record)["we_version"] = radio.wext_version;
    if (c->req->out_room[0] < sizeof(range)) {
        return E2BIG;
    }
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&range);
    c->ans->bufs = {bytes(raw, raw + sizeof(range))};
    return 0;
}

int answer_chaninfo(ioctl_call* c)
{
    return answer_list(c, channel_list(*c->radio, any_channel, 80));
}

int answer_chaninfo_160(ioctl_call* c)
{
    uint32_t command = static_cast<uint32_t>(get_le(c->req->bufs[0], 0, 4));
    (*c->record)["command"] = command;
    if (c->req->bufs[0].size() < 4 || command != CHANINFO_160_COMMAND) {
        return EINVAL;
    }
    return answer_list(c, channel_list(*c->radio, carries_160, 160));
}

int answer_scan_trigger(ioctl_call* c)
{
    scene_radio& radio = *c->radio;
    if (radio.scanning && now_ms() < radio.scan_ends_ms) {
        return EPERM;   // one scan at a time
    }
    radio.scanning = true;
    radio.scan_ends_ms = now_ms() + c->s->sc.scan_duration_ms;
    (*c->record)["scan_ms"] = c->s->sc.scan_duration_ms;
    c->ans->fixed = c->req->fixed;
    c->ans->bufs = {bytes()};
    return 0;
}

int answer_scan_results(ioctl_call* c)
{
    scene_radio& radio = *c->radio;
    if (radio.scanning && now_ms() < radio.scan_ends_ms) {
        return EAGAIN;
    }
    radio.scanning = false;
    size_t cells = 0;
    bytes stream = scan_stream(*c->s, radio, &cells);
    c->ans->fixed.clear();
    put_le(&c->ans->fixed, stream.size(), 2);
    put_le(&c->ans->fixed, 0, 2);
    (*c->record)["cells"] = cells;
    (*c->record)["length"] = stream.size();
    if (stream.size() > c->req->out_room[0]) {
        return E2BIG;
    }
    c->ans->bufs = {stream};
    return 0;
}

int answer_scan_cancel(ioctl_call* c)
{
    constexpr uint32_t CANCEL_WORD = 0x028A0000;
    const bytes& f = c->req->fixed;
    if (get_le(f, 0, 4) != 0 || get_le(f, 4, 4) != CANCEL_WORD || get_le(f, 8, 8) != 0) {
        return EINVAL;
    }
    (*c->record)["cancelled"] = c->radio->scanning;
    c->radio->scanning = false;
    c->ans->fixed = f;
    return 0;
}

int answer_vendor_survey(ioctl_call* c)
{
    uint32_t subcmd = static_cast<uint32_t>(get_le(c->req->fixed, 0, 4));
    uint32_t length = static_cast<uint32_t>(get_le(c->req->fixed, 4, 4));
    (*c->record)["subcmd"] = subcmd;
    if (subcmd != SURVEY_SUBCMD || length < SURVEY_RECORD_LEN * SURVEY_RECORDS) {
        return EINVAL;
    }
    if (c->req->out_room[0] < SURVEY_RECORD_LEN * SURVEY_RECORDS) {
        return E2BIG;
    }
    size_t filled = 0;
    c->ans->bufs = {survey_records(*c->radio, radio_survey(*c->s, *c->radio), &filled)};
    (*c->record)["channels"] = filled;
    c->ans->fixed = c->req->fixed;
    return 0;
}

}  // namespace wifisim
