// How the cipher negotiation fares under random loss: seeded runs of two engines in two
// processes (the transport's two-process harness), each frame lost with the given
// probability as its sender sends it, A sending one request that B answers. Each side
// runs as built (with the engine's repairs) or exact (the switch of zqvdmp_set_legacy:
// the protocol's own behaviour, as a peer without the repairs has it); every pairing runs
// the same seeds. Prints per pairing how many runs end with both ends READY, how many with
// the request answered once, how many of those within 60 s, and the seconds (ticks of the
// one-second timer) to the answer. Numbers never fail anything.
//
// Run: build/bench/zqvdmp_loss_bench [RUNS] [LOSS_PERCENT] [A/B ...]
//   A/B: the two sides, each "built" or "exact"; default "built/built exact/exact".
//   The sides are set here for each run (ZQVDMP_LEGACY_PEER does not reach the harness).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "unit/zqvdmp/two_peers.h"

using namespace zqvtest;

namespace {

struct Pairing {
    std::string name;
    bool exact_a = false;
    bool exact_b = false;
};

struct Result {
    int ready = 0, once = 0, within60 = 0;
    std::vector<int> times;
    // seed(A state/B state answers at A/handlings at B) of every run not READY with one answer
    std::string failed;
};

bool parse_side(const std::string &s, bool *exact) {
    if (s == "built") *exact = false;
    else if (s == "exact") *exact = true;
    else return false;
    return true;
}

bool parse_pairing(const char *arg, Pairing *out) {
    const std::string s = arg;
    const size_t slash = s.find('/');
    if (slash == std::string::npos) return false;
    out->name = s;
    return parse_side(s.substr(0, slash), &out->exact_a) && parse_side(s.substr(slash + 1), &out->exact_b);
}

bool run(const Pairing &pairing, int runs, int loss, Result *r) {
    constexpr int kLimit = 120;
    for (int seed = 0; seed < runs; ++seed) {
        PeerPair p;
        if (!p.open()) return false;
        p.legacy(true, pairing.exact_a);
        p.legacy(false, pairing.exact_b);
        p.seeded_loss(static_cast<unsigned>(seed), loss);
        p.run_b(Bytes{kRespond, 1});
        p.run_a(PeerPair::send_cmd(request_text('r')));
        p.pump();
        int t = 0;
        for (; t < kLimit; ++t) {
            const Summary sa = p.query_a(), sb = p.query_b();
            if (sa.state == ZQVDMP_STATE_READY && sb.state == ZQVDMP_STATE_READY && !sa.responses().empty()) break;
            p.tick();
        }
        p.tick(35);  // late repeats would show now
        const Summary sa = p.query_a(), sb = p.query_b();
        const bool ok = sa.state == ZQVDMP_STATE_READY && sb.state == ZQVDMP_STATE_READY;
        const bool answered = t < kLimit && sa.responses().size() == 1 && sb.requests() == 1;
        r->ready += ok;
        r->once += ok && answered;
        if (ok && answered) {
            r->times.push_back(t);
            r->within60 += t <= 60;
        } else {
            // Appended piece by piece: GCC 12 sees a false overlap in a chain of temporaries.
            std::string &f = r->failed;
            f.append(" ").append(std::to_string(seed)).append("(").append(state_name(sa.state)).append("/");
            f.append(state_name(sb.state)).append(" ").append(std::to_string(sa.responses().size())).append("/");
            f.append(std::to_string(sb.requests())).append(")");
        }
        p.close();
    }
    std::sort(r->times.begin(), r->times.end());
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 100;
    const int loss = argc > 2 ? std::atoi(argv[2]) : 20;
    std::vector<Pairing> pairings;
    for (int i = 3; i < argc; ++i) {
        Pairing p;
        if (!parse_pairing(argv[i], &p)) {
            std::fprintf(stderr, "usage: %s [RUNS] [LOSS_PERCENT] [A/B ...]  (A, B: built or exact)\n", argv[0]);
            return 2;
        }
        pairings.push_back(p);
    }
    if (pairings.empty()) pairings = {{"built/built", false, false}, {"exact/exact", true, true}};
    if (runs <= 0 || loss < 0 || loss > 100) {
        std::fprintf(stderr, "usage: %s [RUNS > 0] [LOSS_PERCENT 0..100] [A/B ...]\n", argv[0]);
        return 2;
    }

    std::printf("zqvdmp_loss_bench: %d runs, %d %% loss each way (sides A/B: built = with the repairs,"
                " exact = without)\n",
                runs, loss);
    std::printf("  %-12s %6s %14s %10s   %s\n", "A/B", "READY", "answered once", "within 60", "seconds min/median/90th/max");
    std::vector<Result> results(pairings.size());
    for (size_t i = 0; i < pairings.size(); ++i) {
        Result &r = results[i];
        if (!run(pairings[i], runs, loss, &r)) {
            std::printf("zqvdmp_loss_bench: cannot fork\n");
            return 1;
        }
        char secs[64] = "-";
        if (!r.times.empty())
            std::snprintf(secs, sizeof secs, "%d/%d/%d/%d", r.times.front(), r.times[r.times.size() / 2],
                          r.times[r.times.size() * 9 / 10], r.times.back());
        std::printf("  %-12s %6d %14d %10d   %s\n", pairings[i].name.c_str(), r.ready, r.once, r.within60, secs);
    }
    for (size_t i = 0; i < pairings.size(); ++i)
        if (!results[i].failed.empty())
            std::printf("  %s runs not READY with one answer (seed(states A/B answers/handlings)):%s\n", pairings[i].name.c_str(),
                        results[i].failed.c_str());
    return 0;
}
