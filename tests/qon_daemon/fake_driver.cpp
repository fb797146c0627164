/*
 * Answers the daemon's ioctl calls from plain in-memory tables, so unit tests run without a radio.
 * Once a driver object is installed, requests reach one free function, which finds that object
 * through a file-level pointer, runs the test's hook, applies the refusals and only then picks an
 * answer by request number. Answers go back through the caller's iwreq, and failures as -1 with
 * errno, as a kernel ioctl would give them. A separate helper builds a temporary sysfs tree and
 * points WIFISIM_DIR at it.
 */
#include "fake_driver.h"

#include <net/if.h>
#include <linux/sockios.h>
#include <linux/wireless.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "qon_sys_ioctl.h"
#include "wire.h"

namespace {

// The handler's signature has no room for an object, so the installed driver is kept here; the
// pointer does not own it.
fake_driver* active = nullptr;

int fail(int err)
{
    errno = err;
    return -1;
}

// The name field carries two ints: the parameter number and, for a write, its value. A write needs
// a known interface but not a known number, and is both logged and stored, so a later read returns
// it. A read puts the value where the number was.
int answer_param(fake_driver* d, unsigned long request, iwreq* iwr)
{
    int words[2];
    memcpy(words, iwr->u.name, sizeof(words));
    auto it = d->params.find(iwr->ifr_name);
    if (request == QON_IOCTL_SETPARAM) {
        if (it == d->params.end()) {
            return fail(ENODEV);
        }
        d->sets.push_back({iwr->ifr_name, {words[0], words[1]}});
        it->second[words[0]] = words[1];
        return 0;
    }
    if (it == d->params.end() || it->second.count(words[0]) == 0) {
        return fail(EINVAL);
    }
    words[0] = it->second[words[0]];
    memcpy(iwr->u.name, words, sizeof(words));
    return 0;
}

int answer_table(const std::vector<fake_chan>& chans, iwreq* iwr)
{
    std::vector<uint8_t> out = encode_chanlist(chans, iwr->u.data.length);
    memcpy(iwr->u.data.pointer, out.data(), out.size());
    return 0;
}

// The scan as a wireless-extensions driver gives it: the trigger is refused
// with EPERM (the results are read at once), a short buffer gets E2BIG with
// the length the stream needs.
int answer_scan(const fake_driver* d, iwreq* iwr)
{
    if (iwr->u.data.length < d->scan_stream.size()) {
        iwr->u.data.length = static_cast<uint16_t>(d->scan_stream.size());
        return fail(E2BIG);
    }
    memcpy(iwr->u.data.pointer, d->scan_stream.data(), d->scan_stream.size());
    iwr->u.data.length = static_cast<uint16_t>(d->scan_stream.size());
    return 0;
}

int answer_range(const fake_driver* d, iwreq* iwr)
{
    if (d->range.we_version_compiled == 0) {
        return fail(EOPNOTSUPP);
    }
    memcpy(iwr->u.data.pointer, &d->range, sizeof(d->range));
    iwr->u.data.length = sizeof(d->range);
    return 0;
}

int handle(int /*fd*/, unsigned long request, void* arg)
{
    fake_driver* d = active;
    // The hook runs ahead of the refusal check, so it sees refused requests too and may block or
    // alter the tables first.
    if (d->before) {
        d->before(request);
    }
    if (std::find(d->refused.begin(), d->refused.end(), request) != d->refused.end()) {
        return fail(EOPNOTSUPP);
    }
    auto* iwr = static_cast<iwreq*>(arg);
    switch (request) {
    case QON_IOCTL_SETPARAM:
    case QON_IOCTL_GETPARAM:
        return answer_param(d, request, iwr);
    case SIOCGIWMODE: {
        auto it = d->modes.find(iwr->ifr_name);
        if (it == d->modes.end()) {
            return fail(ENODEV);
        }
        iwr->u.mode = it->second;
        return 0;
    }
    case SIOCGIFHWADDR: {
        auto* ifr = static_cast<ifreq*>(arg);
        // The last byte is the fifth character of the name: wifi0 ends in 0x30 and wifi1 in 0x31,
        // so radios get distinct addresses.
        const unsigned char mac[6] = {2, 0, 0, 0, 0, static_cast<unsigned char>(ifr->ifr_name[4])};
        memcpy(ifr->ifr_hwaddr.sa_data, mac, 6);
        return 0;
    }
    case QON_IOCTL_GETCHANINFO:
        return answer_table(d->chans, iwr);
    case QON_IOCTL_CHANINFO_160:
        return answer_table(d->chans_160, iwr);
    case SIOCGIWRANGE:
        return answer_range(d, iwr);
    case SIOCSIWSCAN:
        return fail(EPERM);
    case SIOCGIWSCAN:
        return answer_scan(d, iwr);
    default:
        return fail(EOPNOTSUPP);
    }
}

}  // namespace

std::vector<uint8_t> encode_chanlist(const std::vector<fake_chan>& chans, size_t room)
{
    std::vector<uint8_t> out(room, 0);
    wire_put_le(out.data() + 0, chans.size(), 4);
    // The count written above covers the whole table even when records are dropped here. Records
    // are 32 bytes after an 8-byte header, so a room of 72 takes two and a room of 71 takes one.
    for (size_t i = 0; i < chans.size() && 8 + 32 * (i + 1) <= room; i++) {
        size_t at = 8 + 32 * i;
        wire_put_le(out.data() + at, chans[i].flags, 8);
        out[at + 8] = static_cast<uint8_t>(chans[i].maxregpower);
        out[at + 9] = 20;
        wire_put_le(out.data() + at + 12, chans[i].freq, 2);
        out[at + 24] = static_cast<uint8_t>(chans[i].freq % 200);   // any non-zero IEEE number
        out[at + 27] = chans[i].cfreq_seg1;
        out[at + 28] = chans[i].cfreq_seg2;
    }
    return out;
}

void fake_driver::install()
{
    // Set before the handler is registered, because handle() uses the pointer without a null
    // check; the destructor undoes the two in reverse.
    active = this;
    qon_sys_ioctl_set_handler(handle);
}

fake_driver::~fake_driver()
{
    // A driver installed later has replaced this one and must stay in place when this one goes.
    if (active == this) {
        qon_sys_ioctl_set_handler(nullptr);
        active = nullptr;
    }
}

fake_sysfs::fake_sysfs()
{
    std::filesystem::create_directories(dir_.path() + "/sys/class/net");
    setenv("WIFISIM_DIR", dir_.path().c_str(), 1);
}

fake_sysfs::~fake_sysfs()
{
    // Runs before dir_ is destroyed, so the variable does not outlive the directory it names.
    unsetenv("WIFISIM_DIR");
}

void fake_sysfs::add_radio(const std::string& name) const
{
    dir_.write_file("sys/class/net/" + name + "/ifindex", "3\n");
}

void fake_sysfs::add_vap(const std::string& name, const std::string& parent) const
{
    dir_.write_file("sys/class/net/" + name + "/parent", parent + "\n");
}

void fake_sysfs::remove(const std::string& name) const
{
    std::filesystem::remove_all(dir_.path() + "/sys/class/net/" + name);
}
