/*
 * Builds one nl80211 vendor message from a command's table entry and the script's options.
 * wlvcmd_start_request must come first: it writes the header and the top-level attributes, opens
 * the vendor data and adds the defaults. wlvcmd_read_command then appends the script's attributes
 * until --END_CMD, where open nests and the vendor data are closed. Both work on one
 * wlvcmd_request, and because libnl appends at the end of the message, an attribute belongs to
 * whatever nest is open when it is put. A failure is printed where it is found and passed up as a
 * nonzero result.
 */
#include "wlvcmd_msg.h"

#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drvseam.h"
#include "textesc.h"
#include "wire.h"
#include "wlvcmd_builtin.h"

namespace {

// Commands with these ids get an empty vendor data attribute, and a script attribute or usable
// default given to one of them fails the build.
constexpr int RAW_SUBCMDS[] = {10, 11, 13, 38, 39, 50, 55, 78, 84, 85, 150, 192, 199};
constexpr size_t MAC_LEN = 6;

// Decimal, 0x hexadecimal or 0 octal; the whole text must be the number.
// Narrow types keep the low bytes, so "-1" is all ones.
bool read_number(const char* text, int type, uint64_t* bits)
{
    char* end = nullptr;
    errno = 0;
    // Only the signed 64-bit type needs strtoll, which reports values outside its range. strtoull
    // also takes a minus sign and wraps, which serves the narrower signed types. There is no range
    // check for narrow types: "300" for a one-byte attribute is sent as 44.
    if (type == WLVCMD_TYPE_S64) {
        *bits = static_cast<uint64_t>(strtoll(text, &end, 0));
    } else {
        *bits = strtoull(text, &end, 0);
    }
    // errno was cleared above because the strto functions set it only on failure. end != text
    // refuses an empty text, and the last test refuses trailing characters such as in "12x".
    return errno == 0 && end != text && *end == '\0';
}

// Prints the value as it would have been sent, cut to the attribute's width, not as it was typed.
void report_number_put_failure(int id, size_t width, bool is_signed, uint64_t bits)
{
    if (width == 8 && is_signed) {
        fprintf(stderr, "nla_put failed for attr: %d, data : %lld\n", id, static_cast<long long>(bits));
    } else if (width == 8) {
        fprintf(stderr, "nla_put failed for attr: %d, data : %llu\n", id, static_cast<unsigned long long>(bits));
    } else if (is_signed) {
        // Moves the value's top bit up to bit 63 and back down, which extends the sign. For width
        // 1 and 0xff the shift is 56 and the result is -1.
        int shift = 64 - 8 * static_cast<int>(width);
        int value = static_cast<int>(static_cast<int64_t>(bits << shift) >> shift);
        fprintf(stderr, "nla_put failed for attr: %d, data : %d\n", id, value);
    } else {
        // Width is 1, 2 or 4 here, since 8 was handled above and would make the shift count
        // invalid. Width 2 gives the mask 0xffff.
        unsigned value = static_cast<unsigned>(bits & (0xffffffffu >> (32 - 8 * width)));
        fprintf(stderr, "nla_put failed for attr: %d, data : %u\n", id, value);
    }
}

// Copies into a variable of the exact width first, so the low bytes are sent on either byte order;
// the first bytes of bits would be the high ones on a big-endian machine. The value goes out in
// host order.
int put_truncated(struct nl_msg* msg, int id, size_t width, uint64_t bits)
{
    uint8_t u8 = static_cast<uint8_t>(bits);
    uint16_t u16 = static_cast<uint16_t>(bits);
    uint32_t u32 = static_cast<uint32_t>(bits);
    switch (width) {
    case 1:
        return nla_put(msg, id, 1, &u8);
    case 2:
        return nla_put(msg, id, 2, &u16);
    case 4:
        return nla_put(msg, id, 4, &u32);
    default:
        return nla_put(msg, id, 8, &bits);
    }
}

bool put_number(wlvcmd_request* req, const wlvcmd_entry& attr, const char* text)
{
    uint64_t bits = 0;
    if (!read_number(text, attr.type, &bits)) {
        fprintf(stderr, "Invalid number for attr: %d, data : %s\n", attr.id, text_printable(text).c_str());
        return false;
    }
    size_t width = wlvcmd_type_width(attr.type);
    if (put_truncated(req->msg, attr.id, width, bits) < 0) {
        report_number_put_failure(attr.id, width, wlvcmd_type_is_signed(attr.type), bits);
        return false;
    }
    return true;
}

// Six digit pairs, each optionally followed by ':'.
bool read_mac(const char* text, uint8_t mac[MAC_LEN])
{
    for (size_t i = 0; i < MAC_LEN; i++) {
        int byte = wire_hex_byte(text);
        if (byte < 0) {
            return false;
        }
        mac[i] = static_cast<uint8_t>(byte);
        text += 2;
        // The colon is optional after each pair, so "001122334455" and "00:11:22:33:44:55" give
        // the same six bytes.
        if (*text == ':') {
            text++;
        }
    }
    return *text == '\0';
}

// Takes plain digit pairs without separators, at most 512 digits for 256 bytes. An empty text
// succeeds and gives an empty blob. On failure bytes may already hold the pairs read so far, so
// the caller must drop it.
bool read_blob(const char* text, std::vector<uint8_t>* bytes)
{
    size_t len = strlen(text);
    if (len % 2 != 0 || len / 2 > WLVCMD_BLOB_MAX) {
        return false;
    }
    for (size_t i = 0; i < len; i += 2) {
        int byte = wire_hex_byte(text + i);
        if (byte < 0) {
            return false;
        }
        bytes->push_back(static_cast<uint8_t>(byte));
    }
    return true;
}

// The text is used only in the failure message; data and len decide what is sent.
bool put_bytes(wlvcmd_request* req, int id, const void* data, size_t len, const char* text)
{
    if (nla_put(req->msg, id, static_cast<int>(len), data) < 0) {
        fprintf(stderr, "nla_put failed for attr: %d, data : %s\n", id, text_printable(text).c_str());
        return false;
    }
    return true;
}

bool put_mac(wlvcmd_request* req, const wlvcmd_entry& attr, const char* text)
{
    uint8_t mac[MAC_LEN];
    if (!read_mac(text, mac)) {
        fprintf(stderr, "Failed to parse mac address\n");
        return false;
    }
    return put_bytes(req, attr.id, mac, sizeof(mac), text);
}

bool put_blob(wlvcmd_request* req, const wlvcmd_entry& attr, const char* text)
{
    std::vector<uint8_t> bytes;
    if (!read_blob(text, &bytes)) {
        fprintf(stderr, "Not able to parse hex data for attr: %d, data : %s\n", attr.id, text_printable(text).c_str());
        return false;
    }
    return put_bytes(req, attr.id, bytes.data(), bytes.size(), text);
}

bool put_flag(wlvcmd_request* req, const wlvcmd_entry& attr)
{
    if (nla_put_flag(req->msg, attr.id) < 0) {
        fprintf(stderr, "nla_put failed for attr: %d\n", attr.id);
        return false;
    }
    return true;
}

// Attributes put after this land inside the new nest until close_nest takes it off the stack.
bool open_nest(wlvcmd_request* req, int id)
{
    struct nlattr* nest = nla_nest_start(req->msg, id);
    if (nest == nullptr) {
        fprintf(stderr, "Failed to start Nested attribute\n");
        return false;
    }
    req->nests.push_back(nest);
    return true;
}

// An empty nest is sent as such: the script asked for it.
void close_nest(wlvcmd_request* req)
{
    // There must be an open nest, since back() on an empty vector is undefined; both callers check
    // first. Plain nla_nest_end would remove a nest without members.
    nla_nest_end_keep_empty(req->msg, req->nests.back());
    req->nests.pop_back();
}

int fill_failure()
{
    fprintf(stderr, "Failed to fill Attributes\n");
    return WLVCMD_BUILD_FAILED;
}

// A null why means the caller has already printed the cause.
int prepare_failure(const char* why)
{
    if (why != nullptr) {
        fprintf(stderr, "%s\n", why);
    }
    fprintf(stderr, "Failed to prepare nlmsg\n");
    return WLVCMD_BUILD_FAILED;
}

int put_header(const wlvcmd_common& common, int family, const wlvcmd_entry& command, wlvcmd_request* req)
{
    // The request owns the message from here on, so the failure returns below need no clean-up.
    // The buffer has a fixed size: a put fails when it is full, and the stored nest pointers stay
    // valid.
    req->msg = nlmsg_alloc();
    if (req->msg == nullptr || genlmsg_put(req->msg, NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, 0,
                                           WLVCMD_NL80211_CMD_VENDOR, 0) == nullptr) {
        return prepare_failure("Out of memory");
    }
    if (nla_put_u32(req->msg, WLVCMD_ATTR_VENDOR_ID, WLVCMD_VENDOR_ID) < 0) {
        return prepare_failure("Failed to put vendor id");
    }
    if (nla_put_u32(req->msg, WLVCMD_ATTR_VENDOR_SUBCMD, static_cast<uint32_t>(command.id)) < 0) {
        return prepare_failure("Failed to put vendor sub command");
    }
    unsigned ifindex = drvseam_if_nametoindex(common.ifname);
    // Interface indexes start at 1, so 0 means that the name was not found.
    if (ifindex == 0 || nla_put_u32(req->msg, WLVCMD_ATTR_IFINDEX, ifindex) < 0) {
        fprintf(stderr, "Failed to get iface index for iface: %s\n", text_printable(common.ifname).c_str());
        return prepare_failure(nullptr);
    }
    return 0;
}

int open_vendor_data(int subcmd, wlvcmd_request* req)
{
    // A raw command gets a finished, empty attribute instead of a nest. Its vendor_data stays
    // null, which tells finish_request that there is nothing to close.
    req->raw = wlvcmd_is_raw_subcmd(subcmd);
    if (req->raw) {
        return nla_put(req->msg, WLVCMD_ATTR_VENDOR_DATA, 0, nullptr) < 0 ? fill_failure() : 0;
    }
    req->vendor_data = nla_nest_start(req->msg, WLVCMD_ATTR_VENDOR_DATA);
    if (req->vendor_data == nullptr) {
        fprintf(stderr, "failed to start vendor data\n");
        return WLVCMD_BUILD_FAILED;
    }
    return 0;
}

// Returns true when the attribute must be refused, so callers ask this before they add anything.
bool refuse_raw_attribute(const wlvcmd_request& req)
{
    if (req.raw) {
        fprintf(stderr, "Attributes are not expcted with raw_data\n");
    }
    return req.raw;
}

// The defaults were linked in front of each other: the last one goes first.
// A blob takes its own argument only, never a default text.
int add_defaults(const wlvcmd_table& cmd, const wlvcmd_entry& command, wlvcmd_request* req)
{
    // Walks the list backwards: defaults 5, 9 are added as 9, 5. An id without an attribute entry
    // in the table is skipped, while a value that cannot be added fails the whole command.
    for (auto id = command.defaults.rbegin(); id != command.defaults.rend(); ++id) {
        const wlvcmd_entry* attr = wlvcmd_find_id(cmd, WLVCMD_KIND_ATTRIBUTE, *id);
        if (attr == nullptr || attr->type == WLVCMD_TYPE_BLOB) {
            continue;
        }
        if (refuse_raw_attribute(*req) || !wlvcmd_add_attribute(req, *attr, attr->default_value.c_str())) {
            return fill_failure();
        }
    }
    return 0;
}

// Relies on the numeric order of the kinds: a new kind placed between these two counts as a
// keyword.
bool is_keyword(int kind)
{
    return kind >= WLVCMD_KIND_HELP && kind <= WLVCMD_KIND_END_NESTED_AUTO;
}

void unknown_cli_option()
{
    fprintf(stderr, "Unknown CLI option\n");
}

// --RESPONSE NAME: NAME is read against the response table.
void add_response(const wlvcmd_table& rsp, wlvcmd_args* args, wlvcmd_request* req)
{
    // Takes the next word from the same script position, so the command's own loop does not see
    // it. An unknown name is only reported; the command is still built, without that response id.
    wlvcmd_option opt;
    if (wlvcmd_read_option(rsp, args, &opt) != WLVCMD_READ_ENTRY) {
        unknown_cli_option();
        return;
    }
    req->responses.push_back(rsp.entries[static_cast<size_t>(opt.index)].id);
}

void finish_request(wlvcmd_request* req)
{
    // Nests the script left open are closed for it, innermost first, and the vendor data last
    // because it encloses them. An empty vendor data attribute is kept too, so a command without
    // attributes still carries one.
    while (!req->nests.empty()) {
        close_nest(req);
    }
    if (req->vendor_data != nullptr) {
        nla_nest_end_keep_empty(req->msg, req->vendor_data);
    }
}

// One option inside a command. Returns 1 to go on, 0 at --END_CMD, or
// WLVCMD_BUILD_FAILED.
int command_option(const wlvcmd_table& cmd, const wlvcmd_table& rsp, const wlvcmd_option& opt,
                   wlvcmd_args* args, wlvcmd_request* req)
{
    const wlvcmd_entry& entry = cmd.entries[static_cast<size_t>(opt.index)];
    switch (entry.kind) {
    case WLVCMD_KIND_ATTRIBUTE:
        if (refuse_raw_attribute(*req) || !wlvcmd_add_attribute(req, entry, opt.value)) {
            return fill_failure();
        }
        return 1;
    case WLVCMD_KIND_RESPONSE:
        add_response(rsp, args, req);
        return 1;
    case WLVCMD_KIND_END_CMD:
        finish_request(req);
        return 0;
    case WLVCMD_KIND_NESTED_AUTO:
    case WLVCMD_KIND_END_ATTR:
        // Both kinds need an open nest; without one they are reported and the script goes on. An
        // automatic nest takes the number of open nests as its id: 1 inside a single nest, 2 one
        // level deeper. An end option closes the innermost nest, whichever way it was opened.
        if (req->nests.empty()) {
            unknown_cli_option();
        } else if (entry.kind == WLVCMD_KIND_END_ATTR) {
            close_nest(req);
        } else if (!open_nest(req, static_cast<int>(req->nests.size()))) {
            return fill_failure();
        }
        return 1;
    default:
        // A keyword that has no case above ends the build, while any other kind is reported and
        // skipped.
        if (is_keyword(entry.kind)) {
            fprintf(stderr, "Unknown type\n");
            return fill_failure();
        }
        unknown_cli_option();
        return 1;
    }
}

}  // namespace

