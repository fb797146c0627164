// An independent netlink client for checking the simulator's answers: plain
// libnl, none of the programs' code.
#ifndef TESTS_SIM_PROBE_H
#define TESTS_SIM_PROBE_H

#include <netlink/attr.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using message = std::vector<uint8_t>;

class probe {
public:
    // Connects to the simulator's port (its USERSOCK socket).
    explicit probe(uint32_t sim_port);
    ~probe();
    probe(const probe&) = delete;
    probe& operator=(const probe&) = delete;

    // Sends one generic-netlink request and collects every reply message
    // until the ack, error or end of dump; returns that final error code.
    int request(uint16_t family, uint8_t cmd, int flags, const std::function<void(nl_msg*)>& fill,
                std::vector<message>* replies);

    // Joins a USERSOCK group and waits (5 s at most) for one message on it.
    bool join(uint32_t group);
    bool receive(message* msg, uint32_t* from);

    struct nl_sock* sock() const { return sk_; }

private:
    struct nl_sock* sk_;
};

// Parses the attributes of a generic-netlink message; the table points into
// the message, which must outlive it.
bool genl_attrs(message& msg, struct nlattr** tb, int maxtype);
uint8_t genl_cmd(const message& msg);

#endif
