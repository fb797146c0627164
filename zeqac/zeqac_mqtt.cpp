/*
 * Keeps one MQTT client running on the uloop event loop and moves messages between the broker, the
 * workers and local publishers. Socket events and the maintenance timer drive the library's read,
 * write and upkeep calls; these run the callbacks, which update g_mqtt. The status goes from
 * disconnected through connecting to connected, and a loss sets the timer whose next run replaces
 * the client with a new one. Publications are counted until the broker acknowledges them, and that
 * count throttles the workers. No library thread is started, so g_mqtt has no lock.
 */
#include "zeqac_mqtt.h"

#include <dirent.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

extern "C" {
#include <libubox/uloop.h>
}

#include "textesc.h"
#include "zeqac_echo.h"
#include "zeqac_hotplug.h"
#include "zeqac_log.h"
#include "zeqac_message.h"
#include "zeqac_worker.h"

namespace {

constexpr int kKeepAliveSeconds = 30;
// Wait before a new attempt after a lost or failed connection, and before the first maintenance
// run after the start.
constexpr int kRetryMs = 5000;
constexpr int kHousekeepingMs = 1000;
// At QoS 1 the broker acknowledges a publication, and that acknowledgement is what takes it out of
// the backlog in on_publish.
constexpr int kQos = 1;

constexpr const char* kSubscriptions[] = {"offline/#", "upload/#", "rpc_rsp/#"};

// Output the broker has not acknowledged yet: above either bound the
// workers' output waits, until the backlog is down to half of both.
constexpr size_t kBacklogMessages = 256;
constexpr size_t kBacklogBytes = 1 << 20;

// The state of the connection, shared by the library's callbacks and the loop's. status says how
// far the connection is, watching whether sock is registered with uloop.
struct mqtt_state {
    zeqac_mqtt_settings settings;
    zeqac_registry* registry = nullptr;
    bool library_ready = false;
    struct mosquitto* mosq = nullptr;
    int status = ZEQAC_MQTT_DISCONNECTED;
    uloop_fd sock{};
    bool watching = false;
    unsigned watch_flags = 0;
    uloop_timeout maintenance{};
    // MQTT 5 (no-local subscriptions: what zeqac publishes never comes back
    // to it), or 3.1.1 with a broker that refused 5.
    int protocol = MQTT_PROTOCOL_V5;
    // Message id -> payload bytes of each publication not acknowledged yet.
    std::unordered_map<int, size_t> unacked;
    // The sum of the sizes in unacked; both have to change together.
    size_t unacked_bytes = 0;
    size_t dropped = 0;  // lines and messages that could not be queued
};

mqtt_state g_mqtt;

// Keeps errno as the library left it around our callbacks: its read and
// write loops look at errno after calling us.
class errno_keeper {
public:
    // Declared first in a callback, it is destroyed last, after logging and strings that may
    // change errno.
    errno_keeper() : saved_(errno) {}
    ~errno_keeper() { errno = saved_; }
    errno_keeper(const errno_keeper&) = delete;
    errno_keeper& operator=(const errno_keeper&) = delete;

private:
    int saved_;
};

unsigned wanted_flags()
{
    // Errors and hang-ups reach the library through its next read.
    return ULOOP_READ | ULOOP_ERROR_CB | (mosquitto_want_write(g_mqtt.mosq) ? ULOOP_WRITE : 0u);
}

// Writability is asked for only while the library has output queued, so
// an idle connection never wakes the loop.
void update_write_interest()
{
    // An unwatched socket may be closed already, so it must not be registered again here.
    if (!g_mqtt.watching) {
        return;
    }
    unsigned flags = wanted_flags();
    // Adding a registered descriptor again changes its flags. If that fails, watch_flags keeps the
    // old value and the next call tries once more.
    if (flags != g_mqtt.watch_flags && uloop_fd_add(&g_mqtt.sock, flags) == 0) {
        g_mqtt.watch_flags = flags;
    }
}

void on_socket(uloop_fd* f, unsigned int events);

void watch_socket()
{
    g_mqtt.sock.cb = on_socket;
    g_mqtt.sock.fd = mosquitto_socket(g_mqtt.mosq);
    unsigned flags = wanted_flags();
    if (uloop_fd_add(&g_mqtt.sock, flags) == 0) {
        g_mqtt.watching = true;
        g_mqtt.watch_flags = flags;
    }
}

void unwatch_socket()
{
    if (g_mqtt.watching) {
        uloop_fd_delete(&g_mqtt.sock);
        g_mqtt.watching = false;
    }
}

// The library opens descriptors of its own without close-on-exec (the
// broker connection, a socket pair per client); workers and hotplug
// children must inherit none of them, nor any other of ours.
void keep_descriptors_private()
{
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        // atoi gives 0 for "." and "..", so the test below skips them with the standard streams.
        int fd = atoi(entry->d_name);
        int flags = fd > STDERR_FILENO && fd != dirfd(dir) ? fcntl(fd, F_GETFD) : -1;
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) {
            fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    }
    closedir(dir);
}

