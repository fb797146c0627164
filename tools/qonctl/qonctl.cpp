// qonctl: a client of qon's port 8001 for people and scripts. One
// sub-command per request; the reply is shown as a table or, with --json,
// as one JSON object, and its status becomes the exit status.
#include <dirent.h>
#include <getopt.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ifname.h"
#include "qonctl_explain.h"
#include "qonctl_net.h"
#include "qonctl_print.h"
#include "qonctl_progress.h"
#include "qonctl_wire.h"
#include "wire.h"

namespace {

constexpr uint16_t DEFAULT_PORT = 8001;

// How long a reply may take: the daemon answers most requests at once;
// exclude and penalise first re-run the selection; a ranked request waits
// for the whole scan job (its 802.11 scan has a 30 s budget, then the
// selection runs; a spectral sweep dwells 4 s on channel 1 and 10 s on each
// other 2.4 GHz channel); a channel-set job expires 18 s after queueing.
// What a waiting client shows on a terminal: the 802.11 scan's budget, the
// sweep's dwell (4 s on channel 1, 10 s on each of channels 2..13) and the
// channel-set job's expiry.
constexpr int SCAN_BUDGET_S = 30;
// 124 s. With the 802.11 scan's budget a spectral ranked request may take 154 s.
constexpr int SWEEP_BUDGET_S = 4 + 12 * 10;
constexpr int CHANSET_BUDGET_S = 18;
constexpr int QUICK_MS = 5000;
constexpr int RESELECT_MS = 10000;
constexpr int RANKED_MS = 40000;
// Added to RANKED_MS, which makes 180 s for a spectral request against a budget of 154 s. The
// timeouts have to stay above the budgets, or qonctl gives up while the daemon is still at work.
constexpr int SPECTRAL_SWEEP_MS = 140000;
constexpr int CHANSET_MS = 25000;
constexpr uint8_t SCAN_SPECTRAL = 0x02;

// Filled by parse_args(); the values here stand for options not given. band and width hold codes
// and not GHz or MHz, so the two zeros mean 2.4 GHz and 20 MHz.
struct qonctl_args {
    std::string host = "127.0.0.1";
    uint16_t port = DEFAULT_PORT;
    bool tcp = false;
    bool json = false;
    int timeout_ms = 0;                  // 0: the command's own
    int transaction_id = -1;             // -1: chosen per run
    uint8_t band = 0;
    uint8_t width = 0;
    uint8_t scan_type = 1;
    uint8_t max_channels = 0;
    uint8_t max_aps = 0;
    std::string dump = QONCTL_DEFAULT_DUMP;
    std::string output;
    std::string vap;                     // --vap: the VAP that ranked or chanset names
    std::vector<std::string> words;      // after the sub-command's name
};

// What a sub-command asks: requests tried in turn while the daemon refuses
// them as invalid (ranked channels without a device name tries each VAP).
struct qonctl_job {
    // main() puts one request in with the id, band and width set. Most commands complete that one,
    // while prepare_ranked() replaces it by one for each VAP.
    std::vector<qonctl_request> attempts;
    int timeout_ms = QUICK_MS;
    std::string waiting_for;    // set: a progress line on a terminal while the reply is awaited
    int budget_s = 0;           // how long that is expected to take at most
};

const char* band_text(uint8_t band)
{
    static const char* const names[] = {"2.4 GHz", "5 GHz", "6 GHz"};
    return band < 3 ? names[band] : "?";
}

// ------------------------------------------------------ argument readers

bool read_number(const std::string& text, unsigned long max, unsigned long* out)
{
    // strtoul() would also take blanks and a sign and turn "-1" into a huge number, so anything
    // but digits is refused first.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    // strtoul() reports overflow through errno alone and does not clear it on success, so an old
    // error would look like a new one. The output is written even when the value turns out to
    // exceed max.
    errno = 0;
    *out = strtoul(text.c_str(), nullptr, 10);
    return errno == 0 && *out <= max;
}

// Leaves the output alone when the text is refused, so a default in it survives.
bool read_u8(const std::string& text, uint8_t* out)
{
    unsigned long v;
    if (!read_number(text, 255, &v)) {
        return false;
    }
    *out = static_cast<uint8_t>(v);
    return true;
}

struct named_value {
    const char* name;
    uint8_t value;
};

// Compares the whole text, so codes and names can share a table: for a band "2" is the code of 6
// GHz and "2.4" gives 0. Without a match the output is unchanged.
bool read_named(const std::string& text, const named_value* table, size_t count, uint8_t* out)
{
    for (size_t i = 0; i < count; i++) {
        if (text == table[i].name) {
            *out = table[i].value;
            return true;
        }
    }
    return false;
}

// Bands by their code or in GHz.
constexpr named_value BANDS[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"2.4", 0}, {"5", 1}, {"6", 2}};
// Widths by their code or in MHz.
constexpr named_value WIDTHS[] = {{"0", 0},  {"1", 1},   {"2", 2},   {"3", 3},     {"4", 4},     {"5", 5},
                                  {"6", 6},  {"7", 7},   {"20", 0},  {"40-", 1},   {"40+", 2},   {"40", 3},
                                  {"80", 4}, {"160", 5}, {"80+80", 6}, {"320", 7}};
