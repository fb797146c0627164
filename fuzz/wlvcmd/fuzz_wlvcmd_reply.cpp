// A driver reply as wlvcmd prints it: the input is the generic-netlink
// payload (header and attributes) of one message, printed with a response
// table that has an attribute of every type, nests inside nests included.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fuzz_netlink.h"
#include "wlvcmd_reply.h"
#include "wlvcmd_table.h"

namespace {

// The raw string opens directly with the root element, so no newline precedes it. r_none leaves
// TYPE out and r_nest declares no children of its own; "wide" pairs a large ATTR_MAX with no
// attributes at all.
const char COMMAND_FILE[] = R"(<MXR_VenTool>
  <VendorCmd name="all" ID="202">
    <VendorRsp name="all" ID="202" ATTR_MAX="16">
      <Attribute name="r_u8" ID="1" TYPE="u8"/>
      <Attribute name="r_u16" ID="2" TYPE="u16"/>
      <Attribute name="r_u32" ID="3" TYPE="u32"/>
      <Attribute name="r_u64" ID="4" TYPE="u64"/>
      <Attribute name="r_s8" ID="5" TYPE="s8"/>
      <Attribute name="r_s16" ID="6" TYPE="s16"/>
      <Attribute name="r_s32" ID="7" TYPE="s32"/>
      <Attribute name="r_s64" ID="8" TYPE="s64"/>
      <Attribute name="r_string" ID="9" TYPE="string"/>
      <Attribute name="r_mac" ID="10" TYPE="mac_addr"/>
      <Attribute name="r_blob" ID="11" TYPE="blob"/>
      <Attribute name="r_flag" ID="12" TYPE="flag"/>
      <Attribute name="r_nest" ID="13" TYPE="nested" ATTR_MAX="16"/>
      <Attribute name="r_none" ID="14"/>
    </VendorRsp>
    <VendorRsp name="wide" ID="203" ATTR_MAX="5000"/>
  </VendorCmd>
</MXR_VenTool>)";

// Holds the parsed tables and the output stream for the whole run. Member initialisers run before
// the constructor body, so both tables exist when their addresses go into the parse target.
struct fixture {
    wlvcmd_table cmd;
    wlvcmd_table rsp;
    FILE* out = fopen("/dev/null", "w");
    fixture()
    {
        wlvcmd_common common;
        common.known_file = true;
        common.mesh_file = true;
        wlvcmd_parse_target target{"all", &cmd, &rsp, nullptr};
        wlvcmd_parse_buffer(common, "fuzz.xml", COMMAND_FILE, strlen(COMMAND_FILE), target);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so the XML is parsed on the first input only and later inputs reuse the same tables.
    static fixture f;
    struct nl_msg* msg = fuzz_netlink_payload(34, data, size);
    // Null for more than FUZZ_NETLINK_MAX bytes, or when building the message fails.
    if (msg == nullptr) {
        return 0;
    }
    wlvcmd_printer printer{f.out, "wifi0", false};
    wlvcmd_resp_info info{{202, 203, 77}, &f.rsp};
    wlvcmd_print_reply(msg, info, &printer);
    // The message is built anew for each input and must be released here, while the tables stay
    // for the next one.
    nlmsg_free(msg);
    return 0;
}
