/*
 * Settings are built up in one QON_CONFIG_T from three layers: built-in defaults, "key=value"
 * lines of a config file, then command line options. Loading the file first resets the settings to
 * the defaults, so options have to be parsed after it or the load would wipe most of them out. Two
 * steps need the finished settings: resolving the dump file name, and unpacking the rejection mask
 * into the per-code table that the rejection test reads. Both sources share the converters for the
 * mask and the wal flag, so a text means the same in either place.
 */
#include "qon_config.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "ifname.h"
#include "qon_log.h"
#include "qon_types.h"
#include "qon_utils.h"

// ----------------------------------------------------------------- defaults

static void set_radio_defaults(QON_RADIO_CONFIG_T* rc)
{
    qon_strlcpy(rc->radio_ifname, "none", sizeof(rc->radio_ifname));
    qon_strlcpy(rc->dev_ifname, "none", sizeof(rc->dev_ifname));
    rc->band = QON_BAND_INVALID;
    rc->phy_spec = QON_PHY_SPEC_INVALID;
    rc->channel_width = QON_CH_BW_INVALID;
    rc->channel = 255;
}

// Leaves `seldbg_filename` alone, since that pointer may own heap memory. The caller must have set
// it to null before its first use here, because set_seldbg_default_file() frees whatever it holds.
void qon_config_set_defaults(QON_CONFIG_T* pconf)
{
    for (QON_RADIO_CONFIG_T& rc : pconf->radio_conf) {
        set_radio_defaults(&rc);
    }
    pconf->num_radios = 0;
    pconf->sock_type = 1;
    // Held in network byte order, the same form that inet_pton() yields in set_server_bind_addr().
    pconf->server_bind_addr = htonl(INADDR_LOOPBACK);
    pconf->server_mode = 0;
    pconf->wal_flag = 1;
    pconf->spectral_24g_enab = 1;
    pconf->chanload_enab = 1;
    pconf->nf_enab = 1;
    pconf->run_tests = 0;
    pconf->daemon = 0;
    pconf->use_nominal_nf = 0;
    pconf->enable_seldbg_dump = 0;
    pconf->debug_level = QON_LOG_DEFAULT;
    pconf->debug_module_bitmap = QON_MOD_MAIN;
    pconf->rep_txpower_policy = 0;
    pconf->unii3_pref_11ax = 0;
    pconf->rej_policy_bitmask = QON_REJ_POLICY_DEFAULT;
    // With the table zeroed, qon_rejection_applies() answers 1 for each valid code until
    // qon_decode_rej_policy() fills it from the mask.
    memset(pconf->rej_policy, 0, sizeof(pconf->rej_policy));
    pconf->min_rssi = -100;
    pconf->max_rssi = 0;
    pconf->rssi_weightage = 0.5;
    pconf->bss_count_weightage = 0.5;
    pconf->chan_grade_usage = 1;
}

// --------------------------------------------------------- value conversions

// The rejection mask is hexadecimal, with or without "0x"; 0 means default.
static uint64_t parse_rej_mask(const char* text)
{
    // Text that is no hex number also converts to 0 and so selects the default. As a result the
    // mask is never 0 after parsing.
    uint64_t mask = strtoull(text, nullptr, 16);
    return mask ? mask : QON_REJ_POLICY_DEFAULT;
}

// Maps "ioctl" to 1 and "cfg" to 2, matching case. Other text returns `current`, so a misspelt
// value keeps the earlier setting.
static int32_t parse_wal_flag(const char* text, int32_t current)
{
    if (strcmp(text, "ioctl") == 0) {
        return 1;
    }
    if (strcmp(text, "cfg") == 0) {
        return 2;
    }
    return current;
}

// atof() gives 0 for text that is no number, so 0 is taken as "not given". A weight of exactly 0
// therefore can't be configured: "0" and "abc" both give 0.5.
static double weight_or_default(double value)
{
    return value == 0 ? 0.5 : value;
}