// Scan types: bit 0 the 802.11 scan, bit 1 the spectral scan.
constexpr named_value SCAN_TYPES[] = {{"0", 0}, {"1", 1}, {"2", 2}, {"3", 3},
                                      {"none", 0}, {"wifi", 1}, {"spectral", 2}, {"both", 3}};

// An SSID as given, where \xHH stands for one byte (the form ranked prints).
bool read_ssid(const std::string& text, qonctl_request* req)
{
    std::string bytes;
    for (size_t i = 0; i < text.size(); i++) {
        // The test against the size makes sure that two characters follow the \x. "\x41b" becomes
        // "Ab": the byte takes four characters, three skipped here and one by the loop. A sequence
        // that is cut short or not hexadecimal is kept as it was typed.
        int byte = text.compare(i, 2, "\\x") == 0 && i + 3 < text.size() ? wire_hex_byte(&text[i + 2]) : -1;
        if (byte >= 0) {
            bytes += static_cast<char>(byte);
            i += 3;
        } else {
            bytes += text[i];
        }
    }
    // Checked after decoding, so an escape counts as the one byte it stands for.
    if (bytes.size() > QONCTL_SSID_LEN) {
        return false;
    }
    req->ssid_len = static_cast<uint8_t>(bytes.size());
    memcpy(req->ssid, bytes.data(), bytes.size());
    return true;
}

bool read_device_name(const std::string& text, qonctl_request* req)
{
    // The name is checked before anything is copied, so a refused one leaves the request as it
    // was.
    if (!ifname_is_valid(text.c_str())) {
        return false;
    }
    snprintf(req->device_name, sizeof(req->device_name), "%s", text.c_str());
    return true;
}

// VAP names of this device ("orv" or "wlan" and digits), in order: the
// interfaces of $WIFISIM_DIR/sys/class/net on the simulator.
std::vector<std::string> local_vap_names()
{
    const char* sim = getenv("WIFISIM_DIR");
    // An empty WIFISIM_DIR counts as not set. Otherwise the path would only by chance be the right
    // one.
    std::string dir = sim && *sim ? std::string(sim) + "/sys/class/net" : "/sys/class/net";
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        // A directory that cannot be opened gives an empty list, which prepare_ranked() reports as
        // no VAP found.
        return names;
    }
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        for (const char* prefix : {"orv", "wlan"}) {
            size_t n = strlen(prefix);
            // At least one digit must follow the prefix, so "orv" alone does not match, and the
            // length has to leave room for the terminating null in the request.
            if (name.size() > n && name.size() < QONCTL_NAME_LEN && name.compare(0, n, prefix) == 0 &&
                name.find_first_not_of("0123456789", n) == std::string::npos) {
                names.push_back(name);
            }
        }
    }
    closedir(d);
    // readdir() gives no fixed order. The sort is by character, so "orv10" is tried before "orv2".
    std::sort(names.begin(), names.end());
    return names;
}

// ------------------------------------------------------------ sub-commands

constexpr int USAGE = -1;

// The VAP names a command was given: its words and --vap's.
std::vector<std::string> given_vaps(const qonctl_args& args)
{
    // Words and --vap are counted together, so "chanset orv0 --vap orv1" yields two names and is
    // refused instead of one being ignored.
    std::vector<std::string> names = args.words;
    if (!args.vap.empty()) {
        names.push_back(args.vap);
    }
    return names;
}

