// Whole meshes: zqmap-sim lays out and starts the devices; the tests watch them through
// the control sockets and the files in their roots.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "zqmap-sim/child.h"
#include "zqmap-sim/control_client.h"

#ifdef ZQMAP_SIM_BIN

namespace fs = std::filesystem;

namespace {

bool eventually(const std::function<bool()> &pred, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return pred();
}

// Gone, or a zombie that nobody reaps yet (the kept hosts' parent has exited).
bool gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream st("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(st, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

std::string slurp(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A mesh left running by zqmap-sim --keep, stopped and removed by the destructor.
class KeptMesh {
public:
    KeptMesh(int agents, bool chain) {
        char tmpl[] = "/tmp/zqmesh.XXXXXX";
        base_ = mkdtemp(tmpl) ? tmpl : "";
        std::vector<std::string> av{ZQMAP_SIM_BIN, "--agents", std::to_string(agents), "--keep", "--base", base_,
                                    "--period-ms", "200", "--timeout", "30"};
        if (chain) av.push_back("--chain");
        zqsim::Child sim;
        if (!sim.start(av)) return;
        sim.wait_for([](const std::string &) { return false; }, 60000);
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

private:
    std::string base_;
    std::string output_;
    int rc_ = -1;
    std::vector<Host> hosts_;
};

std::string mac_of(int i) {
    char b[18];
    std::snprintf(b, sizeof b, "02:5A:51:%02X:00:01", i);
    return b;
}

TEST(Mesh, FormsAndIsPrinted) {
    zqsim::Child sim;
    ASSERT_TRUE(sim.start({ZQMAP_SIM_BIN, "--agents", "2", "--period-ms", "200", "--timeout", "30"}));
    sim.wait_for([](const std::string &) { return false; }, 60000);
    ASSERT_EQ(sim.stop(SIGTERM, 5000), 0) << sim.output();
    const std::string &out = sim.output();
    EXPECT_NE(out.find("2/2 agents seen by the controller"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(agent1\s+02:5A:51:01:00:01 agent\s+1 .* controller)"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(agent2\s+02:5A:51:02:00:01 agent\s+1 .* controller)"))) << out;
    EXPECT_NE(out.find("every device stopped cleanly"), std::string::npos) << out;
}

TEST(Mesh, ChainOfTwoAgentsHasLevelsOneAndTwo) {
    KeptMesh mesh(2, true);
    ASSERT_TRUE(mesh.ok()) << mesh.output();
    EXPECT_TRUE(std::regex_search(mesh.output(), std::regex(R"(agent2\s+02:5A:51:02:00:01 agent\s+2 .* agent1)")))
        << mesh.output();
    // Every host draws the same tree: the second agent sees itself two hops down.
    std::string st = mesh.ask("agent2", "status");
    EXPECT_NE(st.find("\"al_mac\":\"" + mac_of(2) + "\",\"role\":\"agent\",\"self\":true,\"level\":2"), std::string::npos)
        << st;
    EXPECT_NE(st.find("\"parent\":\"" + mac_of(1) + "\""), std::string::npos) << st;
}

TEST(Mesh, AgentThatStopsIsRemovedAndTheListFileFollows) {
    KeptMesh mesh(2, false);
    ASSERT_TRUE(mesh.ok()) << mesh.output();
    ASSERT_NE(mesh.ask("controller", "status").find(mac_of(2)), std::string::npos);
    mesh.stop("agent2", SIGTERM);  // a clean stop: topology notification
    EXPECT_TRUE(eventually([&] { return mesh.ask("controller", "status").find(mac_of(2)) == std::string::npos; }, 3000))
        << mesh.ask("controller", "status");
    mesh.stop("agent1", SIGKILL);  // silent: gone after three periods
    EXPECT_TRUE(eventually([&] { return mesh.ask("controller", "status").find(mac_of(1)) == std::string::npos; }, 5000))
        << mesh.ask("controller", "status");
    // A device that left keeps its record, reset: level 255.
    fs::path list = mesh.host("controller")->root / "tmp/easymesh_client_list";
    EXPECT_TRUE(eventually(
        [&] {
            std::string t = slurp(list);
            std::smatch m;
            return std::regex_search(t, m, std::regex(R"("level":\s*255)")) &&
                   t.find("02-5A-51-02-00-01") != std::string::npos;
        },
        3000))
        << slurp(list);
}

TEST(Mesh, FaultsFromTheControlSocket) {
    KeptMesh mesh(1, false);
    ASSERT_TRUE(mesh.ok()) << mesh.output();
    EXPECT_EQ(mesh.ask("controller", "fault explode"), "error: action must be drop, dup or delay=MS");
    // The controller hears nothing: the agent falls silent and is removed...
    ASSERT_EQ(mesh.ask("controller", "fault drop,dir=rx"), "ok");
    EXPECT_TRUE(eventually([&] { return mesh.ask("controller", "status").find(mac_of(1)) == std::string::npos; }, 5000));
    std::string st = mesh.ask("controller", "status");
    EXPECT_NE(st.find("{\"rule\":\"drop,dir=rx\""), std::string::npos) << st;
    // ...and comes back once the rule is gone; the first response after it is dropped.
    ASSERT_EQ(mesh.ask("controller", "fault clear"), "ok");
    ASSERT_EQ(mesh.ask("controller", "fault drop,type=3,dir=rx,nth=1"), "ok");
    EXPECT_TRUE(eventually([&] { return mesh.ask("controller", "status").find(mac_of(1)) != std::string::npos; }, 5000));
    st = mesh.ask("controller", "status");
    EXPECT_NE(st.find("{\"rule\":\"drop,type=3,dir=rx,nth=1\",\"matched\":"), std::string::npos) << st;
    EXPECT_NE(st.find("\"applied\":1}"), std::string::npos) << st;
}

}  // namespace

#endif
