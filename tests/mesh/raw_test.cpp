// The mesh over raw Ethernet: one network namespace per device, joined by a bridge in a
// namespace of its own, captured with tshark and decoded by Wireshark's IEEE 1905.1 dissector.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "kept_mesh.h"
#include "zqmap-sim/child.h"
#include "zqmap-sim/control_client.h"

namespace fs = std::filesystem;

namespace {

using zqmesh::eventually;
using zqmesh::mac_of;
using zqmesh::sim_timeout;

// Both output streams are discarded, so a caller learns only the wait status, where 0 means that
// the shell ran the command and it succeeded. The redirection is appended to the end and would
// cover just the last part of a pipeline.
int run(const std::string &cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Gathers standard output until end of file. The exit status is dropped, so a command that could
// not start and one that printed nothing both give an empty string.
std::string output_of(const std::string &cmd) {
    std::string out;
    if (FILE *p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

// Namespaces <prefix>0..n-1 with an interface zq0 each, bridged in <prefix>br. Removed
// whatever happens to the test.
class Segment {
public:
    // The process id keeps the names of simultaneous runs apart: with id 812 and three devices the
    // namespaces are zqm812-0, zqm812-1, zqm812-2 and zqm812-br. The bridge comes first because
    // the ports are attached to it in the loop.
    explicit Segment(int devices) : prefix_("zqm" + std::to_string(::getpid()) + "-"), n_(devices) {
        ok_ = run("ip netns add " + br()) == 0 && run("ip -n " + br() + " link add br0 type bridge") == 0 &&
              run("ip -n " + br() + " link set br0 up") == 0;
        for (int i = 0; ok_ && i < n_; ++i) {
            // The device end can be called zq0 everywhere because each has its own namespace. The
            // other ends share the bridge's namespace and need distinct names: p0, p1, p2.
            std::string ns = prefix_ + std::to_string(i), port = std::string("p") + std::to_string(i);
            ok_ = run("ip netns add " + ns) == 0 &&
                  run("ip link add zq0 netns " + ns + " type veth peer name " + port + " netns " + br()) == 0 &&
                  // No IPv6 chatter in the capture.
                  run("ip netns exec " + ns + " sysctl -w net.ipv6.conf.all.disable_ipv6=1") == 0 &&
                  run("ip -n " + ns + " link set zq0 up") == 0 &&
                  run("ip -n " + br() + " link set " + port + " master br0 up") == 0;
        }
    }
    // Also runs after a construction that stopped halfway: deleting a namespace that was never
    // made fails, and that result is ignored.
    ~Segment() {
        for (int i = 0; i < n_; ++i) run("ip netns del " + prefix_ + std::to_string(i));
        run("ip netns del " + br());
    }
    bool ok() const { return ok_; }
    std::string br() const { return prefix_ + "br"; }
    const std::string &prefix() const { return prefix_; }

private:
    std::string prefix_;
    int n_;
    bool ok_ = false;
};

TEST(RawMesh, FormsAndLosesAnAgentInNamespacesAndWiresharkDecodesEveryFrame) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces and raw sockets";
    if (run("ip netns list") != 0) GTEST_SKIP() << "the ip command cannot manage network namespaces here";
    // A missing tshark does not end the test here. The mesh is still formed and checked, and the
    // skip comes just before the capture is read.
    bool have_tshark = run("tshark -v") == 0;
    // One namespace for the controller and one for each of the two agents started below.
    Segment seg(3);
    ASSERT_TRUE(seg.ok()) << "could not build the namespaces";
    char tmpl[] = "/tmp/zqraw.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path base = tmpl;
    // Declared before the children and the killer, so it is destroyed after them and the directory
    // outlives their use of it. The error code overload keeps a failed removal from throwing out
    // of a destructor.
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{base};
    fs::path pcap = base / "link.pcap";

    zqsim::Child tshark;
    if (have_tshark) {
        ASSERT_TRUE(tshark.start({"/usr/sbin/ip", "netns", "exec", seg.br(), "tshark", "-i", "br0", "-w", pcap.string()}))
            << "cannot start tshark";
        // The simulator starts only after tshark reports that it is capturing, or the first frames
        // of the joining mesh could be missing from the file.
        ASSERT_TRUE(tshark.wait_for([](const std::string &l) { return l.find("Capturing on") != std::string::npos; },
                                    20000))
            << tshark.output();
    }

    zqsim::Child sim;
    ASSERT_TRUE(sim.start({ZQMAP_SIM_BIN, "--agents", "2", "--keep", "--base", (base / "mesh").string(), "--raw",
                           seg.prefix() + ":zq0", "--period-ms", "200", "--timeout", sim_timeout(30)}));
    // The predicate never matches, so no line of output can end this wait. The device table is
    // read from the collected output after the stop.
    sim.wait_for([](const std::string &) { return false; }, 60000);
    ASSERT_EQ(sim.stop(SIGTERM, 5000), 0) << sim.output();
    std::map<std::string, pid_t> pids;
    // A row such as "  agent1  pid 4242  root /tmp/x" stores 4242 under agent1. The whole line has
    // to match, so other output is passed over.
    std::regex row(R"(^  (\S+)\s+pid (\d+)\s+root (\S+)$)");
    std::istringstream in(sim.output());
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, row)) pids[m[1].str()] = static_cast<pid_t>(std::stoi(m[2].str()));
    }
    // Set up before the count is asserted, so that a failed assertion still kills the hosts found
    // so far, which outlive the simulator.
    struct Killer {
        std::map<std::string, pid_t> &p;
        ~Killer() {
            for (auto &[n, pid] : p) ::kill(pid, SIGKILL);
        }
    } killer{pids};
    ASSERT_EQ(pids.size(), 3u) << sim.output();

