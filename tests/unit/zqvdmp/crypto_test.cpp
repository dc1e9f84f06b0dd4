// AES-128-CBC of suite 1, the chunked RSA helpers, refused key pushes, and the fallback
// key pair with key generation made to fail.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/sysroot.h"
#include "zqv_env.h"
#include "zqvdmp/zq_rsa_internal.h"
#include "zqvdmp/zqvdmp_suite1.h"

using namespace zqvtest;

namespace {

// a, then b, in a vector sized once: appending to a vector made from a short list draws
// false bounds warnings from GCC 12 in optimised builds.
zqvtest::Bytes cat(const zqvtest::Bytes &a, const zqvtest::Bytes &b) {
    // Both ranges are written into a vector that already has its final size, so the copies
    // overwrite zeros and never grow it. Either input may be empty.
    zqvtest::Bytes out(a.size() + b.size());
    std::copy(a.begin(), a.end(), out.begin());
    std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(a.size()));
    return out;
}

// Takes two digits per round, so "010001" gives 01 00 01. A lone last digit is dropped, because
// the loop stops once t[1] is the terminator.
Bytes hex(const char *t) {
    Bytes b;
    for (; t[0] && t[1]; t += 2) b.push_back(static_cast<uint8_t>(std::stoi(std::string(t, 2), nullptr, 16)));
    return b;
}