// A refused value as a log line shows it: escaped, at most 64 bytes of it.
struct shown_value {
    // Room for 64 bytes at up to four characters each, plus the terminator: 257 in all.
    char text[4 * 64 + 1];
    explicit shown_value(const char* value)
    {
        qon_escape_text(text, sizeof(text), reinterpret_cast<const uint8_t*>(value),
                        static_cast<unsigned>(strnlen(value, 64)));
    }
};

// The server's clients are processes on the device, so it listens on the
// loopback address unless the file names another dotted IPv4 address.
static void set_server_bind_addr(QON_CONFIG_T* pconf, const char* text)
{
    in_addr addr{};
    // inet_pton() returns 1 only for a complete dotted address, so a host name or a short form
    // such as "127.1" is refused and the earlier address stays.
    if (inet_pton(AF_INET, text, &addr) != 1) {
        shown_value shown(text);
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "refusing server_bind_addr '%s': not a dotted IPv4 address\n",
                shown.text);
        return;
    }
    pconf->server_bind_addr = addr.s_addr;
}

// ---------------------------------------------------------- per-radio keys

static void set_radio_ifname(char* field, size_t size, const char* key, const char* value)
{
    // The name is checked before the copy, so a refused one leaves the field as it was: "none"
    // after the defaults, or the name from an earlier line.
    if (!ifname_is_valid(value)) {
        shown_value shown(value);
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "refusing interface name '%s' for key '%s', keeping '%s'\n",
                shown.text, key, field);
        return;
    }
    qon_strlcpy(field, value, size);
}

// A key "id_<n>_<name>" sets field <name> of radio n.
static void parse_radio_key(QON_CONFIG_T* pconf, const char* key, const char* value)
{
    // apply_key() has already matched "id_", so skipping three characters stays inside the string.
    // For "id_1_dev_ifname" the index text is "1_dev_ifname", the first '_' after it ends the
    // number, and the name is "dev_ifname" with its own underscore intact.
    const char* index_text = key + 3;
    const char* sep = strchr(index_text, '_');
    if (sep == nullptr) {
        qon_log("QON: wrong cofiguarion, missing dev_id\n");
        return;
    }
    // atoi() stops at the '_', so the key needs no cutting and can still be logged whole.
    int n = atoi(index_text);
    // An index outside the array is dropped without a message. This check is what keeps the access
    // to radio_conf in bounds.
    if (n < 0 || n >= QON_CONF_MAX_RADIOS) {
        return;
    }
    QON_RADIO_CONFIG_T* rc = &pconf->radio_conf[n];
    const char* name = sep + 1;
    if (strcmp(name, "dev_ifname") == 0) {
        set_radio_ifname(rc->dev_ifname, sizeof(rc->dev_ifname), key, value);
    } else if (strcmp(name, "radio_ifname") == 0) {
        set_radio_ifname(rc->radio_ifname, sizeof(rc->radio_ifname), key, value);
    } else if (strcmp(name, "band") == 0) {
        rc->band = atoi(value);
    } else if (strcmp(name, "phy_spec") == 0) {
        rc->phy_spec = atoi(value);
    } else if (strcmp(name, "channel_width") == 0) {
        rc->channel_width = atoi(value);
    } else if (strcmp(name, "channel") == 0) {
        rc->channel = static_cast<uint8_t>(atoi(value));
    }
}

// ------------------------------------------------------------- global keys

struct conf_key {
    // Matched whole and with case by apply_key(). `apply` gets the text after the '=' and does its
    // own conversion and refusal.
    const char* key;
    void (*apply)(QON_CONFIG_T* pconf, const char* value);
};

