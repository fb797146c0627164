// The wire form of the local bus, shared by the daemon, the client library
// and the command-line tool.
//
// A frame is a 4-byte big-endian length and that many bytes of JSON text:
// one object with a "type" and the fields of that type.
//
//   daemon -> client  hello   {id}                        on connect, seq 0
//   client -> daemon  add_object {seq, name, signature}   -> status {id}
//                     lookup  {seq}                       -> status {objects}
//                     invoke  {seq, object, method, data}  -> status (the answer)
//   daemon -> owner   invoke  {seq, object, method, data}  seq chosen by the daemon
//   owner -> daemon   reply   {seq, status, data}
//   daemon -> client  status  {seq, status, data}
//
// A signature is {"method": {"arg": "string"|"int32"|..., ...}, ...}.
#ifndef PLATFORM_BUS_PROTO_H
#define PLATFORM_BUS_PROTO_H

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "bus.h"

struct json_object;

enum { BUS_FRAME_HEADER = 4 };

// The frame of a message, or an empty string when its text exceeds
// BUS_FRAME_MAX.
std::string bus_frame_encode(struct json_object* msg);

// Cuts the first frame off `buf`. 1 with *msg set (the caller puts it),
// 0 when the frame is not complete yet, -1 when the stream is broken: a
// length of 0 or above BUS_FRAME_MAX, text that is not one JSON object.
int bus_frame_take(std::string* buf, struct json_object** msg);

// Reads what the socket has into buf: bytes read, 0 at the end, -1 on an
// error (errno EAGAIN when nothing is there yet).
ssize_t bus_read_some(int fd, std::string* buf);

// Sends on a socket without SIGPIPE: bytes sent, or -1 (errno EAGAIN when
// the socket is full).
ssize_t bus_send_some(int fd, const char* data, size_t len);

// A new message {"type": type, "seq": seq}.
struct json_object* bus_msg_new(const char* type, uint32_t seq);

// Field getters: nullptr or false when the field is missing or has another
// type (or, for numbers, is out of range).
const char* bus_msg_string(struct json_object* msg, const char* key);
bool bus_msg_uint32(struct json_object* msg, const char* key, uint32_t* out);
struct json_object* bus_msg_table(struct json_object* msg, const char* key);

// Object and method names: 1..64 characters of letters, digits, '.', '_'
// and '-'.
bool bus_name_is_valid(const char* name);

// "string", "int32", ... for the signature; nullptr for other values.
const char* bus_arg_type_name(enum bus_arg_type type);

#endif
