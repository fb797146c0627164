// Any datagram on the spectral socket, as the daemon receives and handles
// it: the sender check, the signature, the sample record's decoding, the
// radio it names, an interference indication or a sample classified and
// marked on its channel. The datagram really travels: the simulator's seam
// (a directory with its port file) and two netlink sockets, the driver's
// and someone else's. The sample codec must also give back, encoded and
// decoded again, the record it decoded.
//
// Input: one world byte, then the datagram (its netlink header included).
// World bits: 0, the caller names the 2.4 GHz radio (as a spectral sweep
// does) instead of leaving it to the record's address (as the main loop
// does); 1, someone other than the driver sends it; 2, the classifier of
// that radio was never prepared.
#include <linux/netlink.h>
#include <netlink/socket.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drvseam.h"
#include "orv_classifier.h"
#include "qon_config.h"
#include "qon_spectral.h"

namespace {

constexpr uint8_t WORLD_RADIO_NAMED = 0x01;
constexpr uint8_t WORLD_FOREIGN_SENDER = 0x02;
constexpr uint8_t WORLD_UNPREPARED = 0x04;
// Larger than the receive buffer, so cut datagrams are tried too.
constexpr size_t MAX_DATAGRAM = 4096;

const uint8_t radio_mac[2][6] = {{0x02, 0x11, 0x22, 0x33, 0x44, 0x00}, {0x02, 0x11, 0x22, 0x33, 0x44, 0x10}};

struct sockets {
    int driver = -1;
    int foreign = -1;
    sockaddr_nl daemon{};
};

int bound_usersock(uint32_t* port)
{
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    socklen_t len = sizeof(addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return -1;
    }
    *port = addr.nl_pid;
    return fd;
}

// The simulator's seam with this process as the driver, and the daemon's
// spectral socket opened on it. Without USERSOCK sockets nothing can run.
sockets* open_world(QON_DEV_T* pdev)
{
    static char dir[] = "/tmp/fuzz-spectral-XXXXXX";
    auto* s = new sockets;
    uint32_t port = 0;
    uint32_t unused = 0;
    s->driver = bound_usersock(&port);
    s->foreign = bound_usersock(&unused);
    if (s->driver < 0 || s->foreign < 0 || mkdtemp(dir) == nullptr) {
        printf("skipped: needs NETLINK_USERSOCK sockets (the simulator's driver seam)\n");
        exit(0);
    }
    std::string port_file = std::string(dir) + "/port";
    FILE* f = fopen(port_file.c_str(), "w");
    if (f == nullptr || fprintf(f, "%u\n", port) < 0 || fclose(f) != 0) {
        abort();
    }
    setenv("WIFISIM_DIR", dir, 1);
    // Connecting reads the port file: from then on the seam knows the driver.
    nl_sock* probe = nl_socket_alloc();
    if (probe == nullptr || drvseam_genl_connect(probe) != 0) {
        abort();
    }
    nl_socket_free(probe);
    unlink(port_file.c_str());
    rmdir(dir);

    pdev->spectral_sock = -1;
    if (qon_open_spectral_sock(pdev) != 1) {
        abort();
    }
    // A datagram that never arrives must not hang the run.
    timeval limit = {1, 0};
    setsockopt(pdev->spectral_sock, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    s->daemon = pdev->spectral_src_addr;
    return s;
}

// Radio 0 on channel 6 of 2.4 GHz (a list of 1 to 14), radio 1 in 5 GHz;
// neither has scan results, so an indication's reselection ends at once.
void prepare_radios(QON_DEV_T* pdev, uint8_t world)
{
    pdev->pconf.num_radios = 2;
    for (int r = 0; r < 2; r++) {
        QON_INFO_T* pqon = &pdev->radio[r];
        memset(pqon, 0, sizeof(*pqon));
        memcpy(pqon->radio_macaddr, radio_mac[r], sizeof(pqon->radio_macaddr));
        pqon->radio_index = static_cast<uint8_t>(r);
    }
    QON_CHANNEL_LIST_T* list = &pdev->radio[0].band_info[QON_BAND_2_4G].chlist;
    list->count = 14;
    for (int i = 0; i < 14; i++) {
        list->ch[i].chan_num = i + 1;
    }
    memset(pdev->classifier, 0, sizeof(pdev->classifier));
    if (!(world & WORLD_UNPREPARED)) {
        spectral_caps caps{};
        caps.spectral_cap = 1;
        caps.advanced_spectral_cap = 1;
        caps.hw_gen = 2;
        init_classifier_data(radio_mac[0], &caps, sizeof(caps));
    }
}

// decode(encode(decode(bytes))) is decode(bytes).
void check_codec(const uint8_t* payload, size_t len)
{
    static spectral_samp_msg first;
    static spectral_samp_msg again;
    static uint8_t wire[SPECTRAL_SAMP_MSG_LEN];
    if (!spectral_samp_msg_decode(payload, len, &first)) {
        return;
    }
    if (spectral_samp_msg_encode(&first, wire, sizeof(wire)) != SPECTRAL_SAMP_MSG_LEN ||
        !spectral_samp_msg_decode(wire, sizeof(wire), &again) || memcmp(&first, &again, sizeof(first)) != 0) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool tables = (init_dB_to_linear(), true);
    (void)tables;
    QON_DEV_T* pdev = qon_get_pdev();
    static sockets* world_sockets = [pdev] {
        qon_config_set_defaults(&pdev->pconf);
        return open_world(pdev);
    }();
    if (size < 1 || size - 1 > MAX_DATAGRAM) {
        return 0;
    }
    const uint8_t world = data[0];
    prepare_radios(pdev, world);
    const int from = (world & WORLD_FOREIGN_SENDER) ? world_sockets->foreign : world_sockets->driver;
    if (sendto(from, data + 1, size - 1, 0, reinterpret_cast<const sockaddr*>(&world_sockets->daemon),
               sizeof(world_sockets->daemon)) != static_cast<ssize_t>(size - 1)) {
        return 0;   // never sent: a receive would wait
    }
    qon_handle_spectral_data(pdev, (world & WORLD_RADIO_NAMED) ? &pdev->radio[0] : nullptr);
    if (size - 1 > NLMSG_HDRLEN) {
        check_codec(data + 1 + NLMSG_HDRLEN, size - 1 - NLMSG_HDRLEN);
    }
    return 0;
}
