// Starting OpenWrt's ubusd on a device root's socket.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "zqroot.h"

namespace zqroot {
namespace {

bool answers(const std::string &path) {
    sockaddr_un addr{};
    if (path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

void sleep_ms(int ms) {
    timespec ts{0, static_cast<long>(ms) * 1000000L};
    nanosleep(&ts, nullptr);
}

bool write_text(const char *path, const std::string &text) {
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

// ubusd lets a client whose uid is not 0 publish and call nothing without root-owned ACL
// files; in a user namespace of its own the daemon sees its own user as root.
bool become_root_in_own_namespace() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0) return false;
    return write_text("/proc/self/setgroups", "deny") &&
           write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
           write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

// What a program that ended wrote on its error pipe, its lines joined by "; ".
std::string drain(int fd) {
    std::string text;
    char buf[512];
    for (ssize_t n; text.size() < 4096 && (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (size_t p = text.find('\n'); p != std::string::npos; p = text.find('\n', p)) text.replace(p, 1, "; ");
    return text;
}

}  // namespace

std::string bus_socket(const std::string &root) { return root + "/var/run/ubus/ubus.sock"; }

int start_bus(const std::string &root, const std::string &ubusd, std::string *error) {
    const std::string path = bus_socket(root);
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(path).parent_path();
    std::filesystem::create_directories(dir, ec);
    // ubusd makes its socket for everyone; the folder keeps it to the device's user.
    if (::chmod(dir.c_str(), 0700) != 0) {
        if (error) *error = "cannot use " + dir.string() + ": " + std::strerror(errno);
        return -1;
    }
    // ubusd replaces whatever socket file is there, also a live bus's.
    if (answers(path)) return 0;
    const std::string acl = root + "/usr/share/acl.d";
    const pid_t parent = getpid();
    // The daemon's error output while it starts (the loader's, its own): the reason quoted
    // when it does not serve. Once it serves nobody reads it; ubusd ignores SIGPIPE.
    int said[2];
    if (::pipe2(said, O_CLOEXEC) != 0) {
        if (error) *error = std::string("pipe: ") + std::strerror(errno);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        if (error) *error = std::string("fork: ") + std::strerror(errno);
        close(said[0]);
        close(said[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(said[1], 2);
        if (geteuid() != 0 && !become_root_in_own_namespace()) _exit(126);
        // Set after the namespace is made, which would clear it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
        }
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        execl(ubusd.c_str(), ubusd.c_str(), "-s", path.c_str(), "-A", acl.c_str(), static_cast<char *>(nullptr));
        const std::string why = ubusd + ": " + std::strerror(errno) + "\n";
        (void)!::write(2, why.data(), why.size());
        _exit(127);
    }
    close(said[1]);
    for (int waited = 0; waited < 5000; waited += 2) {
        if (answers(path)) {
            close(said[0]);
            return pid;
        }
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            if (error) {
                *error = ubusd + " could not serve " + path;
                if (WIFEXITED(st) && WEXITSTATUS(st) == 126) *error += " (no user namespace for a non-root bus)";
                if (const std::string text = drain(said[0]); !text.empty()) *error += ": " + text;
            }
            close(said[0]);
            return -1;
        }
        sleep_ms(2);
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(said[0]);
    if (error) *error = "no bus answered on " + path;
    return -1;
}

}  // namespace zqroot
