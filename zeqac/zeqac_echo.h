// Recognising zeqac's own publications when they come back, for brokers
// that speak MQTT 3.1.1 only (MQTT 5's no-local subscriptions keep them
// away otherwise): a worker that publishes on a topic zeqac subscribes to
// must not start itself again without end.
//
// The topic and payload of the most recent publications that match a
// subscription are kept (at most ZEQAC_ECHO_KEPT); a message equal to one
// of them is taken as its echo once.
#ifndef ZEQAC_ECHO_H
#define ZEQAC_ECHO_H

#include <cstddef>

enum { ZEQAC_ECHO_KEPT = 256 };

// Notes a publication that will come back.
void zeqac_echo_note(const char* topic, const void* payload, size_t len);
// True when the message is the echo of a noted publication (which is then
// forgotten).
bool zeqac_echo_take(const char* topic, const void* payload, size_t len);
// Forgets every noted publication (a new connection).
void zeqac_echo_clear(void);

#endif
