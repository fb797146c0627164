/*
 * Packs ioctl requests and answers into flat frames, unpacks them, and carries one pair over a
 * Unix socket. Encoding appends to a writer; decoding pulls through a wire_reader in the same
 * field order and applies the size limits. drvseam_ioctl_exchange connects, encodes, sends, waits,
 * decodes, and last holds the answer against the request. Each call opens and closes its own
 * socket, so no connection carries over to the next.
 */
#include "drvseam_ioctl.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "drvseam.h"
#include "wire.h"

namespace {

// The magics differ in their third letter, so a frame of the other kind is refused at its first
// four bytes.
const char request_magic[4] = {'W', 'S', 'I', '1'};
const char answer_magic[4] = {'W', 'S', 'R', '1'};

// Largest frame either side may send: magic, header, fixed part and every
// buffer at its limit.
constexpr size_t max_frame = 4 + 4 + 16 + 2 + DRVSEAM_IOCTL_MAX_FIXED + 2 +
                             DRVSEAM_IOCTL_MAX_BUFS * (8 + DRVSEAM_IOCTL_MAX_BUF);

struct writer {
    std::vector<uint8_t> out;

    void bytes(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    void u16(uint32_t v) { wire_append_le(&out, v, 2); }
    void u32(uint32_t v) { wire_append_le(&out, v, 4); }
};

bool read_magic(wire_reader* r, const char m[4])
{
    const uint8_t* b = r->take(4);
    return b != nullptr && memcmp(b, m, 4) == 0;
}

// n bytes of at most `limit` into v.
bool read_bytes(wire_reader* r, size_t n, size_t limit, std::vector<uint8_t>* v)
{
    // n comes from the frame, so the limit is tested before any byte is taken: a fixed part of 257
    // bytes against the limit of 256 fails here.
    const uint8_t* b = n <= limit ? r->take(n) : nullptr;
    if (b == nullptr) {
        return false;
    }
    v->assign(b, b + n);
    return true;
}

void write_fixed(writer* w, const std::vector<uint8_t>& fixed)
{
    w->u16(static_cast<uint32_t>(fixed.size()));
    w->bytes(fixed.data(), fixed.size());
}

bool read_fixed(wire_reader* r, std::vector<uint8_t>* fixed)
{
    return read_bytes(r, r->u16(), DRVSEAM_IOCTL_MAX_FIXED, fixed);
}

// A buffer count within the limit.
bool read_count(wire_reader* r, size_t* count)
{
    *count = r->u16();
    return r->ok() && *count <= DRVSEAM_IOCTL_MAX_BUFS;
}

}  // namespace

std::vector<uint8_t> drvseam_ioctl_encode_request(const drvseam_ioctl_request& req)
{
    writer w;
    w.bytes(request_magic, 4);
    w.u32(req.request);
    char name[16] = {};
    // A 16-character name fills the field without a NUL; a shorter one keeps the zeros behind it,
    // so "wlan0" travels as 5 letters and 11 zero bytes.
    memcpy(name, req.ifname, strnlen(req.ifname, sizeof(name)));
    w.bytes(name, sizeof(name));
    write_fixed(&w, req.fixed);
    w.u16(static_cast<uint32_t>(req.bufs.size()));
    for (size_t i = 0; i < req.bufs.size(); i++) {
        w.u32(static_cast<uint32_t>(req.bufs[i].size()));
        // A buffer without an out_room entry travels with room 0, and answer_fits reads the gap
        // the same way, so only an empty answer fits it.
        w.u32(i < req.out_room.size() ? req.out_room[i] : 0);
        w.bytes(req.bufs[i].data(), req.bufs[i].size());
    }
    return w.out;
}

std::vector<uint8_t> drvseam_ioctl_encode_answer(const drvseam_ioctl_answer& ans)
{
    writer w;
    w.bytes(answer_magic, 4);
    w.u32(static_cast<uint32_t>(ans.error));
    write_fixed(&w, ans.fixed);
    w.u16(static_cast<uint32_t>(ans.bufs.size()));
    for (const std::vector<uint8_t>& b : ans.bufs) {
        w.u32(static_cast<uint32_t>(b.size()));
        w.bytes(b.data(), b.size());
    }
    return w.out;
}

bool drvseam_ioctl_decode_request(const uint8_t* data, size_t len, drvseam_ioctl_request* out)
{
    wire_reader r(data, len);
    if (!read_magic(&r, request_magic)) {
        return false;
    }
    out->request = r.u32();
    const uint8_t* name = r.take(16);
    if (name == nullptr) {
        return false;
    }
    memcpy(out->ifname, name, 16);
    out->ifname[16] = '\0';
    size_t count = 0;
    if (!read_fixed(&r, &out->fixed) || !read_count(&r, &count)) {
        return false;
    }
    out->bufs.assign(count, {});
    out->out_room.assign(count, 0);
    for (size_t i = 0; i < count; i++) {
        uint32_t in_len = r.u32();
        out->out_room[i] = r.u32();
        // The room brings no bytes with it, so this comparison is its only bound; in_len is
        // bounded inside read_bytes.
        if (out->out_room[i] > DRVSEAM_IOCTL_MAX_BUF || !read_bytes(&r, in_len, DRVSEAM_IOCTL_MAX_BUF, &out->bufs[i])) {
            return false;
        }
    }
    return r.ok() && r.left() == 0;
}

bool drvseam_ioctl_decode_answer(const uint8_t* data, size_t len, drvseam_ioctl_answer* out)
{
    wire_reader r(data, len);
    if (!read_magic(&r, answer_magic)) {
        return false;
    }
    out->error = static_cast<int32_t>(r.u32());
    size_t count = 0;
    if (!read_fixed(&r, &out->fixed) || !read_count(&r, &count)) {
        return false;
    }
    out->bufs.assign(count, {});
    for (size_t i = 0; i < count; i++) {
        if (!read_bytes(&r, r.u32(), DRVSEAM_IOCTL_MAX_BUF, &out->bufs[i])) {
            return false;
        }
    }
    return r.ok() && r.left() == 0;
}

std::string drvseam_ioctl_socket_path()
{
    std::string dir = drvseam_sim_dir();
    // Without a directory the path stays empty instead of turning into /ioctl.sock, and
    // connect_sim refuses an empty path.
    return dir.empty() ? dir : dir + "/ioctl.sock";
}

namespace {

using steady = std::chrono::steady_clock;

// A connected SEQPACKET socket to the simulator, or a negative errno value.
// The send time-out also bounds the connect (a simulator that accepts
// nothing fills its backlog).
int connect_sim(int timeout_ms)
{
    std::string path = drvseam_ioctl_socket_path();
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, since the copy below includes the NUL: with
    // Linux's 108 bytes, 107 characters are the longest.
    if (path.empty() || path.size() >= sizeof(addr.sun_path)) {
        return -ENAMETOOLONG;
    }
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -errno;
    }
    struct timeval tv = {static_cast<time_t>(timeout_ms / 1000), static_cast<suseconds_t>(timeout_ms % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0) {
        // close may change errno, so the connect error is kept first.
        int err = errno;
        close(fd);
        return -err;
    }
    return fd;
}

// An answer with a positive error passes whatever its sizes, so a driver's refusal reaches the
// caller in ans.error while the exchange itself returns 0.
bool answer_fits(const drvseam_ioctl_request& req, const drvseam_ioctl_answer& ans)
{
    if (ans.error != 0) {
        return ans.error > 0;
    }
    if (ans.fixed.size() != req.fixed.size() || ans.bufs.size() != req.bufs.size()) {
        return false;
    }
    for (size_t i = 0; i < ans.bufs.size(); i++) {
        if (ans.bufs[i].size() > (i < req.out_room.size() ? req.out_room[i] : 0)) {
            return false;
        }
    }
    return true;
}

// The answer, once it has come by the deadline: its length, 0 when the
// simulator closed without one, -1 with errno set (ETIMEDOUT at the
// deadline). Signals do not stretch the wait.
ssize_t recv_by(int fd, uint8_t* buf, size_t len, steady::time_point deadline)
{
    for (;;) {
        // Rounded up: poll must not return before the deadline.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now()).count();
        struct pollfd p = {fd, POLLIN, 0};
        int ready = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        if (ready < 0) {
            return -1;
        }
        // Readiness can be gone by the time of the read; MSG_DONTWAIT then gives EAGAIN and the
        // loop polls for the time that remains, where a blocking recv could outlast the deadline.
        ssize_t n = recv(fd, buf, len, MSG_DONTWAIT);
        if (n >= 0 || (errno != EINTR && errno != EAGAIN)) {
            return n;
        }
    }
}

}  // namespace

int drvseam_ioctl_exchange(const drvseam_ioctl_request& req, drvseam_ioctl_answer* ans, int timeout_ms)
{
    // Taken before connecting, so time spent there shortens the wait for the answer: 1200 ms of
    // 5000 leave recv_by at most 3800.
    steady::time_point deadline = steady::now() + std::chrono::milliseconds(timeout_ms);
    int fd = connect_sim(timeout_ms);
    if (fd < 0) {
        return fd;
    }
    std::vector<uint8_t> frame = drvseam_ioctl_encode_request(req);
    int result = 0;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would by
    // default end the process.
    if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
        result = -EIO;
    } else {
        // An answer at every limit is 32 bytes shorter than max_frame, so a packet that recv cuts
        // to this size has bytes left over and fails to decode.
        std::vector<uint8_t> buf(max_frame);
        ssize_t n = recv_by(fd, buf.data(), buf.size(), deadline);
        if (n < 0 && errno == ETIMEDOUT) {
            drvseam_log("ioctl: no answer from the driver to request 0x%x within %d ms\n", req.request, timeout_ms);
            result = -ETIMEDOUT;
        } else if (n <= 0) {
            result = -EIO;
        } else if (!drvseam_ioctl_decode_answer(buf.data(), static_cast<size_t>(n), ans) ||
                   !answer_fits(req, *ans)) {
            result = -EPROTO;
        }
    }
    close(fd);
    return result;
}