// Can run inside a library callback, so it leaves the client alone; reconnect destroys it later
// from the timer. "offline" is announced only if the agent had been connected, so a failed attempt
// or a second call announces nothing.
void lose_connection()
{
    if (g_mqtt.status == ZEQAC_MQTT_CONNECTED) {
        zeqac_hotplug("offline");
    }
    g_mqtt.status = ZEQAC_MQTT_DISCONNECTED;
    unwatch_socket();
    uloop_timeout_set(&g_mqtt.maintenance, kRetryMs);
}

// Throttles the workers while the broker is behind.
void update_backlog()
{
    // The gap between the two bounds keeps the workers from being switched on and off constantly:
    // they are held at 256 messages, stay held at 200, and go on at 128 if no more than 524288
    // bytes are open.
    size_t count = g_mqtt.unacked.size();
    if (count >= kBacklogMessages || g_mqtt.unacked_bytes >= kBacklogBytes) {
        zeqac_worker_throttle(true);
    } else if (count <= kBacklogMessages / 2 && g_mqtt.unacked_bytes <= kBacklogBytes / 2) {
        zeqac_worker_throttle(false);
    }
}

// A new client starts with nothing queued, and nothing of the old one's
// comes back.
void forget_backlog()
{
    zeqac_echo_clear();
    g_mqtt.unacked.clear();
    g_mqtt.unacked_bytes = 0;
    // Lets held workers go on: the acknowledgements they waited for will not come now.
    update_backlog();
}

// Needed after every connect, because a clean session starts without subscriptions. A failure is
// logged and the remaining topics are still tried.
void subscribe_all()
{
    for (const char* topic : kSubscriptions) {
        int rc = g_mqtt.protocol == MQTT_PROTOCOL_V5
                     ? mosquitto_subscribe_v5(g_mqtt.mosq, nullptr, topic, kQos, MQTT_SUB_OPT_NO_LOCAL, nullptr)
                     : mosquitto_subscribe(g_mqtt.mosq, nullptr, topic, kQos);
        if (rc != MOSQ_ERR_SUCCESS) {
            zeqac_log(2, "subscribe %s failed (%s)", topic, mosquitto_strerror(rc));
        }
    }
}

void on_connect(struct mosquitto*, void*, int rc)
{
    errno_keeper keep;
    if (rc != 0) {
        bool v5 = g_mqtt.protocol == MQTT_PROTOCOL_V5;
        // The two protocol versions number their codes differently, so the text is looked up by
        // the version in use.
        zeqac_log(0, "connect to mqtt server error (%s)", v5 ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc));
        // A 3.1.1 broker answers a version 5 request with its own code 1.
        if (v5 && (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == CONNACK_REFUSED_PROTOCOL_VERSION)) {
            zeqac_log(1, "the broker does not speak MQTT 5: using 3.1.1, without no-local subscriptions");
            // Takes effect when reconnect creates the next client, and holds for the rest of the
            // run.
            g_mqtt.protocol = MQTT_PROTOCOL_V311;
        }
        lose_connection();
        return;
    }
    zeqac_log(2, "connect to mqtt server ok");
    // zeqac_mqtt_start and reconnect watch the socket and then set CONNECTING, so in that state
    // this step is already done.
    if (g_mqtt.status != ZEQAC_MQTT_CONNECTING) {
        watch_socket();
    }
    g_mqtt.status = ZEQAC_MQTT_CONNECTED;
    zeqac_hotplug("online");
    subscribe_all();
}

