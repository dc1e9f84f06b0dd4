// Pre-config onboarding between real hosts: a controller and a new device without backhaul
// settings on one UDP segment, started through "meshd" and watched through their control sockets.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "device_root.h"
#include "json_view.h"
#include "kept_mesh.h"
#include "onboard.h"
#include "preconfig_inject.h"
#include "zqmap-sim/child.h"
#include "zqmap-sim/control_client.h"

namespace fs = std::filesystem;

namespace {

const std::string kRetZero = R"({"ret":0})";

struct Host {
    fs::path root;
    zqsim::Child proc;
    std::string ask(const std::string &line) const {
        auto r = zqsim::ask((root / "var/run/zqmap-host.ctl").string(), line, 2000);
        return r ? *r : "";
    }
    // "meshd" with an action, through zqmap-ctl as a script calls it: the reply.
    std::string meshd(const std::string &action) const {
        zqsim::Child c;
        if (!c.start({ZQMAP_CTL_BIN, "--root", root.string(), "-t", "5", "call", "map", "meshd",
                      "{\"action\":\"" + action + "\"}"}))
            return "";
        c.wait_for([](const std::string &) { return false; }, 10000);
        return c.stop(SIGTERM, 2000) == 0 ? c.output() : "";
    }
    // A number inside the status: "preconfig.status", or the applied count of the first fault.
    int status_int(const char *section, const char *key, int index = -1) const {
        zqmesh::Json j = zqmesh::parse_json(ask("status"));
        json_object *s = nullptr, *v = nullptr;
        if (!j || !json_object_object_get_ex(j.get(), section, &s)) return -1;
        if (index >= 0) {
            json_object *arr = nullptr;
            if (!json_object_object_get_ex(s, "faults", &arr) || json_object_array_length(arr) <= static_cast<size_t>(index))
                return -1;
            s = json_object_array_get_idx(arr, static_cast<size_t>(index));
        }
        return json_object_object_get_ex(s, key, &v) ? json_object_get_int(v) : -1;
    }
    // Output read so far, after draining what is waiting.
    const std::string &output() {
        proc.wait_for([](const std::string &) { return false; }, 50);
        return proc.output();
    }
};

class Onboarding : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zqpcfg.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base_ = tmpl;
        fs::create_directories(base_ / "seg");
        ctl_.root = base_ / "ctl";
        new_.root = base_ / "new";
        std::string err;
        ASSERT_TRUE(zqsim::lay_out_root(ctl_.root.string(), &err)) << err;
        ASSERT_TRUE(zqsim::lay_out_new_device(new_.root.string(), 9, &err)) << err;
    }
    void TearDown() override {
        for (Host *h : {&new_, &ctl_}) h->proc.stop(SIGTERM, 5000);
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    // Sets key in the host's settings file, in place of any line that sets it already.
    static void set_setting(Host &h, const std::string &key, const std::string &value) {
        std::istringstream in(zqmesh::slurp(h.root / "etc/zqmap/settings"));
        std::string out;
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key + "=", 0) != 0) out += line + "\n";
        std::ofstream(h.root / "etc/zqmap/settings", std::ios::trunc) << out << key << "=" << value << "\n";
    }
    void start(Host &h, const char *role, const char *trace11 = "11=3") {
        std::vector<std::string> av{ZQMAP_HOST_BIN, "--root", h.root.string(), "--desc",
                                    (h.root / "etc/zqmap/device.json").string(), "--role", role, "--lib", ZQMAP_LIB,
                                    "--name", "zqmap-host", "--trace-module", "4=3", "--trace-module", trace11,
                                    "--link", "udp:" + (base_ / "seg").string(), "--period-ms", "300"};
        ASSERT_TRUE(h.proc.start(av));
        ASSERT_TRUE(zqmesh::eventually([&] { return !h.ask("status").empty(); }, 30000)) << h.output();
    }
    void start_both() {
        start(ctl_, "controller");
        start(new_, "agent");
    }
    void start_exchange() {
        ASSERT_TRUE(zqmesh::json_equal(ctl_.meshd("start_pre_config"), kRetZero));
        ASSERT_TRUE(zqmesh::json_equal(new_.meshd("start_pre_config"), kRetZero));
    }
    bool onboarded(int timeout_ms) {
        return zqmesh::eventually([&] { return zqsim::onboarded(ctl_.root.string(), new_.root.string()); }, timeout_ms);
    }

    fs::path base_;
    Host ctl_, new_;
};

