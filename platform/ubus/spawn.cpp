// Starting a bus for a device root from the bench's programs.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "wire.h"
#include "zqubus.h"

#ifndef ZQUBUSD_BIN
#define ZQUBUSD_BIN "zqubusd"
#endif

namespace zqubus {
namespace {

// A bare connection is the whole test: it is closed at once and nothing is sent.
bool answers(const std::string &path) {
    int fd = wire::connect_unix(path);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// ms must stay below 1000, since all of it goes into the nanosecond field.
void sleep_ms(int ms) {
    timespec ts{0, static_cast<long>(ms) * 1000000L};
    nanosleep(&ts, nullptr);
}

}  // namespace

int ensure_daemon(const std::string &root, bool tie_to_caller, std::string *error) {
    const std::string path = socket_in_root(root);
    if (answers(path)) return 0;
    const char *env = std::getenv("ZQUBUSD");
    // An empty ZQUBUSD counts as unset.
    const std::string bin = env && *env ? env : ZQUBUSD_BIN;
    // Taken before the fork so the child can compare it with getppid(). If the caller died before
    // prctl took effect, no signal would come, and the changed parent pid tells the child to exit.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        if (error) *error = std::string("fork: ") + std::strerror(errno);
        return -1;
    }
    if (pid == 0) {
        if (tie_to_caller) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(0);
        }
        // stderr stays as inherited, so the daemon's messages still reach the caller's.
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
        }
        // Keeps the daemon from holding the caller's sockets and files open.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        execl(bin.c_str(), bin.c_str(), "--socket", path.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl fails; _exit avoids running the caller's exit handlers in the
        // copy.
        _exit(127);
    }
    // Up to 500 rounds of 10 ms, about 5 seconds.
    for (int waited = 0; waited < 5000; waited += 10) {
        if (answers(path)) return pid;
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) {
            // Another starter may have won the race: its bus is as good.
            for (int i = 0; i < 100 && !answers(path); ++i) sleep_ms(10);
            if (answers(path)) return 0;
            if (error) *error = bin + " could not serve " + path;
            return -1;
        }
        sleep_ms(10);
    }
    kill(pid, SIGTERM);
    // Reaps the child so that no zombie is left.
    waitpid(pid, nullptr, 0);
    if (error) *error = "no bus answered on " + path;
    return -1;
}

}  // namespace zqubus
