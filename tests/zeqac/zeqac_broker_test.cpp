// zeqac against a real mosquitto broker and ubusd, with recording
// fakes for zeqapi and hotplug-call.
#include <gtest/gtest.h>

#include <json-c/json.h>
#include <unistd.h>

#include <libubus.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "skip.h"
#include "zeqac_world.h"

namespace {

using zeqac_test::kClientId;
using zeqac_test::kClientPassword;
using zeqac_test::kPeerPassword;
using zeqac_test::kReconnectWaitMs;
using zeqac_test::mqtt_message;
using zeqac_test::mqtt_peer;
using zeqac_test::world;

using calls = std::vector<std::vector<std::string>>;
using events = std::vector<std::string>;

// Both programs must be executable: the broker itself and the tool that writes its password file.
bool have_broker()
{
    return access(MOSQUITTO_BIN, X_OK) == 0 && access(MOSQUITTO_PASSWD_BIN, X_OK) == 0;
}

// Each test gets its own world; without the broker installed there is
// nothing to test against.
template <typename Base>
class with_world : public Base {
protected:
    // The checks stand directly in SetUp because a skip returns from the function it is written
    // in. gtest then leaves out the test body, so no test meets a null w.
    void SetUp() override
    {
        if (!have_broker()) {
            GTEST_SKIP() << "mosquitto is not installed (scripts/setup installs it)";
        }
        SKIP_UNLESS_UBUS_USABLE();
        w = std::make_unique<world>();
    }

    // The reply of a bus call as compact JSON text, or the failed status.
    std::string call_reply(const char* method, const std::string& args = "{}")
    {
        // Stays null when the call gives no reply; json_object_put accepts that. The text is
        // copied out before the reply is released.
        json_object* reply = nullptr;
        int status = w->bus_call(method, args, &reply);
        std::string text = status == UBUS_STATUS_OK ? zeqac_test::json_text(reply) : "status " + std::to_string(status);
        json_object_put(reply);
        return text;
    }

    // One field of the info reply as text, numbers included, so a port reads "1883". A failed call
    // or an absent key gives an empty string, which matches none of the values the tests expect.
    std::string info_field(const char* key)
    {
        json_object* reply = nullptr;
        w->bus_call("info", "{}", &reply);
        // Borrowed from reply, so the string has to be copied before the put below.
        json_object* value = nullptr;
        std::string text = json_object_object_get_ex(reply, key, &value) ? json_object_get_string(value) : "";
        json_object_put(reply);
        return text;
    }

    // A peer that has subscribed to `filter`.
    std::unique_ptr<mqtt_peer> subscriber(const std::string& filter)
    {
        // A function that returns a value cannot use ASSERT_, so a failure is recorded here and
        // the peer is returned all the same. Tests create the subscriber before anything is
        // published, because a broker does not hand earlier, unretained messages to a new
        // subscription.
        auto peer = std::make_unique<mqtt_peer>("sub-peer");
        EXPECT_TRUE(w->connect_peer(peer.get()));
        EXPECT_TRUE(peer->subscribe(filter));
        return peer;
    }

    // A connected peer without subscriptions. Where a test uses it as a temporary, it lives until
    // the end of that statement; tests that depend on the order of several messages keep one peer
    // and send them all through it.
    std::unique_ptr<mqtt_peer> publisher()
    {
        auto peer = std::make_unique<mqtt_peer>("pub-peer");
        EXPECT_TRUE(w->connect_peer(peer.get()));
        return peer;
    }

