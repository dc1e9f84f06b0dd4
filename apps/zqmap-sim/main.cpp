// zqmap-sim: the main job. Lays out a device root per device, starts a controller and N
// agents as zqmap-host processes on one 1905.1 segment (UDP on 127.0.0.1), waits until the
// controller sees every agent, prints the mesh and stops every device cleanly.
#include <json-c/json.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "control_client.h"
#include "device_root.h"
#include "link.h"
#include "vendor_applied.h"
#include "onboard.h"
#include "options.h"
#include "script.h"
#include "text.h"
#include "zqmap/zqcomp.h"

namespace fs = std::filesystem;

namespace {

using zqsim::Options;
using zqsim::read_file;
using zqsim::replace_all;

volatile sig_atomic_t g_interrupted = 0;

// What the hosts would refuse, refused before anything starts: the fault rules, and a base
// folder whose parent is missing (the sim makes the base, never a chain of folders).
bool check_args(const Options &o, std::string *why) {
    for (const auto &f : o.faults) {
        zqhost::link::FaultRule r;
        std::string err;
        if (!zqhost::link::parse_fault(f, &r, &err)) return *why = "--fault " + f + ": " + err, false;
    }
    if (!o.base.empty()) {
        std::error_code ec;
        const fs::path parent = fs::absolute(o.base, ec).parent_path();
        if (ec || !fs::is_directory(parent, ec))
            return *why = "--base " + o.base + ": its parent folder " + parent.string() + " does not exist", false;
    }
    if (!o.script.empty() && !fs::is_regular_file(o.script)) return *why = "--script " + o.script + ": no such file", false;
    return true;
}

// Folders of the machine that OpenWrt's uci and its Lua binding read beside every device's
// own configuration: while one exists, no device's uci values are its own.
bool machine_allows_uci(std::string *why) {
    static const struct {
        const char *dir;
        const char *what;
    } kShared[] = {
        {"/tmp/.uci", "the changes staged there (by a uci run without -t) are read on every device"},
        {"/var/run/uci", "a package there is read in place of every device's own"},
    };
    for (const auto &s : kShared) {
        std::error_code ec;
        // One that cannot be looked at cannot be read either.
        const fs::file_type t = fs::symlink_status(s.dir, ec).type();
        if (t == fs::file_type::not_found || t == fs::file_type::none) continue;
        *why = std::string("refused: ") + s.dir + " exists on this machine: " + s.what + "; move it away first";
        return false;
    }
    return true;
}

struct JsonDel {
    void operator()(json_object *o) const { json_object_put(o); }
};
using Json = std::unique_ptr<json_object, JsonDel>;

struct Device {
    int index = 0;  // 0 the controller
    std::string name;
    std::string role;
    fs::path root;
    std::string al_mac;  // upper case, ":" form
    zqsim::Child proc;
    fs::path control() const { return root / "var/run/zqmap-host.ctl"; }
};

// MACs of device i: the example's 02:5a:51:00:xx:yy with the fourth byte set to i.
std::string mac_of(int i, int b4, int b5) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "02:5a:51:%02x:%02x:%02x", i, b4, b5);
    return buf;
}

