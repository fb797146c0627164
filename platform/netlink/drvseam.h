// The driver seam: the one way every program reaches the Wi-Fi driver's
// netlink, sysfs and debugfs interfaces.
//
// In service the driver is the kernel: generic netlink (the nl80211 family),
// rtnetlink link notifications, /sys and /sys/kernel/debug. When the
// environment variable WIFISIM_DIR names a directory, the driver is the
// simulator serving that directory instead:
//   - generic netlink is NETLINK_USERSOCK, addressed to the simulator's port
//     (the decimal number in $WIFISIM_DIR/port); multicast groups are
//     USERSOCK groups 1..32, named by the simulator's family reply, and are
//     joined with the usual nl_socket_add_membership;
//   - link notifications come from the simulator on the USERSOCK group in
//     $WIFISIM_DIR/link_group;
//   - sysfs is $WIFISIM_DIR/sys and debugfs $WIFISIM_DIR/debug;
//   - interface names and indexes are those of the simulator's sysfs tree.
// The programs are the same binaries either way.
//
// Every received netlink message is checked against its expected sender:
// the kernel (port 0) in service, the simulator's port otherwise. A message
// from anyone else is dropped and logged.
#ifndef PLATFORM_DRVSEAM_H
#define PLATFORM_DRVSEAM_H

#include <linux/netlink.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct nl_sock;
struct nl_cb;
struct nl_msg;

// The simulator's directory, or "" when the driver is the kernel.
std::string drvseam_sim_dir();

// ------------------------------------------------------------ generic netlink

// Connects an allocated libnl socket to the driver's generic netlink: the
// kernel's NETLINK_GENERIC, or the simulator's port. Returns 0 or a negative
// libnl error code (-NLE_OBJ_NOTFOUND when the simulator's port file is
// missing or unreadable).
int drvseam_genl_connect(struct nl_sock* sk);

// The port every driver message must come from: 0 for the kernel, else the
// simulator's port as read by the last successful connect or bind.
uint32_t drvseam_driver_port();

// True when a netlink source address is the driver.
bool drvseam_sender_is_driver(const struct sockaddr_nl* src);

// Installs the sender check as the message-in callback of a callback set:
// messages from anyone but the driver are logged and skipped before any
// other callback sees them. Clones of the set inherit the check.
void drvseam_install_sender_check(struct nl_cb* cb);

// --------------------------------------------------------- link notifications

// The socket on which link notifications arrive (close-on-exec): rtnetlink,
// or USERSOCK for the simulator. Returns the descriptor or -1 (errno set).
int drvseam_link_socket();

// Binds that socket to the link-notification group with a kernel-assigned
// port and stores the bound address in *addr. Returns 0 or -1 (errno set;
// EINVAL when the simulator names no usable group).
int drvseam_link_bind(int fd, struct sockaddr_nl* addr);

// Receives one batch from the link socket. Returns the number of bytes, 0
// when the batch came from someone other than the driver (it is logged and
// dropped), or -1 (errno set).
ssize_t drvseam_link_recv(int fd, void* buf, size_t len);

// ------------------------------------------------------------------ spectral

// The socket on which the driver's spectral sample messages arrive
// (close-on-exec): raw netlink of the driver's protocol 17, or USERSOCK for
// the simulator. Returns the descriptor or -1 (errno set).
int drvseam_spectral_socket();

// Binds that socket and stores the bound address in *addr: in service to
// the port of the process id and group 1, as the driver expects; with the
// simulator to a kernel-assigned port and no group (on USERSOCK the process
// id is already the link socket's port, and group 1 carries the
// simulator's events), then announces that port to the simulator (one
// empty NLMSG_NOOP request to its port; without a simulator port the
// announcement is logged and skipped). Returns 0 or -1 (errno set).
int drvseam_spectral_bind(int fd, struct sockaddr_nl* addr);

// ------------------------------------------------------------ roots and names

// "/sys" or "$WIFISIM_DIR/sys"; "/sys/kernel/debug" or "$WIFISIM_DIR/debug".
std::string drvseam_sysfs_root();
std::string drvseam_debugfs_root();

// if_nametoindex(3) and if_indextoname(3) of the driver's interfaces. With
// the simulator both read the ifindex files of its sysfs tree; a name that
// is no valid interface name resolves to nothing. The name buffer holds at
// least 16 bytes (IF_NAMESIZE).
unsigned drvseam_if_nametoindex(const char* ifname);
char* drvseam_if_indextoname(unsigned ifindex, char* ifname);

// ---------------------------------------------------------------- tools

// The program to run for a wireless tool (iwpriv, iwconfig, iwlist,
// wlvcmd): with the simulator "$WIFISIM_DIR/bin/NAME" when that is an
// executable, else NAME itself, to be found on PATH.
std::string drvseam_tool_path(const char* name);

// ------------------------------------------------------------------- logging

// Where the seam's own lines go (a dropped message, a missing port file):
// standard error unless a program installs its logger. Each call passes one
// complete line, ending in a newline.
using drvseam_log_fn = void (*)(const char* line);
void drvseam_set_log(drvseam_log_fn fn);
// Writes one line through that logger.
void drvseam_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
