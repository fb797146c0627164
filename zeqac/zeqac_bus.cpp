#include "zeqac_bus.h"

#include <json-c/json.h>

#include <cstdio>
#include <string>

#include "bus.h"
#include "evloop.h"
#include "textesc.h"
#include "zeqac_log.h"
#include "zeqac_mqtt.h"
#include "zeqac_options.h"

namespace {

constexpr int kReconnectSeconds = 2;
// Topics are built in a buffer of this size; a longer one is refused
// rather than cut, so nothing is published under a wrong topic.
constexpr size_t kTopicSize = 256;

struct bus_state {
    bus_context* ctx = nullptr;
    evloop_timeout reconnect{};
};

bus_state g_bus;

zeqac_registry* registry_of(bus_object* obj)
{
    return static_cast<zeqac_registry*>(obj->data);
}

// The whole string, NUL bytes included.
std::string string_value(json_object* arg)
{
    return std::string(json_object_get_string(arg), static_cast<size_t>(json_object_get_string_len(arg)));
}

// Publishes the "msg" argument on prefix + name. BUS_STATUS_INVALID_ARGUMENT
// when the topic would not fit.
int publish_msg(const char* prefix, json_object* name, json_object* msg)
{
    char topic[kTopicSize];
    int n = snprintf(topic, sizeof(topic), "%s%s", prefix, json_object_get_string(name));
    if (n < 0 || static_cast<size_t>(n) >= sizeof(topic)) {
        zeqac_log(2, "topic %s... too long", text_printable(topic).c_str());
        return BUS_STATUS_INVALID_ARGUMENT;
    }
    zeqac_mqtt_publish(topic, json_object_get_string(msg), static_cast<size_t>(json_object_get_string_len(msg)));
    return BUS_STATUS_OK;
}

// "group", "id", "msg"; the index of each in the argument array.
enum { PUB_GROUP, PUB_ID, PUB_MSG };

constexpr bus_arg_policy kPubPolicy[] = {
    {"group", BUS_ARG_STRING, false},
    {"id", BUS_ARG_STRING, true},
    {"msg", BUS_ARG_STRING, true},
};

constexpr bus_arg_policy kPubGroupPolicy[] = {
    {"group", BUS_ARG_STRING, true},
    {"id", BUS_ARG_STRING, false},
    {"msg", BUS_ARG_STRING, true},
};

int handle_pub(bus_context*, bus_object*, bus_request*, const char*, json_object* const* args)
{
    return publish_msg("rpc/", args[PUB_ID], args[PUB_MSG]);
}

int handle_pub_group(bus_context*, bus_object*, bus_request*, const char*, json_object* const* args)
{
    return publish_msg("broadcast/rpc/", args[PUB_GROUP], args[PUB_MSG]);
}

enum { CLIENT_ID, CLIENT_INFO };

constexpr bus_arg_policy kUpdateClientPolicy[] = {
    {"id", BUS_ARG_STRING, true},
    {"info", BUS_ARG_STRING, true},
};

constexpr bus_arg_policy kDelClientPolicy[] = {
    {"id", BUS_ARG_STRING, true},
    {"info", BUS_ARG_STRING, false},
};

int handle_update_client(bus_context*, bus_object* obj, bus_request*, const char*, json_object* const* args)
{
    zeqac_registry_update(registry_of(obj), json_object_get_string(args[CLIENT_ID]),
                          string_value(args[CLIENT_INFO]));
    return BUS_STATUS_OK;
}

int handle_del_client(bus_context*, bus_object* obj, bus_request*, const char*, json_object* const* args)
{
    zeqac_registry_remove(registry_of(obj), json_object_get_string(args[CLIENT_ID]));
    return BUS_STATUS_OK;
}

// Sends `reply` and releases it.
int answer(bus_context* ctx, bus_request* req, json_object* reply)
{
    int status = bus_send_reply(ctx, req, reply);
    json_object_put(reply);
    return status;
}

int handle_info(bus_context* ctx, bus_object*, bus_request* req, const char*, json_object* const*)
{
    json_object* reply = json_object_new_object();
    json_object_object_add(reply, "broker", json_object_new_string(zeqac_mqtt_broker().c_str()));
    json_object_object_add(reply, "port", json_object_new_int(zeqac_mqtt_port()));
    json_object_object_add(reply, "status", json_object_new_string(zeqac_mqtt_status_name()));
    json_object_object_add(reply, "version", json_object_new_string(ZEQAC_VERSION));
    return answer(ctx, req, reply);
}

json_object* client_table(int index, const std::string& id, const std::string& info)
{
    json_object* entry = json_object_new_object();
    json_object_object_add(entry, "index", json_object_new_int(index));
    json_object_object_add(entry, "id", json_object_new_string_len(id.data(), static_cast<int>(id.size())));
    // Clients carry no online time; the field stays for readers that expect it.
    json_object_object_add(entry, "online", json_object_new_int(0));
    json_object_object_add(entry, "info", json_object_new_string_len(info.data(), static_cast<int>(info.size())));
    return entry;
}

int handle_get_client(bus_context* ctx, bus_object* obj, bus_request* req, const char*, json_object* const*)
{
    const zeqac_registry* reg = registry_of(obj);
    json_object* reply = json_object_new_object();
    json_object_object_add(reply, "count", json_object_new_int(static_cast<int>(reg->clients.size())));
    if (!reg->clients.empty()) {
        json_object* list = json_object_new_array();
        int index = 0;
        for (const auto& [id, info] : reg->clients) {
            json_object_array_add(list, client_table(index++, id, info));
        }
        json_object_object_add(reply, "client", list);
    }
    return answer(ctx, req, reply);
}

constexpr bus_arg_policy kLogPolicy[] = {
    {"level", BUS_ARG_INT32, true},
};

int handle_log(bus_context*, bus_object*, bus_request*, const char*, json_object* const* args)
{
    zeqac_log_set_level(json_object_get_int(args[0]));
    return BUS_STATUS_OK;
}

template <size_t N>
constexpr size_t count_of(const bus_arg_policy (&)[N])
{
    return N;
}

const bus_method kMethods[] = {
    {"pub", handle_pub, kPubPolicy, count_of(kPubPolicy)},
    {"pub_group", handle_pub_group, kPubGroupPolicy, count_of(kPubGroupPolicy)},
    {"update_client", handle_update_client, kUpdateClientPolicy, count_of(kUpdateClientPolicy)},
    {"del_client", handle_del_client, kDelClientPolicy, count_of(kDelClientPolicy)},
    {"info", handle_info, nullptr, 0},
    {"get_client", handle_get_client, nullptr, 0},
    {"log", handle_log, kLogPolicy, count_of(kLogPolicy)},
};

bus_object g_object = {"zeqac", kMethods, sizeof(kMethods) / sizeof(kMethods[0]), nullptr, 0, nullptr};

void try_reconnect()
{
    if (bus_reconnect(g_bus.ctx, nullptr) != BUS_STATUS_OK) {
        zeqac_log(0, "failed to reconnect, trying again in %d seconds\n", kReconnectSeconds);
        evloop_timeout_set(&g_bus.reconnect, kReconnectSeconds * 1000);
        return;
    }
    zeqac_log(0, "reconnected to ubus, new id: %08x\n", bus_local_id(g_bus.ctx));
}

void on_reconnect_timer(evloop_timeout*)
{
    try_reconnect();
}

void on_connection_lost(bus_context*)
{
    try_reconnect();
}

}  // namespace

void zeqac_bus_start(zeqac_registry* reg)
{
    g_object.data = reg;
    g_bus.reconnect.cb = on_reconnect_timer;
    g_bus.ctx = bus_connect(nullptr);
    if (g_bus.ctx == nullptr) {
        zeqac_log(0, "Failed to connect to ubus\n");
        return;
    }
    bus_set_connection_lost(g_bus.ctx, on_connection_lost);
    bus_attach_loop(g_bus.ctx);
    int status = bus_add_object(g_bus.ctx, &g_object);
    if (status != BUS_STATUS_OK) {
        zeqac_log(0, "Failed to add zeqac mqtt: %s\n", bus_strerror(status));
        return;
    }
    zeqac_log(2, "bus object zeqac added (id %08x)", g_object.id);
}

void zeqac_bus_stop(void)
{
    evloop_timeout_cancel(&g_bus.reconnect);
    if (g_bus.ctx != nullptr) {
        bus_free(g_bus.ctx);
        g_bus.ctx = nullptr;
    }
}
