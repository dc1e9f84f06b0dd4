// How long a mesh on one machine takes from the hosts' start until every agent is
// negotiated and synchronised with the controller, what it costs in CPU, and what each
// agent adds to the controller's resident memory.
//
// Run (after ./scripts/build.sh plain):
//   build/bench/zqmap_sync_bench                  # 8, 16, 32, 64 and 128 agents
//   build/bench/zqmap_sync_bench --deadline 40 --period-ms 500 8 16
// or bench/mesh_sync.sh [ARGS...], which builds first.
//
// Each size is a real mesh: zqmap-sim --keep lays out the roots and starts the zqmap-host
// processes; this program polls every host's control socket ("status") and tails its log.
// An agent is done when the controller and the agent hold each other's zqvdmp context
// READY and both report the other synchronised ("comp_synced" in the status; a host that
// does not report it is taken at READY alone, and the table says so). Times start at
// the earliest host's start (from /proc/<pid>/stat); CPU is utime+stime of every
// zqmap-host at the end.
//
// The floor is the protocol's own, counted from the controller seeing an agent: the
// controller's 2000 ms sync timer, its RSA push that reaches the agent before the agent
// recorded the suite and waits for its resend at tick 2 (2 s), the agent's own 2000 ms
// sync timer, and this program's poll. The bench hosts start the sync differently (the
// agent after a random 0 to 4 s, the controller once READY), so a mesh may beat it.
// Also reported: the controller's transport pool at its fullest ("zqvdmp_pool" in its
// status) and whether any host's pool of 30 packets ran dry ("No free pkt left.").
// Numbers never fail anything.
#include <json-c/json.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

constexpr double kSyncTimerS = 2.0;
constexpr double kRsaResendS = 2.0;  // tick 2
constexpr double kRetrySends[] = {0, 2, 5, 10, 19};
double floor_s(int poll_ms) { return kSyncTimerS + kRsaResendS + kSyncTimerS + poll_ms / 1000.0; }
constexpr int kPool = 30;
const char *const kPoolDry = "No free pkt left.";