// The atoi() entries read decimal only and take text without a number as 0. The module bitmap is
// thus written in decimal here, for example 65 for 0x41, while option -u also takes the hex form.
static const conf_key conf_keys[] = {
    {"daemon", [](QON_CONFIG_T* c, const char* v) { c->daemon = atoi(v); }},
    {"server_mode", [](QON_CONFIG_T* c, const char* v) { c->server_mode = atoi(v); }},
    {"server_bind_addr", set_server_bind_addr},
    {"chanload_enab", [](QON_CONFIG_T* c, const char* v) { c->chanload_enab = atoi(v); }},
    {"nf_enab", [](QON_CONFIG_T* c, const char* v) { c->nf_enab = atoi(v); }},
    {"enable_seldbg_dump", [](QON_CONFIG_T* c, const char* v) { c->enable_seldbg_dump = atoi(v); }},
    {"debug_level", [](QON_CONFIG_T* c, const char* v) { c->debug_level = atoi(v); }},
    {"debug_module_bitmap",
     [](QON_CONFIG_T* c, const char* v) { c->debug_module_bitmap = static_cast<uint16_t>(atoi(v)); }},
    {"num_radios", [](QON_CONFIG_T* c, const char* v) { c->num_radios = atoi(v); }},
    {"walflag", [](QON_CONFIG_T* c, const char* v) { c->wal_flag = parse_wal_flag(v, c->wal_flag); }},
    {"rej_policy_bitmask", [](QON_CONFIG_T* c, const char* v) { c->rej_policy_bitmask = parse_rej_mask(v); }},
    {"min_rssi",
     [](QON_CONFIG_T* c, const char* v) {
         // 0 stands for "not given", as with the weights, so "0" or text without a number gives
         // -100.
         int rssi = atoi(v);
         c->min_rssi = rssi ? rssi : -100;
     }},
    {"max_rssi", [](QON_CONFIG_T* c, const char* v) { c->max_rssi = atoi(v); }},
    {"rssi_weightage", [](QON_CONFIG_T* c, const char* v) { c->rssi_weightage = weight_or_default(atof(v)); }},
    {"bss_count_weightage",
     [](QON_CONFIG_T* c, const char* v) { c->bss_count_weightage = weight_or_default(atof(v)); }},
};

// The "id_" prefix is tested first because those keys carry a radio number and can't be matched
// whole in the table. A key found in neither place is ignored silently.
static void apply_key(QON_CONFIG_T* pconf, const char* key, const char* value)
{
    if (strncmp(key, "id_", 3) == 0) {
        parse_radio_key(pconf, key, value);
        return;
    }
    for (const conf_key& k : conf_keys) {
        if (strcmp(key, k.key) == 0) {
            k.apply(pconf, value);
            return;
        }
    }
}

// Lines are applied in file order, so a repeated key takes its last value. Blanks aren't trimmed:
// "daemon =1" yields the key "daemon " and matches nothing. Only a '#' in the first column starts
// a comment.
void qon_config_parse_stream(QON_CONFIG_T* pconf, FILE* fp)
{
    char line[256];
    int line_no = 0;
    // Each read takes at most 255 characters; the rest of a longer line arrives as a line of its
    // own and is counted as one in `line_no`.
    while (fgets(line, sizeof(line), fp) != nullptr) {
        line_no++;
        if (line[0] == '#') {
            continue;
        }
        // strcspn() gives the full length when there is no newline, so a last line without one is
        // handled too.
        line[strcspn(line, "\n")] = '\0';
        if (line[0] == '\0') {
            continue;
        }
        // The split is at the first '=', so a value may itself contain more of them.
        char* eq = strchr(line, '=');
        if (eq == nullptr) {
            qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "line %d: invalid line '%s'\n", line_no, line);
            continue;
        }
        *eq = '\0';
        apply_key(pconf, line, eq + 1);
    }
}

// Returns 1 after reading the file and 0 when it can't be opened. The defaults are set only after
// a successful open, so on failure `pconf` is untouched and the caller must have set it up by
// other means.
int qon_config_read_file(QON_CONFIG_T* pconf, const char* path)
{
    // The "e" flag opens the file close-on-exec, so a program started meanwhile doesn't inherit
    // it.
    FILE* fp = fopen(path, "re");
    if (fp == nullptr) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_MAIN, "cannot open config file '%s' for reading\n", path);
        return 0;
    }
    qon_config_set_defaults(pconf);
    qon_config_parse_stream(pconf, fp);
    fclose(fp);
    return 1;
}

// ------------------------------------------------------------------ options

static const char qon_optstring[] = "ab:c:efg:hinq:r:s:S:tu:vx:";

