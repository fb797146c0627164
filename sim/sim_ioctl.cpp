// The simulator's driver ioctls on DIR/ioctl.sock. Each request's fixed
// part is the driver record after the interface name, pointers left out,
// every field little-endian at its natural width; a record that points at
// data (struct iw_point) travels as {u16 length, u16 flags} with the data in
// the request's one buffer. The requests and their fixed parts:
//   SIOCGIFFLAGS      u16 interface flags
//   SIOCGIFHWADDR     u16 address family, 14 address bytes
//   SIOCGIWNAME       16 bytes of protocol name
//   SIOCGIWMODE       u32 operating mode
//   SIOCGIWFREQ       i32 mantissa, i16 exponent, u8 index, u8 flags
//   SIOCGIWRANGE      iw_point; the buffer gets the range record
//   SETPARAM (0x8BE0) u32 parameter, i32 value
//   GETPARAM (0x8BE1) u32 parameter, i32 (unused); the value comes back in
//                     the first word
//   GETCHANINFO (0x8BE7) iw_point; the buffer gets the channel list
//   0x89FC            iw_point; the buffer starts with u32 29 and gets the
//                     160 MHz channel list
//   SIOCSIWSCAN       iw_point, no data: starts a scan of the scene's
//                     duration (EPERM while one runs)
//   SIOCGIWSCAN       iw_point; the buffer gets the event stream of the
//                     neighbours in the radio's band (EAGAIN while the scan
//                     runs, E2BIG with the length needed)
//   0x89FE            scan cancel: {u32 0, u32 0x028A0000, 8 zero bytes}
//   0x89F8            vendor survey: {u32 sub-command 16, u32 length 9180},
//                     the buffer gets 255 channel-statistics records
// (sim_wext.cpp answers the wireless-extensions ones.)
#include <net/if.h>
#include <linux/sockios.h>
#include <linux/wireless.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "drvseam_ioctl.h"
#include "sim.h"
#include "sim_attrs.h"
#include "textesc.h"
#include "wire.h"