struct Options {
    std::vector<int> sizes;
    int deadline_s = 60;
    int period_ms = 500;
    int poll_ms = 200;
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

double cpu_seconds(pid_t pid) {
    auto f = stat_fields(pid);
    if (f.size() < 13) return 0;
    return static_cast<double>(std::stoull(f[11]) + std::stoull(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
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
    std::snprintf(b, sizeof b, "02:5A:51:%02X:00:01", i & 0xFF);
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

int pool_peak_in(const std::string &status) {
    Json st(json_tokener_parse(status.c_str()));
    json_object *pool = nullptr, *v = nullptr;
    if (!st || !json_object_object_get_ex(st.get(), "zqvdmp_pool", &pool) ||
        !json_object_object_get_ex(pool, "peak", &v))
        return -1;
    return json_object_get_int(v);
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
    int done = 0;
    bool complete = false;
    bool synced_known = true;  // every host reported its peers' synchronised flag
    double wall = 0;
    double cpu = 0;
    double ctl_cpu = 0;
    long ctl_rss = 0;
    std::vector<double> finish;  // per finished agent, seconds since start
    std::vector<double> sync;    // per finished agent, seconds from the controller seeing it
    double last_seen = 0;        // when the controller had seen every agent it saw
    std::string pool;            // where a pool ran dry
    int pool_peak = -1;          // the controller's packets in use at the most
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

Result run(int agents, const Options &opt) {
    Result r;
    r.agents = agents;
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
        if (ctl_status) r.pool_peak = std::max(r.pool_peak, pool_peak_in(*ctl_status));
        auto ctl_peers = ctl_status ? peers_in(*ctl_status) : std::vector<std::pair<std::string, PeerView>>{};
        for (size_t i = 1; i < hosts.size(); ++i) {
            if (finish[i] >= 0) continue;
            const PeerView *c = nullptr;
            for (auto &[m, p] : ctl_peers)
                if (m == hosts[i].mac) c = &p;
            if (c && seen[i] < 0) seen[i] = now;
            if (!c || c->zqvdmp != "READY") continue;
            if (!c->synced) r.synced_known = false;
            if (c->synced && !*c->synced) continue;
            auto st = zqsim::ask((hosts[i].root / "var/run/zqmap-host.ctl").string(), "status", 1000);
            auto a = st ? peer_in(*st, hosts[0].mac) : std::nullopt;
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
        for (auto &h : hosts) {
            scan_log(h, boot_now() - t0);
            r.cpu += cpu_seconds(h.pid);
        }
        r.ctl_cpu = cpu_seconds(hosts[0].pid);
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

// The bench host starts a peer's sync again when it is still unsynchronised this long after.
constexpr double kHostResyncS = 12.0;

// Which send of the schedule an agent's sync falls after, past the sync timer; 5 for the
// host's second start.
int send_index(double sync) {
    if (sync >= kHostResyncS) return 5;
    double late = sync - kSyncTimerS;
    int k = 0;
    for (int i = 0; i < 5; ++i)
        if (late >= kRetrySends[i]) k = i;
    return k;
}

void usage() {
    std::fprintf(stderr, "usage: zqmap_sync_bench [--deadline SECONDS] [--period-ms MS] [--poll-ms MS] [AGENTS...]\n");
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
        else {
            char *end = nullptr;
            long v = std::strtol(a.c_str(), &end, 10);
            ok = *end == '\0' && v > 0 && v <= 200;
            if (ok) opt.sizes.push_back(static_cast<int>(v));
        }
        if (!ok) {
            usage();
            return 2;
        }
    }
    if (opt.sizes.empty()) opt.sizes = {8, 16, 32, 64, 128};

    const double floor = floor_s(opt.poll_ms);
    std::printf("zqmap_sync_bench: floor %.1f s per agent from the controller seeing it (sync timer %.0f s + RSA resend"
                " at tick 2 + the agent's sync timer %.0f s + poll %d ms); deadline %d s; host period %d ms; pool %d"
                " packets per process\n",
                floor, kSyncTimerS, kSyncTimerS, opt.poll_ms, opt.deadline_s, opt.period_ms, kPool);
    const long lone = lone_controller_rss(opt);
    std::printf("zqmap_sync_bench: lone controller VmRSS %ld kB\n", lone);
    std::vector<Result> results;
    for (int n : opt.sizes) {
        std::printf("zqmap_sync_bench: %d agents ...\n", n);
        results.push_back(run(n, opt));
        const Result &r = results.back();
        if (!r.failure.empty()) std::printf("  %s\n", r.failure.c_str());
        if (!r.synced_known)
            std::printf("  note: the hosts report no \"comp_synced\" flag: done means zqvdmp READY both ways\n");
        if (!r.pool.empty()) std::printf("  pool ran dry: %s\n", r.pool.c_str());
        if (!r.finish.empty()) {
            int by_send[6] = {};
            for (double f : r.sync) ++by_send[send_index(f)];
            std::printf("  agents done after send #1..#5 (+0/+2/+5/+10/+19 s past the timer): %d %d %d %d %d;"
                        " only after the host's re-sync at 12 s: %d\n",
                        by_send[0], by_send[1], by_send[2], by_send[3], by_send[4], by_send[5]);
            std::vector<double> f = r.finish, y = r.sync;
            std::sort(f.begin(), f.end());
            std::sort(y.begin(), y.end());
            std::printf("  done since start: first %.2f s, median %.2f s, last %.2f s; since seen: first %.2f s,"
                        " median %.2f s, last %.2f s\n",
                        f.front(), f[f.size() / 2], f.back(), y.front(), y[y.size() / 2], y.back());
        }
    }
    std::printf("\n%7s %7s %7s %7s %8s %10s %7s %9s %8s %10s %10s %9s %8s\n", "agents", "done", "wall_s", "sync_s",
                "floor_s", "wall/floor", "sync/fl", "cpu_s", "cpu/agt", "ctl_rss_kB", "rss/agt_kB", "pool_peak", "pool");
    for (auto &r : results) {
        char done[24];
        std::snprintf(done, sizeof done, "%d/%d", r.done, r.agents);
        const double per_rss = r.ctl_rss && lone ? static_cast<double>(r.ctl_rss - lone) / r.agents : 0;
        const double sync = r.sync.empty() ? 0 : *std::max_element(r.sync.begin(), r.sync.end());
        std::printf("%7d %7s %7.2f %7.2f %8.2f %10.2f %7.2f %9.2f %8.3f %10ld %10.1f %6d/%d %8s\n", r.agents, done,
                    r.wall, sync, floor, r.wall / floor, sync / floor, r.cpu, r.cpu / r.agents, r.ctl_rss, per_rss,
                    r.pool_peak, kPool, r.pool.empty() ? "ok" : "ran dry");
    }
    std::printf("\nwall_s: start of the first host to the last agent done; sync_s: the slowest agent from the controller"
                " seeing it to done (poll %d ms); floor_s: the protocol's floor per agent; cpu_s: utime+stime of every"
                " zqmap-host; rss/agt_kB: (controller VmRSS - lone controller's) / agents; pool_peak: the controller's"
                " transport packets in use at the most (sampled every 50 ms)\n",
                opt.poll_ms);
    return 0;
}
