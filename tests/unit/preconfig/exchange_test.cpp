#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "precfg_env.h"
#include "preconfig/precfg_internal.h"

using namespace pctest;

namespace {

struct Key {
    std::string n, e;
};

Key key_of(const Sent &s) {
    zq::precfg::Json j(json_tokener_parse(s.body().c_str()));
    json_object *n = nullptr, *e = nullptr;
    if (!j || !json_object_object_get_ex(j.get(), "rsaPubKey_n", &n) ||
        !json_object_object_get_ex(j.get(), "rsaPubKey_e", &e))
        return {};
    return {json_object_get_string(n), json_object_get_string(e)};
}

// The backhaul response body for a device key: the configuration sealed with it.
Bytes sealed_for(const Key &k, const std::string &config) {
    char *pem = nullptr;
    EXPECT_EQ(em_RSA_create_public_key(k.n.c_str(), k.e.c_str(), &pem), 0);
    Bytes out(2048);
    int n = em_RSA_public_encrypt(reinterpret_cast<const uint8_t *>(config.data()),
                                  static_cast<uint32_t>(config.size()), pem, out.data(), 2048);
    std::free(pem);
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

const std::string kConfig =
    R"({"bhConfList":[{"bhRadioType":"5G","bhSSID":"ZQBH5G","bhKey":"1234567890","authMode":9,"encMode":4}]})";

class NewDevice : public Device {
protected:
    void SetUp() override {
        Device::SetUp();
        set_role("agent");
    }
    // Start, and take the AP information's acknowledgement from the peer: the RSA key.
    Key to_status2(const char *ifname = "eth1") {
        EXPECT_EQ(map_start_pre_config(), 0);
        take();
        send_from(kPeer, PRECFG_MSG_APINFO_ACK, {}, ifname);
        auto s = take();
        EXPECT_EQ(subtypes(s), (std::vector<uint8_t>{PRECFG_MSG_RSAKEY}));
        EXPECT_EQ(map_pre_config_get_status(), 2);
        return s.empty() ? Key{} : key_of(s[0]);
    }
};

TEST_F(NewDevice, WalksThroughTheExchange) {
    ASSERT_EQ(map_start_pre_config(), 0);
    auto s = take();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].to, kMulticast);
    EXPECT_FALSE(s[0].has_ifname);
    EXPECT_EQ(s[0].subtype(), PRECFG_MSG_APINFO);
    EXPECT_NE(s[0].body().find("\"sn\": \"02AA00000001\""), std::string::npos);
    EXPECT_EQ(map_pre_config_get_status(), 1);
    // Repeated every 3000 ms; a second start changes nothing.
    map_start_pre_config();
    EXPECT_EQ(map_pre_config_get_status(), 1);
    clock_.advance(3000);
    EXPECT_EQ(subtypes(take()), (std::vector<uint8_t>{PRECFG_MSG_APINFO}));

    send_from(kPeer, PRECFG_MSG_APINFO_ACK, {}, "eth1");
    s = take();
    ASSERT_EQ(subtypes(s), (std::vector<uint8_t>{PRECFG_MSG_RSAKEY}));
    EXPECT_EQ(s[0].to, kPeer);
    EXPECT_EQ(s[0].ifname, "eth1");
    Key k = key_of(s[0]);
    EXPECT_EQ(k.e, "010001");
    EXPECT_EQ(k.n.size(), 256u);

