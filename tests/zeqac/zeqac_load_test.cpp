// zeqac under load, against a real mosquitto broker and ubusd: messages as
// fast as a peer can publish them, with payloads of any bytes and sizes,
// empty ones and client-offline notices among them. Every message with a
// payload must reach a worker whose output comes back to MQTT, exactly
// once; the registry must lose exactly the clients reported offline; and
// the agent may keep neither memory nor descriptors from the load.
// ZEQAC_LOAD_MESSAGES sets the number of worker messages (scripts/load
// runs 2,000); ten times as many go by without a worker.
#include <gtest/gtest.h>

#include <json-c/json.h>
#include <libubus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "skip.h"
#include "test_support.h"
#include "zeqac_world.h"

namespace {

using zeqac_test::mqtt_message;
using zeqac_test::mqtt_peer;
using zeqac_test::world;

// Heap pages touched for the first time (about 700 kB, the same after
// 1,000 or 10,000 workers); the load itself must leave none.
constexpr long kRssBoundKb = 1024;
// A burst also fills the queue of 256 waiting worker inputs, whose heap
// stays with the process (about 1.1 MB after 30,000 messages).
constexpr long kBurstRssBoundKb = 2048;
constexpr int kClients = 20;

size_t worker_message_count(size_t fallback)
{
    const char* text = getenv("ZEQAC_LOAD_MESSAGES");
    return text != nullptr && atol(text) > 0 ? static_cast<size_t>(atol(text)) : fallback;
}

std::string client_id(int i)
{
    char id[13];
    snprintf(id, sizeof(id), "c%011d", i);
    return id;
}

// The sequence number a message carried at the start of its payload, read
// back from the worker's input the worker published; -1 when absent.
long tag_of(const std::string& worker_input)
{
    const std::string key = "\"payload\":\"";
    size_t at = worker_input.find(key);
    return at == std::string::npos ? -1 : atol(worker_input.c_str() + at + key.size());
}

class traffic {
public:
    explicit traffic(unsigned seed) : rng_(seed) {}

    // A payload of any bytes (NULs, newlines, quotes, bytes above 127), up
    // to 4 KiB, behind the message's sequence number.
    std::string tagged_payload(size_t seq)
    {
        std::string out = std::to_string(seq) + ":";
        size_t n = pick(8) == 0 ? 4096 : pick(200);
        for (size_t i = 0; i < n; i++) {
            out += static_cast<char>(pick(256));
        }
        return out;
    }

    // A message that starts no worker: empty, or a client-offline notice
    // for a registered client, an unknown one, or an id of any length.
    std::pair<std::string, std::string> without_worker(std::set<std::string>* registered)
    {
        switch (pick(4)) {
        case 0:
            return {"upload/empty", ""};
        case 1:
            if (!registered->empty()) {
                std::string id = *registered->begin();
                registered->erase(registered->begin());
                return {"offline/" + id, "gone"};
            }
            return {"offline/" + client_id(kClients + 1), "gone"};
        case 2:
            return {"offline/" + std::string(pick(200), 'x'), "gone"};
        default:
            return {"offline/", ""};
        }
    }

    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

private:
    std::mt19937 rng_;
};

// The replies on "reply/load", read by a peer on a thread of its own, so
// the broker never has to hold them back while the publisher runs.
class reply_reader {
public:
    explicit reply_reader(world* w) : thread_([this, w] { run(w); }) {}
    ~reply_reader()
    {
        stop_ = true;
        thread_.join();
    }

    bool subscribed() { return subscribed_.get_future().get(); }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m_);
        return tags_.size();
    }
    // Waits until at least n replies came.
    bool wait_for(size_t n, int timeout_ms)
    {
        std::unique_lock<std::mutex> lock(m_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return tags_.size() >= n; });
    }
    std::multiset<long> tags()
    {
        std::lock_guard<std::mutex> lock(m_);
        return tags_;
    }

private:
    void run(world* w)
    {
        mqtt_peer sub("load-sub");
        bool ok = w->connect_peer(&sub) && sub.subscribe("reply/load");
        subscribed_.set_value(ok);
        mqtt_message msg;
        while (ok && !stop_) {
            if (sub.next_message(&msg, 100)) {
                std::lock_guard<std::mutex> lock(m_);
                tags_.insert(tag_of(msg.payload));
                changed_.notify_all();
            }
        }
    }

    std::promise<bool> subscribed_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::condition_variable changed_;
    std::multiset<long> tags_;
    std::thread thread_;
};

