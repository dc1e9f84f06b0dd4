// The client list of a mesh whose one agent names 10,000 clients (a made-up peer's topology
// response can): each rebuild of /tmp/easymesh_client_list, with its duplicate check per
// client, against a budget. Run: build/bench/zqmap_bench --benchmark_filter=ClientList
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/device_array.h"
#include "core/sysroot.h"
#include "zqhost.h"
#include "zqmap/map_config.h"
#include "zqmap/map_device.h"
#include "zqmap/map_files.h"
#include "zqmap/map_trace.h"

namespace {

namespace fs = std::filesystem;

// A rebuild with 10,000 clients should take well under this (seconds); the linear check
// of every client against those before it took seconds.
constexpr double kBudgetS = 0.25;

// warm: the first rebuild (which writes the file) is left out of the timing.
void client_list_rebuilds(benchmark::State &state, bool warm) {
    const fs::path root = fs::temp_directory_path() / ("zqmap-listbench-" + std::to_string(::getpid()));
    fs::create_directories(root / "tmp");
    zq::set_sys_root(root.string());
    std::memset(&g_map_info, 0, sizeof g_map_info);
    map_device_array_reset();
    zqhost::dm::clear();
    MapTraceSet(13, 1);
    i5_dm_device_t *c = zqhost::dm::create_self({0x02, 0, 0, 0, 0, 1}, I5_ROLE_CONTROLLER);
    i5_dm_device_t *a = zqhost::dm::add_device({0x02, 0, 0, 0, 0, 2}, I5_ROLE_AGENT, c);
    i5_dm_interface_t *r = zqhost::dm::add_interface(a, {0x02, 0, 0, 0, 2, 2}, "ra0", I5_MEDIA_TYPE_WIFI_N24,
                                                      I5_BAND_2G);
    i5_dm_bss_t *bss = zqhost::dm::add_bss(r, {0x02, 0, 0, 0, 2, 0x12}, "home");
    const auto clients = static_cast<int>(state.range(0));
    for (int n = 0; n < clients; ++n)
        zqhost::dm::add_client(bss, {0xAA, 0, 0, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                                     static_cast<uint8_t>(n)});
    map_device_init(c);
    map_device_init(a);
    if (warm) map_update_ieee1905_device_list_file();
    double worst = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(map_update_ieee1905_device_list_file());
        worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["worst_s"] = worst;
    state.counters["within_budget"] = worst <= kBudgetS ? 1 : 0;
    std::printf("client list with %d clients%s: worst rebuild %.6f s, budget %.2f s: %s\n", clients,
                warm ? ", nothing changed" : "", worst, kBudgetS, worst <= kBudgetS ? "within" : "OVER");
    map_device_deinit(a);
    map_device_deinit(c);
    zqhost::dm::clear();
    map_device_array_reset();
    std::error_code ec;
    fs::remove_all(root, ec);
}
void BM_ClientListWithManyClients(benchmark::State &state) { client_list_rebuilds(state, false); }
BENCHMARK(BM_ClientListWithManyClients)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(5);
// With the host's lists as they were, a rebuild looks at no client: a million clients cost
// no more than a few.
void BM_ClientListUnchanged(benchmark::State &state) { client_list_rebuilds(state, true); }
BENCHMARK(BM_ClientListUnchanged)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
