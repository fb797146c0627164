/*
 * Decides what an incoming broker message leads to: nothing, the removal of a client, or a JSON
 * text for a worker. zeqac_handle_message sorts out the empty and offline cases and leaves the
 * rest to build_worker_input, which checks the size before and after building the text. Starting
 * the worker is left to the caller, which goes by the returned kind.
 */
#include "zeqac_message.h"

#include <json-c/json.h>

#include <cstring>

#include "textesc.h"
#include "zeqac_log.h"
#include "zeqac_worker.h"

namespace {

// Adds a string member; the object takes the value, or it is freed.
bool add_string(json_object* obj, const char* key, const char* text, int len)
{
    json_object* value = json_object_new_string_len(text, len);
    if (value == nullptr) {
        return false;
    }
    if (json_object_object_add(obj, key, value) != 0) {
        json_object_put(value);
        return false;
    }
    return true;
}

// {"topic":"","payload":""} around the two texts.
constexpr size_t kJsonFrame = 24;

zeqac_message_kind build_worker_input(const char* topic, const void* payload, int payloadlen,
                                      std::string* worker_input)
{
    std::string shown = text_printable(topic);
    // Escaping only makes the text longer: what does not fit raw never fits.
    if (!zeqac_worker_input_fits(strlen(topic) + static_cast<size_t>(payloadlen) + kJsonFrame)) {
        zeqac_log(1, "message of %d bytes on %s is too large for a worker's argument, dropped", payloadlen,
                  shown.c_str());
        return ZEQAC_MESSAGE_FAILED;
    }
    json_object* obj = json_object_new_object();
    if (obj == nullptr) {
        zeqac_log(0, "json object error for (%s)", shown.c_str());
        return ZEQAC_MESSAGE_FAILED;
    }
    // Stays failed until the text is complete, so the error branches fall through to the one
    // release of obj.
    zeqac_message_kind kind = ZEQAC_MESSAGE_FAILED;
    if (!add_string(obj, "topic", topic, static_cast<int>(strlen(topic)))) {
        zeqac_log(0, "json msg topic %s error", shown.c_str());
    } else if (!add_string(obj, "payload", static_cast<const char*>(payload), payloadlen)) {
        zeqac_log(0, "json msg payload %s error", shown.c_str());
    } else {
        *worker_input = json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN);
        kind = ZEQAC_MESSAGE_WORKER;
        // Escaping can push a text over the limit that passed raw: a quote takes two bytes, and a
        // control byte such as 1 takes six.
        if (!zeqac_worker_input_fits(worker_input->size())) {
            zeqac_log(1, "message of %d bytes on %s is too large for a worker's argument once escaped, dropped",
                      payloadlen, shown.c_str());
            worker_input->clear();
            kind = ZEQAC_MESSAGE_FAILED;
        }
    }
    // This also frees the text json-c returned, which *worker_input has copied by now.
    json_object_put(obj);
    return kind;
}

}  // namespace

zeqac_message_kind zeqac_handle_message(zeqac_registry* reg, const char* topic, const void* payload,
                                        int payloadlen, std::string* worker_input)
{
    // Tested first, so an offline notice without a payload removes nobody.
    if (payload == nullptr || payloadlen <= 0) {
        zeqac_log(4, "message: %s (null)", text_printable(topic).c_str());
        return ZEQAC_MESSAGE_EMPTY;
    }
    const size_t prefix_len = strlen(ZEQAC_OFFLINE_PREFIX);
    if (strncmp(topic, ZEQAC_OFFLINE_PREFIX, prefix_len) == 0) {
        // "offline/ab12" removes client "ab12"; the payload is not read.
        zeqac_registry_remove(reg, topic + prefix_len);
        return ZEQAC_MESSAGE_OFFLINE;
    }
    return build_worker_input(topic, payload, payloadlen, worker_input);
}
