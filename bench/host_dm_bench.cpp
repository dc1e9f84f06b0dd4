// The bench host's data model under one peer's long client list: clients appended to one
// BSS, per client, for lists of growing length (the cost per client stays flat).
#include <benchmark/benchmark.h>

#include "zqhost.h"

namespace {

void BM_ClientAppend(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        zqhost::manual::reset();
        i5_dm_device_t *dev = zqhost::dm::add_device(zqhost::Mac{0x02, 0x77, 0, 0, 0, 1}, I5_ROLE_AGENT);
        i5_dm_interface_t *ifr = zqhost::dm::add_interface(dev, zqhost::Mac{0x02, 0x77, 1, 0, 0, 1}, "", 0x0101, 0);
        i5_dm_bss_t *bss = zqhost::dm::add_bss(ifr, zqhost::Mac{0x02, 0x77, 2, 0, 0, 1}, "x");
        for (int i = 0; i < n; ++i)
            zqhost::dm::add_client(bss, zqhost::Mac{0x02, 0x88, 0, static_cast<uint8_t>(i >> 16),
                                                    static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)});
        benchmark::DoNotOptimize(bss->ClientsNum);
    }
    zqhost::manual::reset();
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ClientAppend)->Arg(1000)->Arg(8190)->Arg(24000)->Unit(benchmark::kMillisecond);

}  // namespace