void on_disconnect(struct mosquitto*, void*, int rc)
{
    errno_keeper keep;
    zeqac_log(0, "disconnect from mqtt server, %s", mosquitto_strerror(rc));
    lose_connection();
}

// Whether a publication on `topic` comes back to zeqac.
bool is_subscribed(const char* topic)
{
    for (const char* filter : kSubscriptions) {
        bool matches = false;
        // "upload/#" matches "upload/a/b"; a topic such as "rpc/x" matches none of the filters and
        // is not expected back.
        if (mosquitto_topic_matches_sub(filter, topic, &matches) == MOSQ_ERR_SUCCESS && matches) {
            return true;
        }
    }
    return false;
}

void on_message(struct mosquitto*, void*, const struct mosquitto_message* msg)
{
    errno_keeper keep;
    if (g_mqtt.protocol != MQTT_PROTOCOL_V5 && msg->payloadlen > 0 &&
        zeqac_echo_take(msg->topic, msg->payload, static_cast<size_t>(msg->payloadlen))) {
        zeqac_log(4, "message on %s is our own, not handed on", text_printable(msg->topic).c_str());
        return;
    }
    std::string input;
    if (zeqac_handle_message(g_mqtt.registry, msg->topic, msg->payload, msg->payloadlen, &input) ==
        ZEQAC_MESSAGE_WORKER) {
        zeqac_worker_start(input);
    }
}

void on_publish(struct mosquitto*, void*, int mid)
{
    errno_keeper keep;
    // An id that is not in the map is passed over, so its bytes are not subtracted twice.
    auto it = g_mqtt.unacked.find(mid);
    if (it != g_mqtt.unacked.end()) {
        g_mqtt.unacked_bytes -= it->second;
        g_mqtt.unacked.erase(it);
        update_backlog();
    }
}

void on_subscribe(struct mosquitto*, void*, int mid, int qos_count, const int* granted_qos)
{
    errno_keeper keep;
    // A value of 128 or more is the broker's refusal of the filter; -1 is logged when the list is
    // empty.
    zeqac_log(2, "subscribed (mid: %d): %d", mid, qos_count > 0 ? granted_qos[0] : -1);
}

void on_unsubscribe(struct mosquitto*, void*, int mid)
{
    errno_keeper keep;
    zeqac_log(2, "unsubscribed (mid: %d)", mid);
}

void on_library_log(struct mosquitto*, void*, int level, const char* text)
{
    errno_keeper keep;
    if ((level & MOSQ_LOG_ERR) != 0) {
        zeqac_log(1, "mosquitto internal error(%d %s)", level, text);
    }
}

// A new client with the settings and callbacks, or nullptr (logged).
struct mosquitto* create_client(const char* out_of_memory_text)
{
    // Clean session: the broker keeps no subscriptions or queued messages from an earlier
    // connection.
    struct mosquitto* mosq = mosquitto_new(g_mqtt.settings.client_id.c_str(), true, nullptr);
    if (mosq == nullptr) {
        if (errno == ENOMEM) {
            zeqac_log(0, "%s", out_of_memory_text);
        } else {
            zeqac_log(0, "Error: Invalid id and/or clean_session");
        }
        return nullptr;
    }
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, g_mqtt.protocol);
    const zeqac_credentials& creds = g_mqtt.settings.credentials;
    mosquitto_username_pw_set(mosq, creds.user.c_str(), creds.password.c_str());
    mosquitto_connect_callback_set(mosq, on_connect);
    mosquitto_disconnect_callback_set(mosq, on_disconnect);
    mosquitto_message_callback_set(mosq, on_message);
    mosquitto_publish_callback_set(mosq, on_publish);
    mosquitto_subscribe_callback_set(mosq, on_subscribe);
    mosquitto_unsubscribe_callback_set(mosq, on_unsubscribe);
    mosquitto_log_callback_set(mosq, on_library_log);
    return mosq;
}

