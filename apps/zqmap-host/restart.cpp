#include "restart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "i5_host.h"
#include "loop.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPollMs = 200;

std::string g_file;
std::string g_request;
i5_timer_t *g_timer = nullptr;

// Reads the request line of a regular file at the path. Anything else planted there (a
// FIFO that would hang open(), a link, a directory, a device) is logged and removed.
bool read_request(std::string *what) {
    int fd = ::open(g_file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) return false;
    struct stat st{};
    bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular) {
        char buf[64];
        ssize_t n = ::read(fd, buf, sizeof buf);
        what->assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
        what->resize(std::min(what->find('\n'), what->size()));
    }
    if (fd >= 0) ::close(fd);
    std::error_code ec;
    if (!regular) {
        // Removed before the line is printed: whoever waits for the line finds it gone.
        fs::remove_all(g_file, ec);
        std::printf("zqmap-host: %s is not a regular file: removed, not acted on\n", g_file.c_str());
        return false;
    }
    fs::remove(g_file, ec);
    return true;
}

void on_poll(void *) {
    i5TimerFree(g_timer);
    g_timer = nullptr;
    std::string what;
    if (read_request(&what)) {
        if (what == "reboot" || what == "factory") {
            std::printf("zqmap-host: %s asked: restarting\n", what.c_str());
            g_request = what;
            zqhost::loop::stop();
            return;
        }
        std::printf("zqmap-host: restart request not understood: ignored\n");
    }
    g_timer = i5TimerNew(kPollMs, on_poll, nullptr);
}

}  // namespace

bool restart_watch(const std::string &root) {
    g_file = root + "/var/run/zqmap-restart";
    // A request left from before this start was already acted on.
    std::error_code ec;
    fs::remove(g_file, ec);
    g_timer = i5TimerNew(kPollMs, on_poll, nullptr);
    return g_timer != nullptr;
}

void restart_unwatch() {
    if (g_timer) i5TimerFree(g_timer);
    g_timer = nullptr;
}

const std::string &restart_requested() { return g_request; }

bool restart_restore_defaults(const std::string &root) {
    const fs::path rom = fs::path(root) / "rom/etc", etc = fs::path(root) / "etc";
    std::error_code ec;
    if (!fs::is_directory(rom, ec)) {
        std::printf("zqmap-host: no default configuration in %s: nothing restored\n", rom.c_str());
        return false;
    }
    // uci packages made since the defaults (settings taken from the mesh) go away, and so
    // do changes not committed yet (the savedir holds them under the package's name).
    for (const auto &e : fs::directory_iterator(etc / "config", ec)) {
        fs::remove(fs::path(root) / "var/state" / e.path().filename(), ec);
        if (!fs::exists(rom / "config" / e.path().filename())) fs::remove(e.path(), ec);
    }
    fs::copy(rom, etc, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::printf("zqmap-host: restoring %s: %s\n", etc.c_str(), ec.message().c_str());
        return false;
    }
    std::printf("zqmap-host: default configuration restored from %s\n", rom.c_str());
    return true;
}

void restart_exec(char **argv) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Nothing of this run may reach the next one: the bus would keep our old object.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "zqmap-host: cannot run again: %s\n", std::strerror(errno));
}
