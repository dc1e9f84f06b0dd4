// A peer on the controller's UDP segment that names made-up devices: many of many clients
// each, or one after another that come and go. The controller keeps answering its bus and
// its control socket, stays small, keeps the real agents' rows and does not log a departed
// device again and again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// libubox declares its functions without C linkage for C++.
extern "C" {
#include <libubox/blobmsg.h>
}
#include <libubus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "kept_mesh.h"
#include "zqroot.h"

namespace {

using zqmesh::eventually;
using zqmesh::mac_of;
using zqmesh::scaled_ms;
using zqmesh::slurp;
using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr Mac kMulticast{0x01, 0x80, 0xC2, 0x00, 0x00, 0x13};
constexpr uint16_t kDiscovery = 0x0000, kNotification = 0x0001, kQuery = 0x0002, kResponse = 0x0003;

void put_tlv(Bytes &b, uint8_t type, const Bytes &value) {
    b.insert(b.end(), {type, static_cast<uint8_t>(value.size() >> 8), static_cast<uint8_t>(value.size())});
    b.insert(b.end(), value.begin(), value.end());
}

// One frame of a CMDU: Ethernet header, CMDU header, the TLVs (and the end-of-message TLV
// in the last fragment).
Bytes frame(const Mac &dst, const Mac &src, uint16_t type, uint16_t mid, uint8_t fragment, bool last,
            const Bytes &tlvs) {
    Bytes f(dst.begin(), dst.end());
    f.insert(f.end(), src.begin(), src.end());
    f.insert(f.end(), {0x89, 0x3A, 0, 0, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type),
                       static_cast<uint8_t>(mid >> 8), static_cast<uint8_t>(mid), fragment,
                       static_cast<uint8_t>(last ? 0x80 : 0)});
    f.insert(f.end(), tlvs.begin(), tlvs.end());
    if (last) f.insert(f.end(), {0, 0, 0});
    return f;
}

Bytes al_mac_tlvs(const Mac &al) {
    Bytes t;
    put_tlv(t, 1, Bytes(al.begin(), al.end()));
    put_tlv(t, 2, Bytes(al.begin(), al.end()));
    return t;
}

// A made-up agent's topology response: one 2.4 GHz radio with `bsss` BSSs of `per_bss`
// clients each, one Associated Clients TLV (one frame) per BSS.
std::vector<Bytes> response_parts(const Mac &al, int bsss, int per_bss) {
    const Mac radio{0x02, 0x67, al[2], al[3], al[4], al[5]};
    auto bssid = [&](int k) { return Mac{0x02, 0x68, al[3], al[4], al[5], static_cast<uint8_t>(k)}; };
    Bytes head;
    Bytes info(al.begin(), al.end());
    info.push_back(1);
    info.insert(info.end(), radio.begin(), radio.end());
    info.insert(info.end(), {0x01, 0x03, 10});
    info.insert(info.end(), radio.begin(), radio.end());
    info.insert(info.end(), {0, 0, 6, 0});
    put_tlv(head, 3, info);
    put_tlv(head, 0x80, {1, 0x01});
    Bytes ops{1};
    ops.insert(ops.end(), radio.begin(), radio.end());
    ops.push_back(static_cast<uint8_t>(bsss));
    for (int k = 0; k < bsss; ++k) {
        const Mac b = bssid(k);
        ops.insert(ops.end(), b.begin(), b.end());
        ops.insert(ops.end(), {1, 'x'});
    }
    put_tlv(head, 0x83, ops);
    std::vector<Bytes> parts{head};
    for (int k = 0; k < bsss; ++k) {
        const Mac b = bssid(k);
        Bytes v{1};
        v.insert(v.end(), b.begin(), b.end());
        v.insert(v.end(), {static_cast<uint8_t>(per_bss >> 8), static_cast<uint8_t>(per_bss)});
        for (int n = 0; n < per_bss; ++n)
            v.insert(v.end(), {0x02, 0x69, al[5], static_cast<uint8_t>(k), static_cast<uint8_t>(n >> 8),
                               static_cast<uint8_t>(n), 0, 0});
        Bytes t;
        put_tlv(t, 0x92, v);
        parts.push_back(std::move(t));
    }
    return parts;
}

// One UDP port of the segment speaking for made-up AL MACs to the controller's port: it
// announces those it is told to, answers the controller's queries for them and sends a
// departure when told.
class Forger {
public:
    Forger(uint16_t controller_port, int bsss, int per_bss) : to_port_(controller_port), bsss_(bsss), per_bss_(per_bss) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        thread_ = std::thread([this] { run(); });
    }
    ~Forger() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    void announce(const Mac &m) {
        std::lock_guard<std::mutex> lock(mu_);
        if (!parts_.count(m)) parts_[m] = response_parts(m, bsss_, per_bss_);
        live_.insert(m);
    }
    void depart(const Mac &m) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            live_.erase(m);
        }
        send(frame(kMulticast, m, kNotification, next_mid_++, 0, true, al_mac_tlvs(m)));
    }
    int answered() const { return answered_; }
    int discoveries_heard() const { return discoveries_; }