// Checks a known answer in both directions, the first argument being 1 to encrypt and 0 to
// decrypt. Two blocks are used, so the second also depends on the chaining from the first.
TEST(Aes, Nist80038aCbcVector) {
    const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");
    const Bytes cipher = hex("7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
    Bytes out(plain.size()), back(plain.size());
    const Bytes iv_before = iv;
    ASSERT_EQ(zqvdmp_aes128_cbc(1, key.data(), iv.data(), plain.data(), 32, out.data()), 0);
    EXPECT_EQ(out, cipher);
    // The caller's IV must come back unchanged: the decryption below uses the same buffer, and an
    // advanced IV would spoil its first block.
    EXPECT_EQ(iv, iv_before);
    ASSERT_EQ(zqvdmp_aes128_cbc(0, key.data(), iv.data(), cipher.data(), 32, back.data()), 0);
    EXPECT_EQ(back, plain);
    // 20 bytes are not a multiple of the 16-byte block. The function does no padding of its own
    // and refuses them, so callers must fill up the last block first.
    EXPECT_EQ(zqvdmp_aes128_cbc(1, key.data(), iv.data(), plain.data(), 20, out.data()), -1);
}

// A context in READY with hand-set suite-1 keys, so the data path can be read on the wire.
class Suite1Data : public ::testing::Test {
protected:
    zqtest::ManualClock clock;
    Node node{kMacA, kMacB};
    // The same block that ctx->pCipherPriv points to, kept here so that a test can read the keys.
    // It is replaced each time SetUp runs.
    suite1_priv_t *priv = nullptr;

    // Puts in place by hand what a negotiation and a key exchange would have left behind. A test
    // may call it again after zqvdmp_ctx_init to get back to READY.
    void SetUp() override {
        zqvdmp_ctx_t *ctx = node.ctx();
        ctx->cipher_suite = zqvdmp_cipher_find(1);
        ASSERT_NE(ctx->cipher_suite, nullptr);
        priv = static_cast<suite1_priv_t *>(std::calloc(1, sizeof(suite1_priv_t)));
        for (int i = 0; i < 16; ++i) {
            // The two keys differ in every byte, 00 to 0F for own and F0 to FF for peer, so a
            // frame sealed under the wrong direction's key cannot decrypt to the expected text.
            priv->own.aes_key[i] = static_cast<uint8_t>(i);
            priv->peer.aes_key[i] = static_cast<uint8_t>(0xF0 + i);
        }
        priv->own.state = priv->peer.state = ZQVDMP_SUITE1_DONE;
        ctx->pCipherPriv = priv;
        ctx->state = ZQVDMP_STATE_READY;
    }
};

TEST_F(Suite1Data, LengthsIvAndKeyDirection) {
    struct Case {
        size_t len;
        uint16_t plen;
    };
    // The payload is a 16-byte IV plus the data rounded up to whole blocks. 100 bytes become 112,
    // plus 16 is 128; 32 bytes are already whole and get no extra block, giving 48; no data leaves
    // the bare IV.
    for (const Case c : {Case{0, 16}, Case{32, 48}, Case{100, 128}}) {
        Bytes data(c.len);
        // Values start at 1, so no data byte is zero and the zero fill checked below cannot be
        // mistaken for data.
        for (size_t i = 0; i < c.len; ++i) data[i] = static_cast<uint8_t>(i + 1);
        ASSERT_EQ(zqvdmp_send(node.peer_mac(), 0, data.data(), static_cast<uint16_t>(c.len), 30, 1, nullptr, nullptr),
                  1);
        auto out = take_outbox();
        ASSERT_EQ(out.size(), 1u);
        const Bytes &f = out[0].data;
        EXPECT_EQ(f_plen(f), c.plen);
        EXPECT_EQ(f[3] & 0x80, 0x80) << "flag_protect";
        // A request travels under the key this side generated.
        Bytes plain(c.plen - 16u);
        // The header takes bytes 0 to 8, the IV bytes 9 to 24, and the ciphertext starts at 25.
        ASSERT_EQ(zqvdmp_aes128_cbc(0, priv->own.aes_key, &f[9], &f[25], static_cast<int>(plain.size()), plain.data()),
                  0);
        Bytes want = data;
        // The last block is filled with zeros: 100 bytes are followed by 12 of them. The frame
        // carries only the rounded length, so the receiver cannot tell the fill from the data.
        want.resize(plain.size(), 0);
        EXPECT_EQ(plain, want) << c.len;
        // Its resend carries another IV and another ciphertext.
        clock.advance(2000);
        auto again = take_outbox();
        ASSERT_EQ(again.size(), 1u);
        // Only the 16 IV bytes are compared. Under CBC, the same key and text with another IV also
        // give another first ciphertext block.
        EXPECT_NE(Bytes(&again[0].data[9], &again[0].data[25]), Bytes(&f[9], &f[25]));
        // The request was never acknowledged and is still cached. Without this reset its later
        // resends could turn up in the outbox of a following case. The reset also takes the
        // context out of READY, hence the new SetUp.
        zqvdmp_ctx_init(node.peer_dev());
        SetUp();
    }
}

TEST_F(Suite1Data, ReceivedPayloadIsDecryptedWithTheDirectionsKey) {
    // Builds the 9-byte header with message id and payload length high byte first. In flags, 0x80
    // marks a protected payload and 0x40 unicast, so 0xC0 is both. Each frame below uses a new id,
    // since a repeated one would be answered without being handled.
    auto frame = [](uint8_t flags, uint16_t mid, const Bytes &iv_and_cipher) {
        return cat({0x80, 0, 0x40, flags, 0, static_cast<uint8_t>(mid >> 8), static_cast<uint8_t>(mid),
                    static_cast<uint8_t>(iv_and_cipher.size() >> 8), static_cast<uint8_t>(iv_and_cipher.size())},
                   iv_and_cipher);
    };
    // A request from the peer is under the peer's key: 100 bytes come up as 112.
    Bytes plain(112, 0);
    for (int i = 0; i < 100; ++i) plain[i] = static_cast<uint8_t>(i);
    Bytes body(16, 0x11);
    body.resize(16 + 112);
    // The IV is read from the front of body and the ciphertext written right behind it, so body
    // becomes the complete 128-byte payload.
    zqvdmp_aes128_cbc(1, priv->peer.aes_key, body.data(), plain.data(), 112, body.data() + 16);
    deliver(kMacB, frame(0xC0, 9, body));
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].payload, plain);
    EXPECT_EQ(take_outbox().size(), 1u);  // the empty ACK
    // A bare IV is an empty request; 20 bytes are refused without an ACK.
    events().clear();
    deliver(kMacB, frame(0xC0, 10, Bytes(16, 0x22)));
    ASSERT_EQ(events().size(), 1u);
    EXPECT_TRUE(events()[0].payload.empty());
    // Removes the ACK of the empty request; otherwise the check for an empty outbox below would
    // find it.
    take_outbox();
    events().clear();
    // After the 16-byte IV only 4 bytes of ciphertext remain, which is not a whole block.
    deliver(kMacB, frame(0xC0, 11, Bytes(20, 0x22)));
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(take_outbox().empty());
    // Unprotected data under suite 1 is dropped without ACK.
    deliver(kMacB, frame(0x40, 12, Bytes(16, 0x22)));
    // The body has the same length and content as the one accepted under id 10. The missing 0x80
    // flag is what gets it refused.
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(take_outbox().empty());
}

