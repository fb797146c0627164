// The bus end to end: the real daemon, the real command-line tool, peer
// processes and in-process clients, in a temporary directory each.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <json-c/json.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bus.h"
#include "bus_proto.h"
#include "evloop.h"
#include "spawn_process.h"
#include "test_support.h"

namespace {

using test_support::child_process;
using test_support::run_result;

// Upper limit for a single wait. A passing test normally ends its waits much sooner, so a large
// value costs time mainly on failure.
constexpr int kWaitMs = 5000;

json_object* parse(const char* text)
{
    return json_tokener_parse(text);
}

std::string text_of(json_object* obj)
{
    // The plain format has no spaces, so tests can compare whole texts. A null pointer reads as
    // "null", the same as a JSON null.
    return obj != nullptr ? json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN) : "null";
}

// A client speaking frames by hand, to send what the library never would.
class raw_client {
public:
    explicit raw_client(const std::string& path)
    {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds; addr was zeroed, so the path stays
        // terminated.
        strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    ~raw_client() { close(fd_); }

    bool connected() const { return connected_; }
    // The assertion leaves this function only, so a short write marks the test as failed but the
    // caller goes on.
    void send_bytes(const std::string& bytes) { ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    // Sends a message given as JSON text.
    void send_json(const char* text)
    {
        json_object* msg = parse(text);
        ASSERT_NE(msg, nullptr) << text;
        send_bytes(bus_frame_encode(msg));
        json_object_put(msg);
    }
    // The next message, or nullptr when none comes in time or the daemon
    // closed the connection. The caller puts it.
    json_object* next(int timeout_ms = kWaitMs)
    {
        for (;;) {
            json_object* msg = nullptr;
            // Looks in the buffer before reading: one read may bring several frames, and a later
            // one would otherwise wait for bytes that never come.
            if (bus_frame_take(&in_, &msg) > 0) {
                return msg;
            }
            // The time-out applies to each read, so a message that trickles in may take longer in
            // total.
            if (!read_more(timeout_ms)) {
                return nullptr;
            }
        }
    }
    // True when the daemon closes the connection within the time-out.
    bool closed_by_daemon()
    {
        // Messages still under way are read and left in the buffer. The loop stops on a time-out
        // too, and then eof_ is still false.
        while (read_more(kWaitMs)) {
        }
        return eof_;
    }

private:
    bool read_more(int timeout_ms)
    {
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, timeout_ms) <= 0) {
            return false;
        }
        char buf[4096];
        ssize_t n = read(fd_, buf, sizeof(buf));
        if (n <= 0) {
            // A read error, such as a connection reset, counts as closed just like a regular end.
            eof_ = true;
            return false;
        }
        in_.append(buf, static_cast<size_t>(n));
        return true;
    }
    int fd_ = -1;
    bool connected_ = false;
    bool eof_ = false;
    // Bytes received but not yet taken as a message; a frame may be spread over several reads.
    std::string in_;
};

// The field `key` of a message as JSON text.
std::string field(json_object* msg, const char* key)
{
    json_object* v = nullptr;
    return json_object_object_get_ex(msg, key, &v) ? text_of(v) : "missing";
}

class BusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        socket_ = dir_.path() + "/bus.sock";
        // Lets bus_connect(nullptr) in this process find the daemon of this test. Peers get the
        // same variable through their own environment.
        setenv("BUS_SOCKET", socket_.c_str(), 1);
        ASSERT_EQ(evloop_init(), 0);
        start_daemon();
    }
    void TearDown() override
    {
        evloop_done();
        unsetenv("BUS_SOCKET");
    }

    void start_daemon()
    {
        daemon_ = std::make_unique<child_process>(std::vector<std::string>{BUSD_PATH, "-s", socket_});
        // Returning before the daemon listens would let the first connect of a test fail at
        // random.
        ASSERT_TRUE(daemon_->wait_for_output("listening", kWaitMs));
    }
    void stop_daemon()
    {
        daemon_->send_signal(SIGTERM);
        run_result r;
        ASSERT_TRUE(daemon_->wait(kWaitMs, &r));
        EXPECT_EQ(r.exit_status, 0);
        daemon_.reset();
    }
    child_process* start_peer(const std::string& object)
    {
        // The process stays owned by peers_. Each one sits behind a unique_ptr, so pointers
        // returned earlier remain valid when the vector grows.
        peers_.push_back(std::make_unique<child_process>(std::vector<std::string>{BUS_PEER_PATH, object},
                                                         std::vector<std::string>{"BUS_SOCKET=" + socket_}));
        EXPECT_TRUE(peers_.back()->wait_for_output("ready", kWaitMs));
        return peers_.back().get();
    }
    run_result cli(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {BUS_CLI_PATH, "-s", socket_};
        argv.insert(argv.end(), args.begin(), args.end());
        return test_support::run_program(argv);
    }

    // Members are destroyed in reverse order: the peers first, then the daemon, and the directory
    // with the socket last. Keep this order when adding members.
    test_support::temp_dir dir_;
    std::string socket_;
    std::unique_ptr<child_process> daemon_;
    std::vector<std::unique_ptr<child_process>> peers_;
};

