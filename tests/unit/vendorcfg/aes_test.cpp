/*
 * Checks sealing and opening of vendor records with AES-128-CBC, and the building of such a
 * record, against answers that do not come from the code under test. The fixture sets up one
 * controller and one agent; its two helpers turn the pointer-style calls into values holding
 * return code, bytes and captured stdout. Encryption is compared with fixed hex or digests, while
 * decryption starts from ciphertext made by openssl_cbc. The last fixture test changes the
 * settings and then the own role, because both directions depend on them.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>

#include "vendor_env.h"

namespace {

using namespace vtest;

// High nibble first, always two digits per byte: 0x0A gives "0a", the same form as the known
// answers.
std::string hex(const uint8_t *p, size_t n) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += {d[p[i] >> 4], d[p[i] & 15]};
    return s;
}

std::string sha256(const uint8_t *p, size_t n) {
    unsigned char md[32];
    unsigned int len = 0;
    EVP_Digest(p, n, md, &len, EVP_sha256(), nullptr);
    return hex(md, len);
}

struct VendorAes : testing::Test {
    Env env{kCtrl, I5_ROLE_CONTROLLER, {{kAgent1, I5_ROLE_AGENT}}};

    // rc, ciphertext, captured log
    struct Out {
        int rc;
        // After decrypt this holds the opened record, at the full kRecordBuf size.
        Bytes cipher;
        std::string log;
    };
    Out encrypt(Bytes rec) {
        // The length is taken before rec grows, so the call sees the record's real size and not
        // the buffer's.
        zq_vendor_tlv_desc_t d{static_cast<uint16_t>(rec.size()), rec.data()};
        rec.resize(zqv::kRecordBuf, 0);  // the sender's zero-filled buffer
        // The resize may have moved the bytes, so the pointer is taken again.
        d.tlv = rec.data();
        Out o;
        o.cipher.assign(zqv::kCipherMax, 0);
        uint32_t len = 0;
        testing::internal::CaptureStdout();
        o.rc = zqv::vendor_specific_msg_aes_encrypt(&d, o.cipher.data(), &len);
        o.log = testing::internal::GetCapturedStdout();
        // A failed call leaves an empty vector, which is why the failing table row expects length
        // 0.
        o.cipher.resize(o.rc == 0 ? len : 0);
        return o;
    }
    Out decrypt(Bytes c) {
        i5_vendor_msg_t m{};
        m.data = c.data();
        m.len = static_cast<uint32_t>(c.size());
        Out o;
        // Filled with 0xAA so that a zero found later must have been written by the decrypt call.
        o.cipher.assign(zqv::kRecordBuf, 0xAA);
        testing::internal::CaptureStdout();
        o.rc = zqv::vendor_specific_msg_aes_decrypt(&m, o.cipher.data());
        o.log = testing::internal::GetCapturedStdout();
        return o;
    }
};

Bytes pattern(size_t n) {
    Bytes v(n);
    // The factor 7 is odd, so all 256 byte values occur before the sequence repeats.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
}

// Known answers of: openssl enc -aes-128-cbc -nopad -K <hex of "zqTest#Prefix-10"> -iv <hex of "0011223344556677">
TEST_F(VendorAes, EncryptOutcomes) {
    // A record is 8 bytes longer than its value, and the ciphertext is rounded up to 16-byte
    // blocks: 16 text bytes give 24, sealed as 32. A value of 1464 gives exactly 1472, the largest
    // that passes; 1465 gives 1473 and is refused.
    struct Case {
        Bytes rec;
        int rc;
        size_t len;
        std::string answer;  // hex, or sha256 of a long answer
        const char *line;
    } cases[] = {
        {record(2), 0, 16, "9a99beadd39cddd2128f64b9742b3aa9", nullptr},
        {record(3, text_bytes("0123456789abcdef")), 0, 32,
         "c15ae4038e26ee5f6e2ee51b598003e0d84d65bfe555e52278103ffe3904ec10", nullptr},
        {record(3, pattern(1464)), 0, 1472, "fbc1b945e0b04da2a200aa6656a130e47a1b8a108faf99a1865233366566d896", nullptr},
        {record(3, pattern(1465)), -1, 0, "", "Length exceed."},
    };
    for (auto &c : cases) {
        Out o = encrypt(c.rec);
        EXPECT_EQ(o.rc, c.rc) << c.rec.size();
        ASSERT_EQ(o.cipher.size(), c.len);
        // Long answers are compared by digest, which keeps the 1472-byte case to 64 digits in the
        // table.
        if (c.len > 32) EXPECT_EQ(sha256(o.cipher.data(), o.cipher.size()), c.answer);
        else EXPECT_EQ(hex(o.cipher.data(), o.cipher.size()), c.answer);
        if (c.line) {
            EXPECT_NE(o.log.find(c.line), std::string::npos) << o.log;
            EXPECT_NE(o.log.find("Failed to encrypt."), std::string::npos) << o.log;
        }
    }
}

// The key text writes the controller's MAC in lower-case hex: a MAC starting with a letter
// gives "...-1a", not "...-1A". Known answers of openssl enc -aes-128-cbc -nopad -K <hex of
// "zqTest#Prefix-1a"> -iv <hex of "0011223344556677">.
TEST(VendorAesKey, ControllerMacInLowerCaseHex) {
    const Mac letter{0xAB, 0xC0, 0, 0, 0, 0x01};
    Env env{letter, I5_ROLE_CONTROLLER, {{kAgent1, I5_ROLE_AGENT}}};
    Bytes rec(zqv::kRecordBuf, 0);
    rec[0] = 2;
    zq_vendor_tlv_desc_t d{16, rec.data()};
    Bytes cipher(zqv::kCipherMax, 0);
    uint32_t len = 0;
    ASSERT_EQ(zqv::vendor_specific_msg_aes_encrypt(&d, cipher.data(), &len), 0);
    EXPECT_EQ(hex(cipher.data(), len), "7cfe7fb3e1a6bbdfc72a79ac61308abe");
    // And a record sealed that way opens.
    Bytes sealed{0x7c, 0xfe, 0x7f, 0xb3, 0xe1, 0xa6, 0xbb, 0xdf, 0xc7, 0x2a, 0x79, 0xac, 0x61, 0x30, 0x8a, 0xbe};
    i5_vendor_msg_t m{};
    m.data = sealed.data();
    m.len = 16;
    Bytes out(zqv::kRecordBuf, 0xAA);
    ASSERT_EQ(zqv::vendor_specific_msg_aes_decrypt(&m, out.data()), 0);
    EXPECT_EQ(out[0], 2);
    // The zeros must reach the end of the buffer, well past the 16 bytes that were sealed.
    EXPECT_TRUE(std::all_of(out.begin() + 1, out.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(VendorAes, DecryptOutcomes) {
    // The rows sit on the limits: 15 is one less than a block, 1482 is the longest input accepted
    // and 1483 the first refused. The absent text shows that 1483 fails for another reason than 15
    // does.
    struct Case {
        size_t len;
        int rc;
        const char *line;
        const char *absent;
    } cases[] = {
        {15, -1, "input len too short:15,it maybe some error", nullptr},
        {1483, -1, "Failed to decrypt.", "input len too short"},
        {16, 0, nullptr, nullptr},
        {20, 0, nullptr, nullptr},
        {1482, 0, nullptr, nullptr},
    };
    for (auto &c : cases) {
        Bytes plain = pattern(c.len);
        Bytes cipher = openssl_cbc(Bytes(plain.begin(), plain.begin() + c.len / 16 * 16), kCtrl, true);
        // Appends the plain tail after the sealed blocks. For 20 bytes that is 16 sealed and 4 raw
        // ones; the raw ones are not zero, so zeros in the output prove they were not copied
        // through.
        cipher.insert(cipher.end(), plain.begin() + static_cast<long>(cipher.size()), plain.end());
        ASSERT_EQ(cipher.size(), c.len);
        Out o = decrypt(cipher);
        EXPECT_EQ(o.rc, c.rc) << c.len;
        if (c.line) {
            EXPECT_NE(o.log.find(c.line), std::string::npos) << o.log;
        }
        if (c.absent) {
            EXPECT_EQ(o.log.find(c.absent), std::string::npos) << o.log;
        }
        if (c.rc != 0) continue;
        // The whole blocks decrypt; a trailing partial block reads as zeros, and so does the rest.
        size_t whole = c.len / 16 * 16;
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + static_cast<long>(whole), o.cipher.begin())) << c.len;
        for (size_t i = whole; i < o.cipher.size(); ++i) ASSERT_EQ(o.cipher[i], 0) << c.len << " at " << i;
    }
}

TEST_F(VendorAes, NeitherWayWithoutControllerOrSettings) {
    Bytes rec = record(2);
    env.settings("vendor.key_prefix=short\nvendor.iv=" + std::string(kIvText) + "\n");
    Out o = encrypt(rec);
    EXPECT_EQ(o.rc, -1);
    // The prefix is part of the key, so its value must stay out of the log.
    EXPECT_EQ(o.log.find("short"), std::string::npos);
    EXPECT_EQ(decrypt(openssl_cbc(rec, kCtrl, true)).rc, -1);
    // Logged once, not on every message.
    EXPECT_EQ(encrypt(rec).log.find("vendor.key_prefix"), std::string::npos);

    // The same record now seals, so the failures above came from the settings alone.
    env.settings(std::string("vendor.key_prefix=") + kPrefix + "\nvendor.iv=" + kIvText + "\n");
    EXPECT_EQ(encrypt(rec).rc, 0);
    i5DmGetSelfDevice()->flags = I5_ROLE_AGENT;  // and no other controller is known
    o = encrypt(rec);
    EXPECT_EQ(o.rc, -1);
    EXPECT_NE(o.log.find("controller is NULL!"), std::string::npos);
    EXPECT_EQ(decrypt(openssl_cbc(rec, kCtrl, true)).rc, -1);
}

TEST(VendorRecord, Table) {
    // Exactly 4096 bytes: the 4097 row has to be refused on its length, before the value is read.
    uint8_t value[4096];
    for (size_t i = 0; i < sizeof value; ++i) value[i] = static_cast<uint8_t>(i);
    // Pointer and length must agree: null with 0 is a valid empty value, while null with 4, or a
    // real pointer with 0, is refused.
    struct Case {
        bool record, desc;
        const uint8_t *value;
        uint32_t len;
        int rc;
    } cases[] = {
        {false, true, value, 4, -1}, {true, false, value, 4, -1},  {true, true, nullptr, 4, -1},
        {true, true, value, 0, -1},  {true, true, value, 4097, -1}, {true, true, nullptr, 0, 0},
        {true, true, value, 6, 0},   {true, true, value, 4096, 0},
    };
    for (auto &c : cases) {
        Bytes buf(zqv::kRecordBuf, 0);
        buf[1] = 0x11, buf[2] = 0x22, buf[3] = 0x33;  // left as the caller set them
        // Starts with values no good call would leave, so the checks below see real writes.
        zq_vendor_tlv_desc_t d{0xFFFF, nullptr};
        int rc = covertZqTlvToVendorMsg(5, 1, c.len, c.value, c.record ? buf.data() : nullptr, c.desc ? &d : nullptr);
        EXPECT_EQ(rc, c.rc) << c.len;
        if (rc != 0) {
            // A refused call must not have written the type byte.
            EXPECT_EQ(buf[0], 0);
            continue;
        }
        Bytes want = record(5, Bytes(value, value + c.len));
        want[1] = 0x11, want[2] = 0x22, want[3] = 0x33;
        EXPECT_TRUE(std::equal(want.begin(), want.end(), buf.begin())) << c.len;
        EXPECT_EQ(d.len, c.len + 8);
        // The descriptor points into the caller's buffer without a copy, so the buffer must
        // outlive it.
        EXPECT_EQ(d.tlv, buf.data());
    }
}

}  // namespace
