// Driver faults on purpose, so that the programs' handling of a driver that
// misbehaves can be tried: which request a fault takes, and what it does to
// the request's answer.
#include "sim_fault.h"

#include <linux/wireless.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "sim.h"
#include "sim_attrs.h"
#include "wire.h"

namespace wifisim {

namespace {

using json = nlohmann::json;

// What fault_ctl returns when the words do not make a valid fault.
constexpr int STATUS_USAGE = 2;
constexpr int EXIT_STATUS = 3;
// Bounds the descriptors that silent faults can tie up; see fault_hold.
constexpr size_t MAX_HELD = 64;
constexpr size_t OVERSIZE_BYTES = 256;
constexpr uint32_t SUBCMD_VENDOR_SCAN = 106;
// "Never" within any run: a day ahead, which still fits the poll time-out.
constexpr int64_t NEVER_MS = 24LL * 3600 * 1000;

// Both directions use this table: kind_of reads names, fault_name writes them. A new kind needs a
// row here.
const std::pair<fault_kind, const char*> kind_names[] = {
    {fault_kind::silent, "silent"},         {fault_kind::error, "error"},
    {fault_kind::truncate, "truncate"},     {fault_kind::oversize, "oversize"},
    {fault_kind::endless_scan, "endless-scan"}, {fault_kind::exit, "exit"},
};

const char* const target_kinds[] = {"any", "ioctl", "nl80211", "ctrl", "vendor"};

bool kind_of(const std::string& name, fault_kind* out)
{
    for (const auto& [kind, text] : kind_names) {
        if (name == text) {
            *out = kind;
            return true;
        }
    }
    return false;
}

bool known_target(const std::string& on)
{
    for (const char* k : target_kinds) {
        if (on == k) {
            return true;
        }
    }
    return false;
}

// A request number as a JSON integer or as decimal / "0x..." text.
bool number_of(const json& v, int64_t* out)
{
    // Checked on 64 bits, so a number that does not fit 32 bits is refused instead of cut.
    if (v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= UINT32_MAX) {
        *out = v.get<int64_t>();
        return true;
    }
    // The text form also serves words_to_json, which passes the request on as the word typed. An
    // empty text is refused here because strtoull would stop at its end and yield 0.
    if (!v.is_string() || v.get_ref<const std::string&>().empty()) {
        return false;
    }
    const std::string& text = v.get_ref<const std::string&>();
    char* end = nullptr;
    // Base 0 picks the base from the prefix: "0x10" is 16, and "010" is octal 8.
    unsigned long long n = strtoull(text.c_str(), &end, 0);
    // strtoull accepts a minus sign and wraps the value, hence the separate test. A number too
    // large for it comes back as the maximum and fails the range check.
    if (*end != '\0' || text[0] == '-' || n > UINT32_MAX) {
        return false;
    }
    *out = static_cast<int64_t>(n);
    return true;
}

// One fault from its JSON form; "" or what is wrong.
std::string fault_from_json(const json& v, fault* f)
{
    // Messages begin with the key at fault, so that fault_load_scene can put "scene.faults[2]." in
    // front. On a mistake *f may be partly filled, and the callers drop it.
    if (!v.is_object()) {
        return "must be an object";
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& key = it.key();
        if (key != "fault" && key != "errno" && key != "on" && key != "request" && key != "count") {
            return "unknown key \"" + key + "\"";
        }
    }
    if (!v.contains("fault") || !v["fault"].is_string() || !kind_of(v["fault"].get<std::string>(), &f->kind)) {
        return "fault: must be silent, error, truncate, oversize, endless-scan or exit";
    }
    if (f->kind == fault_kind::error) {
        // Zero is not allowed, because an ioctl answer with error 0 counts as a success.
        if (!v.contains("errno") || !v["errno"].is_number_integer() || v["errno"].get<int64_t>() < 1 ||
            v["errno"].get<int64_t>() > 4095) {
            return "errno: an error fault needs an errno from 1 to 4095";
        }
        f->err = v["errno"].get<int>();
    } else if (v.contains("errno")) {
        return "errno: only an error fault has one";
    }
    if (v.contains("on") && (!v["on"].is_string() || !known_target(v["on"].get<std::string>()))) {
        return "on: must be any, ioctl, nl80211, ctrl or vendor";
    }
    f->on = v.value("on", std::string("any"));
    if (v.contains("request")) {
        if (!number_of(v["request"], &f->request)) {
            return "request: must be a number from 0 to 4294967295";
        }
        // A number means something different to each kind of request, so it cannot be matched
        // without knowing which kind is meant.
        if (f->on == "any") {
            return "request: needs \"on\" (ioctl, nl80211, ctrl or vendor)";
        }
    }
    if (v.contains("count")) {
        // Zero must be kept out: fault_take counts down only from values above 0, so a fault with
        // 0 left would go on taking requests without end.
        if (!v["count"].is_number_integer() || v["count"].get<int64_t>() < 1) {
            return "count: must be a positive integer";
        }
        f->left = v["count"].get<int64_t>();
    }
    return "";
}

json fault_to_json(const fault& f)
{
    // The "hits" key is for display only; fault_from_json refuses it, so this output cannot be fed
    // back as it is.
    json j = {{"fault", fault_name(f.kind)}, {"on", f.on}, {"hits", f.hits}};
    if (f.kind == fault_kind::error) {
        j["errno"] = f.err;
    }
    if (f.request >= 0) {
        j["request"] = f.request;
    }
    // Shows the requests still to take, not the count first given.
    if (f.left >= 0) {
        j["count"] = f.left;
    }
    return j;
}

bool is_scan_trigger(const fault_target& t)
{
    return (std::string(t.kind) == "ioctl" && t.number == SIOCSIWSCAN) || t.vendor_subcmd == SUBCMD_VENDOR_SCAN;
}

bool matches(const fault& f, const fault_target& t)
{
    bool vendor = t.vendor_subcmd >= 0;
    // A vendor request can be caught by its own kind or by "vendor". With "on" set to "vendor",
    // the request number is compared with the sub-command instead of the command.
    if (f.on != "any" && f.on != t.kind && !(f.on == "vendor" && vendor)) {
        return false;
    }
    int64_t number = f.on == "vendor" ? t.vendor_subcmd : t.number;
    if (f.request >= 0 && f.request != number) {
        return false;
    }
    // An endless-scan fault passes over requests that start no scan, so they neither use up its
    // count nor add a hit.
    return f.kind != fault_kind::endless_scan || is_scan_trigger(t);
}

// Whether the bytes are a nest: attributes end to end, one with a payload.
bool is_nest(const bytes& b)
{
    // A guess from the bytes alone. Demanding a payload keeps plain values out: the u32 value 4 is
    // 04 00 00 00, which reads as one empty attribute. The last attribute must be padded too: with
    // length 6 and no padding, at ends on 8 but the size is 6.
    size_t at = 0;
    bool payload = false;
    while (at < b.size()) {
        if (b.size() - at < 4) {
            return false;
        }
        size_t len = static_cast<size_t>(wire_get_le(b.data() + at, 2));
        if (len < 4 || len > b.size() - at) {
            return false;
        }
        payload = payload || len > 4;
        at += (len + 3) & ~size_t{3};
    }
    return payload && at == b.size();
}

bytes mangle(fault_kind kind, const bytes& attrs)
{
    bytes out;
    size_t at = 0;
    while (attrs.size() - at >= 4) {
        size_t len = static_cast<size_t>(wire_get_le(attrs.data() + at, 2));
        uint16_t type = static_cast<uint16_t>(wire_get_le(attrs.data() + at + 2, 2));
        if (len < 4 || len > attrs.size() - at) {
            break;
        }
        // The length includes the four header bytes, so the payload runs from at + 4 to at + len,
        // without the padding.
        bytes payload(attrs.begin() + static_cast<long>(at + 4), attrs.begin() + static_cast<long>(at + len));
        if (is_nest(payload)) {
            // A nest is rebuilt from its mangled children rather than cut itself, so the damage
            // lands in the innermost values and the structure around them can still be walked.
            payload = mangle(kind, payload);
        } else if (kind == fault_kind::truncate) {
            // Rounds down: a 6-byte address keeps 3 bytes, a single byte becomes an empty payload.
            payload.resize(payload.size() / 2);
        } else {
            payload.insert(payload.end(), OVERSIZE_BYTES, 0xff);
        }
        // Growing children can push a nest past the 16-bit length, which counts the header: 65531
        // + 4 = 65535 is the most.
        if (payload.size() + 4 > UINT16_MAX) {
            payload.resize(UINT16_MAX - 4);   // what one attribute can say
        }
        put_attr(&out, type, payload.data(), payload.size());
        at += (len + 3) & ~size_t{3};
    }
    return out;
}

// Ioctl buffers have no attributes to walk, so the whole buffer is cut or extended. Any kind but
// truncate extends, so callers must let only truncate and oversize through.
void mangle_bytes(fault_kind kind, bytes* b)
{
    if (kind == fault_kind::truncate) {
        b->resize(b->size() / 2);
    } else {
        b->insert(b->end(), OVERSIZE_BYTES, 0xff);
    }
}

// Ends every scan an endless-scan fault keeps running: the scan-done events
// go out now and wireless-extensions scans have results.
void end_endless_scans(sim* s)
{
    int64_t now = now_ms();
    for (pending_event& e : s->pending) {
        // Nothing marks a held scan except its end a day ahead. Half of that, 12 hours, tells it
        // from ordinary scans, which are taken to end much sooner.
        if (e.cookie != 0 && e.due_ms > now + NEVER_MS / 2) {
            e.due_ms = now;
        }
    }
    for (scene_radio& r : s->sc.radios) {
        if (r.scanning && r.scan_ends_ms > now + NEVER_MS / 2) {
            r.scan_ends_ms = now;
        }
    }
}

void clear_faults(sim* s)
{
    s->faults.list.clear();
    // The held connections are owned here. Closing them lets a waiting program see the end of its
    // connection, and emptying the list afterwards keeps a descriptor from being closed twice.
    for (int fd : s->faults.held) {
        close(fd);
    }
    s->faults.held.clear();
    end_endless_scans(s);
}

// The words of a fault (after "fault") as its JSON form:
// KIND [ERRNO] [ON [REQUEST]] [count N].
bool words_to_json(const std::vector<std::string>& w, json* out, std::string* error)
{
    // For example, "error 16 ioctl 0x10 count 2" gives fault "error", errno 16, on "ioctl",
    // request "0x10" and count 2. Only the shape is checked here; fault_from_json judges the
    // values.
    size_t at = 0;
    if (at >= w.size()) {
        *error = "a fault kind is missing";
        return false;
    }
    (*out)["fault"] = w[at++];
    if (w[0] == "error") {
        char* end = nullptr;
        long err = at < w.size() ? strtol(w[at].c_str(), &end, 10) : 0;
        // The size test must come first, since end is still null when the word is missing.
        if (at >= w.size() || *end != '\0') {
            *error = "an error fault needs an errno";
            return false;
        }
        (*out)["errno"] = err;
        at++;
    }
    // "count" acts as a keyword here, because the target and the request before it may both be
    // left out.
    if (at < w.size() && w[at] != "count") {
        (*out)["on"] = w[at++];
        if (at < w.size() && w[at] != "count") {
            (*out)["request"] = w[at++];
        }
    }
    if (at == w.size()) {
        return true;
    }
    char* end = nullptr;
    // Parsed only when exactly two words remain. Otherwise end stays null, so the next test covers
    // a wrong number of words as well as a bad number.
    long count = at + 2 == w.size() ? strtol(w[at + 1].c_str(), &end, 10) : 0;
    if (end == nullptr || *end != '\0') {
        *error = "count needs a number, and nothing follows it";
        return false;
    }
    (*out)["count"] = count;
    return true;
}

}  // namespace

std::string fault_name(fault_kind kind)
{
    for (const auto& [k, text] : kind_names) {
        if (k == kind) {
            return text;
        }
    }
    return "";
}

bool fault_load_scene(sim* s, const json& faults, std::string* error)
{
    if (!faults.is_array()) {
        *error = "scene.faults: must be an array";
        return false;
    }
    for (size_t i = 0; i < faults.size(); i++) {
        fault f;
        std::string what = fault_from_json(faults[i], &f);
        if (!what.empty()) {
            *error = "scene.faults[" + std::to_string(i) + "]." + what;
            return false;
        }
        // Entries before a wrong one stay in the list when this returns false. The scene's order
        // is kept, and it decides which fault wins.
        s->faults.list.push_back(f);
    }
    return true;
}

bool fault_take(sim* s, const fault_target& t, fault* out)
{
    std::vector<fault>& list = s->faults.list;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (!matches(*it, t)) {
            continue;
        }
        // The hit is counted before the copy, so *out includes this request, while its left is the
        // value before the countdown. The copy also outlives the erase below.
        it->hits++;
        *out = *it;
        // With count 2 the first request leaves 1, the second reaches 0 and removes the fault. A
        // limit of -1 is never touched.
        if (it->left > 0 && --it->left == 0) {
            list.erase(it);
        }
        return true;
    }
    return false;
}

