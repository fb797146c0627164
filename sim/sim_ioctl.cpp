// The simulator's driver ioctls on DIR/ioctl.sock. Fixed parts, in the
// channel's canonical little-endian layout:
//   SIOCGIFFLAGS   u16 interface flags
//   SIOCGIFHWADDR  u16 address family, 14 address bytes
//   SIOCGIWNAME    16 bytes of protocol name
//   SIOCGIWMODE    u32 operating mode
#include <net/if.h>
#include <linux/sockios.h>
#include <linux/wireless.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "drvseam_ioctl.h"
#include "sim.h"
#include "sim_attrs.h"
#include "textesc.h"

namespace wifisim {

namespace {

void put_le(bytes* fixed, uint64_t v, size_t n)
{
    fixed->clear();
    for (size_t i = 0; i < n; i++) {
        fixed->push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

using ioctl_fn = int (*)(const scene_radio& radio, const scene_vap* vap, bytes* fixed);

int answer_flags(const scene_radio& /*radio*/, const scene_vap* vap, bytes* fixed)
{
    bool up = vap == nullptr || vap->up;
    put_le(fixed, IFF_BROADCAST | IFF_MULTICAST | (up ? IFF_UP | IFF_RUNNING : 0), 2);
    return 0;
}

int answer_hwaddr(const scene_radio& radio, const scene_vap* vap, bytes* fixed)
{
    put_le(fixed, 1, 2);   // ARPHRD_ETHER
    const uint8_t* mac = vap != nullptr ? vap->mac : radio.mac;
    fixed->insert(fixed->end(), mac, mac + 6);
    fixed->resize(16, 0);
    return 0;
}

int answer_iwname(const scene_radio& /*radio*/, const scene_vap* /*vap*/, bytes* fixed)
{
    static const char name[IFNAMSIZ] = "IEEE 802.11";
    fixed->assign(name, name + IFNAMSIZ);
    return 0;
}

int answer_iwmode(const scene_radio& /*radio*/, const scene_vap* vap, bytes* fixed)
{
    if (vap == nullptr) {
        return EOPNOTSUPP;   // a radio has no operating mode of its own
    }
    uint32_t mode = IW_MODE_MONITOR;
    if (vap->mode == "ap") {
        mode = IW_MODE_MASTER;
    } else if (vap->mode == "sta") {
        mode = IW_MODE_INFRA;
    }
    put_le(fixed, mode, 4);
    return 0;
}

struct ioctl_handler {
    uint32_t request;
    size_t fixed_len;
    ioctl_fn answer;
};

const ioctl_handler handlers[] = {
    {SIOCGIFFLAGS, 2, answer_flags},
    {SIOCGIFHWADDR, 16, answer_hwaddr},
    {SIOCGIWNAME, IFNAMSIZ, answer_iwname},
    {SIOCGIWMODE, 4, answer_iwmode},
};

// The answer's errno, 0 when *ans is filled.
int answer_request(const sim& s, const drvseam_ioctl_request& req, drvseam_ioctl_answer* ans)
{
    const ioctl_handler* h = nullptr;
    for (const ioctl_handler& c : handlers) {
        h = c.request == req.request ? &c : h;
    }
    if (h == nullptr) {
        return EOPNOTSUPP;
    }
    if (req.fixed.size() != h->fixed_len || !req.bufs.empty()) {
        return EINVAL;
    }
    const scene_radio* radio = nullptr;
    const scene_vap* vap = nullptr;
    if (!find_interface(s, std::string(req.ifname), &radio, &vap)) {
        return ENODEV;
    }
    return h->answer(*radio, vap, &ans->fixed);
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
        ans.error = answer_request(*s, req, &ans);
        if (ans.error != 0) {
            ans.fixed.clear();
        }
        record_request(s, {{"kind", "ioctl"},
                           {"ioctl", req.request},
                           {"ifname", text_printable(req.ifname)},
                           {"answer", ans.error == 0 ? std::string("ok") : "error " + std::to_string(ans.error)}});
    } else {
        ans.error = EINVAL;
    }
    std::vector<uint8_t> frame = drvseam_ioctl_encode_answer(ans);
    send(fd, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
}

}  // namespace wifisim
