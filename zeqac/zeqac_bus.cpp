/*
 * Offers the agent's functions to local programs as methods of one ubus object. A call arrives
 * through kMethods at its handler; those that take arguments check them with parse_args and answer
 * with an invalid-argument status when a required one is missing, then publish through the MQTT
 * side, change the registry or set the log level. The two query methods build their answer in the
 * shared g_reply. zeqac_bus_start has to store the registry before it registers the object,
 * because the handlers use it without a check.
 */
#include "zeqac_bus.h"

#include <cstdio>
#include <initializer_list>
#include <string>

#include "textesc.h"
#include "ubuslink.h"
#include "zeqac_log.h"
#include "zeqac_mqtt.h"
#include "zeqac_options.h"

namespace {

// Topics are built in a buffer of this size: at most 255 characters, a
// longer one is cut (and the cut logged).
constexpr size_t kTopicSize = 256;

ubuslink g_link;
zeqac_registry* g_registry = nullptr;
// Reused by info and get_client: each starts it afresh with blob_buf_init, and zeqac_bus_stop
// frees it.
blob_buf g_reply;

// The whole string, NUL bytes included (blobmsg ends it with one more).
std::string string_value(blob_attr* arg)
{
    // The data length counts the ending NUL: "abc" has length 4 and gives 3 characters.
    return std::string(blobmsg_get_string(arg), blobmsg_data_len(arg) - 1);
}

// Publishes the "msg" argument on prefix + name.
int publish_msg(const char* prefix, blob_attr* name, blob_attr* msg)
{
    char topic[kTopicSize];
    // snprintf returns the length the full topic needs: "rpc/" and an id of 252 characters make
    // 256, so the last character is cut and 255 remain.
    int n = snprintf(topic, sizeof(topic), "%s%s", prefix, blobmsg_get_string(name));
    if (n >= static_cast<int>(sizeof(topic))) {
        zeqac_log(2, "topic %s... of %d characters cut to %zu", text_printable(topic).c_str(), n,
                  sizeof(topic) - 1);
    }
    // The payload goes out with its length, so NUL bytes inside it are published too; the ending
    // one is left off.
    zeqac_mqtt_publish(topic, blobmsg_get_string(msg), blobmsg_data_len(msg) - 1);
    return UBUS_STATUS_OK;
}

// Parses the call's arguments into tb by the method's policy: false when
// one the handler needs is missing or of another type (blobmsg_parse leaves
// those out).
template <size_t N>
bool parse_args(const blobmsg_policy (&policy)[N], blob_attr* msg, blob_attr* (&tb)[N],
                std::initializer_list<int> required)
{
    // blobmsg_parse clears the whole tb array first, so an entry that is not filled in reads as
    // nullptr below.
    blobmsg_parse(policy, N, tb, blob_data(msg), blob_len(msg));
    for (int i : required) {
        if (tb[i] == nullptr) {
            return false;
        }
    }
    return true;
}

// "group", "id", "msg"; the index of each in the argument array.
enum { PUB_GROUP, PUB_ID, PUB_MSG, PUB_MAX };

// Serves both publishing methods; the handler's required list decides whether the id or the group
// must be there, and the other one is ignored.
const blobmsg_policy kPubPolicy[PUB_MAX] = {
    {"group", BLOBMSG_TYPE_STRING},
    {"id", BLOBMSG_TYPE_STRING},
    {"msg", BLOBMSG_TYPE_STRING},
};

int handle_pub(ubus_context*, ubus_object*, ubus_request_data*, const char*, blob_attr* msg)
{
    blob_attr* tb[PUB_MAX];
    if (!parse_args(kPubPolicy, msg, tb, {PUB_ID, PUB_MSG})) {
        return UBUS_STATUS_INVALID_ARGUMENT;
    }
    return publish_msg("rpc/", tb[PUB_ID], tb[PUB_MSG]);
}

int handle_pub_group(ubus_context*, ubus_object*, ubus_request_data*, const char*, blob_attr* msg)
{
    blob_attr* tb[PUB_MAX];
    if (!parse_args(kPubPolicy, msg, tb, {PUB_GROUP, PUB_MSG})) {
        return UBUS_STATUS_INVALID_ARGUMENT;
    }
    return publish_msg("broadcast/rpc/", tb[PUB_GROUP], tb[PUB_MSG]);
}

enum { CLIENT_ID, CLIENT_INFO, CLIENT_MAX };

const blobmsg_policy kClientPolicy[CLIENT_MAX] = {
    {"id", BLOBMSG_TYPE_STRING},
    {"info", BLOBMSG_TYPE_STRING},
};

int handle_update_client(ubus_context*, ubus_object*, ubus_request_data*, const char*, blob_attr* msg)
{
    blob_attr* tb[CLIENT_MAX];
    if (!parse_args(kClientPolicy, msg, tb, {CLIENT_ID, CLIENT_INFO})) {
        return UBUS_STATUS_INVALID_ARGUMENT;
    }
    // The id ends at its first NUL byte, while string_value keeps the info whole.
    zeqac_registry_update(g_registry, blobmsg_get_string(tb[CLIENT_ID]), string_value(tb[CLIENT_INFO]));
    return UBUS_STATUS_OK;
}

int handle_del_client(ubus_context*, ubus_object*, ubus_request_data*, const char*, blob_attr* msg)
{
    blob_attr* tb[CLIENT_MAX];
    if (!parse_args(kClientPolicy, msg, tb, {CLIENT_ID})) {
        return UBUS_STATUS_INVALID_ARGUMENT;
    }
    zeqac_registry_remove(g_registry, blobmsg_get_string(tb[CLIENT_ID]));
    return UBUS_STATUS_OK;
}

int handle_info(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*)
{
    blob_buf_init(&g_reply, 0);
    blobmsg_add_string(&g_reply, "broker", zeqac_mqtt_broker().c_str());
    blobmsg_add_u32(&g_reply, "port", static_cast<uint32_t>(zeqac_mqtt_port()));
    blobmsg_add_string(&g_reply, "status", zeqac_mqtt_status_name());
    blobmsg_add_string(&g_reply, "version", ZEQAC_VERSION);
    return ubus_send_reply(ctx, req, g_reply.head);
}

// Adds one unnamed table to the array that get_client has open. The index is just the position in
// this reply and may shift when clients come or go.
void add_client_table(int index, const std::string& id, const std::string& info)
{
    void* entry = blobmsg_open_table(&g_reply, nullptr);
    blobmsg_add_u32(&g_reply, "index", static_cast<uint32_t>(index));
    blobmsg_add_string(&g_reply, "id", id.c_str());
    // Clients carry no online time; the field stays for readers that expect it.
    blobmsg_add_u32(&g_reply, "online", 0);
    blobmsg_add_string(&g_reply, "info", info.c_str());
    blobmsg_close_table(&g_reply, entry);
}

int handle_get_client(ubus_context* ctx, ubus_object*, ubus_request_data* req, const char*, blob_attr*)
{
    blob_buf_init(&g_reply, 0);
    blobmsg_add_u32(&g_reply, "count", static_cast<uint32_t>(g_registry->clients.size()));
    // With no clients the reply is the count 0 alone, without a "client" array.
    if (!g_registry->clients.empty()) {
        void* list = blobmsg_open_array(&g_reply, "client");
        int index = 0;
        for (const auto& [id, info] : g_registry->clients) {
            add_client_table(index++, id, info);
        }
        blobmsg_close_array(&g_reply, list);
    }
    return ubus_send_reply(ctx, req, g_reply.head);
}

enum { LOG_LEVEL, LOG_MAX };

const blobmsg_policy kLogPolicy[LOG_MAX] = {
    {"level", BLOBMSG_TYPE_INT32},
};

int handle_log(ubus_context*, ubus_object*, ubus_request_data*, const char*, blob_attr* msg)
{
    blob_attr* tb[LOG_MAX];
    if (!parse_args(kLogPolicy, msg, tb, {LOG_LEVEL})) {
        return UBUS_STATUS_INVALID_ARGUMENT;
    }
    // The cast brings the sign back: -1 travels as 4294967295, becomes -1 again and is set as the
    // highest level.
    zeqac_log_set_level(static_cast<int32_t>(blobmsg_get_u32(tb[LOG_LEVEL])));
    return UBUS_STATUS_OK;
}

const ubus_method kMethods[] = {
    UBUS_METHOD("pub", handle_pub, kPubPolicy),
    UBUS_METHOD("pub_group", handle_pub_group, kPubPolicy),
    UBUS_METHOD("update_client", handle_update_client, kClientPolicy),
    UBUS_METHOD("del_client", handle_del_client, kClientPolicy),
    UBUS_METHOD_NOARG("info", handle_info),
    UBUS_METHOD_NOARG("get_client", handle_get_client),
    UBUS_METHOD("log", handle_log, kLogPolicy),
};

ubus_object_type g_type = UBUS_OBJECT_TYPE("zeqac", kMethods);
ubus_object g_object{};

// Passes ubuslink's lines on as an argument, so a percent sign in them is not taken for a format.
void say_line(const char* line)
{
    zeqac_log(0, "%s", line);
}

}  // namespace

void zeqac_bus_start(zeqac_registry* reg)
{
    g_registry = reg;
    if (ubuslink_connect(&g_link, say_line) != 0) {
        return;
    }
    g_object.name = "zeqac";
    g_object.type = &g_type;
    g_object.methods = kMethods;
    g_object.n_methods = ARRAY_SIZE(kMethods);
    // The bus refers to this object from here on, so it and its type and method tables have static
    // storage.
    int status = ubus_add_object(&g_link.ctx, &g_object);
    if (status != UBUS_STATUS_OK) {
        zeqac_log(0, "Failed to add zeqac mqtt: %s\n", ubus_strerror(status));
        return;
    }
    zeqac_log(2, "bus object zeqac added (id %08x)", g_object.id);
}

void zeqac_bus_stop(void)
{
    ubuslink_close(&g_link);
    blob_buf_free(&g_reply);
}
