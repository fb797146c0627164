#include "qon_sys_ioctl.h"

// <net/if.h> before <linux/wireless.h>, so the kernel header leaves the C
// library's interface records alone.
#include <net/if.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "drvseam.h"
#include "drvseam_ioctl.h"
#include "qon_types.h"
#include "wire.h"

namespace {

std::atomic<qon_sys_ioctl_fn> handler{nullptr};

using bytes = std::vector<uint8_t>;

uint32_t get_le(const bytes& b, size_t at, size_t n)
{
    return static_cast<uint32_t>(wire_get_le(b.data() + at, n));
}

void put_le(bytes* b, uint32_t v, size_t n)
{
    wire_append_le(b, v, n);
}

struct ifreq* as_ifreq(void* arg)
{
    return static_cast<struct ifreq*>(arg);
}

struct iwreq* as_iwreq(void* arg)
{
    return static_cast<struct iwreq*>(arg);
}

// How one request travels: its fixed part and buffers from the caller's
// record, and the answer back into it. `on_error` also runs for an answer
// with an error whose fixed part has the request's length (a driver that
// reports the size it needs).
struct ioctl_codec {
    unsigned long request;
    void (*encode)(void* arg, drvseam_ioctl_request* req);
    void (*decode)(const drvseam_ioctl_answer& ans, void* arg);
    void (*on_error)(const drvseam_ioctl_answer& ans, void* arg);
};

// ------------------------------------------------------------ interface records

void encode_ifflags(void* arg, drvseam_ioctl_request* req)
{
    put_le(&req->fixed, static_cast<uint16_t>(as_ifreq(arg)->ifr_flags), 2);
}

void decode_ifflags(const drvseam_ioctl_answer& ans, void* arg)
{
    as_ifreq(arg)->ifr_flags = static_cast<short>(get_le(ans.fixed, 0, 2));
}

void encode_hwaddr(void* /*arg*/, drvseam_ioctl_request* req)
{
    req->fixed.assign(16, 0);
}

// Address family (u16) and 14 address bytes.
void decode_hwaddr(const drvseam_ioctl_answer& ans, void* arg)
{
    struct sockaddr* sa = &as_ifreq(arg)->ifr_hwaddr;
    sa->sa_family = static_cast<sa_family_t>(get_le(ans.fixed, 0, 2));
    memcpy(sa->sa_data, &ans.fixed[2], sizeof(sa->sa_data));
}

void encode_iwname(void* /*arg*/, drvseam_ioctl_request* req)
{
    req->fixed.assign(IFNAMSIZ, 0);
}

void decode_iwname(const drvseam_ioctl_answer& ans, void* arg)
{
    char* name = as_iwreq(arg)->u.name;
    memcpy(name, ans.fixed.data(), IFNAMSIZ);
    name[IFNAMSIZ - 1] = '\0';
}

void encode_iwmode(void* arg, drvseam_ioctl_request* req)
{
    put_le(&req->fixed, as_iwreq(arg)->u.mode, 4);
}

void decode_iwmode(const drvseam_ioctl_answer& ans, void* arg)
{
    as_iwreq(arg)->u.mode = get_le(ans.fixed, 0, 4);
}

// struct iw_freq: i32 m, i16 e, u8 i, u8 flags.
void encode_iwfreq(void* arg, drvseam_ioctl_request* req)
{
    const struct iw_freq& f = as_iwreq(arg)->u.freq;
    put_le(&req->fixed, static_cast<uint32_t>(f.m), 4);
    put_le(&req->fixed, static_cast<uint16_t>(f.e), 2);
    put_le(&req->fixed, f.i, 1);
    put_le(&req->fixed, f.flags, 1);
}

void decode_iwfreq(const drvseam_ioctl_answer& ans, void* arg)
{
    struct iw_freq& f = as_iwreq(arg)->u.freq;
    f.m = static_cast<int32_t>(get_le(ans.fixed, 0, 4));
    f.e = static_cast<int16_t>(get_le(ans.fixed, 4, 2));
    f.i = static_cast<uint8_t>(get_le(ans.fixed, 6, 1));
    f.flags = static_cast<uint8_t>(get_le(ans.fixed, 7, 1));
}

// -------------------------------------------------------------- iw_point

// {u16 length, u16 flags} and one buffer whose input is the first
// `input_len` bytes the caller put there (at most its length).
void encode_point_with_input(void* arg, drvseam_ioctl_request* req, size_t input_len)
{
    const struct iw_point& p = as_iwreq(arg)->u.data;
    put_le(&req->fixed, p.length, 2);
    put_le(&req->fixed, p.flags, 2);
    size_t n = p.pointer != nullptr ? std::min<size_t>(input_len, p.length) : 0;
    const uint8_t* in = static_cast<const uint8_t*>(p.pointer);
    req->bufs.emplace_back(in, in + n);
    req->out_room.push_back(p.pointer != nullptr ? p.length : 0);
}

void encode_point(void* arg, drvseam_ioctl_request* req)
{
    encode_point_with_input(arg, req, 0);
}

// The 160 MHz channel list request: the buffer starts with its command word.
void encode_point_command(void* arg, drvseam_ioctl_request* req)
{
    encode_point_with_input(arg, req, 4);
}

void decode_point_length(const drvseam_ioctl_answer& ans, void* arg)
{
    as_iwreq(arg)->u.data.length = static_cast<uint16_t>(get_le(ans.fixed, 0, 2));
}

// The length never claims more than the driver wrote, as the kernel's copy
// guarantees: a short buffer is not taken for a whole one.
void decode_point(const drvseam_ioctl_answer& ans, void* arg)
{
    const bytes& out = ans.bufs[0];
    as_iwreq(arg)->u.data.length = static_cast<uint16_t>(std::min<size_t>(get_le(ans.fixed, 0, 2), out.size()));
    if (!out.empty()) {
        memcpy(as_iwreq(arg)->u.data.pointer, out.data(), out.size());
    }
}

// ---------------------------------------------------------- driver records

// Parameter get/set: the parameter number and the value, two 32-bit words.
void encode_param(void* arg, drvseam_ioctl_request* req)
{
    int words[2];
    memcpy(words, as_iwreq(arg)->u.name, sizeof(words));
    put_le(&req->fixed, static_cast<uint32_t>(words[0]), 4);
    put_le(&req->fixed, static_cast<uint32_t>(words[1]), 4);
}

void decode_param(const drvseam_ioctl_answer& ans, void* arg)
{
    int words[2] = {static_cast<int>(get_le(ans.fixed, 0, 4)), static_cast<int>(get_le(ans.fixed, 4, 4))};
    memcpy(as_iwreq(arg)->u.name, words, sizeof(words));
}

QON_EXTENDED_IOCTL_T* extended_of(void* arg)
{
    return reinterpret_cast<QON_EXTENDED_IOCTL_T*>(as_ifreq(arg)->ifr_data);
}

// The extended request without its pointer, and its reply buffer.
void encode_extended(void* arg, drvseam_ioctl_request* req)
{
    const QON_EXTENDED_IOCTL_T* ext = extended_of(arg);
    put_le(&req->fixed, ext->cmd, 4);
    put_le(&req->fixed, ext->data_len, 4);
    req->bufs.emplace_back();
    req->out_room.push_back(ext->data != nullptr ? ext->data_len : 0);
}

void decode_extended(const drvseam_ioctl_answer& ans, void* arg)
{
    const bytes& out = ans.bufs[0];
    if (!out.empty()) {
        memcpy(extended_of(arg)->data, out.data(), out.size());
    }
}

QON_SPECTRAL_REQ_T* spectral_req_of(void* arg)
{
    return reinterpret_cast<QON_SPECTRAL_REQ_T*>(as_ifreq(arg)->ifr_data);
}

// The spectral request without its pointers; its one buffer carries the
// input data and has room for the output.
void encode_phyerr(void* arg, drvseam_ioctl_request* req)
{
    const QON_SPECTRAL_REQ_T* sr = spectral_req_of(arg);
    put_le(&req->fixed, sr->ad_request, 2);
    put_le(&req->fixed, sr->ad_in_len, 2);
    put_le(&req->fixed, sr->ad_out_len, 4);
    const uint8_t* in = static_cast<const uint8_t*>(sr->ad_in_buf);
    req->bufs.emplace_back(in, in + (in != nullptr ? sr->ad_in_len : 0));
    req->out_room.push_back(sr->ad_out_buf != nullptr ? sr->ad_out_len : 0);
}

void decode_phyerr(const drvseam_ioctl_answer& ans, void* arg)
{
    QON_SPECTRAL_REQ_T* sr = spectral_req_of(arg);
    const bytes& out = ans.bufs[0];
    if (sr->ad_out_buf != nullptr && !out.empty()) {
        memcpy(sr->ad_out_buf, out.data(), std::min<size_t>(out.size(), sr->ad_out_len));
    }
}

// The scan cancel is a plain record of QON_SCAN_CANCEL_LEN bytes: its bytes
// after the name.
void encode_record_tail(void* arg, drvseam_ioctl_request* req)
{
    const uint8_t* rec = reinterpret_cast<const uint8_t*>(arg);
    req->fixed.assign(rec + IFNAMSIZ, rec + QON_SCAN_CANCEL_LEN);
}

void decode_nothing(const drvseam_ioctl_answer& /*ans*/, void* /*arg*/) {}

const ioctl_codec codecs[] = {
    {SIOCGIFFLAGS, encode_ifflags, decode_ifflags, nullptr},
    {SIOCGIFHWADDR, encode_hwaddr, decode_hwaddr, nullptr},
    {SIOCGIWNAME, encode_iwname, decode_iwname, nullptr},
    {SIOCGIWMODE, encode_iwmode, decode_iwmode, nullptr},
    {SIOCGIWFREQ, encode_iwfreq, decode_iwfreq, nullptr},
    {SIOCGIWRANGE, encode_point, decode_point, nullptr},
    {SIOCSIWSCAN, encode_point, decode_point_length, nullptr},
    {SIOCGIWSCAN, encode_point, decode_point, decode_point_length},
    {QON_IOCTL_SETPARAM, encode_param, decode_nothing, nullptr},
    {QON_IOCTL_GETPARAM, encode_param, decode_param, nullptr},
    {QON_IOCTL_GETCHANINFO, encode_point, decode_point, nullptr},
    {QON_IOCTL_CHANINFO_160, encode_point_command, decode_point, nullptr},
    {QON_IOCTL_EXTENDED, encode_extended, decode_extended, nullptr},
    {QON_IOCTL_SCAN_CANCEL, encode_record_tail, decode_nothing, nullptr},
    {QON_IOCTL_PHYERR, encode_phyerr, decode_phyerr, nullptr},
};

const ioctl_codec* find_codec(unsigned long request)
{
    for (const ioctl_codec& c : codecs) {
        if (c.request == request) {
            return &c;
        }
    }
    return nullptr;
}

int fail(int err)
{
    errno = err;
    return -1;
}

int simulator_ioctl(unsigned long request, void* arg)
{
    const ioctl_codec* codec = find_codec(request);
    if (codec == nullptr) {
        return fail(EOPNOTSUPP);
    }
    drvseam_ioctl_request req;
    req.request = static_cast<uint32_t>(request);
    memcpy(req.ifname, as_ifreq(arg)->ifr_name, IFNAMSIZ);
    codec->encode(arg, &req);
    drvseam_ioctl_answer ans;
    int err = drvseam_ioctl_exchange(req, &ans);
    if (err < 0) {
        return fail(-err);
    }
    if (ans.error != 0) {
        if (codec->on_error != nullptr && ans.fixed.size() == req.fixed.size()) {
            codec->on_error(ans, arg);
        }
        return fail(ans.error);
    }
    codec->decode(ans, arg);
    return 0;
}

}  // namespace

int qon_sys_ioctl(int fd, unsigned long request, void* arg)
{
    qon_sys_ioctl_fn fn = handler.load();
    if (fn != nullptr) {
        return fn(fd, request, arg);
    }
    if (drvseam_sim_dir().empty()) {
        return ioctl(fd, request, arg);
    }
    return simulator_ioctl(request, arg);
}

void qon_sys_ioctl_set_handler(qon_sys_ioctl_fn fn)
{
    handler.store(fn);
}
