#include "options.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace zqsim {
namespace {

// A whole number from lo to hi, in decimal: nothing else before or after it.
bool whole_number(const char *s, long lo, long hi, int *out) {
    if (!std::isdigit(static_cast<unsigned char>(*s)) && *s != '-') return false;
    char *end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (*end || v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

// The numbers the sim takes, each with its range and what it counts.
struct Number {
    const char *name;
    long lo, hi;
    const char *what;  // "<what> must be a whole number<unit> from lo to hi<more>"
    const char *unit;
    const char *more;
};
constexpr long kLargest = 1000000;
const Number kNumbers[] = {
    {"--agents", 0, kMaxAgents, "the number of agents", "", " (or 0: the controller alone)"},
    {"--timeout", 1, kLargest, "the wait for the mesh", " of seconds", " (default 30)"},
    {"--period-ms", 1, kLargest, "the discovery period", " of milliseconds", " (default 500)"},
    {"--trace", 0, kLargest, "the module's trace level", "", " (default 3)"},
};

std::string range_of(const Number &n) {
    // --agents: 1 to 250, and 0 for the controller alone.
    const long lo = n.lo == 0 && n.hi == kMaxAgents ? 1 : n.lo;
    return std::string(n.what) + " must be a whole number" + n.unit + " from " + std::to_string(lo) + " to " +
           std::to_string(n.hi) + n.more;
}

int *number_field(Options *o, const std::string &name) {
    if (name == "--agents") return &o->agents;
    if (name == "--timeout") return &o->timeout_s;
    if (name == "--period-ms") return &o->period_ms;
    return &o->trace;
}

}  // namespace

void print_usage(std::FILE *out) {
    std::fprintf(out,
                 "usage: zqmap-sim [--agents N] [--chain] [--keep] [--base DIR] [--timeout SECONDS]\n"
                 "                 [--period-ms MS] [--trace LEVEL] [--verbose] [--no-comp-sync]\n"
                 "                 [--fault RULE]...  (zqmap-host's link fault rules, on every device)\n"
                 "                 [--legacy controller|agents|all]  (transport without its repairs there)\n"
                 "                 [--raw NETNS_PREFIX:IFNAME]  (device i in namespace NETNS_PREFIXi)\n"
                 "                 [--onboard]  (then one new device, onboarded by the controller)\n"
                 "                 [--script FILE]  (then the calls and waits of FILE: see apps/zqmap-sim/script.h)\n"
                 "  --agents N: 1 to %d agents beside the controller; without it (or 0) the controller runs alone\n",
                 kMaxAgents);
}

bool parse_args(int argc, char **argv, Options *o, std::string *why) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has = i + 1 < argc;
        const Number *num = nullptr;
        for (const auto &n : kNumbers)
            if (a == n.name) num = &n;
        const bool takes_value = num || a == "--script" || a == "--legacy" || a == "--base" || a == "--fault" ||
                                 a == "--raw";
        if (takes_value && !has) {
            *why = a + " needs a value" + (num ? ": " + range_of(*num) : std::string());
            return false;
        }
        if (num) {
            const char *v = argv[++i];
            if (!whole_number(v, num->lo, num->hi, number_field(o, a)))
                return *why = a + " " + v + ": " + range_of(*num), false;
        } else if (a == "--chain") o->chain = true;
        else if (a == "--keep") o->keep = true;
        else if (a == "--verbose") o->verbose = true;
        else if (a == "--no-comp-sync") o->comp_sync = false;
        else if (a == "--onboard") o->onboard = true;
        else if (a == "--script") o->script = argv[++i];
        else if (a == "--legacy") {
            o->legacy = argv[++i];
            if (o->legacy != "controller" && o->legacy != "agents" && o->legacy != "all")
                return *why = "--legacy " + o->legacy + ": the hosts are controller, agents or all", false;
        } else if (a == "--base") o->base = argv[++i];
        else if (a == "--fault") o->faults.push_back(argv[++i]);
        else if (a == "--raw") {
            const std::string v = argv[++i];
            const auto colon = v.find(':');
            if (colon == std::string::npos || colon == 0 || colon + 1 == v.size())
                return *why = "--raw " + v + ": the form is NETNS_PREFIX:IFNAME", false;
            o->netns_prefix = v.substr(0, colon);
            o->raw_ifname = v.substr(colon + 1);
        } else {
            return *why = "unknown argument " + a, false;
        }
    }
    return true;
}

}  // namespace zqsim