wlvcmd_request::~wlvcmd_request()
{
    // nlmsg_free accepts null, so a request that never got its message can be destroyed. Copying
    // is disabled in the class so that one message is not freed twice.
    nlmsg_free(msg);
}

bool wlvcmd_is_raw_subcmd(int subcmd)
{
    return std::find(std::begin(RAW_SUBCMDS), std::end(RAW_SUBCMDS), subcmd) != std::end(RAW_SUBCMDS);
}

int wlvcmd_start_request(const wlvcmd_common& common, int family, const wlvcmd_table& cmd,
                         const wlvcmd_entry& command, wlvcmd_request* req)
{
    int err = put_header(common, family, command, req);
    if (err == 0) {
        // Has to follow put_header: once this nest is open, the vendor id, sub-command and
        // interface index would end up inside it instead of beside it.
        err = open_vendor_data(command.id, req);
    }
    if (err != 0) {
        return err;
    }
    bool param_command = command.id == static_cast<int>(WLVCMD_SUBCMD_SET_PARAM) ||
                         command.id == static_cast<int>(WLVCMD_SUBCMD_GET_PARAM);
    // Sub-commands 74 and 75 are not raw, so the vendor data nest is open by now and the link id
    // becomes its first member, ahead of the defaults.
    if (param_command && common.link_id != WLVCMD_LINK_ID_NONE &&
        nla_put_u8(req->msg, WLVCMD_ATTR_LINK_ID, common.link_id) < 0) {
        fprintf(stderr, "nla_put failed for attr: %d, data : %u\n", WLVCMD_ATTR_LINK_ID, common.link_id);
        return -1;
    }
    return add_defaults(cmd, command, req);
}

