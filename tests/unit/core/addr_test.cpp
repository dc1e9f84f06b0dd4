/*
 * Checks the conversions between addresses and their text, for MAC and IPv4, in both directions.
 * The parsers run from tables whose rows give a text and the expected outcome; the formatters and
 * the null arguments have plain tests. Outputs are filled with a marker before a refusal is
 * expected in the table tests and the sized-buffer checks, so a call that fails after writing part
 * of its result is caught too.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "core/util_internal.h"
#include "support/param_name.h"
#include "zqmap/map_util.h"

namespace {

// Every accepted MacParse row must give these six bytes, so a new accepted text has to spell this
// same address.
const uint8_t kMac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};

TEST(MacToText, ColonAndDashForms) {
    // Six pairs of digits and five separators make 17 characters; the terminator makes 18.
    char out[18];
    EXPECT_EQ(mac_num_to_str(kMac, out, 0), 0);
    EXPECT_STREQ(out, "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(mac_num_to_str(kMac, out, 1), 0);
    EXPECT_STREQ(out, "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(mac_num_to_str(nullptr, out, 0), -1);
    EXPECT_EQ(mac_num_to_str(kMac, nullptr, 0), -1);
    EXPECT_STREQ(zq::mac_text(kMac).data(), "00:1A:2B:3C:4D:5E");
}

TEST(MacToText, SizedFormRefusesShortBuffer) {
    std::array<char, 18> buf;
    buf.fill('#');
    // 17 bytes would hold the characters but not the terminator. The call must refuse rather than
    // cut the text, and leave each '#' in place.
    EXPECT_EQ(zq::mac_num_to_str(kMac, std::span<char>(buf.data(), 17), false), -1);
    for (char c : buf) EXPECT_EQ(c, '#');
}

struct MacCase {
    const char *text;
    bool ok;
};
void PrintTo(const MacCase &c, std::ostream *os) { *os << '"' << c.text << (c.ok ? "\" accepted" : "\" refused"); }

class MacParse : public testing::TestWithParam<MacCase> {};

TEST_P(MacParse, AcceptsOrRefusesWithoutWriting) {
    const MacCase &c = GetParam();
    uint8_t out[6];
    // 0xAA occurs nowhere in kMac, so even one byte stored before the refusal shows up.
    std::memset(out, 0xAA, sizeof out);
    int rc = mac_str_to_num(c.text, out);
    if (c.ok) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(std::memcmp(out, kMac, 6), 0);
    } else {
        EXPECT_EQ(rc, -1);
        for (uint8_t b : out) EXPECT_EQ(b, 0xAA) << "written on refusal";
    }
}

// The row's index leads its test name, so inserting a row renames those after it: the first is
// 0_00_1a_2b_3c_4d_5e.
INSTANTIATE_TEST_SUITE_P(
    Texts, MacParse,
    testing::Values(MacCase{"00:1a:2b:3c:4d:5e", true}, MacCase{"00-1A-2B-3C-4D-5E", true},
                    MacCase{"001A2B3C4D5E", true}, MacCase{"001a2B3c4D5e", true},
                    MacCase{"001A:2B3C:4D5E", false},     // grouped form
                    MacCase{"00:1a:2b:3c:4d:5g", false},  // non-hex digit
                    MacCase{"0g1A2B3C4D5E", false}, MacCase{"00:1a:2b:3c:4d: e", false},
                    MacCase{"001:a2b:3c:4d:5e", false},   // misplaced separator
                    MacCase{"00:1a2:b3c:4d:5e", false}, MacCase{"00.1a.2b.3c.4d.5e", false},
                    MacCase{"00:1a-2b:3c:4d:5e", false},  // mixed separators
                    MacCase{"00:1a:2b:3c:4d:5e:", false}, MacCase{"001A2B3C4D5", false},
                    MacCase{"001A2B3C4D5E0", false}, MacCase{"", false},
                    MacCase{"00:1a:2b:3c:4d:5", false}),
    [](const testing::TestParamInfo<MacCase> &i) { return zqtest::case_name(i.index, i.param.text); });

TEST(MacParse, NullArguments) {
    uint8_t out[6];
    EXPECT_EQ(mac_str_to_num(nullptr, out), -1);
    EXPECT_EQ(mac_str_to_num("001A2B3C4D5E", nullptr), -1);
}

struct IpCase {
    const char *text;
    int rc;
    uint32_t value;
};
// PrintToString quotes the text and escapes its control characters, so a row ending in a line
// break still prints on one line.
void PrintTo(const IpCase &c, std::ostream *os) {
    *os << testing::PrintToString(std::string(c.text)) << " rc " << c.rc << " value " << c.value;
}

class IpParse : public testing::TestWithParam<IpCase> {};

TEST_P(IpParse, Table) {
    const IpCase &c = GetParam();
    uint32_t out = 0xDEADBEEF;
    EXPECT_EQ(ip_str_to_int(c.text, &out), c.rc) << c.text;
    // A refused row must leave the marker, so its value column is not looked at.
    EXPECT_EQ(out, c.rc == 0 ? c.value : 0xDEADBEEF) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, IpParse,
    testing::Values(IpCase{"192.168.0.1", 0, 0xC0A80001}, IpCase{"192.168.0.1\n", 0, 0xC0A80001},
                    IpCase{"192.168.0.1\r\n", 0, 0xC0A80001}, IpCase{"0.0.0.0", 0, 0},
                    IpCase{"255.255.255.255\r\n", 0, 0xFFFFFFFF},
                    IpCase{"010.001.0.9", 0, 0x0A010009},
                    IpCase{"192.168.0", -1, 0},      // three parts
                    IpCase{"1.2.3.4.5", -1, 0},      // fifth part
                    IpCase{"1.2.3.4\n5", -1, 0},     // a part after the line end
                    IpCase{"256.1.1.1", -1, 0}, IpCase{"1.2.3.300", -1, 0},
                    IpCase{"1.2.3.4.", -1, 0}, IpCase{".1.2.3.4", -1, 0}, IpCase{"1..2.3", -1, 0},
                    IpCase{"1.2.3.-4", -1, 0}, IpCase{"a.b.c.d", -1, 0}, IpCase{"1.2.3.4 ", -1, 0},
                    IpCase{"", -1, 0}, IpCase{"\n", -1, 0}),
    [](const testing::TestParamInfo<IpCase> &i) { return zqtest::case_name(i.index, i.param.text); });

TEST(IpParse, NullArguments) {
    uint32_t v;
    EXPECT_EQ(ip_str_to_int(nullptr, &v), -1);
    EXPECT_EQ(ip_str_to_int("1.2.3.4", nullptr), -1);
}

TEST(IpToText, FormsAndBounds) {
    char out[16];
    EXPECT_EQ(ip_int_to_str(0xC0A80001, out), 0);
    EXPECT_STREQ(out, "192.168.0.1");
    EXPECT_EQ(ip_int_to_str(0xFFFFFFFF, out), 0);
    EXPECT_STREQ(out, "255.255.255.255");
    EXPECT_EQ(ip_int_to_str(1, nullptr), -1);
    std::array<char, 16> buf;
    buf.fill('#');
    // The longest address has 15 characters and needs 16 bytes with its terminator, so 15 is the
    // largest size that must still be refused.
    EXPECT_EQ(zq::ip_int_to_str(0xFFFFFFFF, std::span<char>(buf.data(), 15)), -1);
    for (char c : buf) EXPECT_EQ(c, '#');
}

}  // namespace