// Like the other prepare functions it returns 0 or USAGE, and on USAGE main() prints the command's
// synopsis and sends nothing. The band is already in the request.
int prepare_state(const qonctl_args& args, qonctl_job* job)
{
    job->attempts[0].msg_type = QONCTL_GET_STATE_REQ;
    return args.words.empty() ? 0 : USAGE;
}

int prepare_mode(const qonctl_args& args, qonctl_job* job)
{
    qonctl_request& req = job->attempts[0];
    req.msg_type = QONCTL_SET_MODE_REQ;
    // The order of the tests matters: the first word is read only once it is known to exist, and
    // the range check needs the value just read.
    if (args.words.empty() || args.words.size() > 2 || !read_u8(args.words[0], &req.selection_mode) ||
        req.selection_mode > 3) {
        return USAGE;
    }
    return args.words.size() == 2 && !read_u8(args.words[1], &req.home_channel) ? USAGE : 0;
}

int prepare_ranked(const qonctl_args& args, qonctl_job* job)
{
    // A copy and not a reference, because the list it comes from is cleared below. It then serves
    // as the pattern for the request of each VAP.
    qonctl_request req = job->attempts[0];
    req.msg_type = QONCTL_GET_RANKED_REQ;
    req.scan_type = args.scan_type;
    req.max_channels = args.max_channels;
    req.max_aps = args.max_aps;
    // 40 s without a spectral scan and 180 s with one. The budget below, 30 or 154 s, is for the
    // progress line and does not end the wait.
    job->timeout_ms = RANKED_MS + (args.scan_type & SCAN_SPECTRAL ? SPECTRAL_SWEEP_MS : 0);
    job->waiting_for = std::string("qon scans and ranks the ") + band_text(args.band) + " channels";
    job->budget_s = SCAN_BUDGET_S + (args.scan_type & SCAN_SPECTRAL ? SWEEP_BUDGET_S : 0);
    job->attempts.clear();
    std::vector<std::string> names = given_vaps(args);
    if (names.size() > 1) {
        return USAGE;
    }
    if (names.empty()) {
        names = local_vap_names();
    }
    for (const std::string& name : names) {
        if (!read_device_name(name, &req)) {
            return USAGE;
        }
        job->attempts.push_back(req);
        // Each attempt has its own id: with --id 7 and three VAPs the requests carry 7, 8 and 9.
        req.transaction_id++;
    }
    // Happens only when no name was given and the device shows none. It also keeps an empty list
    // away from exchange_attempts().
    if (job->attempts.empty()) {
        fprintf(stderr, "qonctl: no VAP found on this device; name one\n");
        return USAGE;
    }
    return 0;
}

int prepare_exclude(const qonctl_args& args, qonctl_job* job)
{
    qonctl_request& req = job->attempts[0];
    req.msg_type = QONCTL_EXCLUDE_REQ;
    job->timeout_ms = RESELECT_MS;
    if (args.words.empty() || args.words.size() > 255) {
        return USAGE;
    }
    for (const std::string& word : args.words) {
        uint8_t channel;
        // One bad word refuses the whole command. Nothing has been sent at this point, so no part
        // of the list takes effect.
        if (!read_u8(word, &channel)) {
            return USAGE;
        }
        req.channels.push_back(channel);
    }
    return 0;
}

int prepare_penalize(const qonctl_args& args, qonctl_job* job)
{
    qonctl_request& req = job->attempts[0];
    req.msg_type = QONCTL_PENALIZE_REQ;
    job->timeout_ms = RESELECT_MS;
    unsigned long usability;
    // The SSID goes through read_ssid(), so \xHH works here. The limit of 65535 is what lets the
    // value below fit its 16 bits.
    if (args.words.size() != 2 || !read_ssid(args.words[0], &req) || !read_number(args.words[1], 65535, &usability)) {
        return USAGE;
    }
    req.baseline_usability = static_cast<uint16_t>(usability);
    return 0;
}

int prepare_cancel(const qonctl_args& args, qonctl_job* job)
{
    job->attempts[0].msg_type = QONCTL_CANCEL_SCAN_REQ;
    return args.words.empty() ? 0 : USAGE;
}