int connect_client()
{
    // Success means that the network connection stands and the request is on its way; the broker's
    // answer comes later in on_connect.
    int rc = mosquitto_connect(g_mqtt.mosq, g_mqtt.settings.host.c_str(), g_mqtt.settings.port,
                               kKeepAliveSeconds);
    // Done even after a failure, since the client's socket pair is there by then.
    keep_descriptors_private();
    return rc;
}

void flush_output()
{
    while (g_mqtt.status != ZEQAC_MQTT_DISCONNECTED && mosquitto_want_write(g_mqtt.mosq)) {
        // Cleared so that EAGAIN below can only stem from this call; the library may return
        // success with a full socket.
        errno = 0;
        int rc = mosquitto_loop_write(g_mqtt.mosq, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            zeqac_log(2, "mosquitto_loop_write error(%s)", mosquitto_strerror(rc));
            break;
        }
        if (errno == EAGAIN) {
            zeqac_log(2, "mosquitto_loop_write(socket bufferr is full)");
            break;
        }
    }
}

// Reads until the socket is empty. The callbacks run inside mosquitto_loop_read, and one that
// loses the connection ends the loop through the status.
void read_input()
{
    while (g_mqtt.status != ZEQAC_MQTT_DISCONNECTED) {
        errno = 0;
        int rc = mosquitto_loop_read(g_mqtt.mosq, 1);
        if (rc != MOSQ_ERR_SUCCESS) {
            zeqac_log(2, "mosquitto_loop_read error(%s)", mosquitto_strerror(rc));
            break;
        }
        if (errno == EAGAIN) {
            break;
        }
    }
}

// Keep-alive pings and retries; may find the connection dead.
void housekeeping()
{
    if (g_mqtt.status != ZEQAC_MQTT_DISCONNECTED) {
        mosquitto_loop_misc(g_mqtt.mosq);
    }
}

void on_socket(uloop_fd*, unsigned int events)
{
    if (g_mqtt.status == ZEQAC_MQTT_DISCONNECTED) {
        return;
    }
    if ((events & ULOOP_READ) != 0) {
        read_input();
    }
    if ((events & ULOOP_WRITE) != 0) {
        flush_output();
    }
    housekeeping();
    // Reading may have queued acknowledgements and housekeeping a ping, so writability is judged
    // last.
    update_write_interest();
}

void reconnect()
{
    if (g_mqtt.mosq != nullptr) {
        mosquitto_destroy(g_mqtt.mosq);
    }
    g_mqtt.mosq = create_client("Error: Out of memory (new mosquitto)");
    // Done even when no client could be created, so that the workers are not left held.
    forget_backlog();
    if (g_mqtt.mosq == nullptr) {
        return;  // nothing left to retry with
    }
    int rc = connect_client();
    zeqac_log(0, "try reconnect to mqtt server, %s", mosquitto_strerror(rc));
    if (rc != MOSQ_ERR_SUCCESS) {
        uloop_timeout_set(&g_mqtt.maintenance, kRetryMs);
        return;
    }
    zeqac_log(0, "reconnect to mqtt server ok");
    watch_socket();
    g_mqtt.status = ZEQAC_MQTT_CONNECTING;
    uloop_timeout_set(&g_mqtt.maintenance, kHousekeepingMs);
}

// One timer with two uses: while disconnected it tries again, otherwise it sends what is queued,
// keeps the connection alive and sets itself for a second later.
void on_maintenance(uloop_timeout*)
{
    if (g_mqtt.status == ZEQAC_MQTT_DISCONNECTED) {
        reconnect();
        return;
    }
    flush_output();
    housekeeping();
    update_write_interest();
    // A connection found dead meanwhile has set the retry time already.
    if (g_mqtt.status != ZEQAC_MQTT_DISCONNECTED) {
        uloop_timeout_set(&g_mqtt.maintenance, kHousekeepingMs);
    }
}

}  // namespace

