/*
 * Checks the linked-list functions and the device model whose records are chained with the same
 * kind of list head. The list tests build chains of a small item type and read them back by
 * following the next pointers directly, so a misplaced append or unlink shows up as a wrong row of
 * values. The device tests create the self device first, hang devices, interfaces, BSSs and
 * neighbours from it, and expect each lookup to return the very pointer the add returned. List and
 * model both own their records: after a free, delete or cleanup an old pointer may be compared but
 * not followed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/manual_clock.h"

namespace {

using zqhost::Mac;
namespace dm = zqhost::dm;

const Mac kSelf{0x02, 0, 0, 0, 0, 1};
const Mac kCtl{0x02, 0, 0, 0, 0, 2};
const Mac kIf1{0x02, 0, 0, 0, 1, 1};
const Mac kIf2{0x02, 0, 0, 0, 1, 2};
const Mac kBss{0x02, 0, 0, 0, 2, 1};

// The link must stay the first member: the list stores plain item addresses and reads the link at
// that address, and values() casts the same pointer back to Item.
struct Item {
    i5_ll_item_t ll;
    int value;
};

std::vector<int> values(const i5_ll_item_t &head) {
    std::vector<int> out;
    for (auto *p = static_cast<Item *>(head.ll_next); p; p = static_cast<Item *>(p->ll.ll_next)) out.push_back(p->value);
    return out;
}

// Zeroed memory gives the item a null next pointer, so it is a valid end of a chain as it stands.
// It comes from calloc because the list functions free linked items; one that is on no list has to
// be freed by the test.
Item *item(int v) {
    auto *p = static_cast<Item *>(std::calloc(1, sizeof(Item)));
    p->value = v;
    return p;
}

TEST(HostList, AddAppendsFreeUnlinksCleanupEmpties) {
    i5_ll_item_t head{};
    int owner = 0;
    Item *a = item(1), *b = item(2), *c = item(3);
    ASSERT_EQ(i5LlItemAdd(&owner, &head, a), 0);
    ASSERT_EQ(i5LlItemAdd(&owner, &head, b), 0);
    ASSERT_EQ(i5LlItemAdd(&owner, &head, c), 0);
    EXPECT_EQ(values(head), (std::vector<int>{1, 2, 3}));
    // The owner has to be read before the next call, which frees b.
    EXPECT_EQ(b->ll.ll_owner, &owner);
    EXPECT_EQ(i5LlItemFree(&head, b), 0);  // middle
    EXPECT_EQ(values(head), (std::vector<int>{1, 3}));
    EXPECT_EQ(i5LlItemFree(&head, a), 0);  // first
    EXPECT_EQ(values(head), (std::vector<int>{3}));
    Item *stranger = item(9);
    EXPECT_EQ(i5LlItemFree(&head, stranger), -1);  // not on the list: not freed
    std::free(stranger);
    i5LlItemAdd(&owner, &head, item(4));
    i5DmGlistCleanup(&head);
    EXPECT_EQ(head.ll_next, nullptr);
    // A null item is refused with -1.
    EXPECT_EQ(i5LlItemAdd(&owner, nullptr, nullptr), -1);
}

// Appends go to the end the list functions keep; a list that changed under them (its last
// item freed, its head cleared or rebuilt by hand) is still appended to at its real end.
TEST(HostList, AppendFindsTheEndAfterEveryChange) {
    i5_ll_item_t head{};
    int owner = 0;
    Item *a = item(1), *b = item(2), *c = item(3);
    i5LlItemAdd(&owner, &head, a);
    i5LlItemAdd(&owner, &head, b);
    i5LlItemAdd(&owner, &head, c);
    // c was the end of the chain, so the next append has to land behind item 2 and must not write
    // through the freed c.
    i5LlItemFree(&head, c);  // the last one
    i5LlItemAdd(&owner, &head, item(4));
    EXPECT_EQ(values(head), (std::vector<int>{1, 2, 4}));
    i5LlItemFree(&head, a);  // the first one
    i5LlItemAdd(&owner, &head, item(5));
    EXPECT_EQ(values(head), (std::vector<int>{2, 4, 5}));
    i5DmGlistCleanup(&head);
    i5LlItemAdd(&owner, &head, item(6));
    EXPECT_EQ(values(head), (std::vector<int>{6}));
    // Forgotten by hand, then linked by hand.
    Item *kept = static_cast<Item *>(head.ll_next);
    // Item 6 stays alive with a null next pointer and so still looks like an end. The append must
    // go by the empty head instead, or 7 would hang from an item the head no longer reaches. No
    // list frees item 6 after this, hence the free at the end of the test.
    head.ll_next = nullptr;
    i5LlItemAdd(&owner, &head, item(7));
    EXPECT_EQ(values(head), (std::vector<int>{7}));
    Item *x = item(8), *y = item(9);
    x->ll.ll_next = y;
    // Item 7 is released before the head is overwritten, as nothing else points to it.
    i5DmGlistCleanup(&head);
    head.ll_next = x;
    i5LlItemAdd(&owner, &head, item(10));
    EXPECT_EQ(values(head), (std::vector<int>{8, 9, 10}));
    i5DmGlistCleanup(&head);
    std::free(kept);
}

// 20000 appends walk no item: the end is kept (walking from the head each time would
// step over 200 million). A list rebuilt by hand is walked once, then no more.
TEST(HostList, AppendsWalkNothingWhileTheEndIsKnown) {
    i5_ll_item_t head{};
    int owner = 0;
    // The step counter keeps running across lists and tests, so only differences between two
    // readings mean anything.
    const uint64_t before = zqhost::dm::append_steps();
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(i5LlItemAdd(&owner, &head, item(i)), 0);
    EXPECT_EQ(zqhost::dm::append_steps() - before, 0u);
    const std::vector<int> v = values(head);
    ASSERT_EQ(v.size(), 20000u);
    EXPECT_EQ(v.front(), 0);
    EXPECT_EQ(v.back(), 19999);
    i5DmGlistCleanup(&head);

    Item *x = item(1), *y = item(2);
    x->ll.ll_next = y;
    head.ll_next = x;
    const uint64_t walked = zqhost::dm::append_steps();
    // 97 appends follow the two items linked by hand, 99 in all. The first append steps over x and
    // y to find the end, the other 96 step over nothing, which gives the 2 expected below.
    for (int i = 3; i < 100; ++i) i5LlItemAdd(&owner, &head, item(i));
    EXPECT_EQ(zqhost::dm::append_steps() - walked, 2u);
    EXPECT_EQ(values(head).size(), 99u);
    i5DmGlistCleanup(&head);
}

// A head pointed at another chain by hand, while the items appended before still live and
// the last of them still ends a chain: the append goes to the end of the head's chain.
TEST(HostList, AppendAfterTheHeadWasRepointedByHand) {
    i5_ll_item_t head{};
    int owner = 0;
    Item *a = item(1), *b = item(2), *c = item(3);
    i5LlItemAdd(&owner, &head, a);
    i5LlItemAdd(&owner, &head, b);
    i5LlItemAdd(&owner, &head, c);
    Item *x = item(8), *y = item(9);
    x->ll.ll_next = y;
    head.ll_next = x;  // a, b, c are kept elsewhere
    // Appending behind c, the end from the earlier appends, would leave only 8 and 9 reachable
    // from the head.
    i5LlItemAdd(&owner, &head, item(10));
    EXPECT_EQ(values(head), (std::vector<int>{8, 9, 10}));
    EXPECT_EQ(c->ll.ll_next, nullptr) << "the old chain is left alone";
    i5DmGlistCleanup(&head);
    // The first cleanup took 8, 9 and 10; pointing the head back at a lets the second one free a,
    // b and c.
    head.ll_next = a;
    i5DmGlistCleanup(&head);
}

// Each test gets a fresh fixture and needs an empty model at its start: create_self returns null
// when a self device exists, so one left behind would break the next test.
class DmTest : public ::testing::Test {
protected:
    zqtest::ManualClock clock;
};

TEST_F(DmTest, SelfDeviceAndLookups) {
    EXPECT_EQ(i5DmGetSelfDevice(), nullptr);
    i5_dm_device_t *self = dm::create_self(kSelf, I5_ROLE_AGENT);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(dm::create_self(kSelf, I5_ROLE_AGENT), nullptr);
    i5_dm_device_t *ctl = dm::add_device(kCtl, I5_ROLE_CONTROLLER);
    self->parent = ctl;
    // A second device with a known AL MAC is refused even with another role, and the count checked
    // below stays at 2: self and the controller.
    EXPECT_EQ(dm::add_device(kCtl, 0), nullptr);
    EXPECT_EQ(i5DmGetSelfDevice(), self);
    EXPECT_EQ(std::memcmp(ieee1905_get_al_mac(), kSelf.data(), 6), 0);
    EXPECT_EQ(ieee1905_get_i5_config()->flags, I5_ROLE_AGENT);
    EXPECT_EQ(i5DmFindController(), ctl);
    EXPECT_EQ(i5DmDeviceFind(kCtl.data()), ctl);
    EXPECT_EQ(i5DmDeviceIsSelf(kSelf.data()), 1);
    EXPECT_EQ(i5DmDeviceIsSelf(kCtl.data()), 0);
    EXPECT_EQ(i5_dm_network_topology.device_list.ll_next, self);
    EXPECT_EQ(i5_dm_network_topology.DevicesNumber, 2u);

    i5_dm_interface_t *wl = dm::add_interface(self, kIf1, "wl1", I5_MEDIA_TYPE_WIFI_AC, I5_BAND_5GL);
    wl->isBsta = 1;
    dm::add_interface(self, kIf2, "eth0", I5_MEDIA_TYPE_ETH_1000, 0);
    i5_dm_bss_t *bss = dm::add_bss(wl, kBss, "mesh");
    dm::add_client(bss, Mac{1, 2, 3, 4, 5, 6});
    EXPECT_EQ(bss->ClientsNum, 1u);
    // The BSS carries the name of the interface it was added to, not the "mesh" passed in.
    EXPECT_STREQ(bss->ifname, "wl1");
    EXPECT_EQ(i5DmInterfaceFind(self, kIf2.data())->MediaType, I5_MEDIA_TYPE_ETH_1000);
    EXPECT_EQ(i5DmFindBSSFromDevice(self, kBss.data()), bss);
    EXPECT_EQ(i5DmFindBSSFromInterface(wl, kBss.data()), bss);
    EXPECT_EQ(i5DmFindbStaInterfaceFromBand(self, I5_BAND_5GL), wl);
    EXPECT_EQ(i5DmFindbStaInterfaceFromBand(self, I5_BAND_2G), nullptr);

    auto *nbr = dm::add_1905_neighbor(self, kIf1, kCtl, Mac{2, 0, 0, 0, 3, 1});
    nbr->macThroughPutCapacity = 866;
    nbr->rcpi = -40;
    dm::set_attached(nbr, 1);
    EXPECT_EQ(i5Dm1905NeighborFindByLocalInterfaceId(self, kIf1.data()), nbr);
    EXPECT_EQ(*nbr->attached & 1, 1);
    EXPECT_EQ(self->neighbor1905Number, 1u);
}

TEST_F(DmTest, InterfaceByNameUsesTheGivenLength) {
    i5_dm_device_t *self = dm::create_self(kSelf, I5_ROLE_AGENT);
    auto *wl = dm::add_interface(self, kIf1, "wl0", I5_MEDIA_TYPE_WIFI_N24, I5_BAND_2G);
    auto *wl1 = dm::add_interface(self, kIf2, "wl0.1", I5_MEDIA_TYPE_WIFI_N24, I5_BAND_2G);
    // The length decides what is compared: "wl0.1" cut to 3 finds wl0, while "wl" finds nothing
    // because a mere prefix of an interface name is no match. Zero, negative and oversized lengths
    // and a null name all give null.
    struct Case {
        const char *name;
        int len;
        i5_dm_interface_t *want;
    } cases[] = {
        {"wl0", 3, wl}, {"wl0.1", 5, wl1}, {"wl0.1", 3, wl}, {"wl", 2, nullptr}, {"wl0", 0, nullptr},
        {"wl0", -1, nullptr}, {"wl0", 300, nullptr}, {nullptr, 3, nullptr},
    };
    for (const auto &c : cases) EXPECT_EQ(i5DmFindInterfaceFromIfname(self, c.name, c.len), c.want) << c.len;
}

TEST_F(DmTest, WirelessMediaTypes) {
    EXPECT_EQ(i5DmIsInterfaceWireless(0x0000), 0);
    EXPECT_EQ(i5DmIsInterfaceWireless(0x0001), 0);
    // The 1 has to be in the high byte: 0x0105 counts as wireless, 0x0001 and 0x0200 do not.
    EXPECT_EQ(i5DmIsInterfaceWireless(0x0100), 1);
    EXPECT_EQ(i5DmIsInterfaceWireless(0x0105), 1);
    EXPECT_EQ(i5DmIsInterfaceWireless(0x0200), 0);
}

// The recorded pointers are only compared, since a device may be gone once its delete returns. The
// vector outlives a test, so it is cleared before use.
std::vector<i5_dm_device_t *> g_removed;
void on_removed(i5_dm_device_t *d) { g_removed.push_back(d); }

TEST_F(DmTest, DeleteCallsHookAndClearsChildrensParent) {
    dm::create_self(kSelf, I5_ROLE_CONTROLLER);
    auto *a = dm::add_device(kCtl, I5_ROLE_AGENT);
    auto *b = dm::add_device(Mac{2, 0, 0, 0, 0, 3}, I5_ROLE_AGENT, a);
    dm::add_interface(a, kIf1, "wl0", I5_MEDIA_TYPE_WIFI_AC, I5_BAND_5GL);
    g_removed.clear();
    dm::set_device_hooks(nullptr, on_removed);
    EXPECT_EQ(i5DmDeviceDelete(kCtl.data()), 0);
    // The hook is global state; left in place it would go on recording deletes made by later
    // tests.
    dm::set_device_hooks(nullptr, nullptr);
    EXPECT_EQ(g_removed, std::vector<i5_dm_device_t *>{a});
    EXPECT_EQ(i5DmDeviceFind(kCtl.data()), nullptr);
    // b was added with a as its parent and would otherwise keep pointing at the deleted device.
    EXPECT_EQ(b->parent, nullptr);
    EXPECT_EQ(i5DmDeviceDelete(kCtl.data()), -1);
    // Three devices less one; the failed second delete must not lower the count again.
    EXPECT_EQ(i5_dm_network_topology.DevicesNumber, 2u);
}

// Lookups by AL MAC follow every add, delete and clear; the generation tells a change.
TEST_F(DmTest, LookupFollowsAddsDeletesAndClear) {
    dm::create_self(kSelf, I5_ROLE_CONTROLLER);
    std::vector<i5_dm_device_t *> devs;
    for (uint8_t i = 0; i < 40; ++i) devs.push_back(dm::add_device(Mac{2, 0, 0, 0, 1, i}, I5_ROLE_AGENT));
    for (uint8_t i = 0; i < 40; ++i) EXPECT_EQ(i5DmDeviceFind(Mac{2, 0, 0, 0, 1, i}.data()), devs[i]);
    const uint64_t before = dm::generation();
    EXPECT_EQ(i5DmDeviceDelete(Mac{2, 0, 0, 0, 1, 7}.data()), 0);
    EXPECT_NE(dm::generation(), before);
    EXPECT_EQ(i5DmDeviceFind(Mac{2, 0, 0, 0, 1, 7}.data()), nullptr);
    EXPECT_EQ(i5DmDeviceFind(Mac{2, 0, 0, 0, 1, 8}.data()), devs[8]);
    const uint64_t removed = dm::generation();
    // A deleted AL MAC can be used again, and the lookup must then give the new record; devs[7] is
    // stale from the delete on.
    auto *again = dm::add_device(Mac{2, 0, 0, 0, 1, 7}, I5_ROLE_AGENT);
    EXPECT_NE(dm::generation(), removed);
    EXPECT_EQ(i5DmDeviceFind(Mac{2, 0, 0, 0, 1, 7}.data()), again);
    const uint64_t same = dm::generation();
    dm::add_interface(again, kIf1, "wl0", I5_MEDIA_TYPE_WIFI_AC, I5_BAND_5GL);
    EXPECT_EQ(dm::generation(), same);  // lists of a device are not the device set
    // Clearing removes the self device too, so every device pointer taken above is dead
    // afterwards.
    dm::clear();
    EXPECT_EQ(i5DmDeviceFind(Mac{2, 0, 0, 0, 1, 8}.data()), nullptr);
    EXPECT_EQ(i5DmDeviceFind(kSelf.data()), nullptr);
    EXPECT_EQ(i5DmGetSelfDevice(), nullptr);
}

}  // namespace
