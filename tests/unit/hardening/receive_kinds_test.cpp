// The other receive entries under the allocation failure seam: the vendor TLV records, the onboarding messages,
// the Wi-Fi station events and their netlink socket, the bus methods of "map". Each kind
// runs once for every n with its n-th allocation failing, until it makes fewer than n;
// after each failure the same input, given again, still gets its ordinary answer.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "core/sysroot.h"
#include "preconfig/precfg_internal.h"
#include "unit/hardening/alloc_seam.h"
#include "unit/preconfig/precfg_env.h"
#include "unit/ubus/recording_reply.h"
#include "unit/vendorcfg/vendor_env.h"
#include "wifi/asso_req.h"
#include "wifi/report_relay.h"
#include "wifi_events.h"
#include "zqmap/map_sta.h"
#include "zqroot.h"

namespace {

using pctest::Bytes;
using pctest::kPeer;

// Runs setup, then run with the n-th allocation failing, for every n the run reaches.
void every_failure(const char *name, const std::function<void()> &setup, const std::function<void()> &run,
                   const std::function<void()> &after = {}) {
    for (long n = 1;; ++n) {
        setup();
        seam::arm(n);
        try {
            run();
        } catch (...) {
            seam::disarm();
            ADD_FAILURE() << name << ": an exception left the module at allocation " << n;
        }
        seam::disarm();
        if (after) after();
        if (!seam::failed()) break;
        ASSERT_LT(n, 20000) << name;
    }
}

// The host's view of an arrived message, made before the seam is armed.
struct Arrived {
    Bytes data;
    i5_vendor_msg_t msg{};
    Arrived(const Bytes &cipher, const pctest::Mac &from) : data(cipher) {
        std::memcpy(msg.peer_al_mac, from.data(), 6);
        std::memcpy(msg.ifname, "eth0", 4);
        msg.data = data.data();
        msg.len = static_cast<uint32_t>(data.size());
    }
    void deliver() { zq_vendor_pre_config_msg_recv(&msg); }
};

class OnboardingReceive : public pctest::Device {
protected:
    // A fresh exchange in the given role, with what came before the message under test.
    void restart(const char *role, const std::vector<Bytes> &before = {}) {
        map_stop_pre_config();
        set_role(role);
        ASSERT_EQ(map_start_pre_config(), 0);
        for (const Bytes &m : before) Arrived(m, kPeer).deliver();
        take();
    }
    static Bytes from_peer(uint8_t subtype, const Bytes &body = {}) {
        return pctest::seal(pctest::plain(subtype, body), kPeer);
    }
};

TEST_F(OnboardingReceive, AnyAllocationOfEachMessageMayFail) {
    char *priv = nullptr, *pub = nullptr;
    ASSERT_EQ(em_RSA_key_generate(&priv, &pub), 0);
    char n[300] = {}, e[300] = {};
    uint32_t ns = sizeof n, es = sizeof e;
    ASSERT_EQ(em_RSA_get_ne_from_public_key(pub, n, &ns, e, &es), 0);
    std::free(priv);
    std::free(pub);
    const Bytes apinfo = from_peer(PRECFG_MSG_APINFO, pctest::text_body("{}"));
    const Bytes rsakey = from_peer(
        PRECFG_MSG_RSAKEY, pctest::text_body(std::string("{\"rsaPubKey_e\":\"") + e + "\",\"rsaPubKey_n\":\"" + n + "\"}"));
    const Bytes bh_req = from_peer(PRECFG_MSG_BACKHAUL_REQ);
    const Bytes apinfo_ack = from_peer(PRECFG_MSG_APINFO_ACK);
    struct Kind {
        const char *name, *role;
        std::vector<Bytes> before;
        const Bytes &message;
        uint8_t answer;  // what the message gets when nothing fails
        bool repeated;   // whether a repeat is answered again once the step was taken
    };
    const Kind kinds[] = {
        {"announcement", "controller", {}, apinfo, PRECFG_MSG_APINFO_ACK, true},
        {"peer key", "controller", {apinfo}, rsakey, PRECFG_MSG_RSAKEY_ACK, true},
        {"backhaul request", "controller", {apinfo, rsakey}, bh_req, PRECFG_MSG_BACKHAUL_RSP, true},
        {"announcement answer", "agent", {}, apinfo_ack, PRECFG_MSG_RSAKEY, false},
    };
    for (const Kind &k : kinds) {
        std::unique_ptr<Arrived> m;
        every_failure(
            k.name,
            [&] {
                restart(k.role, k.before);
                m = std::make_unique<Arrived>(k.message, kPeer);
            },
            [&] { m->deliver(); },
            [&] {
                // A failed step leaves the exchange where a repeat of the message (or the
                // answer already sent) carries it on.
                std::vector<pctest::Sent> sent = take();
                // The answer's own failure after the step was taken: the exchange moved on.
                if (sent.empty() && !k.repeated && map_pre_config_get_status() == 2) return;
                if (sent.empty()) {
                    Arrived(k.message, kPeer).deliver();
                    sent = take();
                }
                EXPECT_EQ(subtypes(sent), (std::vector<uint8_t>{k.answer})) << k.name;
            });
    }
}

// Station events: a report answers the request just sent; the driver socket hands its
// datagram to the platform, whose parse is the stand-in's (not the module's) work.
class StationEvents : public testing::Test {
protected:
    void SetUp() override {
        g_map_info = map_config_t{};
        zqhost::manual::reset();
    }
    void TearDown() override {
        zqwifi::events_reset();
        zqwifi::set_event_entries({});
        map_asso_req_list_free();
        g_map_info = map_config_t{};
    }
};

const uint8_t kAl[6] = {0x02, 0x5a, 0x51, 0x00, 0x00, 0x01};
const uint8_t kBss[6] = {0x02, 0x5a, 0x51, 0x00, 0x01, 0x00};
const zqwifi::Mac kSta = {0xaa, 0xbb, 0xcc, 0x00, 0x00, 0x01};

TEST_F(StationEvents, AnyAllocationOfEachEventMayFail) {
    const Bytes body = {0x00, 0x01, 'x'};
    every_failure(
        "association request", [] { map_asso_req_list_free(); },
        [&] { map_wlanif_assoc_req_handle(kBss, kSta.data(), body.data(), static_cast<uint32_t>(body.size())); },
        [] { EXPECT_EQ(g_mapclientinfo.count, 1); });
    const Bytes report = {39, 5, 1, 0, 5, 0x11, 0x11};
    int rc = -1;
    every_failure(
        "beacon report",
        [] { map_report_ctx_arm(map_report_kind::beacon, kAl, nullptr, 0, kSta.data()); },
        [&] { rc = map_wlanif_beacon_report_handle(kSta.data(), report.data(), static_cast<uint32_t>(report.size())); },
        [&] { EXPECT_EQ(g_map_info.map_bcn_report_ctx.report_element_count, 1u) << rc; });
    const uint8_t btm_head[] = {10, 8, 7, 0, 0, 0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    Bytes btm(17, 0);
    for (size_t i = 0; i < sizeof btm_head; ++i) btm[i] = btm_head[i];
    every_failure(
        "BTM response",
        [] { map_report_ctx_arm(map_report_kind::btm, kAl, kBss, 0x1234, kSta.data()); },
        [&] { rc = map_wlanif_btm_response_handle(kSta.data(), btm.data(), static_cast<uint32_t>(btm.size())); },
        [&] { EXPECT_EQ(g_map_info.map_btm_report_ctx.trgt_bssid[0], 0x02) << rc; });

    zqwifi::EventEntries entries;
    entries.assoc_req = map_wlanif_assoc_req_handle;
    zqwifi::set_event_entries(entries);
    ASSERT_EQ(map_netlink_init(), 0);
    i5_socket_t *sock = nullptr;
    for (i5_socket_t *s : zqhost::sockets())
        if (s->type == I5_SOCKET_TYPE_NETLINK) sock = s;
    ASSERT_NE(sock, nullptr);
    every_failure(
        "driver datagram",
        [&] {
            map_asso_req_list_free();
            // Sent from the stand-in's port by another process, as the driver does.
            const pid_t pid = fork();
            if (pid == 0) {
                std::string err;
                _exit(zqwifi::send_events({{zqwifi::EventType::AssocReq, kSta, {2, 0x5a, 0x51, 0, 1, 0}, body}}, &err)
                          ? 0
                          : 1);
            }
            int status = 1;
            waitpid(pid, &status, 0);
            ASSERT_EQ(status, 0);
        },
        [&] { sock->process(sock); }, [] { EXPECT_EQ(g_mapclientinfo.count, 1); });
    i5SocketClose(sock);
    zqhost::manual::reset();
}

// The bus methods through their handlers, each with a message its policy parses.
class QuietReply final : public zq::ubus::ReplyPort {
public:
    int sends = 0;
    int send(ubus_context *, ubus_request_data *, blob_attr *) override {
        seam::Pause p;
        ++sends;
        return 0;
    }
};

// Vendor TLV records that act without running the configuration's commands (those are
// covered by the vendor tests; thousands of spawns per record would make this slow).
TEST(VendorReceive, AnyAllocationOfEachRecordMayFail) {
    using namespace vtest;
    struct Kind {
        const char *name;
        Mac self;
        uint8_t role;
        Mac from;
        Bytes rec;
    };
    const Kind kinds[] = {
        {"remove of an unknown device", kAgent1, I5_ROLE_AGENT, kCtrl, record(ZQ_TYPE_REMOVE_DEV, mac_bytes(kStranger))},
        {"remove of the own device", kAgent1, I5_ROLE_AGENT, kCtrl, record(ZQ_TYPE_REMOVE_DEV, mac_bytes(kAgent1))},
        {"renew from another agent", kAgent1, I5_ROLE_AGENT, kAgent2, record(ZQ_TYPE_CONF_RENEW)},
        {"unasked ack", kCtrl, I5_ROLE_CONTROLLER, kAgent1, record(ZQ_TYPE_VENDOR_ACK)},
        {"length past the record", kCtrl, I5_ROLE_CONTROLLER, kAgent1, record(ZQ_TYPE_VENDOR_ACK, {}, 4000)},
    };
    for (const Kind &k : kinds) {
        const bool ctl = k.role == I5_ROLE_CONTROLLER;
        Env env{k.self, k.role, {{ctl ? kAgent1 : kCtrl, ctl ? I5_ROLE_AGENT : I5_ROLE_CONTROLLER}, {kAgent2, I5_ROLE_AGENT}}};
        Bytes cipher = openssl_cbc(k.rec, kCtrl, true);
        i5_vendor_msg_t vm{};
        std::memcpy(vm.peer_al_mac, k.from.data(), 6);
        vm.data = cipher.data();
        vm.len = static_cast<uint32_t>(cipher.size());
        int first = 0, rc = 0;
        {
            seam::Pause p;
            testing::internal::CaptureStdout();
            first = handleVendorSpecificMsg(&vm);
            testing::internal::GetCapturedStdout();
        }
        every_failure(
            k.name, [] { testing::internal::CaptureStdout(); },
            [&] { rc = handleVendorSpecificMsg(&vm); },
            [&] {
                testing::internal::GetCapturedStdout();
                // A failed allocation fails the record; one that went through answers as before.
                if (!seam::failed()) EXPECT_EQ(rc, first) << k.name;
                else EXPECT_TRUE(rc == first || rc == -1) << k.name << " gave " << rc;
            });
    }
}

TEST(BusMethods, AnyAllocationOfEachMethodMayFail) {
    zqtest::ManualClock clock;
    auto *self = zqhost::dm::create_self({2, 0, 0, 0, 0, 1}, I5_ROLE_AGENT);
    zqhost::dm::add_interface(self, {2, 0, 0, 0, 0, 0x10}, "wl1", I5_MEDIA_TYPE_WIFI_AC, I5_BAND_5GL);
    struct Method {
        ubus_handler_t handler;
        const char *name, *args;
    };
    const Method methods[] = {
        {map_map_trace_handle, "map_trace", R"({"action":"get","module":3})"},
        {map_ieee1905_trace_handle, "1905_trace", R"({"action":"set","module":3,"level":1})"},
        {map_cipher_test, "cipher_test", "{}"},
        {map_blanket_test, "blanket_test", "{}"},
        {map_comp_send_test, "comp_send_test", "{}"},
        {map_wifi_reload, "wifi_reload", "{}"},
        {map_mesh_client, "mesh_client", "{}"},
        {map_backhaul_sta_link, "bh_sta_link", R"({"ifname":"wl1","action":"linkdown"})"},
        {map_backhaul_sta_link, "bh_sta_link", R"({"ifname":"wl1","action":"linkup"})"},
        {map_backhaul_type, "backhaultype", R"({"type":"eth"})"},
        {map_zqvdmp_handle, "zqvdmp", R"({"action":"help"})"},
        {map_mesh_stop, "mesh_stop", "{}"},
        {map_show, "show", R"({"module":"map_trace","param":""})"},
        {map_show, "show", R"({"module":"1905_trace","param":""})"},
        {map_show, "show", R"({"module":"ifmac","param":""})"},
        {map_send_1905_message, "send1905", R"({"dstalmac":"02:00:00:00:00:01","msgtype":2,"msgvalfile":"v"})"},
        {map_send_renew_message, "notify", R"({"confname":"ledSchedule"})"},
        {map_send_frame2client, "clisend", R"({"action":"btm","ifname":"wl1","index":3,"stamac":"02:00:00:00:00:33"})"},
        {map_bridge_listener, "brglistener", R"({"action":"add","ifname":"wl1","type":"wifi","ifindex":3,"mac":"02:00:00:00:00:33"})"},
        {map_wps_listener, "wps_listener", R"({"action":"start","ifname":"wl1"})"},
        {map_meshd_handle, "meshd", R"({"action":"available_devices"})"},
    };
    // Every method of the object, at least once.
    std::set<std::string> names;
    for (const Method &m : methods) names.insert(m.name);
    for (const ubus_method &m : zq::ubus::map_methods()) EXPECT_TRUE(names.count(m.name)) << m.name;
    zqroot::TempRoot root;
    ASSERT_TRUE(root.ok()) << root.error();
    zq::set_sys_root(root.path());
    std::filesystem::create_directories(root.path() + "/tmp/send1905");
    std::ofstream(root.path() + "/tmp/send1905/v") << "ab";
    std::ofstream(root.path() + "/tmp/easymesh_available_list")
        << R"({"easymesh_dev_available_list":[{"mac":"02-00-00-00-00-07"},{"mac":"02-00-00-00-00-08"}]})";
    QuietReply reply;
    zq::ubus::set_reply_port(&reply);
    for (const Method &m : methods) {
        zqtest::Message msg(m.args);
        ubus_request_data req{};
        int status = -1;
        every_failure(
            m.name, [&] { reply.sends = 0; },
            [&] { status = m.handler(nullptr, &zq::ubus::map_object(), &req, m.name, msg.get()); },
            [&] {
                EXPECT_EQ(status, 0) << m.name;
                // A reply whose buffer could not be had is not sent; a sent one is whole.
                EXPECT_LE(reply.sends, 1) << m.name;
            });
    }
    zq::ubus::set_reply_port(nullptr);
    zq::reset_sys_root();
    if (ieee1905_get_i5_config()) ieee1905_get_i5_config()->running = 1;
}

}  // namespace
