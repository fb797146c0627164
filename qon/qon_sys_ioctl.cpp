#include "qon_sys_ioctl.h"

// <net/if.h> before <linux/wireless.h>, so the kernel header leaves the C
// library's interface records alone.
#include <net/if.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drvseam.h"
#include "drvseam_ioctl.h"
#include "wire.h"

namespace {

std::atomic<qon_sys_ioctl_fn> handler{nullptr};

// How one request travels to the simulator: the length of its fixed part
// (sent zeroed: every request known so far only reads) and how the answer
// lands in the caller's record. Both records begin with the interface name.
struct ioctl_codec {
    unsigned long request;
    size_t fixed_len;
    void (*decode)(const std::vector<uint8_t>& fixed, void* arg);
};

void decode_ifflags(const std::vector<uint8_t>& fixed, void* arg)
{
    static_cast<struct ifreq*>(arg)->ifr_flags = static_cast<short>(wire_get_le16(fixed.data()));
}

// Address family (u16) and 14 address bytes.
void decode_hwaddr(const std::vector<uint8_t>& fixed, void* arg)
{
    struct sockaddr* sa = &static_cast<struct ifreq*>(arg)->ifr_hwaddr;
    sa->sa_family = wire_get_le16(fixed.data());
    memcpy(sa->sa_data, &fixed[2], sizeof(sa->sa_data));
}

void decode_iwname(const std::vector<uint8_t>& fixed, void* arg)
{
    char* name = static_cast<struct iwreq*>(arg)->u.name;
    memcpy(name, fixed.data(), IFNAMSIZ);
    name[IFNAMSIZ - 1] = '\0';
}

void decode_iwmode(const std::vector<uint8_t>& fixed, void* arg)
{
    static_cast<struct iwreq*>(arg)->u.mode = wire_get_le32(fixed.data());
}

const ioctl_codec codecs[] = {
    {SIOCGIFFLAGS, 2, decode_ifflags},
    {SIOCGIFHWADDR, 16, decode_hwaddr},
    {SIOCGIWNAME, IFNAMSIZ, decode_iwname},
    {SIOCGIWMODE, 4, decode_iwmode},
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
    memcpy(req.ifname, static_cast<const struct ifreq*>(arg)->ifr_name, IFNAMSIZ);
    req.fixed.assign(codec->fixed_len, 0);
    drvseam_ioctl_answer ans;
    int err = drvseam_ioctl_exchange(req, &ans);
    if (err < 0) {
        return fail(-err);
    }
    if (ans.error != 0) {
        return fail(ans.error);
    }
    codec->decode(ans.fixed, arg);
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