std::string upper(std::string s) {
    for (auto &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool write_file(const fs::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

json_object *neighbor(const std::string &al, const std::string &local, const std::string &remote) {
    json_object *n = json_object_new_object();
    json_object_object_add(n, "al_mac", json_object_new_string(al.c_str()));
    json_object_object_add(n, "local_mac", json_object_new_string(local.c_str()));
    json_object_object_add(n, "neighbor_mac", json_object_new_string(remote.c_str()));
    json_object_object_add(n, "mac_throughput", json_object_new_int(866));
    json_object_object_add(n, "link_available", json_object_new_int(90));
    json_object_object_add(n, "rcpi", json_object_new_int(-50 & 0xFF));
    return n;
}

// Backhaul: a child's 5 GHz station (xx:02:10) on its parent's 5 GHz interface (xx:02:00).
int parent_of(int i, bool chain) { return i == 0 ? -1 : chain ? i - 1 : 0; }

bool lay_out_device(Device &d, int count, bool chain, std::string *err) {
    if (!zqsim::lay_out_root(d.root.string(), err)) return false;
    fs::path desc_path = d.root / "etc/zqmap/device.json";
    std::string text;
    if (!read_file(desc_path, &text)) return *err = "cannot read " + desc_path.string(), false;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "02:5a:51:%02x:", d.index);
    text = replace_all(text, "02:5a:51:00:", prefix);
    Json desc(json_tokener_parse(text.c_str()));
    if (!desc) return *err = "example description does not parse", false;
    json_object *root = desc.get();
    json_object_object_add(root, "role", json_object_new_string(d.role.c_str()));
    json_object *nbrs = json_object_new_array();
    int p = parent_of(d.index, chain);
    if (p >= 0) {
        json_object *ifs = nullptr;
        json_object_object_get_ex(root, "interfaces", &ifs);
        json_object *sta = json_object_new_object();
        json_object_object_add(sta, "name", json_object_new_string("apclix0"));
        json_object_object_add(sta, "mac", json_object_new_string(mac_of(d.index, 2, 0x10).c_str()));
        json_object_object_add(sta, "media", json_object_new_string("wifi"));
        json_object_object_add(sta, "band", json_object_new_string("5g"));
        json_object_array_add(ifs, sta);
        json_object *bh = json_object_new_object();
        json_object_object_add(bh, "ifname", json_object_new_string("apclix0"));
        json_object_object_add(bh, "radio", json_object_new_string("wifi1"));
        json_object_object_add(bh, "associated", json_object_new_boolean(1));
        json_object_object_add(bh, "bssid", json_object_new_string(mac_of(p, 2, 2).c_str()));
        json_object_object_add(root, "backhaul_sta", bh);
        json_object_array_add(nbrs, neighbor(mac_of(p, 0, 1), mac_of(d.index, 2, 0x10), mac_of(p, 2, 0)));
    }
    for (int c = 1; c < count; ++c)
        if (parent_of(c, chain) == d.index)
            json_object_array_add(nbrs, neighbor(mac_of(c, 0, 1), mac_of(d.index, 2, 0), mac_of(c, 2, 0x10)));
    json_object_object_add(root, "neighbors", nbrs);
    if (!write_file(desc_path, json_object_to_json_string_ext(root, JSON_C_TO_STRING_PRETTY)))
        return *err = "cannot write " + desc_path.string(), false;
    if (d.role == "agent") {
        if (!zqsim::lay_out_agent(d.root.string(), err)) return false;
        fs::path cfg = d.root / "etc/easymesh_cfg.json";
        if (!read_file(cfg, &text)) return *err = "cannot read " + cfg.string(), false;
        write_file(cfg, replace_all(text, "\"role\": \"controller\"", "\"role\": \"agent\""));
    }
    d.al_mac = upper(mac_of(d.index, 0, 1));
    return zqsim::keep_defaults(d.root.string(), err);
}

struct Seen {
    std::string role;
    int level = 255;
    int conn = -1;
    std::string parent;
    bool record = false;
    std::string zqvdmp = "none";  // the cipher state of the seeing host's context for it
    int synced = -1;              // its component sync as the seeing host keeps it
    std::vector<int> comps;       // the component types negotiated with it
};

struct View {
    std::vector<std::pair<std::string, Seen>> devices;
    bool comp_sync = false;  // the module sends data, so the transport negotiates
    bool vendor = false;     // the module brings the vendor configuration messages
};

// Devices in one host's data model, by AL MAC, from its status reply.
View view_in(const std::optional<std::string> &reply) {
    View view;
    auto &out = view.devices;
    if (!reply) return view;
    Json st(json_tokener_parse(reply->c_str()));
    json_object *devs = nullptr, *module = nullptr, *cs = nullptr;
    if (st && json_object_object_get_ex(st.get(), "module", &module) &&
        json_object_object_get_ex(module, "comp_sync", &cs))
        view.comp_sync = json_object_get_boolean(cs);
    json_object *vendor = nullptr, *vm = nullptr;
    if (st && json_object_object_get_ex(st.get(), "vendor", &vendor) && json_object_object_get_ex(vendor, "module", &vm))
        view.vendor = json_object_get_boolean(vm);
    if (!st || !json_object_object_get_ex(st.get(), "devices", &devs)) return view;
    for (size_t i = 0; i < json_object_array_length(devs); ++i) {
        json_object *o = json_object_array_get_idx(devs, i), *v = nullptr;
        Seen s;
        std::string mac;
        if (json_object_object_get_ex(o, "al_mac", &v)) mac = json_object_get_string(v);
        if (json_object_object_get_ex(o, "role", &v)) s.role = json_object_get_string(v);
        if (json_object_object_get_ex(o, "level", &v)) s.level = json_object_get_int(v);
        if (json_object_object_get_ex(o, "connection_type", &v)) s.conn = json_object_get_int(v);
        if (json_object_object_get_ex(o, "parent", &v)) s.parent = json_object_get_string(v);
        if (json_object_object_get_ex(o, "record", &v)) s.record = json_object_get_boolean(v);
        if (json_object_object_get_ex(o, "zqvdmp", &v)) s.zqvdmp = json_object_get_string(v);
        if (json_object_object_get_ex(o, "comp_synced", &v)) s.synced = json_object_get_int(v);
        if (json_object_object_get_ex(o, "nego_comp", &v))
            for (size_t k = 0; k < json_object_array_length(v); ++k) {
                json_object *t = nullptr;
                if (json_object_object_get_ex(json_object_array_get_idx(v, k), "type", &t))
                    s.comps.push_back(json_object_get_int(t));
            }
        out.emplace_back(mac, s);
    }
    return view;
}

View view_of(const Device &d) { return view_in(zqsim::ask(d.control().string(), "status")); }

using Views = std::vector<std::pair<std::string, Seen>>;
Views devices_seen(const Device &d) { return view_of(d).devices; }

// The cipher state of the controller's context for the agent, and of the agent's for the
// controller.
std::string cipher_pair(const Device &ctl, const Device &agent, const Views &ctl_view, const Views &agent_view) {
    const Seen *a = nullptr;
    for (auto &[m, s] : ctl_view)
        if (m == agent.al_mac) a = &s;
    std::string out = a ? a->zqvdmp : "none";
    std::string back = "none";
    for (auto &[m, s] : agent_view)
        if (m == ctl.al_mac) back = s.zqvdmp;
    return out + "/" + back;
}

const Seen *find(const std::vector<std::pair<std::string, Seen>> &v, const std::string &mac) {
    for (auto &[m, s] : v)
        if (m == mac) return &s;
    return nullptr;
}

// Negotiated both ways: each end has synchronised its component list with the other.
bool synced_pair(const Device &ctl, const Device &agent, const Views &ctl_view, const Views &agent_view) {
    const Seen *a = find(ctl_view, agent.al_mac);
    if (!a || a->synced != 1) return false;
    const Seen *c = find(agent_view, ctl.al_mac);
    return c && c->synced == 1;
}

// A component type by its name; an unknown one by its code.
std::string comp_name(int type) {
    switch (type) {
        case ZQCOMP_TYPE_COMP: return "comp";
        case ZQCOMP_TYPE_LED: return "led";
        case ZQCOMP_TYPE_FIRMWARE: return "firmware";
        case ZQCOMP_TYPE_TIME: return "time";
        case ZQCOMP_TYPE_MESH: return "mesh";
        case ZQCOMP_TYPE_SYSTEM: return "system";
        default: {
            char b[16];
            std::snprintf(b, sizeof b, "0x%04X", static_cast<unsigned>(type));
            return b;
        }
    }
}

// "N: comp,led,..." for the types the controller negotiated with the agent.
std::string comps_text(const Seen &s) {
    std::string out = std::to_string(s.comps.size());
    for (size_t i = 0; i < s.comps.size(); ++i) out += (i ? "," : ": ") + comp_name(s.comps[i]);
    return s.synced == 1 ? out : out + " (not synced)";
}

const char *conn_text(int c) {
    static const char *names[] = {"Disconnect", "2.4GHz", "5GHz", "5GHz", "6GHz", "DUAL", "TRIPLE", "wire"};
    return c >= 0 && c <= 7 ? names[c] : "-";
}

std::string dash_mac(const std::string &m) { return replace_all(m, ":", "-"); }

// The agent's entry of the client list names a backhaul MAC on some band, and every band
// with one has its link speed: the link metrics of the agent's response are in.
bool metrics_listed(json_object *list, const std::string &dash_al_mac) {
    json_object *arr = nullptr;
    if (!list || !json_object_object_get_ex(list, "easymesh_client_list", &arr) ||
        !json_object_is_type(arr, json_type_array))
        return false;
    for (size_t i = 0; i < json_object_array_length(arr); ++i) {
        json_object *e = json_object_array_get_idx(arr, i), *mac = nullptr, *dev = nullptr;
        if (!json_object_object_get_ex(e, "mac", &mac) || dash_al_mac != json_object_get_string(mac) ||
            !json_object_object_get_ex(e, "device", &dev))
            continue;
        int bands = 0;
        for (const char *band : {"24g", "5g", "5g2", "6g"}) {
            json_object *m = nullptr, *speed = nullptr;
            if (!json_object_object_get_ex(dev, (std::string("mac_") + band).c_str(), &m) ||
                std::string(json_object_get_string(m)) == "00-00-00-00-00-00")
                continue;
            ++bands;
            if (!json_object_object_get_ex(dev, (std::string("link_speed_") + band).c_str(), &speed) ||
                json_object_get_int64(speed) <= 0)
                return false;
        }
        return bands > 0;
    }
    return false;
}

// The last n lines of a host's output, each on a line of its own after a newline.
std::string last_lines(const std::string &out, size_t n) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::string text = lines.empty() ? "; it printed nothing" : "; its last output:";
    for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) text += "\n    " + lines[i];
    return text;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// ---- the run's steps: arguments, roots, start, wait, report, and the end ----

// One run of the sim: its options, the devices and where their roots are.
struct Run {
    Options opt;
    bool own_base = false;  // the sim made the base: it goes whole at the end
    fs::path seg;
    std::vector<std::unique_ptr<Device>> devices;
    Device newdev;  // the onboarded device, when --onboard
    bool wait_ready = false;
    bool wait_vendor = false;
    std::vector<std::pair<std::string, Seen>> ctl_view;
    // Each host's last status reply, kept while it is busy, and whether it answered the
    // turn just gone.
    std::vector<std::optional<std::string>> status;
    std::vector<bool> answered;

    // A host's output line, shown with --verbose.
    std::function<void(const std::string &)> echo(const std::string &who) const {
        return [who, verbose = opt.verbose](const std::string &line) {
            if (verbose) std::printf("[%s] %s\n", who.c_str(), line.c_str());
        };
    }
    std::string log_of(const Device &d) const { return opt.keep ? (d.root / "var/log/zqmap-host.log").string() : ""; }
    // Removes what the sim made, unless --keep; the status, passed on.
    int cleanup(int status) const {
        if (opt.keep) return status;
        std::error_code ec;
        if (own_base) {
            fs::remove_all(opt.base, ec);
        } else {
            for (auto &d : devices) fs::remove_all(d->root, ec);
            fs::remove_all(fs::path(opt.base) / "newdev", ec);
            fs::remove_all(seg, ec);
        }
        return status;
    }
};

// Arguments: nothing to go on, else the exit status.
std::optional<int> read_arguments(int argc, char **argv, Options *opt) {
    if (std::string why; !zqsim::parse_args(argc, argv, opt, &why)) {
        std::fprintf(stderr, "zqmap-sim: %s\n", why.c_str());
        zqsim::print_usage(stderr);
        return 2;
    }
    if (std::string why; !check_args(*opt, &why)) {
        std::fprintf(stderr, "zqmap-sim: %s\n", why.c_str());
        return 2;
    }
    if (std::string why; !machine_allows_uci(&why)) {
        std::fprintf(stderr, "zqmap-sim: %s\n", why.c_str());
        return 1;
    }
    return std::nullopt;
}

void catch_signals() {
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa{};
    sa.sa_handler = [](int) { g_interrupted = 1; };
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A closed terminal: the roots (keys, passphrases) go as on SIGTERM.
    sigaction(SIGHUP, &sa, nullptr);
}

// The base folder (made when not given, or when missing under an existing parent).
bool make_base(Run &run) {
    Options &opt = run.opt;
    std::error_code ec;
    run.own_base = opt.base.empty();
    if (run.own_base) {
        char tmpl[] = "/tmp/zqmap-sim.XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::perror("zqmap-sim: mkdtemp");
            return false;
        }
        opt.base = tmpl;
    } else {
        run.own_base = fs::create_directory(opt.base, ec);
        if (ec || !fs::is_directory(opt.base, ec)) {
            std::fprintf(stderr, "zqmap-sim: --base %s: %s\n", opt.base.c_str(),
                         ec ? ec.message().c_str() : "not a folder");
            return false;
        }
    }
    run.seg = fs::path(opt.base) / "seg";
    fs::create_directories(run.seg, ec);
    if (opt.agents == 0)
        std::printf("zqmap-sim: device roots under %s; no agents: the controller runs alone (--agents N adds 1 to %d)\n",
                    opt.base.c_str(), zqsim::kMaxAgents);
    else
        std::printf("zqmap-sim: device roots under %s; %d agent%s%s\n", opt.base.c_str(), opt.agents,
                    opt.agents == 1 ? "" : "s", opt.chain ? " in a chain" : "");
    return true;
}