    // Owned by the fixture, so the broker, the bus and zeqac start afresh for each test; null if
    // SetUp skipped.
    std::unique_ptr<world> w;
};

using zeqac_broker = with_world<::testing::Test>;

// ---------------------------------------------------------------- credentials

struct credentials_case {
    // Becomes part of the gtest name, so it may hold only letters, digits and underscores. The
    // same goes for the other case tables below.
    const char* name;
    const char* conf;  // nullptr: no file, the defaults
    bool accepted;
};

// The shared fixture is a template over its base so that plain and parameterised tests get the
// same SetUp and helpers.
class credentials : public with_world<::testing::TestWithParam<credentials_case>> {};

TEST_P(credentials, reach_the_broker)
{
    const credentials_case& c = GetParam();
    if (c.conf != nullptr) {
        w->write_conf(c.conf);
    }
    if (c.accepted) {
        ASSERT_TRUE(w->start_connected_zeqac()) << w->zeqac().output();
        EXPECT_EQ(info_field("status"), "connected");
    } else {
        // A refused login never reaches the connected state, so zeqac is started without waiting
        // for it and the port is passed by hand.
        ASSERT_TRUE(w->start_zeqac({"-p", std::to_string(w->mqtt().port())}));
        ASSERT_TRUE(w->zeqac().wait_text("connect to mqtt server error (")) << w->zeqac().output();
        // The bus side must answer even though the broker has turned zeqac away.
        EXPECT_EQ(info_field("status"), "disconnected");
    }
}

// A key missing from the file keeps its default: a file with only a user still logs in with the
// default password, and one with only a password still logs in as root. Comment lines, blank lines
// and CRLF line ends must not spoil the values read.
INSTANTIATE_TEST_SUITE_P(
    zeqac, credentials,
    ::testing::Values(credentials_case{"defaults_root_and_base64_of_id", nullptr, true},
                      credentials_case{"second_user_from_file", "user=peer\npassword=peer-secret\n", true},
                      credentials_case{"file_with_comments", "# broker login\n\nuser=peer\r\npassword=peer-secret\r\n",
                                       true},
                      credentials_case{"only_user_set_keeps_default_password", "user=root\n", true},
                      credentials_case{"wrong_password", "password=not-it\n", false},
                      credentials_case{"unknown_user", "user=nobody\n", false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(zeqac_broker, refused_first_connection_gives_no_offline)
{
    // Changed before zeqac starts, so that its very first attempt is refused.
    ASSERT_TRUE(w->mqtt().set_root_password("changed"));
    ASSERT_TRUE(w->start_zeqac({"-p", std::to_string(w->mqtt().port())}));
    ASSERT_TRUE(w->zeqac().wait_text("connect to mqtt server error ("));

    // The next attempt, 5 s later, is let in.
    ASSERT_TRUE(w->mqtt().set_root_password(kClientPassword));
    // Needs the longer wait, as the retry comes only after the 5 s pause.
    ASSERT_TRUE(w->wait_hotplug_events(1, kReconnectWaitMs)) << w->zeqac().output();
    // The exact list matters: an "offline" for a connection that never stood would show up in
    // front of "online".
    EXPECT_EQ(w->hotplug_events(), (events{"online zeqac"}));
    EXPECT_TRUE(w->zeqac().wait_text("reconnect to mqtt server ok"));
}

TEST_F(zeqac_broker, secrets_stay_out_of_argv_and_log)
{
    w->write_conf(std::string("user=peer\npassword=") + kPeerPassword + "\n");
    // Level 4 makes the log more talkative, which gives a leaked password more chances to show.
    ASSERT_TRUE(w->start_connected_zeqac({"-l", "4"}));
    // The arguments in this file are separated by NUL bytes, so it is read whole into a
    // std::string, which can be searched across them.
    std::ifstream cmdline("/proc/" + std::to_string(w->zeqac().pid()) + "/cmdline");
    std::stringstream argv;
    argv << cmdline.rdbuf();
    EXPECT_EQ(argv.str().find(kPeerPassword), std::string::npos);
    EXPECT_EQ(w->zeqac().output().find(kPeerPassword), std::string::npos);
    // The default password is looked for too, although the file has replaced it in this run.
    EXPECT_EQ(w->zeqac().output().find(kClientPassword), std::string::npos);
}

// ------------------------------------------------------------ incoming messages

struct input_case {
    const char* name;
    const char* topic;
    // A std::string and not a char pointer, because one case carries a NUL byte in the middle.
    std::string payload;
    const char* worker_input;  // the JSON text the worker gets
};

class worker_input : public with_world<::testing::TestWithParam<input_case>> {};

TEST_P(worker_input, is_the_wrapped_message)
{
    const input_case& c = GetParam();
    ASSERT_TRUE(w->start_connected_zeqac());
    ASSERT_TRUE(publisher()->publish(c.topic, c.payload));
    // The worker is a separate process, so its recorded call is read only after it has exited.
    ASSERT_TRUE(w->wait_worker_exits(1)) << w->zeqac().output();
    // Comparing the whole list also shows that the message started exactly one worker, with the
    // JSON text as a single argument after "mqtt".
    EXPECT_EQ(w->worker_calls(), (calls{{"mqtt", c.worker_input}}));
}

INSTANTIATE_TEST_SUITE_P(
    zeqac, worker_input,
    ::testing::Values(
        input_case{"upload_topic", "upload/dev1", "hello", R"({"topic":"upload\/dev1","payload":"hello"})"},
        input_case{"rpc_rsp_topic", "rpc_rsp/42", R"({"k":1})", R"({"topic":"rpc_rsp\/42","payload":"{\"k\":1}"})"},
        input_case{"control_characters", "upload/t", "a\nb\tc", R"({"topic":"upload\/t","payload":"a\nb\tc"})"},
        input_case{"nul_byte_kept", "upload/z", std::string("a\0b", 3),
                   R"({"topic":"upload\/z","payload":"a\u0000b"})"},
        input_case{"shell_text_is_just_text", "upload/s", "$(reboot); `id` | rm -rf /",
                   R"({"topic":"upload\/s","payload":"$(reboot); `id` | rm -rf \/"})"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(zeqac_broker, worker_output_is_published_on_its_first_line)
{
    // The first output line names the topic and each later line is one message, so this prints two
    // messages for upload/x. The doubled backslashes leave the \n for the shell's printf to
    // expand.
    w->set_worker_behaviour("case \"$2\" in *'\"payload\":\"ask\"'*) printf 'upload/x\\na\\nb\\n';; esac");
    ASSERT_TRUE(w->start_connected_zeqac());
    // Subscribed before the question is sent, or the answers could be gone before anyone listens.
    auto sub = subscriber("upload/x");
    ASSERT_TRUE(publisher()->publish("upload/question", "ask"));

    mqtt_message msg;
    ASSERT_TRUE(sub->next_message(&msg));
    EXPECT_EQ(msg.topic, "upload/x");
    EXPECT_EQ(msg.payload, "a");
    ASSERT_TRUE(sub->next_message(&msg));
    EXPECT_EQ(msg.topic, "upload/x");
    EXPECT_EQ(msg.payload, "b");
}

TEST_F(zeqac_broker, empty_payload_starts_no_worker)
{
    ASSERT_TRUE(w->start_connected_zeqac({"-l", "4"}));
    auto peer = publisher();
    ASSERT_TRUE(peer->publish("upload/empty", ""));
    ASSERT_TRUE(w->zeqac().wait_text("message: upload/empty (null)"));
    // Sent by the same peer after the empty message, so it arrives later. Once its worker has
    // exited, a worker for the empty message would have been started before it and would appear in
    // the calls.
    ASSERT_TRUE(peer->publish("upload/full", "x"));
    ASSERT_TRUE(w->wait_worker_exits(1)) << w->zeqac().output();
    EXPECT_EQ(w->worker_calls(), (calls{{"mqtt", R"({"topic":"upload\/full","payload":"x"})"}}));
}

TEST_F(zeqac_broker, topics_are_logged_escaped)
{
    ASSERT_TRUE(w->start_connected_zeqac({"-l", "4"}));
    // The two UTF-8 bytes of the accented letter must be logged as \xc3\xa9, in plain ASCII. The
    // payload is empty, so no worker is involved.
    ASSERT_TRUE(publisher()->publish("upload/caf\xc3\xa9", ""));
    EXPECT_TRUE(w->zeqac().wait_text("message: upload/caf\\xc3\\xa9 (null)")) << w->zeqac().output();
}

TEST_F(zeqac_broker, offline_notice_removes_the_client_and_starts_no_worker)
{
    ASSERT_TRUE(w->start_connected_zeqac());
    ASSERT_EQ(w->bus_call("update_client", R"({"id":"c1c1c1c1c1c1","info":"one"})"), UBUS_STATUS_OK);
    ASSERT_EQ(w->bus_call("update_client", R"({"id":"c2c2c2c2c2c2","info":"two"})"), UBUS_STATUS_OK);
    auto peer = publisher();
    // The part after "offline/" is the id of the client to drop; the payload plays no part in the
    // result.
    ASSERT_TRUE(peer->publish("offline/c1c1c1c1c1c1", "gone"));
    // A marker from the same peer: when its worker is done, the offline notice before it has been
    // handled.
    ASSERT_TRUE(peer->publish("upload/after", "x"));
    ASSERT_TRUE(w->wait_worker_exits(1)) << w->zeqac().output();

    EXPECT_EQ(w->worker_calls(), (calls{{"mqtt", R"({"topic":"upload\/after","payload":"x"})"}}));
    // Only the second client is left, and its index is 0: indexes are positions in the reply, not
    // fixed numbers of a client.
    EXPECT_EQ(call_reply("get_client"),
              R"({"count":1,"client":[{"index":0,"id":"c2c2c2c2c2c2","online":0,"info":"two"}]})");
}

// ------------------------------------------------------------- bus to broker

struct pub_case {
    const char* name;
    const char* method;
    std::string args;
    int status;
    std::string topic;  // where the message lands, when status is OK
    // Null in the cases where the call is refused; it is read only when status is OK.
    const char* payload;
};

class bus_publish : public with_world<::testing::TestWithParam<pub_case>> {};

TEST_P(bus_publish, lands_on_its_topic)
{
    const pub_case& c = GetParam();
    ASSERT_TRUE(w->start_connected_zeqac());
    // The wildcard takes in every ordinary topic, so a message that landed in the wrong place is
    // received and fails the comparison instead of going unnoticed.
    auto sub = subscriber("#");
    ASSERT_EQ(w->bus_call(c.method, c.args), c.status);
    // A marker published after the call: whatever the call published
    // arrives before it.
    ASSERT_EQ(w->bus_call("pub", R"({"id":"marker","msg":"end"})"), UBUS_STATUS_OK);
    mqtt_message msg;
    ASSERT_TRUE(sub->next_message(&msg));
    // For a refused call nothing may arrive before the marker, so the message already read has to
    // be the marker itself. Otherwise the first is the one under test and the marker is read next.
    if (c.status == UBUS_STATUS_OK) {
        EXPECT_EQ(msg.topic, c.topic);
        EXPECT_EQ(msg.payload, c.payload);
        ASSERT_TRUE(sub->next_message(&msg));
    }
    EXPECT_EQ(msg.topic, "rpc/marker");
}

// Topics hold at most 255 characters: "rpc/" takes 4, which leaves 251 for the id. An id of 300
// characters is cut to its first 251 and still answered with OK. A group given to "pub" is
// ignored, while "pub_group" needs one and publishes below broadcast/rpc/.
INSTANTIATE_TEST_SUITE_P(
    zeqac, bus_publish,
    ::testing::Values(
        pub_case{"pub", "pub", R"({"id":"abc","msg":"x"})", UBUS_STATUS_OK, "rpc/abc", "x"},
        pub_case{"pub_ignores_group", "pub", R"({"group":"g","id":"abc","msg":"y"})", UBUS_STATUS_OK, "rpc/abc",
                 "y"},
        pub_case{"pub_group", "pub_group", R"({"group":"g1","msg":"z"})", UBUS_STATUS_OK, "broadcast/rpc/g1", "z"},
        pub_case{"pub_without_msg", "pub", R"({"id":"abc"})", UBUS_STATUS_INVALID_ARGUMENT, "", nullptr},
        pub_case{"pub_without_id", "pub", R"({"msg":"x"})", UBUS_STATUS_INVALID_ARGUMENT, "", nullptr},
        pub_case{"pub_group_without_group", "pub_group", R"({"id":"abc","msg":"x"})", UBUS_STATUS_INVALID_ARGUMENT,
                 "", nullptr},
        pub_case{"pub_id_not_a_string", "pub", R"({"id":5,"msg":"x"})", UBUS_STATUS_INVALID_ARGUMENT, "",
                 nullptr},
        pub_case{"topic_of_255_characters", "pub", R"({"id":")" + std::string(251, 'i') + R"(","msg":"m"})",
                 UBUS_STATUS_OK, "rpc/" + std::string(251, 'i'), "m"},
        pub_case{"topic_too_long_is_cut", "pub", R"({"id":")" + std::string(300, 'i') + R"(","msg":"m"})",
                 UBUS_STATUS_OK, "rpc/" + std::string(251, 'i'), "m"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------- registry

struct registry_call {
    const char* method;
    const char* args;
    int status;
};

// Steps run in order against one fresh zeqac, and only the final client list is compared, as exact
// JSON text.
struct registry_case {
    const char* name;
    std::vector<registry_call> steps;
    const char* clients;  // get_client's reply afterwards
};

class registry : public with_world<::testing::TestWithParam<registry_case>> {};

TEST_P(registry, keeps_clients)
{
    const registry_case& c = GetParam();
    ASSERT_TRUE(w->start_connected_zeqac());
    for (const registry_call& step : c.steps) {
        // EXPECT rather than ASSERT, so that one unexpected status does not hide the results of
        // the later steps.
        EXPECT_EQ(w->bus_call(step.method, step.args), step.status) << step.method << " " << step.args;
    }
    EXPECT_EQ(call_reply("get_client"), c.clients);
}

// Ids are cut to 12 characters, for storing as well as for looking up: abcdefghijklmnop is kept as
// abcdefghijkl, and the long form still updates or deletes that entry. Shorter ids are compared
// whole, so ab and abc are two clients. Deleting an unknown id is answered with OK, and an empty
// registry leaves the client array out of the reply.
INSTANTIATE_TEST_SUITE_P(
    zeqac, registry,
    ::testing::Values(
        registry_case{"empty_answers_only_count", {}, R"({"count":0})"},
        registry_case{"listed_in_id_order",
                      {{"update_client", R"({"id":"bbbbbbbbbbbb","info":"2"})", UBUS_STATUS_OK},
                       {"update_client", R"({"id":"aaaaaaaaaaaa","info":"1"})", UBUS_STATUS_OK}},
                      R"({"count":2,"client":[{"index":0,"id":"aaaaaaaaaaaa","online":0,"info":"1"},)"
                      R"({"index":1,"id":"bbbbbbbbbbbb","online":0,"info":"2"}]})"},
        registry_case{"update_replaces_info",
                      {{"update_client", R"({"id":"aaaaaaaaaaaa","info":"old"})", UBUS_STATUS_OK},
                       {"update_client", R"({"id":"aaaaaaaaaaaa","info":"new"})", UBUS_STATUS_OK}},
                      R"({"count":1,"client":[{"index":0,"id":"aaaaaaaaaaaa","online":0,"info":"new"}]})"},
        registry_case{"delete_removes_one",
                      {{"update_client", R"({"id":"aaaaaaaaaaaa","info":"1"})", UBUS_STATUS_OK},
                       {"update_client", R"({"id":"bbbbbbbbbbbb","info":"2"})", UBUS_STATUS_OK},
                       {"del_client", R"({"id":"aaaaaaaaaaaa"})", UBUS_STATUS_OK},
                       {"del_client", R"({"id":"cccccccccccc","info":"x"})", UBUS_STATUS_OK}},
                      R"({"count":1,"client":[{"index":0,"id":"bbbbbbbbbbbb","online":0,"info":"2"}]})"},
        registry_case{"long_ids_find_their_entry",
                      {{"update_client", R"({"id":"abcdefghijklmnop","info":"1"})", UBUS_STATUS_OK},
                       {"update_client", R"({"id":"abcdefghijklmnop","info":"2"})", UBUS_STATUS_OK}},
                      R"({"count":1,"client":[{"index":0,"id":"abcdefghijkl","online":0,"info":"2"}]})"},
        registry_case{"long_id_deletes_its_entry",
                      {{"update_client", R"({"id":"abcdefghijklmnop","info":"1"})", UBUS_STATUS_OK},
                       {"del_client", R"({"id":"abcdefghijklmnop"})", UBUS_STATUS_OK}},
                      R"({"count":0})"},
        registry_case{"short_ids_are_their_own_keys",
                      {{"update_client", R"({"id":"ab","info":"1"})", UBUS_STATUS_OK},
                       {"update_client", R"({"id":"abc","info":"2"})", UBUS_STATUS_OK}},
                      R"({"count":2,"client":[{"index":0,"id":"ab","online":0,"info":"1"},)"
                      R"({"index":1,"id":"abc","online":0,"info":"2"}]})"},
        registry_case{"missing_arguments_change_nothing",
                      {{"update_client", R"({"id":"aaaaaaaaaaaa"})", UBUS_STATUS_INVALID_ARGUMENT},
                       {"update_client", R"({"info":"x"})", UBUS_STATUS_INVALID_ARGUMENT},
                       {"del_client", R"({"info":"x"})", UBUS_STATUS_INVALID_ARGUMENT}},
                      R"({"count":0})"}),
    [](const auto& row) { return std::string(row.param.name); });

// ------------------------------------------------------------- info and log

TEST_F(zeqac_broker, info_tells_broker_port_status_and_version)
{
    // The address is given explicitly because the reply repeats the name zeqac was told; without
    // -b it says localhost.
    ASSERT_TRUE(w->start_connected_zeqac({"-b", "127.0.0.1"}));
    EXPECT_EQ(call_reply("info"), R"({"broker":"127.0.0.1","port":)" + std::to_string(w->mqtt().port()) +
                                      R"(,"status":"connected","version":"1.0"})");
}

TEST_F(zeqac_broker, port_0_keeps_1883)
{
    // A port of 0 is ignored in favour of the default. Nothing waits for a connection here, since
    // the test's own broker is on another port and only the settings are read back.
    ASSERT_TRUE(w->start_zeqac({"-p", "0"}));
    EXPECT_EQ(info_field("port"), "1883");
    EXPECT_EQ(info_field("broker"), "localhost");
}

TEST_F(zeqac_broker, log_method_sets_the_level)
{
    ASSERT_TRUE(w->start_connected_zeqac());
    // Added while the level is still the default, at which the line about a new client is not
    // logged. Both ids have exactly 12 characters, so neither is cut in the log.
    ASSERT_EQ(w->bus_call("update_client", R"({"id":"quietquietqu","info":"1"})"), UBUS_STATUS_OK);
    // A call without a level is refused.
    EXPECT_EQ(w->bus_call("log", "{}"), UBUS_STATUS_INVALID_ARGUMENT);
    ASSERT_EQ(w->bus_call("log", R"({"level":9})"), UBUS_STATUS_OK);
    ASSERT_EQ(w->bus_call("update_client", R"({"id":"loudloudloud","info":"1"})"), UBUS_STATUS_OK);
    EXPECT_TRUE(w->zeqac().wait_text("client add loudloudloud"));
    // Looked up only after the loud client's line has appeared, so an earlier line for the quiet
    // one would be in the output by now.
    EXPECT_EQ(w->zeqac().output().find("quietquietqu"), std::string::npos);
}

TEST_F(zeqac_broker, sigterm_ends_cleanly_and_goes_offline)
{
    ASSERT_TRUE(w->start_connected_zeqac());
    // The result is a wait status, so the next line can tell a normal exit with code 0 from a
    // death by the signal itself.
    int status = w->zeqac().stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(w->zeqac().output().find("recv 15 signal"), std::string::npos);
    EXPECT_NE(w->zeqac().output().find("stop zeqac"), std::string::npos);
    // The hotplug fake is a process of its own and may record its event a little after zeqac has
    // exited, hence the wait.
    ASSERT_TRUE(w->wait_hotplug_events(2));
    EXPECT_EQ(w->hotplug_events(), (events{"online zeqac", "offline zeqac"}));
}

TEST_F(zeqac_broker, daemon_detaches_and_serves)
{
    QON_SKIP_UNLESS(test_support::proc_names_programs(), "/proc/PID/exe naming the program (the test finds the daemon by it)");
    // The worker notes its parent's process id, which later shows which process really serves the
    // messages.
    w->set_worker_behaviour("echo $PPID > \"$dir/daemon.pid\"");
    ASSERT_TRUE(w->start_zeqac({"-d", "-p", std::to_string(w->mqtt().port())}));
    // With -d the started process is only the launcher: it has to exit with 0 while the daemon
    // lives on.
    int status = w->zeqac().wait_exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(w->wait_subscribed());
    // The middle process of the double fork leaves right after its fork.
    std::vector<pid_t> daemons;
    ASSERT_TRUE(test_support::eventually(
        [&] {
            daemons = w->zeqac_processes();
            return daemons.size() == 1;
        },
        zeqac_test::kWaitMs));
    // A session other than the test's own shows that the daemon has detached from it.
    EXPECT_NE(getsid(daemons[0]), getsid(0));

    // The agent that serves is the daemon.
    ASSERT_TRUE(publisher()->publish("upload/who", "x"));
    ASSERT_TRUE(w->wait_worker_exits(1)) << w->zeqac().output();
    std::ifstream in(w->dir() + "/daemon.pid");
    pid_t parent = 0;
    in >> parent;
    EXPECT_EQ(parent, daemons[0]);
    EXPECT_EQ(info_field("status"), "connected");
    // The daemon is not a child of this test, so it cannot be waited for in the usual way and
    // would outlive the test if it were not ended here.
    EXPECT_TRUE(zeqac_test::end_foreign_process(daemons[0]));
    // The daemon's output still reaches the captured log after detaching.
    EXPECT_TRUE(w->zeqac().wait_text("recv 15 signal"));
}

// ------------------------------------------------------------------ restarts

TEST_F(zeqac_broker, broker_restart_gives_one_offline_then_online)
{
    ASSERT_TRUE(w->start_connected_zeqac());
    ASSERT_EQ(w->bus_call("update_client", R"({"id":"keepkeepkeep","info":"kept"})"), UBUS_STATUS_OK);

    // The result is the broker's wait status, or -1 if it could not be stopped.
    ASSERT_NE(w->mqtt().stop(), -1);
    // Waits for the "offline" before the broker returns, so that zeqac has surely noticed the
    // loss.
    ASSERT_TRUE(w->wait_hotplug_events(2)) << w->zeqac().output();
    ASSERT_TRUE(w->mqtt().start());
    ASSERT_TRUE(w->wait_hotplug_events(3, kReconnectWaitMs)) << w->zeqac().output();
    EXPECT_EQ(w->hotplug_events(), (events{"online zeqac", "offline zeqac", "online zeqac"}));

    // Subscribed again, and the registry survived.
    ASSERT_TRUE(w->wait_subscribed(2));
    // Published only after the second subscription; a message sent earlier would have no receiver
    // and be lost.
    ASSERT_TRUE(publisher()->publish("upload/again", "x"));
    ASSERT_TRUE(w->wait_worker_exits(1)) << w->zeqac().output();
    EXPECT_EQ(w->worker_calls(), (calls{{"mqtt", R"({"topic":"upload\/again","payload":"x"})"}}));
    EXPECT_EQ(call_reply("get_client"),
              R"({"count":1,"client":[{"index":0,"id":"keepkeepkeep","online":0,"info":"kept"}]})");
    // Counted again at the end, to catch a further event that came in while the message was being
    // handled.
    EXPECT_EQ(w->hotplug_events().size(), 3u);
}

TEST_F(zeqac_broker, bus_restart_and_zeqac_answers_again)
{
    ASSERT_TRUE(w->start_connected_zeqac());
    ASSERT_EQ(w->bus_call("update_client", R"({"id":"keepkeepkeep","info":"kept"})"), UBUS_STATUS_OK);

    // From here on zeqac has no bus, yet its broker connection stays up.
    w->stop_ubusd();
    // The MQTT side does not wait for the bus.
    ASSERT_TRUE(publisher()->publish("upload/meanwhile", "x"));
    ASSERT_TRUE(w->wait_worker_exits(1)) << w->zeqac().output();
    // Waiting for the failed attempt first ensures that the later "reconnected" line comes from a
    // real retry against the new ubusd.
    ASSERT_TRUE(w->zeqac().wait_text("failed to reconnect, trying again in 2 seconds")) << w->zeqac().output();
    ASSERT_TRUE(w->start_ubusd());
    // The new ubusd hands out a new object id, so zeqac has to register its object again, which
    // the next check confirms.
    ASSERT_TRUE(w->zeqac().wait_text("reconnected to ubus, new id: ")) << w->zeqac().output();
    EXPECT_TRUE(w->ubusd().has_object("zeqac"));
    // The MQTT side never noticed: still the one "online".
    EXPECT_EQ(w->hotplug_events(), (events{"online zeqac"}));

    // The clients live in zeqac's own memory, so losing the bus must not empty the list.
    EXPECT_EQ(call_reply("get_client"),
              R"({"count":1,"client":[{"index":0,"id":"keepkeepkeep","online":0,"info":"kept"}]})");
    EXPECT_EQ(info_field("status"), "connected");
}

// ------------------------------------------------------------- unruly workers

TEST_F(zeqac_broker, crashing_worker_does_not_stop_the_agent)
{
    // The worker picks its part by payload: "crash" prints a topic and one line and then kills
    // itself with SIGSEGV, "fine" prints its line and ends normally.
    w->set_worker_behaviour("case \"$2\" in\n"
                            "*'\"payload\":\"crash\"'*) printf 'reply/c\\nlast words\\n'; kill -SEGV $$;;\n"
                            "*'\"payload\":\"fine\"'*) printf 'reply/c\\nstill here\\n';;\n"
                            "esac");
    ASSERT_TRUE(w->start_connected_zeqac());
    auto sub = subscriber("reply/#");
    auto peer = publisher();
    ASSERT_TRUE(peer->publish("upload/1", "crash"));
    // The second message goes out only after the crash has been logged, which fixes the order of
    // the two replies.
    ASSERT_TRUE(w->zeqac().wait_text("): exit with signal 11")) << w->zeqac().output();
    ASSERT_TRUE(peer->publish("upload/2", "fine"));

    mqtt_message msg;
    ASSERT_TRUE(sub->next_message(&msg));
    // What the worker wrote before it died is published all the same.
    EXPECT_EQ(msg.payload, "last words");
    ASSERT_TRUE(sub->next_message(&msg));
    EXPECT_EQ(msg.payload, "still here");
}

TEST_F(zeqac_broker, flooding_worker_does_not_stop_the_agent)
{
    const int lines = 5000;
    // The output is a topic, 5000 equal lines, one line of 20000 letters and a final "end".
    w->set_worker_behaviour("case \"$2\" in *'\"payload\":\"flood\"'*)\n"
                            "echo reply/f\n"
                            "yes line | head -n " + std::to_string(lines) + "\n"
                            // A line beyond the 8192-byte buffer is dropped whole.
                            "head -c 20000 /dev/zero | tr '\\0' L; echo\n"
                            "echo end;;\n"
                            "esac");
    ASSERT_TRUE(w->start_connected_zeqac());
    auto sub = subscriber("reply/f");
    ASSERT_TRUE(publisher()->publish("upload/f", "flood"));

    int got = 0;
    mqtt_message msg;
    // Stops at the first message that is not "line", or when none arrives in time. As the long
    // line is dropped whole, that message has to be "end"; a piece of the long line would show up
    // here instead.
    while (sub->next_message(&msg) && msg.payload == "line") {
        got++;
    }
    EXPECT_EQ(got, lines);
    EXPECT_EQ(msg.payload, "end");
    EXPECT_EQ(info_field("status"), "connected");
}

// zeqac's resident memory in KiB, or -1.
long rss_kib(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 tests for a prefix without searching the rest of the line.
        if (line.rfind("VmRSS:", 0) == 0) {
            // Skips the 6 characters of the label; stol then passes over the blanks and stops
            // before the unit, so "VmRSS:  5120 kB" gives 5120.
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

TEST_F(zeqac_broker, worker_that_never_stops_writing_keeps_memory_flat)
{
    // Without a bound zeqac read `yes` faster than the broker took the
    // messages and grew by hundreds of MiB a second.
    constexpr long kGrowthKib = 64 * 1024;
    // exec puts yes in the place of the shell, so the worker itself is the endless writer.
    w->set_worker_behaviour("echo reply/flood; exec yes flood");
    // The sanitizer build keeps freed memory aside (256 MiB by default):
    // the test measures what zeqac holds.
    const char* asan = getenv("ASAN_OPTIONS");
    // Appended to the options already set, so those stay in force. The variable may be unset, and
    // a null pointer must not reach std::string.
    w->set_zeqac_env(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":quarantine_size_mb=1");
    ASSERT_TRUE(w->start_connected_zeqac());
    ASSERT_TRUE(publisher()->publish("upload/flood", "x"));
    // The baseline is taken only once the worker has been called, so that starting it is not
    // counted as growth.
    ASSERT_TRUE(test_support::eventually([&] { return !w->worker_calls().empty(); }, zeqac_test::kWaitMs));
    long start = rss_kib(w->zeqac().pid());
    long highest = start;
    // 20 rounds with a pause of 250 ms watch zeqac for about 5 s. The highest value counts, so a
    // short peak that has gone again by the end is still noticed if a sample meets it.
    for (int i = 0; i < 20; i++) {
        // The bus answers throughout.
        EXPECT_EQ(info_field("status"), "connected");
        highest = std::max(highest, rss_kib(w->zeqac().pid()));
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_LT(highest - start, kGrowthKib) << "from " << start << " KiB to " << highest << " KiB";
    // The notice must come once, however often reading pauses and resumes.
    EXPECT_EQ(zeqac_test::count_of(w->zeqac().output(), "its output waits"), 1u);
}

TEST_F(zeqac_broker, worker_fed_by_its_own_output_runs_once)
{
    // The worker publishes on a topic zeqac subscribes to; its own message
    // does not come back to it (no-local), a peer's does.
    w->set_worker_behaviour("case \"$2\" in *'\"payload\":\"start\"'*) printf 'upload/loop\\nagain\\n';; esac");
    // The calls are compared at the end, so both the peer's message and the worker's own one on
    // upload/loop matter here.
    ASSERT_TRUE(w->start_connected_zeqac());
    auto sub = subscriber("upload/#");
    ASSERT_TRUE(publisher()->publish("upload/loop", "start"));
    mqtt_message msg;
    // The subscriber sees the peer's "start" first and then the worker's "again", so the broker
    // did deliver the worker's message to others.
    ASSERT_TRUE(sub->next_message(&msg));
    ASSERT_TRUE(sub->next_message(&msg));
    EXPECT_EQ(msg.payload, "again");
    // Sent after "again" has been seen. Had that message come back to zeqac, it would have started
    // a worker ahead of this one and the list below would hold three calls.
    ASSERT_TRUE(publisher()->publish("upload/marker", "end"));
    ASSERT_TRUE(w->wait_worker_exits(2)) << w->zeqac().output();
    ASSERT_TRUE(sub->next_message(&msg));
    EXPECT_EQ(msg.payload, "end");
    EXPECT_EQ(w->worker_calls(), (calls{{"mqtt", R"({"topic":"upload\/loop","payload":"start"})"},
                                        {"mqtt", R"({"topic":"upload\/marker","payload":"end"})"}}));
}

TEST_F(zeqac_broker, workers_beyond_the_limit_wait_their_turn)
{
    // Each worker counts the workers running beside it.
    w->set_worker_behaviour("mkdir -p \"$dir/running\"; : > \"$dir/running/$$\"\n"
                            "ls \"$dir/running\" | wc -l > \"$dir/seen.$$\"\n"
                            "sleep 0.05; rm \"$dir/running/$$\"");
    // The limit must be in the environment before zeqac starts.
    w->set_zeqac_env("ZEQAC_MAX_WORKERS=8");
    ASSERT_TRUE(w->start_connected_zeqac());
    auto peer = publisher();
    constexpr int kMessages = 100;
    for (int i = 0; i < kMessages; i++) {
        ASSERT_TRUE(peer->publish("upload/n", std::to_string(i)));
    }
    // With 8 at a time, 100 workers of at least 0.05 s need 13 rounds, about 0.65 s at best; the
    // 60 s leave room for slow machines.
    ASSERT_TRUE(w->wait_worker_exits(kMessages, 60000)) << w->zeqac().output();
    EXPECT_EQ(w->worker_calls().size(), static_cast<size_t>(kMessages));
    int most = 0;
    for (const auto& entry : std::filesystem::directory_iterator(w->dir())) {
        if (entry.path().filename().string().rfind("seen.", 0) == 0) {
            std::ifstream in(entry.path());
            int n = 0;
            in >> n;
            // Each worker wrote its count to a file of its own; the largest of them is the highest
            // number seen running at once.
            most = std::max(most, n);
        }
    }
    // A worker counts itself, so less than 1 would mean that no count was recorded and the upper
    // limit below had proved nothing.
    EXPECT_GE(most, 1);
    EXPECT_LE(most, 8);
}

TEST_F(zeqac_broker, programs_that_cannot_run_end_their_child_with_127)
{
    QON_SKIP_UNLESS(test_support::spawn_reports_exec_failures(), "posix_spawn reporting a program it cannot run");
    // Neither program exists, so both the worker and the hotplug call fail at the moment they are
    // to run.
    w->set_zeqac_env("ZEQAPI=" + w->dir() + "/no-such-zeqapi");
    w->set_zeqac_env("HOTPLUG_CALL=" + w->dir() + "/no-such-hotplug-call");
    ASSERT_TRUE(w->start_zeqac({"-p", std::to_string(w->mqtt().port())}));
    // No hotplug event can be recorded here, so the subscription serves as the sign that zeqac is
    // connected.
    ASSERT_TRUE(w->wait_subscribed()) << w->zeqac().output();
    ASSERT_TRUE(publisher()->publish("upload/x", "x"));
    ASSERT_TRUE(w->zeqac().wait_text("): exit with 127\n")) << w->zeqac().output();
    // The failure has to appear as a child's exit code, not as a failure to create the child.
    EXPECT_EQ(w->zeqac().output().find("fork"), std::string::npos) << w->zeqac().output();
}

TEST_F(zeqac_broker, stop_ends_running_workers)
{
    // exec keeps the process id, so the number in the file is that of the sleep itself and not of
    // a shell around it.
    w->set_worker_behaviour("echo $$ > \"$dir/worker.pid\"; exec sleep 600");
    ASSERT_TRUE(w->start_connected_zeqac());
    ASSERT_TRUE(publisher()->publish("upload/long", "x"));
    pid_t worker = 0;
    ASSERT_TRUE(test_support::eventually(
        [&] {
            std::ifstream in(w->dir() + "/worker.pid");
            // The file may be missing or still empty at first; the read then fails and is tried
            // again.
            return static_cast<bool>(in >> worker);
        },
        zeqac_test::kWaitMs));
    int status = w->zeqac().stop(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << w->zeqac().output();
    // Gone, or a zombie its new parent has not reaped yet.
    EXPECT_TRUE(test_support::eventually(
        [&] {
            // The third field is the process state. A file that cannot be read means the process
            // is gone; splitting at blanks works because the name, sleep, contains none.
            std::ifstream stat("/proc/" + std::to_string(worker) + "/stat");
            std::string pid_field, name, state;
            return !(stat >> pid_field >> name >> state) || state == "Z";
        },
        zeqac_test::kWaitMs));
}

TEST_F(zeqac_broker, methods_and_their_argument_types_are_listed)
{
    ASSERT_TRUE(w->start_connected_zeqac());
    test_support::run_result r = w->ubusd().ubus({"-v", "list", "zeqac"});
    ASSERT_EQ(r.exit_status, 0);
    // Searched as one block, so the order of the methods and of their arguments is checked along
    // with the types.
    EXPECT_NE(r.out.find("\t\"pub\":{\"group\":\"String\",\"id\":\"String\",\"msg\":\"String\"}\n"
                         "\t\"pub_group\":{\"group\":\"String\",\"id\":\"String\",\"msg\":\"String\"}\n"
                         "\t\"update_client\":{\"id\":\"String\",\"info\":\"String\"}\n"
                         "\t\"del_client\":{\"id\":\"String\",\"info\":\"String\"}\n"
                         "\t\"info\":{}\n\t\"get_client\":{}\n\t\"log\":{\"level\":\"Integer\"}\n"),
              std::string::npos)
        << r.out;
}

TEST_F(zeqac_broker, worker_inherits_no_socket)
{
    // The links below /proc/PID/fd name what each descriptor refers to, and a socket reads as
    // "socket:" with a number. The shell lists its own descriptors, which are those it got from
    // zeqac plus the ones it opened itself.
    w->set_worker_behaviour("for f in /proc/$$/fd/*; do readlink \"$f\"; done > \"$dir/fds\"");
    ASSERT_TRUE(w->start_connected_zeqac());
    ASSERT_TRUE(publisher()->publish("upload/fds", "x"));
    ASSERT_TRUE(w->wait_worker_exits(1)) << w->zeqac().output();
    std::ifstream in(w->dir() + "/fds");
    std::stringstream fds;
    fds << in.rdbuf();
    // An empty list would pass the next check without having shown anything.
    EXPECT_FALSE(fds.str().empty());
    EXPECT_EQ(fds.str().find("socket:"), std::string::npos) << fds.str();
}

}  // namespace