    // Subtypes 4 and 6 from anyone but the bound device are refused.
    send_from(kThird, PRECFG_MSG_RSAKEY_ACK);
    EXPECT_EQ(map_pre_config_get_status(), 2);
    send_from(kPeer, PRECFG_MSG_RSAKEY_ACK, {}, "eth1");
    EXPECT_EQ(subtypes(take()), (std::vector<uint8_t>{PRECFG_MSG_BACKHAUL_REQ}));
    EXPECT_EQ(map_pre_config_get_status(), 3);
    send_from(kThird, PRECFG_MSG_BACKHAUL_RSP, sealed_for(k, kConfig));
    EXPECT_EQ(map_pre_config_get_status(), 3);
    // Settings without one usable record keep the status.
    send_from(kPeer, PRECFG_MSG_BACKHAUL_RSP,
              sealed_for(k, R"({"bhConfList":[{"bhRadioType":"5G","bhSSID":"X","bhKey":"short"}]})"));
    EXPECT_EQ(map_pre_config_get_status(), 3);
    send_from(kPeer, PRECFG_MSG_BACKHAUL_RSP, Bytes(128, 0x42));
    EXPECT_EQ(map_pre_config_get_status(), 3);
    send_from(kPeer, PRECFG_MSG_BACKHAUL_RSP, sealed_for(k, kConfig));
    EXPECT_EQ(map_pre_config_get_status(), 0);
    // Stopped: no retry timer left.
    take();
    clock_.advance(10000);
    EXPECT_TRUE(take().empty());
}

TEST_F(NewDevice, RetriesGoToTheBoundPeerWithTheSameKeyThenStartOver) {
    Key k = to_status2();
    for (int i = 0; i < 3; ++i) {
        clock_.advance(3000);
        auto s = take();
        ASSERT_EQ(subtypes(s), (std::vector<uint8_t>{PRECFG_MSG_RSAKEY})) << i;
        EXPECT_EQ(s[0].to, kPeer);
        EXPECT_EQ(s[0].ifname, "eth1");
        EXPECT_EQ(key_of(s[0]).n, k.n) << i;
    }
    clock_.advance(3000);
    EXPECT_EQ(subtypes(take()), (std::vector<uint8_t>{PRECFG_MSG_APINFO}));
    EXPECT_EQ(map_pre_config_get_status(), 1);
    // Unbound now: the old peer's acknowledgement of the key is out of step.
    send_from(kPeer, PRECFG_MSG_RSAKEY_ACK);
    EXPECT_EQ(map_pre_config_get_status(), 1);
    // Starting over makes a fresh pair.
    send_from(kThird, PRECFG_MSG_APINFO_ACK);
    auto s = take();
    ASSERT_EQ(subtypes(s), (std::vector<uint8_t>{PRECFG_MSG_RSAKEY}));
    EXPECT_EQ(s[0].to, kThird);
    EXPECT_NE(key_of(s[0]).n, k.n);
}

TEST_F(NewDevice, BackhaulRequestRetriesThenStartsOver) {
    to_status2();
    send_from(kPeer, PRECFG_MSG_RSAKEY_ACK, {}, "eth1");
    take();
    for (int i = 0; i < 3; ++i) {
        clock_.advance(3000);
        auto s = take();
        ASSERT_EQ(subtypes(s), (std::vector<uint8_t>{PRECFG_MSG_BACKHAUL_REQ})) << i;
        EXPECT_EQ(s[0].to, kPeer);
    }
    clock_.advance(3000);
    EXPECT_EQ(map_pre_config_get_status(), 1);
}

TEST_F(NewDevice, StopFreesTheTimerAndNeverAnswers) {
    to_status2();
    // A running driver answers none of the answering side's subtypes.
    send_from(kPeer, PRECFG_MSG_APINFO, text_body("{}"));
    send_from(kPeer, PRECFG_MSG_BACKHAUL_REQ);
    EXPECT_TRUE(take().empty());
    map_stop_pre_config();
    EXPECT_EQ(map_pre_config_get_status(), 0);
    EXPECT_TRUE(clock_.pending().empty());
    // Starting again arms one timer and frees no handle it no longer holds: another
    // timer made meanwhile (it may get the freed one's memory) stays armed.
    i5_timer_t *other = i5TimerNew(60000, [](void *) {}, nullptr);
    testing::internal::CaptureStderr();
    map_start_pre_config();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("unknown timer"), std::string::npos) << err;
    EXPECT_EQ(clock_.pending().size(), 2u);
    i5TimerFree(other);
    EXPECT_EQ(clock_.pending().size(), 1u);
    map_stop_pre_config();
    map_stop_pre_config();
    EXPECT_TRUE(clock_.pending().empty());
}