int prepare_chanset(const qonctl_args& args, qonctl_job* job)
{
    qonctl_request& req = job->attempts[0];
    req.msg_type = QONCTL_CHANNEL_SET_REQ;
    job->timeout_ms = CHANSET_MS;
    std::vector<std::string> names = given_vaps(args);
    // Built before the number of names is checked, so the list may still be empty here and
    // names[0] must not be read then.
    job->waiting_for = "qon selects and sets a channel for " + (names.empty() ? "" : names[0]);
    job->budget_s = CHANSET_BUDGET_S;
    return names.size() == 1 && read_device_name(names[0], &req) ? 0 : USAGE;
}

struct qonctl_command {
    const char* name;
    const char* synopsis;
    const char* help;
    // Completes the job from the words and options. Anything but 0 makes main() print the synopsis
    // and exit.
    int (*prepare)(const qonctl_args& args, qonctl_job* job);
    int (*run_local)(const qonctl_local_args& args) = nullptr;   // set: reads local files, asks no daemon
};

// explain and chart take no words: all they read is the dump.
int prepare_local(const qonctl_args& args, qonctl_job*)
{
    return args.words.empty() ? 0 : USAGE;
}

// find_command() and usage() both read this table, so a new command needs a row and its prepare
// function. Rows that end with prepare leave run_local null and go to the daemon.
constexpr qonctl_command COMMANDS[] = {
    {"state", "", "the daemon's state for the band", prepare_state},
    {"mode", "MODE [HOME]", "set the selection mode (0..3) and home channel (0 = none) for the band and width",
     prepare_mode},
    {"ranked", "[IFNAME | --vap IFNAME] [--scan TYPE] [--max-channels N] [--max-aps N]",
     "scan and rank the band's channels (IFNAME: a VAP of its radio; without one, each VAP is tried)",
     prepare_ranked},
    {"exclude", "CHANNEL...", "exclude channels from the selection", prepare_exclude},
    {"penalize", "SSID USABILITY", "cap the usability of the channels of the BSSs named SSID (\\xHH for a byte)",
     prepare_penalize},
    {"cancel", "", "cancel the band's scan job", prepare_cancel},
    {"chanset", "IFNAME | --vap IFNAME", "select and set a channel for the radio of IFNAME", prepare_chanset},
    {"explain", "[--dump FILE]", "why the band's last selection chose its channel, from qon's selection dump",
     prepare_local, qonctl_explain_command},
    {"chart", "-o FILE.svg [--dump FILE]", "an SVG bar chart of the band's last selection", prepare_local,
     qonctl_chart_command},
};

void usage(FILE* out)
{
    fprintf(out,
            "usage: qonctl [--host HOST] [--port PORT] [--tcp] [--json] [--timeout SECONDS] [--id N]\n"
            "              [--band 0|1|2|2.4|5|6] [--width 20|40-|40+|40|80|160|80+80|320] COMMAND ...\n"
            "commands:\n");
    for (const qonctl_command& c : COMMANDS) {
        fprintf(out, "  %s%s%s\n      %s\n", c.name, *c.synopsis ? " " : "", c.synopsis, c.help);
    }
    fprintf(out, "scan TYPE: none, wifi (default), spectral, both, or 0..3\n");
}

