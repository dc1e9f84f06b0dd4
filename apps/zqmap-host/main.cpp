// zqmap-host: one mesh device per process. Loads libzqmap.so, calls its initialisers in the
// order the module expects, and runs the host's event loop until SIGTERM or SIGINT.
#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench_ops.h"
#include "control.h"
#include "control_ext.h"
#include "host_glue.h"
#include "restart.h"
#include "i5_host.h"
#include "stack_dump.h"
#include "wifi_sta.h"
#include "wifi_platform.h"
#include "zqroot.h"
#include "zqmap/map_config.h"
#include "zqmap/map_stack.h"

namespace {

struct Options {
    std::string root;
    std::string role;
    std::string desc;
    std::string lib = ZQMAP_DEFAULT_LIB;
    std::string name = "zqmap-host";
    int trace_all = -1;                          // --trace L: all module levels
    std::vector<std::pair<int, int>> trace_mod;  // --trace-module M=L
    std::string link;                            // udp:DIR or raw:IFNAME; none without
    std::string link_ifname;                     // interface name given to the receive entries
    int period_ms = 2000;
    std::vector<std::string> faults;
    std::string control;                         // control socket; default <root>/var/run/zqmap-host.ctl
    int parent = 0;                              // --parent PID: end when that process ends
};

void usage() {
    std::fprintf(stderr,
                 "usage: zqmap-host --root DIR --desc FILE [--role controller|agent] [--lib PATH]\n"
                 "                  [--name NAME] [--trace LEVEL] [--trace-module M=LEVEL]...\n"
                 "                  [--link udp:SEGMENT_DIR|udp-hub:SEGMENT_DIR|raw:IFNAME] [--link-ifname NAME]\n"
                 "                  [--period-ms MS] [--fault RULE]... [--control SOCKET] [--no-comp-sync]\n"
                 "                  [--zqvdmp-legacy] [--parent PID]\n"
                 "fault RULE: drop|dup|delay=MS[,type=N][,kind=zqvdmp|vtlv|precfg][,dir=tx|rx]"
                 "[,nth=N|,every=N]\n");
}

bool parse_int(const char *s, int *out) {
    char *end = nullptr;
    long v = std::strtol(s, &end, 10);
    if (!*s || *end) return false;
    *out = static_cast<int>(v);
    return true;
}

bool parse_args(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string *dst) {
            if (i + 1 >= argc) return false;
            *dst = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--root") { if (!value(&o->root)) return false; }
        else if (a == "--role") { if (!value(&o->role)) return false; }
        else if (a == "--desc") { if (!value(&o->desc)) return false; }
        else if (a == "--lib") { if (!value(&o->lib)) return false; }
        else if (a == "--name") { if (!value(&o->name)) return false; }
        else if (a == "--trace") {
            if (!value(&v) || !parse_int(v.c_str(), &o->trace_all)) return false;
        } else if (a == "--trace-module") {
            if (!value(&v)) return false;
            auto eq = v.find('=');
            int m = 0, l = 0;
            if (eq == std::string::npos || !parse_int(v.substr(0, eq).c_str(), &m) ||
                !parse_int(v.substr(eq + 1).c_str(), &l))
                return false;
            o->trace_mod.emplace_back(m, l);
        } else if (a == "--link") { if (!value(&o->link)) return false; }
        else if (a == "--link-ifname") { if (!value(&o->link_ifname)) return false; }
        else if (a == "--control") { if (!value(&o->control)) return false; }
        else if (a == "--no-comp-sync") bench_disable_comp_sync();
        // Tests: the module's transport behaves like a peer built without its repairs.
        else if (a == "--zqvdmp-legacy") setenv("ZQVDMP_LEGACY_PEER", "1", 1);
        else if (a == "--fault") {
            if (!value(&v)) return false;
            o->faults.push_back(v);
        } else if (a == "--parent") {
            if (!value(&v) || !parse_int(v.c_str(), &o->parent) || o->parent <= 0) return false;
        } else if (a == "--period-ms") {
            if (!value(&v) || !parse_int(v.c_str(), &o->period_ms) || o->period_ms <= 0) return false;
        } else {
            return false;
        }
    }
    return !o->root.empty() && !o->desc.empty();
}

// A root holds a device when it is a folder with the device's configuration.
bool root_holds_device(const std::string &root, std::string *why) {
    std::error_code ec;
    if (!std::filesystem::is_directory(root, ec)) return *why = "no such folder", false;
    const std::string cfg = root + "/etc/easymesh_cfg.json";
    if (!std::filesystem::is_regular_file(cfg, ec))
        return *why = "holds no device (no " + cfg + "; zqmap-sim --keep lays devices out)", false;
    return true;
}

void on_wifi_reload() { std::printf("zqmap-host: wifi reload asked by the module\n"); }

int (*g_remove_device)(uint8_t *al_mac) = nullptr;