// A key step that fails (here: the context was cleared under the driver) takes no
// acknowledgement: the status stays 1 and the AP information goes on.
TEST_F(NewDevice, FailedKeyStepKeepsTheStatus) {
    ASSERT_EQ(map_start_pre_config(), 0);
    take();
    zq_vendor_pre_config_deinit();
    send_from(kPeer, PRECFG_MSG_APINFO_ACK, {}, "eth1");
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(map_pre_config_get_status(), 1);
    clock_.advance(3000);
    EXPECT_EQ(subtypes(take()), (std::vector<uint8_t>{PRECFG_MSG_APINFO}));
}

TEST_F(NewDevice, StatusUpdateBoundsAndOwnMessages) {
    map_pre_config_update_status(2, "abcdefghijklmnopqrs");
    EXPECT_EQ(map_pre_config_get_status(), 2);
    map_pre_config_update_status(4, "eth9");
    EXPECT_EQ(map_pre_config_get_status(), 2);
    map_pre_config_update_status(0, nullptr);
    // A message keyed with the own AL MAC is the device's own, heard back.
    map_start_pre_config();
    take();
    send_from(kSelf, PRECFG_MSG_APINFO_ACK);
    EXPECT_EQ(map_pre_config_get_status(), 1);
    // A 16-character arrival name is not used to send.
    send_from(kPeer, PRECFG_MSG_APINFO_ACK, {}, "abcdefghijklmnop");
    EXPECT_TRUE(take().empty());
}

class Answering : public Device {
protected:
    void SetUp() override {
        Device::SetUp();
        set_role("controller");
    }
};

struct PeerKey {
    char *priv = nullptr, *pub = nullptr;
    char n[300] = {}, e[300] = {};
    PeerKey() {
        EXPECT_EQ(em_RSA_key_generate(&priv, &pub), 0);
        uint32_t ns = sizeof n, es = sizeof e;
        EXPECT_EQ(em_RSA_get_ne_from_public_key(pub, n, &ns, e, &es), 0);
    }
    ~PeerKey() {
        std::free(priv);
        std::free(pub);
    }
    Bytes body() const {
        return text_body(std::string("{\"rsaPubKey_e\":\"") + e + "\",\"rsaPubKey_n\":\"" + n + "\"}");
    }
};