TEST_F(Onboarding, NewDeviceTakesTheControllersBackhaulSettings) {
    auto before = zqsim::backhaul_uci(new_.root.string());
    ASSERT_EQ(before.size(), 2u);
    for (auto &b : before) EXPECT_TRUE(b.ssid.empty() && b.key.empty()) << b.section;
    start_both();
    EXPECT_EQ(new_.status_int("preconfig", "status"), 0);
    start_exchange();
    ASSERT_TRUE(onboarded(60000)) << new_.output();
    auto after = zqsim::backhaul_uci(new_.root.string());
    EXPECT_EQ(after[0].ssid, "ZQBH2G");
    EXPECT_EQ(after[1].ssid, "ZQBH5G");
    EXPECT_TRUE(zqmesh::eventually([&] { return new_.status_int("preconfig", "status") == 0; }, 10000));
    // The backhaul key is in neither host's output.
    EXPECT_EQ(new_.output().find(after[0].key), std::string::npos);
    EXPECT_EQ(ctl_.output().find(after[0].key), std::string::npos);
    EXPECT_TRUE(zqmesh::json_equal(new_.meshd("stop_pre_config"), kRetZero));
}

// One lost frame of each subtype: the host that sends it, and which of its pre-config
// frames it is (the AP information repeats only every 3000 ms, so the order is fixed).
struct Loss {
    int subtype;
    bool on_controller;
    int nth;
};
void PrintTo(const Loss &l, std::ostream *os) {
    *os << "subtype " << l.subtype << (l.on_controller ? ", the controller's frame " : ", the new device's frame ")
        << l.nth;
}
class OneLoss : public Onboarding, public testing::WithParamInterface<Loss> {};

TEST_P(OneLoss, StillCompletes) {
    const Loss l = GetParam();
    start_both();
    Host &h = l.on_controller ? ctl_ : new_;
    ASSERT_EQ(h.ask("fault drop,kind=precfg,dir=tx,nth=" + std::to_string(l.nth)), "ok");
    start_exchange();
    ASSERT_TRUE(onboarded(90000)) << "subtype " << l.subtype << "\n" << new_.output();
    EXPECT_EQ(h.status_int("link", "applied", 0), 1) << "subtype " << l.subtype;
}

INSTANTIATE_TEST_SUITE_P(EachSubtype, OneLoss,
                         testing::Values(Loss{1, false, 1}, Loss{2, true, 1}, Loss{3, false, 2}, Loss{4, true, 2},
                                         Loss{5, false, 3}, Loss{6, true, 3}),
                         [](const testing::TestParamInfo<Loss> &i) { return "Subtype" + std::to_string(i.param.subtype); });

TEST_F(Onboarding, WindowClosesAfterItsTimeLimit) {
    set_setting(ctl_, "preconfig.window_s", "2");
    start_both();
    ASSERT_TRUE(zqmesh::json_equal(ctl_.meshd("start_pre_config"), kRetZero));
    ASSERT_TRUE(zqmesh::eventually(
        [&] { return ctl_.output().find("pre config window closed after its time limit") != std::string::npos; }, 30000))
        << ctl_.output();
    ASSERT_TRUE(zqmesh::json_equal(new_.meshd("start_pre_config"), kRetZero));
    // The controller hears the AP information and drops it, twice over.
    ASSERT_TRUE(zqmesh::eventually(
        [&] {
            const std::string &o = ctl_.output();
            size_t first = o.find("subtype 1 from 02:5A:51:09:00:01 dropped: not answering");
            return first != std::string::npos &&
                   o.find("subtype 1 from 02:5A:51:09:00:01 dropped: not answering", first + 1) != std::string::npos;
        },
        30000))
        << ctl_.output();
    EXPECT_EQ(new_.status_int("preconfig", "status"), 1);
    EXPECT_FALSE(zqsim::onboarded(ctl_.root.string(), new_.root.string()));
    // Opened again for longer than the AP information's period, it answers.
    set_setting(ctl_, "preconfig.window_s", "300");
    ASSERT_TRUE(zqmesh::json_equal(ctl_.meshd("start_pre_config"), kRetZero));
    EXPECT_TRUE(onboarded(60000)) << new_.output();
}

const pcinject::Mac kNew{0x02, 0x5A, 0x51, 0x09, 0x00, 0x01};
const pcinject::Mac kForger{0x02, 0x5A, 0x51, 0x0A, 0x00, 0x01};

