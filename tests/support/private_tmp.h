// Runs a function in a child process that has a /tmp of its own (an empty tmpfs), with
// the device root, the source tree and the build tree mounted back at their places (a
// checkout may well lie under /tmp). Needs root.
#pragma once

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zqtest {

// The child's exit status (the function's result), or 125 when no such /tmp can be had.
inline int with_private_tmp(const std::string &root, const std::function<int()> &body) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path build = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
    const std::vector<std::string> keep = {root, ZQMAP_SOURCE_DIR, build.string()};
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(125);
        // Opened inside the new namespace, so that they can be mounted back from there.
        std::vector<int> dirs;
        for (const std::string &k : keep) dirs.push_back(::open(k.c_str(), O_RDONLY | O_DIRECTORY));
        if (mount("tmpfs", "/tmp", "tmpfs", 0, nullptr) != 0) _exit(125);
        for (size_t i = 0; i < keep.size(); ++i) {
            if (dirs[i] < 0) _exit(125);
            const std::string self = "/proc/self/fd/" + std::to_string(dirs[i]);
            fs::create_directories(keep[i], ec);
            if (mount(self.c_str(), keep[i].c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(125);
        }
        _exit(body());
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace zqtest
