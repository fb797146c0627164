// The CFR capture stream of one radio, as the driver publishes it in
// debugfs: DIR/debug/kfw/cfr<radio>/cfr_dump0. Here it is a FIFO that the
// simulator holds open for reading and writing, so a reader's open never
// waits and never sees an end, and into which it writes one record per tick
// at the scene's rate:
//
//   "cfr": {"ifname": "wifi1", "record_size": 512, "records_per_second": 10}
//
// A record is record_size bytes: the sequence number (u32, little-endian),
// the record size (u32, little-endian), then the bytes (sequence + i) & 0xff.
// When nobody drains the FIFO and it is full, records are dropped, as a
// driver drops them when its capture buffer is full.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "sim.h"
#include "wire.h"

namespace wifisim {

namespace {

// A record up to PIPE_BUF bytes reaches the FIFO whole or not at all.
constexpr int64_t MAX_RECORD_SIZE = 4096;
constexpr int64_t MIN_RECORD_SIZE = 8;
constexpr int64_t MAX_RATE = 1000;

bool fail(std::string* error, const std::string& text)
{
    *error = "cfr: " + text;
    return false;
}

bool read_int(const nlohmann::json& cfr, const char* key, int64_t lo, int64_t hi, int64_t* out, std::string* error)
{
    const nlohmann::json& v = cfr.contains(key) ? cfr[key] : nlohmann::json();
    if (!v.is_number_integer() || v.get<int64_t>() < lo || v.get<int64_t>() > hi) {
        return fail(error, std::string(key) + " must be an integer " + std::to_string(lo) + ".." + std::to_string(hi));
    }
    *out = v.get<int64_t>();
    return true;
}

bool is_radio(const sim& s, const std::string& name)
{
    for (const scene_radio& r : s.sc.radios) {
        if (r.name == name) {
            return true;
        }
    }
    return false;
}

bool start_timer(sim* s, int64_t rate)
{
    s->cfr_timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    itimerspec every{};
    int64_t ns = 1000000000 / rate;
    every.it_interval.tv_sec = static_cast<time_t>(ns / 1000000000);
    every.it_interval.tv_nsec = static_cast<long>(ns % 1000000000);
    every.it_value = every.it_interval;
    return s->cfr_timer_fd >= 0 && timerfd_settime(s->cfr_timer_fd, 0, &every, nullptr) == 0;
}

}  // namespace

bool cfr_open(sim* s, std::string* error)
{
    const nlohmann::json& cfr = s->sc.cfr;
    if (cfr.empty()) {
        return true;
    }
    std::string radio = cfr.contains("ifname") && cfr["ifname"].is_string() ? cfr["ifname"].get<std::string>() : "";
    int64_t size = 0;
    int64_t rate = 0;
    if (!is_radio(*s, radio)) {
        return fail(error, "ifname must name a radio of the scene");
    }
    if (!read_int(cfr, "record_size", MIN_RECORD_SIZE, MAX_RECORD_SIZE, &size, error) ||
        !read_int(cfr, "records_per_second", 1, MAX_RATE, &rate, error)) {
        return false;
    }
    std::filesystem::path dir = std::filesystem::path(s->dir) / "debug" / "kfw" / ("cfr" + radio);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    s->cfr_path = (dir / "cfr_dump0").string();
    unlink(s->cfr_path.c_str());
    if (ec || mkfifo(s->cfr_path.c_str(), 0600) != 0) {
        return fail(error, "cannot create " + s->cfr_path);
    }
    s->cfr_fd = open(s->cfr_path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (s->cfr_fd < 0 || !start_timer(s, rate)) {
        return fail(error, "cannot open " + s->cfr_path + ": " + strerror(errno));
    }
    s->cfr_record_size = static_cast<uint32_t>(size);
    return true;
}

void cfr_tick(sim* s)
{
    uint64_t due = 0;
    if (read(s->cfr_timer_fd, &due, sizeof(due)) != static_cast<ssize_t>(sizeof(due))) {
        return;
    }
    uint8_t record[MAX_RECORD_SIZE];
    for (uint64_t n = 0; n < due && n < static_cast<uint64_t>(MAX_RATE); n++) {
        uint32_t seq = s->cfr_seq++;
        wire_put_le(record, seq, 4);
        wire_put_le(record + 4, s->cfr_record_size, 4);
        for (uint32_t i = 8; i < s->cfr_record_size; i++) {
            record[i] = static_cast<uint8_t>(seq + i);
        }
        if (write(s->cfr_fd, record, s->cfr_record_size) < 0) {
            return;  // full: nobody reads
        }
    }
}

void cfr_close(sim* s)
{
    for (int* fd : {&s->cfr_fd, &s->cfr_timer_fd}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    if (!s->cfr_path.empty()) {
        unlink(s->cfr_path.c_str());
    }
}

}  // namespace wifisim
