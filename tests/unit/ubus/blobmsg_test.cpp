// The bench's libubox blob buffers: the bytes a router's libubox would hold, nesting across
// buffer growth, parsing against a policy, and JSON both ways.
#include <gtest/gtest.h>

extern "C" {
#include <libubox/blobmsg_json.h>
}

#include <cstdlib>
#include <string>
#include <vector>

#include "recording_reply.h"
#include "unit/ubus/json_msg.h"

namespace {

struct Buf {
    blob_buf b{};
    Buf() { blob_buf_init(&b, 0); }
    ~Buf() { blob_buf_free(&b); }
    std::vector<uint8_t> bytes() const {
        auto *p = reinterpret_cast<const uint8_t *>(b.head);
        return {p, p + blob_pad_len(b.head)};
    }
};

}  // namespace

TEST(Blobmsg, BytesOfAMessage) {
    Buf m;
    blobmsg_add_u32(&m.b, "ret", static_cast<uint32_t>(-1));
    void *arr = blobmsg_open_array(&m.b, "a");
    blobmsg_add_string(&m.b, nullptr, "x");
    blobmsg_close_array(&m.b, arr);
    const std::vector<uint8_t> want = {
        0x00, 0x00, 0x00, 0x28,                                      // head, 40 bytes
        0x85, 0x00, 0x00, 0x10, 0x00, 0x03, 'r', 'e', 't', 0, 0, 0,  // int32 "ret"
        0xff, 0xff, 0xff, 0xff,                                      //   -1
        0x81, 0x00, 0x00, 0x14, 0x00, 0x01, 'a', 0,                  // array "a"
        0x83, 0x00, 0x00, 0x0a, 0x00, 0x00, 0, 0, 'x', 0, 0, 0,      //   string "x", padded
    };
    EXPECT_EQ(m.bytes(), want);
    EXPECT_EQ(zqtest::to_json(m.b.head), R"({"ret":-1,"a":["x"]})");
}

TEST(Blobmsg, NestingSurvivesTheBufferMoving) {
    Buf m;
    void *outer = blobmsg_open_table(&m.b, "outer");
    void *list = blobmsg_open_array(&m.b, "list");
    for (int i = 0; i < 500; ++i) blobmsg_add_u32(&m.b, nullptr, static_cast<uint32_t>(i));
    blobmsg_close_array(&m.b, list);
    blobmsg_add_u16(&m.b, "mid", 7);
    blobmsg_close_table(&m.b, outer);
    blobmsg_add_u8(&m.b, "done", 1);
    ASSERT_GT(m.b.buflen, 4000);
    blob_attr *tb[2];
    const blobmsg_policy top[2] = {{"outer", BLOBMSG_TYPE_TABLE}, {"done", BLOBMSG_TYPE_BOOL}};
    ASSERT_EQ(blobmsg_parse(top, 2, tb, blob_data(m.b.head), static_cast<unsigned>(blob_len(m.b.head))), 0);
    ASSERT_NE(tb[0], nullptr);
    ASSERT_NE(tb[1], nullptr);
    EXPECT_TRUE(blobmsg_get_bool(tb[1]));
    const blobmsg_policy inner[2] = {{"list", BLOBMSG_TYPE_ARRAY}, {"mid", BLOBMSG_TYPE_INT16}};
    blob_attr *in[2];
    ASSERT_EQ(blobmsg_parse(inner, 2, in, blobmsg_data(tb[0]), static_cast<unsigned>(blobmsg_data_len(tb[0]))), 0);
    ASSERT_NE(in[0], nullptr);
    EXPECT_EQ(blobmsg_get_u16(in[1]), 7);
    int n = 0;
    blob_attr *cur;
    size_t rem;
    blobmsg_for_each_attr(cur, in[0], rem) EXPECT_EQ(blobmsg_get_u32(cur), static_cast<uint32_t>(n++));
    EXPECT_EQ(n, 500);
}

TEST(Blobmsg, ParseTakesTheFirstOfTheRightType) {
    Buf m;
    blobmsg_add_string(&m.b, "module", "7");  // a string where an int32 is wanted: absent
    blobmsg_add_u32(&m.b, "level", 3);
    blobmsg_add_u32(&m.b, "level", 4);
    const blobmsg_policy pol[3] = {{"module", BLOBMSG_TYPE_INT32}, {"level", BLOBMSG_TYPE_INT32}, {"any", BLOBMSG_TYPE_UNSPEC}};
    blob_attr *tb[3];
    ASSERT_EQ(blobmsg_parse(pol, 3, tb, blob_data(m.b.head), static_cast<unsigned>(blob_len(m.b.head))), 0);
    EXPECT_EQ(tb[0], nullptr);
    ASSERT_NE(tb[1], nullptr);
    EXPECT_EQ(blobmsg_get_u32(tb[1]), 3u);
    EXPECT_EQ(tb[2], nullptr);

    // A string without its terminator is malformed; an attribute whose length runs past
    // the end ends the message before it; an empty message is refused.
    std::vector<uint8_t> bad = {0x83, 0x00, 0x00, 0x0c, 0x00, 0x01, 's', 0, 'a', 'b', 'c', 'd'};
    EXPECT_EQ(blobmsg_parse(pol, 3, tb, bad.data(), static_cast<unsigned>(bad.size())), -1);
    bad = {0x85, 0x00, 0x01, 0x00, 0x00, 0x01, 's', 0};
    EXPECT_EQ(blobmsg_parse(pol, 3, tb, bad.data(), static_cast<unsigned>(bad.size())), 0);
    EXPECT_EQ(tb[0], nullptr);
    EXPECT_LT(blobmsg_parse(pol, 3, tb, bad.data(), 0), 0);
}

TEST(Blobmsg, JsonBothWays) {
    Buf m;
    ASSERT_TRUE(blobmsg_add_json_from_string(&m.b, R"({"s":"t","i":5,"big":5000000000,"b":true,"o":{"a":[1,"x"]}})"));
    EXPECT_EQ(zqtest::ops_of(m.b.head),
              (std::vector<std::string>{"string s=t", "int32 i=5", "type4 big", "bool b=true", "table o {",
                                        "array a [", "int32 (none)=1", "string (none)=x", "]", "}"}));
    EXPECT_EQ(zqtest::to_json(m.b.head), R"({"s":"t","i":5,"big":5000000000,"b":true,"o":{"a":[1,"x"]}})");
    char *text = blobmsg_format_json(m.b.head, true);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), R"({"s":"t","i":5,"big":5000000000,"b":true,"o":{"a":[1,"x"]}})");
    std::free(text);
    // Only an object's members can be added.
    Buf other;
    for (const char *t : {"[1]", "3", "nope", "{"}) EXPECT_FALSE(blobmsg_add_json_from_string(&other.b, t)) << t;
    EXPECT_EQ(blob_len(other.b.head), 0u);
}
