// What a message from the broker does: an "offline/<id>" notice removes
// that client from the registry; any other message with a payload becomes
// the input of a worker, {"topic": ..., "payload": ...}.
#ifndef ZEQAC_MESSAGE_H
#define ZEQAC_MESSAGE_H

#include <string>

#include "zeqac_registry.h"

#define ZEQAC_OFFLINE_PREFIX "offline/"

enum zeqac_message_kind {
    ZEQAC_MESSAGE_EMPTY,    // no payload: ignored
    ZEQAC_MESSAGE_OFFLINE,  // a client left (it is no longer in the registry)
    ZEQAC_MESSAGE_WORKER,   // *worker_input holds the worker's JSON text
    ZEQAC_MESSAGE_FAILED,   // the JSON text could not be built (logged)
};

// Applies the message to the registry or builds the worker's input. The
// payload may hold any bytes, NUL included; nothing of it is lost in the
// JSON text.
zeqac_message_kind zeqac_handle_message(zeqac_registry* reg, const char* topic, const void* payload,
                                        int payloadlen, std::string* worker_input);

#endif
