// Runs a function in a child process that has a /tmp (or other folders) of its own (an
// empty tmpfs), with the device root, the source tree and the build tree mounted back at
// their places (a checkout may well lie under /tmp). Needs root.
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

// The child's exit status (the function's result), or 125 when no such folders can be had.
// Each of dirs becomes an empty tmpfs of the child's own ("/var/run" lands on the
// machine's /run when that is what it links to).
inline int with_private_dirs(const std::string &root, const std::vector<std::string> &dirs,
                             const std::function<int()> &body) {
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
        std::vector<int> fds;
        for (const std::string &k : keep) fds.push_back(::open(k.c_str(), O_RDONLY | O_DIRECTORY));
        for (const std::string &d : dirs)
            if (mount("tmpfs", d.c_str(), "tmpfs", 0, nullptr) != 0) _exit(125);
        for (size_t i = 0; i < keep.size(); ++i) {
            if (fds[i] < 0) _exit(125);
            const std::string self = "/proc/self/fd/" + std::to_string(fds[i]);
            fs::create_directories(keep[i], ec);
            if (mount(self.c_str(), keep[i].c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(125);
        }
        _exit(body());
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The same with a /tmp of the child's own.
inline int with_private_tmp(const std::string &root, const std::function<int()> &body) {
    return with_private_dirs(root, {"/tmp"}, body);
}

}  // namespace zqtest