// The module asks an agent to go: the host asks the device itself to leave (it answers,
// resets, and drops out of the data model on its own), never deletes it here.
int on_remove_agent(uint8_t *al_mac) {
    std::printf("zqmap-host: removal of agent %02X:%02X:%02X:%02X:%02X:%02X asked by the module\n",
                al_mac[0], al_mac[1], al_mac[2], al_mac[3], al_mac[4], al_mac[5]);
    return g_remove_device(al_mac);
}

// ---- the steps of a run: arguments, environment, device, link, module, serve, end ----

// Arguments and what they must name: 0 to go on, else the exit status.
int read_arguments(int argc, char **argv, Options *opt) {
    if (!parse_args(argc, argv, opt)) {
        usage();
        return 2;
    }
    // Started by a sim: a SIGTERM when it ends, however it ends (even if it is already gone).
    if (opt->parent > 0 && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != opt->parent)) {
        std::fprintf(stderr, "zqmap-host: the parent process %d is gone\n", opt->parent);
        return 1;
    }
    // A device root is laid out beforehand (zqmap-sim does it): nothing is made up here.
    if (std::string why; !root_holds_device(opt->root, &why)) {
        std::fprintf(stderr, "zqmap-host: --root %s: %s\n", opt->root.c_str(), why.c_str());
        return 2;
    }
    return 0;
}

// The root's bus, for the module's object "map". Started before the signals are blocked:
// the daemon keeps the mask it is given, and must still end with us. A device without its
// bus is no device: false, with the daemon's own words.
bool start_bus(const Options &opt) {
    std::string err;
    int bus = zqroot::start_bus(opt.root, ZQMAP_UBUSD_BIN, &err);
    if (bus < 0) {
        std::fprintf(stderr, "zqmap-host: no bus for %s: %s\n", opt.root.c_str(), err.c_str());
        return false;
    }
    if (bus > 0) std::printf("zqmap-host: bus started (pid %d)\n", bus);
    return true;
}

// Environment: the root for the module, its bus, the signals, the Lua paths, the log name.
bool set_up_environment(const Options &opt) {
    // The module resolves every device path inside this root.
    setenv("ZQMAP_ROOT", opt.root.c_str(), 1);
    if (!start_bus(opt)) return false;
    if (!host_glue_catch_signals()) {
        std::fprintf(stderr, "zqmap-host: cannot catch SIGTERM and SIGINT\n");
        return false;
    }
    // The module's Lua bridge finds the device's LuCI controllers through these.
    const std::string lua = opt.root + "/usr/lib/lua";
    setenv("LUA_PATH", (lua + "/?.lua;" + lua + "/?/init.lua;;").c_str(), 1);
    setenv("LUA_CPATH", (lua + "/?.so;;").c_str(), 1);
    std::snprintf(g_map_process_name, sizeof g_map_process_name, "%s", opt.name.c_str());
    return true;
}

// Device: the description, and the own device in the data model.
const zqwifi::Description *build_device(Options *opt) {
    std::string err;
    if (!zqwifi::load_device(opt->desc, &err)) {
        std::fprintf(stderr, "zqmap-host: %s: %s\n", opt->desc.c_str(), err.c_str());
        return nullptr;
    }
    const zqwifi::Description &desc = zqwifi::device();
    if (opt->role.empty()) opt->role = desc.role;
    host_glue_build_self(desc, opt->role);
    return &desc;
}

// Link: the carrier and segment of --link, the neighbours of the description, the fault
// rules. 0 to go on, else the exit status.
int configure_link(Options *opt, const zqwifi::Description &desc, zqhost::link::Config *link_cfg) {
    std::string err;
    link_cfg->period_ms = opt->period_ms;
    bench_set_discovery_period(opt->period_ms);
    if (!opt->link_ifname.empty()) link_cfg->ifname = opt->link_ifname;
    if (!opt->link.empty()) {
        if (opt->link.rfind("udp:", 0) == 0) {
            link_cfg->carrier = zqhost::link::Carrier::Udp;
        } else if (opt->link.rfind("udp-hub:", 0) == 0) {
            link_cfg->carrier = zqhost::link::Carrier::Udp;
            link_cfg->udp_hub = true;
            opt->link.erase(3, 4);  // the segment follows "udp:"
        } else if (opt->link.rfind("raw:", 0) == 0) {
            link_cfg->carrier = zqhost::link::Carrier::Raw;
            if (opt->link_ifname.empty()) link_cfg->ifname = opt->link.substr(4);
        } else {
            std::fprintf(stderr, "zqmap-host: --link takes udp:SEGMENT_DIR or raw:IFNAME\n");
            return 2;
        }
        link_cfg->segment = opt->link.substr(4);
        if (!host_glue_link_config(desc, link_cfg, &err)) {
            std::fprintf(stderr, "zqmap-host: %s: %s\n", opt->desc.c_str(), err.c_str());
            return 1;
        }
    }
    for (const auto &f : opt->faults) {
        zqhost::link::FaultRule r;
        if (!zqhost::link::parse_fault(f, &r, &err)) {
            std::fprintf(stderr, "zqmap-host: --fault %s: %s\n", f.c_str(), err.c_str());
            return 2;
        }
        zqhost::link::add_fault(r);
    }
    return 0;
}

