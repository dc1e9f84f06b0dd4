// Security texts and bits, both directions, and the round trips between them.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "unit/core/lua_env.h"
#include "wifi/bss_security.h"
#include "zqmap/blanket_bss.h"

namespace {

using zq::bss::VersionLog;

TEST(BssSecurity, TextsToBits) {
    struct Case {
        const char *type, *version, *cipher;
        uint16_t auth, encrypt;  // expected, starting from 0x8000 / 0x8000
        const char *line;        // "" none
    } cases[] = {
        {"none", "wpa", "tkip", 0x0001, 0x0001, ""},
        {"psk", "auto", "auto", 0x0022, 0x000C, ""},
        {"psk", "wpa", "tkip", 0x0002, 0x0004, ""},
        {"psk", "rsn", "aes", 0x0020, 0x0008, ""},
        {"psk", "rsn", "ccmp", 0x0020, 0x0008, ""},
        {"psk", "bogus", "aes", 0x8000, 0x0008, "psk_ver:bogus not match\n"},
        {"psk", "wpa", "gcmp", 0x0002, 0x8000, "cipher:gcmp not match\n"},
        {"psk_sae", "auto", "tkip", 0x0060, 0x0008, ""},
        {"psk_sae", "sae_transition", "", 0x0060, 0x0008, ""},
        {"psk_sae", "sae_only", "", 0x0040, 0x0008, ""},
        {"psk_sae", "weird", "", 0x8000, 0x0008, "psk_ver:weird not match\n"},
        {"wep", "auto", "aes", 0x8000, 0x8000, "sectype:wep not match\n"},
        {"", "", "", 0x8000, 0x8000, "sectype: not match\n"},
    };
    MapTraceSet(13, 1);
    for (const Case &c : cases) {
        uint16_t auth = 0x8000, encrypt = 0x8000;
        std::string log = luatest::captured(
            [&] { zq::bss::texts_to_bits(c.type, c.version, c.cipher, auth, encrypt, VersionLog::psk_ver); });
        EXPECT_EQ(auth, c.auth) << c.type << "/" << c.version;
        EXPECT_EQ(encrypt, c.encrypt) << c.type << "/" << c.cipher;
        if (c.line[0]) {
            EXPECT_TRUE(luatest::has(log, c.line)) << log;
            EXPECT_TRUE(luatest::has(log, ">>[blanket_get_bssinfo,")) << log;  // the reader's name
        } else {
            EXPECT_EQ(log, "");
        }
    }
    uint16_t a = 0, e = 0;
    std::string log = luatest::captured(
        [&] { zq::bss::texts_to_bits("psk", "x", "aes", a, e, VersionLog::wpa_ver); });
    EXPECT_TRUE(luatest::has(log, "] wpa_ver:x not match\n")) << log;
    EXPECT_TRUE(luatest::has(log, ">>[blanket_get_bssinfo_v2,")) << log;
}

// Shows an absent text as "(keep)", so one string comparison covers both the value and its
// absence.
std::string opt(const std::optional<std::string> &s) { return s ? *s : "(keep)"; }

// The writers differ only in the version for SAE bits. For 0x0060 the form says sae_transition and
// the block auto; for 0x0042 the form says sae_only and the block auto. A 0x0001 in either input
// gives type none and no other text. Bits without a text, such as auth 0x0080 or encrypt 0x0010,
// leave that part out without affecting the other.
TEST(BssSecurity, BitsToTextsOfBothWriters) {
    struct Case {
        uint16_t auth, encrypt;
        const char *form_type, *form_version, *form_cipher;
        const char *block_type, *block_version, *block_cipher;
    } cases[] = {
        {0x0001, 0x0008, "none", "(keep)", "(keep)", "none", "(keep)", "(keep)"},
        {0x0022, 0x0001, "none", "(keep)", "(keep)", "none", "(keep)", "(keep)"},
        {0x0022, 0x000C, "psk", "auto", "auto", "psk", "auto", "auto"},
        {0x0002, 0x0004, "psk", "wpa", "tkip", "psk", "wpa", "tkip"},
        {0x0020, 0x0008, "psk", "rsn", "aes", "psk", "rsn", "aes"},
        {0x0060, 0x0008, "psk_sae", "sae_transition", "aes", "psk_sae", "auto", "aes"},
        {0x0040, 0x0008, "psk_sae", "sae_only", "aes", "psk_sae", "sae_only", "aes"},
        {0x0042, 0x0008, "psk_sae", "sae_only", "aes", "psk_sae", "auto", "aes"},
        {0x0080, 0x0008, "(keep)", "(keep)", "aes", "(keep)", "(keep)", "aes"},
        {0x0022, 0x0010, "psk", "auto", "(keep)", "psk", "auto", "(keep)"},
    };
    for (const Case &c : cases) {
        zq::bss::SecurityTexts f = zq::bss::bits_to_form_texts(c.auth, c.encrypt);
        zq::bss::SecurityTexts b = zq::bss::bits_to_block_texts(c.auth, c.encrypt);
        SCOPED_TRACE(testing::Message() << std::hex << c.auth << "/" << c.encrypt);
        EXPECT_EQ(opt(f.type), c.form_type);
        EXPECT_EQ(opt(f.version), c.form_version);
        EXPECT_EQ(opt(f.cipher), c.form_cipher);
        EXPECT_EQ(opt(b.type), c.block_type);
        EXPECT_EQ(opt(b.version), c.block_version);
        EXPECT_EQ(opt(b.cipher), c.block_cipher);
    }
}

// What a writer stores reads back as the same bits.
TEST(BssSecurity, RoundTrips) {
    // These are pairs that survive both writers. 0x0042 could not be here: sae_only reads back as
    // 0x0040 and auto as 0x0060.
    const uint16_t pairs[][2] = {{0x0022, 0x000C}, {0x0060, 0x0008}, {0x0040, 0x0008},
                                 {0x0002, 0x0004}, {0x0020, 0x0008}, {0x0001, 0x0001}};
    for (const auto &p : pairs) {
        for (auto *rule : {&zq::bss::bits_to_form_texts, &zq::bss::bits_to_block_texts}) {
            zq::bss::SecurityTexts t = rule(p[0], p[1]);
            uint16_t a = 0, e = 0;
            // Only the 0x0001 pair lacks these texts, and its type none ignores the "auto" put in
            // for them.
            std::string ver = t.version.value_or("auto"), ciph = t.cipher.value_or("auto");
            // The type is dereferenced unchecked, so a pair added above must have one; auth 0x0080
            // with encrypt 0x0008, for example, has none.
            zq::bss::texts_to_bits(t.type->c_str(), ver.c_str(), ciph.c_str(), a, e, VersionLog::psk_ver);
            EXPECT_EQ(a, p[0]) << *t.type << " " << ver;
            EXPECT_EQ(e, p[1]) << *t.type << " " << ciph;
        }
    }
}

}  // namespace
