/*
 * Checks the conversions between bytes and text, hex first and then base64, mostly from tables of
 * cases. Output buffers are filled with a marker beforehand, so the tests can see which bytes a
 * call wrote as well as what it returned. Base64 is tested in two forms, one with plain pointers
 * and one with spans that carries the buffer size and refuses a short one.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/util_internal.h"
#include "support/param_name.h"
#include "zqmap/map_util.h"

namespace {

TEST(BytesToHex, SizeMustExceedTwiceCount) {
    const uint8_t bytes[3] = {0x0a, 0x1b, 0xff};
    char out[8];
    std::memset(out, '#', sizeof out);
    // Three bytes need 6 digits and a NUL, so 7 is the smallest size that works. With 6 the call
    // fails before it writes anything.
    EXPECT_EQ(bytes2HexStr(bytes, 3, out, 6), -1);
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(bytes2HexStr(bytes, 3, out, 7), 6);
    EXPECT_STREQ(out, "0A1BFF");
    EXPECT_EQ(out[7], '#');
    // No bytes to convert is an error here, whereas hexStr2Bytes accepts an empty text.
    EXPECT_EQ(bytes2HexStr(bytes, 0, out, 8), -1);
    EXPECT_EQ(bytes2HexStr(nullptr, 3, out, 8), -1);
    EXPECT_EQ(bytes2HexStr(bytes, 3, nullptr, 8), -1);
}

// size is the room offered for the output, not the length of the text. bytes is compared only when
// rc is 0.
struct HexCase {
    const char *text;
    int size;
    int rc;
    std::vector<uint8_t> bytes;
};
void PrintTo(const HexCase &c, std::ostream *os) {
    *os << testing::PrintToString(std::string(c.text)) << " size " << c.size << " rc " << c.rc << " bytes "
        << testing::PrintToString(c.bytes);
}

class HexParse : public testing::TestWithParam<HexCase> {};

// The output has guard bytes after `size`: a refusal writes nothing, success writes only
// the decoded bytes.
TEST_P(HexParse, Table) {
    const HexCase &c = GetParam();
    // The 4 extra bytes serve as the guard and also keep data() usable in the case of size 0.
    std::vector<uint8_t> out(static_cast<size_t>(c.size) + 4, 0xEE);
    EXPECT_EQ(hexStr2Bytes(c.text, out.data(), c.size), c.rc) << c.text;
    size_t n = c.rc == 0 ? c.bytes.size() : 0;
    for (size_t i = 0; i < n; ++i) EXPECT_EQ(out[i], c.bytes[i]) << c.text << " byte " << i;
    // After a refusal n is 0, so the check covers the whole buffer. For "0A1G" even the valid
    // first pair must not have been stored, so the text has to be checked before output begins.
    for (size_t i = n; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << c.text << " byte " << i;
}

// A single dash may stand before a pair, even the first, as in "-ff". It may not be doubled, end
// the text or split a pair. Only digits count towards the size: "0A-1B-2C" has 8 characters but
// needs 3 bytes.
INSTANTIATE_TEST_SUITE_P(
    Texts, HexParse,
    testing::Values(HexCase{"0a1B", 2, 0, {0x0a, 0x1b}}, HexCase{"0a1B", 4, 0, {0x0a, 0x1b}},
                    HexCase{"0A-1B-2C", 3, 0, {0x0a, 0x1b, 0x2c}},  // dashes not counted
                    HexCase{"-ff", 1, 0, {0xff}}, HexCase{"", 0, 0, {}},
                    HexCase{"0A-1B-2C", 2, -1, {}},  // three bytes do not fit in two
                    HexCase{"0a1B", 1, -1, {}}, HexCase{"0A1", 2, -1, {}},  // odd count
                    HexCase{"0A-1", 2, -1, {}}, HexCase{"0A1G", 2, -1, {}},  // bad second digit
                    HexCase{"G0", 1, -1, {}}, HexCase{"0a 1b", 2, -1, {}},
                    HexCase{"0A--1B", 2, -1, {}}, HexCase{"0A-", 1, -1, {}},
                    HexCase{"0-A1B", 2, -1, {}}),
    [](const testing::TestParamInfo<HexCase> &i) {
        // The same text occurs with several sizes, so the size goes into the test name to tell
        // them apart.
        return zqtest::case_name(i.index, i.param.text) + "_in" + std::to_string(i.param.size);
    });

TEST(HexParse, NullArguments) {
    uint8_t out[2];
    EXPECT_EQ(hexStr2Bytes(nullptr, out, 2), -1);
    EXPECT_EQ(hexStr2Bytes("0a", nullptr, 2), -1);
}

TEST(Base64, AlphabetIsTheStandardOne) {
    EXPECT_STREQ(base64char, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

struct B64Vector {
    const char *plain;
    const char *coded;
};
void PrintTo(const B64Vector &v, std::ostream *os) { *os << '"' << v.plain << "\" as \"" << v.coded << '"'; }

class Base64Vectors : public testing::TestWithParam<B64Vector> {};

TEST_P(Base64Vectors, EncodeAndDecode) {
    const B64Vector &v = GetParam();
    const auto *in = reinterpret_cast<const uint8_t *>(v.plain);
    const int len = static_cast<int>(std::strlen(v.plain));
    // Exactly the size the helper reports, with no room to spare, so the encoded text and its NUL
    // have to fit in it.
    std::string out(zq::base64_encoded_size(static_cast<size_t>(len)), '#');
    EXPECT_EQ(base64_encode(in, out.data(), len), out.data());
    EXPECT_STREQ(out.c_str(), v.coded);
    // One byte more than the coded text, which leaves a marker byte after the decoded data even
    // for the empty vector, where index 0 is checked.
    std::vector<uint8_t> back(std::strlen(v.coded) + 1, 0xEE);
    ASSERT_EQ(base64_decode(v.coded, back.data()), len);
    EXPECT_EQ(std::memcmp(back.data(), in, static_cast<size_t>(len)), 0);
    EXPECT_EQ(back[static_cast<size_t>(len)], 0xEE) << "no NUL is added";
}

INSTANTIATE_TEST_SUITE_P(Rfc, Base64Vectors,
                         testing::Values(B64Vector{"", ""}, B64Vector{"f", "Zg=="},
                                         B64Vector{"fo", "Zm8="}, B64Vector{"foo", "Zm9v"},
                                         B64Vector{"foob", "Zm9vYg=="},
                                         B64Vector{"fooba", "Zm9vYmE="},
                                         B64Vector{"foobar", "Zm9vYmFy"}),
                         [](const testing::TestParamInfo<B64Vector> &i) { return zqtest::case_name(i.index, i.param.plain); });

TEST(Base64, RoundTripOfAllByteValues) {
    std::vector<uint8_t> in(256);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(255 - i);
    // The lengths are 0, 37, 74 and so on up to 222. As 37 leaves 1 when divided by 3, they go
    // through all three remainders, and so through each form of padding.
    for (size_t len = 0; len <= in.size(); len += 37) {
        std::string coded(zq::base64_encoded_size(len), '#');
        ASSERT_NE(zq::base64_encode(std::span(in.data(), len), coded), nullptr);
        // '#' is not in the alphabet, so one left over would mean that the reported size is larger
        // than what gets written.
        EXPECT_EQ(coded.find('#'), std::string::npos);
        // Exactly as long as the data: the sized decoder must not ask for spare room.
        std::vector<uint8_t> back(len);
        ASSERT_EQ(zq::base64_decode(coded.c_str(), back), static_cast<int>(len));
        EXPECT_TRUE(std::equal(back.begin(), back.end(), in.begin()));
    }
}

TEST(Base64, FillEndsTheConversion) {
    uint8_t out[8];
    EXPECT_EQ(base64_decode("Zm8=", out), 2);
    EXPECT_EQ(base64_decode("Zg==", out), 1);
    EXPECT_EQ(base64_decode("Zg==Zm9v", out), 1);  // nothing after the fill is read
    EXPECT_EQ(base64_decode("Zm8=Zm9v", out), 2);
}

// Each text sits in a heap block of exactly its size, so a read past the NUL shows
// under the sanitizer.
TEST(Base64, ShortGroupsStopAtTheNul) {
    struct Case {
        const char *text;
        int bytes;
    };
    // Each character carries 6 bits and only whole bytes come out: 6 characters make 36 bits and 4
    // bytes, 5 make 30 bits and 3 bytes, and a single one makes none.
    for (const Case &c : {Case{"Zm9vYg", 4}, Case{"Zm9vY", 3}, Case{"Zm9", 2}, Case{"Zm", 1},
                          Case{"Z", 0}, Case{"Zm9vYm", 4}, Case{"Zm9vYmE", 5}}) {
        const size_t n = std::strlen(c.text) + 1;
        std::unique_ptr<char[]> exact(new char[n]);
        std::memcpy(exact.get(), c.text, n);
        uint8_t out[8];
        EXPECT_EQ(base64_decode(exact.get(), out), c.bytes) << c.text;
        if (c.bytes > 0) {
            // Each text encodes a beginning of "fooba", so one constant serves for all the cases.
            EXPECT_EQ(std::memcmp(out, "fooba", static_cast<size_t>(c.bytes)), 0);
        }
    }
}

TEST(Base64, SizedFormsRefuseShortBuffers) {
    const uint8_t in[4] = {1, 2, 3, 4};
    char coded[9];
    // Four bytes become 8 characters and a NUL, so 8 is one too few, while the whole array of 9 is
    // enough.
    EXPECT_EQ(zq::base64_encode(in, std::span<char>(coded, 8)), nullptr);
    EXPECT_EQ(zq::base64_encode(in, coded), coded);
    uint8_t out[4];
    // The text decodes to 4 bytes. The span form returns -1 for room of 3 and does not hand back a
    // shortened result.
    EXPECT_EQ(zq::base64_decode(coded, std::span<uint8_t>(out, 3)), -1);
    EXPECT_EQ(zq::base64_decode(coded, out), 4);
    EXPECT_EQ(base64_encode(nullptr, coded, 1), nullptr);
    EXPECT_EQ(base64_decode(nullptr, out), -1);
}

}  // namespace