    std::string ctl = (base / "mesh/controller/var/run/zqmap-host.ctl").string();
    auto status = [&] { return zqsim::ask(ctl, "status").value_or(""); };
    EXPECT_NE(status().find(mac_of(2)), std::string::npos) << status();
    EXPECT_NE(status().find("\"carrier\":\"raw\""), std::string::npos) << status();
    ::kill(pids["agent2"], SIGTERM);
    EXPECT_TRUE(eventually([&] { return status().find(mac_of(2)) == std::string::npos; }, 3000)) << status();
    // A controller that did not answer would give an empty status, which lacks agent2's address
    // too. Finding agent1 shows that it still answers and dropped one agent only.
    EXPECT_NE(status().find(mac_of(1)), std::string::npos) << status();
    ::kill(pids["agent1"], SIGTERM);
    ::kill(pids["controller"], SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    if (!have_tshark) GTEST_SKIP() << "tshark is not installed: the outside check of the framing did not run";
    // tshark ends a capture in order on SIGINT, so the file is complete when it is read back.
    tshark.stop(SIGINT, 10000);
    ASSERT_TRUE(fs::exists(pcap));
    std::string r = "tshark -r " + pcap.string() + " ";
    // The leading 0 keeps std::stoi from throwing on empty output, and "012" is still read as
    // decimal 12. This count goes by EtherType alone, the next one by the dissector, so equal
    // counts mean that no such frame went undecoded.
    int frames = std::stoi("0" + output_of(r + "-Y 'eth.type == 0x893a' 2>/dev/null | wc -l"));
    int decoded = std::stoi("0" + output_of(r + "-Y ieee1905 2>/dev/null | wc -l"));
    EXPECT_GT(frames, 0);
    EXPECT_EQ(decoded, frames);
    // The filter prints a line for a packet that is malformed or carries a warning, so the wanted
    // result is no output.
    EXPECT_EQ(output_of(r + "-Y '_ws.malformed || _ws.expert.severity >= \"Warning\"' 2>/dev/null"), "");
    std::string types = output_of(r + "-Y ieee1905 -T fields -e ieee1905.message_type 2>/dev/null");
    // The capture repeats message types many times over; the set reduces them to the distinct
    // ones, and the four wanted must be among them.
    std::set<std::string> seen;
    std::istringstream ts(types);
    for (std::string t; std::getline(ts, t);) seen.insert(t);
    for (const char *t : {"0x0000", "0x0001", "0x0002", "0x0003"}) EXPECT_TRUE(seen.count(t)) << t << "\n" << types;
    std::string summary = output_of(r + "-Y ieee1905 2>/dev/null");
    for (const char *name : {"Topology discovery", "Topology notification", "Topology query", "Topology response"})
        EXPECT_NE(summary.find(name), std::string::npos) << name;
}

}  // namespace