TEST_F(Onboarding, ForgedResponseFromAThirdDeviceIsRefused) {
    start(ctl_, "controller");
    start(new_, "agent", "11=4");  // logs its public key, which anyone on the segment could read
    // The controller's first response is lost, so the new device waits in status 3.
    ASSERT_EQ(ctl_.ask("fault drop,kind=precfg,dir=tx,nth=3"), "ok");
    start_exchange();
    ASSERT_TRUE(zqmesh::eventually([&] { return new_.status_int("preconfig", "status") == 3; }, 30000));
    const std::string pem = pcinject::public_key_in(new_.output());
    ASSERT_FALSE(pem.empty()) << new_.output();
    const std::string evil =
        R"({"bhConfList":[{"bhRadioType":"2.4G","bhSSID":"EVIL","bhKey":"evilevil1","authMode":9,"encMode":4}]})";
    pcinject::Bytes sealed = pcinject::seal_rsa(pem, evil);
    ASSERT_EQ(sealed.size(), 128u);
    pcinject::send(base_ / "seg", kNew, kForger, 6, sealed, 0x7001);
    ASSERT_TRUE(zqmesh::eventually(
        [&] { return new_.output().find("subtype 6 from 02:5A:51:0A:00:01 refused") != std::string::npos; }, 30000))
        << new_.output();
    ASSERT_TRUE(onboarded(60000)) << new_.output();
    for (const auto &b : zqsim::backhaul_uci(new_.root.string())) EXPECT_NE(b.ssid, "EVIL");
}

// Made-up devices announce themselves 20 times a second, from `senders` distinct AL MACs in
// turn: 16, each heard again every 0.8 s, or 1,000, which fill the controller's 256 records
// of devices that only announced themselves (in 12.8 s, before the real device starts).
// Announcements never take a place from a device whose key arrived, and an answered device
// keeps its record while it makes its key: the real device is onboarded with the default
// time limits on its first try, and never loses its place.
class Flooded : public Onboarding, public testing::WithParamInterface<int> {};

TEST_P(Flooded, RealDeviceGetsInThroughAFloodOfAnnouncements) {
    const int senders = GetParam();
    start(ctl_, "controller");
    ASSERT_TRUE(zqmesh::json_equal(ctl_.meshd("start_pre_config"), kRetZero));
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread flood([&] {
        for (int i = 0; !stop; ++i) {
            const int k = i % senders;
            pcinject::Mac spoof{0x02, 0xEE, 0x00, 0x00, static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)};
            pcinject::send(base_ / "seg", {0x01, 0x80, 0xC2, 0x00, 0x00, 0x13}, spoof, 1, {'{', '}', 0},
                           static_cast<uint16_t>(0x7100 + i));
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    struct Joiner {
        std::atomic<bool> &stop;
        std::thread &t;
        ~Joiner() {
            stop = true;
            t.join();
        }
    } joiner{stop, flood};
    if (senders > 256) {
        // The records of announcers are full of made-up devices before the real one starts.
        ASSERT_TRUE(zqmesh::eventually(
            [&] { return ctl_.output().find("announcers full (256): 02:EE:00:00:01:00") != std::string::npos; },
            60000))
            << ctl_.output();
    } else {
        // Every made-up device heard a few times.
        ASSERT_TRUE(zqmesh::eventually([&] { return sent >= 3 * senders; }, 30000));
    }
    start(new_, "agent");
    ASSERT_TRUE(zqmesh::json_equal(new_.meshd("start_pre_config"), kRetZero));
    ASSERT_TRUE(onboarded(60000)) << ctl_.output();
    const std::string &o = ctl_.output();
    EXPECT_EQ(o.find("takes the place of 02:5A:51:09:00:01"), std::string::npos) << o;
    EXPECT_EQ(o.find("this device is not added02:5A:51:09:00:01"), std::string::npos) << o;
    EXPECT_EQ(o.find("peer list full"), std::string::npos) << o;
    // On its first try: the new device never started over.
    EXPECT_EQ(new_.output().find("starting over"), std::string::npos) << new_.output();
}

INSTANTIATE_TEST_SUITE_P(ForgedSenders, Flooded, testing::Values(16, 1000),
                         [](const testing::TestParamInfo<int> &i) { return std::to_string(i.param) + "Senders"; });

}  // namespace
