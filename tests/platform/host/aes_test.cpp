/*
 * Checks AES key setup and CBC mode against known ciphertexts, by round trips and with arguments
 * that must be refused. Each test first expands a key into a schedule and then hands that schedule
 * to the CBC calls, so the order matters. Key setup counts the key in bits and returns the number
 * of rounds, or 0 on refusal, while the CBC calls count it in bytes and return the output length,
 * or -1. Their last argument selects the padding: 0 for none, 1 for PKCS#7.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "i5_host.h"

namespace {

// Two digits make one byte, so "6bc1" gives 0x6b, 0xc1; an odd last digit is dropped silently.
std::vector<uint8_t> hex(const std::string &s) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return out;
}

const std::vector<uint8_t> kIv = hex("000102030405060708090a0b0c0d0e0f");
const std::vector<uint8_t> kPlain = hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51");

// Known CBC vectors (two blocks, no padding).
struct Vector {
    int bits;
    const char *key;
    const char *cipher;
};
const Vector kVectors[] = {
    {128, "2b7e151628aed2a6abf7158809cf4f3c", "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"},
    {256, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"},
};

TEST(HostAes, KnownVectorsWithoutPadding) {
    for (const auto &v : kVectors) {
        // AES-256 needs 4 words for each of 14 rounds plus 4 more, which is 60; AES-128 fills just
        // 44 of them.
        uint32_t rk[60] = {};
        auto key = hex(v.key);
        EXPECT_EQ(rijndaelKeySetupEnc(rk, key.data(), v.bits), v.bits == 128 ? 10 : 14);
        std::vector<uint8_t> out(64);
        ASSERT_EQ(aes_cbc_encrypt_pad(rk, v.bits / 8, kIv.data(), 32, kPlain.data(), out.data(), 0), 32);
        // Vector equality compares sizes too, so the spare room has to go first.
        out.resize(32);
        EXPECT_EQ(out, hex(v.cipher)) << v.bits;
        uint32_t dk[60] = {};
        rijndaelKeySetupDec(dk, key.data(), v.bits);
        std::vector<uint8_t> back(64);
        ASSERT_EQ(aes_cbc_decrypt_pad(dk, v.bits / 8, kIv.data(), 32, out.data(), back.data(), 0), 32);
        back.resize(32);
        EXPECT_EQ(back, kPlain);
    }
}

TEST(HostAes, Pkcs7PaddingLengthsAndRoundTrip) {
    // The pre-config use: a 32-character text key, AES-256.
    const std::string key_text = "0123456789abcdeF02:00:00:00:00:01";
    uint32_t rk[60] = {}, dk[60] = {};
    ASSERT_EQ(rijndaelKeySetupEnc(rk, key_text.data(), 256), 14);
    ASSERT_EQ(rijndaelKeySetupDec(dk, key_text.data(), 256), 14);
    const char iv_text[33] = "00112233445566778899aabbccddeeff";
    struct Case {
        // PKCS#7 adds at least one byte, so want is (len / 16 + 1) * 16: 15 gives 16, a full 16
        // gives 32, and 1161 gives 73 * 16 = 1168.
        int len, want;
    } cases[] = {{0, 16}, {1, 16}, {15, 16}, {16, 32}, {17, 32}, {1161, 1168}};
    for (const auto &c : cases) {
        std::vector<uint8_t> in(static_cast<size_t>(c.len));
        for (int i = 0; i < c.len; ++i) in[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7);
        std::vector<uint8_t> out(static_cast<size_t>(c.len) + 16);
        ASSERT_EQ(aes_cbc_encrypt_pad(rk, 32, iv_text, c.len, in.data(), out.data(), 1), c.want) << c.len;
        std::vector<uint8_t> back(static_cast<size_t>(c.want));
        ASSERT_EQ(aes_cbc_decrypt_pad(dk, 32, iv_text, c.want, out.data(), back.data(), 1), c.len);
        back.resize(static_cast<size_t>(c.len));
        EXPECT_EQ(back, in);
    }
    // The first block of a padded full block equals the unpadded vector's.
    auto key = hex(kVectors[1].key);
    // Replaces the text key's schedule in rk. CBC chains forward, so the extra padding block
    // cannot alter the first block.
    rijndaelKeySetupEnc(rk, key.data(), 256);
    std::vector<uint8_t> out(32);
    ASSERT_EQ(aes_cbc_encrypt_pad(rk, 32, kIv.data(), 16, kPlain.data(), out.data(), 1), 32);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 16), hex("f58c4c04d6e5f1ba779eabfb5f7bfbd6"));
}

TEST(HostAes, Refusals) {
    uint32_t rk[60] = {};
    const uint8_t key[32] = {1};
    EXPECT_EQ(rijndaelKeySetupEnc(rk, key, 100), 0);
    EXPECT_EQ(rijndaelKeySetupEnc(nullptr, key, 128), 0);
    // A valid schedule, so that the bad argument alone can cause the refusals below.
    rijndaelKeySetupEnc(rk, key, 256);
    uint8_t in[48] = {}, out[64] = {};
    EXPECT_EQ(aes_cbc_encrypt_pad(rk, 20, kIv.data(), 16, in, out, 1), -1);      // key length
    EXPECT_EQ(aes_cbc_encrypt_pad(rk, 32, kIv.data(), 15, in, out, 0), -1);      // unpadded partial block
    EXPECT_EQ(aes_cbc_encrypt_pad(rk, 32, kIv.data(), 16, in, out, 2), -1);      // padding mode
    EXPECT_EQ(aes_cbc_encrypt_pad(rk, 32, kIv.data(), -1, in, out, 1), -1);
    EXPECT_EQ(aes_cbc_decrypt_pad(rk, 32, kIv.data(), 17, in, out, 1), -1);      // not whole blocks
    uint8_t plain[16] = {}, ct[32] = {};
    ASSERT_EQ(aes_cbc_encrypt_pad(rk, 32, kIv.data(), 16, plain, ct, 0), 16);
    // Unpadded ciphertext of 16 zero bytes decrypts to zeros: last byte 0 is bad padding.
    EXPECT_EQ(aes_cbc_decrypt_pad(rk, 32, kIv.data(), 16, ct, out, 1), -1);
}

}  // namespace
