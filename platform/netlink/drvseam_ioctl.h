// The driver's ioctls as they travel to the simulator.
//
// With WIFISIM_DIR set, a program does not issue a driver ioctl to the
// kernel: it sends the request over the Unix socket $WIFISIM_DIR/ioctl.sock
// (SOCK_SEQPACKET, one request and one answer per connection) and copies the
// answer back. A request is its number, the interface name, its fixed part
// and the buffers that the fixed part's pointers name. Pointers never travel:
// each side lays out the fixed part of a request it knows in a canonical
// little-endian form (pointer fields left out) and moves the named buffers
// separately. Which requests exist and what their fixed parts hold is agreed
// per request by the program and the simulator; this file only frames them.
//
// Frames, every integer little-endian:
//   request: "WSI1", u32 request, 16-byte interface name, u16 fixed length,
//            fixed bytes, u16 buffer count, per buffer {u32 input length,
//            u32 room for the answer, input bytes}
//   answer:  "WSR1", i32 error (0 or an errno value), u16 fixed length,
//            fixed bytes, u16 buffer count, per buffer {u32 length, bytes}
#ifndef PLATFORM_DRVSEAM_IOCTL_H
#define PLATFORM_DRVSEAM_IOCTL_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t DRVSEAM_IOCTL_MAX_FIXED = 256;
constexpr size_t DRVSEAM_IOCTL_MAX_BUFS = 4;
constexpr size_t DRVSEAM_IOCTL_MAX_BUF = 65536;

struct drvseam_ioctl_request {
    uint32_t request = 0;
    char ifname[17] = {};                   // at most 16 characters travel
    std::vector<uint8_t> fixed;
    std::vector<std::vector<uint8_t>> bufs; // input bytes of each buffer
    std::vector<uint32_t> out_room;         // room for each buffer's answer
};

struct drvseam_ioctl_answer {
    int32_t error = 0;                      // 0 or an errno value
    std::vector<uint8_t> fixed;
    std::vector<std::vector<uint8_t>> bufs; // answer bytes of each buffer
};

std::vector<uint8_t> drvseam_ioctl_encode_request(const drvseam_ioctl_request& req);
std::vector<uint8_t> drvseam_ioctl_encode_answer(const drvseam_ioctl_answer& ans);

// Decoding refuses a frame that is short, long, of the wrong kind or over
// the limits above (false, *out unspecified).
bool drvseam_ioctl_decode_request(const uint8_t* data, size_t len, drvseam_ioctl_request* out);
bool drvseam_ioctl_decode_answer(const uint8_t* data, size_t len, drvseam_ioctl_answer* out);

// $WIFISIM_DIR/ioctl.sock ("" without the simulator).
std::string drvseam_ioctl_socket_path();

// One round trip to the simulator. Returns 0 with *ans filled, or a negative
// errno value when the simulator cannot be reached or its answer does not
// fit the request (-EPROTO): a positive errno, or the same fixed length,
// the same buffer count and no buffer larger than its room.
int drvseam_ioctl_exchange(const drvseam_ioctl_request& req, drvseam_ioctl_answer* ans);

#endif
