// busd: the local bus daemon. It accepts clients on a Unix socket, keeps
// the objects they register, routes calls to the owner of an object and the
// owner's answer back to the caller. Only the connection a call was routed
// to may answer it.
#include <getopt.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <json-c/json.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "bus.h"
#include "bus_proto.h"
#include "evloop.h"

namespace {

// A client that stops reading is dropped before it can pile up this much.
constexpr size_t kMaxQueued = 8u << 20;
// Calls routed and not answered yet, over all owners.
constexpr size_t kMaxPendingCalls = 4096;

// One client connection. watch.data points back at this record, so it lives on the heap: dropping
// a peer moves the owning pointer from peers to graveyard while the record itself stays at its
// address until the sweep.
struct peer {
    evloop_fd watch{};
    uint32_t id = 0;
    // Bytes received and not yet cut into frames; an incomplete frame waits here for the next
    // read.
    std::string in;
    std::string out;
    bool writing = false;  // watched for room to write
    // Set by drop_peer. Code that still holds the pointer after a send has to look at this before
    // it goes on.
    bool gone = false;
};

struct object_rec {
    uint32_t id;
    uint32_t owner;
    json_object* signature;  // owned
};

// Links the two sequence numbers of one call. If a client sends invoke with seq 5 and the daemon
// forwards it as 12, calls[12] holds that client's id and 5, and the owner's reply to 12 goes back
// as status 5. Peers are named by id, not by pointer, so one that has left is simply not found.
struct pending_call {
    uint32_t caller;
    uint32_t caller_seq;
    uint32_t owner;
};

struct daemon_state {
    evloop_fd listener{};
    std::string path;
    std::map<uint32_t, std::unique_ptr<peer>> peers;
    std::map<std::string, object_rec> objects;  // by name, so listings are sorted
    std::map<uint32_t, pending_call> calls;      // by the daemon's sequence number
    uint32_t next_call_seq = 0;
    std::vector<std::unique_ptr<peer>> graveyard;  // freed from a timer, outside their callbacks
    evloop_timeout sweep{};
};

daemon_state g_busd;

__attribute__((format(printf, 1, 2))) void log_msg(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fputs("busd: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

// Clients and objects share one id space, so both maps are searched. 0 counts as taken and is
// therefore not handed out.
bool id_in_use(uint32_t id)
{
    if (id == 0 || g_busd.peers.count(id) != 0) {
        return true;
    }
    for (const auto& o : g_busd.objects) {
        if (o.second.id == id) {
            return true;
        }
    }
    return false;
}

// Ids are random, so a client that reconnects after a restart of the
// daemon gets new ones.
uint32_t new_id()
{
    uint32_t id = 0;
    // The start value 0 is refused by id_in_use, so at least one number is drawn; a collision
    // draws again.
    while (id_in_use(id)) {
        if (getrandom(&id, sizeof(id), 0) != sizeof(id)) {
            id = static_cast<uint32_t>(random());
        }
    }
    return id;
}

// Turns a stored id into a connected peer, or nullptr when it has left. send_to accepts that
// nullptr, so the result can be passed on unchecked.
peer* find_peer(uint32_t id)
{
    auto it = g_busd.peers.find(id);
    return it != g_busd.peers.end() && !it->second->gone ? it->second.get() : nullptr;
}

void drop_peer(peer* p);

// Asks for write events only while output is queued. A socket with room counts as ready in every
// round, so leaving the flag on with an empty queue would keep the loop spinning.
void watch_flags(peer* p)
{
    bool writing = !p->out.empty();
    if (writing == p->writing) {
        return;
    }
    p->writing = writing;
    // The watcher is already registered, so this changes its events in place.
    if (evloop_fd_add(&p->watch, writing ? EVLOOP_READ | EVLOOP_WRITE : EVLOOP_READ) != 0) {
        drop_peer(p);
    }
}

// Sends until the queue is empty or the socket is full. With 10 bytes queued and 4 accepted, those
// 4 are erased and the other 6 are tried at once. EAGAIN leaves the rest to the next write event,
// which watch_flags asks for. Another failure drops the peer, so p may be gone on return.
void flush(peer* p)
{
    while (!p->out.empty()) {
        ssize_t n = bus_send_some(p->watch.fd, p->out.data(), p->out.size());
        if (n > 0) {
            p->out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            break;
        }
        drop_peer(p);
        return;
    }
    watch_flags(p);
}

// Queues a message for a peer (and releases it).
void send_to(peer* p, json_object* msg)
{
    std::string frame = bus_frame_encode(msg);
    // Given up before the checks, so the message is released on every path, also when the peer is
    // missing or gone.
    json_object_put(msg);
    if (p == nullptr || p->gone) {
        return;
    }
    // Tested before appending. The limit is 8388608 bytes: with 8388000 queued, a frame of 608
    // bytes still fits and one of 609 drops the client.
    if (frame.empty() || p->out.size() + frame.size() > kMaxQueued) {
        log_msg("dropping client %08x: it does not read its messages", p->id);
        drop_peer(p);
        return;
    }
    p->out += frame;
    flush(p);
}

// Takes over the caller's reference to data; nullptr gives an answer without that field. Sending
// may drop the peer, so callers must not count on it being connected afterwards.
void send_status(peer* p, uint32_t seq, int status, json_object* data)
{
    json_object* msg = bus_msg_new("status", seq);
    json_object_object_add(msg, "status", json_object_new_int(status));
    if (data != nullptr) {
        json_object_object_add(msg, "data", data);
    }
    send_to(p, msg);
}

// Answers, with "not found", the calls still waiting for a peer that left,
// and forgets the calls the peer made.
void forget_calls_of(uint32_t id)
{
    for (auto it = g_busd.calls.begin(); it != g_busd.calls.end();) {
        pending_call c = it->second;
        if (c.owner != id && c.caller != id) {
            ++it;
            continue;
        }
        it = g_busd.calls.erase(it);
        // A call whose owner left is answered in its place; when the caller left there is nobody
        // to tell. A client that called its own object is already out of peers here, so find_peer
        // gives nullptr and the answer is discarded.
        if (c.owner == id) {
            send_status(find_peer(c.caller), c.caller_seq, BUS_STATUS_NOT_FOUND, nullptr);
        }
    }
}

void forget_objects_of(uint32_t id)
{
    for (auto it = g_busd.objects.begin(); it != g_busd.objects.end();) {
        if (it->second.owner == id) {
            // object_rec has no destructor, so the reference must be released by hand before the
            // entry is erased.
            json_object_put(it->second.signature);
            it = g_busd.objects.erase(it);
        } else {
            ++it;
        }
    }
}

// Runs from the loop's timer pass, when no peer callback is on the stack that could still use the
// records freed here.
void sweep_graveyard(evloop_timeout*)
{
    g_busd.graveyard.clear();
}

// Ends a connection, often from deep inside a callback for that same peer. The record is parked in
// the graveyard and freed by a 0 ms timer, so functions further up the stack can still read
// p->gone. Dropping a peer twice does nothing.
void drop_peer(peer* p)
{
    if (p->gone) {
        return;
    }
    p->gone = true;
    // The watcher goes while the descriptor is still open; once closed, its number can be given to
    // another connection.
    evloop_fd_delete(&p->watch);
    close(p->watch.fd);
    // Objects go before calls are answered, so a caller told "not found" can no longer look the
    // object up either.
    forget_objects_of(p->id);
    auto it = g_busd.peers.find(p->id);
    // Ownership moves out before the map entry is erased; erasing first would free p while this
    // function still uses it.
    g_busd.graveyard.push_back(std::move(it->second));
    g_busd.peers.erase(it);
    forget_calls_of(p->id);
    evloop_timeout_set(&g_busd.sweep, 0);
}

// --- messages from clients ----------------------------------------------------------

bool is_valid_signature(json_object* sig)
{
    // Checks two levels: each method name is valid and maps to an object, and each value inside
    // that object is a string. An empty signature passes, and so does a method without arguments.
    json_object_object_foreach(sig, method, args)
    {
        if (!bus_name_is_valid(method) || !json_object_is_type(args, json_type_object)) {
            return false;
        }
        json_object_object_foreach(args, arg, type)
        {
            (void)arg;
            if (!json_object_is_type(type, json_type_string)) {
                return false;
            }
        }
    }
    return true;
}

void on_add_object(peer* p, json_object* msg, uint32_t seq)
{
    const char* name = bus_msg_string(msg, "name");
    json_object* sig = bus_msg_table(msg, "signature");
    // Names are unique over the whole bus. The first owner keeps a name until it disconnects, and
    // a second registration gets the same status as a malformed one.
    if (name == nullptr || !bus_name_is_valid(name) || sig == nullptr || !is_valid_signature(sig) ||
        g_busd.objects.count(name) != 0) {
        send_status(p, seq, BUS_STATUS_INVALID_ARGUMENT, nullptr);
        return;
    }
    uint32_t id = new_id();
    // The message is released once the handler returns, so the table needs its own reference to
    // the signature.
    g_busd.objects[name] = object_rec{id, p->id, json_object_get(sig)};
    json_object* data = json_object_new_object();
    // Ids use all 32 bits; one above 2147483647 would not fit the signed 32-bit value of
    // json_object_new_int.
    json_object_object_add(data, "id", json_object_new_int64(id));
    send_status(p, seq, BUS_STATUS_OK, data);
}

void on_lookup(peer* p, json_object* msg, uint32_t seq)
{
    (void)msg;
    json_object* list = json_object_new_array();
    for (const auto& o : g_busd.objects) {
        json_object* entry = json_object_new_object();
        json_object_object_add(entry, "name", json_object_new_string(o.first.c_str()));
        json_object_object_add(entry, "id", json_object_new_int64(o.second.id));
        // json_object_object_add takes over a reference. Without the extra one, releasing the
        // answer would free the signature the table still holds.
        json_object_object_add(entry, "signature", json_object_get(o.second.signature));
        json_object_array_add(list, entry);
    }
    json_object* data = json_object_new_object();
    json_object_object_add(data, "objects", list);
    send_status(p, seq, BUS_STATUS_OK, data);
}

uint32_t new_call_seq()
{
    // Wraps from 4294967295 to 0, which is skipped as the number of hello, and passes over numbers
    // still waiting for an answer. The limit on pending calls guarantees that a free one exists.
    do {
        g_busd.next_call_seq++;
    } while (g_busd.next_call_seq == 0 || g_busd.calls.count(g_busd.next_call_seq) != 0);
    return g_busd.next_call_seq;
}

// Routes by object name alone; method and data are passed on as they came. Success sends nothing
// to the caller here: its status comes later from on_reply, or from forget_calls_of when the owner
// leaves first.
void on_invoke(peer* p, json_object* msg, uint32_t seq)
{
    const char* name = bus_msg_string(msg, "object");
    const char* method = bus_msg_string(msg, "method");
    json_object* data = nullptr;
    bool has_data = json_object_object_get_ex(msg, "data", &data);
    if (name == nullptr || method == nullptr || (has_data && !json_object_is_type(data, json_type_object))) {
        send_status(p, seq, BUS_STATUS_INVALID_ARGUMENT, nullptr);
        return;
    }
    auto obj = g_busd.objects.find(name);
    if (obj == g_busd.objects.end()) {
        send_status(p, seq, BUS_STATUS_NOT_FOUND, nullptr);
        return;
    }
    if (g_busd.calls.size() >= kMaxPendingCalls) {
        send_status(p, seq, BUS_STATUS_UNKNOWN_ERROR, nullptr);
        return;
    }
    uint32_t call_seq = new_call_seq();
    // Recorded before sending: if the send drops the owner, forget_calls_of finds this entry and
    // answers the caller.
    g_busd.calls[call_seq] = pending_call{p->id, seq, obj->second.owner};
    json_object* fwd = bus_msg_new("invoke", call_seq);
    json_object_object_add(fwd, "object", json_object_new_string(name));
    json_object_object_add(fwd, "method", json_object_new_string(method));
    if (has_data) {
        json_object_object_add(fwd, "data", json_object_get(data));
    }
    send_to(find_peer(obj->second.owner), fwd);
}

void on_reply(peer* p, json_object* msg, uint32_t seq)
{
    auto it = g_busd.calls.find(seq);
    // A late reply also ends up here when its caller has left and the entry is gone, so the sender
    // is logged but stays connected.
    if (it == g_busd.calls.end() || it->second.owner != p->id) {
        log_msg("refused a reply from client %08x: call %u is not routed to it", p->id, seq);
        return;
    }
    // Erased before the answer goes out, so a second reply to the same number is refused.
    pending_call c = it->second;
    g_busd.calls.erase(it);
    uint32_t status = BUS_STATUS_UNKNOWN_ERROR;
    // A missing or out-of-range status still completes the call, as an unknown error, so the
    // caller is not left waiting.
    if (!bus_msg_uint32(msg, "status", &status) || status > BUS_STATUS_LAST) {
        status = BUS_STATUS_UNKNOWN_ERROR;
    }
    json_object* data = bus_msg_table(msg, "data");
    send_status(find_peer(c.caller), c.caller_seq, static_cast<int>(status),
                data != nullptr ? json_object_get(data) : nullptr);
}

// Maps a message type to its handler. Handlers only borrow msg; read_peer releases it after they
// return.
struct msg_handler {
    const char* type;
    void (*handle)(peer* p, json_object* msg, uint32_t seq);
};

const msg_handler kHandlers[] = {
    {"add_object", on_add_object},
    {"lookup", on_lookup},
    {"invoke", on_invoke},
    {"reply", on_reply},
};

void handle_message(peer* p, json_object* msg)
{
    const char* type = bus_msg_string(msg, "type");
    uint32_t seq = 0;
    // Without a sequence number no answer could be matched to the request, so the client is
    // dropped. An unknown type that has a number gets an error status instead.
    if (type == nullptr || !bus_msg_uint32(msg, "seq", &seq)) {
        log_msg("dropping client %08x: message without type or sequence number", p->id);
        drop_peer(p);
        return;
    }
    for (const msg_handler& h : kHandlers) {
        if (strcmp(type, h.type) == 0) {
            h.handle(p, msg, seq);
            return;
        }
    }
    send_status(p, seq, BUS_STATUS_INVALID_COMMAND, nullptr);
}

// Reads until EAGAIN and handles the complete frames after each read. p->gone is tested again and
// again because a handler can drop this very peer, for example through a failed send.
void read_peer(peer* p)
{
    while (!p->gone) {
        ssize_t n = bus_read_some(p->watch.fd, &p->in);
        if (n < 0 && errno == EAGAIN) {
            return;
        }
        if (n <= 0) {
            drop_peer(p);
            return;
        }
        json_object* msg = nullptr;
        int rc = 0;
        // One read may bring several frames or a piece of one. A result of 0 leaves the piece in
        // p->in and goes back to reading.
        while (!p->gone && (rc = bus_frame_take(&p->in, &msg)) > 0) {
            handle_message(p, msg);
            json_object_put(msg);
        }
        if (!p->gone && rc < 0) {
            log_msg("dropping client %08x: broken or oversized frame", p->id);
            drop_peer(p);
        }
    }
}

void on_peer(evloop_fd* f, unsigned events)
{
    auto* p = static_cast<peer*>(f->data);
    // This may drop the peer; read_peer then sees p->gone and does nothing.
    if ((events & EVLOOP_WRITE) != 0) {
        flush(p);
    }
    if ((events & EVLOOP_READ) != 0) {
        read_peer(p);
    }
}

void accept_peer(int fd)
{
    auto p = std::make_unique<peer>();
    p->id = new_id();
    p->watch.fd = fd;
    p->watch.cb = on_peer;
    p->watch.data = p.get();
    // Nothing else refers to the record yet, so on failure p frees it and just the descriptor has
    // to be closed.
    if (evloop_fd_add(&p->watch, EVLOOP_READ) != 0) {
        close(fd);
        return;
    }
    peer* raw = p.get();
    g_busd.peers[raw->id] = std::move(p);
    json_object* hello = bus_msg_new("hello", 0);
    json_object_object_add(hello, "id", json_object_new_int64(raw->id));
    send_to(raw, hello);
}

void on_listener(evloop_fd* f, unsigned events)
{
    (void)events;
    // Takes the waiting connections in one go; the listener does not block, so an empty queue ends
    // the loop with EAGAIN.
    for (;;) {
        int fd = accept4(f->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            accept_peer(fd);
        } else if (errno != EINTR) {
            return;
        }
    }
}

// --- socket --------------------------------------------------------------------------

bool fill_address(const std::string& path, struct sockaddr_un* addr)
{
    *addr = sockaddr_un{};
    addr->sun_family = AF_UNIX;
    // The terminating zero must fit too: with the 108 bytes sun_path has on Linux, the longest
    // path is 107 characters.
    if (path.empty() || path.size() >= sizeof(addr->sun_path)) {
        return false;
    }
    memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A socket file left by a daemon that died is removed; a live daemon or a
// file that is not a socket is left alone.
bool clear_stale_socket(const std::string& path, const struct sockaddr_un& addr)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return true;
    }
    if (!S_ISSOCK(st.st_mode)) {
        log_msg("%s exists and is not a socket", path.c_str());
        return false;
    }
    // A socket file outlives the process that bound it, so its presence proves nothing, while a
    // successful connect shows a daemon still listening. A stale file has to go because bind
    // refuses an existing path.
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool live = probe >= 0 && connect(probe, reinterpret_cast<const struct sockaddr*>(&addr), sizeof(addr)) == 0;
    if (probe >= 0) {
        close(probe);
    }
    if (live) {
        log_msg("another bus daemon is serving %s", path.c_str());
        return false;
    }
    return unlink(path.c_str()) == 0;
}

int open_listener(const std::string& path)
{
    struct sockaddr_un addr;
    if (!fill_address(path, &addr)) {
        log_msg("socket path too long or empty: %s", path.c_str());
        return -1;
    }
    if (!clear_stale_socket(path, addr)) {
        return -1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fd, SOMAXCONN) != 0) {
        // Reported before the close, which could change errno.
        log_msg("%s: %s", path.c_str(), strerror(errno));
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

void usage(const char* prog)
{
    fprintf(stderr, "Usage: %s [-s SOCKET]\n  default socket: $BUS_SOCKET or %s\n", prog, BUS_DEFAULT_SOCKET);
}

// Runs after the loop has ended: peers are closed directly and calls still waiting get no answer.
// Graveyard records need no close, as drop_peer has done it.
void shut_down()
{
    for (auto& o : g_busd.objects) {
        json_object_put(o.second.signature);
    }
    g_busd.objects.clear();
    for (auto& p : g_busd.peers) {
        close(p.second->watch.fd);
    }
    g_busd.peers.clear();
    g_busd.graveyard.clear();
    close(g_busd.listener.fd);
    unlink(g_busd.path.c_str());
    evloop_done();
}

}  // namespace

int main(int argc, char** argv)
{
    g_busd.path = bus_socket_path();
    int opt;
    while ((opt = getopt(argc, argv, "s:h")) != -1) {
        if (opt == 's') {
            g_busd.path = optarg;
        } else {
            usage(argv[0]);
            return 1;
        }
    }
    if (optind != argc) {
        usage(argv[0]);
        return 1;
    }
    // A reader of the announcement that went away must not end the daemon;
    // clients are written with MSG_NOSIGNAL.
    signal(SIGPIPE, SIG_IGN);
    if (evloop_init() != 0) {
        log_msg("event loop: %s", strerror(errno));
        return 1;
    }
    int fd = open_listener(g_busd.path);
    if (fd < 0) {
        return 1;
    }
    g_busd.listener.fd = fd;
    g_busd.listener.cb = on_listener;
    g_busd.sweep.cb = sweep_graveyard;
    if (evloop_fd_add(&g_busd.listener, EVLOOP_READ) != 0) {
        log_msg("event loop: %s", strerror(errno));
        return 1;
    }
    // Announced from inside the loop, where SIGTERM already ends it cleanly.
    evloop_timeout announce{};
    announce.cb = [](evloop_timeout*) {
        printf("busd: listening on %s\n", g_busd.path.c_str());
        fflush(stdout);
    };
    // The loop keeps a pointer to announce, which stays valid because main remains in evloop_run.
    evloop_timeout_set(&announce, 0);
    evloop_run();
    shut_down();
    return 0;
}