// --- calls through the tool -------------------------------------------------------

TEST_F(BusTest, ToolCallsExitWithTheCallsStatus)
{
    // The object behind these calls is bus_peer, whose policies decide which arguments are
    // refused. 2147483648 is one above the int32 range, and the string "2" is not converted to a
    // number.
    start_peer("peer");
    const struct {
        std::vector<std::string> args;
        int status;
        const char* output;  // a part of standard output
    } cases[] = {
        {{"call", "peer", "echo", R"({"msg":"hi there"})"}, BUS_STATUS_OK, R"("msg": "hi there")"},
        {{"call", "peer", "sum", R"({"a":2,"b":40})"}, BUS_STATUS_OK, R"("sum": 42)"},
        {{"call", "peer", "sum", R"({"a":"2","b":40})"}, BUS_STATUS_INVALID_ARGUMENT, ""},
        {{"call", "peer", "sum", R"({"a":2})"}, BUS_STATUS_INVALID_ARGUMENT, ""},
        {{"call", "peer", "sum", R"({"a":2147483648,"b":1})"}, BUS_STATUS_INVALID_ARGUMENT, ""},
        {{"call", "peer", "echo"}, BUS_STATUS_INVALID_ARGUMENT, ""},
        {{"call", "peer", "echo", "not json"}, BUS_STATUS_INVALID_ARGUMENT, ""},
        {{"call", "peer", "echo", "[1]"}, BUS_STATUS_INVALID_ARGUMENT, ""},
        {{"call", "peer", "nomethod", "{}"}, BUS_STATUS_METHOD_NOT_FOUND, ""},
        {{"call", "nobody", "echo", "{}"}, BUS_STATUS_NOT_FOUND, ""},
        {{"call", "peer", "status", R"({"code":7})"}, BUS_STATUS_TIMEOUT, ""},
        {{"call", "peer", "status", R"({"code":99})"}, BUS_STATUS_UNKNOWN_ERROR, ""},
        {{"call", "peer"}, BUS_STATUS_INVALID_COMMAND, ""},
        {{"frobnicate"}, BUS_STATUS_INVALID_COMMAND, ""},
    };
    for (const auto& c : cases) {
        run_result r = cli(c.args);
        // Names the case by method and arguments if there are any, otherwise by its first word,
        // without reading past the end of a short argument list.
        std::string what = c.args.size() > 2 ? c.args[2] + " " + (c.args.size() > 3 ? c.args[3] : "") : c.args[0];
        EXPECT_EQ(r.exit_status, c.status) << what;
        // An empty expected text is found in any output, so those cases check the exit status
        // alone.
        EXPECT_NE(r.out.find(c.output), std::string::npos) << what << ": " << r.out;
    }
}

TEST_F(BusTest, ToolReportsADaemonThatIsNotThere)
{
    stop_daemon();
    run_result r = cli({"list"});
    EXPECT_EQ(r.exit_status, BUS_STATUS_CONNECTION_FAILED);
}

TEST_F(BusTest, ListShowsEveryObjectInNameOrder)
{
    // Started in reverse of the expected order, so a list in order of registration would fail.
    start_peer("zeta");
    start_peer("alpha.sub");
    run_result r = cli({"list"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "alpha.sub\nzeta\n");
    r = cli({"-v", "list"});
    EXPECT_NE(r.out.find(R"("sum":{"a":"int32","b":"int32"})"), std::string::npos) << r.out;

    bus_context* ctx = bus_connect(nullptr);
    ASSERT_NE(ctx, nullptr);
    std::vector<bus_object_info> objects;
    EXPECT_EQ(bus_list(ctx, &objects, kWaitMs), BUS_STATUS_OK);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].name, "alpha.sub");
    EXPECT_NE(objects[0].id, objects[1].id);
    bus_free(ctx);
}

