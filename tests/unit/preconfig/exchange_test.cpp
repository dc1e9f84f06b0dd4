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
    // An announcer is no peer yet: the places are for devices whose key arrived.
    EXPECT_EQ(zq_vendor_pre_config_get_peer(), nullptr);

    // No key yet: the request gets nothing.
    send_from(kPeer, PRECFG_MSG_BACKHAUL_REQ);
    EXPECT_TRUE(take().empty());
    PeerKey pk;
    send_from(kPeer, PRECFG_MSG_RSAKEY, pk.body(), "eth2");
    EXPECT_EQ(subtypes(take()), (std::vector<uint8_t>{PRECFG_MSG_RSAKEY_ACK}));
    // One record for the repeated announcement, now a peer.
    ASSERT_NE(zq_vendor_pre_config_get_peer(), nullptr);
    EXPECT_EQ(std::memcmp(zq_vendor_pre_config_get_peer()->al_mac, kPeer.data(), 6), 0);
    EXPECT_EQ(zq_vendor_pre_config_get_peer()->list.next->next, &zq_vendor_pre_config_get_peer()->list);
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

// A made-up sender of the floods below: the i-th of the address space 02:EE:xx:xx:xx:xx.
Mac forged(uint32_t i) {
    return Mac{0x02, 0xEE, 0, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)};
}

// Whether the device's key is taken: acknowledged, and a request then answered.
bool key_taken(const Mac &m, const PeerKey &pk) {
    zqhost::clear_captures();
    send_from(m, PRECFG_MSG_RSAKEY, pk.body());
    std::vector<uint8_t> s;
    for (const auto &c : zqhost::captures_of("ieee1905_send_pre_cfg_vendor_specific_msg"))
        if (c.macs.at(0) == m) s.push_back(Sent{c.macs.at(0), c.ifname, c.has_ifname, open(c.data, kSelf)}.subtype());
    zqhost::clear_captures();
    return s == std::vector<uint8_t>{PRECFG_MSG_RSAKEY_ACK};
}

// The peers in list order.
std::vector<Mac> peers() {
    std::vector<Mac> out;
    zq_vendor_pre_config_item_t *first = zq_vendor_pre_config_get_peer();
    if (!first) return out;
    const dlist_node *end = first->list.prev;
    for (const dlist_node *n = &first->list; n != end; n = n->next) {
        const auto *p = reinterpret_cast<const zq_vendor_pre_config_item_t *>(n);
        Mac m{};
        std::memcpy(m.data(), p->al_mac, 6);
        out.push_back(m);
    }
    return out;
}

