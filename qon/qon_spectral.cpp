#include "qon_spectral.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drvseam.h"

int qon_open_spectral_sock(QON_DEV_T* pdev)
{
    if (pdev->spectral_sock >= 0) {
        return 1;
    }
    int fd = drvseam_spectral_socket();
    if (fd < 0) {
        perror("qon : err : unable to open netlink_orvell socket\n");
        return 0;
    }
    if (drvseam_spectral_bind(fd, &pdev->spectral_src_addr) != 0) {
        perror("qon : err : unable to bind (netlink)");
        close(fd);
        return 0;
    }
    auto* nlh = static_cast<nlmsghdr*>(calloc(1, QON_SPECTRAL_BUF_LEN));
    if (nlh == nullptr) {
        perror("qon : err : malloc failed\n");
        close(fd);
        return 0;
    }
    nlh->nlmsg_len = QON_SPECTRAL_BUF_LEN;
    nlh->nlmsg_flags = 0;
    nlh->nlmsg_pid = static_cast<uint32_t>(getpid());
    pdev->nlh = nlh;

    memset(&pdev->spectral_dst_addr, 0, sizeof(pdev->spectral_dst_addr));
    pdev->spectral_dst_addr.nl_family = AF_NETLINK;
    pdev->spectral_dst_addr.nl_pid = drvseam_driver_port();
    pdev->spectral_dst_addr.nl_groups = 1;
    static struct iovec iov;
    iov.iov_base = nlh;
    iov.iov_len = QON_SPECTRAL_BUF_LEN;
    memset(&pdev->spectral_msg, 0, sizeof(pdev->spectral_msg));
    pdev->spectral_msg.msg_name = &pdev->spectral_dst_addr;
    pdev->spectral_msg.msg_namelen = sizeof(pdev->spectral_dst_addr);
    pdev->spectral_msg.msg_iov = &iov;
    pdev->spectral_msg.msg_iovlen = 1;
    pdev->spectral_sock = fd;
    return 1;
}

void qon_close_spectral_sock(QON_DEV_T* pdev)
{
    if (pdev->spectral_sock >= 0) {
        close(pdev->spectral_sock);
        pdev->spectral_sock = -1;
    }
    free(pdev->nlh);
    pdev->nlh = nullptr;
}

int qon_prepare_radio_spectral(QON_DEV_T* pdev, QON_INFO_T* pqon)
{
    if (pqon->radio_ifname == nullptr || pqon->radio_ifname[0] == '\0') {
        return -1;
    }
    return qon_open_spectral_sock(pdev) ? 1 : -1;
}
