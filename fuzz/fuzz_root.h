// Each fuzz target works in a device root of its own, removed at exit: nothing it writes
// reaches the machine's /tmp, /etc or /var. System commands are recorded, never run, and
// the module's log lines (stdout) are dropped unless ZQMAP_FUZZ_LOG=1.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/runner.h"
#include "zqroot.h"

namespace zqfuzz {

inline zqroot::TempRoot &device_root() {
    static zqroot::TempRoot root;
    return root;
}

// Takes every command the module would run: counted, the last one kept, output empty.
class CommandRecorder : public zq::CommandRunner {
public:
    std::optional<std::string> shell(std::string_view command, zq::OutputMode) override {
        note(std::string(command));
        return std::string();
    }
    std::optional<std::string> exec(const std::vector<std::string> &argv, zq::OutputMode) override {
        note(argv.empty() ? std::string() : argv[0]);
        return std::string();
    }
    unsigned long count = 0;
    std::string last;

private:
    void note(std::string text) {
        ++count;
        last = std::move(text);
    }
};

inline CommandRecorder &commands() {
    static CommandRecorder recorder;
    return recorder;
}

// Set before the module first resolves a path (it reads ZQMAP_ROOT once).
inline const bool kRootSet = [] {
    if (!device_root().ok()) std::abort();
    setenv("ZQMAP_ROOT", device_root().path().c_str(), 1);
    zq::set_runner(&commands());
    const char *log = std::getenv("ZQMAP_FUZZ_LOG");
    if (!(log && std::strcmp(log, "1") == 0) && !std::freopen("/dev/null", "w", stdout)) std::abort();
    return true;
}();

}  // namespace zqfuzz