// An option value with a range: automatic base, no number is 0, and a
// conversion range error is as bad as a value out of range.
static bool parse_ranged(const char* text, long min, long max, long* out)
{
    // strtol() sets errno on overflow but doesn't clear it on success, so a stale ERANGE would
    // otherwise refuse a good value.
    errno = 0;
    // Base 0 takes "16", "0x10" and "020" as the same number. Text without a number becomes 0,
    // which -q refuses because its range starts at 1, while -g accepts it as "off".
    long value = strtol(text, nullptr, 0);
    if (errno == ERANGE || value < min || value > max) {
        return false;
    }
    *out = value;
    return true;
}

struct ranged_option {
    // The range is inclusive and is checked before `apply` runs, so the narrowing casts in the
    // table lose nothing. A letter listed here also needs its "x:" form in qon_optstring and its
    // place in option_error().
    int letter;
    long min;
    long max;
    const char* invalid_what;  // the message after "Invalid value %s "
    void (*apply)(QON_CONFIG_T* pconf, long value);
};

static const ranged_option ranged_options[] = {
    {'b', 0, 1, "for enable/disable preferential use of U-NII-3 band for 802.11ax\n",
     [](QON_CONFIG_T* c, long v) { c->unii3_pref_11ax = v != 0; }},
    {'g', 0, 1, "for enable/disable use of channel grade info\n",
     [](QON_CONFIG_T* c, long v) { c->chan_grade_usage = v != 0; }},
    {'q', 1, 4, "for debug level.\n",
     [](QON_CONFIG_T* c, long v) { c->debug_level = static_cast<int32_t>(v); }},
    {'r', 0, 2, "for representative Tx power usage policy.\n",
     [](QON_CONFIG_T* c, long v) { c->rep_txpower_policy = static_cast<int32_t>(v); }},
    {'u', 0, 255, "for dbg_module_bitmap.\n",
     [](QON_CONFIG_T* c, long v) { c->debug_module_bitmap = static_cast<uint16_t>(v); }},
    {'x', 0, 1, "for enable/disable use of spectral scan in 2.4 GHz\n",
     [](QON_CONFIG_T* c, long v) { c->spectral_24g_enab = v != 0; }},
};

// Returns null for letters outside the table, which apply_option() then handles in its switch.
static const ranged_option* find_ranged_option(int letter)
{
    for (const ranged_option& o : ranged_options) {
        if (o.letter == letter) {
            return &o;
        }
    }
    return nullptr;
}

// Returns -1 when accepted, or the exit status after a refusal.
static int apply_ranged_option(QON_CONFIG_T* pconf, const ranged_option& o, const char* arg)
{
    long value = 0;
    if (!parse_ranged(arg, o.min, o.max, &value)) {
        fprintf(stderr, "Invalid value %s %s", arg, o.invalid_what);
        qon_print_usage(stdout);
        return 1;
    }
    o.apply(pconf, value);
    return -1;
}

// Replaces the name with a heap copy owned by the config; the old one is freed first, so -i may be
// repeated. Returns 1 on success, or 0 with the name left null when memory runs out.
static int set_seldbg_default_file(QON_CONFIG_T* pconf)
{
    free(pconf->seldbg_filename);
    pconf->seldbg_filename = static_cast<char*>(malloc(sizeof(QON_SELDBG_DEFAULT_FILE)));
    if (pconf->seldbg_filename == nullptr) {
        fprintf(stderr, "Could not allocate memory for selection information dump file.\n");
        return 0;
    }
    qon_strlcpy(pconf->seldbg_filename, QON_SELDBG_DEFAULT_FILE, sizeof(QON_SELDBG_DEFAULT_FILE));
    return 1;
}

static int option_error(int letter)
{
    // The letters are those followed by ':' in qon_optstring, and the two must stay in step. The
    // test for 0 is needed because strchr() would find the string's terminator and report a
    // missing argument.
    if (letter != 0 && strchr("bcgqrsSux", letter) != nullptr) {
        fprintf(stderr, "option -%c requires argument.\n", letter);
    } else {
        fprintf(stderr, "unknown option '-%c'\n", letter);
    }
    return 1;
}