// Roots: one per device, laid out from the example.
bool lay_out_roots(Run &run) {
    const Options &opt = run.opt;
    for (int i = 0; i <= opt.agents; ++i) {
        auto d = std::make_unique<Device>();
        d->index = i;
        d->name = i == 0 ? "controller" : "agent" + std::to_string(i);
        d->role = i == 0 ? "controller" : "agent";
        d->root = fs::path(opt.base) / d->name;
        run.devices.push_back(std::move(d));
    }
    for (auto &d : run.devices) {
        std::string err;
        if (d->control().string().size() >= sizeof(sockaddr_un{}.sun_path)) {
            std::fprintf(stderr, "zqmap-sim: %s: control socket path too long: %s\n", d->name.c_str(),
                         d->control().c_str());
            return false;
        }
        if (!lay_out_device(*d, opt.agents + 1, opt.chain, &err)) {
            std::fprintf(stderr, "zqmap-sim: %s: cannot lay out %s: %s\n", d->name.c_str(), d->root.c_str(), err.c_str());
            return false;
        }
    }
    std::printf("zqmap-sim: roots laid out (etc/easymesh_cfg.json, etc/config, etc/zqmap/device.json, "
                "etc/zqmap/settings, a fallback RSA key pair of its own in %s, LuCI controllers, stand-in commands; "
                "defaults kept in rom/etc)\n",
                zqsim::kRsaKeyFile);
    return true;
}

