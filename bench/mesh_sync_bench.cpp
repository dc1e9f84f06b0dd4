// How long a mesh on one machine takes from the hosts' start until every agent is
// negotiated and synchronised with the controller, what it costs in CPU, and what each
// agent adds to the controller's resident memory.
//
// Run (after ./scripts/build.sh plain):
//   build/bench/zqmap_sync_bench                  # 8, 16, 32, 64 and 128 agents
//   build/bench/zqmap_sync_bench --deadline 40 --period-ms 500 8 16 200 250
// or bench/mesh_sync.sh [ARGS...], which builds first.
//
// Each size is a real mesh: zqmap-sim --keep lays out the roots and starts the zqmap-host
// processes; this program polls every host's control socket ("status", the agents in
// parallel) and tails its log. An agent is done when the controller and the agent hold
// each other's zqvdmp context READY and both report the other synchronised. Each size runs
// twice: with the transport as built, and with every host's transport bare
// (--legacy all: without the repairs), whose figures show what the protocol alone gives.
//
// CPU is the whole mesh: utime+stime+cutime+cstime of every process under the mesh's base
// (hosts, their buses, and through cutime/cstime the commands they ran) and of the sim,
// read just before the mesh is stopped. The pool figures are the module's own counters
// ("zqvdmp_pool" in each host's status): the controller's packets in use at the most, and
// the allocations refused over all hosts; the "No free pkt left." log lines are counted as
// a cross-check. Numbers never fail anything.
#include <json-c/json.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zqmap-sim/child.h"
#include "zqmap-sim/control_client.h"

namespace fs = std::filesystem;