// Returns -1 to go on, or the exit status.
static int apply_option(QON_CONFIG_T* pconf, int letter, const char* arg)
{
    // Table options come first, so the switch holds only flags and options with their own
    // conversion.
    if (const ranged_option* o = find_ranged_option(letter)) {
        return apply_ranged_option(pconf, *o, arg);
    }
    switch (letter) {
    case 'a':
        pconf->chanload_enab = 1;
        break;
    case 'c':
        pconf->wal_flag = parse_wal_flag(arg, pconf->wal_flag);
        qon_log("Setting the wal_flag to %d\n", pconf->wal_flag);
        break;
    case 'e':
        pconf->daemon = 1;
        break;
    case 'f':
        pconf->use_nominal_nf = 1;
        break;
    case 'h':
        qon_print_usage(stdout);
        // Help ends the run as a success: status 0, where a refused option gives 1.
        return 0;
    case 'i':
        pconf->enable_seldbg_dump = 1;
        // Turns the helper's 1 or 0 into this function's convention: -1 to go on, 1 to exit with
        // an error.
        return set_seldbg_default_file(pconf) ? -1 : 1;
    case 'n':
        pconf->nf_enab = 1;
        break;
    case 's':
        pconf->sock_type = atoi(arg);
        break;
    case 'S':
        pconf->rej_policy_bitmask = parse_rej_mask(arg);
        break;
    case 't':
        pconf->run_tests = 1;
        break;
    case 'v':
        pconf->server_mode = 1;
        break;
    default:
        // getopt() returns '?' both for an unknown letter and for a missing argument, and leaves
        // the letter itself in `optopt`.
        return option_error(optopt);
    }
    return -1;
}

// Returns -1 when parsing reached the end, or the exit status from the first option that stops it.
// Options before that one stay applied.
int qon_parse_options(QON_CONFIG_T* pconf, int argc, char** argv)
{
    optind = 0;  // full re-initialisation, so the parser can run more than once
    // Silences getopt()'s own messages, since option_error() prints them.
    opterr = 0;
    int letter;
    while ((letter = getopt(argc, argv, qon_optstring)) != -1) {
        int status = apply_option(pconf, letter, optarg);
        if (status >= 0) {
            return status;
        }
    }
    return -1;
}

// The file key enable_seldbg_dump sets only the flag, while -i also sets the name. Called after
// both sources are read, this fills in the missing name. Returns 0 only when that allocation
// fails.
int qon_config_resolve_seldbg_file(QON_CONFIG_T* pconf)
{
    if (pconf->enable_seldbg_dump && pconf->seldbg_filename == nullptr) {
        return set_seldbg_default_file(pconf);
    }
    return 1;
}

// -------------------------------------------------------------- usage, banner

static const char usage_dashes[] = "-----------------------------------------------------------\n";

void qon_print_usage(FILE* out)
{
    fputs("qon - usage\n", out);
    fputs(usage_dashes, out);
    fputs("Options:\n"
          "e : run as daemon\n"
          "f : use nominal noisefloor\n"
          "h : display help\n"
          "n : enable usage of noise floor in channel selection\n",
          out);
    // The three policies are the range 0 to 2 that ranged_options accepts for -r; a new policy has
    // to be added in both places.
    fprintf(out,
            "r : policy regarding usage of representative Tx power in\n"
            "    channel selection (if available from driver)\n"
            "    %d: do not use\n"
            "    %d: use representative Tx power, optimize for throughput\n"
            "    %d: use representative Tx power, optimize for range\n",
            0, 1, 2);
    fputs("b : enable(1)/disable(0) preference for U-NII-3 band for\n"
          "    802.11ax (if 802.11ax support is available on the system)\n"
          "s : socket type <0(tcp)/1(udp)>\n"
          "t : run tests\n"
          "v : server mode\n"
          "c : <ioctl | cfg>\n"
          "g : enable usage of channel grade info in channel selection\n",
          out);
    fprintf(out, "i : dump selection debug information (file: %s)\n", QON_SELDBG_DEFAULT_FILE);
    fputs("q : debug level <1(Minor)/2(Default)/3(Major)/4(Critical))>\n"
          "u : debug module bitmap, formed by ORing following \n"
          "    bit positions, each corresponding to a module:\n"
          "    <0x01(Main),      0x02(Scan), 0x04(Selector),\n"
          "     0x08(Utilities), 0x10(Test), 0x20(Socket),\n"
          "     0x40(Spectral),  0x80(Command)>\n",
          out);
    fputs(usage_dashes, out);
}

