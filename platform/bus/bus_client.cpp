/*
 * Client side of the bus: one socket to the daemon carries both the calls made from here and the
 * calls to objects registered here. An outgoing request gets a fresh sequence number and goes out
 * through send_msg, then wait_for polls the socket until the matching answer is in the context.
 * Calls that arrive meanwhile are served at once, so a method handler can run inside a caller's
 * wait and make calls itself. Between calls an attached event loop drives the same reading path. A
 * lost connection closes the socket but keeps the registered objects, which bus_reconnect
 * announces again.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <json-c/json.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include "bus.h"
#include "bus_proto.h"
#include "evloop.h"

struct bus_context {
    evloop_fd watch{};  // watch.fd is the socket, -1 while disconnected
    // Stays true across a lost connection, which is how bus_reconnect knows to put the new socket
    // back into the loop.
    bool attached = false;
    uint32_t local_id = 0;
    uint32_t next_seq = 0;
    // Received bytes that do not yet make a whole frame. Cleared with the socket, since half a
    // frame from an old connection would garble the next one.
    std::string in;
    // List linked through next_ of the callers' own objects. They are not copied or freed here, so
    // they must stay valid as long as the context uses them.
    bus_object* objects = nullptr;
    bus_connection_lost_handler lost = nullptr;
    evloop_timeout lost_timer{};
    // Answers (status or hello) for the sequence numbers being waited for;
    // calls nest when a handler calls out while its caller waits.
    std::vector<uint32_t> waiting;
    // Holds one reference to each message; wait_for hands it to its caller, and bus_free releases
    // what is left.
    std::map<uint32_t, json_object*> arrived;
};

// Lives on the stack of serve_call for the length of one handler run, so a handler must not keep
// the pointer to reply later.
struct bus_request {
    json_object* data = nullptr;
};

namespace {

// The daemon answers a connect and takes what is sent at once; this only
// bounds a daemon that hangs.
constexpr int kIoTimeoutMs = 5000;

int64_t now_ms()
{
    struct timespec ts;
    // The monotonic clock keeps deadlines right when the wall clock is set.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool is_connected(const bus_context* ctx)
{
    return ctx->watch.fd >= 0;
}

// Closes quietly, without scheduling the lost handler; a second call does nothing. Answers already
// in arrived are kept, so a waiter can still collect one that came before the close.
void close_socket(bus_context* ctx)
{
    if (!is_connected(ctx)) {
        return;
    }
    // The watch goes first, while the descriptor number still belongs to this socket.
    evloop_fd_delete(&ctx->watch);
    close(ctx->watch.fd);
    ctx->watch.fd = -1;
    ctx->in.clear();
}

// The lost handler runs from the loop, so it never sees the library in the
// middle of a call.
void lose_connection(bus_context* ctx)
{
    if (!is_connected(ctx)) {
        return;
    }
    close_socket(ctx);
    if (ctx->lost != nullptr) {
        evloop_timeout_set(&ctx->lost_timer, 0);
    }
}

void on_lost_timer(evloop_timeout* t)
{
    auto* ctx = static_cast<bus_context*>(t->data);
    // Things may have changed between arming the timer and this run: the connection may be back or
    // the handler removed.
    if (!is_connected(ctx) && ctx->lost != nullptr) {
        ctx->lost(ctx);
    }
}

// Sends a message (and releases it). A daemon that leaves no room in the
// socket for kIoTimeoutMs is lost.
int send_msg(bus_context* ctx, json_object* msg)
{
    std::string frame = bus_frame_encode(msg);
    // The frame is a copy of the text, so the message can go now. Callers give up their reference
    // even when sending fails.
    json_object_put(msg);
    if (frame.empty()) {
        return BUS_STATUS_INVALID_ARGUMENT;
    }
    if (!is_connected(ctx)) {
        return BUS_STATUS_CONNECTION_FAILED;
    }
    size_t done = 0;
    while (done < frame.size()) {
        ssize_t n = bus_send_some(ctx->watch.fd, frame.data() + done, frame.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // The wait starts anew after each partial write, so the limit applies to one stall and not
        // to the whole frame.
        struct pollfd pfd = {ctx->watch.fd, POLLOUT, 0};
        if (n < 0 && errno == EAGAIN && poll(&pfd, 1, kIoTimeoutMs) > 0) {
            continue;
        }
        // Part of the frame may already be out, and the daemon could not find the start of the
        // next one, so the connection cannot be kept.
        lose_connection(ctx);
        return BUS_STATUS_CONNECTION_FAILED;
    }
    return BUS_STATUS_OK;
}

bool is_waited_for(const bus_context* ctx, uint32_t seq)
{
    for (uint32_t s : ctx->waiting) {
        if (s == seq) {
            return true;
        }
    }
    return false;
}

// --- serving calls to our objects ---------------------------------------------------

bus_object* find_object(bus_context* ctx, const char* name)
{
    for (bus_object* o = ctx->objects; o != nullptr; o = o->next_) {
        if (strcmp(o->name, name) == 0) {
            return o;
        }
    }
    return nullptr;
}

const bus_method* find_method(const bus_object* obj, const char* name)
{
    for (size_t i = 0; i < obj->n_methods; i++) {
        if (strcmp(obj->methods[i].name, name) == 0) {
            return &obj->methods[i];
        }
    }
    return nullptr;
}

bool has_type(json_object* v, bus_arg_type type)
{
    switch (type) {
    case BUS_ARG_STRING:
        return json_object_is_type(v, json_type_string);
    case BUS_ARG_INT32: {
        if (!json_object_is_type(v, json_type_int)) {
            return false;
        }
        // JSON integers may be wider than 32 bits: 3000000000 has the right JSON type but lies
        // above 2147483647 and is refused.
        int64_t n = json_object_get_int64(v);
        return n >= INT32_MIN && n <= INT32_MAX;
    }
    case BUS_ARG_BOOL:
        return json_object_is_type(v, json_type_boolean);
    case BUS_ARG_DOUBLE:
        // A whole number is accepted too, since a sender may write 2 for 2.0.
        return json_object_is_type(v, json_type_double) || json_object_is_type(v, json_type_int);
    case BUS_ARG_TABLE:
        return json_object_is_type(v, json_type_object);
    case BUS_ARG_ARRAY:
        return json_object_is_type(v, json_type_array);
    }
    return false;
}

// Fills args from the call's data by the method's policy. A status.
int parse_args(const bus_method* m, json_object* data, std::vector<json_object*>* args)
{
    // Each policy entry gets the slot of the same index, and a missing optional argument leaves
    // null there. The pointers are borrowed from the call's data and hold only while that message
    // lives. Keys that no policy names are ignored.
    args->assign(m->n_policy, nullptr);
    for (size_t i = 0; i < m->n_policy; i++) {
        const bus_arg_policy& p = m->policy[i];
        json_object* v = nullptr;
        if (data == nullptr || !json_object_object_get_ex(data, p.name, &v)) {
            if (p.required) {
                return BUS_STATUS_INVALID_ARGUMENT;
            }
            continue;
        }
        // Applies to optional arguments as well: one that is present with the wrong type, JSON
        // null included, fails the call.
        if (!has_type(v, p.type)) {
            return BUS_STATUS_INVALID_ARGUMENT;
        }
        (*args)[i] = v;
    }
    return BUS_STATUS_OK;
}

// Looks up the object, then the method, then checks the arguments, and the first failure decides
// the status. With both names unknown the caller gets BUS_STATUS_NOT_FOUND. The handler runs only
// when all three steps pass.
int run_method(bus_context* ctx, json_object* call, bus_request* req)
{
    const char* object = bus_msg_string(call, "object");
    const char* method = bus_msg_string(call, "method");
    bus_object* obj = object != nullptr ? find_object(ctx, object) : nullptr;
    if (obj == nullptr) {
        return BUS_STATUS_NOT_FOUND;
    }
    const bus_method* m = method != nullptr ? find_method(obj, method) : nullptr;
    if (m == nullptr) {
        return BUS_STATUS_METHOD_NOT_FOUND;
    }
    std::vector<json_object*> args;
    int status = parse_args(m, bus_msg_table(call, "data"), &args);
    if (status != BUS_STATUS_OK) {
        return status;
    }
    return m->handler(ctx, obj, req, method, m->n_policy > 0 ? args.data() : nullptr);
}

void serve_call(bus_context* ctx, json_object* call)
{
    uint32_t seq = 0;
    // Without a sequence number the caller could not match a reply, so the method is not run at
    // all.
    if (!bus_msg_uint32(call, "seq", &seq)) {
        return;
    }
    bus_request req;
    int status = run_method(ctx, call, &req);
    // Handlers return a plain int; a value outside the known statuses must not go on the wire,
    // where bus_msg_uint32 would refuse a negative one.
    if (status < 0 || status > BUS_STATUS_LAST) {
        status = BUS_STATUS_UNKNOWN_ERROR;
    }
    json_object* reply = bus_msg_new("reply", seq);
    json_object_object_add(reply, "status", json_object_new_int(status));
    if (req.data != nullptr) {
        json_object_object_add(reply, "data", req.data);  // the reply takes the reference
    }
    send_msg(ctx, reply);
}

// --- reading ---------------------------------------------------------------------------

void handle_message(bus_context* ctx, json_object* msg)
{
    const char* type = bus_msg_string(msg, "type");
    uint32_t seq = 0;
    if (type != nullptr && strcmp(type, "invoke") == 0) {
        serve_call(ctx, msg);
    } else if (type != nullptr && (strcmp(type, "status") == 0 || strcmp(type, "hello") == 0) &&
               bus_msg_uint32(msg, "seq", &seq) && is_waited_for(ctx, seq) &&
               ctx->arrived.count(seq) == 0) {
        // The extra reference outlives the put below. A second answer with the same number is
        // dropped by the count test, so the first one stands.
        ctx->arrived[seq] = json_object_get(msg);
    }
    // Anything else (a late answer to a call that timed out) is dropped.
    json_object_put(msg);
}

// Handles every complete frame received. A broken stream loses the
// connection.
void handle_frames(bus_context* ctx)
{
    // Checked on every round because a served call may lose the connection while sending its
    // reply, which also empties the buffer.
    while (is_connected(ctx)) {
        json_object* msg = nullptr;
        int rc = bus_frame_take(&ctx->in, &msg);
        if (rc == 0) {
            return;
        }
        if (rc < 0) {
            lose_connection(ctx);
            return;
        }
        // The frame is already cut from the buffer here. That matters when a handler waits for a
        // call of its own: the nested read then starts at a frame boundary and does not see this
        // message again.
        handle_message(ctx, msg);
    }
}

// Reads once and handles what came: 1 when bytes came, 0 when there was
// nothing to read, -1 when the connection ended.
int read_and_handle(bus_context* ctx)
{
    ssize_t n = bus_read_some(ctx->watch.fd, &ctx->in);
    if (n > 0) {
        // Handling may itself lose the connection and 1 is still returned, so callers check
        // is_connected before they read again.
        handle_frames(ctx);
        return 1;
    }
    if (n < 0 && errno == EAGAIN) {
        return 0;
    }
    // Reached on a read error and also when n is 0, the end of the stream.
    lose_connection(ctx);
    return -1;
}

void on_socket(evloop_fd* f, unsigned events)
{
    (void)events;
    auto* ctx = static_cast<bus_context*>(f->data);
    // Reads until the socket is empty. The connection test must come first, as the descriptor is
    // -1 after a loss.
    while (is_connected(ctx) && read_and_handle(ctx) > 0) {
    }
}

// Waits for the answer with this sequence number, serving calls
// meanwhile. A status; *answer gets the message (the caller puts it).
int wait_for(bus_context* ctx, uint32_t seq, int timeout_ms, json_object** answer)
{
    *answer = nullptr;
    int64_t deadline = now_ms() + timeout_ms;
    int status = BUS_STATUS_TIMEOUT;
    ctx->waiting.push_back(seq);
    for (;;) {
        // Looked up before the connection and the deadline, so an answer that is already here wins
        // over both. It may have come during a nested wait: while a handler waits for 8, the
        // answer to 7 is stored, and the outer wait finds it on its next pass.
        auto it = ctx->arrived.find(seq);
        if (it != ctx->arrived.end()) {
            *answer = it->second;
            ctx->arrived.erase(it);
            status = BUS_STATUS_OK;
            break;
        }
        if (!is_connected(ctx)) {
            status = BUS_STATUS_CONNECTION_FAILED;
            break;
        }
        // Worked out again on each pass, so served calls and interrupted polls do not stretch the
        // limit. A timeout of 0 gives up without polling.
        int64_t left = deadline - now_ms();
        struct pollfd pfd = {ctx->watch.fd, POLLIN, 0};
        if (left <= 0) {
            break;
        }
        int n = poll(&pfd, 1, static_cast<int>(left));
        if (n > 0) {
            // The result can be ignored: the next pass sees either the stored answer or the closed
            // socket.
            read_and_handle(ctx);
        } else if (n < 0 && errno != EINTR) {
            lose_connection(ctx);
        }
    }
    // From here on a late answer to this number is no longer stored, which keeps arrived from
    // filling up with messages nobody collects.
    for (auto w = ctx->waiting.begin(); w != ctx->waiting.end(); ++w) {
        if (*w == seq) {
            ctx->waiting.erase(w);
            break;
        }
    }
    return status;
}

uint32_t new_seq(bus_context* ctx)
{
    // Counts up before use, so the first request gets 1, and 4294967295 is followed by 1.
    ctx->next_seq++;
    if (ctx->next_seq == 0) {  // 0 is the hello's
        ctx->next_seq = 1;
    }
    return ctx->next_seq;
}

// Sends a request and waits for its status message. Returns the call's
// status; *data gets the answer's data, if any (the caller puts it).
int request(bus_context* ctx, json_object* msg, uint32_t seq, int timeout_ms, json_object** data)
{
    *data = nullptr;
    int status = send_msg(ctx, msg);
    if (status != BUS_STATUS_OK) {
        return status;
    }
    json_object* answer = nullptr;
    status = wait_for(ctx, seq, timeout_ms, &answer);
    if (status != BUS_STATUS_OK) {
        return status;
    }
    uint32_t code = BUS_STATUS_UNKNOWN_ERROR;
    // A missing or out-of-range status counts as an unknown error, so callers get a value that
    // bus_strerror has a text for.
    if (!bus_msg_uint32(answer, "status", &code) || code > BUS_STATUS_LAST) {
        code = BUS_STATUS_UNKNOWN_ERROR;
    }
    // Only borrowed from the answer, hence the reference taken before the answer is released. Data
    // is passed on even with a failing status, so the caller must release it either way.
    json_object* d = bus_msg_table(answer, "data");
    if (d != nullptr) {
        *data = json_object_get(d);
    }
    json_object_put(answer);
    return static_cast<int>(code);
}

// --- registration --------------------------------------------------------------------------

bool is_valid_object(const bus_object* obj)
{
    if (!bus_name_is_valid(obj->name) || (obj->n_methods > 0 && obj->methods == nullptr)) {
        return false;
    }
    for (size_t i = 0; i < obj->n_methods; i++) {
        const bus_method& m = obj->methods[i];
        if (!bus_name_is_valid(m.name) || m.handler == nullptr || (m.n_policy > 0 && m.policy == nullptr)) {
            return false;
        }
        for (size_t j = 0; j < m.n_policy; j++) {
            if (m.policy[j].name == nullptr || bus_arg_type_name(m.policy[j].type) == nullptr) {
                return false;
            }
        }
    }
    return true;
}

// Maps each method to its arguments and their type names, for example {"get":{"key":"string"}}.
// Whether an argument is required is not included.
json_object* signature_of(const bus_object* obj)
{
    json_object* sig = json_object_new_object();
    for (size_t i = 0; i < obj->n_methods; i++) {
        const bus_method& m = obj->methods[i];
        json_object* args = json_object_new_object();
        for (size_t j = 0; j < m.n_policy; j++) {
            json_object_object_add(args, m.policy[j].name,
                                   json_object_new_string(bus_arg_type_name(m.policy[j].type)));
        }
        json_object_object_add(sig, m.name, args);
    }
    return sig;
}

int register_object(bus_context* ctx, bus_object* obj)
{
    uint32_t seq = new_seq(ctx);
    json_object* msg = bus_msg_new("add_object", seq);
    json_object_object_add(msg, "name", json_object_new_string(obj->name));
    json_object_object_add(msg, "signature", signature_of(obj));
    json_object* data = nullptr;
    int status = request(ctx, msg, seq, BUS_DEFAULT_TIMEOUT_MS, &data);
    uint32_t id = 0;
    // Success without an id is turned into an error, and obj->id is written only on full success.
    // The id is set anew on each reconnect.
    if (status == BUS_STATUS_OK && (data == nullptr || !bus_msg_uint32(data, "id", &id))) {
        status = BUS_STATUS_UNKNOWN_ERROR;
    }
    json_object_put(data);
    if (status == BUS_STATUS_OK) {
        obj->id = id;
    }
    return status;
}

// Connects the socket and reads the daemon's hello. A status.
int open_connection(bus_context* ctx, const char* path)
{
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // Equal length is refused too, because the terminating zero needs the last byte.
    if (strlen(path) >= sizeof(addr.sun_path)) {
        return BUS_STATUS_INVALID_ARGUMENT;
    }
    memcpy(addr.sun_path, path, strlen(path) + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return BUS_STATUS_CONNECTION_FAILED;
    }
    int fl = fcntl(fd, F_GETFL);
    // The socket turns non-blocking only after connect, so connect finishes in place and needs no
    // polling of its own.
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 || fl < 0 ||
        fcntl(fd, F_SETFL, fl | O_NONBLOCK) != 0) {
        close(fd);
        return BUS_STATUS_CONNECTION_FAILED;
    }
    // From here the context counts as connected, which wait_for needs to read the hello.
    ctx->watch.fd = fd;
    json_object* hello = nullptr;
    int status = wait_for(ctx, 0, kIoTimeoutMs, &hello);
    if (status == BUS_STATUS_OK && !bus_msg_uint32(hello, "id", &ctx->local_id)) {
        status = BUS_STATUS_CONNECTION_FAILED;
    }
    json_object_put(hello);
    if (status != BUS_STATUS_OK) {
        close_socket(ctx);
        return BUS_STATUS_CONNECTION_FAILED;
    }
    return BUS_STATUS_OK;
}

}  // namespace

const char* bus_strerror(int status)
{
    // Indexed by the status number, so order matters: 4 gives "Not found". A new status needs its
    // text at the same position.
    static const char* const kTexts[] = {
        "Success",          "Invalid command",   "Invalid argument",  "Method not found",
        "Not found",        "No response",       "Permission denied", "Request timed out",
        "Operation not supported", "Unknown error", "Connection failed",
    };
    if (status < 0 || status > BUS_STATUS_LAST) {
        return "Unknown error";
    }
    return kTexts[status];
}

const char* bus_socket_path(void)
{
    const char* path = getenv("BUS_SOCKET");
    // A variable that is set but empty counts as unset.
    return path != nullptr && path[0] != '\0' ? path : BUS_DEFAULT_SOCKET;
}

struct bus_context* bus_connect(const char* path)
{
    auto* ctx = new bus_context;
    // Must be set before bus_reconnect, which closes the current socket first: the zero left by
    // initialization would pass for an open descriptor 0.
    ctx->watch.fd = -1;
    ctx->watch.cb = on_socket;
    ctx->watch.data = ctx;
    ctx->lost_timer.cb = on_lost_timer;
    ctx->lost_timer.data = ctx;
    if (bus_reconnect(ctx, path) != BUS_STATUS_OK) {
        // bus_reconnect has closed the socket again, and with no lost handler set yet the timer
        // cannot be armed.
        delete ctx;
        return nullptr;
    }
    return ctx;
}

// Does not run the lost handler and leaves the registered objects to their owners. Must not be
// called from a method handler, as the functions that called it go on using the context.
void bus_free(struct bus_context* ctx)
{
    if (ctx == nullptr) {
        return;
    }
    close_socket(ctx);
    evloop_timeout_cancel(&ctx->lost_timer);
    for (auto& a : ctx->arrived) {
        json_object_put(a.second);
    }
    delete ctx;
}

uint32_t bus_local_id(const struct bus_context* ctx)
{
    return ctx->local_id;
}

void bus_set_connection_lost(struct bus_context* ctx, bus_connection_lost_handler cb)
{
    ctx->lost = cb;
}

int bus_reconnect(struct bus_context* ctx, const char* path)
{
    close_socket(ctx);
    // A loss still waiting to be reported is outdated once a new attempt starts.
    evloop_timeout_cancel(&ctx->lost_timer);
    int status = open_connection(ctx, path != nullptr ? path : bus_socket_path());
    // Stops at the first object the daemon refuses. The list itself stays whole, so a later
    // attempt announces all of them again.
    for (bus_object* o = ctx->objects; o != nullptr && status == BUS_STATUS_OK; o = o->next_) {
        status = register_object(ctx, o);
    }
    // The loop gets the socket last; until then the registrations read it through wait_for.
    if (status == BUS_STATUS_OK && ctx->attached && evloop_fd_add(&ctx->watch, EVLOOP_READ) != 0) {
        status = BUS_STATUS_UNKNOWN_ERROR;
    }
    if (status != BUS_STATUS_OK) {
        close_socket(ctx);
    }
    return status;
}

int bus_attach_loop(struct bus_context* ctx)
{
    // Set even when the call then fails for want of a connection, so the next bus_reconnect
    // attaches the socket.
    ctx->attached = true;
    if (!is_connected(ctx)) {
        return -1;
    }
    return evloop_fd_add(&ctx->watch, EVLOOP_READ);
}

int bus_add_object(struct bus_context* ctx, struct bus_object* obj)
{
    if (!is_valid_object(obj) || find_object(ctx, obj->name) != nullptr) {
        return BUS_STATUS_INVALID_ARGUMENT;
    }
    int status = register_object(ctx, obj);
    // Linked only once the daemon has accepted it; a refused object is not announced again on
    // reconnect.
    if (status == BUS_STATUS_OK) {
        obj->next_ = ctx->objects;
        ctx->objects = obj;
    }
    return status;
}

int bus_send_reply(struct bus_context* ctx, struct bus_request* req, struct json_object* data)
{
    (void)ctx;
    // Allows one reply per call. Null data fails the type test as well.
    if (req->data != nullptr || !json_object_is_type(data, json_type_object)) {
        return BUS_STATUS_INVALID_ARGUMENT;
    }
    // Only stored here; serve_call sends it after the handler returns. The handler keeps its own
    // reference and still has to release it.
    req->data = json_object_get(data);
    return BUS_STATUS_OK;
}

int bus_invoke(struct bus_context* ctx, const char* object, const char* method,
               struct json_object* args, struct json_object** reply, int timeout_ms)
{
    // Set before the first return, so the caller may release it whatever the status.
    if (reply != nullptr) {
        *reply = nullptr;
    }
    if (object == nullptr || method == nullptr ||
        (args != nullptr && !json_object_is_type(args, json_type_object))) {
        return BUS_STATUS_INVALID_ARGUMENT;
    }
    uint32_t seq = new_seq(ctx);
    json_object* msg = bus_msg_new("invoke", seq);
    json_object_object_add(msg, "object", json_object_new_string(object));
    json_object_object_add(msg, "method", json_object_new_string(method));
    if (args != nullptr) {
        // Adding to an object hands over a reference, so an extra one is taken and the caller
        // keeps args.
        json_object_object_add(msg, "data", json_object_get(args));
    }
    json_object* data = nullptr;
    int status = request(ctx, msg, seq, timeout_ms, &data);
    if (reply != nullptr) {
        *reply = data;
    } else {
        json_object_put(data);
    }
    return status;
}

int bus_list(struct bus_context* ctx, std::vector<struct bus_object_info>* out, int timeout_ms)
{
    out->clear();
    uint32_t seq = new_seq(ctx);
    json_object* data = nullptr;
    int status = request(ctx, bus_msg_new("lookup", seq), seq, timeout_ms, &data);
    json_object* objects = nullptr;
    if (status == BUS_STATUS_OK && data != nullptr && json_object_object_get_ex(data, "objects", &objects) &&
        json_object_is_type(objects, json_type_array)) {
        for (size_t i = 0; i < json_object_array_length(objects); i++) {
            json_object* o = json_object_array_get_idx(objects, i);
            const char* name = bus_msg_string(o, "name");
            json_object* sig = bus_msg_table(o, "signature");
            bus_object_info info;
            // A malformed entry is skipped and the others are still listed.
            if (name == nullptr || sig == nullptr || !bus_msg_uint32(o, "id", &info.id)) {
                continue;
            }
            info.name = name;
            info.signature = json_object_to_json_string_ext(sig, JSON_C_TO_STRING_PLAIN);
            out->push_back(std::move(info));
        }
    }
    // Releases objects and its entries too, as they were only borrowed from data.
    json_object_put(data);
    return status;
}