// --- in-process clients -------------------------------------------------------------

int local_echo(bus_context* ctx, bus_object* obj, bus_request* req, const char*, json_object* const* args)
{
    json_object* out = json_object_new_object();
    json_object_object_add(out, "msg", json_object_get(args[0]));
    json_object_object_add(out, "from", json_object_new_string(obj->name));
    bus_send_reply(ctx, req, out);
    // The request is used up by the first reply; a second one must be refused and not sent.
    EXPECT_EQ(bus_send_reply(ctx, req, out), BUS_STATUS_INVALID_ARGUMENT);  // once only
    json_object_put(out);
    return BUS_STATUS_OK;
}

const bus_arg_policy kLocalEchoPolicy[] = {{"msg", BUS_ARG_STRING, true}};
const bus_method kLocalMethods[] = {{"echo", local_echo, kLocalEchoPolicy, 1}};

// The object is returned by value and registered by address later. The caller's copy must outlive
// its registration, because the id is written into it, again after a reconnection.
bus_object local_object(const char* name)
{
    bus_object obj{};
    obj.name = name;
    obj.methods = kLocalMethods;
    obj.n_methods = 1;
    return obj;
}

TEST_F(BusTest, TwoClientsCallEachOther)
{
    start_peer("remote");
    bus_context* ctx = bus_connect(nullptr);
    ASSERT_NE(ctx, nullptr);
    bus_object local = local_object("local");
    ASSERT_EQ(bus_add_object(ctx, &local), BUS_STATUS_OK);
    // remote.call makes the remote side call local.echo while we wait for
    // remote's answer.
    json_object* args = parse(R"({"object":"local","method":"echo","data":{"msg":"ping"}})");
    // There is no evloop_run in this test: bus_invoke itself has to serve the incoming local.echo
    // while it waits. Otherwise both sides would wait for each other until the time-out.
    json_object* reply = nullptr;
    EXPECT_EQ(bus_invoke(ctx, "remote", "call", args, &reply, kWaitMs), BUS_STATUS_OK);
    EXPECT_EQ(text_of(reply), R"({"status":0,"reply":{"msg":"ping","from":"local"}})");
    json_object_put(reply);
    json_object_put(args);
    // And straight from the remote side to the local one's arguments check.
    args = parse(R"({"object":"local","method":"echo","data":{"msg":5}})");
    EXPECT_EQ(bus_invoke(ctx, "remote", "call", args, &reply, kWaitMs), BUS_STATUS_OK);
    // The local side refuses the number 5 for a string argument before local_echo runs. The
    // refusal has no data, so the remote side leaves "reply" out, although its own call succeeded.
    EXPECT_EQ(text_of(reply), R"({"status":2})");
    json_object_put(reply);
    json_object_put(args);
    bus_free(ctx);
}

TEST_F(BusTest, ObjectNamesAreCheckedAndOwnedByOneConnection)
{
    start_peer("taken");
    bus_context* ctx = bus_connect(nullptr);
    ASSERT_NE(ctx, nullptr);
    // The first name belongs to the peer's connection; the others are refused for their form: a
    // space, no characters at all, and a semicolon.
    for (const char* name : {"taken", "two words", "", "semi;colon"}) {
        bus_object obj = local_object(name);
        EXPECT_EQ(bus_add_object(ctx, &obj), BUS_STATUS_INVALID_ARGUMENT) << name;
    }
    bus_object ok = local_object("free");
    EXPECT_EQ(bus_add_object(ctx, &ok), BUS_STATUS_OK);
    // Registering the same object twice is refused even on the connection that owns it.
    EXPECT_EQ(bus_add_object(ctx, &ok), BUS_STATUS_INVALID_ARGUMENT);
    bus_free(ctx);
}

struct restart_state {
    bus_context* ctx = nullptr;
    bool lost = false;
    int cli_status = -1;
};

// Global because note_lost gets just the context and has no pointer to the test's own data.
restart_state g_restart;

void note_lost(bus_context*)
{
    g_restart.lost = true;
    // Ending the loop hands control back to the test, which can then check lost and reconnect step
    // by step.
    evloop_end();
}

void note_cli_exit(evloop_process*, int status)
{
    g_restart.cli_status = status;
    evloop_end();
}