class Rsa : public ::testing::Test {
protected:
    // Static, so one 1024-bit pair serves all tests of the suite. Tests must leave it unchanged.
    static zq_rsa_keys_t keys;
    static void SetUpTestSuite() { ASSERT_EQ(zq_rsa_gen_keys(&keys, 1024), 0); }
    static void TearDownTestSuite() { zq_rsa_free_keys(&keys); }
};
zq_rsa_keys_t Rsa::keys{};

TEST_F(Rsa, ChunkTable) {
    EXPECT_EQ(keys.n.len, 128u);
    // The exponent is 65537, bytes 01 00 01.
    EXPECT_EQ(keys.e.len, 3u);
    struct Case {
        uint32_t in;
        uint32_t outsize;
        int rc;
        uint32_t outlen;
    };
    // Each chunk of up to 128 - 11 = 117 bytes becomes one 128-byte block. So 117 bytes fit in one
    // block and 118 need two: room for 256 succeeds, 255 fails. Empty input succeeds with length
    // 0.
    const Case cases[] = {{19, 128, 0, 128}, {117, 128, 0, 128}, {118, 256, 0, 256}, {118, 255, -1, 0}, {0, 128, 0, 0}};
    Bytes in(200, 0x5A);
    for (const auto &c : cases) {
        Bytes out(c.outsize);
        // A marker that no case produces, to show that a refused call leaves the caller's length
        // untouched.
        uint32_t len = 7777;
        EXPECT_EQ(zq_rsa_encrypt(&keys, in.data(), c.in, out.data(), c.outsize, &len), c.rc) << c.in;
        if (c.rc == 0) EXPECT_EQ(len, c.outlen) << c.in;
        else EXPECT_EQ(len, 7777u);
    }
}

TEST_F(Rsa, DecryptRoomRules) {
    // Seals n bytes of 0x33. The sizes used below are at most 117, so the result is one 128-byte
    // block, the length passed to the decryption.
    auto seal = [](uint32_t n) {
        Bytes in(n, 0x33), out(256);
        uint32_t len = 0;
        EXPECT_EQ(zq_rsa_encrypt(&keys, in.data(), n, out.data(), 256, &len), 0);
        out.resize(len);
        return out;
    };
    struct Case {
        uint32_t plain;
        uint32_t outsize;
        int rc;
    };
    // Room for k - 11 before each block, and the end must not be reached after it.
    const Case cases[] = {{19, 128, 0}, {19, 117, 0}, {19, 116, -1}, {117, 117, -1}, {117, 118, 0}, {116, 117, 0}};
    // 19 bytes into 116 fail although they would fit, because 117 must be free before the block is
    // opened. 117 into 117 pass that check but end exactly at the limit and fail; 116 into 117
    // stop one short and succeed.
    for (const auto &c : cases) {
        const Bytes block = seal(c.plain);
        Bytes out(c.outsize);
        uint32_t len = 0;
        EXPECT_EQ(zq_rsa_decrypt(&keys, block.data(), 128, out.data(), c.outsize, &len), c.rc)
            << c.plain << "/" << c.outsize;
        if (c.rc == 0) {
            EXPECT_EQ(len, c.plain);
            EXPECT_EQ(Bytes(out.begin(), out.begin() + c.plain), Bytes(c.plain, 0x33));
        }
    }
    Bytes out(128);
    EXPECT_EQ(zq_rsa_decrypt(&keys, out.data(), 100, out.data(), 128, nullptr), -1);  // not whole blocks
    Bytes junk(128, 0x01);
    EXPECT_EQ(zq_rsa_decrypt(&keys, junk.data(), 128, out.data(), 128, nullptr), -1);  // bad padding
}

TEST(RsaText, Conversions) {
    zq_rsa_key_bin_t bin{};
    EXPECT_EQ(zq_rsa_key_str_to_bin("ABC", &bin), -1);
    ASSERT_EQ(zq_rsa_key_str_to_bin("010001", &bin), 0);
    EXPECT_EQ(bin.len, 3u);
    // Six digits and the terminator. The returned count leaves the terminator out, but the size
    // passed in must include it, so 6 is refused below.
    char text[7];
    EXPECT_EQ(zq_rsa_key_bin_to_str(&bin, text, sizeof text), 6);
    EXPECT_STREQ(text, "010001");
    EXPECT_EQ(zq_rsa_key_bin_to_str(&bin, text, 6), -1);
    zq_rsa_key_bin_free(&bin);
    EXPECT_EQ(bin.data, nullptr);
    EXPECT_EQ(zq_rsa_key_str_to_bin("0G", &bin), -1);
    EXPECT_EQ(bin.data, nullptr);
}

