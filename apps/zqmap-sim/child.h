// A child process with its output read line by line: used by zqmap-sim and the process tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char **environ;

namespace zqsim {

class Child {
public:
    Child() = default;
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int st = 0;
            ::waitpid(pid_, &st, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }

    // Starts argv[0] with stdout and stderr on one pipe (or appended to log_path, for a
    // child that outlives us); env entries are added to ours.
    bool start(const std::vector<std::string> &argv, const std::vector<std::string> &env = {},
               const std::string &log_path = {}) {
        int p[2] = {-1, -1};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (log_path.empty()) {
            if (::pipe2(p, O_CLOEXEC) != 0) {
                posix_spawn_file_actions_destroy(&fa);
                return false;
            }
            posix_spawn_file_actions_adddup2(&fa, p[1], 1);
            posix_spawn_file_actions_adddup2(&fa, p[1], 2);
            posix_spawn_file_actions_addclose(&fa, p[0]);
            // Else grandchildren keep the pipe open and its reader never sees the end.
            if (p[1] > 2) posix_spawn_file_actions_addclose(&fa, p[1]);
        } else {
            posix_spawn_file_actions_addopen(&fa, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            posix_spawn_file_actions_adddup2(&fa, 1, 2);
        }
        std::vector<char *> av;
        for (auto &a : argv) av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        std::vector<std::string> envs;
        for (char **e = environ; *e; ++e) envs.emplace_back(*e);
        for (auto &e : env) envs.push_back(e);
        std::vector<char *> ev;
        for (auto &e : envs) ev.push_back(const_cast<char *>(e.c_str()));
        ev.push_back(nullptr);
        int rc = posix_spawn(&pid_, av[0], &fa, nullptr, av.data(), ev.data());
        posix_spawn_file_actions_destroy(&fa);
        if (p[1] >= 0) ::close(p[1]);
        if (rc != 0) {
            if (p[0] >= 0) ::close(p[0]);
            pid_ = -1;
            return false;
        }
        fd_ = p[0];
        return true;
    }

    // Leaves the child running after we are gone.
    void release() {
        pid_ = -1;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // True while the child has not exited.
    bool alive() {
        if (pid_ <= 0) return false;
        int st = 0;
        pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            exit_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            return false;
        }
        return true;
    }
    int exit_status() const { return exit_status_; }

    // Reads lines until pred accepts one or the time runs out; every line goes to on_line.
    bool wait_for(const std::function<bool(const std::string &)> &pred, int timeout_ms,
                  const std::function<void(const std::string &)> &on_line = {}) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            while (auto line = take_line()) {
                output_ += *line + "\n";
                if (on_line) on_line(*line);
                if (pred(*line)) return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            end - std::chrono::steady_clock::now()).count();
            if (left <= 0 || fd_ < 0) return false;
            pollfd pf{fd_, POLLIN, 0};
            int n = ::poll(&pf, 1, static_cast<int>(left));
            if (n <= 0) continue;
            char buf[4096];
            ssize_t r = ::read(fd_, buf, sizeof buf);
            if (r <= 0) {
                ::close(fd_);
                fd_ = -1;
                if (!pending_.empty()) pending_ += "\n";
                continue;
            }
            pending_.append(buf, static_cast<size_t>(r));
        }
    }

    // Sends the signal and waits for the exit; the exit status, or -1 on a signal or timeout.
    int stop(int sig, int timeout_ms, const std::function<void(const std::string &)> &on_line = {}) {
        if (pid_ <= 0) return exit_status_;
        ::kill(pid_, sig);
        wait_for([](const std::string &) { return false; }, timeout_ms > 0 && fd_ >= 0 ? timeout_ms : 0,
                 on_line);
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        int st = 0;
        for (;;) {
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) break;
            if (std::chrono::steady_clock::now() > end) return -1;
            ::usleep(10000);
        }
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    const std::string &output() const { return output_; }
    pid_t pid() const { return pid_; }

private:
    std::optional<std::string> take_line() {
        auto nl = pending_.find('\n');
        if (nl == std::string::npos) return std::nullopt;
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    int exit_status_ = -1;
    std::string pending_;
    std::string output_;
};

}  // namespace zqsim
