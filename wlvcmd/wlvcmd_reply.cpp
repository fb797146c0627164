/*
 * Prints a driver reply by walking its attributes alongside the response table. wlvcmd_print_reply
 * unpacks the vendor data and, for each expected response id, hands it to print_attributes with
 * the bound from that response's entry. print_attributes finds the table entry for each attribute
 * present and print_value formats it by type; a nested type leads back to print_attributes through
 * print_nested. The shared printer remembers across replies whether the first value has been
 * printed.
 */
#include "wlvcmd_reply.h"

#include <netlink/attr.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "textesc.h"
#include "wlvcmd_msg.h"

namespace {

// Top-level attributes of a reply, as the driver numbers them.
constexpr int REPLY_MAXTYPE = 255;

// Passed down by const reference; print_nested builds a new one with a greater depth, so the
// caller's depth needs no restoring.
struct reply_walk {
    const wlvcmd_table* table;
    wlvcmd_printer* printer;
    int depth;
};

void print_attributes(const reply_walk& walk, const struct nlattr* data, int attr_max);

void print_prefix(wlvcmd_printer* p, const wlvcmd_entry& entry)
{
    // The flag lives in the caller's printer and is not reset here, so the interface and attribute
    // name appear once even when several replies are printed.
    if (!p->first_printed) {
        fprintf(p->out, "%s\t%s:", text_printable(p->ifname).c_str(), text_printable(entry.name.data(), entry.name.size()).c_str());
        p->first_printed = true;
    } else {
        fprintf(p->out, "\t\t");
    }
}

// The driver's bytes in host order; attribute data is not always aligned
// for 64-bit reads.
uint64_t read_unsigned(const void* data, size_t width)
{
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    switch (width) {
    case 1:
        memcpy(&u8, data, 1);
        return u8;
    case 2:
        memcpy(&u16, data, 2);
        return u16;
    case 4:
        memcpy(&u32, data, 4);
        return u32;
    default:
        memcpy(&u64, data, 8);
        return u64;
    }
}

int64_t sign_extend(uint64_t bits, size_t width)
{
    // Moves the value's top bit up to bit 63 and shifts back to copy it downwards: for width 1,
    // 0xff is shifted by 56 and comes back as -1. Width 8 needs no shift.
    int shift = 64 - 8 * static_cast<int>(width);
    return shift == 0 ? static_cast<int64_t>(bits) : static_cast<int64_t>(bits << shift) >> shift;
}

void print_number(FILE* out, const struct nlattr* attr, int type)
{
    // The 64-bit types get their own formats; the narrower ones fit an int or unsigned once
    // widened. The caller must have checked that the attribute holds at least width bytes.
    size_t width = wlvcmd_type_width(type);
    uint64_t bits = read_unsigned(nla_data(attr), width);
    if (type == WLVCMD_TYPE_U64) {
        fprintf(out, "%llu\n", static_cast<unsigned long long>(bits));
    } else if (type == WLVCMD_TYPE_S64) {
        fprintf(out, "%lld\n", static_cast<long long>(bits));
    } else if (wlvcmd_type_is_signed(type)) {
        fprintf(out, "%d\n", static_cast<int>(sign_extend(bits, width)));
    } else {
        fprintf(out, "%u\n", static_cast<unsigned>(bits));
    }
}

// The driver's text up to its terminator, unprintable bytes escaped.
void print_text(FILE* out, const struct nlattr* attr)
{
    const char* text = static_cast<const char*>(nla_data(attr));
    // The length bound matters because the attribute may lack a terminator; in that case all of
    // its bytes are printed.
    size_t len = strnlen(text, static_cast<size_t>(nla_len(attr)));
    fprintf(out, "%s\n", text_printable(text, len).c_str());
}

void print_mac(FILE* out, const struct nlattr* attr)
{
    const uint8_t* m = static_cast<const uint8_t*>(nla_data(attr));
    fprintf(out, "%02x:%02x:%02x:%02x:%02x:%02x\n", m[0], m[1], m[2], m[3], m[4], m[5]);
}

void print_nested(const reply_walk& walk, const struct nlattr* attr, const wlvcmd_entry& entry)
{
    // This stops the recursion between print_nested and print_attributes, whose depth otherwise
    // follows the message. The top level has depth 0, so a nest met at depth 8 is reported and not
    // entered.
    if (walk.depth >= WLVCMD_REPLY_DEPTH_MAX) {
        fprintf(stderr, "Nested reply attribute %d is too deep\n", entry.id);
        return;
    }
    reply_walk inner{walk.table, walk.printer, walk.depth + 1};
    const struct nlattr* element;
    int rem;
    // The nest is treated as a list: each element is itself a container of attributes, and its own
    // number is ignored.
    nla_for_each_nested(element, attr, rem) {
        print_attributes(inner, element, entry.attr_max);
    }
}

void print_value(const reply_walk& walk, const struct nlattr* attr, const wlvcmd_entry& entry)
{
    size_t len = static_cast<size_t>(nla_len(attr));
    // Number and MAC printing read a fixed number of bytes, so this must come first. Types without
    // a fixed size have width 0 and pass. Checking ahead of print_prefix also keeps a short
    // attribute from using up the first-value line.
    if (len < wlvcmd_type_width(entry.type)) {
        fprintf(stderr, "Reply attribute %d holds %zu bytes, too few for its type\n", entry.id, len);
        return;
    }
    FILE* out = walk.printer->out;
    print_prefix(walk.printer, entry);
    if (wlvcmd_type_is_number(entry.type)) {
        print_number(out, attr, entry.type);
        return;
    }
    switch (entry.type) {
    case WLVCMD_TYPE_STRING:
        print_text(out, attr);
        break;
    case WLVCMD_TYPE_MAC_ADDR:
        print_mac(out, attr);
        break;
    case WLVCMD_TYPE_BLOB:
        wlvcmd_hexdump(out, static_cast<const uint8_t*>(nla_data(attr)), len);
        break;
    case WLVCMD_TYPE_NESTED:
        print_nested(walk, attr, entry);
        break;
    default:
        fprintf(out, "Invalid attribute type: %d\n", entry.type);
        break;
    }
}

// Prints the attributes 0 .. attr_max-1 inside `data` that are present,
// each with the first attribute entry of its number.
void print_attributes(const reply_walk& walk, const struct nlattr* data, int attr_max)
{
    int limit = std::min(attr_max, WLVCMD_REPLY_ATTR_LIMIT);
    if (limit <= 0) {
        return;
    }
    // One slot more than the limit, because parsing with maximum type `limit` may fill tb[limit].
    // That last slot is never printed: an attr_max of 2 prints attributes 0 and 1.
    struct nlattr* tb[WLVCMD_REPLY_ATTR_LIMIT + 1] = {};
    if (nla_parse_nested(tb, limit, const_cast<struct nlattr*>(data), nullptr) < 0) {
        return;
    }
    for (int i = 0; i < limit; i++) {
        const wlvcmd_entry* entry = wlvcmd_find_id(*walk.table, WLVCMD_KIND_ATTRIBUTE, i);
        if (tb[i] != nullptr && entry != nullptr) {
            print_value(walk, tb[i], *entry);
        }
    }
}

}  // namespace

