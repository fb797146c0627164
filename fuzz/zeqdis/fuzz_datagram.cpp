// Arbitrary datagrams to the discovery decoder, as they come off the LAN:
// the header checks, then, for a response, Base64 and JSON. The input is
// also read as a bare payload, so the fuzzer need not hit the checksum to
// reach the Base64 and JSON readers. Whatever the decoder accepts must
// encode back into a datagram it accepts again with the same values (a
// server sends "port" only when it is above 0).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zeqdis_packet.h"

namespace {

void check_round_trip(const zeqdis_values& v)
{
    if (v.port <= 0) {
        return;
    }
    std::string again = zeqdis_encode_response(v);
    zeqdis_packet packet;
    zeqdis_values w;
    if (!zeqdis_decode(reinterpret_cast<const uint8_t*>(again.data()), again.size(), &packet) ||
        !zeqdis_parse_response(packet.payload, packet.payload_len, &w) || !zeqdis_values_equal(v, w)) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (data == nullptr) {
        return 0;
    }
    if (size > ZEQDIS_DATAGRAM_MAX) {
        size = ZEQDIS_DATAGRAM_MAX;  // the receive buffer cuts the rest
    }
    zeqdis_packet packet;
    zeqdis_values v;
    if (zeqdis_decode(data, size, &packet) && zeqdis_parse_response(packet.payload, packet.payload_len, &v)) {
        check_round_trip(v);
    }
    if (zeqdis_parse_response(data, size, &v)) {
        check_round_trip(v);
    }
    return 0;
}