bool fault_answers(const fault& f)
{
    return f.kind != fault_kind::silent && f.kind != fault_kind::exit;
}

void fault_exit(sim* /*s*/)
{
    // stderr is unbuffered, so the message gets out although _exit flushes no streams.
    fprintf(stderr, "wifisim: exiting in the middle of an exchange (exit fault)\n");
    _exit(EXIT_STATUS);
}

// Takes over the descriptor: ioctl_serve returns without closing it. At 64 held, the oldest is
// closed to make room.
void fault_hold(sim* s, int fd)
{
    std::vector<int>& held = s->faults.held;
    if (held.size() >= MAX_HELD) {
        close(held.front());
        held.erase(held.begin());
    }
    held.push_back(fd);
}

void fault_mangle_attrs(const fault& f, bytes* attrs)
{
    // Other kinds leave the attributes as they are, which also meets what mangle expects of its
    // kind.
    if (f.kind == fault_kind::truncate || f.kind == fault_kind::oversize) {
        *attrs = mangle(f.kind, *attrs);
    }
}

void fault_apply_ioctl(sim* s, const fault& f, const drvseam_ioctl_request& req, drvseam_ioctl_answer* ans)
{
    // Runs after the handler, so it overrides the end time the trigger set. A refused trigger is
    // left alone, or a scan already running would become endless.
    if (f.kind == fault_kind::endless_scan && ans->error == 0) {
        scene_radio* radio = nullptr;
        scene_vap* vap = nullptr;
        if (find_interface(s, std::string(req.ifname), &radio, &vap)) {
            radio->scan_ends_ms = now_ms() + NEVER_MS;
        }
        return;
    }
    if (f.kind != fault_kind::truncate && f.kind != fault_kind::oversize) {
        return;
    }
    // An answer without buffers has only its fixed part to get wrong.
    if (ans->bufs.empty()) {
        // This includes refusals, whose buffers ioctl_serve has already emptied. With buffers
        // present the fixed part stays intact, so only the data is wrong.
        mangle_bytes(f.kind, &ans->fixed);
    }
    for (bytes& b : ans->bufs) {
        mangle_bytes(f.kind, &b);
    }
}