std::vector<std::string> host_argv(const Run &run, const Device *d) {
    const Options &opt = run.opt;
    std::string link = opt.raw_ifname.empty() ? "udp:" + run.seg.string() : "raw:" + opt.raw_ifname;
    std::vector<std::string> av{ZQMAP_HOST_BIN, "--root", d->root.string(), "--desc",
                                (d->root / "etc/zqmap/device.json").string(), "--role", d->role,
                                "--lib", ZQMAP_LIB, "--name", "zqmap-host", "--trace-module",
                                "4=" + std::to_string(opt.trace), "--link", link,
                                "--period-ms", std::to_string(opt.period_ms)};
    if (!opt.comp_sync) av.push_back("--no-comp-sync");
    // The hosts end with the sim, however it ends; kept ones go on on their own.
    if (!opt.keep) av.insert(av.end(), {"--parent", std::to_string(getpid())});
    // A script follows the bus methods' rounds in their log lines.
    if (!opt.script.empty()) av.insert(av.end(), {"--trace-module", "7=3"});
    if (!opt.legacy.empty() && (opt.legacy == "all" || (opt.legacy == "controller") == (d->index == 0)))
        av.push_back("--zqvdmp-legacy");
    for (const auto &f : opt.faults) av.insert(av.end(), {"--fault", f});
    if (!opt.netns_prefix.empty())
        av.insert(av.begin(), {ZQMAP_IP_BIN, "netns", "exec", opt.netns_prefix + std::to_string(d->index)});
    return av;
}

