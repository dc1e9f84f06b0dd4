/*
 * Checks the hex dump, the token helpers and the random filler against exact texts, pointers and
 * return codes. The token copy tests depend on call order, because the function keeps a cursor
 * between calls and a null text continues from it. The random tests steer a replacement for the C
 * library's getrandom through two globals, which leave it a plain pass-through while the piece
 * size is zero.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "zqmap/map_trace.h"
#include "zqmap/map_util.h"

// The kernel's random source as this binary sees it: tests may make it hand out at most
// g_random_pieces bytes a call, and fail the first call with EINTR.
size_t g_random_pieces = 0;
bool g_random_eintr_once = false;

// C linkage and the library's own signature let calls in this binary bind here. The raw system
// call is used because calling getrandom by name would recurse.
extern "C" ssize_t getrandom(void *buf, size_t len, unsigned int flags) {
    if (g_random_pieces) {
        // The interruption is honoured only while a piece size is set, and the flag is cleared
        // before returning so that a retry gets through.
        if (g_random_eintr_once) {
            g_random_eintr_once = false;
            errno = EINTR;
            return -1;
        }
        if (len > g_random_pieces) len = g_random_pieces;
    }
    return syscall(SYS_getrandom, buf, len, flags);
}

namespace {

std::string dump(const void *data, int length, int with_text) {
    testing::internal::CaptureStdout();
    hexdump(data, length, with_text);
    return testing::internal::GetCapturedStdout();
}

const char kData[] = "ABCDEFGHIJKLMNOP\x01qr\x7f";  // 20 bytes

TEST(Hexdump, FullAndPartialLinesWithText) {
    // The last line holds 4 bytes, so 12 are missing. Each would take 5 columns (" 0x7F"), and 60
    // blanks keep the text column aligned.
    std::string want =
        "0x0000: 0x41 0x42 0x43 0x44 0x45 0x46 0x47 0x48 0x49 0x4A 0x4B 0x4C 0x4D 0x4E 0x4F 0x50"
        "    ABCDEFGHIJKLMNOP\r\n"
        "0x0010: 0x01 0x71 0x72 0x7F" +
        std::string(12 * 5, ' ') + "    .qr.\r\n";
    EXPECT_EQ(dump(kData, 20, 1), want);
}

TEST(Hexdump, BytesOnlyWithoutText) {
    EXPECT_EQ(dump(kData + 16, 4, 0), "0x0000: 0x01 0x71 0x72 0x7F\r\n");
    EXPECT_EQ(dump(kData, 16, 0),
              "0x0000: 0x41 0x42 0x43 0x44 0x45 0x46 0x47 0x48 0x49 0x4A 0x4B 0x4C 0x4D 0x4E "
              "0x4F 0x50\r\n");
}

TEST(Hexdump, NothingForNullOrEmptyAndNoTraceTest) {
    EXPECT_EQ(dump(nullptr, 4, 1), "");
    EXPECT_EQ(dump(kData, 0, 1), "");
    EXPECT_EQ(dump(kData, -3, 1), "");
    // Level -1 silences even lines of threshold 0, yet the dump must still print: it does not
    // depend on the trace level.
    MapTraceSet(13, -1);
    EXPECT_EQ(dump(kData, 1, 0), "0x0000: 0x41\r\n");
    MapTraceSet(13, 0);
}

TEST(NextToken, SkipsTokenThenSeparators) {
    char text[] = "ab \r\n\tcd ef";
    char *p = str_next_token(text);
    // "ab" and the four separators after it take 6 characters, so "cd" starts at 6, and "ef" three
    // further on at 9.
    EXPECT_EQ(p, text + 6);
    p = str_next_token(p);
    EXPECT_EQ(p, text + 9);
    p = str_next_token(p);
    EXPECT_EQ(*p, '\0');
    // At the end of the text the same pointer comes back, not null, so a loop over tokens must
    // test the character.
    EXPECT_EQ(str_next_token(p), p);
    char lead[] = "  x";
    EXPECT_EQ(str_next_token(lead), lead + 2);
    EXPECT_EQ(str_next_token(nullptr), nullptr);
}

TEST(TokenCopy, CursorWalksTokens) {
    char text[] = " ab  cd";
    char out[8];
    // The return value is where the token starts in the text, after the leading blank, not where
    // it ends.
    EXPECT_EQ(str_token_cpy(text, out, 8), text + 1);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(str_token_cpy(nullptr, out, 8), text + 5);
    EXPECT_STREQ(out, "cd");
    EXPECT_EQ(str_token_cpy(nullptr, out, 8), nullptr);
    EXPECT_EQ(str_token_cpy(nullptr, out, 8), nullptr);
}

TEST(TokenCopy, TooLongTokenLeavesCursorOnIt) {
    char text[] = " ab  cd";
    char out[8];
    // "ab" needs 3 bytes with its terminator. A size of 2 fails without moving the cursor, so a
    // retry with more room gets the same token.
    EXPECT_EQ(str_token_cpy(text, out, 2), nullptr);
    EXPECT_EQ(str_token_cpy(nullptr, out, 3), text + 1);  // exactly size - 1 fits
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(str_token_cpy(nullptr, out, 8), text + 5);
}

TEST(TokenCopy, SeparatorsAndRestart) {
    char text[] = "\r\none\ttwo\n";
    char out[8];
    EXPECT_EQ(str_token_cpy(text, out, 8), text + 2);
    EXPECT_STREQ(out, "one");
    char other[] = "x";
    EXPECT_EQ(str_token_cpy(other, out, 8), other);  // a new text restarts the cursor
    EXPECT_STREQ(out, "x");
    EXPECT_EQ(str_token_cpy(nullptr, out, 8), nullptr);
    char blank[] = " \t ";
    EXPECT_EQ(str_token_cpy(blank, out, 8), nullptr);
}

TEST(Random, FillsAndRefusesBadArguments) {
    uint8_t a[64] = {}, b[64] = {};
    EXPECT_EQ(zq_random(a, sizeof a), 0);
    EXPECT_EQ(zq_random(b, sizeof b), 0);
    // Two 64-byte fills being equal by chance is too unlikely to matter.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
    const uint8_t zero[64] = {};
    EXPECT_NE(std::memcmp(a, zero, sizeof a), 0);
    EXPECT_EQ(zq_random(a, 0), 0);
    EXPECT_EQ(zq_random(nullptr, 4), -1);
    EXPECT_EQ(zq_random(a, -1), -1);
}

// The kernel may hand out fewer bytes than asked, or be interrupted: the rest is asked for.
TEST(Random, ShortReadsAreContinued) {
    uint8_t a[64] = {};
    // At 3 bytes a call, 64 bytes take at least 22 successful calls, after the interrupted one.
    g_random_pieces = 3;
    g_random_eintr_once = true;
    const int rc = zq_random(a, sizeof a);
    // Reset before the checks, so nothing later in the binary gets short reads.
    g_random_pieces = 0;
    EXPECT_EQ(rc, 0);
    const uint8_t zero[16] = {};
    // The tail is checked because it would still be zero had the filling stopped early.
    EXPECT_NE(std::memcmp(a + sizeof a - 16, zero, 16), 0);
}

}  // namespace