// The fallback pair in a device root, and a generation made to fail.
class Fallback : public ::testing::Test {
protected:
    std::filesystem::path root;
    void SetUp() override {
        // mkdtemp writes the generated name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/zqvdmp-root-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        zq::set_sys_root(root.string());
        zq::rsa_set_keygen_fails(true);
    }
    // The root and the failure switch outlive a single test object, so both are put back here;
    // otherwise later tests in the same process could not generate keys.
    void TearDown() override {
        zq::rsa_set_keygen_fails(false);
        zq::reset_sys_root();
        std::filesystem::remove_all(root);
    }
    void write_key(const std::string &text, std::filesystem::perms mode) {
        auto path = std::filesystem::path(zq::root_path(zq::kRsaFallbackPath));
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the mode is set. Writing again replaces the earlier content.
        std::ofstream(path) << text;
        std::filesystem::permissions(path, mode);
    }
    // Returns the text of a valid key file: modulus, exponent and private exponent in hex, one per
    // line. Generation is allowed just for the one call and made to fail again before returning.
    static std::string fresh_pair_text() {
        zq::rsa_set_keygen_fails(false);
        zq_rsa_keys_t k{};
        EXPECT_EQ(zq_rsa_gen_keys(&k, 1024), 0);
        zq::rsa_set_keygen_fails(true);
        char n[257], d[257] = {};
        zq_rsa_key_bin_to_str(&k.n, n, sizeof n);
        // d may come out shorter than the modulus: the file keeps 256 digits.
        char dshort[257];
        int dl = zq_rsa_key_bin_to_str(&k.d, dshort, sizeof dshort);
        // Pads on the left to 256 digits. If d had only 127 bytes, dl would be 254 and two zeros
        // would go in front, leaving its value the same.
        std::string dd(256 - dl, '0');
        dd += dshort;
        std::snprintf(d, sizeof d, "%s", dd.c_str());
        zq_rsa_free_keys(&k);
        return std::string(n) + "\n010001\n" + d + "\n";
    }
};