// Start: a host per device.
bool start_hosts(Run &run) {
    for (auto &d : run.devices) {
        if (!d->proc.start(host_argv(run, d.get()), {}, run.log_of(*d))) {
            std::fprintf(stderr, "zqmap-sim: %s: cannot start zqmap-host\n", d->name.c_str());
            return false;
        }
    }
    return true;
}

// Why the mesh is not formed: the first thing each agent lacks.
std::string not_formed_reason(const Run &run) {
    const auto &devices = run.devices;
    const auto &ctl_view = run.ctl_view;
    std::string reason = "the mesh did not form within " + std::to_string(run.opt.timeout_s) + " s:";
    for (size_t i = 1; i < devices.size(); ++i)
        if (const Seen *s = find(ctl_view, devices[i]->al_mac); !s) reason += " " + devices[i]->name + " not seen;";
        else if (s->level == 255) reason += " " + devices[i]->name + " seen without a path to the controller;";
        else if (const Views av = run.wait_ready ? devices_seen(*devices[i]) : Views{};
                 run.wait_ready && cipher_pair(*devices[0], *devices[i], ctl_view, av) != "READY/READY")
            reason += " " + devices[i]->name + " not READY with the controller (zqvdmp " +
                      cipher_pair(*devices[0], *devices[i], ctl_view, av) + ");";
        else if (run.wait_ready && !synced_pair(*devices[0], *devices[i], ctl_view, av))
            reason += " " + devices[i]->name + " READY but its components not negotiated both ways;";
        else if (run.wait_vendor)
            if (auto diff = zqsim::vendor_differences(devices[0]->root.string(), devices[i]->root.string()); !diff.empty())
                reason += " " + devices[i]->name + " has not applied the vendor configuration (" + diff.front() +
                          " and " + std::to_string(diff.size() - 1) + " more differ);";
    if (reason.back() == ':') reason += " the controller's list file does not hold every agent's link metrics, or an agent has no record of the controller";
    return reason;
}

// ---- the wait, in its steps: the hosts still run, each is asked, what they say is
// counted and shown, and the mesh is formed or not ----

// Every host still runs; else *reason names the one that ended, with its last words.
bool hosts_run(Run &run, std::string *reason) {
    for (auto &d : run.devices) {
        d->proc.wait_for([](const std::string &) { return false; }, 0, run.echo(d->name));
        if (d->proc.alive()) continue;
        *reason = d->name + ": zqmap-host exited (" + std::to_string(d->proc.exit_status()) + ")";
        // What it said last tells why (already shown with --verbose).
        d->proc.wait_for([](const std::string &) { return false; }, 200, run.echo(d->name));
        if (!run.opt.verbose) *reason += last_lines(d->proc.output(), 10);
        return false;
    }
    return true;
}