private:
    void send(const Bytes &f) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(to_port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd_, f.data(), f.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    }
    void answer(const Mac &from, const Mac &to, uint16_t mid) {
        std::vector<Bytes> parts;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!live_.count(from)) return;
            parts = parts_[from];
        }
        for (size_t i = 0; i < parts.size(); ++i) {
            send(frame(to, from, kResponse, mid, static_cast<uint8_t>(i), i + 1 == parts.size(), parts[i]));
            // The receiver's socket holds a few hundred kB: paced, the whole response fits.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ++answered_;
    }
    void run() {
        auto next_announce = Clock::now();
        std::vector<uint8_t> buf(65536);
        while (!stop_) {
            if (Clock::now() >= next_announce) {
                std::vector<Mac> live;
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    live.assign(live_.begin(), live_.end());
                }
                for (const auto &m : live) send(frame(kMulticast, m, kDiscovery, next_mid_++, 0, true, al_mac_tlvs(m)));
                next_announce = Clock::now() + std::chrono::milliseconds(150);
            }
            pollfd pf{fd_, POLLIN, 0};
            if (::poll(&pf, 1, 20) <= 0) continue;
            const ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
            if (n < 22) continue;
            Mac dst{}, src{};
            std::memcpy(dst.data(), buf.data(), 6);
            std::memcpy(src.data(), buf.data() + 6, 6);
            const uint16_t type = static_cast<uint16_t>(buf[16] << 8 | buf[17]);
            const uint16_t mid = static_cast<uint16_t>(buf[18] << 8 | buf[19]);
            if (type == kQuery) answer(dst, src, mid);
            if (type == kDiscovery) ++discoveries_;
        }
    }

    int fd_ = -1;
    uint16_t to_port_;
    int bsss_, per_bss_;
    std::mutex mu_;
    std::map<Mac, std::vector<Bytes>> parts_;
    std::set<Mac> live_;
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0}, discoveries_{0};
    std::atomic<uint16_t> next_mid_{1};
    std::thread thread_;
};

// The bus of a device, one connection for many calls.
class Bus {
public:
    explicit Bus(const std::string &socket) : ctx_(ubus_connect(socket.c_str())) {}
    ~Bus() {
        if (ctx_) ubus_free(ctx_);
    }
    bool ok() const { return ctx_ != nullptr; }
    // The call's status and how long it took to answer.
    std::pair<int, double> call(const char *method, const std::function<void(blob_buf *)> &args = {}) {
        blob_buf b{};
        blob_buf_init(&b, 0);
        if (args) args(&b);
        const auto t0 = Clock::now();
        uint32_t id = 0;
        int rc = ubus_lookup_id(ctx_, "map", &id);
        if (rc == 0) rc = ubus_invoke(ctx_, id, method, b.head, nullptr, nullptr, 10000);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        blob_buf_free(&b);
        return {rc, s};
    }

private:
    ubus_context *ctx_;
};

uint16_t port_of(const fs::path &segment, const std::string &al_mac) {
    for (const auto &e : fs::directory_iterator(segment)) {
        std::string text = slurp(e.path());
        if (text.rfind(al_mac, 0) == 0) return static_cast<uint16_t>(std::stoi(e.path().filename().string()));
    }
    return 0;
}

