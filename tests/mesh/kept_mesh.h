// A mesh left running by zqmap-sim --keep, with the helpers the process tests share.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zqmap-sim/child.h"
#include "zqmap-sim/control_client.h"

namespace zqmesh {

namespace fs = std::filesystem;

// A deadline for the hosts to do something: stretched under the sanitizers, which run
// every host several times slower.
inline int scaled_ms(int ms) {
#ifdef ZQMAP_SANITIZED
    return ms * 4;
#else
    return ms;
#endif
}

// zqmap-sim's --timeout of a mesh that forms within `seconds` on a quiet machine.
inline std::string sim_timeout(int seconds) { return std::to_string(scaled_ms(seconds * 1000) / 1000); }

// Waits for pred to hold, up to timeout_ms (scaled as above).
inline bool eventually(const std::function<bool()> &pred, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaled_ms(timeout_ms));
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return pred();
}

// Gone, or a zombie that nobody reaps yet (the kept hosts' parent has exited).
inline bool gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(st, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

inline std::string slurp(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A mesh left running by zqmap-sim --keep, stopped and removed by the destructor.
class KeptMesh {
public:
    KeptMesh(int agents, bool chain, std::vector<std::string> extra = {}) {
        char tmpl[] = "/tmp/zqmesh.XXXXXX";
        base_ = mkdtemp(tmpl) ? tmpl : "";
        std::vector<std::string> av{ZQMAP_SIM_BIN, "--agents", std::to_string(agents), "--keep", "--base", base_,
                                    "--period-ms", "200", "--timeout", sim_timeout(30)};
        if (chain) av.push_back("--chain");
        av.insert(av.end(), extra.begin(), extra.end());
        zqsim::Child sim;
        if (!sim.start(av)) return;
        sim.wait_for([](const std::string &) { return false; }, scaled_ms(60000));
        rc_ = sim.stop(SIGTERM, 5000);
        output_ = sim.output();
        std::regex row(R"(^  (\S+)\s+pid (\d+)\s+root (\S+)$)");
        std::istringstream in(output_);
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_match(line, m, row)) hosts_.push_back(Host{m[1].str(), static_cast<pid_t>(std::stoi(m[2].str())), fs::path(m[3].str())});
        }
    }
    ~KeptMesh() {
        for (auto &h : hosts_) stop(h.name, SIGKILL);
        std::error_code ec;
        if (!base_.empty()) fs::remove_all(base_, ec);
    }
    bool ok() const { return rc_ == 0 && !hosts_.empty(); }
    const std::string &output() const { return output_; }

    struct Host {
        std::string name;
        pid_t pid;
        fs::path root;
    };
    const Host *host(const std::string &name) const {
        for (auto &h : hosts_)
            if (h.name == name) return &h;
        return nullptr;
    }
    fs::path root(const std::string &name) const { return host(name)->root; }
    // zqmap-ctl --root <root> call map <method> [json]: its exit status and output.
    std::pair<int, std::string> ctl(const std::string &name, const std::string &method,
                                    const std::string &json = "") const {
        std::vector<std::string> av{ZQMAP_CTL_BIN, "--root", root(name).string(), "-t", "5", "call", "map", method};
        if (!json.empty()) av.push_back(json);
        zqsim::Child c;
        if (!c.start(av)) return {-1, ""};
        c.wait_for([](const std::string &) { return false; }, 10000);
        int rc = c.stop(SIGTERM, 2000);
        return {rc, c.output()};
    }
    std::string ask(const std::string &name, const std::string &line) const {
        auto r = zqsim::ask((host(name)->root / "var/run/zqmap-host.ctl").string(), line);
        return r ? *r : "";
    }
    // Stops one host and waits until its process is gone.
    void stop(const std::string &name, int sig) {
        for (auto &h : hosts_)
            if (h.name == name && h.pid > 0) {
                ::kill(h.pid, sig);
                eventually([&] { return gone(h.pid); }, 5000);
                h.pid = -1;
            }
    }

    // Kills one host outright (SIGKILL) and starts it again with the same command line,
    // as a device that lost power; false when it could not be started.
    bool kill_and_restart(const std::string &name) {
        for (auto &h : hosts_) {
            if (h.name != name || h.pid <= 0) continue;
            std::string raw = slurp("/proc/" + std::to_string(h.pid) + "/cmdline");
            std::vector<std::string> av;
            for (size_t s = 0, e; s < raw.size(); s = e + 1) {
                e = raw.find('\0', s);
                if (e == std::string::npos) e = raw.size();
                av.push_back(raw.substr(s, e - s));
            }
            if (av.empty()) return false;
            stop(name, SIGKILL);
            std::vector<char *> args;
            for (auto &a : av) args.push_back(a.data());
            args.push_back(nullptr);
            std::fflush(nullptr);
            const pid_t pid = ::fork();
            if (pid < 0) return false;
            if (pid == 0) {
                ::setsid();
                // Its output goes on in its log, as the sim laid it out.
                const std::string log = (h.root / "var/log/zqmap-host.log").string();
                const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0) {
                    ::dup2(fd, 1);
                    ::dup2(fd, 2);
                }
                ::execv(args[0], args.data());
                _exit(127);
            }
            h.pid = pid;
            return true;
        }
        return false;
    }

private:
    std::string base_;
    std::string output_;
    int rc_ = -1;
    std::vector<Host> hosts_;
};

// One kept mesh of Agents agents for all the tests of a suite (Suite: the fixture itself,
// so that each suite has a mesh of its own).
template <class Suite, int Agents>
class SharedMesh : public testing::Test {
protected:
    static void SetUpTestSuite() { mesh_ = new KeptMesh(Agents, false); }
    static void TearDownTestSuite() {
        delete mesh_;
        mesh_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(mesh_->ok()) << mesh_->output(); }
    static inline KeptMesh *mesh_ = nullptr;
};

inline std::string mac_of(int i) {
    char b[18];
    std::snprintf(b, sizeof b, "02:5A:51:%02X:00:01", i);
    return b;
}

}  // namespace zqmesh