// Each host asked for its status once this turn; a busy one (no answer within 300 ms)
// keeps the reply it gave last.
void ask_hosts(Run &run) {
    run.status.resize(run.devices.size());
    run.answered.assign(run.devices.size(), false);
    for (size_t i = 0; i < run.devices.size(); ++i)
        if (auto reply = zqsim::ask(run.devices[i]->control().string(), "status", 300)) {
            run.status[i] = std::move(reply);
            run.answered[i] = true;
        }
}

// What the hosts' replies say, each host's last reply standing while it is busy.
struct Progress {
    int up = 0;         // hosts that have answered, in this turn or before
    int busy = 0;       // of those, the ones that did not answer this turn
    int answering = 0;  // hosts that answered this turn
    int seen = 0;       // agents in the controller's data model with a path to it
    int ready = 0;      // agents READY with the controller and negotiated both ways
    int applied = 0;    // agents whose vendor configuration equals the controller's
    int agents_know_ctl = 0;
    bool list_ok = true;  // the controller's list file holds every agent's link metrics
};

Progress count_progress(Run &run) {
    const Options &opt = run.opt;
    const auto &devices = run.devices;
    Progress p;
    for (size_t i = 0; i < devices.size(); ++i) {
        p.up += run.status[i].has_value();
        p.answering += run.answered[i];
        p.busy += run.status[i].has_value() && !run.answered[i];
    }
    std::vector<std::optional<Views>> views(devices.size());
    auto agent_view = [&](size_t i) -> const Views & {
        if (!views[i]) views[i] = view_in(run.status[i]).devices;
        return *views[i];
    };
    View cv = view_in(run.status[0]);
    run.ctl_view = cv.devices;
    const auto &ctl_view = run.ctl_view;
    for (size_t i = 1; i < devices.size(); ++i) {
        const Seen *s = find(ctl_view, devices[i]->al_mac);
        p.seen += s && s->level != 255;
        // Negotiated both ways; waited for only when the module sends data on its own.
        if (cv.comp_sync && s && s->zqvdmp == "READY" &&
            cipher_pair(*devices[0], *devices[i], ctl_view, agent_view(i)) == "READY/READY" &&
            synced_pair(*devices[0], *devices[i], ctl_view, agent_view(i)))
            ++p.ready;
    }
    run.wait_ready = cv.comp_sync;
    // Each agent takes the controller's vendor configuration once READY with it.
    run.wait_vendor = run.wait_ready && cv.vendor;
    if (run.wait_vendor && p.ready == opt.agents)
        for (size_t i = 1; i < devices.size(); ++i)
            p.applied += zqsim::vendor_differences(devices[0]->root.string(), devices[i]->root.string()).empty();
    const Seen *ctl = find(ctl_view, devices[0]->al_mac);
    if (ctl && ctl->record) {
        std::string list;
        read_file(devices[0]->root / "tmp/easymesh_client_list", &list);
        Json lj(json_tokener_parse(list.c_str()));
        for (size_t i = 1; i < devices.size(); ++i) p.list_ok &= metrics_listed(lj.get(), dash_mac(devices[i]->al_mac));
        // Each agent keeps a record of the controller too (its zqvdmp context lives there).
        for (size_t i = 1; i < devices.size(); ++i) {
            const Seen *c = find(agent_view(i), devices[0]->al_mac);
            p.agents_know_ctl += c && c->record;
        }
    } else {
        p.agents_know_ctl = opt.agents;
    }
    return p;
}

// "zqmap-sim: forming the mesh: 3/3 hosts up, 2/2 agents seen by the controller, ... (1.2 s)".
std::string progress_line(const Run &run, const Progress &p, double seconds) {
    const int agents = run.opt.agents;
    auto of = [&](int n, int total) { return std::to_string(n) + "/" + std::to_string(total); };
    std::string line = "zqmap-sim: forming the mesh: " + of(p.up, static_cast<int>(run.devices.size())) + " hosts up";
    if (p.busy) line += " (" + std::to_string(p.busy) + " busy)";
    if (agents == 0) {
        line += ", the controller alone";
    } else {
        line += ", " + of(p.seen, agents) + " agents seen by the controller";
        if (run.wait_ready) line += ", " + of(p.ready, agents) + " READY and negotiated";
        if (run.wait_vendor) line += ", " + of(p.applied, agents) + " vendor configuration applied";
        if (!p.list_ok) line += ", waiting for the list file";
    }
    char t[32];
    std::snprintf(t, sizeof t, " (%.1f s)", seconds);
    return line + t;
}

