/*
 * Wire format shared by code that talks over the bus: a frame is a big-endian 32-bit length
 * followed by that many bytes of JSON holding one object. Sending turns a message into a frame and
 * writes it in as many pieces as the socket takes. Receiving appends raw bytes to a buffer, from
 * which whole frames are cut one at a time. The field getters check type and range, and the
 * strings and tables they return are borrowed from the message.
 */
#include "bus_proto.h"

#include <sys/socket.h>
#include <unistd.h>

#include <json-c/json.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

constexpr size_t kNameMax = 64;

uint32_t get_be32(const std::string& buf)
{
    // Read as unsigned so that bytes above 127 do not turn negative. Bytes 0, 0, 1, 2 give 258.
    // The caller makes sure four bytes are there.
    const auto* p = reinterpret_cast<const unsigned char*>(buf.data());
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void put_be32(std::string* out, uint32_t v)
{
    out->push_back(static_cast<char>(v >> 24));
    out->push_back(static_cast<char>(v >> 16));
    out->push_back(static_cast<char>(v >> 8));
    out->push_back(static_cast<char>(v));
}

// One JSON object taking exactly `len` bytes, or nullptr.
json_object* parse_object(const char* text, size_t len)
{
    json_tokener* tok = json_tokener_new();
    if (tok == nullptr) {
        return nullptr;
    }
    json_object* obj = json_tokener_parse_ex(tok, text, static_cast<int>(len));
    // The parser stops at the end of the first value, so for {}x it succeeds with end 2 against
    // len 3, and the text is refused.
    bool whole = json_tokener_get_error(tok) == json_tokener_success &&
                 json_tokener_get_parse_end(tok) == len;
    json_tokener_free(tok);
    if (obj != nullptr && (!whole || !json_object_is_type(obj, json_type_object))) {
        json_object_put(obj);
        obj = nullptr;
    }
    return obj;
}

}  // namespace

std::string bus_frame_encode(json_object* msg)
{
    size_t len = 0;
    const char* text =
        json_object_to_json_string_length(msg, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE, &len);
    std::string frame;
    // An empty string reports failure; it cannot be mistaken for a frame, which has at least its
    // header.
    if (text == nullptr || len == 0 || len > BUS_FRAME_MAX) {
        return frame;
    }
    frame.reserve(BUS_FRAME_HEADER + len);
    put_be32(&frame, static_cast<uint32_t>(len));
    frame.append(text, len);
    return frame;
}

int bus_frame_take(std::string* buf, json_object** msg)
{
    *msg = nullptr;
    if (buf->size() < BUS_FRAME_HEADER) {
        return 0;
    }
    uint32_t len = get_be32(*buf);
    // Tested before waiting for the body, so an impossible length fails at once instead of letting
    // the buffer grow.
    if (len == 0 || len > BUS_FRAME_MAX) {
        return -1;
    }
    // The body is still incomplete: with a length of 20 and 15 bytes present, the buffer stays as
    // it is for the next read.
    if (buf->size() - BUS_FRAME_HEADER < len) {
        return 0;
    }
    *msg = parse_object(buf->data() + BUS_FRAME_HEADER, len);
    if (*msg == nullptr) {
        return -1;
    }
    buf->erase(0, BUS_FRAME_HEADER + len);
    return 1;
}

ssize_t bus_read_some(int fd, std::string* buf)
{
    char chunk[16384];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n > 0) {
            buf->append(chunk, static_cast<size_t>(n));
        }
        // Passes on 0 for the end of the stream and -1 with errno intact, which callers test for
        // EAGAIN.
        return n;
    }
}

ssize_t bus_send_some(int fd, const char* data, size_t len)
{
    for (;;) {
        // MSG_NOSIGNAL makes a closed peer show up as an error instead of a SIGPIPE that ends the
        // process. Fewer than len bytes may be taken.
        ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n;
    }
}

json_object* bus_msg_new(const char* type, uint32_t seq)
{
    json_object* msg = json_object_new_object();
    json_object_object_add(msg, "type", json_object_new_string(type));
    // Stored as 64 bits because sequence numbers above 2147483647 do not fit a signed 32-bit
    // integer.
    json_object_object_add(msg, "seq", json_object_new_int64(seq));
    return msg;
}

const char* bus_msg_string(json_object* msg, const char* key)
{
    json_object* v = nullptr;
    if (!json_object_object_get_ex(msg, key, &v) || !json_object_is_type(v, json_type_string)) {
        return nullptr;
    }
    return json_object_get_string(v);
}

bool bus_msg_uint32(json_object* msg, const char* key, uint32_t* out)
{
    json_object* v = nullptr;
    if (!json_object_object_get_ex(msg, key, &v) || !json_object_is_type(v, json_type_int)) {
        return false;
    }
    int64_t n = json_object_get_int64(v);
    // On failure out is left untouched; 4294967296 is one too many.
    if (n < 0 || n > UINT32_MAX) {
        return false;
    }
    *out = static_cast<uint32_t>(n);
    return true;
}

json_object* bus_msg_table(json_object* msg, const char* key)
{
    json_object* v = nullptr;
    if (!json_object_object_get_ex(msg, key, &v) || !json_object_is_type(v, json_type_object)) {
        return nullptr;
    }
    return v;
}

bool bus_name_is_valid(const char* name)
{
    size_t len = name != nullptr ? strlen(name) : 0;
    if (len == 0 || len > kNameMax) {
        return false;
    }
    for (size_t i = 0; i < len; i++) {
        // isalnum is undefined for negative values, which a plain char may hold.
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!(isalnum(c) || c == '.' || c == '_' || c == '-')) {
            return false;
        }
    }
    return true;
}

const char* bus_arg_type_name(bus_arg_type type)
{
    static const char* const kNames[] = {"string", "int32", "bool", "double", "table", "array"};
    // A negative or too large value becomes an index beyond the table and gives null, which
    // is_valid_object uses to refuse unknown types.
    auto i = static_cast<size_t>(type);
    return i < sizeof(kNames) / sizeof(kNames[0]) ? kNames[i] : nullptr;
}
