/*
 * Checks the frames that carry an ioctl to the simulator and back, then the exchange that sends
 * them over a Unix socket. The first group encodes and decodes in memory, including frames the
 * decoder must refuse. The second runs drvseam_ioctl_exchange against one_shot_server, a thread
 * that takes one connection in a seam_dir. Both build on sample_request, whose sizes decide which
 * answers are acceptable.
 */
#include "drvseam_ioctl.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "seam_env.h"

namespace {

// The exchange tests depend on these sizes: an answer without an error must bring 4 fixed bytes
// and two buffers, of at most 16 and 600 bytes. The second buffer sends nothing but still has room
// for output.
drvseam_ioctl_request sample_request()
{
    drvseam_ioctl_request req;
    req.request = 0x8b07;
    strcpy(req.ifname, "orv0");
    req.fixed = {1, 2, 3, 4};
    req.bufs = {{9, 8, 7}, {}};
    req.out_room = {16, 600};
    return req;
}

TEST(ioctl_wire, request_survives_the_round_trip)
{
    drvseam_ioctl_request req = sample_request();
    std::vector<uint8_t> frame = drvseam_ioctl_encode_request(req);
    drvseam_ioctl_request back;
    ASSERT_TRUE(drvseam_ioctl_decode_request(frame.data(), frame.size(), &back));
    EXPECT_EQ(back.request, req.request);
    EXPECT_STREQ(back.ifname, "orv0");
    EXPECT_EQ(back.fixed, req.fixed);
    EXPECT_EQ(back.bufs, req.bufs);
    EXPECT_EQ(back.out_room, req.out_room);
}

// A round trip would also pass if both sides used the host's byte order, so the bytes themselves
// are compared. The request number sits at offsets 4 to 7, right behind the magic, with its lowest
// byte 0x44 first.
TEST(ioctl_wire, integers_travel_little_endian)
{
    drvseam_ioctl_request req;
    req.request = 0x11223344;
    std::vector<uint8_t> frame = drvseam_ioctl_encode_request(req);
    ASSERT_GE(frame.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + 4, frame.begin() + 8),
              (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
}

// The error number and the data travel together: an answer with an error keeps its fixed part and
// buffers on the wire.
TEST(ioctl_wire, answer_survives_the_round_trip)
{
    drvseam_ioctl_answer ans;
    ans.error = EOPNOTSUPP;
    ans.fixed = {5, 6};
    ans.bufs = {{1}, {2, 3}};
    std::vector<uint8_t> frame = drvseam_ioctl_encode_answer(ans);
    drvseam_ioctl_answer back;
    ASSERT_TRUE(drvseam_ioctl_decode_answer(frame.data(), frame.size(), &back));
    EXPECT_EQ(back.error, EOPNOTSUPP);
    EXPECT_EQ(back.fixed, ans.fixed);
    EXPECT_EQ(back.bufs, ans.bufs);
}

// The frames derived from `good` differ from a valid one in a single respect, so a refusal points
// to that check. A frame has to be used up exactly: one byte less and one byte more are both
// refused.
TEST(ioctl_wire, broken_frames_are_refused)
{
    std::vector<uint8_t> good = drvseam_ioctl_encode_request(sample_request());
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.end() - 1)});
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    cases.push_back({"trailing byte", longer});
    std::vector<uint8_t> magic = good;
    // Changes the last of the four magic bytes and leaves the rest valid.
    magic[3] = '2';
    cases.push_back({"other magic", magic});
    cases.push_back({"an answer", drvseam_ioctl_encode_answer({})});

    drvseam_ioctl_request many;
    // This and the two cases below go over a limit by exactly one, the smallest excess the decoder
    // has to catch.
    many.bufs.assign(DRVSEAM_IOCTL_MAX_BUFS + 1, {});
    cases.push_back({"too many buffers", drvseam_ioctl_encode_request(many)});
    drvseam_ioctl_request big_room = sample_request();
    big_room.out_room[0] = DRVSEAM_IOCTL_MAX_BUF + 1;
    cases.push_back({"room over the limit", drvseam_ioctl_encode_request(big_room)});
    drvseam_ioctl_request big_fixed;
    big_fixed.fixed.assign(DRVSEAM_IOCTL_MAX_FIXED + 1, 0);
    cases.push_back({"fixed part over the limit", drvseam_ioctl_encode_request(big_fixed)});

    for (const Case& c : cases) {
        drvseam_ioctl_request out;
        EXPECT_FALSE(drvseam_ioctl_decode_request(c.frame.data(), c.frame.size(), &out)) << c.what;
    }
}

TEST(ioctl_wire, long_names_are_cut_at_sixteen_bytes)
{
    drvseam_ioctl_request req;
    // Sixteen bytes leave no place for a terminator within the name. strlen gives 16 below only if
    // a zero byte follows them in the decoded struct.
    memset(req.ifname, 'a', 16);
    std::vector<uint8_t> frame = drvseam_ioctl_encode_request(req);
    drvseam_ioctl_request back;
    ASSERT_TRUE(drvseam_ioctl_decode_request(frame.data(), frame.size(), &back));
    EXPECT_EQ(strlen(back.ifname), 16u);
}

// What a one-shot server does with the request it takes.
enum class server_mode { answer, close_without_answer, keep_silent };

