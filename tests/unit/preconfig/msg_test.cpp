#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "precfg_env.h"

using namespace pctest;

namespace {

std::string hex(const Bytes &b) {
    static const char *d = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) s += d[x >> 4], s += d[x & 15];
    return s;
}

TEST(PrecfgHeader, WriterAndReader) {
    const struct {
        uint32_t type;
        uint8_t sub;
        Bytes want;
    } cases[] = {
        {8, 2, {0, 0, 0, 8, 0, 0, 0, 0, 2}},
        {0x1FF, 5, {0, 0, 0, 0xFF, 0, 0, 0, 0, 5}},
        {0xABCDEF08, 6, {0, 0, 0, 8, 0, 0, 0, 0, 6}},
    };
    for (const auto &c : cases) {
        Bytes b(9, 0xEE);
        EXPECT_EQ(zq_vendor_insert_zqvdmuhead(b.data(), c.type, c.sub), 9);
        EXPECT_EQ(b, c.want) << c.type;
    }
    // An acknowledgement is the bare header with a length field of 1.
    EXPECT_EQ(plain(PRECFG_MSG_APINFO_ACK), (Bytes{0, 0, 0, 8, 0, 0, 0, 1, 2}));
    Bytes m = plain(PRECFG_MSG_RSAKEY, text_body("{}"));
    zqvdmu_msg_t p{};
    ASSERT_EQ(zq_vendor_checkout_zqvdmuhead(m.data(), &p), 0);
    EXPECT_EQ(p.type, 8u);
    EXPECT_EQ(p.subtype, 3);
    EXPECT_EQ(p.content_len, 3u);
    EXPECT_EQ(p.content, m.data() + 9);
    EXPECT_EQ(zq_vendor_checkout_zqvdmuhead(nullptr, &p), -1);
    EXPECT_EQ(zq_vendor_checkout_zqvdmuhead(m.data(), nullptr), -1);
}

class PrecfgCrypto : public Device {};

// Computed with: openssl enc -aes-256-cbc -K <hex of "zqBench#Mesh-0102:AA:00:00:00:01">
//   -iv <hex of "5a716d6170426e63">, over the 9 bytes of an APINFO_ACK.
TEST_F(PrecfgCrypto, KnownAnswerAndDirections) {
    Bytes ack = plain(PRECFG_MSG_APINFO_ACK);
    EXPECT_EQ(hex(seal(ack, kSelf)), "c6f9fbfba1f742d069c397b056d1d5bc");
    // Keyed by the sender: the other direction uses another key.
    EXPECT_NE(seal(ack, kPeer), seal(ack, kSelf));
    EXPECT_EQ(open(seal(ack, kPeer), kPeer), ack);
    EXPECT_NE(open(seal(ack, kPeer), kSelf), ack);
    // Output room: 4095 bytes pad to 4096; 4096 would need 4112.
    Bytes big(4095, 'x');
    EXPECT_EQ(seal(big, kSelf).size(), 4096u);
    uint8_t *out = nullptr;
    int n = 0;
    Bytes too(4096, 'x');
    EXPECT_EQ(zq_vendor_pre_config_encrypt(too.data(), 4096, kSelf.data(), &out, &n), -1);
    // A failed decryption fails the call.
    Bytes junk(16, 0x5A);
    EXPECT_EQ(zq_vendor_pre_config_decrypt(junk.data(), 16, kSelf.data(), &out, &n), -1);
    EXPECT_EQ(zq_vendor_pre_config_decrypt(junk.data(), 15, kSelf.data(), &out, &n), -1);
}

TEST_F(PrecfgCrypto, NoSettingsNoMessage) {
    write_settings("vendor.iv=5a716d6170426e636849763132333435\n");
    zq::vendor_secrets_reset_log();
    Bytes ack = plain(PRECFG_MSG_APINFO_ACK);
    uint8_t *out = nullptr;
    int n = 0;
    EXPECT_EQ(zq_vendor_pre_config_encrypt(ack.data(), 9, kSelf.data(), &out, &n), -1);
    EXPECT_EQ(zq_vendor_pre_config_apinfo_send(), -1);
    EXPECT_TRUE(take().empty());
}

// What reaches a handler: an APINFO_ACK in status 1 moves the new device on, so opening
// shows as a sent RSA key.
class PrecfgOpening : public Device {};

TEST_F(PrecfgOpening, DropsWhatDoesNotOpen) {
    auto raw = [](Bytes m) { return m; };
    const struct {
        const char *name;
        Bytes cipher;
        bool taken;
    } cases[] = {
        {"valid", seal(plain(PRECFG_MSG_APINFO_ACK), kPeer), true},
        {"payload 0", {}, false},
        {"payload 4097", Bytes(4097, 1), false},
        {"keyed by another sender", seal(plain(PRECFG_MSG_APINFO_ACK), kThird), false},
        {"shorter than a header", seal(Bytes{0, 0, 0, 8, 0, 0, 0, 1}, kPeer), false},
        {"length field 0", seal(Bytes{0, 0, 0, 8, 0, 0, 0, 0, 2}, kPeer), false},
        {"length past the plaintext", seal(Bytes{0, 0, 0, 8, 0, 0, 0, 2, 2}, kPeer), false},
        {"type 0x108", seal(raw({0, 0, 1, 8, 0, 0, 0, 1, 2}), kPeer), false},
        {"exact fit with a body", seal(plain(PRECFG_MSG_APINFO_ACK, Bytes(4095 - 9, 'a')), kPeer), true},
    };
    for (const auto &c : cases) {
        map_stop_pre_config();
        ASSERT_EQ(map_start_pre_config(), 0);
        take();
        deliver(c.cipher, kPeer);
        EXPECT_EQ(map_pre_config_get_status(), c.taken ? 2 : 1) << c.name;
        auto sent = take();
        EXPECT_EQ(!sent.empty(), c.taken) << c.name;
    }
}

TEST_F(PrecfgOpening, NullRecordAndBoundedContentLog) {
    zq_vendor_pre_config_msg_recv(nullptr);
    MapTraceSet(MAP_TRACE_VENDOR, 4);
    testing::internal::CaptureStdout();
    // Content without a NUL, with control bytes: printed escaped and no further than its length.
    Bytes body{'a', 0x01, '\n', 'b'};
    send_from(kPeer, 9, body);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("recv content: a\\x01\\x0Ab\n"), std::string::npos) << out;
}

}  // namespace
