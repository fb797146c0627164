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
//
// The requests qon sends. The fixed part is the request record's payload
// after the 16-byte interface name: its non-pointer fields in declaration
// order, little-endian, each at its natural width. A struct iw_point travels
// as the fixed part {u16 length, u16 flags} plus one buffer whose input is
// the caller's bytes (a SET, or the arguments of a sub-ioctl) and whose room
// is the length; the answer's fixed part carries the length the driver
// returns. An answer with an error keeps the fixed length, so a driver can
// still report a size (E2BIG). "name" is the interface the request names.
//
//   0x8913 SIOCGIFFLAGS   fixed {i16 flags}; answer: the interface flags
//                         (IFF_UP, IFF_RUNNING)
//   0x8927 SIOCGIFHWADDR  fixed {u16 family, 14 address bytes}; answer: the
//                         interface's MAC address (family 1, bytes 0..5)
//   0x8B01 SIOCGIWNAME    fixed {16 bytes protocol name}
//   0x8B07 SIOCGIWMODE    fixed {u32 mode}; answer: 3 for an AP VAP (master),
//                         2 for a station, 6 for monitor
//   0x8B05 SIOCGIWFREQ    fixed {i32 m, i16 e, u8 i, u8 flags}; answer: the
//                         current frequency as m = MHz * 100000, e = 1
//   0x8B0B SIOCGIWRANGE   iw_point, length 568, no input; answer: the 568
//                         bytes of struct iw_range (we_version_compiled at
//                         byte 280, we_version_source at 281), length 568
//   0x8B18 SIOCSIWSCAN    iw_point, length 0, no input, room 0: start a scan
//                         (EPERM when one is already running)
//   0x8B19 SIOCGIWSCAN    iw_point, length = room, flags 0, no input;
//                         answer: the scan event stream (wireless-extensions
//                         stream of the version in the range record), length
//                         = its size; EAGAIN while the scan runs; E2BIG with
//                         the needed length in the fixed part when it does
//                         not fit
//   0x8BE0 SETPARAM       fixed {i32 param, i32 value}: set a parameter. On a
//                         radio name the parameter carries bit 0x1000 (radio
//                         parameter param & 0xFFF); on a VAP name it is the
//                         VAP parameter. Numbers sent: radio 357 (daemon
//                         active 1/0), 359 (clear channel properties, 0);
//                         VAP 401 (external channel selection running 1/0),
//                         246 (scan band), 314 (scan channel events), 317
//                         (additional IEs)
//   0x8BE1 GETPARAM       fixed {i32 param, i32 0}; answer fixed {i32 value,
//                         i32 0}. Radio parameters as for SETPARAM (358
//                         nominal noise floor, 114 offload based); VAP
//                         parameters 315 (channel), 316 (PHY mode number),
//                         313 (DFS domain), 246 (scan band); and 8192 (no
//                         0x1000 bit) on the radio name: regulatory domain
//   0x8BE7 GETCHANINFO    iw_point, length 65512, no input; answer buffer:
//                         the VAP's channel list, u32 count at byte 0 and
//                         from byte 8 that many 32-byte channel records
//                         {u64 flags, i8 maxregpower, i8 maxpower, i8
//                         minpower, u8 0, u16 MHz, u16 flagext, 8 unused,
//                         u8 ieee, u8 regclass, u8 antennamax, u8 cfreq_80,
//                         u8 cfreq_80p80_seg2, 3 unused}
//   0x89FC 160 MHz list   iw_point, length 65512, input u32 29 (the
//                         command); answer buffer: the 160 MHz channel list
//                         in the GETCHANINFO layout
//   0x89F8 vendor survey  fixed {u32 sub-command 16, u32 buffer length 9180}
//                         (the extended request without its pointer), one
//                         buffer, no input, room 9180; answer: 255 records
//                         of 36 bytes, channel numbers 0..254, in the
//                         channel-statistics layout
//   0x89FE scan cancel    fixed {u32 0, u32 0x028A0000, 8 zero bytes}
//   0x89F5 spectral       on the radio name: fixed {u16 request, u16 input
//                         length, u32 output length} (the spectral request
//                         record without its pointers), one buffer: input =
//                         the input data, room = the output length. Requests:
//                         0x401E set parameters (input: the 80-byte parameter
//                         record), 0x801F get parameters (answer: the 80-byte
//                         record), 0x8023 start scan, 0x8024 stop scan,
//                         0x8025 set debug level, 0x8027 is enabled, 0x802F
//                         channel width (answer: u32 word; non-zero start,
//                         stop and is-enabled words mean success / enabled;
//                         the width is the driver's width code)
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

// How long one round trip waits for the simulator (to connect, and for the
// whole answer).
constexpr int DRVSEAM_IOCTL_TIMEOUT_MS = 5000;

// One round trip to the simulator. Returns 0 with *ans filled, or a negative
// errno value when the simulator cannot be reached, gives no answer within
// timeout_ms (-ETIMEDOUT, logged) or closes without one (-EIO), or its answer
// does not fit the request (-EPROTO): a positive errno, or the same fixed
// length, the same buffer count and no buffer larger than its room.
int drvseam_ioctl_exchange(const drvseam_ioctl_request& req, drvseam_ioctl_answer* ans,
                           int timeout_ms = DRVSEAM_IOCTL_TIMEOUT_MS);

#endif
