// Arbitrary datagrams to the discovery decoder, as they come off the LAN:
// the header checks, then, for a response, Base64 and JSON. Whatever the
// decoder accepts must encode back into a datagram it accepts again with
// the same values (a server sends "port" only when it is above 0).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zeqdis_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > ZEQDIS_DATAGRAM_MAX) {
        size = ZEQDIS_DATAGRAM_MAX;  // the receive buffer cuts the rest
    }
    zeqdis_packet packet;
    zeqdis_values v;
    if (data == nullptr || !zeqdis_decode(data, size, &packet) ||
        !zeqdis_parse_response(packet.payload, packet.payload_len, &v) || v.port <= 0) {
        return 0;
    }
    std::string again = zeqdis_encode_response(v);
    zeqdis_values w;
    if (!zeqdis_decode(reinterpret_cast<const uint8_t*>(again.data()), again.size(), &packet) ||
        !zeqdis_parse_response(packet.payload, packet.payload_len, &w) || !zeqdis_values_equal(v, w)) {
        abort();
    }
    return 0;
}