void wlvcmd_hexdump(FILE* out, const uint8_t* d, size_t len)
{
    fprintf(out, "******HexDump len:%d*********\n", static_cast<int>(len));
    size_t i = 0;
    // Whole groups of eight come first, then one group of four if it fits, then single bytes on
    // their own lines: 13 bytes give lines of 8, 4 and 1.
    for (; i + 8 <= len; i += 8) {
        fprintf(out, "%02x %02x %02x %02x   %02x %02x %02x %02x\n", d[i], d[i + 1], d[i + 2], d[i + 3],
                d[i + 4], d[i + 5], d[i + 6], d[i + 7]);
    }
    if (i + 4 <= len) {
        fprintf(out, "%02x %02x %02x %02x\n", d[i], d[i + 1], d[i + 2], d[i + 3]);
        i += 4;
    }
    for (; i < len; i++) {
        fprintf(out, "%02x\n", d[i]);
    }
    fprintf(out, "******HexDump End***********\n");
}

void wlvcmd_print_reply(struct nl_msg* msg, const wlvcmd_resp_info& info, wlvcmd_printer* printer)
{
    struct nlattr* tb[REPLY_MAXTYPE + 1] = {};
    struct nlmsghdr* hdr = nlmsg_hdr(msg);
    struct nlattr* data = nullptr;
    if (genlmsg_parse(hdr, 0, tb, REPLY_MAXTYPE, nullptr) == 0) {
        data = tb[WLVCMD_ATTR_VENDOR_DATA];
    }
    if (data == nullptr) {
        fprintf(stderr, "NL80211_ATTR_VENDOR_DATA not found\n");
        return;
    }
    if (nla_len(data) == 0) {
        fprintf(stderr, "Vendor data not found\n");
        return;
    }
    reply_walk walk{info.table, printer, 0};
    // Each expected response goes over the same vendor data with its own bound; an id without a
    // response entry is reported and the remaining ids are still tried.
    for (int id : info.ids) {
        const wlvcmd_entry* rsp = wlvcmd_find_id(*info.table, WLVCMD_KIND_VENDOR_RSP, id);
        if (rsp == nullptr) {
            fprintf(stderr, "failed to get long option index\n");
            fprintf(stderr, "Failed to parse reply message for response id = %d %d\n", id, -1);
            continue;
        }
        print_attributes(walk, data, rsp->attr_max);
    }
}