// On a terminal the line is redrawn in place; else printed when more than its time changed.
void show_progress(const std::string &line, bool tty, std::string *last) {
    auto untimed = [](const std::string &l) { return l.substr(0, l.rfind(" (")); };
    if (tty) std::printf("\r%s\033[K", line.c_str()), std::fflush(stdout);
    else if (untimed(line) != untimed(*last)) std::printf("%s\n", line.c_str());
    *last = line;
}

// Formed: every host answered this turn, the controller sees every agent and its list file
// names them, each agent knows the controller, and (when waited for) each is READY and
// negotiated and has applied the vendor configuration.
bool is_formed(const Run &run, const Progress &p) {
    const int agents = run.opt.agents;
    return p.answering == static_cast<int>(run.devices.size()) && p.seen == agents && p.list_ok &&
           p.agents_know_ctl == agents && (!run.wait_ready || p.ready == agents) &&
           (!run.wait_vendor || p.applied == agents);
}

// Waits until the mesh is formed; true when it is, else *reason says why.
bool wait_formed(Run &run, std::string *reason) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool tty = isatty(1);
    std::string last_line;
    bool formed = false;
    while (!g_interrupted && seconds_since(t0) < run.opt.timeout_s) {
        if (!hosts_run(run, reason)) break;
        ask_hosts(run);
        const Progress p = count_progress(run);
        show_progress(progress_line(run, p, seconds_since(t0)), tty, &last_line);
        if ((formed = is_formed(run, p))) break;
        usleep(200000);
    }
    if (tty) std::printf("\n");
    if (g_interrupted) *reason = "interrupted";
    if (!formed && reason->empty()) *reason = not_formed_reason(run);
    return formed;
}

// Report: the mesh as the controller sees it, and its client list with --verbose.
void report(const Run &run) {
    const auto &devices = run.devices;
    const auto &ctl_view = run.ctl_view;
    std::printf("\nzqmap-sim: mesh (as the controller sees it)\n");
    std::printf("  %-11s %-17s %-10s %5s  %-10s %-11s %-26s %-14s %s\n", "device", "al_mac", "role", "level",
                "connection", "parent", "zqvdmp (controller/agent)", "vendor config", "components");
    for (auto &d : devices) {
        const Seen *s = find(ctl_view, d->al_mac);
        if (!s) continue;
        std::string parent = "-";
        for (auto &p : devices)
            if (p->al_mac == s->parent) parent = p->name;
        std::string cipher = d->index == 0 ? "-" : cipher_pair(*devices[0], *d, ctl_view, devices_seen(*d));
        std::string comps = d->index == 0 || !run.wait_ready ? "-" : comps_text(*s);
        // Applied: the agent's uci values of the seven vendor setting groups equal the controller's.
        std::string vendor = "-";
        if (d->index != 0) {
            auto diff = zqsim::vendor_differences(devices[0]->root.string(), d->root.string());
            vendor = diff.empty() ? "applied" : "differs (" + std::to_string(diff.size()) + ")";
        }
        // The controller has no backhaul: its connection is none of the agents' kinds.
        const char *conn = d->index == 0 ? "-" : conn_text(s->conn);
        std::printf("  %-11s %-17s %-10s %5d  %-10s %-11s %-26s %-14s %s\n", d->name.c_str(), d->al_mac.c_str(),
                    s->role.c_str(), s->level, conn, parent.c_str(), cipher.c_str(), vendor.c_str(), comps.c_str());
    }
    if (!run.wait_ready)
        std::printf("  (zqvdmp negotiates on the first data sent; no component sync was started)\n");
    // Its path only where it stays: without --keep the roots go at the end.
    std::string list;
    const fs::path lf = devices[0]->root / "tmp/easymesh_client_list";
    const std::string where = run.opt.keep ? ", " + lf.string() : " (tmp/easymesh_client_list)";
    if (!read_file(lf, &list)) {
        std::printf("\nzqmap-sim: the controller's client list%s: not written\n", where.c_str());
    } else if (!run.opt.verbose) {
        std::printf("\nzqmap-sim: the controller's client list%s: written (--verbose prints it%s)\n", where.c_str(),
                    run.opt.keep ? "" : ", --keep keeps it");
    } else {
        std::printf("\nzqmap-sim: the controller's client list%s:\n", where.c_str());
        Json j(json_tokener_parse(list.c_str()));
        std::printf("%s\n", j ? json_object_to_json_string_ext(j.get(), JSON_C_TO_STRING_PRETTY) : list.c_str());
    }
}