void fault_hold_vendor_scans(sim* s, const fault& f, size_t first)
{
    if (f.kind != fault_kind::endless_scan) {
        return;
    }
    // Starting at first spares the events that were queued before this request. A cookie other
    // than 0 marks the ones to hold, the same test end_endless_scans uses to release them.
    for (size_t i = first; i < s->pending.size(); i++) {
        if (s->pending[i].cookie != 0) {
            s->pending[i].due_ms = now_ms() + NEVER_MS;
        }
    }
}

int fault_ctl(sim* s, const std::vector<std::string>& w, std::string* out)
{
    // "list" and "clear" count only as the sole word; anything else is read as a new fault, and no
    // words at all give the missing-kind message.
    if (w.size() == 1 && w[0] == "list") {
        json list = json::array();
        for (const fault& f : s->faults.list) {
            list.push_back(fault_to_json(f));
        }
        *out = list.dump() + "\n";
        return 0;
    }
    if (w.size() == 1 && w[0] == "clear") {
        clear_faults(s);
        return 0;
    }
    json j = json::object();
    std::string error;
    fault f;
    if (words_to_json(w, &j, &error)) {
        // Going through the JSON form holds typed faults to the same rules as the scene's.
        error = fault_from_json(j, &f);
    }
    if (!error.empty()) {
        *out = "wifisim: fault: " + error + "\n";
        return STATUS_USAGE;
    }
    // Added at the end, so an older fault that matches the same request still takes it first.
    s->faults.list.push_back(f);
    return 0;
}

uint32_t fault_previous_port(const std::string& dir)
{
    std::ifstream in(dir + "/port");
    unsigned long port = 0;
    // A missing or unreadable file fails the extraction and gives 0. A number beyond 32 bits also
    // gives 0 instead of being cut to a different port.
    if (!(in >> port) || port == 0 || port > UINT32_MAX) {
        return 0;
    }
    return static_cast<uint32_t>(port);
}

}  // namespace wifisim
