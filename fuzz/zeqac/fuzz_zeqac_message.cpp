// A message from the broker, as zeqac's message callback gets it: the
// input up to its first NUL byte is the topic, the rest the payload. The
// registry starts with a few clients. An empty payload changes nothing; an
// "offline/<id>" notice removes exactly the key of <id>; anything else
// leaves the registry alone and gives a worker input that parses back to
// the very topic and payload.
#include <json-c/json.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zeqac_message.h"
#include "zeqac_registry.h"

namespace {

const zeqac_registry kStart = {{{"aaaaaaaaaaaa", "A"}, {"offline/aaaa", "B"}, {"", "C"}, {"x", "D"}}};

bool member_is(json_object* obj, const char* key, const std::string& expected)
{
    json_object* value = nullptr;
    return json_object_object_get_ex(obj, key, &value) && json_object_is_type(value, json_type_string) &&
           std::string(json_object_get_string(value), static_cast<size_t>(json_object_get_string_len(value))) ==
               expected;
}

void check_worker_input(const std::string& input, const std::string& topic, const std::string& payload)
{
    json_object* obj = json_tokener_parse(input.c_str());
    bool ok = obj != nullptr && json_object_object_length(obj) == 2 && member_is(obj, "topic", topic) &&
              member_is(obj, "payload", payload);
    json_object_put(obj);
    if (!ok) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* text = reinterpret_cast<const char*>(data);
    size_t topic_len = size == 0 ? 0 : strnlen(text, size);
    std::string topic(text, topic_len);
    std::string payload = topic_len < size ? std::string(text + topic_len + 1, size - topic_len - 1) : "";

    zeqac_registry reg = kStart;
    std::string input;
    zeqac_message_kind kind =
        zeqac_handle_message(&reg, topic.c_str(), payload.data(), static_cast<int>(payload.size()), &input);

    zeqac_registry expected = kStart;
    const size_t prefix_len = strlen(ZEQAC_OFFLINE_PREFIX);
    if (payload.empty()) {
        if (kind != ZEQAC_MESSAGE_EMPTY) {
            abort();
        }
    } else if (topic.compare(0, prefix_len, ZEQAC_OFFLINE_PREFIX) == 0) {
        expected.clients.erase(zeqac_client_key(topic.c_str() + prefix_len));
        if (kind != ZEQAC_MESSAGE_OFFLINE) {
            abort();
        }
    } else {
        if (kind != ZEQAC_MESSAGE_WORKER) {
            abort();
        }
        check_worker_input(input, topic, payload);
    }
    if (reg.clients != expected.clients) {
        abort();
    }
    return 0;
}