// One more agent, onboarded by the pre-config exchange.
bool onboard(Run &run) {
    const Options &opt = run.opt;
    Device &newdev = run.newdev;
    newdev.index = opt.agents + 1;
    newdev.name = "newdev";
    newdev.role = "agent";
    newdev.root = fs::path(opt.base) / newdev.name;
    std::string err;
    zqsim::OnboardRun on{run.devices[0]->root.string(), newdev.root.string(), host_argv(run, &newdev),
                         run.log_of(newdev), opt.timeout_s, run.echo(newdev.name), ZQMAP_CTL_BIN};
    if (!zqsim::lay_out_new_device(newdev.root.string(), newdev.index, &err) ||
        !zqsim::run_onboarding(on, newdev.proc, &err)) {
        std::fprintf(stderr, "zqmap-sim: onboarding: %s\n", err.c_str());
        return false;
    }
    return true;
}

// The calls and waits of --script FILE.
bool run_script_file(Run &run) {
    const Options &opt = run.opt;
    std::printf("\nzqmap-sim: running %s\n", opt.script.c_str());
    zqsim::ScriptRun sr{opt.script, ZQMAP_CTL_BIN, {}, [&](const std::string &who, const std::string &line) {
                            if (opt.verbose) std::printf("[%s] %s\n", who.c_str(), line.c_str());
                        }};
    for (auto &d : run.devices)
        sr.devices.push_back({d->name, d->al_mac, d->root.string(), &d->proc, run.log_of(*d)});
    std::string err;
    if (!zqsim::run_script(sr, &err)) {
        std::fprintf(stderr, "zqmap-sim: script: %s\n", err.c_str());
        return false;
    }
    return true;
}

// --keep: the devices go on; how to reach and stop them.
void leave_running(Run &run) {
    const auto &devices = run.devices;
    std::printf("\nzqmap-sim: left running (stop each with kill -TERM <pid>); reach each with zqmap-ctl:\n");
    for (auto &d : devices) {
        std::printf("  %-11s pid %-7d root %s\n", d->name.c_str(), static_cast<int>(d->proc.pid()), d->root.c_str());
        std::printf("      %s --root %s call map <method> '<json>'\n", ZQMAP_CTL_BIN, d->root.c_str());
        d->proc.release();
    }
    if (run.newdev.proc.pid() > 0) {
        std::printf("  %-11s pid %-7d root %s\n", run.newdev.name.c_str(), static_cast<int>(run.newdev.proc.pid()),
                    run.newdev.root.c_str());
        run.newdev.proc.release();
    }
    std::printf("  e.g. %s --root %s call map map_trace '{\"action\":\"get\",\"module\":4}'\n", ZQMAP_CTL_BIN,
                devices[0]->root.c_str());
    std::printf("  Each host also answers one request line on <root>/var/run/zqmap-host.ctl: status, fault, "
                "bh-steer, zqvdmp-send, zqvdmp-tap, captures:\n      %s --root <root> host status\n", ZQMAP_CTL_BIN);
    std::printf("  Logs: <root>/var/log/zqmap-host.log. To remove the mesh: stop each pid, then rm -rf %s\n",
                run.opt.base.c_str());
}

// Stops every device, agents first so that the controller sees them leave; the status.
int stop_all(Run &run, int status) {
    for (auto it = run.devices.rbegin(); it != run.devices.rend(); ++it) {
        auto &d = *it;
        int rc = d->proc.stop(SIGTERM, 5000, run.echo(d->name));
        if (rc != 0 && status == 0) {
            std::fprintf(stderr, "zqmap-sim: %s: zqmap-host did not stop cleanly (%d)\n", d->name.c_str(), rc);
            status = 1;
        }
    }
    if (status == 0) std::printf("\nzqmap-sim: every device stopped cleanly\n");
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Run run;
    if (const auto rc = read_arguments(argc, argv, &run.opt)) return *rc;
    catch_signals();
    if (!make_base(run)) return 1;
    if (!lay_out_roots(run) || !start_hosts(run)) return run.cleanup(1);

    std::string reason;
    const bool formed = wait_formed(run, &reason);
    int status = 0;
    if (formed) {
        report(run);
    } else {
        std::fprintf(stderr, "zqmap-sim: %s\n", reason.c_str());
        status = 1;
    }
    if (formed && run.opt.onboard && !onboard(run)) status = 1;
    if (run.newdev.proc.pid() > 0 && !(run.opt.keep && status == 0)) run.newdev.proc.stop(SIGTERM, 5000, run.echo(run.newdev.name));
    if (formed && status == 0 && !run.opt.script.empty() && !run_script_file(run)) status = 1;

    if (run.opt.keep && formed && status == 0) {
        leave_running(run);
        return 0;
    }
    return run.cleanup(stop_all(run, status));
}