bool wlvcmd_add_attribute(wlvcmd_request* req, const wlvcmd_entry& attr, const char* text)
{
    // Number types share one path that picks the width from the type; the switch handles the rest.
    // Flags and nests do not use the text.
    if (wlvcmd_type_is_number(attr.type)) {
        return put_number(req, attr, text);
    }
    switch (attr.type) {
    case WLVCMD_TYPE_STRING:
        // The length is that of the text alone, so the terminating zero is not sent.
        return put_bytes(req, attr.id, text, strlen(text), text);
    case WLVCMD_TYPE_MAC_ADDR:
        return put_mac(req, attr, text);
    case WLVCMD_TYPE_BLOB:
        return put_blob(req, attr, text);
    case WLVCMD_TYPE_FLAG:
        return put_flag(req, attr);
    case WLVCMD_TYPE_NESTED:
        // The nest stays open after this returns, and the attributes that follow become its
        // members.
        return open_nest(req, attr.id);
    default:
        fprintf(stderr, "Uknown data type : %d\n", attr.type);
        return false;
    }
}

int wlvcmd_read_command(const wlvcmd_table& cmd, const wlvcmd_table& rsp, wlvcmd_args* args,
                        wlvcmd_request* req)
{
    for (;;) {
        wlvcmd_option opt;
        switch (wlvcmd_read_option(cmd, args, &opt)) {
        // A command without its end is not sent half-built: the failure keeps run_command from
        // reaching the send.
        case WLVCMD_READ_END:
            fprintf(stderr, "Command not sent: the script ends before --END_CMD\n");
            return WLVCMD_BUILD_FAILED;
        case WLVCMD_READ_NO_VALUE:
            return fill_failure();
        // An unknown option is only reported and the loop reads on, whereas a missing value above
        // ends the build.
        case WLVCMD_READ_UNKNOWN:
            unknown_cli_option();
            break;
        case WLVCMD_READ_ENTRY: {
            int step = command_option(cmd, rsp, opt, args, req);
            // Zero means --END_CMD has closed the message and a negative step is a failure; both
            // are this function's own result. A step of 1 reads the next option.
            if (step <= 0) {
                return step;
            }
            break;
        }
        }
    }
}