static const char* enabled_text(int flag)
{
    return flag ? "enabled" : "disabled";
}

void qon_print_banner(const QON_CONFIG_T* c)
{
    const int32_t L = QON_LOG_MAJOR;
    const uint16_t M = QON_MOD_UTILS;
    qon_dbg(L, M, "server (built at %s %s)\n", __DATE__, __TIME__);
    qon_dbg(L, M, "daemon                  : %s\n", enabled_text(c->daemon));
    qon_dbg(L, M, "server mode             : %s\n", enabled_text(c->server_mode));
    qon_dbg(L, M, "debug level             : %d\n", c->debug_level);
    qon_dbg(L, M, "debug module bitmap     : 0x%x\n", c->debug_module_bitmap);
    // Only 1 shows as udp; other values, including text that atoi() turned into 0, show as tcp.
    qon_dbg(L, M, "socket                  : %s\n", c->sock_type == 1 ? "udp" : "tcp");
    qon_dbg(L, M, "rep Tx power policy     : %d\n", c->rep_txpower_policy);
    qon_dbg(L, M, "11ax U-NII-3 preference : %s\n", enabled_text(c->unii3_pref_11ax));
    qon_dbg(L, M, "Chan grade info usage   : %s\n", enabled_text(c->chan_grade_usage));
    // The cast fits the argument to %llx on platforms where uint64_t is a plain unsigned long.
    qon_dbg(L, M, "Channel rejection mask  : 0x%llx\n", static_cast<unsigned long long>(c->rej_policy_bitmask));
    qon_dbg(L, M,
            "Wireless Presence Factor: rssi [min: %d max: %d weightage: %0.2lf], bss [weightage: %0.2lf]\n",
            c->min_rssi, c->max_rssi, c->rssi_weightage, c->bss_count_weightage);
}

// ---------------------------------------------------------- rejection policy

void qon_decode_rej_policy(QON_CONFIG_T* pconf)
{
    // A zero mask leaves the table as it stands. Run this again after a change of the mask,
    // because qon_rejection_applies() looks only at the table.
    if (pconf->rej_policy_bitmask == 0) {
        return;
    }
    for (int k = 0; k < QON_REJ_CODE_COUNT; k++) {
        // Code 16 lies beyond the 64-bit mask and reads as 0000.
        unsigned nibble = k < 16 ? static_cast<unsigned>((pconf->rej_policy_bitmask >> (4 * k)) & 0xF) : 0;
        // Each code owns four bits of the mask, lowest first, and only the lower two count. Mask
        // 0x21 gives code 0 the nibble 1 (bit0 set) and code 1 the nibble 2 (bit1 set).
        pconf->rej_policy[k].bit0 = nibble & 0x1;
        pconf->rej_policy[k].bit1 = (nibble >> 1) & 0x1;
    }
}

// bit0 wins over bit1: nibbles 0, 1 and 3 give 1, and only bit1 alone (2) switches the rejection
// off. With mask 0x21, code 0 applies, code 1 doesn't, and code 2 does. An unknown code gives 0.
int qon_rejection_applies(const QON_CONFIG_T* pconf, int code)
{
    if (code < 0 || code >= QON_REJ_CODE_COUNT) {
        return 0;
    }
    const QON_REJ_POLICY_T& p = pconf->rej_policy[code];
    if (p.bit0) {
        return 1;
    }
    return p.bit1 ? 0 : 1;
}

// The sum isn't normalised: the defaults give 1.0, but weights of 0.7 and 0.5 give 1.2.
double qon_get_wpf_weight(const QON_CONFIG_T* pconf)
{
    return pconf->rssi_weightage + pconf->bss_count_weightage;
}
