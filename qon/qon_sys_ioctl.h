// The one way qon issues a driver ioctl.
//
// In service this is ioctl(2). With WIFISIM_DIR set, each request this file
// knows (SIOCGIFFLAGS, SIOCGIFHWADDR, SIOCGIWNAME, SIOCGIWMODE) travels to
// the simulator over the driver seam's ioctl channel and its answer is
// copied back into the caller's record; any other request fails with
// EOPNOTSUPP. Unit tests may install a handler that answers in-process.
#ifndef QON_SYS_IOCTL_H
#define QON_SYS_IOCTL_H

// Same contract as ioctl(2): 0 (or the request's non-negative result), or -1
// with errno set. The descriptor matters only to the kernel.
int qon_sys_ioctl(int fd, unsigned long request, void* arg);

// An in-process stand-in for the driver; nullptr restores the real one.
using qon_sys_ioctl_fn = int (*)(int fd, unsigned long request, void* arg);
void qon_sys_ioctl_set_handler(qon_sys_ioctl_fn fn);

#endif