namespace wifisim {

void put_le(bytes* out, uint64_t v, size_t n)
{
    wire_append_le(out, v, n);
}

uint64_t get_le(const bytes& in, size_t at, size_t n)
{
    return at < in.size() ? wire_get_le(&in[at], std::min(n, in.size() - at)) : 0;
}

namespace {

int answer_flags(ioctl_call* c)
{
    bool up = c->vap == nullptr || c->vap->up;
    put_le(&c->ans->fixed, IFF_BROADCAST | IFF_MULTICAST | (up ? IFF_UP | IFF_RUNNING : 0), 2);
    return 0;
}

int answer_hwaddr(ioctl_call* c)
{
    put_le(&c->ans->fixed, 1, 2);   // ARPHRD_ETHER
    const uint8_t* mac = c->vap != nullptr ? c->vap->mac : c->radio->mac;
    c->ans->fixed.insert(c->ans->fixed.end(), mac, mac + 6);
    c->ans->fixed.resize(16, 0);
    return 0;
}

int answer_iwname(ioctl_call* c)
{
    static const char name[IFNAMSIZ] = "IEEE 802.11";
    c->ans->fixed.assign(name, name + IFNAMSIZ);
    return 0;
}

int answer_iwmode(ioctl_call* c)
{
    if (c->vap == nullptr) {
        return EOPNOTSUPP;   // a radio has no operating mode of its own
    }
    uint32_t mode = IW_MODE_MONITOR;
    if (c->vap->mode == "ap") {
        mode = IW_MODE_MASTER;
    } else if (c->vap->mode == "sta") {
        mode = IW_MODE_INFRA;
    }
    put_le(&c->ans->fixed, mode, 4);
    return 0;
}

// A parameter of the interface: radio parameters are addressed to the
// radio with the 0x1000 offset (or 8192, the regulatory domain); VAP
// parameters to a VAP. 315 and 316 are the radio's channel and PHY mode.
int64_t* param_slot(ioctl_call* c, uint32_t number)
{
    if (c->vap == nullptr) {
        bool radio_number = (number & RADIO_PARAM_OFFSET) != 0 || number == PARAM_REGDOMAIN;
        auto it = c->radio->params.find(number);
        return radio_number && it != c->radio->params.end() ? &it->second : nullptr;
    }
    auto it = c->vap->params.find(number);
    return it != c->vap->params.end() ? &it->second : nullptr;
}

void record_param(ioctl_call* c, const char* op, uint32_t number)
{
    (*c->record)["op"] = op;
    (*c->record)["param"] = number;
    if (c->vap == nullptr && (number & RADIO_PARAM_OFFSET) != 0) {
        (*c->record)["radio_param"] = number & ~RADIO_PARAM_OFFSET;
    }
}

int answer_getparam(ioctl_call* c)
{
    uint32_t number = static_cast<uint32_t>(get_le(c->req->fixed, 0, 4));
    record_param(c, "get", number);
    int64_t value = 0;
    if (c->vap != nullptr && number == VAP_PARAM_CHANNEL) {
        value = c->radio->channel;
    } else if (c->vap != nullptr && number == VAP_PARAM_PHY_MODE) {
        value = c->radio->phy_mode;
    } else if (const int64_t* slot = param_slot(c, number)) {
        value = *slot;
    } else {
        return EINVAL;   // the driver has no such parameter
    }
    (*c->record)["value"] = value;
    put_le(&c->ans->fixed, static_cast<uint64_t>(value), 4);
    c->ans->fixed.resize(c->req->fixed.size(), 0);
    return 0;
}

int answer_setparam(ioctl_call* c)
{
    uint32_t number = static_cast<uint32_t>(get_le(c->req->fixed, 0, 4));
    int32_t value = static_cast<int32_t>(get_le(c->req->fixed, 4, 4));
    record_param(c, "set", number);
    (*c->record)["value"] = value;
    if (c->vap != nullptr && number == VAP_PARAM_CHANNEL) {
        if (value < 0 || value > 255) {
            return EINVAL;
        }
        c->radio->channel = value;
    } else if (c->vap != nullptr && number == VAP_PARAM_PHY_MODE) {
        if (value < 0 || value > 255) {
            return EINVAL;
        }
        c->radio->phy_mode = value;
    } else if (int64_t* slot = param_slot(c, number)) {
        *slot = value;
    } else {
        return EINVAL;
    }
    c->ans->fixed = c->req->fixed;
    return 0;
}

// The spectral request {u16 request, u16 input length, u32 output length}
// with one buffer; on the radio's name.
int answer_spectral(ioctl_call* c)
{
    if (c->vap != nullptr || !c->radio->capability.spectral) {
        return EOPNOTSUPP;
    }
    const uint16_t code = static_cast<uint16_t>(get_le(c->req->fixed, 0, 2));
    const uint32_t out_len = static_cast<uint32_t>(get_le(c->req->fixed, 4, 4));
    const bytes& in = c->req->bufs[0];
    (*c->record)["spectral_request"] = code;
    auto word = [](uint32_t v) { bytes w; put_le(&w, v, 4); return w; };
    bytes out;
    switch (code) {
    case 0x401E:   // set parameters
        if (in.size() != c->radio->spectral_params.size()) {
            return EINVAL;
        }
        std::copy(in.begin(), in.end(), c->radio->spectral_params.begin());
        break;
    case 0x801F:   // get parameters
        out.assign(c->radio->spectral_params.begin(), c->radio->spectral_params.end());
        break;
    case 0x8023:   // start
        c->radio->spectral_active = true;
        out = word(1);
        break;
    case 0x8024:   // stop
        c->radio->spectral_active = false;
        out = word(1);
        break;
    case 0x8025:   // debug level
        out = word(1);
        break;
    case 0x8027:   // is enabled
        out = word(1);
        break;
    case 0x802F:   // channel width code: 0 20, 1 40, 2 80 MHz
        out = word(c->radio->width >= 80 ? 2 : c->radio->width >= 40 ? 1 : 0);
        break;
    default:
        return EINVAL;
    }
    out.resize(std::min<size_t>(out.size(), out_len));
    c->ans->fixed = c->req->fixed;
    c->ans->bufs = {out};
    return 0;
}

struct ioctl_handler {
    uint32_t request;
    size_t fixed_len;   // 0: checked by the handler
    size_t bufs;        // buffers the request carries
    int (*answer)(ioctl_call* c);
};

constexpr uint32_t PRIV_SETPARAM = SIOCIWFIRSTPRIV;
constexpr uint32_t PRIV_GETPARAM = SIOCIWFIRSTPRIV + 1;
constexpr uint32_t PRIV_GETCHANINFO = SIOCIWFIRSTPRIV + 7;
constexpr uint32_t DEVPRIV_CHANINFO_160 = SIOCDEVPRIVATE + 12;
constexpr uint32_t DEVPRIV_EXTENDED = SIOCDEVPRIVATE + 8;
constexpr uint32_t DEVPRIV_SCAN_CANCEL = SIOCDEVPRIVATE + 14;
constexpr uint32_t DEVPRIV_SPECTRAL = SIOCDEVPRIVATE + 5;
constexpr size_t IW_POINT_LEN = 4;

const ioctl_handler handlers[] = {
    {SIOCGIFFLAGS, 2, 0, answer_flags},
    {SIOCGIFHWADDR, 16, 0, answer_hwaddr},
    {SIOCGIWNAME, IFNAMSIZ, 0, answer_iwname},
    {SIOCGIWMODE, 4, 0, answer_iwmode},
    {SIOCGIWFREQ, 8, 0, answer_iwfreq},
    {SIOCGIWRANGE, IW_POINT_LEN, 1, answer_iwrange},
    {PRIV_SETPARAM, 8, 0, answer_setparam},
    {PRIV_GETPARAM, 8, 0, answer_getparam},
    {PRIV_GETCHANINFO, IW_POINT_LEN, 1, answer_chaninfo},
    {DEVPRIV_CHANINFO_160, IW_POINT_LEN, 1, answer_chaninfo_160},
    {SIOCSIWSCAN, IW_POINT_LEN, 1, answer_scan_trigger},
    {SIOCGIWSCAN, IW_POINT_LEN, 1, answer_scan_results},
    {DEVPRIV_SCAN_CANCEL, 16, 0, answer_scan_cancel},
    {DEVPRIV_EXTENDED, 8, 1, answer_vendor_survey},
    {DEVPRIV_SPECTRAL, 8, 1, answer_spectral},
};

// The answer's errno, 0 when *ans is filled.
int answer_request(sim* s, const drvseam_ioctl_request& req, drvseam_ioctl_answer* ans, nlohmann::json* record)
{
    const ioctl_handler* h = nullptr;
    for (const ioctl_handler& c : handlers) {
        h = c.request == req.request ? &c : h;
    }
    if (h == nullptr) {
        return EOPNOTSUPP;
    }
    if (req.fixed.size() != h->fixed_len || req.bufs.size() != h->bufs) {
        return EINVAL;
    }
    ioctl_call call{s, nullptr, nullptr, &req, ans, record};
    if (!find_interface(s, std::string(req.ifname), &call.radio, &call.vap)) {
        return ENODEV;
    }
    return h->answer(&call);
}

}  // namespace

bool ioctl_open(sim* s, std::string* error)
{
    s->ioctl_fd = unix_listen(s->dir + "/ioctl.sock", SOCK_SEQPACKET, error);
    return s->ioctl_fd >= 0;
}

void ioctl_serve(sim* s, int fd)
{
    std::vector<uint8_t> buf(1 << 19);
    ssize_t n = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    drvseam_ioctl_request req;
    drvseam_ioctl_answer ans;
    if (n > 0 && drvseam_ioctl_decode_request(buf.data(), static_cast<size_t>(n), &req)) {
        nlohmann::json record = {{"kind", "ioctl"}, {"ioctl", req.request}, {"ifname", text_printable(req.ifname)}};
        fault f;
        bool faulty = fault_take(s, {"ioctl", req.request, -1}, &f);
        if (faulty) {
            record["fault"] = fault_name(f.kind);
        }
        if (faulty && !fault_answers(f)) {
            record["answer"] = "none";
            record_request(s, record);
            if (f.kind == fault_kind::exit) {
                fault_exit(s);
            }
            fault_hold(s, fd);
            return;
        }
        ans.error = faulty && f.kind == fault_kind::error ? f.err : answer_request(s, req, &ans, &record);
        if (ans.error != 0) {
            // A refusal keeps the fixed length; what a handler put there
            // still counts (the length E2BIG asks for).
            ans.fixed.resize(req.fixed.size(), 0);
            ans.bufs.clear();
        }
        if (faulty) {
            fault_apply_ioctl(s, f, req, &ans);
        }
        record["answer"] = ans.error == 0 ? std::string("ok") : "error " + std::to_string(ans.error);
        record_request(s, record);
    } else {
        ans.error = EINVAL;
    }
    std::vector<uint8_t> frame = drvseam_ioctl_encode_answer(ans);
    send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
}

}  // namespace wifisim