TEST_F(Answering, WindowAnswersAndRepeatsTheResponse) {
    // Before start: dropped.
    send_from(kPeer, PRECFG_MSG_APINFO, text_body("{}"));
    EXPECT_TRUE(take().empty());
    ASSERT_EQ(map_start_pre_config(), 0);
    EXPECT_EQ(map_pre_config_get_status(), 0);
    EXPECT_EQ(clock_.pending().size(), 1u);  // the window's time limit
    EXPECT_TRUE(take().empty());

    send_from(kPeer, PRECFG_MSG_APINFO, text_body("not json"));
    EXPECT_TRUE(take().empty());
    send_from(kPeer, PRECFG_MSG_APINFO, text_body("{}"), "eth2");
    send_from(kPeer, PRECFG_MSG_APINFO, text_body("{}"), "eth2");
    auto s = take();
    ASSERT_EQ(subtypes(s), (std::vector<uint8_t>{PRECFG_MSG_APINFO_ACK, PRECFG_MSG_APINFO_ACK}));
    EXPECT_EQ(s[0].to, kPeer);
    EXPECT_EQ(s[0].ifname, "eth2");
    EXPECT_EQ(s[0].plain, (Bytes{0, 0, 0, 8, 0, 0, 0, 1, 2}));
    ASSERT_NE(zq_vendor_pre_config_get_peer(), nullptr);
    // One record for the repeated announcement.
    EXPECT_EQ(zq_vendor_pre_config_get_peer()->list.next->next, &zq_vendor_pre_config_get_peer()->list);

    // No key yet: the request gets nothing.
    send_from(kPeer, PRECFG_MSG_BACKHAUL_REQ);
    EXPECT_TRUE(take().empty());
    PeerKey pk;
    send_from(kPeer, PRECFG_MSG_RSAKEY, pk.body(), "eth2");
    EXPECT_EQ(subtypes(take()), (std::vector<uint8_t>{PRECFG_MSG_RSAKEY_ACK}));
    for (int round = 0; round < 2; ++round) {
        send_from(kPeer, PRECFG_MSG_BACKHAUL_REQ, {}, "eth2");
        s = take();
        ASSERT_EQ(subtypes(s), (std::vector<uint8_t>{PRECFG_MSG_BACKHAUL_RSP})) << round;
        Bytes body(s[0].plain.begin() + 9, s[0].plain.end());
        EXPECT_EQ(body.size() % 128, 0u);
        Bytes out(2048);
        int n = em_RSA_private_decrypt(body.data(), static_cast<uint32_t>(body.size()), pk.priv, out.data(), 2047);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(out.begin(), out.begin() + n), "{ \"bhConfList\": [ ] }");
    }
    // A third device that never announced itself gets nothing.
    send_from(kThird, PRECFG_MSG_BACKHAUL_REQ);
    send_from(kThird, PRECFG_MSG_RSAKEY, pk.body());
    EXPECT_TRUE(take().empty());

    // The window closes by itself.
    clock_.advance(300 * 1000);
    send_from(kPeer, PRECFG_MSG_BACKHAUL_REQ);
    send_from(kPeer, PRECFG_MSG_APINFO, text_body("{}"));
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(zq_vendor_pre_config_get_peer(), nullptr);
}

// A context made ready without a start (the exported init) opens no window: nothing is answered.
TEST_F(Answering, InitAloneAnswersNothing) {
    zq_vendor_pre_config_init();
    send_from(kPeer, PRECFG_MSG_APINFO, text_body("{}"));
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(zq_vendor_pre_config_get_peer(), nullptr);
    zq_vendor_pre_config_deinit();
}

// The content ends where the header's length says: a text cut short there is refused even
// when the bytes after it would complete it.
TEST_F(Answering, ContentEndsAtItsLength) {
    ASSERT_EQ(map_start_pre_config(), 0);
    const std::string text = R"({"sn":"A","mac":"B"})";
    for (size_t cut : {text.size() - 1, text.size()}) {
        Bytes m = plain(PRECFG_MSG_APINFO, Bytes(text.begin(), text.end()));
        const uint32_t len = static_cast<uint32_t>(1 + cut);
        m[4] = static_cast<uint8_t>(len >> 24), m[5] = static_cast<uint8_t>(len >> 16);
        m[6] = static_cast<uint8_t>(len >> 8), m[7] = static_cast<uint8_t>(len);
        deliver(seal(m, kPeer), kPeer);
        EXPECT_EQ(take().size(), cut == text.size() ? 1u : 0u) << cut;
    }
}

TEST_F(Answering, WindowSettingAndStop) {
    write_settings(std::string(kSettings) + "preconfig.window_s=5\n");
    map_start_pre_config();
    clock_.advance(4000);
    send_from(kPeer, PRECFG_MSG_APINFO, text_body("{}"));
    EXPECT_EQ(take().size(), 1u);
    clock_.advance(1000);
    send_from(kPeer, PRECFG_MSG_APINFO, text_body("{}"));
    EXPECT_TRUE(take().empty());
    map_start_pre_config();
    map_stop_pre_config();
    EXPECT_TRUE(clock_.pending().empty());
    send_from(kPeer, PRECFG_MSG_APINFO, text_body("{}"));
    EXPECT_TRUE(take().empty());
}

