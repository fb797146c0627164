// The one way qon issues a driver ioctl.
//
// In service this is ioctl(2). With WIFISIM_DIR set, each request this file
// knows travels to the simulator over the driver seam's ioctl channel (the
// requests and their layouts are listed in drvseam_ioctl.h) and its answer
// is copied back into the caller's record and buffers; any other request
// fails with EOPNOTSUPP. Unit tests may install a handler that answers
// in-process.
#ifndef QON_SYS_IOCTL_H
#define QON_SYS_IOCTL_H

#include <cstddef>
#include <cstdint>

// Driver request numbers beyond the wireless-extension set.
constexpr unsigned long QON_IOCTL_SETPARAM = 0x8BE0;      // SIOCIWFIRSTPRIV
constexpr unsigned long QON_IOCTL_GETPARAM = 0x8BE1;      // SIOCIWFIRSTPRIV + 1
constexpr unsigned long QON_IOCTL_GETCHANINFO = 0x8BE7;   // SIOCIWFIRSTPRIV + 7
constexpr unsigned long QON_IOCTL_EXTENDED = 0x89F8;      // SIOCDEVPRIVATE + 8
constexpr unsigned long QON_IOCTL_CHANINFO_160 = 0x89FC;  // SIOCDEVPRIVATE + 12
constexpr unsigned long QON_IOCTL_SCAN_CANCEL = 0x89FE;   // SIOCDEVPRIVATE + 14
constexpr unsigned long QON_IOCTL_PHYERR = 0x89F5;        // SIOCGORVPHYERR: spectral requests
constexpr unsigned QON_SCAN_CANCEL_LEN = 32;             // its record: name, two words, zeros

// The extended request that ifr_data points to (216 bytes on the router's
// 32-bit build): a sub-command and the reply buffer it fills.
struct QON_EXTENDED_IOCTL_T {
    uint32_t cmd;
    uint8_t reserved[204];
    void* data;
    uint32_t data_len;
};
static_assert(offsetof(QON_EXTENDED_IOCTL_T, reserved) == 4);
static_assert(offsetof(QON_EXTENDED_IOCTL_T, data) == 208);
static_assert(offsetof(QON_EXTENDED_IOCTL_T, data_len) == 208 + sizeof(void*));
static_assert(sizeof(void*) != 4 || sizeof(QON_EXTENDED_IOCTL_T) == 216, "216 bytes on a 32-bit build");

// Same contract as ioctl(2): 0 (or the request's non-negative result), or -1
// with errno set. The descriptor matters only to the kernel.
int qon_sys_ioctl(int fd, unsigned long request, void* arg);

// An in-process stand-in for the driver; nullptr restores the real one.
using qon_sys_ioctl_fn = int (*)(int fd, unsigned long request, void* arg);
void qon_sys_ioctl_set_handler(qon_sys_ioctl_fn fn);

#endif