void zeqac_mqtt_start(const zeqac_mqtt_settings& settings, zeqac_registry* reg)
{
    g_mqtt.settings = settings;
    g_mqtt.registry = reg;
    g_mqtt.maintenance.cb = on_maintenance;
    mosquitto_lib_init();
    g_mqtt.library_ready = true;
    zeqac_log(2, "mqtt client id: %s", text_printable(settings.client_id.data(), settings.client_id.size()).c_str());
    g_mqtt.mosq = create_client("Error: Out of memory");
    if (g_mqtt.mosq == nullptr) {
        mosquitto_lib_cleanup();
        g_mqtt.library_ready = false;
        return;
    }
    int rc = connect_client();
    zeqac_log(0, "connect to mqtt server, %s", mosquitto_strerror(rc));
    if (rc == MOSQ_ERR_SUCCESS) {
        watch_socket();
        g_mqtt.status = ZEQAC_MQTT_CONNECTING;
    }
    // Set in both cases: after 5 seconds the run retries a failed connect or begins the one-second
    // runs.
    uloop_timeout_set(&g_mqtt.maintenance, kRetryMs);
}

void zeqac_mqtt_stop(void)
{
    if (g_mqtt.mosq != nullptr) {
        zeqac_log(2, "stop zeqac");
        // Leaving is a lost connection too: the disconnect callback runs
        // and announces "offline" when the agent was online.
        mosquitto_disconnect(g_mqtt.mosq);
        mosquitto_destroy(g_mqtt.mosq);
        g_mqtt.mosq = nullptr;
    }
    // Must follow the disconnect, whose callback sets the retry timer.
    uloop_timeout_cancel(&g_mqtt.maintenance);
    unwatch_socket();
    if (g_mqtt.library_ready) {
        mosquitto_lib_cleanup();
        g_mqtt.library_ready = false;
    }
    g_mqtt.status = ZEQAC_MQTT_DISCONNECTED;
}

const char* zeqac_mqtt_status_name(void)
{
    static const char* const kNames[] = {"disconnected", "connected", "connecting"};
    // The status value is the index, so the names must stay in the order of the ZEQAC_MQTT_ status
    // constants.
    return kNames[g_mqtt.status];
}

const std::string& zeqac_mqtt_broker(void)
{
    return g_mqtt.settings.host;
}

int zeqac_mqtt_port(void)
{
    return g_mqtt.settings.port;
}

void zeqac_mqtt_publish(const char* topic, const void* payload, size_t len)
{
    // Without a client the message is dropped and not counted.
    if (g_mqtt.mosq == nullptr) {
        return;
    }
    zeqac_log(4, "%s/%s", text_printable(topic).c_str(), text_printable(static_cast<const char*>(payload), len).c_str());
    int mid = 0;
    int rc = mosquitto_publish(g_mqtt.mosq, &mid, topic, static_cast<int>(len), payload, kQos, false);
    if (rc != MOSQ_ERR_SUCCESS) {
        g_mqtt.dropped++;
        zeqac_log(2, "publish on %s failed (%s), %zu messages dropped so far", text_printable(topic).c_str(),
                  mosquitto_strerror(rc), g_mqtt.dropped);
    } else {
        // Noted only if it will come back; others would push real echoes out of the short list.
        if (g_mqtt.protocol != MQTT_PROTOCOL_V5 && is_subscribed(topic)) {
            zeqac_echo_note(topic, payload, len);
        }
        // on_publish finds the size under this id: a payload of 10 bytes adds 10 here and takes 10
        // off there.
        g_mqtt.unacked[mid] = len;
        g_mqtt.unacked_bytes += len;
        update_backlog();
    }
    // The library may have kept part of the output, so the loop must watch for writability.
    update_write_interest();
}
