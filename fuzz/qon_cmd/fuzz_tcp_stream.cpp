// A TCP client's byte stream as the server receives it: requests split over
// several reads, several in one read, lengths that lie. Input: one world
// byte (fuzz_world.h), then chunks of {length byte, bytes}; each chunk is
// written to the client's end of a stream socket pair and received once.
// The answers are read off the other end, so none is lost to a full buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "fuzz_world.h"
#include "qon_socket.h"

namespace {

void drain(int fd)
{
    uint8_t buf[65536];
    while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
        return 0;
    }
    QON_DEV_T* dev = fuzz_world::prepare(data[0]);
    dev->pconf.sock_type = 0;
    dev->is_udp = 0;
    dev->client_sock = sv[0];
    for (size_t at = 1; at < size;) {
        size_t n = data[at++];
        n = n < size - at ? n : size - at;
        if (n == 0) {
            continue;   // nothing to read: a receive would wait
        }
        if (write(sv[1], data + at, n) != static_cast<ssize_t>(n) || qon_server_receive(dev, sv[0]) != 0) {
            abort();   // the peer is still there: the stream must go on
        }
        at += n;
        drain(sv[1]);
    }
    fuzz_world::release(dev, data[0]);
    close(sv[0]);
    close(sv[1]);
    return 0;
}
