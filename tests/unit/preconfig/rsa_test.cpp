#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include "preconfig/precfg_internal.h"
#include "zqmap/map_preconfig.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Pair {
    char *priv = nullptr;
    char *pub = nullptr;
    Pair() { EXPECT_EQ(em_RSA_key_generate(&priv, &pub), 0); }
    ~Pair() {
        std::free(priv);
        std::free(pub);
    }
};

struct Ne {
    char n[300] = {}, e[300] = {};
    uint32_t n_size = sizeof n, e_size = sizeof e;
};

const Pair &pair() {
    static Pair p;
    return p;
}

std::string run(const std::string &cmd, const std::string &input) {
    char path[] = "/tmp/zqmap-rsa.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {};
    FILE *f = fdopen(fd, "w");
    std::fputs(input.c_str(), f);
    std::fclose(f);
    std::string out;
    if (FILE *p = popen((cmd + " -in " + path + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    std::remove(path);
    return out;
}

TEST(EmRsa, KeyTextsArePkcs1AndReadBackByOpenssl) {
    const Pair &p = pair();
    ASSERT_TRUE(p.priv && p.pub);
    EXPECT_EQ(std::string(p.priv).rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(std::string(p.pub).rfind("-----BEGIN RSA PUBLIC KEY-----\n", 0), 0u);
    std::string text = run("openssl rsa -RSAPublicKey_in -noout -text", p.pub);
    EXPECT_NE(text.find("Public-Key: (1024 bit)"), std::string::npos) << text;
    EXPECT_NE(text.find("Exponent: 65537 (0x10001)"), std::string::npos) << text;
}

TEST(EmRsa, ModulusAndExponentTexts) {
    const Pair &p = pair();
    Ne ne;
    ASSERT_EQ(em_RSA_get_ne_from_public_key(p.pub, ne.n, &ne.n_size, ne.e, &ne.e_size), 0);
    EXPECT_STREQ(ne.e, "010001");
    EXPECT_EQ(ne.e_size, 7u);
    EXPECT_EQ(std::strlen(ne.n), 256u);
    EXPECT_EQ(std::strspn(ne.n, "0123456789ABCDEF"), 256u);
    const struct {
        uint32_t n_size;
        int rc;
    } sizes[] = {{256, -1}, {257, 0}};
    for (const auto &c : sizes) {
        Ne t;
        t.n_size = c.n_size;
        std::memset(t.n, 'z', sizeof t.n);
        EXPECT_EQ(em_RSA_get_ne_from_public_key(p.pub, t.n, &t.n_size, t.e, &t.e_size), c.rc) << c.n_size;
        if (c.rc == 0) EXPECT_EQ(t.n_size, 257u);
        else EXPECT_EQ(t.n[0], 'z');  // nothing written
    }
    EXPECT_EQ(em_RSA_get_ne_from_public_key("not a key", ne.n, &ne.n_size, ne.e, &ne.e_size), -1);
    EXPECT_EQ(em_RSA_get_ne_from_public_key(nullptr, ne.n, &ne.n_size, ne.e, &ne.e_size), -1);
}

TEST(EmRsa, ChunksRoundTripThroughRebuiltKey) {
    const Pair &p = pair();
    Ne ne;
    ASSERT_EQ(em_RSA_get_ne_from_public_key(p.pub, ne.n, &ne.n_size, ne.e, &ne.e_size), 0);
    char *rebuilt = nullptr;
    ASSERT_EQ(em_RSA_create_public_key(ne.n, ne.e, &rebuilt), 0);
    EXPECT_STREQ(rebuilt, p.pub);
    const struct {
        uint32_t len, sealed;
    } cases[] = {{0, 0}, {117, 128}, {118, 256}, {1024, 1152}};
    for (const auto &c : cases) {
        Bytes in(c.len);
        for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + 1);
        Bytes sealed(2048), opened(2048);
        int n = em_RSA_public_encrypt(in.data(), c.len, rebuilt, sealed.data(), 2048);
        ASSERT_EQ(n, static_cast<int>(c.sealed)) << c.len;
        EXPECT_EQ(em_RSA_private_decrypt(sealed.data(), static_cast<uint32_t>(n), p.priv, opened.data(), 2048),
                  static_cast<int>(c.len));
        opened.resize(c.len);
        EXPECT_EQ(opened, in) << c.len;
        if (c.len == 1024) {
            // The output room is checked before anything is written.
            Bytes small(1151, 0xEE);
            EXPECT_EQ(em_RSA_public_encrypt(in.data(), c.len, rebuilt, small.data(), 1151), -1);
            EXPECT_EQ(small, Bytes(1151, 0xEE));
            Bytes tiny(1023, 0xEE);
            EXPECT_EQ(em_RSA_private_decrypt(sealed.data(), 1152, p.priv, tiny.data(), 1023), -1);
        }
    }
    std::free(rebuilt);
    // Texts that are not hexadecimal.
    EXPECT_EQ(em_RSA_publicKey_create("12G4", "010001"), nullptr);
    EXPECT_EQ(em_RSA_publicKey_create(ne.n, ""), nullptr);
    char *pem = nullptr;
    EXPECT_EQ(em_RSA_create_public_key("xyz", "3", &pem), -1);
    EXPECT_EQ(pem, nullptr);
}

TEST(EmRsa, SingleBlocksBothWays) {
    const Pair &p = pair();
    Bytes in{'h', 'i'}, block(128), back(128);
    ASSERT_EQ(em_RSA_private_encrypt(in.data(), 2, p.priv, block.data(), 128), 128);
    EXPECT_EQ(em_RSA_public_decrypt(block.data(), 128, p.pub, back.data(), 128), 2);
    EXPECT_EQ(back[0], 'h');
    EXPECT_EQ(em_RSA_private_encrypt(in.data(), 2, p.priv, block.data(), 127), -1);
    Ne ne;
    ASSERT_EQ(em_RSA_get_ne_from_public_key(p.pub, ne.n, &ne.n_size, ne.e, &ne.e_size), 0);
    EVP_PKEY *key = em_RSA_publicKey_create(ne.n, ne.e);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(em_RSA_public_encrypt_by_RSA(key, in.data(), 2, block.data(), 128), 128);
    EXPECT_EQ(em_RSA_private_decrypt(block.data(), 128, p.priv, back.data(), 128), 2);
    EXPECT_EQ(em_RSA_public_encrypt_by_RSA(key, in.data(), 2, block.data(), 100), -1);
    EVP_PKEY_free(key);
}

// A public key text with any modulus and exponent, as a peer could send them.
std::string hostile_pub(size_t modulus_bytes, unsigned long e) {
    Bytes n(modulus_bytes, 0xC3);
    n[0] = modulus_bytes > 1 ? 0x80 : 0x03;
    n.back() |= 1;
    std::string hex;
    char b[3];
    for (uint8_t x : n) std::snprintf(b, sizeof b, "%02X", x), hex += b;
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "%lX", e);
    char *pem = nullptr;
    if (em_RSA_create_public_key(hex.c_str(), ebuf, &pem) != 0) return {};
    std::string out(pem);
    std::free(pem);
    return out;
}

TEST(EmRsa, HostileModuliNeverOverrunOrLoop) {
    Bytes in(1024, 'k');
    for (size_t k : {1u, 11u, 12u, 127u, 129u}) {
        std::string pub = hostile_pub(k, 65537);
        if (pub.empty()) continue;  // the library may refuse to build it at all
        Bytes out(2048 + 64, 0xEE);
        int n = em_RSA_public_encrypt(in.data(), 1024, pub.c_str(), out.data(), 2048);
        if (n >= 0) {
            EXPECT_LE(n, 2048) << k;
        }
        for (size_t i = 2048; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << k;
    }
    // The exchange takes a peer key only with 128 bytes, the top bit set, and 65537.
    auto n_text = [](size_t bytes, uint8_t top) {
        std::string s(bytes * 2, 'B');
        char b[3];
        std::snprintf(b, sizeof b, "%02X", top);
        s[0] = b[0], s[1] = b[1];
        return s;
    };
    const struct {
        std::string n, e;
        bool ok;
    } cases[] = {
        {n_text(128, 0xC1), "010001", true}, {n_text(128, 0xC1), "10001", true},
        {n_text(128, 0x41), "010001", false}, {n_text(127, 0xC1), "010001", false},
        {n_text(129, 0xC1), "010001", false}, {n_text(1, 0xC1), "010001", false},
        {n_text(11, 0xC1), "010001", false},  {n_text(128, 0xC1), "03", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(zq::precfg::rsa_peer_key_acceptable(c.n.c_str(), c.e.c_str()), c.ok) << c.n.size() << " " << c.e;
}

}  // namespace