// A one-shot simulator stand-in on DIR/ioctl.sock that answers with ANSWER
// (or, by MODE, closes without an answer, or holds the connection until the
// client gives up).
class one_shot_server {
public:
    one_shot_server(const std::string& dir, drvseam_ioctl_answer answer, server_mode mode = server_mode::answer)
    {
        // A SEQPACKET socket keeps message boundaries, so one recv takes one whole frame and no
        // length has to be read first.
        listen_fd_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string path = dir + "/ioctl.sock";
        // Tests start several servers in the same directory, and bind fails while the socket file
        // of an earlier one exists.
        unlink(path.c_str());
        strcpy(addr.sun_path, path.c_str());
        bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        // Listening starts before the thread does, so a client can connect as soon as the
        // constructor returns, even if accept has not been reached yet.
        listen(listen_fd_, 1);
        // `answer` and `mode` are captured by value, as the constructor's parameters are gone
        // while the thread still runs.
        thread_ = std::thread([this, answer, mode] {
            int fd = accept(listen_fd_, nullptr, nullptr);
            std::vector<uint8_t> buf(1 << 18);
            recv(fd, buf.data(), buf.size(), 0);
            if (mode == server_mode::keep_silent) {
                recv(fd, buf.data(), buf.size(), 0);   // returns when the client closes
            } else if (mode == server_mode::answer) {
                std::vector<uint8_t> frame = drvseam_ioctl_encode_answer(answer);
                // If the client has already closed, MSG_NOSIGNAL makes send return an error
                // instead of ending the test process with SIGPIPE.
                send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
            }
            close(fd);
        });
    }
    ~one_shot_server()
    {
        // The thread waits in accept until a client connects, so each server needs an exchange
        // before its scope ends. Joining first also keeps the listening socket open for as long as
        // the thread uses it.
        thread_.join();
        close(listen_fd_);
    }
private:
    int listen_fd_ = -1;
    std::thread thread_;
};

TEST(ioctl_exchange, no_simulator_socket_fails)
{
    seam_dir dir;
    drvseam_ioctl_answer ans;
    EXPECT_EQ(drvseam_ioctl_exchange(sample_request(), &ans), -ENOENT);
}

TEST(ioctl_exchange, answer_is_delivered)
{
    seam_dir dir;
    drvseam_ioctl_answer answer;
    answer.fixed = {4, 3, 2, 1};
    answer.bufs = {{1, 2}, {}};
    drvseam_ioctl_answer got;
    {
        // The inner scope ends the server, and with it the thread, before the answer is compared.
        one_shot_server server(dir.path(), answer);
        EXPECT_EQ(drvseam_ioctl_exchange(sample_request(), &got), 0);
    }
    EXPECT_EQ(got.fixed, answer.fixed);
    EXPECT_EQ(got.bufs, answer.bufs);
}

// The result tells whether a usable answer came, not whether the ioctl succeeded: an answer with
// EOPNOTSUPP gives 0 even without its parts. The 17 byte buffer is one over the room of 16 in
// sample_request. Error numbers travel as positive values, so a negative one is a protocol error.
TEST(ioctl_exchange, answers_that_do_not_fit_the_request_are_refused)
{
    seam_dir dir;
    struct Case {
        const char* what;
        drvseam_ioctl_answer answer;
        int result;
    };
    std::vector<Case> cases;
    cases.push_back({"fixed part of another size", {0, {1, 2}, {{}, {}}}, -EPROTO});
    cases.push_back({"one buffer missing", {0, {1, 2, 3, 4}, {{}}}, -EPROTO});
    cases.push_back({"buffer over its room", {0, {1, 2, 3, 4}, {std::vector<uint8_t>(17), {}}}, -EPROTO});
    cases.push_back({"an error needs no parts", {EOPNOTSUPP, {}, {}}, 0});
    cases.push_back({"a negative error", {-EOPNOTSUPP, {}, {}}, -EPROTO});
    for (const Case& c : cases) {
        drvseam_ioctl_answer got;
        int result;
        {
            one_shot_server server(dir.path(), c.answer);
            result = drvseam_ioctl_exchange(sample_request(), &got);
        }
        EXPECT_EQ(result, c.result) << c.what;
    }
}

TEST(ioctl_exchange, a_driver_that_never_answers_or_closes_early_costs_a_bounded_wait)
{
    seam_dir dir;
    drvseam_ioctl_answer got;
    {
        // The server reads the request and then closes, which the client has to report as -EIO
        // without waiting for its timeout.
        one_shot_server server(dir.path(), {}, server_mode::close_without_answer);
        EXPECT_EQ(drvseam_ioctl_exchange(sample_request(), &got), -EIO);
    }
    auto start = std::chrono::steady_clock::now();
    {
        one_shot_server server(dir.path(), {}, server_mode::keep_silent);
        // The last argument is the wait in milliseconds. The server sends nothing and is released
        // when the client closes its socket after giving up.
        EXPECT_EQ(drvseam_ioctl_exchange(sample_request(), &got, 200), -ETIMEDOUT);
    }
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The lower bound shows that the client really waited its 200 ms. The upper one is wide to
    // allow for a slow machine, and the time measured includes starting and joining the server.
    EXPECT_GE(waited.count(), 200);
    EXPECT_LT(waited.count(), 3000);
}

}  // namespace
