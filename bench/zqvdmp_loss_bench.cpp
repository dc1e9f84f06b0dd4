// How the cipher negotiation fares under random loss: 100 seeded runs of two engines in
// two processes (the transport's two-process harness), each frame lost with 20 %
// probability in each direction, A sending one request that B answers. Prints how many
// runs end with both ends READY and the request answered once, and after how many
// seconds (ticks of the one-second timer). Numbers never fail anything.
//
// Run: build/bench/zqvdmp_loss_bench [RUNS] [LOSS_PERCENT]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "unit/zqvdmp/two_peers.h"

using namespace zqvtest;

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 100;
    const int loss = argc > 2 ? std::atoi(argv[2]) : 20;
    constexpr int kLimit = 120;
    int ready = 0, once = 0, within60 = 0;
    std::vector<int> times;
    for (int seed = 0; seed < runs; ++seed) {
        PeerPair p;
        if (!p.open()) {
            std::printf("zqvdmp_loss_bench: cannot fork\n");
            return 1;
        }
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
        ready += ok;
        once += ok && answered;
        if (ok && answered) {
            times.push_back(t);
            within60 += t <= 60;
        } else {
            std::printf("  seed %d: %s, A %s, B %s, answers %zu, handled %d, timeouts %d\n", seed,
                        t < kLimit ? "answered" : "not answered", state_name(sa.state), state_name(sb.state),
                        sa.responses().size(), sb.requests(), sa.timeouts());
        }
        p.close();
    }
    std::sort(times.begin(), times.end());
    std::printf("zqvdmp_loss_bench: %d runs, %d %% loss each way: %d READY both ends, %d with the request answered"
                " once, %d of them within 60 s\n",
                runs, loss, ready, once, within60);
    if (!times.empty())
        std::printf("  seconds to the answer: min %d, median %d, 90th %d, max %d\n", times.front(),
                    times[times.size() / 2], times[times.size() * 9 / 10], times.back());
    return 0;
}