const qonctl_command* find_command(const std::string& name)
{
    for (const qonctl_command& c : COMMANDS) {
        if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

// ------------------------------------------------------------------ main

enum option_id { OPT_HOST = 1, OPT_PORT, OPT_TCP, OPT_JSON, OPT_TIMEOUT, OPT_ID, OPT_BAND, OPT_WIDTH,
                 OPT_SCAN, OPT_MAX_CHANNELS, OPT_MAX_APS, OPT_HELP, OPT_DUMP, OPT_OUTPUT, OPT_VAP };

// Returns false for a value that cannot be used, and parse_args() then ends the run. Some cases
// write to args before they check, so args must not be used after a false.
bool apply_option(int id, const char* value, qonctl_args* args)
{
    unsigned long n;
    switch (id) {
    case OPT_HOST:
        args->host = value;
        return true;
    case OPT_PORT:
        // 0 passes as a number but is no port to connect to.
        if (!read_number(value, 65535, &n) || n == 0) {
            return false;
        }
        args->port = static_cast<uint16_t>(n);
        return true;
    case OPT_TCP:
        args->tcp = true;
        return true;
    case OPT_JSON:
        args->json = true;
        return true;
    case OPT_TIMEOUT: {
        char* end = nullptr;
        double seconds = strtod(value, &end);
        args->timeout_ms = static_cast<int>(seconds * 1000);
        return end != value && *end == '\0' && seconds > 0 && seconds <= 3600;
    }
    case OPT_ID:
        // 0 is a valid id, which is why -1 and not 0 marks an id that was not given.
        if (!read_number(value, 255, &n)) {
            return false;
        }
        args->transaction_id = static_cast<int>(n);
        return true;
    case OPT_BAND:
        return read_named(value, BANDS, sizeof(BANDS) / sizeof(BANDS[0]), &args->band);
    case OPT_WIDTH:
        return read_named(value, WIDTHS, sizeof(WIDTHS) / sizeof(WIDTHS[0]), &args->width);
    case OPT_SCAN:
        return read_named(value, SCAN_TYPES, sizeof(SCAN_TYPES) / sizeof(SCAN_TYPES[0]), &args->scan_type);
    case OPT_MAX_CHANNELS:
        return read_u8(value, &args->max_channels);
    case OPT_MAX_APS:
        return read_u8(value, &args->max_aps);
    case OPT_DUMP:
        args->dump = value;
        return !args->dump.empty();
    case OPT_OUTPUT:
        args->output = value;
        return !args->output.empty();
    case OPT_VAP:
        args->vap = value;
        // An empty --vap is refused here because given_vaps() takes an empty string to mean that
        // the option was not given.
        return !args->vap.empty();
    default:
        return false;
    }
}

// Options may stand anywhere; the first other word is the sub-command.
bool parse_args(int argc, char** argv, qonctl_args* args, std::string* command)
{
    // The entries must stand in the order of option_id, which begins at 1: the message for a bad
    // value looks the name up as options[id - 1]. OPT_BAND is 7, for example, and "band" is the
    // entry with index 6.
    static const option options[] = {
        {"host", required_argument, nullptr, OPT_HOST},       {"port", required_argument, nullptr, OPT_PORT},
        {"tcp", no_argument, nullptr, OPT_TCP},               {"json", no_argument, nullptr, OPT_JSON},
        {"timeout", required_argument, nullptr, OPT_TIMEOUT}, {"id", required_argument, nullptr, OPT_ID},
        {"band", required_argument, nullptr, OPT_BAND},       {"width", required_argument, nullptr, OPT_WIDTH},
        {"scan", required_argument, nullptr, OPT_SCAN},
        {"max-channels", required_argument, nullptr, OPT_MAX_CHANNELS},
        {"max-aps", required_argument, nullptr, OPT_MAX_APS}, {"help", no_argument, nullptr, OPT_HELP},
        {"dump", required_argument, nullptr, OPT_DUMP},       {"output", required_argument, nullptr, OPT_OUTPUT},
        {"vap", required_argument, nullptr, OPT_VAP},
        {nullptr, 0, nullptr, 0},
    };
    int id;
    while ((id = getopt_long(argc, argv, "ho:", options, nullptr)) != -1) {
        // The short -o becomes the long option's id before anything else, as 'o' itself would
        // index far outside options[] in the message below.
        id = id == 'o' ? OPT_OUTPUT : id;
        if (id == 'h' || id == OPT_HELP) {
            usage(stdout);
            exit(0);
        }
        // On '?' getopt_long() has already printed what is wrong, so only refused values get a
        // message here.
        if (id == '?' || !apply_option(id, optarg, args)) {
            if (id != '?') {
                fprintf(stderr, "qonctl: bad value '%s' for --%s\n", optarg, options[id - 1].name);
            }
            return false;
        }
    }
    if (optind >= argc) {
        return false;
    }
    *command = argv[optind];
    // getopt_long() has moved the options to the front by now, so the rest are plain words:
    // "ranked --band 5 orv0" leaves the command "ranked" and the one word "orv0".
    args->words.assign(argv + optind + 1, argv + argc);
    return true;
}

uint8_t chosen_transaction_id(const qonctl_args& args)
{
    if (args.transaction_id >= 0) {
        return static_cast<uint8_t>(args.transaction_id);
    }
    // Keeps the low 8 bits of the mix, so that runs close together usually differ in their id. Two
    // runs can still get the same one.
    return static_cast<uint8_t>(getpid() ^ time(nullptr));
}

// Sends the job's requests in turn until one is not refused as invalid.
qonctl_exchange_result exchange_attempts(qonctl_conn* conn, const qonctl_job& job, int timeout_ms,
                                         qonctl_reply* reply, std::string* err)
{
    std::unique_ptr<qonctl_progress> progress;
    if (!job.waiting_for.empty()) {
        // Commands without a waiting text have no progress line, and exchange() gets a null
        // pointer for it.
        progress = std::make_unique<qonctl_progress>(stderr, job.waiting_for, job.budget_s);
    }
    qonctl_exchange_result got = qonctl_exchange_result::failed;
    for (const qonctl_request& req : job.attempts) {
        // The requests share one connection, and each gets the full timeout: three VAPs can take
        // three times as long.
        got = conn->exchange(qonctl_encode_request(req), timeout_ms, reply, err, progress.get());
        // Status 3 is the refusal as invalid, the one answer that moves on to the next request.
        // When all are refused, the caller sees the last reply.
        if (got != qonctl_exchange_result::ok || reply->status != 3) {
            break;
        }
    }
    return got;    // the progress line is erased here, before anything else is written
}

int run_job(const qonctl_args& args, const char* command, const qonctl_job& job)
{
    // --timeout replaces the command's own value and holds for opening the connection as well as
    // for each reply.
    int timeout_ms = args.timeout_ms > 0 ? args.timeout_ms : job.timeout_ms;
    qonctl_conn conn;
    std::string err;
    if (!conn.open(args.host, args.port, args.tcp, timeout_ms, &err)) {
        fprintf(stderr, "qonctl: %s:%u: %s\n", args.host.c_str(), args.port, err.c_str());
        return QONCTL_EXIT_FAILED;
    }
    qonctl_reply reply;
    qonctl_exchange_result got = exchange_attempts(&conn, job, timeout_ms, &reply, &err);
    // Kept apart from other failures, so that a script can tell a silent daemon from an
    // unreachable one by the exit status.
    if (got == qonctl_exchange_result::timed_out) {
        fprintf(stderr, "qonctl: no reply from %s:%u within %d ms\n", args.host.c_str(), args.port, timeout_ms);
        return QONCTL_EXIT_NO_REPLY;
    }
    if (got != qonctl_exchange_result::ok) {
        fprintf(stderr, "qonctl: %s:%u: %s\n", args.host.c_str(), args.port, err.c_str());
        return QONCTL_EXIT_FAILED;
    }
    const qonctl_status_info& status = qonctl_status(reply.status);
    // With --json a refusal is printed as an object on stdout as well. In text form it goes to
    // stderr, and the exit status comes from the reply in both cases.
    if (args.json) {
        qonctl_print_json(stdout, command, reply);
    } else if (reply.status == 0) {
        qonctl_print_text(stdout, reply);
    } else {
        fprintf(stderr, "qonctl: %s: %s (status %u)\n", command, status.text, reply.status);
    }
    return status.exit_status;
}

}  // namespace

int main(int argc, char** argv)
{
    qonctl_args args;
    std::string name;
    // Here the usage goes to stderr with an exit status for failure, while --help prints it on
    // stdout and exits with 0.
    if (!parse_args(argc, argv, &args, &name)) {
        usage(stderr);
        return QONCTL_EXIT_USAGE;
    }
    const qonctl_command* command = find_command(name);
    if (command == nullptr) {
        fprintf(stderr, "qonctl: unknown command '%s'\n", name.c_str());
        usage(stderr);
        return QONCTL_EXIT_USAGE;
    }
    qonctl_job job;
    // The prepare functions write to attempts[0] without a check, so one request has to exist
    // before they run.
    job.attempts.resize(1);
    // Valid only until prepare() is called: prepare_ranked() clears and refills the list, so the
    // common fields are set through it before that.
    qonctl_request& req = job.attempts[0];
    req.transaction_id = chosen_transaction_id(args);
    req.band = args.band;
    req.channel_config = args.width;
    if (command->prepare(args, &job) != 0) {
        fprintf(stderr, "usage: qonctl %s%s%s\n", command->name, *command->synopsis ? " " : "", command->synopsis);
        return QONCTL_EXIT_USAGE;
    }
    // prepare() has run by now, so stray words after explain or chart have already been refused.
    // These commands end here without opening a connection.
    if (command->run_local != nullptr) {
        return command->run_local({args.band, args.dump, args.output, args.json});
    }
    return run_job(args, command->name, job);
}
