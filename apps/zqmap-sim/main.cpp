// zqmap-sim: the main job. Lays out a device root per device, starts a controller (and,
// once devices can reach each other, agents) as zqmap-host processes, waits until each is
// as far as the module takes it, prints the mesh and stops every device cleanly.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child.h"
#include "zqroot.h"

namespace fs = std::filesystem;

namespace {

struct Options {
    int agents = 0;
    std::string base;
    bool keep = false;
    int timeout_s = 20;
    int trace = 3;
};

void usage() {
    std::fprintf(stderr,
                 "usage: zqmap-sim [--agents N] [--base DIR] [--keep] [--timeout SECONDS]"
                 " [--trace LEVEL]\n");
}

bool parse_args(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has = i + 1 < argc;
        if (a == "--agents" && has) o->agents = std::atoi(argv[++i]);
        else if (a == "--base" && has) o->base = argv[++i];
        else if (a == "--keep") o->keep = true;
        else if (a == "--timeout" && has) o->timeout_s = std::atoi(argv[++i]);
        else if (a == "--trace" && has) o->trace = std::atoi(argv[++i]);
        else return false;
    }
    return o->agents >= 0 && o->timeout_s > 0;
}

bool copy_tree(const fs::path &from, const fs::path &to, std::string *err) {
    std::error_code ec;
    fs::create_directories(to, ec);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) *err = from.string() + ": " + ec.message();
    return !ec;
}

struct Device {
    std::string name;
    std::string role;
    fs::path root;
    zqsim::Child proc;
    bool started = false;
};

// A device root: the stand-in commands, the example configuration and the description.
bool lay_out_device(Device &d, std::string *err) {
    zqroot::Options ro;
    ro.uci_bin = ZQMAP_UCI_BIN;
    if (!zqroot::lay_out(d.root.string(), ro, err)) return false;
    fs::path ex = fs::path(ZQMAP_EXAMPLE_DIR) / d.role;
    return copy_tree(ex / "root", d.root, err);
}

}  // namespace

int main(int argc, char **argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    Options opt;
    if (!parse_args(argc, argv, &opt)) {
        usage();
        return 2;
    }
    if (opt.agents > 0) {
        std::fprintf(stderr,
                     "zqmap-sim: agents need the 1905.1 link between hosts, which this build "
                     "does not have yet; run with --agents 0\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    bool own_base = opt.base.empty();
    if (own_base) {
        char tmpl[] = "/tmp/zqmap-sim.XXXXXX";
        if (!mkdtemp(tmpl)) {
            std::perror("zqmap-sim: mkdtemp");
            return 1;
        }
        opt.base = tmpl;
    }
    std::printf("zqmap-sim: device roots under %s\n", opt.base.c_str());

    std::vector<std::unique_ptr<Device>> devices;
    auto ctl = std::make_unique<Device>();
    ctl->name = "controller";
    ctl->role = "controller";
    ctl->root = fs::path(opt.base) / "controller";
    devices.push_back(std::move(ctl));

    int status = 0;
    for (auto &d : devices) {
        std::string err;
        if (!lay_out_device(*d, &err)) {
            std::fprintf(stderr, "zqmap-sim: %s: cannot lay out %s: %s\n", d->name.c_str(),
                         d->root.c_str(), err.c_str());
            return 1;
        }
        std::printf("zqmap-sim: %s: root laid out (etc/easymesh_cfg.json, etc/config, stand-in "
                    "commands)\n", d->name.c_str());
        std::vector<std::string> av{ZQMAP_HOST_BIN,  "--root", d->root.string(),
                                    "--desc",        (d->root / "etc/zqmap/device.json").string(),
                                    "--role",        d->role,
                                    "--lib",         ZQMAP_LIB,
                                    "--name",        "zqmap-host",
                                    "--trace-module", "4=" + std::to_string(opt.trace)};
        if (!d->proc.start(av)) {
            std::fprintf(stderr, "zqmap-sim: %s: cannot start zqmap-host\n", d->name.c_str());
            return 1;
        }
        std::printf("zqmap-sim: %s: zqmap-host started (pid %d)\n", d->name.c_str(),
                    static_cast<int>(d->proc.pid()));
    }

    auto echo = [](const std::string &who) {
        return [who](const std::string &line) { std::printf("[%s] %s\n", who.c_str(), line.c_str()); };
    };
    for (auto &d : devices) {
        d->started = d->proc.wait_for(
            [](const std::string &l) { return l.rfind("zqmap-host: 1905.1 stack started", 0) == 0; },
            opt.timeout_s * 1000, echo(d->name));
        // The rest of the stack dump.
        if (d->started) d->proc.wait_for([](const std::string &) { return false; }, 300, echo(d->name));
        if (!d->started) {
            std::fprintf(stderr, "zqmap-sim: %s: the 1905.1 stack did not start\n", d->name.c_str());
            status = 1;
        }
    }

    std::printf("\nzqmap-sim: mesh\n");
    for (auto &d : devices)
        std::printf("  %-12s %-10s stack %s\n", d->name.c_str(), d->role.c_str(),
                    d->started ? "started" : "NOT started");

    for (auto &d : devices) {
        int rc = d->proc.stop(SIGTERM, 5000, echo(d->name));
        if (rc != 0) {
            std::fprintf(stderr, "zqmap-sim: %s: zqmap-host did not stop cleanly (%d)\n",
                         d->name.c_str(), rc);
            status = 1;
        } else {
            std::printf("zqmap-sim: %s: stopped cleanly\n", d->name.c_str());
        }
    }
    if (opt.keep) {
        std::printf("zqmap-sim: roots kept under %s\n", opt.base.c_str());
    } else if (own_base) {
        std::error_code ec;
        fs::remove_all(opt.base, ec);
    }
    return status;
}