TEST_F(Answering, RefusesUnusablePeerKeys) {
    map_start_pre_config();
    send_from(kPeer, PRECFG_MSG_APINFO, text_body("{}"));
    take();
    PeerKey pk;
    const std::string n(pk.n);
    const struct {
        const char *name;
        std::string json;
    } cases[] = {
        {"exponent 3", "{\"rsaPubKey_e\":\"03\",\"rsaPubKey_n\":\"" + n + "\"}"},
        {"modulus of 127 bytes", "{\"rsaPubKey_e\":\"010001\",\"rsaPubKey_n\":\"" + n.substr(2) + "\"}"},
        {"modulus of 1 byte", "{\"rsaPubKey_e\":\"010001\",\"rsaPubKey_n\":\"C3\"}"},
        {"not hex", "{\"rsaPubKey_e\":\"010001\",\"rsaPubKey_n\":\"XYZ\"}"},
        {"no n", "{\"rsaPubKey_e\":\"010001\"}"},
        {"n not a text", "{\"rsaPubKey_e\":\"010001\",\"rsaPubKey_n\":7}"},
    };
    for (const auto &c : cases) {
        send_from(kPeer, PRECFG_MSG_RSAKEY, text_body(c.json));
        EXPECT_TRUE(take().empty()) << c.name;
        send_from(kPeer, PRECFG_MSG_BACKHAUL_REQ);
        EXPECT_TRUE(take().empty()) << c.name;
    }
}

// Every announcement is answered; at the cap of 8 a newcomer takes the place of the peer
// whose last progress is oldest, and a peer whose key arrived keeps its place over those
// that only announced themselves.
TEST_F(Answering, FullListGivesUpTheLeastAdvancedPeer) {
    map_start_pre_config();
    send_from(kPeer, PRECFG_MSG_APINFO, text_body("{}"));
    // The peers in list order, each as its second and last address bytes.
    auto peers = [] {
        std::vector<int> out;
        zq_vendor_pre_config_item_t *first = zq_vendor_pre_config_get_peer();
        if (!first) return out;
        const dlist_node *end = first->list.prev;
        for (const dlist_node *n = &first->list; n != end; n = n->next) {
            const auto *p = reinterpret_cast<const zq_vendor_pre_config_item_t *>(n);
            out.push_back(p->al_mac[1] << 8 | p->al_mac[5]);
        }
        return out;
    };
    for (int i = 0; i < 20; ++i) {
        clock_.advance(100);
        Mac m{0x02, 0xDD, 0, 0, 0, static_cast<uint8_t>(i)};
        send_from(m, PRECFG_MSG_APINFO, text_body("{}"));
        if (i == 3) {
            // The real device's key arrives: it has completed a step.
            PeerKey pk;
            send_from(kPeer, PRECFG_MSG_RSAKEY, pk.body());
        }
    }
    EXPECT_EQ(take().size(), 1u + 20u + 1u) << "every announcement and the key acknowledged";
    // The list holds the real device and the 7 newest announcers, in the order they came.
    EXPECT_EQ(peers(), (std::vector<int>{0xBB02, 0xDD0D, 0xDD0E, 0xDD0F, 0xDD10, 0xDD11, 0xDD12, 0xDD13}));
    // A repeated announcement is no progress: the oldest announcer goes for the next newcomer.
    send_from(Mac{0x02, 0xDD, 0, 0, 0, 13}, PRECFG_MSG_APINFO, text_body("{}"));
    send_from(Mac{0x02, 0xDD, 0, 0, 0, 40}, PRECFG_MSG_APINFO, text_body("{}"));
    EXPECT_EQ(peers(), (std::vector<int>{0xBB02, 0xDD0E, 0xDD0F, 0xDD10, 0xDD11, 0xDD12, 0xDD13, 0xDD28}));
    EXPECT_EQ(subtypes(take()), (std::vector<uint8_t>{PRECFG_MSG_APINFO_ACK, PRECFG_MSG_APINFO_ACK}));
    // A peer that has not moved on for 60 s goes by itself.
    clock_.advance(60 * 1000);
    send_from(kThird, PRECFG_MSG_APINFO, text_body("{}"));
    EXPECT_EQ(peers(), (std::vector<int>{0xCC03}));
}

}  // namespace
