/*
 * Writes a settings file into a temporary system root and checks which vendor values the loader
 * accepts, what it hands back and what it logs. The loader reads under the current system root and
 * logs a refusal once until its log state is reset. SetUp therefore installs the root, resets that
 * state and turns the trace on before a test calls it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/settings.h"
#include "zqmap/map_trace.h"
#include "core/sysroot.h"

namespace {

class VendorSettings : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/zqmap-settings.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        std::filesystem::create_directories(root_ + "/etc/zqmap");
        zq::set_sys_root(root_);
        zq::vendor_secrets_reset_log();
        MapTraceModules[MAP_TRACE_UTIL] = 1;
    }
    void TearDown() override {
        zq::reset_sys_root();
        std::filesystem::remove_all(root_);
    }
    void write(const std::string &text) { std::ofstream(root_ + "/etc/zqmap/settings") << text; }
    std::string root_;
};

TEST_F(VendorSettings, AcceptsExactFormsAndTakesTheIvAsText) {
    // The prefix is exactly 15 characters. It shows that spaces and a '#' inside a value are kept,
    // and that a CR before the newline is dropped.
    write("# c\nvendor.key_prefix=abc def#123456!\r\nvendor.iv=00112233445566778899aAbBcCdDeEfF\n");
    zq::VendorSecrets s;
    ASSERT_TRUE(zq::vendor_secrets(&s));
    EXPECT_STREQ(s.key_prefix.data(), "abc def#123456!");
    auto iv = s.iv();
    // The IV is the first 16 characters of the 32-digit text, not the 16 bytes those digits would
    // decode to.
    EXPECT_EQ(std::string(iv.begin(), iv.end()), "0011223344556677");
}

TEST_F(VendorSettings, RefusesMalformedOrMissingAndLogsOnce) {
    // After the empty file, each row breaks one rule: prefix missing, too short, too long or
    // holding a control character, then an IV with a non-hex digit or only 31 digits.
    struct Case {
        const char *text;
    } cases[] = {
        {""},
        {"vendor.iv=00112233445566778899aabbccddeeff\n"},                                  // no prefix
        {"vendor.key_prefix=short\nvendor.iv=00112233445566778899aabbccddeeff\n"},          // 5 chars
        {"vendor.key_prefix=0123456789abcdef\nvendor.iv=00112233445566778899aabbccddeeff\n"},  // 16
        {"vendor.key_prefix=0123456789abcd\x01\nvendor.iv=00112233445566778899aabbccddeeff\n"},
        {"vendor.key_prefix=0123456789abcde\nvendor.iv=00112233445566778899aabbccddeefg\n"},  // not hex
        {"vendor.key_prefix=0123456789abcde\nvendor.iv=00112233445566778899aabbccddeef\n"},   // 31
    };
    for (const auto &c : cases) {
        write(c.text);
        // The reset makes every row start as a first refusal; otherwise only the first row would
        // log anything.
        zq::vendor_secrets_reset_log();
        zq::VendorSecrets s;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(zq::vendor_secrets(&s)) << c.text;
        std::string out = testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(zq::vendor_secrets(&s)) << c.text;
        // Logged on the first refusal only, and never with the values.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.text;
        EXPECT_NE(out.find("vendor and pre-config messages off"), std::string::npos) << c.text;
        // Fragments are searched for, so a log line that leaked just part of a value would fail
        // too.
        EXPECT_EQ(out.find("0123456789abc"), std::string::npos);
        EXPECT_EQ(out.find("00112233"), std::string::npos);
    }
}

}  // namespace
