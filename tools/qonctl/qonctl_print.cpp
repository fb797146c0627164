/*
 * Writes a decoded reply as text or as a single line of JSON. Both printers choose their content
 * by msg_type, which is the request's type plus one: a ranked reply gives its channels and access
 * points, a state reply its state. For other types the text form prints the status in words, while
 * the JSON form carries the status for every type. The status table also supplies the exit status
 * that goes with each reply status.
 */
#include "qonctl_print.h"

#include <json-c/json.h>

#include "textesc.h"
#include "wire.h"

namespace {

// Each row holds the status in the reply, the exit status and the words. The first two differ for
// 255, which becomes 6, and exit statuses 2, 8 and 9 stay free for qonctl's own failures.
constexpr qonctl_status_info STATUSES[] = {
    {0, 0, "success"},
    {1, 1, "a scan for that band is in progress"},
    {3, 3, "invalid request"},
    {4, 4, "the scan job was cancelled"},
    {5, 5, "the SSID was not found in the scan results"},
    {255, 6, "failure"},
};
// The 0 here is only a filler, not the status received; take the real number from the reply, as
// the JSON printer does.
constexpr qonctl_status_info UNKNOWN_STATUS = {0, 7, "unknown status"};

const char* state_text(uint8_t state)
{
    static const char* const texts[] = {"not yet running", "idle", "spectral scan in progress",
                                        "802.11 scan in progress"};
    // The state comes from the reply, so it is checked against the table's size: 3 is the last
    // known one and 4 gives "unknown".
    return state < sizeof(texts) / sizeof(texts[0]) ? texts[state] : "unknown";
}

std::string ssid_text(const qonctl_ap& ap)
{
    return text_printable(reinterpret_cast<const char*>(ap.ssid), ap.ssid_len);
}

std::string bssid_text(const uint8_t* bssid)
{
    std::string out;
    for (size_t i = 0; i < QONCTL_BSSID_LEN; i++) {
        // A colon goes before every byte but the first, so 0x12 0x34 becomes 12:34.
        out += (i > 0 ? ":" : "") + wire_to_hex(bssid + i, 1);
    }
    return out;
}

// One line per AP record, the channel and its usability on the first.
void print_ranked_table(FILE* out, const qonctl_reply& reply)
{
    fprintf(out, "%-7s  %-9s  %-32s  %-17s  %s\n", "CHANNEL", "USABILITY", "SSID", "BSSID", "RSSI");
    for (const qonctl_ranked_entry& entry : reply.entries) {
        // The loop below prints nothing for a channel without APs, so such a channel gets its line
        // here.
        if (entry.aps.empty()) {
            fprintf(out, "%-7u  %u\n", entry.channel, entry.usability);
        }
        for (size_t i = 0; i < entry.aps.size(); i++) {
            const qonctl_ap& ap = entry.aps[i];
            if (i == 0) {
                fprintf(out, "%-7u  %-9u", entry.channel, entry.usability);
            } else {
                // The 18 blanks stand for the two columns left out, 7 + 2 + 9, and keep the SSID
                // under its heading.
                fprintf(out, "%18s", "");
            }
            // The widths are minimums: an SSID made longer than 32 characters by escaping is
            // printed whole and pushes the rest of its line to the right.
            fprintf(out, "  %-32s  %-17s  %d\n", ssid_text(ap).c_str(), bssid_text(ap.bssid).c_str(),
                    ap.rssi);
        }
    }
}

// The caller owns the object returned until it adds it to a parent.
json_object* ap_json(const qonctl_ap& ap)
{
    json_object* o = json_object_new_object();
    json_object_object_add(o, "ssid", json_object_new_string(ssid_text(ap).c_str()));
    // The hex form gives a script the bytes themselves, without having to undo the escaping of
    // "ssid".
    json_object_object_add(o, "ssid_hex", json_object_new_string(wire_to_hex(ap.ssid, ap.ssid_len).c_str()));
    json_object_object_add(o, "bssid", json_object_new_string(bssid_text(ap.bssid).c_str()));
    json_object_object_add(o, "rssi", json_object_new_int(ap.rssi));
    return o;
}

json_object* entries_json(const qonctl_reply& reply)
{
    json_object* channels = json_object_new_array();
    for (const qonctl_ranked_entry& entry : reply.entries) {
        json_object* e = json_object_new_object();
        json_object_object_add(e, "channel", json_object_new_int(entry.channel));
        json_object_object_add(e, "usability", json_object_new_int(entry.usability));
        json_object* aps = json_object_new_array();
        for (const qonctl_ap& ap : entry.aps) {
            json_object_array_add(aps, ap_json(ap));
        }
        // Adding hands the reference over to the parent, so neither aps nor e is released here.
        json_object_object_add(e, "aps", aps);
        json_object_array_add(channels, e);
    }
    return channels;
}

}  // namespace

// The reference points into static tables and stays valid for the whole run.
const qonctl_status_info& qonctl_status(uint8_t status)
{
    for (const qonctl_status_info& s : STATUSES) {
        if (s.status == status) {
            return s;
        }
    }
    return UNKNOWN_STATUS;
}

void qonctl_print_text(FILE* out, const qonctl_reply& reply)
{
    if (reply.msg_type == QONCTL_GET_RANKED_REQ + 1) {
        print_ranked_table(out, reply);
    } else if (reply.msg_type == QONCTL_GET_STATE_REQ + 1) {
        fprintf(out, "state %u (%s)\n", reply.state, state_text(reply.state));
    } else {
        fprintf(out, "%s\n", qonctl_status(reply.status).text);
    }
}

void qonctl_print_json(FILE* out, const char* command, const qonctl_reply& reply)
{
    json_object* o = json_object_new_object();
    json_object_object_add(o, "command", json_object_new_string(command));
    json_object_object_add(o, "transaction_id", json_object_new_int(reply.transaction_id));
    json_object_object_add(o, "status", json_object_new_int(reply.status));
    json_object_object_add(o, "status_text", json_object_new_string(qonctl_status(reply.status).text));
    if (reply.msg_type == QONCTL_GET_STATE_REQ + 1) {
        json_object_object_add(o, "state", json_object_new_int(reply.state));
        json_object_object_add(o, "state_text", json_object_new_string(state_text(reply.state)));
    } else if (reply.msg_type == QONCTL_GET_RANKED_REQ + 1) {
        json_object_object_add(o, "channels", entries_json(reply));
    }
    // The string belongs to o, so it must be printed before o is released; that one release frees
    // the whole tree.
    fprintf(out, "%s\n", json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE));
    json_object_put(o);
}
