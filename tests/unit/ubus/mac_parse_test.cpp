/*
 * Runs map_ubus_parse_mac over one table of accepted and refused texts: six pairs of hex digits in
 * either case, with colons optional between pairs, have to give the same six bytes, while signs,
 * blanks, prefixes and short texts are refused.
 */
#include <gtest/gtest.h>

#include <array>

#include "ubus/map_ubus.h"

TEST(MacParse, Forms) {
    using Mac = std::array<uint8_t, 6>;
    const Mac want = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    struct Case {
        const char *text;
        bool ok;
    };
    const Case cases[] = {
        {"0a:1b:2c:3d:4e:5f", true},
        {"0A1B:2C3D:4E5F", true},
        {"0a1b2c3d4e5f", true},
        {"0A:1B:2C:3D:4E:5F", true},
        {"0a:1b:2c:3d:4e:5f and more", true},  // after the sixth field nothing counts
        {"0a1b2c3d4e5fzz", true},
        {"0a1b2c3d4e", false},                 // 10 digits
        {"0a1b2c3d4e5", false},                // 11 digits
        {"g0a1b2c3d4e5f", false},
        {"x0a1b2c3d4e5", false},
        {"-1-1-1-1-1-1", false},
        {"+a:+b:+c:+d:+e:+f", false},
        {" 0a:1b:2c:3d:4e:5f", false},
        {"0x0a1b2c3d4e", false},
        {"0a:1b:2c:3d:4e", false},
        {"0a:1b:2c:3d:4e:", false},
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The 9s mark the buffer, so a parser that stored bytes before finding an error, as in
        // "0a:1b:2c:3d:4e:", would be caught.
        Mac out = {9, 9, 9, 9, 9, 9};
        uint8_t *r = map_ubus_parse_mac(c.text, out.data());
        if (c.ok) {
            EXPECT_EQ(r, out.data());
            EXPECT_EQ(out, want);
        } else {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(out, (Mac{9, 9, 9, 9, 9, 9}));  // a refused text leaves nothing
        }
    }
    uint8_t out[6];
    EXPECT_EQ(map_ubus_parse_mac(nullptr, out), nullptr);
    EXPECT_EQ(map_ubus_parse_mac("0a:1b:2c:3d:4e:5f", nullptr), nullptr);
}
