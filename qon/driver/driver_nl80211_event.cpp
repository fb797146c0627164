#include <netlink/genl/genl.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>

#include "driver_nl80211.h"
#include "qon_log.h"

// Handing driver events to their radios needs the radio discovery and the
// scan-result processing, which this build does not have yet: every
// unsolicited message is dropped, and said so, instead of being taken for
// handled.
int nl80211_process_event(struct nl_msg* msg, void* /*arg*/)
{
    struct nlmsghdr* hdr = nlmsg_hdr(msg);
    int cmd = genlmsg_valid_hdr(hdr, 0) ? genlmsg_hdr(hdr)->cmd : -1;
    QON_ERR("nl80211 event dispatch is not available in this build; event (cmd=%d) dropped\n", cmd);
    return NL_SKIP;
}