// Runs `bus call OBJECT echo` while the loop serves this process's objects.
int call_from_tool_while_serving(const std::string& socket, const char* object)
{
    const char* const argv[] = {BUS_CLI_PATH, "-s", socket.c_str(), "call", object, "echo", R"({"msg":"again"})", nullptr};
    spawn_request req{};
    req.argv = argv;
    spawn_child child;
    EXPECT_EQ(spawn_start(&req, &child), 0);
    // The watcher lives on this stack frame, which works because evloop_run returns after the
    // process has ended.
    evloop_process watcher{};
    watcher.pid = child.pid;
    watcher.cb = note_cli_exit;
    evloop_process_add(&watcher);
    // Reset so that a run ended by something else, such as note_lost, returns -1 and cannot pass
    // for the 0 of an earlier call.
    g_restart.cli_status = -1;
    // The loop does two jobs here: it answers the tool's call to the local object and then notices
    // the tool's exit. The result is the raw wait status, where 0 means a normal exit with code 0.
    evloop_run();
    return g_restart.cli_status;
}

TEST_F(BusTest, AfterADaemonRestartClientsReconnectAndTheirObjectsAnswerAgain)
{
    child_process* peer = start_peer("remote");
    g_restart = restart_state{};
    g_restart.ctx = bus_connect(nullptr);
    ASSERT_NE(g_restart.ctx, nullptr);
    bus_object local = local_object("local");
    ASSERT_EQ(bus_add_object(g_restart.ctx, &local), BUS_STATUS_OK);
    bus_set_connection_lost(g_restart.ctx, note_lost);
    ASSERT_EQ(bus_attach_loop(g_restart.ctx), 0);
    EXPECT_EQ(call_from_tool_while_serving(socket_, "local"), 0);
    uint32_t old_id = bus_local_id(g_restart.ctx);
    uint32_t old_object_id = local.id;

    stop_daemon();
    // The daemon is already gone; this run ends when the loop notices the closed connection and
    // calls note_lost.
    evloop_run();
    EXPECT_TRUE(g_restart.lost);
    // A failed attempt must leave the context and its objects usable, since the next attempt works
    // with the same context.
    EXPECT_EQ(bus_reconnect(g_restart.ctx, nullptr), BUS_STATUS_CONNECTION_FAILED);
    start_daemon();
    ASSERT_EQ(bus_reconnect(g_restart.ctx, nullptr), BUS_STATUS_OK);
    // The new daemon gives out new ids. Code that keeps a local id or an object id across a
    // reconnection would hold a stale one.
    EXPECT_NE(bus_local_id(g_restart.ctx), old_id);
    EXPECT_NE(local.id, old_object_id);
    EXPECT_EQ(call_from_tool_while_serving(socket_, "local"), 0);

    // The peer process reconnected by itself.
    ASSERT_TRUE(peer->wait_for_output("reconnected", kWaitMs));
    run_result r = cli({"call", "remote", "echo", R"({"msg":"back"})"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.out.find("back"), std::string::npos);
    bus_free(g_restart.ctx);
}

// --- what the daemon refuses ------------------------------------------------------------

TEST_F(BusTest, OnlyTheOwnerMayAnswerACall)
{
    raw_client owner(socket_);
    raw_client intruder(socket_);
    ASSERT_TRUE(owner.connected());
    ASSERT_TRUE(intruder.connected());
    // The daemon greets each new connection first; the greeting is taken here so that the next
    // message is the answer to add_object.
    json_object_put(owner.next());  // hello
    json_object_put(intruder.next());
    owner.send_json(R"({"type":"add_object","seq":1,"name":"raw","signature":{"m":{}}})");
    json_object* added = owner.next();
    EXPECT_EQ(field(added, "status"), "0");
    json_object_put(added);

    // Runs beside the test, because its call stays open until the owner answers it by hand below.
    child_process caller({BUS_CLI_PATH, "-s", socket_, "call", "raw", "m", "{}"});
    json_object* call = owner.next();
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(field(call, "type"), R"("invoke")");
    // Kept as JSON text, so the number can be pasted unchanged into both replies. The forged reply
    // then differs from the genuine one in its data and its connection, not in its sequence
    // number.
    std::string seq = field(call, "seq");
    json_object_put(call);

    std::string forged = R"({"type":"reply","seq":)" + seq + R"(,"status":0,"data":{"who":"intruder"}})";
    intruder.send_json(forged.c_str());
    // A round trip on the intruder's connection: the forged reply has been
    // handled (and refused) when the answer comes.
    intruder.send_json(R"({"type":"lookup","seq":9})");
    json_object_put(intruder.next());
    std::string genuine = R"({"type":"reply","seq":)" + seq + R"(,"status":0,"data":{"who":"owner"}})";
    owner.send_json(genuine.c_str());

    run_result r;
    ASSERT_TRUE(caller.wait(kWaitMs, &r));
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.out.find(R"("who": "owner")"), std::string::npos) << r.out;
}