// Every announcement is answered. Devices that only announced themselves are kept in a set
// of 256 of their own: a newcomer to a full set takes the place of the one heard least
// recently, and announcements never take the place of a device whose key arrived.
TEST_F(Answering, AnnouncersAreBoundedApartFromThePeers) {
    map_start_pre_config();
    PeerKey pk;
    const Mac a{0x02, 0xAA, 0x0A, 0, 0, 1}, b{0x02, 0xAA, 0x0B, 0, 0, 2};
    // The real device's key arrived: it is a peer.
    send_from(kPeer, PRECFG_MSG_APINFO, text_body("{}"));
    EXPECT_TRUE(key_taken(kPeer, pk));
    clock_.advance(10);
    send_from(a, PRECFG_MSG_APINFO, text_body("{}"));
    clock_.advance(10);
    send_from(b, PRECFG_MSG_APINFO, text_body("{}"));
    // 254 more fill the set; a is heard again, and two newcomers then take the places of the
    // two heard least recently, b and the first made-up one.
    for (uint32_t i = 0; i < 254; ++i) {
        clock_.advance(10);
        send_from(forged(i), PRECFG_MSG_APINFO, text_body("{}"));
    }
    clock_.advance(10);
    send_from(a, PRECFG_MSG_APINFO, text_body("{}"));
    testing::internal::CaptureStdout();
    MapTraceSet(MAP_TRACE_VENDOR, 3);
    for (uint32_t i = 254; i < 256; ++i) {
        clock_.advance(10);
        send_from(forged(i), PRECFG_MSG_APINFO, text_body("{}"));
    }
    MapTraceSet(MAP_TRACE_VENDOR, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("announcers full (256): 02:EE:00:00:00:FE takes the place of 02:AA:0B:00:00:02"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("announcers full (256): 02:EE:00:00:00:FF takes the place of 02:EE:00:00:00:00"),
              std::string::npos)
        << out;
    // The 2 + 254 + 1 + 2 announcements since the key, all answered.
    EXPECT_EQ(subtypes(take()), std::vector<uint8_t>(259, PRECFG_MSG_APINFO_ACK));
    EXPECT_EQ(peers(), (std::vector<Mac>{kPeer}));
    EXPECT_FALSE(key_taken(b, pk));
    EXPECT_FALSE(key_taken(forged(0), pk));
    EXPECT_TRUE(key_taken(forged(1), pk));
    EXPECT_TRUE(key_taken(a, pk));
    EXPECT_EQ(peers(), (std::vector<Mac>{kPeer, forged(1), a}));
    // The real device still gets its response.
    send_from(kPeer, PRECFG_MSG_BACKHAUL_REQ);
    EXPECT_EQ(subtypes(take()), (std::vector<uint8_t>{PRECFG_MSG_BACKHAUL_RSP}));
}

// Keys take the 8 places: with 8 taken, a newcomer's key takes the place of the peer whose
// last progress is oldest, which is kept as an announcer, so that its key sent again takes
// a place again. A key that is refused takes no place.
TEST_F(Answering, KeysTakeTheEightPlaces) {
    map_start_pre_config();
    PeerKey pk;
    for (uint32_t i = 0; i < 9; ++i) send_from(forged(i), PRECFG_MSG_APINFO, text_body("{}"));
    take();
    for (uint32_t i = 0; i < 8; ++i) {
        clock_.advance(10);
        EXPECT_TRUE(key_taken(forged(i), pk)) << i;
    }
    // The first one's request answered: progress, so the second one is now the oldest.
    send_from(forged(0), PRECFG_MSG_BACKHAUL_REQ);
    EXPECT_EQ(subtypes(take()), (std::vector<uint8_t>{PRECFG_MSG_BACKHAUL_RSP}));
    // A refused key changes nothing.
    send_from(forged(8), PRECFG_MSG_RSAKEY, text_body(R"({"rsaPubKey_e":"03","rsaPubKey_n":"C3"})"));
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(peers().size(), 8u);
    testing::internal::CaptureStdout();
    MapTraceSet(MAP_TRACE_VENDOR, 2);
    EXPECT_TRUE(key_taken(forged(8), pk));
    EXPECT_TRUE(key_taken(forged(1), pk));
    MapTraceSet(MAP_TRACE_VENDOR, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("peer list full (8): 02:EE:00:00:00:08 takes the place of 02:EE:00:00:00:01"), std::string::npos)
        << out;
    EXPECT_NE(out.find("peer list full (8): 02:EE:00:00:00:01 takes the place of 02:EE:00:00:00:02"), std::string::npos)
        << out;
    EXPECT_EQ(peers(), (std::vector<Mac>{forged(0), forged(3), forged(4), forged(5), forged(6), forged(7), forged(8),
                                         forged(1)}));
    // The one given up last is an announcer: its key takes a place again.
    EXPECT_TRUE(key_taken(forged(2), pk));
    // A device that never announced itself takes none.
    EXPECT_FALSE(key_taken(forged(99), pk));
}

// A peer that has not moved on for 60 s goes by itself, and so does an announcer not heard
// for as long.
TEST_F(Answering, PeersAndAnnouncersWithoutProgressGo) {
    map_start_pre_config();
    PeerKey pk;
    send_from(kPeer, PRECFG_MSG_APINFO, text_body("{}"));
    EXPECT_TRUE(key_taken(kPeer, pk));
    send_from(forged(0), PRECFG_MSG_APINFO, text_body("{}"));
    clock_.advance(30 * 1000);
    send_from(forged(1), PRECFG_MSG_APINFO, text_body("{}"));
    clock_.advance(30 * 1000);
    send_from(kThird, PRECFG_MSG_APINFO, text_body("{}"));
    EXPECT_TRUE(peers().empty());
    EXPECT_FALSE(key_taken(forged(0), pk));
    EXPECT_TRUE(key_taken(forged(1), pk));
    send_from(kPeer, PRECFG_MSG_BACKHAUL_REQ);
    EXPECT_EQ(subtypes(take()), std::vector<uint8_t>{});
}

// A real new device among made-up announcers, on the manual clock with the default time
// limits. The device announces itself every 3000 ms until it is answered; its key step
// takes key_ms after the acknowledgement (a fresh 1024-bit key, seconds on a router's CPU);
// it resends the key, then the backhaul request, every 3000 ms while unanswered, and starts
// over after 3 unanswered retries, as the driver does. The made-up senders announce
// themselves per_s times a second in all, `senders` distinct AL MACs in turn, from the
// window's start; the device starts after lead_ms.
struct Flood {
    uint32_t senders;
    int per_s;
    int key_ms;
    int lead_ms;
};
void PrintTo(const Flood &f, std::ostream *os) {
    *os << f.senders << " senders at " << f.per_s << "/s, key after " << f.key_ms << " ms";
}
class FloodOnboarding : public Answering, public testing::WithParamInterface<Flood> {};

TEST_P(FloodOnboarding, RealDeviceWithASlowKeyGetsIn) {
    const Flood f = GetParam();
    map_start_pre_config();
    PeerKey pk;
    enum { Announcing, MakingKey, WaitKeyAck, WaitResponse, Done } state = Announcing;
    const int64_t start = clock_.now() + f.lead_ms, limit = start + 40 * 1000;
    const int64_t every_us = 1000000 / f.per_s;
    int64_t next_forged_us = clock_.now() * 1000, next_step = start, key_at = 0, done_at = 0;
    int retries = 0;
    uint32_t n = 0;
    std::string config;
    // The device's step: what it sends now.
    auto step = [&] {
        switch (state) {
        case Announcing: send_from(kPeer, PRECFG_MSG_APINFO, text_body("{}")); break;
        case WaitKeyAck:
        case WaitResponse:
            if (retries == 3) {
                state = Announcing;
                retries = 0;
                send_from(kPeer, PRECFG_MSG_APINFO, text_body("{}"));
                break;
            }
            ++retries;
            if (state == WaitKeyAck) send_from(kPeer, PRECFG_MSG_RSAKEY, pk.body());
            else send_from(kPeer, PRECFG_MSG_BACKHAUL_REQ);
            break;
        default: break;
        }
        next_step = clock_.now() + 3000;
    };
    // What the controller sent to the device.
    auto answer = [&] {
        for (const Sent &s : take()) {
            if (s.to != kPeer) continue;
            if (state == Announcing && s.subtype() == PRECFG_MSG_APINFO_ACK) {
                state = MakingKey;
                key_at = clock_.now() + f.key_ms;
            } else if (state == WaitKeyAck && s.subtype() == PRECFG_MSG_RSAKEY_ACK) {
                state = WaitResponse;
                retries = 0;
                send_from(kPeer, PRECFG_MSG_BACKHAUL_REQ);
                next_step = clock_.now() + 3000;
            } else if (state == WaitResponse && s.subtype() == PRECFG_MSG_BACKHAUL_RSP) {
                Bytes body(s.plain.begin() + 9, s.plain.end());
                Bytes out(2048);
                int len = em_RSA_private_decrypt(body.data(), static_cast<uint32_t>(body.size()), pk.priv, out.data(),
                                                 2047);
                if (len > 0) {
                    config.assign(out.begin(), out.begin() + len);
                    state = Done;
                    done_at = clock_.now();
                }
            }
        }
    };
    while (state != Done && clock_.now() < limit) {
        for (; clock_.now() * 1000 >= next_forged_us; next_forged_us += every_us)
            send_from(forged(n++ % f.senders), PRECFG_MSG_APINFO, text_body("{}"));
        if (clock_.now() >= start) {
            if (state == MakingKey && clock_.now() >= key_at) {
                state = WaitKeyAck;
                retries = 0;
                send_from(kPeer, PRECFG_MSG_RSAKEY, pk.body());
                next_step = clock_.now() + 3000;
            } else if (clock_.now() >= next_step) {
                step();
            }
        }
        answer();
        clock_.advance(10);
    }
    ASSERT_EQ(state, Done) << "not onboarded within 40 s";
    EXPECT_EQ(config, "{ \"bhConfList\": [ ] }");
    // In with its first announcement and key: no retry was needed.
    EXPECT_LE(done_at - start, f.key_ms + 100);
}

INSTANTIATE_TEST_SUITE_P(
    ForgedAnnouncers, FloodOnboarding,
    // 16 senders at 2 or 20 a second each too; 1,000 fill the 256 announcer records in 12.8 s.
    testing::Values(Flood{16, 20, 2000, 5000}, Flood{1000, 20, 2000, 20000}, Flood{16, 2, 2000, 10000},
                    Flood{16, 32, 2000, 5000}, Flood{16, 320, 2000, 5000}, Flood{16, 20, 20, 5000},
                    Flood{16, 20, 100, 5000}, Flood{16, 20, 500, 5000}, Flood{1000, 20, 500, 20000}),
    [](const testing::TestParamInfo<Flood> &i) {
        return std::to_string(i.param.senders) + "SendersAt" + std::to_string(i.param.per_s) + "PerSecondKeyIn" +
               std::to_string(i.param.key_ms) + "ms";
    });

}  // namespace
