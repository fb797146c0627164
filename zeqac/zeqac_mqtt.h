// The broker connection: one libmosquitto client driven by the event loop
// (a socket watcher that asks for writability only while the library has
// output queued, and a maintenance timer that also reconnects), the
// subscriptions, incoming messages and publishing.
#ifndef ZEQAC_MQTT_H
#define ZEQAC_MQTT_H

#include <cstddef>
#include <string>

#include "zeqac_credentials.h"
#include "zeqac_registry.h"

enum zeqac_mqtt_status {
    ZEQAC_MQTT_DISCONNECTED = 0,
    ZEQAC_MQTT_CONNECTED = 1,
    ZEQAC_MQTT_CONNECTING = 2,  // socket open, broker's acknowledgement pending
};

struct zeqac_mqtt_settings {
    std::string host;
    int port;
    std::string client_id;
    zeqac_credentials credentials;
};

// Creates the client and connects; "offline/" messages prune `reg`. When
// the client cannot be created the agent runs on without MQTT. Needs the
// event loop.
void zeqac_mqtt_start(const zeqac_mqtt_settings& settings, zeqac_registry* reg);
// Disconnects and frees the client and the library.
void zeqac_mqtt_stop(void);

// "disconnected", "connected" or "connecting".
const char* zeqac_mqtt_status_name(void);
const std::string& zeqac_mqtt_broker(void);
int zeqac_mqtt_port(void);

// Publishes with QoS 1, not retained, when a client exists. A failure is
// logged, not returned: nobody waits for it.
void zeqac_mqtt_publish(const char* topic, const void* payload, size_t len);

#endif
