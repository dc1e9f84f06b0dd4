// Runs a function in a child process that has a /tmp of its own (an empty tmpfs), with
// one folder of the real /tmp (a device root) mounted back at its place. Needs root.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace zqtest {

// The child's exit status (the function's result), or 125 when no such /tmp can be had.
inline int with_private_tmp(const std::string &keep, const std::function<int()> &body) {
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(125);
        // Opened inside the new namespace, so that it can be mounted back from there.
        int dir = ::open(keep.c_str(), O_RDONLY | O_DIRECTORY);
        const std::string self = "/proc/self/fd/" + std::to_string(dir);
        if (dir < 0 || mount("tmpfs", "/tmp", "tmpfs", 0, nullptr) != 0) _exit(125);
        std::error_code ec;
        std::filesystem::create_directories(keep, ec);
        if (mount(self.c_str(), keep.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(125);
        _exit(body());
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace zqtest
