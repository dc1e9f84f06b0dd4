// zqubusd: the bus of one device root.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "zqubus.h"

namespace {

zqubus::Bus *g_bus = nullptr;

void on_signal(int) {
    if (g_bus) g_bus->stop();
}

int usage() {
    std::fprintf(stderr, "usage: zqubusd --socket PATH | --root DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    // A host that blocks its signals for a signalfd hands us that mask: clear it, or
    // SIGTERM from the host's death signal would never reach us.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--socket") && i + 1 < argc) path = argv[++i];
        else if (!std::strcmp(argv[i], "--root") && i + 1 < argc) path = zqubus::socket_in_root(argv[++i]);
        else return usage();
    }
    if (path.empty()) path = zqubus::default_socket();
    zqubus::Bus bus;
    std::string error;
    if (!bus.open(path, &error)) {
        std::fprintf(stderr, "zqubusd: %s\n", error.c_str());
        return error == "already running" ? 3 : 1;
    }
    g_bus = &bus;
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    bus.run();
    g_bus = nullptr;
    return 0;
}