long rss_kb(pid_t pid) {
    std::istringstream in(slurp("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string dash(std::string mac) {
    std::replace(mac.begin(), mac.end(), ':', '-');
    return mac;
}

class ForgedPeer : public zqmesh::SharedMesh<ForgedPeer, 2> {
protected:
    fs::path segment() const { return mesh_->root("controller").parent_path() / "seg"; }
    std::string log() const { return slurp(mesh_->root("controller") / "var/log/zqmap-host.log"); }
    std::string client_list() const { return slurp(mesh_->root("controller") / "tmp/easymesh_client_list"); }
};

// 64 made-up devices of 30,000 clients each (four BSSs of 7,500), all from one port.
TEST_F(ForgedPeer, ManyDevicesOfManyClientsFromOnePortLeaveTheControllerAnswering) {
    const uint16_t port = port_of(segment(), mac_of(0));
    ASSERT_NE(port, 0) << "no port file of the controller in " << segment();
    Bus bus(zqroot::bus_socket(mesh_->root("controller").string()));
    ASSERT_TRUE(bus.ok());
    const pid_t pid = mesh_->host("controller")->pid;
    const std::string ctl = (mesh_->root("controller") / "var/run/zqmap-host.ctl").string();

    Forger forger(port, 4, 7500);
    auto made_up = [](int i) { return Mac{0x02, 0x66, 0x01, 0, 0, static_cast<uint8_t>(i)}; };
    for (int i = 0; i < 64; ++i) forger.announce(made_up(i));

    // Answered within this, whatever the peer sends (scaled under the sanitizers).
    const double bound_s = scaled_ms(500) / 1000.0;
    double worst_status = 0, worst_bus = 0;
    long worst_rss = 0;
    int rounds = 0;
    auto probe = [&] {
        const auto t0 = Clock::now();
        const auto status = zqsim::ask(ctl, "status", 10000);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        EXPECT_TRUE(status.has_value());
        worst_status = std::max(worst_status, s);
        for (const auto &[rc, took] :
             {bus.call("mesh_client"), bus.call("map_trace", [](blob_buf *b) {
                  blobmsg_add_string(b, "action", "get");
                  blobmsg_add_u32(b, "module", 7);
              })}) {
            EXPECT_EQ(rc, 0);
            worst_bus = std::max(worst_bus, took);
        }
        worst_rss = std::max(worst_rss, rss_kb(pid));
        ++rounds;
    };
    // Until the controller has refused the rest and cut the clients, then for four of its
    // discoveries more (every few periods with this many peers heard) while it asks the
    // made-up devices it keeps again.
    const bool taken = eventually(
        [&] {
            probe();
            const std::string out = log();
            return out.find("devices not added, 4 per sender at most") != std::string::npos &&
                   out.find("clients not added, 8190 per sender at most") != std::string::npos;
        },
        120000);
    const int answered = forger.answered(), heard = forger.discoveries_heard();
    const bool asked_again = taken && eventually(
                                          [&] {
                                              probe();
                                              return forger.answered() >= answered + 8 &&
                                                     forger.discoveries_heard() >= heard + 4;
                                          },
                                          120000);
    const std::string out = log();
    EXPECT_TRUE(taken) << out.substr(out.size() > 4000 ? out.size() - 4000 : 0);
    EXPECT_TRUE(asked_again) << "answered " << forger.answered() - answered << " since";
    EXPECT_LE(worst_status, bound_s) << "over " << rounds << " rounds";
    EXPECT_LE(worst_bus, bound_s) << "over " << rounds << " rounds";
#ifndef ZQMAP_SANITIZED
    // The sanitizers' shadow memory and quarantine make the figure meaningless there.
    EXPECT_LT(worst_rss, 64 * 1024) << "kB";
#endif
    std::printf("forged peer: %d rounds, worst status %.3f s, worst bus call %.3f s, worst RSS %ld kB\n", rounds,
                worst_status, worst_bus, worst_rss);
    // The sender's bound was said once, with its count.
    std::string said;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("not added") != std::string::npos) said += line + "\n";
    EXPECT_EQ(count_of(out, "devices not added, 4 per sender at most"), 1u) << said;

    ASSERT_EQ(bus.call("mesh_client").first, 0);
    const std::string list = client_list();
    for (int i : {1, 2}) EXPECT_NE(list.find("\"mac\":\"" + dash(mac_of(i)) + "\",\"is_self\""), std::string::npos) << i;
    EXPECT_LE(count_of(list, "\"mac\":\"02-66-01-00-00-"), 4u * 2);
    for (int i = 0; i < 64; ++i) forger.depart(made_up(i));
}

// Made-up devices that join and leave, four at a time: once gone, none is asked about again.
TEST_F(ForgedPeer, DevicesThatCameAndWentAreNotLoggedAgainAndAgain) {
    const uint16_t port = port_of(segment(), mac_of(0));
    ASSERT_NE(port, 0);
    Forger forger(port, 0, 0);
    constexpr int kBatches = 25, kPerBatch = 4;
    const std::string lost = "can not find device", left = "left (notification)";
    const size_t left_before = count_of(log(), left);
    for (int b = 0; b < kBatches; ++b) {
        std::vector<Mac> batch;
        for (int k = 0; k < kPerBatch; ++k) batch.push_back(Mac{0x02, 0x66, 0x02, 0, static_cast<uint8_t>(b),
                                                                static_cast<uint8_t>(k)});
        for (const auto &m : batch) forger.announce(m);
        auto joined = [&](const Mac &m) {
            char text[18];
            std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
            return "device " + std::string(text) + " joined";
        };
        ASSERT_TRUE(eventually(
            [&] {
                const std::string out = log();
                for (const auto &m : batch)
                    if (out.find(joined(m)) == std::string::npos) return false;
                return true;
            },
            20000))
            << "batch " << b;
        for (const auto &m : batch) forger.depart(m);
    }
    ASSERT_TRUE(eventually([&] { return count_of(log(), left) >= left_before + kBatches * kPerBatch; }, 20000));
    // A few of the controller's periods (each with its discovery), every 100 ms a look at
    // its peers: a departed one asked about would be logged each time.
    const size_t before = count_of(log(), lost);
    const int heard = forger.discoveries_heard();
    ASSERT_TRUE(eventually([&] { return forger.discoveries_heard() >= heard + 8; }, 30000));
    const size_t after = count_of(log(), lost);
    EXPECT_LT(after - before, static_cast<size_t>(kBatches * kPerBatch)) << after - before << " lines";
}

}  // namespace