// The length as four bytes, highest first; each cast keeps the low eight bits. A length of 26
// becomes 00 00 00 1a.
std::string frame_header(uint32_t len)
{
    std::string h(4, '\0');
    h[0] = static_cast<char>(len >> 24);
    h[1] = static_cast<char>(len >> 16);
    h[2] = static_cast<char>(len >> 8);
    h[3] = static_cast<char>(len);
    return h;
}

std::string frame_of(const std::string& text)
{
    // The length counts the text alone, without the four bytes of the header.
    return frame_header(static_cast<uint32_t>(text.size())) + text;
}

TEST_F(BusTest, BrokenFramesEndTheirConnectionAndTheDaemonKeepsServing)
{
    start_peer("peer");
    // Two cases are refused on the length alone, as the announced bytes never follow. In the
    // others the frame is complete and its content is wrong. The embedded zero needs its explicit
    // length: 25 characters of JSON and the zero make 26, while a plain literal would stop before
    // the zero.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"oversized", frame_header(BUS_FRAME_MAX + 1) + "{}"},
        {"huge length", frame_header(0xffffffffu)},
        {"empty frame", frame_header(0)},
        {"not JSON", frame_of("hello")},
        {"an array", frame_of("[1,2]")},
        {"cut JSON", frame_of(R"({"type":"lookup")")},
        {"trailing bytes", frame_of(R"({"type":"lookup","seq":1} x)")},
        {"embedded zero", frame_of(std::string("{\"type\":\"lookup\",\"seq\":1}\0", 26))},
        {"no type", frame_of(R"({"seq":1})")},
        {"no sequence number", frame_of(R"({"type":"lookup"})")},
    };
    for (const auto& c : cases) {
        raw_client bad(socket_);
        ASSERT_TRUE(bad.connected()) << c.what;
        // Takes the greeting first, which also shows that the daemon had accepted the connection
        // before the broken bytes arrive.
        json_object_put(bad.next());
        bad.send_bytes(c.bytes);
        EXPECT_TRUE(bad.closed_by_daemon()) << c.what;
        // A full call through another connection after each case, so damage to the daemon is tied
        // to the frame that caused it.
        run_result r = cli({"call", "peer", "echo", R"({"msg":"still here"})"});
        EXPECT_EQ(r.exit_status, 0) << c.what;
    }
}

TEST_F(BusTest, UnknownRequestsAndBadCallsGetAStatus)
{
    raw_client client(socket_);
    ASSERT_TRUE(client.connected());
    json_object_put(client.next());
    const struct {
        const char* request;
        const char* status;
    } cases[] = {
        {R"({"type":"subscribe","seq":3})", "1"},
        {R"({"type":"invoke","seq":4,"object":"x"})", "2"},
        {R"({"type":"invoke","seq":5,"object":"x","method":"m","data":[1]})", "2"},
        {R"({"type":"invoke","seq":6,"object":"x","method":"m"})", "4"},
        {R"({"type":"add_object","seq":7,"name":"bad name","signature":{}})", "2"},
        {R"({"type":"add_object","seq":8,"name":"ok","signature":{"m":{"a":5}}})", "2"},
    };
    // The cases share one connection, so each answer also shows that the request before it did not
    // end the connection, unlike a broken frame.
    for (const auto& c : cases) {
        client.send_json(c.request);
        json_object* answer = client.next();
        EXPECT_EQ(field(answer, "status"), c.status) << c.request;
        json_object_put(answer);
    }
    // A reply nobody asked for is ignored; the connection stays.
    client.send_json(R"({"type":"reply","seq":12345,"status":0})");
    client.send_json(R"({"type":"lookup","seq":10})");
    json_object* answer = client.next();
    // An answer to the stray reply would have arrived first and with another sequence number.
    EXPECT_EQ(field(answer, "seq"), "10");
    json_object_put(answer);
}

TEST_F(BusTest, ASecondDaemonLeavesTheFirstOneServing)
{
    run_result r = test_support::run_program({BUSD_PATH, "-s", socket_});
    EXPECT_EQ(r.exit_status, 1);
    // The second daemon must not remove or replace the socket file before it gives up; otherwise
    // new clients could no longer reach the first one.
    EXPECT_EQ(cli({"list"}).exit_status, 0);
}

}  // namespace
