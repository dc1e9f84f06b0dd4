// zqmap-sim's command line: the options and how each is read. A bad one is refused with a
// message naming the argument and what it takes, before anything starts.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace zqsim {

// Agents a mesh can have: 1 to kMaxAgents (0: the controller alone).
inline constexpr int kMaxAgents = 250;

struct Options {
    int agents = 0;  // 0: the controller alone
    bool chain = false;
    bool keep = false;
    bool verbose = false;
    bool comp_sync = true;  // the controller's hosts start each agent's component sync
    std::string legacy;     // --legacy controller|agents|all: those hosts' transport without its repairs
    std::string base;
    int timeout_s = 30;
    int trace = 3;
    int period_ms = 500;
    // Raw Ethernet: device i runs in network namespace <netns_prefix><i> on interface raw_ifname.
    std::string netns_prefix;
    std::string raw_ifname;
    std::vector<std::string> faults;  // --fault RULE, given to every host
    bool onboard = false;  // one more agent, onboarded by the pre-config exchange
    std::string script;    // membership actions once the mesh formed
};

// Reads argv into *o; false with the message in *why ("--agents abc: ..."), which names the
// argument and what it takes.
bool parse_args(int argc, char **argv, Options *o, std::string *why);

// The usage text, to out.
void print_usage(std::FILE *out);

}  // namespace zqsim