// A connected agent whose workers publish their input on "reply/load", 20
// registered clients, and one worker run before the figures are taken (its
// one-time allocations left out; its reply goes to a topic of its own).
class zeqac_load : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access(MOSQUITTO_BIN, X_OK) != 0 || access(MOSQUITTO_PASSWD_BIN, X_OK) != 0) {
            GTEST_SKIP() << "mosquitto is not installed (scripts/setup installs it)";
        }
        SKIP_UNLESS_UBUS_USABLE();
        w = std::make_unique<world>();
        w->set_worker_behaviour("case \"$2\" in *'upload\\/warm'*) t=reply/warm;; *) t=reply/load;; esac\n"
                                "printf '%s\\n%s\\n' \"$t\" \"$2\"");
        ASSERT_TRUE(w->start_connected_zeqac()) << w->zeqac().output();
        for (int i = 0; i < kClients; i++) {
            ASSERT_EQ(w->bus_call("update_client", "{\"id\":\"" + client_id(i) + "\",\"info\":\"x\"}"),
                      UBUS_STATUS_OK);
            registered.insert(client_id(i));
        }
        agent = w->zeqac().pid();
        idle_fds = test_support::usage_of(agent).fds;
        ASSERT_TRUE(w->connect_peer(&pub));
        ASSERT_TRUE(pub.publish("upload/warm", "warm"));
        ASSERT_TRUE(w->wait_worker_exits(1)) << w->zeqac().output();
        settle();
        before = test_support::usage_of(agent);
        reader = std::make_unique<reply_reader>(w.get());
        ASSERT_TRUE(reader->subscribed());
    }

    // Once every worker is gone its pipe closes too, when its output is read.
    void settle()
    {
        test_support::eventually([&] { return test_support::usage_of(agent).fds <= idle_fds; }, zeqac_test::kWaitMs);
    }

    bool publish_worker_message(size_t seq)
    {
        return pub.publish(gen.pick(2) ? "upload/load" : "rpc_rsp/load", gen.tagged_payload(seq));
    }

    // Ten messages that start no worker.
    bool publish_others()
    {
        bool ok = true;
        for (int k = 0; k < 10; k++) {
            auto [topic, payload] = gen.without_worker(&registered);
            ok = pub.publish(topic, payload) && ok;
        }
        return ok;
    }

    void expect_registry_and_usage(long rss_bound_kb)
    {
        json_object* reply = nullptr;
        ASSERT_EQ(w->bus_call("get_client", "{}", &reply), UBUS_STATUS_OK);
        json_object* count = nullptr;
        EXPECT_TRUE(json_object_object_get_ex(reply, "count", &count));
        EXPECT_EQ(json_object_get_int(count), static_cast<int>(registered.size())) << zeqac_test::json_text(reply);
        json_object_put(reply);
        settle();
        EXPECT_TRUE(test_support::usage_within("zeqac", before, test_support::usage_of(agent), rss_bound_kb));
    }

    std::unique_ptr<world> w;
    std::set<std::string> registered;
    pid_t agent = -1;
    long idle_fds = -1;
    mqtt_peer pub{"load-pub"};
    test_support::process_usage before;
    std::unique_ptr<reply_reader> reader;
    traffic gen{5};
};

std::multiset<long> one_each(size_t n)
{
    std::multiset<long> out;
    for (size_t seq = 1; seq <= n; seq++) {
        out.insert(static_cast<long>(seq));
    }
    return out;
}

// The publisher stays at most a window of replies ahead, within what the
// agent runs and queues (32 workers, 256 waiting); between two worker
// messages ten others go at full rate.
TEST_F(zeqac_load, within_its_bounds_every_message_reaches_a_worker_once_and_nothing_is_kept)
{
    constexpr size_t kWindow = 200;
    const size_t workers = worker_message_count(300);
    size_t publish_failures = 0;
    auto start = std::chrono::steady_clock::now();
    for (size_t seq = 1; seq <= workers; seq++) {
        if (seq > kWindow) {
            ASSERT_TRUE(reader->wait_for(seq - kWindow, zeqac_test::kWaitMs)) << "replies stopped at " << reader->count();
        }
        publish_failures += publish_worker_message(seq) ? 0 : 1;
        publish_failures += publish_others() ? 0 : 1;
    }
    bool all_back = reader->wait_for(workers, 60000);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    bool all_exited = w->wait_worker_exits(workers + 1, zeqac_test::kWaitMs);
    printf("zeqac: %zu worker messages and %zu others in %.1f s; %zu replies\n", workers, workers * 10, seconds,
           reader->count());
    EXPECT_EQ(publish_failures, 0u);
    EXPECT_TRUE(all_back);
    EXPECT_TRUE(all_exited) << w->zeqac().output().substr(0, 4000);
    EXPECT_EQ(reader->tags(), one_each(workers));
    EXPECT_EQ(w->worker_calls().size(), workers + 1);
    expect_registry_and_usage(kRssBoundKb);
}

// Published without waiting, more messages than the agent runs and queues:
// each one either reaches a worker, whose reply comes back once, or is
// dropped with a log line; none goes silently.
TEST_F(zeqac_load, a_burst_beyond_its_bounds_loses_nothing_unsaid)
{
    const size_t workers = 3 * worker_message_count(300);
    size_t publish_failures = 0;
    for (size_t seq = 1; seq <= workers; seq++) {
        publish_failures += publish_worker_message(seq) ? 0 : 1;
    }
    publish_failures += publish_others() ? 0 : 1;
    // The others come after every worker message, so once the registry
    // shows them handled, every worker message has been taken or dropped.
    ASSERT_TRUE(test_support::eventually(
        [&] {
            json_object* reply = nullptr;
            w->bus_call("get_client", "{}", &reply);
            json_object* count = nullptr;
            bool done = json_object_object_get_ex(reply, "count", &count) &&
                        json_object_get_int(count) == static_cast<int>(registered.size());
            json_object_put(reply);
            return done;
        },
        zeqac_test::kWaitMs));
    size_t dropped = zeqac_test::count_of(w->zeqac().output(), "message dropped");
    size_t taken = workers - dropped;
    bool all_back = reader->wait_for(taken, 60000);
    bool all_exited = w->wait_worker_exits(taken + 1, zeqac_test::kWaitMs);
    std::multiset<long> tags = reader->tags();
    printf("zeqac burst: %zu worker messages, %zu taken, %zu dropped with a log line; %zu replies\n", workers, taken,
           dropped, tags.size());
    EXPECT_EQ(publish_failures, 0u);
    EXPECT_TRUE(all_back);
    EXPECT_TRUE(all_exited);
    EXPECT_EQ(tags.size(), taken);
    EXPECT_EQ(std::set<long>(tags.begin(), tags.end()).size(), taken) << "a reply came twice";
    EXPECT_EQ(w->worker_calls().size(), taken + 1);
    expect_registry_and_usage(kBurstRssBoundKb);
}

}  // namespace