namespace {

// The floor: the least time the protocol itself needs for one agent, from the controller
// hearing it, for what the bench hosts do (see apps/zqmap-host/bench_ops.cpp), with every
// timer as the transport's rules have them:
// - the controller waits 1.25 discovery periods (the agent must have heard it), then sends
//   its COMP_SYNC, which the transport holds while it negotiates;
// - negotiation request, response and ACK go at once; the controller's RSA push leaves
//   with the response's handling, before the ACK, and reaches the agent before the agent
//   has recorded the suite: it is ignored and goes again at tick 2 of the controller's
//   one-second timer (tick n comes n-1 to n s after the send), which completes both keys;
// - the held COMP_SYNC was offered at that tick 2 too, before the push's resend, still
//   gated: it goes out at its next resend, tick 5, at least 4 s after it was sent;
// - the agent sends its own COMP_SYNC at its next 250 ms look after READY (before tick 5),
//   answered at once; and this program sees it done at its next poll.
constexpr double kControllerWaitPeriods = 1.25;
constexpr double kHeldSyncTick5S = 4.0;
double floor_s(int period_ms, int poll_ms) {
    return kControllerWaitPeriods * period_ms / 1000.0 + kHeldSyncTick5S + poll_ms / 1000.0;
}
constexpr int kPool = 30;
const char *const kPoolDry = "No free pkt left.";

struct Options {
    std::vector<int> sizes;
    int deadline_s = 60;
    int period_ms = 500;
    int poll_ms = 200;
    bool bare = true;  // each size a second time, every transport bare
};

struct JsonDel {
    void operator()(json_object *o) const { json_object_put(o); }
};
using Json = std::unique_ptr<json_object, JsonDel>;

double boot_now() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The machine's load averages, as /proc/loadavg gives them.
std::string load_text() {
    std::string l = slurp("/proc/loadavg");
    const auto parts = l.find(' ', l.find(' ', l.find(' ') + 1) + 1);
    return parts == std::string::npos ? l : l.substr(0, parts);
}

std::vector<std::string> cmdline_of(const std::string &pid) {
    std::string raw = slurp("/proc/" + pid + "/cmdline");
    std::vector<std::string> out;
    for (size_t s = 0; s < raw.size();) {
        size_t e = raw.find('\0', s);
        if (e == std::string::npos) e = raw.size();
        out.push_back(raw.substr(s, e - s));
        s = e + 1;
    }
    return out;
}

// Fields after the command name in /proc/<pid>/stat (field 3 at index 0).
std::vector<std::string> stat_fields(pid_t pid) {
    std::string line = slurp("/proc/" + std::to_string(pid) + "/stat");
    auto close = line.rfind(')');
    std::vector<std::string> f;
    if (close == std::string::npos) return f;
    std::istringstream in(line.substr(close + 2));
    for (std::string w; in >> w;) f.push_back(w);
    return f;
}

// utime+stime, and with children the reaped children's cutime+cstime.
double cpu_seconds(pid_t pid, bool children = false) {
    auto f = stat_fields(pid);
    if (f.size() < 15) return 0;
    unsigned long long t = std::stoull(f[11]) + std::stoull(f[12]);
    if (children) t += std::stoull(f[13]) + std::stoull(f[14]);
    return static_cast<double>(t) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double start_seconds(pid_t pid) {
    auto f = stat_fields(pid);
    if (f.size() < 20) return 0;
    return static_cast<double>(std::stoull(f[19])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long rss_kb(pid_t pid) {
    std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Every process whose command line names a path under base: the hosts and their buses.
std::vector<std::pair<pid_t, std::vector<std::string>>> procs_under(const std::string &base) {
    std::vector<std::pair<pid_t, std::vector<std::string>>> out;
    std::error_code ec;
    for (auto &e : fs::directory_iterator("/proc", ec)) {
        std::string name = e.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        auto av = cmdline_of(name);
        for (auto &a : av)
            if (a.rfind(base + "/", 0) == 0) {
                out.emplace_back(static_cast<pid_t>(std::stoi(name)), av);
                break;
            }
    }
    return out;
}

std::string mac_of(int i) {
    char b[24];
    std::snprintf(b, sizeof b, "02:5A:51:%02X:00:01", i);
    return b;
}

struct Host {
    std::string name;
    std::string mac;
    fs::path root;
    pid_t pid = -1;
    size_t log_read = 0;          // bytes of its log already scanned
    std::string log_tail;         // an unfinished last line
    int pool_dry = 0;
    double pool_dry_at = -1;
};

struct PeerView {
    std::string zqvdmp = "none";
    std::optional<bool> synced;  // the host's own flag, when it reports one
};

// "comp_synced": 1 or 0, -1 when the host cannot tell.
void read_synced(json_object *o, PeerView *p) {
    json_object *v = nullptr;
    if (json_object_object_get_ex(o, "comp_synced", &v) && json_object_get_int(v) >= 0)
        p->synced = json_object_get_int(v) == 1;
}

std::optional<PeerView> peer_in(const std::string &status, const std::string &mac) {
    Json st(json_tokener_parse(status.c_str()));
    json_object *devs = nullptr;
    if (!st || !json_object_object_get_ex(st.get(), "devices", &devs)) return std::nullopt;
    for (size_t i = 0; i < json_object_array_length(devs); ++i) {
        json_object *o = json_object_array_get_idx(devs, i), *v = nullptr;
        if (!json_object_object_get_ex(o, "al_mac", &v) || mac != json_object_get_string(v)) continue;
        PeerView p;
        if (json_object_object_get_ex(o, "zqvdmp", &v)) p.zqvdmp = json_object_get_string(v);
        read_synced(o, &p);
        return p;
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, PeerView>> peers_in(const std::string &status) {
    std::vector<std::pair<std::string, PeerView>> out;
    Json st(json_tokener_parse(status.c_str()));
    json_object *devs = nullptr;
    if (!st || !json_object_object_get_ex(st.get(), "devices", &devs)) return out;
    for (size_t i = 0; i < json_object_array_length(devs); ++i) {
        json_object *o = json_object_array_get_idx(devs, i), *v = nullptr;
        if (!json_object_object_get_ex(o, "al_mac", &v)) continue;
        std::string mac = json_object_get_string(v);
        PeerView p;
        if (json_object_object_get_ex(o, "zqvdmp", &v)) p.zqvdmp = json_object_get_string(v);
        read_synced(o, &p);
        out.emplace_back(mac, p);
    }
    return out;
}

// The module's pool counters in a status: in use at the most, refusals, and requests
// held until there was room to answer them.
struct PoolCount {
    int peak = -1;
    long refused = 0;
    long held = 0;
};
PoolCount pool_in(const std::string &status) {
    PoolCount c;
    Json st(json_tokener_parse(status.c_str()));
    json_object *pool = nullptr, *v = nullptr;
    if (!st || !json_object_object_get_ex(st.get(), "zqvdmp_pool", &pool)) return c;
    if (json_object_object_get_ex(pool, "peak", &v)) c.peak = json_object_get_int(v);
    if (json_object_object_get_ex(pool, "refused", &v)) c.refused = static_cast<long>(json_object_get_int64(v));
    if (json_object_object_get_ex(pool, "held", &v)) c.held = static_cast<long>(json_object_get_int64(v));
    return c;
}

// Whether a host's status says it took its controller's vendor configuration: what an
// agent does last of its start (the commands of the apply included).
bool vendor_taken(const std::string &status) {
    Json st(json_tokener_parse(status.c_str()));
    json_object *vendor = nullptr, *v = nullptr;
    return st && json_object_object_get_ex(st.get(), "vendor", &vendor) &&
           json_object_object_get_ex(vendor, "taken", &v) && json_object_get_boolean(v);
}

// Every listed host's status at once, a few threads at a time: an empty entry for a host
// that did not answer within the timeout.
std::vector<std::string> ask_all(const std::vector<fs::path> &sockets, int timeout_ms) {
    std::vector<std::string> out(sockets.size());
    constexpr size_t kThreads = 16;
    std::vector<std::thread> pool;
    std::atomic<size_t> next{0};
    for (size_t t = 0; t < std::min(kThreads, sockets.size()); ++t)
        pool.emplace_back([&] {
            for (size_t i; (i = next++) < sockets.size();) {
                auto st = zqsim::ask(sockets[i].string(), "status", timeout_ms);
                if (st) out[i] = std::move(*st);
            }
        });
    for (auto &th : pool) th.join();
    return out;
}

void scan_log(Host &h, double now_rel) {
    std::ifstream in(h.root / "var/log/zqmap-host.log", std::ios::binary);
    if (!in) return;
    in.seekg(static_cast<std::streamoff>(h.log_read));
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    h.log_read += chunk.size();
    std::string text = h.log_tail + chunk;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string_view line(text.data() + start, nl - start);
        if (line.find(kPoolDry) != std::string_view::npos) {
            if (h.pool_dry++ == 0) h.pool_dry_at = now_rel;
        }
    }
    h.log_tail = text.substr(start);
}

struct Result {
    int agents = 0;
    bool bare = false;
    int done = 0;
    bool complete = false;
    bool synced_known = true;  // every host reported its peers' synchronised flag
    double wall = 0;
    double cpu = 0;
    double ctl_cpu = 0;
    double settled = -1;         // every agent took its vendor configuration (s since start), or -1
    long ctl_rss = 0;
    std::vector<double> finish;  // per finished agent, seconds since start
    std::vector<double> sync;    // per finished agent, seconds from the controller seeing it
    double last_seen = 0;        // when the controller had seen every agent it saw
    std::string pool;            // where a pool ran dry
    int pool_peak = -1;          // the controller's packets in use at the most (its own count)
    long refused = 0;            // pool allocations refused, over every host
    long ctl_refused = 0;        // of them, the controller's
    long held = 0;               // received requests held until the pool had room, over every host
    std::string failure;
};

// Stops the sim (which stops the hosts it still owns), then every host and bus left under base.
void tear_down(zqsim::Child &sim, const std::string &base) {
    if (sim.pid() > 0) sim.stop(SIGTERM, 10000);
    auto left = procs_under(base);
    for (auto &[pid, av] : left)
        if (!av.empty() && fs::path(av[0]).filename() == "zqmap-host") ::kill(pid, SIGTERM);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!procs_under(base).empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (auto &[pid, av] : procs_under(base)) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::error_code ec;
    fs::remove_all(base, ec);
}

Result run(int agents, bool bare, const Options &opt) {
    Result r;
    r.agents = agents;
    r.bare = bare;
    char tmpl[] = "/tmp/zqmap-syncbench.XXXXXX";
    if (!mkdtemp(tmpl)) {
        r.failure = "mkdtemp failed";
        return r;
    }
    const std::string base = tmpl;
    std::vector<Host> hosts;
    for (int i = 0; i <= agents; ++i) {
        Host h;
        h.name = i == 0 ? "controller" : "agent" + std::to_string(i);
        h.mac = mac_of(i);
        h.root = fs::path(base) / h.name;
        hosts.push_back(std::move(h));
    }
    zqsim::Child sim;
    // The sim's own wait outlasts ours, so that the hosts are still there at our deadline.
    std::vector<std::string> av{ZQMAP_SIM_BIN, "--agents", std::to_string(agents), "--keep", "--base", base,
                                "--timeout", std::to_string(opt.deadline_s + 120), "--period-ms",
                                std::to_string(opt.period_ms)};
    if (bare) av.insert(av.end(), {"--legacy", "all"});
    if (!sim.start(av)) {
        r.failure = "cannot start zqmap-sim";
        tear_down(sim, base);
        return r;
    }
    auto drain = [&] { sim.wait_for([](const std::string &) { return false; }, 0); };
    double t0 = -1;
    std::vector<double> finish(hosts.size(), -1);
    std::vector<double> seen(hosts.size(), -1);
    const auto wall_end = std::chrono::steady_clock::now() + std::chrono::seconds(opt.deadline_s + 120);
    for (;;) {
        drain();
        if (std::chrono::steady_clock::now() > wall_end) {
            r.failure = "hosts never came up";
            break;
        }
        // Find the hosts' pids once each has started.
        bool all_pids = true;
        for (auto &h : hosts) all_pids &= h.pid > 0;
        if (!all_pids) {
            for (auto &[pid, cmd] : procs_under(base)) {
                if (cmd.empty() || fs::path(cmd[0]).filename() != "zqmap-host") continue;
                for (size_t i = 0; i + 1 < cmd.size(); ++i)
                    if (cmd[i] == "--root")
                        for (auto &h : hosts)
                            if (h.root.string() == cmd[i + 1]) h.pid = pid;
            }
            all_pids = true;
            for (auto &h : hosts) all_pids &= h.pid > 0;
            if (all_pids) {
                t0 = 1e300;
                for (auto &h : hosts) t0 = std::min(t0, start_seconds(h.pid));
            }
        }
        if (!all_pids) {
            if (!sim.alive() && sim.pid() <= 0 && procs_under(base).empty()) {
                r.failure = "zqmap-sim exited before its hosts started:\n" + sim.output();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(opt.poll_ms));
            continue;
        }
        const double now = boot_now() - t0;
        for (auto &h : hosts) scan_log(h, now);
        auto ctl_status = zqsim::ask((hosts[0].root / "var/run/zqmap-host.ctl").string(), "status", 1000);
        auto ctl_peers = ctl_status ? peers_in(*ctl_status) : std::vector<std::pair<std::string, PeerView>>{};
        // The agents the controller holds READY and synchronised are asked, all at once.
        std::vector<size_t> ask_idx;
        std::vector<fs::path> ask_sock;
        for (size_t i = 1; i < hosts.size(); ++i) {
            if (finish[i] >= 0) continue;
            const PeerView *c = nullptr;
            for (auto &[m, p] : ctl_peers)
                if (m == hosts[i].mac) c = &p;
            if (c && seen[i] < 0) seen[i] = now;
            if (!c || c->zqvdmp != "READY") continue;
            if (!c->synced) r.synced_known = false;
            if (c->synced && !*c->synced) continue;
            ask_idx.push_back(i);
            ask_sock.push_back(hosts[i].root / "var/run/zqmap-host.ctl");
        }
        const auto replies = ask_all(ask_sock, 1000);
        for (size_t k = 0; k < ask_idx.size(); ++k) {
            const size_t i = ask_idx[k];
            auto a = replies[k].empty() ? std::nullopt : peer_in(replies[k], hosts[0].mac);
            if (!a || a->zqvdmp != "READY") continue;
            if (!a->synced) r.synced_known = false;
            if (!a->synced || *a->synced) finish[i] = now;
        }
        r.done = static_cast<int>(std::count_if(finish.begin() + 1, finish.end(), [](double f) { return f >= 0; }));
        r.complete = r.done == agents;
        if (r.complete || now >= opt.deadline_s) {
            r.wall = r.complete ? *std::max_element(finish.begin() + 1, finish.end()) : now;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(opt.poll_ms));
    }
    if (t0 > 0) {
        std::vector<fs::path> socks;
        for (auto &h : hosts) socks.push_back(h.root / "var/run/zqmap-host.ctl");
        // The CPU is read once every agent has also taken its vendor configuration (or 30 s
        // on): done comes before it in a small mesh and after it in a large one, and the
        // figure per agent must hold the same work at every size.
        if (r.complete) {
            const auto settle_end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            std::vector<fs::path> agents_left(socks.begin() + 1, socks.end());
            while (!agents_left.empty() && std::chrono::steady_clock::now() < settle_end) {
                const auto replies = ask_all(agents_left, 1000);
                std::vector<fs::path> still;
                for (size_t k = 0; k < replies.size(); ++k)
                    if (!vendor_taken(replies[k])) still.push_back(agents_left[k]);
                agents_left.swap(still);
                if (!agents_left.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(opt.poll_ms));
            }
            r.settled = agents_left.empty() ? boot_now() - t0 : -1;
        }
        for (auto &h : hosts) scan_log(h, boot_now() - t0);
        // The module's own pool counters, from every host.
        const auto last = ask_all(socks, 2000);
        for (size_t i = 0; i < last.size(); ++i) {
            const PoolCount c = pool_in(last[i]);
            if (i == 0) r.pool_peak = c.peak;
            r.refused += c.refused;
            r.held += c.held;
            if (i == 0) r.ctl_refused = c.refused;
        }
        // The whole mesh: every process under the base, with the commands it ran and reaped.
        // Two passes over /proc, each process at its highest: one pass can miss a process
        // whose entry is being rewritten (a command it runs replaces its image).
        std::map<pid_t, double> cpu_of;
        for (int pass = 0; pass < 2; ++pass)
            for (auto &[pid, av] : procs_under(base)) cpu_of[pid] = std::max(cpu_of[pid], cpu_seconds(pid, true));
        for (auto &[pid, c] : cpu_of) r.cpu += c;
        if (sim.pid() > 0) r.cpu += cpu_seconds(sim.pid());
        r.ctl_cpu = cpu_seconds(hosts[0].pid, true);
        r.ctl_rss = rss_kb(hosts[0].pid);
        for (size_t i = 1; i < finish.size(); ++i)
            if (finish[i] >= 0) {
                r.finish.push_back(finish[i]);
                r.sync.push_back(finish[i] - seen[i]);
            }
        for (size_t i = 1; i < seen.size(); ++i) r.last_seen = std::max(r.last_seen, seen[i]);
        for (auto &h : hosts)
            if (h.pool_dry) {
                char b[160];
                std::snprintf(b, sizeof b, "%s%s: %d x \"%s\" (first by %.1f s)", r.pool.empty() ? "" : "; ",
                              h.name.c_str(), h.pool_dry, kPoolDry, h.pool_dry_at);
                r.pool += b;
            }
        if (!r.complete) {
            std::string missing;
            for (size_t i = 1; i < hosts.size(); ++i)
                if (finish[i] < 0) missing += (missing.empty() ? "" : " ") + hosts[i].name;
            r.failure = "not done by the deadline: " + missing;
        }
    }
    tear_down(sim, base);
    return r;
}

// A controller alone: its resident memory once it has settled.
long lone_controller_rss(const Options &opt) {
    char tmpl[] = "/tmp/zqmap-syncbench.XXXXXX";
    if (!mkdtemp(tmpl)) return 0;
    const std::string base = tmpl;
    zqsim::Child sim;
    long rss = 0;
    if (sim.start({ZQMAP_SIM_BIN, "--agents", "0", "--keep", "--base", base, "--period-ms",
                   std::to_string(opt.period_ms)})) {
        sim.wait_for([](const std::string &) { return false; }, 30000);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        for (auto &[pid, cmd] : procs_under(base))
            if (!cmd.empty() && fs::path(cmd[0]).filename() == "zqmap-host") rss = rss_kb(pid);
    }
    tear_down(sim, base);
    return rss;
}

void usage() {
    std::fprintf(stderr, "usage: zqmap_sync_bench [--deadline SECONDS] [--period-ms MS] [--poll-ms MS] [--no-bare]"
                 " [AGENTS...] (1 to 250)\n");
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN);
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto num = [&](int *out) {
            if (i + 1 >= argc) return false;
            char *end = nullptr;
            long v = std::strtol(argv[++i], &end, 10);
            if (*end || v <= 0 || v > 100000) return false;
            *out = static_cast<int>(v);
            return true;
        };
        bool ok = true;
        if (a == "--deadline") ok = num(&opt.deadline_s);
        else if (a == "--period-ms") ok = num(&opt.period_ms);
        else if (a == "--poll-ms") ok = num(&opt.poll_ms);
        else if (a == "--no-bare") opt.bare = false;
        else {
            char *end = nullptr;
            long v = std::strtol(a.c_str(), &end, 10);
            ok = *end == '\0' && v > 0 && v <= 250;
            if (ok) opt.sizes.push_back(static_cast<int>(v));
        }
        if (!ok) {
            usage();
            return 2;
        }
    }
    if (opt.sizes.empty()) opt.sizes = {8, 16, 32, 64, 128};

    const double floor = floor_s(opt.period_ms, opt.poll_ms);
    std::printf("zqmap_sync_bench: floor %.2f s per agent from the controller hearing it, the protocol's least for"
                " what the bench hosts do: the controller's wait of %.2f discovery periods (%d ms) + its COMP_SYNC held"
                " while the keys are exchanged, out at its resend at tick 5 of the one-second timer (>= %.0f s: the"
                " RSA push that the agent ignores goes again at tick 2, after the held COMP_SYNC's own try) + poll %d"
                " ms; deadline %d s; pool %d packets per process\n",
                floor, kControllerWaitPeriods, opt.period_ms, kHeldSyncTick5S, opt.poll_ms, opt.deadline_s, kPool);
    const long lone = lone_controller_rss(opt);
    std::printf("zqmap_sync_bench: lone controller VmRSS %ld kB\n", lone);
    std::vector<Result> results;
    for (int n : opt.sizes) {
        for (bool exact : {false, true}) {
            if (exact && !opt.bare) continue;
            std::printf("zqmap_sync_bench: %d agents%s ... (load %s)\n", n, exact ? ", bare transport" : "",
                        load_text().c_str());
            results.push_back(run(n, exact, opt));
            const Result &r = results.back();
            if (!r.failure.empty()) std::printf("  %s\n", r.failure.c_str());
            if (!r.synced_known)
                std::printf("  note: the hosts report no \"comp_synced\" flag: done means zqvdmp READY both ways\n");
            if (!r.pool.empty()) std::printf("  log: %s\n", r.pool.c_str());
            if (!r.finish.empty()) {
                std::vector<double> f = r.finish, y = r.sync;
                std::sort(f.begin(), f.end());
                std::sort(y.begin(), y.end());
                std::printf("  done since start: first %.2f s, median %.2f s, last %.2f s; since heard: first %.2f s,"
                            " median %.2f s, last %.2f s; last agent heard at %.2f s; controller CPU %.2f s\n",
                            f.front(), f[f.size() / 2], f.back(), y.front(), y[y.size() / 2], y.back(), r.last_seen,
                            r.ctl_cpu);
                if (r.settled >= 0)
                    std::printf("  CPU read at %.2f s, once every agent had taken its vendor configuration\n",
                                r.settled);
                else
                    std::printf("  CPU read 30 s after done: not every agent took its vendor configuration\n");
            }
        }
    }
    std::printf("\n%-10s %6s %8s %7s %7s %8s %10s %8s %9s %8s %10s %10s %9s %8s %6s\n", "transport", "agents",
                "done", "wall_s", "sync_s", "floor_s", "wall/floor", "sync/fl", "cpu_s", "cpu/agt", "ctl_rss_kB",
                "rss/agt_kB", "pool_peak", "refused", "held");
    for (auto &r : results) {
        char done[24];
        std::snprintf(done, sizeof done, "%d/%d", r.done, r.agents);
        const double per_rss = r.ctl_rss && lone ? static_cast<double>(r.ctl_rss - lone) / r.agents : 0;
        const double sync = r.sync.empty() ? 0 : *std::max_element(r.sync.begin(), r.sync.end());
        std::printf("%-10s %6d %8s %7.2f %7.2f %8.2f %10.2f %8.2f %9.2f %8.3f %10ld %10.1f %6d/%d %8ld %6ld\n",
                    r.bare ? "bare" : "as built", r.agents, done, r.wall, sync, floor, r.wall / floor,
                    sync / floor, r.cpu, r.cpu / r.agents, r.ctl_rss, per_rss, r.pool_peak, kPool, r.refused,
                    r.held);
    }
    std::printf("\nwall_s: start of the first host to the last agent done; sync_s: the slowest agent from the controller"
                " hearing it to done (poll %d ms); floor_s: the protocol's least per agent (above); cpu_s: the whole"
                " mesh, utime+stime+cutime+cstime of every process under its base and the sim's, read once every agent has"
                " taken its vendor configuration; rss/agt_kB:"
                " (controller VmRSS - lone controller's) / agents; pool_peak: the controller's packets in use at the"
                " most and refused: allocations refused over every host, both as the module counts them; held:"
                " received requests that waited for room in the pool before they were handled, over every host\n",
                opt.poll_ms);
    return 0;
}