// Module: loaded, initialised in the order it expects, its stack started and its entries
// attached. Null when it cannot run.
void *start_module(const Options &opt, const zqwifi::Description &desc, int argc, char **argv) {
    // Lua C modules the controllers load (OpenWrt's uci.so) take the interpreter's
    // functions from the process, as they do in the lua program.
    if (!dlopen("liblua5.1.so.0", RTLD_NOW | RTLD_GLOBAL))
        std::fprintf(stderr, "zqmap-host: no Lua for the controllers' modules: %s\n", dlerror());
    void *lib = dlopen(opt.lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "zqmap-host: cannot load %s: %s\n", opt.lib.c_str(), dlerror());
        return nullptr;
    }
    auto trace_init = module_entry<void (*)()>(lib, "MapTraceInit");
    auto trace_set = module_entry<void (*)(int, int)>(lib, "MapTraceSet");
    auto init = module_entry<int (*)(const char *, map_event_cb_t *)>(lib, "map_init");
    auto get_config = module_entry<map_config_t *(*)()>(lib, "map_get_map_config");
    auto module_init =
        module_entry<int (*)(map_config_t *, int, char **, uint32_t, ieee1905_config_t *)>(
            lib, "ieee1905_module_init");
    auto blanket_init = module_entry<void (*)()>(lib, "blanket_init");
    g_remove_device = module_entry<int (*)(uint8_t *)>(lib, "map_remove_device");

    // Levels before map_init, so that its configuration dump can show.
    trace_init();
    if (opt.trace_all >= 0) trace_set(13, opt.trace_all);
    for (auto [m, l] : opt.trace_mod) trace_set(m, l);

    static map_event_cb_t cb{on_wifi_reload, on_remove_agent};
    if (init(opt.role.c_str(), &cb) != 0) {
        std::fprintf(stderr, "zqmap-host: map_init(\"%s\") failed\n", opt.role.c_str());
        return nullptr;
    }
    static ieee1905_config_t block;
    std::memset(&block, 0, sizeof block);
    std::memcpy(block.al_mac, desc.al_mac.data(), 6);
    int rc = module_init(get_config(), argc, argv, 0, &block);
    if (rc != 0) {
        std::fprintf(stderr, "zqmap-host: the 1905.1 stack did not start (%d)\n", rc);
        return nullptr;
    }
    std::vector<uint32_t> ids;
    uint32_t level = 0;
    host_glue_started_config(&ids, &level);
    print_stack_started(block, ids, level);
    blanket_init();
    if (module_entry<int (*)()>(lib, "map_ubus_init")() != 0)
        std::printf("zqmap-host: map_ubus_init failed: no object \"map\" on the bus\n");

    bench_attach_module(lib);
    host_glue_attach_module(lib);
    bench_wifi_attach(lib);
    return lib;
}

// Serve: the control socket and the link, until SIGTERM or SIGINT; the exit status.
int serve(Options *opt, const zqhost::link::Config &link_cfg) {
    std::string err;
    if (opt->control.empty()) {
        opt->control = opt->root + "/var/run/zqmap-host.ctl";
        std::error_code ec;
        std::filesystem::create_directories(opt->root + "/var/run", ec);
    }
    pool_watch_register();
    preconfig_ops_register();
    vendor_ops_register();
    wifi_sta_register();
    if (!control_open(opt->control, &err)) {
        std::fprintf(stderr, "zqmap-host: control socket: %s\n", err.c_str());
        return 1;
    }
    if (!opt->link.empty()) {
        if (!zqhost::link::start(link_cfg, &err)) {
            std::fprintf(stderr, "zqmap-host: link %s: %s\n", opt->link.c_str(), err.c_str());
            control_close();
            return 1;
        }
        std::printf("zqmap-host: link up (%s, interface %s)\n", opt->link.c_str(), link_cfg.ifname.c_str());
    }

    if (!restart_watch(opt->root)) std::printf("zqmap-host: no timer for restart requests\n");

    int status = host_glue_run();
    restart_unwatch();
    bench_stop();
    bench_wifi_stop();
    zqhost::link::stop();
    control_close();
    std::printf("zqmap-host: stopped\n");
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options opt;
    if (int rc = read_arguments(argc, argv, &opt); rc != 0) return rc;
    if (!set_up_environment(opt)) return 1;
    const zqwifi::Description *desc = build_device(&opt);
    if (!desc) return 1;
    zqhost::link::Config link_cfg;
    if (int rc = configure_link(&opt, *desc, &link_cfg); rc != 0) return rc;
    if (!start_module(opt, *desc, argc, argv)) return 1;
    const int status = serve(&opt, link_cfg);
    // A reset or reboot asked for: the same program again, in place (defaults first for a reset).
    if (const std::string &what = restart_requested(); !what.empty()) {
        if (what == "factory") restart_restore_defaults(opt.root);
        restart_exec(argv);
        return 1;
    }
    return status;
}