TEST_F(Fallback, UsedWhenGenerationFails) {
    zq_rsa_keys_t k{};
    EXPECT_EQ(zq_rsa_gen_keys(&k, 1024), -1);  // no file
    EXPECT_EQ(k.n.data, nullptr);
    const std::string text = fresh_pair_text();
    write_key(text, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read);
    EXPECT_EQ(zq_rsa_gen_keys(&k, 1024), -1);  // readable by others: refused
    // Same text as before with the group's read bit gone, so the mode alone decides between
    // refusal and use.
    write_key(text, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(zq_rsa_gen_keys(&k, 1024), 0);
    EXPECT_EQ(k.n.len, 128u);
    EXPECT_EQ(k.e.len, 3u);
    EXPECT_EQ(k.d.len, 128u);
    // The pair works.
    Bytes in(19, 7), sealed(128), back(128);
    uint32_t len = 0;
    ASSERT_EQ(zq_rsa_encrypt(&k, in.data(), 19, sealed.data(), 128, &len), 0);
    ASSERT_EQ(zq_rsa_decrypt(&k, sealed.data(), 128, back.data(), 128, &len), 0);
    EXPECT_EQ(len, 19u);
    // The file holds a 1024-bit pair, which does not serve a request for 2048. The failure also
    // clears k, which held a working pair until now.
    EXPECT_EQ(zq_rsa_gen_keys(&k, 2048), -1);
    EXPECT_EQ(k.n.data, nullptr);
    // The mode is the accepted one here, so the refusal comes from the numbers, which are far too
    // short for a 1024-bit pair.
    write_key("0123\n010001\nABCD\n", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(zq_rsa_gen_keys(&k, 1024), -1);
    zq_rsa_free_keys(&k);
}

// Malformed RSA pushes of a peer: refused, not answered, and nothing spins.
TEST(KeyPush, MalformedPushesAreRefused) {
    zqtest::ManualClock clock;
    Node node{kMacA, kMacB};
    zqvdmp_ctx_t *ctx = node.ctx();
    const zq_rsa_keys_t *mine = zqvdmp_module_keys();
    // One type byte, a two-byte length with the high byte first, then the value. Type 2 carries
    // the exponent and type 3 the modulus.
    auto tlv = [](uint8_t type, const Bytes &v) {
        return cat({type, static_cast<uint8_t>(v.size() >> 8), static_cast<uint8_t>(v.size())}, v);
    };
    Bytes good_n(mine->n.data, mine->n.data + mine->n.len);
    const Bytes e{1, 0, 1};
    struct Case {
        const char *what;
        Bytes data;  // after the keyExchangeSubType byte
    };
    // One byte longer than the 128-byte modulus it is paired with.
    Bytes e129(129, 1);
    // The first four are cut short or incomplete; the rest are well-formed TLVs with unusable
    // values. A modulus of 11 bytes would leave 11 - 11 = 0 bytes of text per RSA block, so a
    // chunk loop would make no progress with it.
    const Case cases[] = {
        {"empty", {}},
        {"short e tlv", {2, 0, 3, 1}},
        {"no n tlv", tlv(2, e)},
        {"short n tlv", [&] { Bytes b = tlv(2, e); b.insert(b.end(), {3, 0, 128, 1, 2}); return b; }()},
        {"129-byte exponent", [&] { Bytes b = tlv(2, e129); Bytes n = tlv(3, good_n); b.insert(b.end(), n.begin(), n.end()); return b; }()},
        {"exponent 3", [&] { Bytes b = tlv(2, {3}); Bytes n = tlv(3, good_n); b.insert(b.end(), n.begin(), n.end()); return b; }()},
        {"1-byte modulus", [&] { Bytes b = tlv(2, e); Bytes n = tlv(3, {0xC5}); b.insert(b.end(), n.begin(), n.end()); return b; }()},
        {"11-byte modulus", [&] { Bytes b = tlv(2, e); Bytes n = tlv(3, Bytes(11, 0xFF)); b.insert(b.end(), n.begin(), n.end()); return b; }()},
        {"modulus without its top bit", [&] { Bytes b = tlv(2, e); Bytes n = tlv(3, Bytes(128, 0x7F)); b.insert(b.end(), n.begin(), n.end()); return b; }()},
    };
    uint16_t mid = 100;
    for (const auto &c : cases) {
        // Each case starts from a fresh context with suite 1 recorded, so nothing kept from the
        // previous push can influence it.
        zqvdmp_ctx_init(node.peer_dev());
        ASSERT_EQ(zqvdmp_record_ciper(node.ctx(), 1), 1);
        ctx = node.ctx();
        take_outbox();  // our own RSA push
        Bytes payload = cat({1, 0}, c.data);  // suite 1, RSA push
        // Sub-type 3 of the control type is the key exchange. The flags are 0x40 without 0x80, as
        // no AES key exists yet to protect it.
        Bytes f = cat({0x80, 0, 0x03, 0x40, 0, static_cast<uint8_t>(mid >> 8), static_cast<uint8_t>(mid),
                       static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())},
                      payload);
        ++mid;
        deliver(kMacB, f);
        EXPECT_TRUE(take_outbox().empty()) << c.what;
        auto *priv = static_cast<suite1_priv_t *>(ctx->pCipherPriv);
        ASSERT_NE(priv, nullptr);
        // The peer's half must still be waiting and hold no modulus, so a refused push leaves
        // nothing half stored.
        EXPECT_EQ(priv->peer.state, ZQVDMP_SUITE1_WAIT_RSA_KEY) << c.what;
        EXPECT_EQ(priv->peer.keys.n.data, nullptr) << c.what;
    }
    // A push of this module's own public key is taken and answered with a 130-byte AES push.
    zqvdmp_ctx_init(node.peer_dev());
    ASSERT_EQ(zqvdmp_record_ciper(node.ctx(), 1), 1);
    take_outbox();
    Bytes payload = cat(cat({1, 0}, tlv(2, e)), tlv(3, good_n));
    // Two leading bytes, 3 + 3 for the exponent TLV and 3 + 128 for the modulus TLV.
    EXPECT_EQ(payload.size(), 139u);
    Bytes f = cat({0x80, 0, 0x03, 0x40, 0, 0x01, 0x00, 0, static_cast<uint8_t>(payload.size())}, payload);
    deliver(kMacB, f);
    auto out = take_outbox();
    ASSERT_EQ(out.size(), 1u);
    // Two leading bytes and one 128-byte RSA block, the size set by the modulus just pushed.
    EXPECT_EQ(f_plen(out[0].data), 130u);
    // The answer repeats the push's id, 0x0100, with the ACK flag set, so it acknowledges the RSA
    // push and delivers the AES key in one frame.
    EXPECT_EQ(f_mid(out[0].data), 0x0100);
    EXPECT_TRUE(f_ack(out[0].data));
    EXPECT_EQ(f_kx(out[0].data), 1);
    // The resend of the push is ignored, not answered again.
    deliver(kMacB, f);
    EXPECT_TRUE(take_outbox().empty());
}

}  // namespace
