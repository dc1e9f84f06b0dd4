/*
 * Exercises the intrusive ring list, then two small helpers: media type names and a length-limited
 * strlen. The list tests share a fixture with two empty heads and six items valued 0 to 5, which
 * they link by hand. After each change they read a ring back as a vector of values, and that
 * reader also walks it in reverse, so a broken prev link fails a test even when the forward order
 * is right. Counts are checked apart from the links, because splicing changes links only.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/dlist.h"
#include "core/util_internal.h"

namespace {

struct Item {
    dlist_node link;  // first, as every node begins with its pair
    int value;
};

std::vector<int> values(const dlist_head &head) {
    std::vector<int> out;
    // The walk ends on the sentinel inside the head, so an empty ring gives an empty vector. The
    // cast to Item holds only while link is the first member and so shares the item's address.
    for (const dlist_node *n = head.list.next; n != &head.list; n = n->next)
        out.push_back(reinterpret_cast<const Item *>(n)->value);
    // the ring must read the same backwards
    std::vector<int> back;
    // Visits the last node first and inserts at the front: 0 1 2 is met as 2, 1, 0 and ends up as
    // 0 1 2 again.
    for (const dlist_node *n = head.list.prev; n != &head.list; n = n->prev)
        back.insert(back.begin(), reinterpret_cast<const Item *>(n)->value);
    EXPECT_EQ(out, back);
    return out;
}

class DList : public testing::Test {
protected:
    void SetUp() override {
        dlist_init(&a);
        dlist_init(&b);
        for (int i = 0; i < 6; ++i) items[i].value = i;
    }
    dlist_head a, b;
    Item items[6];
};

TEST_F(DList, InitAppendRemove) {
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.list.next, &a.list);
    EXPECT_EQ(a.list.prev, &a.list);
    for (int i = 0; i < 3; ++i) dlist_append(&a, &items[i].link);
    EXPECT_EQ(a.count, 3u);
    EXPECT_EQ(values(a), (std::vector<int>{0, 1, 2}));
    // Saved before the removal to show that the removed node keeps its own two pointers; only its
    // neighbours are relinked.
    dlist_node *next = items[1].link.next, *prev = items[1].link.prev;
    dlist_remove(&a, &items[1].link);
    EXPECT_EQ(a.count, 2u);
    EXPECT_EQ(values(a), (std::vector<int>{0, 2}));
    EXPECT_EQ(items[1].link.next, next);
    EXPECT_EQ(items[1].link.prev, prev);
}

TEST_F(DList, MoveAllFromEmptyChangesNothing) {
    dlist_append(&b, &items[0].link);
    // The source is the first argument and the destination the second.
    dlist_move_all(&a, &b);
    EXPECT_EQ(b.count, 1u);
    EXPECT_EQ(values(b), (std::vector<int>{0}));
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.list.next, &a.list);
}

TEST_F(DList, MoveAllAppendsInOrderAndResetsSource) {
    dlist_append(&b, &items[0].link);
    for (int i = 1; i < 4; ++i) dlist_append(&a, &items[i].link);
    dlist_move_all(&a, &b);
    EXPECT_EQ(b.count, 4u);
    EXPECT_EQ(values(b), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.list.next, &a.list);
    EXPECT_EQ(a.list.prev, &a.list);
}

TEST_F(DList, SpliceBeforeAPositionKeepsCountsAndSentinel) {
    for (int i = 0; i < 2; ++i) dlist_append(&b, &items[i].link);  // 0 1
    for (int i = 2; i < 4; ++i) dlist_append(&a, &items[i].link);  // 2 3
    // The splice does not touch the sentinel of a, which goes on pointing at 2 and 3 although they
    // now sit in b. A walk of a would run on into b and never meet its own sentinel, so values(a)
    // must not be called after this.
    dlist_node *first = a.list.next, *last = a.list.prev;
    dlist_splice_tail(&a.list, &items[1].link);
    EXPECT_EQ(values(b), (std::vector<int>{0, 2, 3, 1}));
    EXPECT_EQ(b.count, 2u);
    EXPECT_EQ(a.count, 2u);
    EXPECT_EQ(a.list.next, first);
    EXPECT_EQ(a.list.prev, last);
}

TEST_F(DList, SpliceOfEmptyRingLinksNothing) {
    dlist_append(&b, &items[0].link);
    // Here the position is the sentinel of b, which means the end of the list. The sentinel of the
    // empty a must not be linked in as if it were an item.
    dlist_splice_tail(&a.list, &b.list);
    EXPECT_EQ(values(b), (std::vector<int>{0}));
}

TEST(MediaType, Names) {
    struct Case {
        uint16_t code;
        const char *name;
    };
    // Codes one past a run of known ones, 0x0002 and 0x0109, must give the fallback name just as
    // 0xFFFF does.
    for (const Case &c : {Case{0x0000, "Eth"}, Case{0x0001, "Eth"}, Case{0x0100, "Wi-Fi 11b"},
                          Case{0x0101, "Wi-Fi 11g"}, Case{0x0102, "Wi-Fi 11a"},
                          Case{0x0103, "Wi-Fi 11n24"}, Case{0x0104, "Wi-Fi 11n5"},
                          Case{0x0105, "Wi-Fi 11ac"}, Case{0x0106, "Wi-Fi 11ad"},
                          Case{0x0107, "Wi-Fi 11af"}, Case{0x0108, "Wi-Fi 11ax"},
                          Case{0x0200, "PLC"}, Case{0x0201, "PLC"}, Case{0x0300, "MoCA"},
                          Case{0x0002, "Unknown"}, Case{0x0109, "Unknown"},
                          Case{0xFFFF, "Unknown"}})
        EXPECT_STREQ(zq::media_type_to_str(c.code), c.name) << c.code;
}

TEST(BoundedStrlen, NulWithinMaxPlusOne) {
    // The NUL may sit at index max at the latest. In "abc" it is at index 3, so a max of 3 finds
    // it, while a max of 2 covers indexes 0 to 2 and gives -1.
    EXPECT_EQ(zq::bounded_strlen("abc", 3), 3);
    EXPECT_EQ(zq::bounded_strlen("abc", 5), 3);
    EXPECT_EQ(zq::bounded_strlen("abc", 2), -1);
    // A max of 0 still allows one byte to be read, so the empty string has length 0 and is not a
    // failure.
    EXPECT_EQ(zq::bounded_strlen("", 0), 0);
    EXPECT_EQ(zq::bounded_strlen(nullptr, 4), -1);
    EXPECT_EQ(zq::bounded_strlen("abc", -1), -1);
    const char unterminated[4] = {'a', 'b', 'c', 'd'};  // read no further than max + 1
    EXPECT_EQ(zq::bounded_strlen(unterminated, 3), -1);
}

}  // namespace
