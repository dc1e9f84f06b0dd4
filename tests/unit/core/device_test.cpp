// Vendor records: creation, reset and reuse, the growing array, removal, hop count and
// connection type.
#include <vector>

#include "core/device_hooks.h"
#include "unit/core/devrec_env.h"

namespace devrec {
namespace {

using zqhost::dm::add_1905_neighbor;
using zqhost::dm::add_device;
using zqhost::dm::add_interface;
using zqhost::dm::create_self;

// Captures must not be nested: gtest allows one stdout capture at a time, so f may not call
// init-style helpers that capture by themselves.
std::string run_captured(const std::function<void()> &f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Matches the message from the end of the log prefix to the line break, so a longer message that
// merely contains the text does not count. An empty message matches a line that has just the
// prefix.
bool has_line(const std::string &out, const std::string &msg) {
    return out.find("] " + msg + "\n") != std::string::npos;
}

class DeviceRecords : public DevrecTest {};

TEST_F(DeviceRecords, LinkResetAndReuse) {
    create_self(mac(0, 1), I5_ROLE_CONTROLLER);
    i5_dm_device_t *dev = add_device(mac(0, 2), I5_ROLE_AGENT);
    // Links both ways: the host device points at the record and the record back at the device. The
    // record is also entered in the array under its MAC, which is how it is found again later.
    ASSERT_EQ(map_device_init(dev), 0);
    device_vndr_data *rec = dev->device_vndr_data;
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->host_dev, dev);
    EXPECT_EQ(std::memcmp(rec->al_mac, dev->DeviceId, 6), 0);
    EXPECT_EQ(map_device_array_find(dev->DeviceId), rec);

    // The flag and the product name are set to show what survives a departure; the address, level,
    // connection type and band data are set to show what is reset.
    ASSERT_EQ(map_set_device_flag(dev, 0x01), 0);
    std::strcpy(rec->product_name, "ZQ-M1");
    rec->ip = 0x0A000002;
    rec->level = 1;
    rec->conn_type = 2;
    rec->band_info[1] = {1024, {1, 2, 3, 4, 5, 6}, -40};

    // The device leaves without having answered a removal: the record stays, reset.
    ASSERT_EQ(map_device_deinit(dev), 0);
    EXPECT_EQ(dev->device_vndr_data, nullptr);
    ASSERT_EQ(map_device_array_find(mac(0, 2).data()), rec);
    EXPECT_EQ(rec->host_dev, nullptr);
    // The level is reset to 255, not to 0 like the other fields.
    EXPECT_EQ(rec->level, 255);
    EXPECT_EQ(rec->conn_type, 0);
    EXPECT_EQ(rec->ip, 0u);
    EXPECT_EQ(rec->band_info[1].signal, 0);
    EXPECT_EQ(rec->band_info[1].if_mac[0], 0);
    EXPECT_EQ(rec->flags, 0x01u);
    EXPECT_STREQ(rec->product_name, "ZQ-M1");

    // It comes back as a new host record and finds its old vendor record.
    zqhost::dm::remove_device(mac(0, 2));
    dev = add_device(mac(0, 2), I5_ROLE_AGENT);
    ASSERT_EQ(map_device_init(dev), 0);
    EXPECT_EQ(dev->device_vndr_data, rec);
    EXPECT_EQ(rec->host_dev, dev);
    EXPECT_EQ(rec->flags, 0x01u);
    // Linking again does not fill in the level; it stays at the reset value.
    EXPECT_EQ(rec->level, 255);
    // Still one: the returning device took its old record and no second one was made for the same
    // MAC.
    EXPECT_EQ(g_map_device_array.count, 1u);
}

// Subsystems attach to a record through its hooks: the transport's context, and any other.
std::vector<std::string> g_hook_calls;
void note_linked(i5_dm_device_t *dev) { g_hook_calls.push_back(std::string("linked ") + (dev->device_vndr_data ? "rec" : "-")); }
void note_unlinking(i5_dm_device_t *dev) {
    g_hook_calls.push_back(std::string("unlinking ") + (dev->device_vndr_data ? "rec" : "-"));
}

TEST_F(DeviceRecords, HooksFollowTheRecordsLinks) {
    static const map_device_hook hook{note_linked, note_unlinking};
    // Static, so that repeating the test in one process registers the hook once; a second
    // registration would double each entry in g_hook_calls.
    static const bool added = map_device_hook_add(&hook);
    ASSERT_TRUE(added);
    EXPECT_FALSE(map_device_hook_add(nullptr));
    // The hook stays registered after the test, so calls made in between must be dropped before
    // counting starts.
    g_hook_calls.clear();
    create_self(mac(0, 1), I5_ROLE_CONTROLLER);
    i5_dm_device_t *dev = add_device(mac(0, 2), I5_ROLE_AGENT);
    ASSERT_EQ(map_device_init(dev), 0);
    EXPECT_NE(zqvdmp_ctx_of(dev), nullptr);
    device_vndr_data *rec = dev->device_vndr_data;
    ASSERT_EQ(map_device_deinit(dev), 0);
    // The context goes with the link while the record itself stays, and the next init brings a
    // context back.
    EXPECT_EQ(rec->zqvdmp_ctx, nullptr);
    ASSERT_EQ(map_device_init(dev), 0);
    EXPECT_NE(zqvdmp_ctx_of(dev), nullptr);
    ASSERT_EQ(map_dev_info_find_and_del(dev->DeviceId), 0);
    // The four calls come from init, deinit, init and the deletion. Deleting a linked record runs
    // the unlinking hook too, so a subsystem can let go before the memory is freed.
    EXPECT_EQ(g_hook_calls, (std::vector<std::string>{"linked rec", "unlinking rec", "linked rec", "unlinking rec"}));
}

TEST_F(DeviceRecords, ArrayGrowsBy32AndAcknowledgedRemovalFreesTheRecord) {
    create_self(mac(0, 1), I5_ROLE_CONTROLLER);
    std::vector<i5_dm_device_t *> devs;
    // The first device brings the capacity to 32 and the 32nd, i = 31, still fits; the 33rd makes
    // it 64.
    for (uint8_t i = 0; i < 33; ++i) {
        devs.push_back(add_device(mac(1, i), I5_ROLE_AGENT));
        ASSERT_EQ(map_device_init(devs.back()), 0);
        if (i == 0 || i == 31) {
            EXPECT_EQ(g_map_device_array.capacity, 32u);
        }
    }
    EXPECT_EQ(g_map_device_array.capacity, 64u);
    EXPECT_EQ(g_map_device_array.count, 33u);

    // The middle one answered a removal: it leaves the array, the others keep their order.
    device_vndr_data *before = devs[15]->device_vndr_data;
    device_vndr_data *after = devs[17]->device_vndr_data;
    // This flag decides what deinit does: with it the record is freed and leaves the array,
    // without it the record is reset and kept for a return.
    ASSERT_EQ(map_set_device_flag(devs[16], MAP_DEV_FLAG_REMOVE_RSP_RCVED), 0);
    ASSERT_EQ(map_device_deinit(devs[16]), 0);
    EXPECT_EQ(map_device_array_find(mac(1, 16).data()), nullptr);
    EXPECT_EQ(g_map_device_array.count, 32u);
    EXPECT_EQ(g_map_device_array.records[15], before);
    // The record from index 17 has moved down to 16, so an index is not a lasting handle to a
    // record; the pointer still is.
    EXPECT_EQ(g_map_device_array.records[16], after);
    // With 32 records left, the slot behind the last one must be cleared, or it would still hold a
    // second pointer to a record that has moved down.
    EXPECT_EQ(g_map_device_array.records[32], nullptr);
    EXPECT_EQ(g_map_device_array.capacity, 64u);
}

TEST_F(DeviceRecords, BadInputsAndFlags) {
    std::string out = run_captured([] {
        EXPECT_EQ(map_device_init(nullptr), -1);
        EXPECT_EQ(map_device_deinit(nullptr), -1);
    });
    EXPECT_TRUE(has_line(out, "Err of input"));
    EXPECT_EQ(map_device_array_find(nullptr), nullptr);

    i5_dm_device_t *dev = add_device(mac(0, 2), I5_ROLE_AGENT);
    EXPECT_EQ(map_device_deinit(dev), 0);  // never had a record
    out = run_captured([dev] {
        EXPECT_EQ(map_set_device_flag(nullptr, 1), -1);
        // The device exists but was never given a record, so there is nowhere to store the flag.
        // Both failures return -1 and differ just in their log line.
        EXPECT_EQ(map_set_device_flag(dev, 1), -1);
    });
    EXPECT_TRUE(has_line(out, "device id NULL"));
    EXPECT_TRUE(has_line(out, "device not init"));
    EXPECT_TRUE(has_line(out, ""));  // the empty line of every call
}

TEST_F(DeviceRecords, FindAndDelete) {
    create_self(mac(0, 1), I5_ROLE_CONTROLLER);
    // One record is still linked to its host device, the other has been unlinked. Deletion works
    // by MAC and must handle both.
    i5_dm_device_t *linked = add_device(mac(0, 2), I5_ROLE_AGENT);
    i5_dm_device_t *gone = add_device(mac(0, 3), I5_ROLE_AGENT);
    ASSERT_EQ(map_device_init(linked), 0);
    ASSERT_EQ(map_device_init(gone), 0);
    ASSERT_EQ(map_device_deinit(gone), 0);

    // -2 means that nothing was found, and a null address is treated the same way.
    EXPECT_EQ(map_dev_info_find_and_del(mac(0, 9).data()), -2);
    EXPECT_EQ(map_dev_info_find_and_del(nullptr), -2);
    EXPECT_EQ(map_dev_info_find_and_del(mac(0, 2).data()), 0);
    EXPECT_EQ(linked->device_vndr_data, nullptr);  // the host no longer points at freed memory
    EXPECT_EQ(map_dev_info_find_and_del(mac(0, 3).data()), 0);
    EXPECT_EQ(map_device_array_find(mac(0, 2).data()), nullptr);
    EXPECT_EQ(map_device_array_find(mac(0, 3).data()), nullptr);
    EXPECT_EQ(g_map_device_array.count, 0u);
    // A later removal by the host finds no record and does nothing.
    EXPECT_EQ(map_device_deinit(linked), 0);
}

// A second start frees the storage and the unlinked records (ASan reports a leak
// otherwise); records the host still points at stay usable and are taken back.
TEST_F(DeviceRecords, SecondMapInitFreesUnlinkedRecordsOnly) {
    create_self(mac(0, 1), I5_ROLE_AGENT);
    i5_dm_device_t *kept = add_device(mac(0, 2), I5_ROLE_CONTROLLER);
    i5_dm_device_t *other = add_device(mac(0, 3), I5_ROLE_AGENT);
    i5_dm_device_t *gone = add_device(mac(0, 4), I5_ROLE_AGENT);
    i5_dm_device_t *self = i5DmGetSelfDevice();
    // Four records are made, and the one for gone is then unlinked. That leaves three that the
    // host still points at and one that just the array knows.
    for (auto *d : {self, kept, other, gone}) ASSERT_EQ(map_device_init(d), 0);
    ASSERT_EQ(map_set_device_flag(kept, 0x02), 0);
    ASSERT_EQ(map_device_deinit(gone), 0);
    device_vndr_data *kept_rec = kept->device_vndr_data;

    std::string out = run_captured([] { EXPECT_EQ(map_init("agent", nullptr), 0); });
    // The array is gone completely, but the linked records are not: from here on they are
    // reachable through their host devices alone.
    EXPECT_EQ(g_map_device_array.records, nullptr);
    EXPECT_EQ(g_map_device_array.count, 0u);
    EXPECT_EQ(g_map_device_array.capacity, 0u);
    ASSERT_EQ(kept->device_vndr_data, kept_rec);
    EXPECT_EQ(kept_rec->flags, 0x02u);

    // The device still carries its record, so init enters that one in the new array instead of
    // making another, and its flags are kept.
    ASSERT_EQ(map_device_init(kept), 0);
    EXPECT_EQ(kept->device_vndr_data, kept_rec);
    EXPECT_EQ(map_device_array_find(mac(0, 2).data()), kept_rec);
    EXPECT_EQ(kept_rec->flags, 0x02u);
    // Records that nothing can find again are freed when their device leaves.
    EXPECT_EQ(map_device_deinit(other), 0);
    EXPECT_EQ(other->device_vndr_data, nullptr);
    EXPECT_EQ(map_device_deinit(self), 0);
    // Just kept is in the new array. The departures of other and self must not have added or
    // removed anything.
    EXPECT_EQ(g_map_device_array.count, 1u);
}

// A chain controller <- d1 <- ... <- d9.
TEST_F(DeviceRecords, HopCount) {
    i5_dm_device_t *ctrl = create_self(mac(0, 1), I5_ROLE_CONTROLLER);
    // The controller sits at index 0, so an index in the chain is also the expected hop count.
    std::vector<i5_dm_device_t *> chain{ctrl};
    for (uint8_t i = 1; i <= 9; ++i) chain.push_back(add_device(mac(2, i), I5_ROLE_AGENT, chain.back()));
    i5_dm_device_t *loose = add_device(mac(3, 1), I5_ROLE_AGENT);

    struct Case {
        i5_dm_device_t *dev;
        int hops;
        const char *line;
    };
    // Eight hops is the largest count accepted, so chain[9] gives -1. The device without a parent
    // and the null one give -1 too. The type is written out once, as the list's element type is
    // deduced from the first entry.
    for (const Case &c : {Case{ctrl, 0, nullptr}, {chain[1], 1, nullptr}, {chain[2], 2, nullptr},
                          {chain[8], 8, nullptr}, {chain[9], -1, "hop is too large"}, {loose, -1, nullptr},
                          {nullptr, -1, nullptr}}) {
        std::string out = run_captured([&] { EXPECT_EQ(map_comput_hop(c.dev), c.hops); });
        // Checked in both directions: the line must appear for the chain that is too long and must
        // be absent for the other -1 results.
        EXPECT_EQ(has_line(out, "hop is too large"), c.line != nullptr);
    }
}

TEST_F(DeviceRecords, HopCountOnAnAgent) {
    // An agent is not the end of the chain, so as long as the data model holds no controller there
    // is nothing to count towards.
    create_self(mac(0, 1), I5_ROLE_AGENT);
    i5_dm_device_t *self = i5DmGetSelfDevice();
    std::string out = run_captured([&] { EXPECT_EQ(map_comput_hop(self), -1); });
    EXPECT_TRUE(has_line(out, "not found controller"));

    i5_dm_device_t *ctrl = add_device(mac(0, 2), I5_ROLE_CONTROLLER);
    // Linked by hand, as self existed before its parent. The count then runs from the agent up to
    // the controller, which is itself at 0.
    self->parent = ctrl;
    EXPECT_EQ(map_comput_hop(self), 1);
    EXPECT_EQ(map_comput_hop(ctrl), 0);
}

TEST_F(DeviceRecords, ConnectionType) {
    struct Nbr {
        // The entry is given the MAC mac(1, if_index). Interfaces are created with the same
        // scheme, so 9 gives an address that none of them has.
        uint8_t if_index;  // index into the parent's interfaces, 9: no such interface
        long active;
    };
    struct Ifr {
        uint16_t media;
        uint8_t band;
    };
    struct Case {
        // Names the case in failure messages, since the numbers alone would not tell which row
        // failed.
        const char *what;
        std::vector<Ifr> ifrs;
        std::vector<Nbr> nbrs;
        int code;
        const char *line;
    };
    // Band bit 1 gives code 1, bits 2 and 4 give 2, and bit 8 gives 4; Ethernet gives 7 whatever
    // the band, and 0 means undecided. With both bits of band 3 set, the lowest wins and the code
    // is 1. In the row with times 3, 9 and 4 the middle entry wins, so taking the first or the
    // last would give 1 instead of 7.
    const std::vector<Case> cases = {
        {"2.4 GHz", {{I5_MEDIA_TYPE_WIFI_N24, 1}}, {{0, 5}}, 1, nullptr},
        {"5 GHz low", {{I5_MEDIA_TYPE_WIFI_AC, 2}}, {{0, 5}}, 2, nullptr},
        {"5 GHz high", {{I5_MEDIA_TYPE_WIFI_AC, 4}}, {{0, 5}}, 2, nullptr},
        {"6 GHz", {{I5_MEDIA_TYPE_WIFI_AC, 8}}, {{0, 5}}, 4, nullptr},
        {"dual band bits: lowest wins", {{I5_MEDIA_TYPE_WIFI_AC, 3}}, {{0, 5}}, 1, nullptr},
        {"ethernet 100", {{I5_MEDIA_TYPE_ETH_100, 0}}, {{0, 5}}, 7, nullptr},
        {"ethernet 1000", {{I5_MEDIA_TYPE_ETH_1000, 0}}, {{0, 5}}, 7, nullptr},
        {"wireless without band", {{I5_MEDIA_TYPE_WIFI_AC, 0}}, {{0, 5}}, 0, nullptr},
        {"largest active time wins", {{I5_MEDIA_TYPE_WIFI_N24, 1}, {I5_MEDIA_TYPE_ETH_1000, 0}},
         {{0, 3}, {1, 9}, {0, 4}}, 7, nullptr},
        {"first of equal times", {{I5_MEDIA_TYPE_WIFI_N24, 1}, {I5_MEDIA_TYPE_ETH_1000, 0}},
         {{1, 6}, {0, 6}}, 7, nullptr},
        {"active time 0", {{I5_MEDIA_TYPE_WIFI_N24, 1}}, {{0, 0}}, 0, "not found neighbor device"},
        {"no entry", {{I5_MEDIA_TYPE_WIFI_N24, 1}}, {}, 0, "not found neighbor device"},
        {"interface unknown", {{I5_MEDIA_TYPE_WIFI_N24, 1}}, {{9, 5}}, 0, nullptr},
    };
    for (const Case &c : cases) {
        // Each case needs an empty data model, or the interfaces and neighbours of the one before
        // would take part.
        zqhost::dm::clear();
        i5_dm_device_t *parent = create_self(mac(0, 1), I5_ROLE_CONTROLLER);
        i5_dm_device_t *dev = add_device(mac(0, 2), I5_ROLE_AGENT, parent);
        for (size_t i = 0; i < c.ifrs.size(); ++i)
            add_interface(parent, mac(1, uint8_t(i)), "if" + std::to_string(i), c.ifrs[i].media, c.ifrs[i].band);
        // An entry for another device must not count.
        add_1905_neighbor(parent, mac(1, 0), mac(0, 7), mac(7, 7))->active_time = 100;
        for (const Nbr &n : c.nbrs)
            add_1905_neighbor(parent, mac(1, n.if_index), mac(0, 2), mac(2, 0))->active_time = n.active;
        std::string out = run_captured([&] { EXPECT_EQ(map_get_conn_type(dev), c.code) << c.what; });
        // A null line means that the log is not checked, not that it must be empty.
        if (c.line) {
            EXPECT_TRUE(has_line(out, c.line)) << c.what;
        }
    }
    zqhost::dm::clear();
    // No parent is given, so there are no neighbour entries to search. The result is 0 as in the
    // undecided cases, but with its own log line.
    i5_dm_device_t *orphan = add_device(mac(0, 2), I5_ROLE_AGENT);
    std::string out = run_captured([&] { EXPECT_EQ(map_get_conn_type(orphan), 0); });
    EXPECT_TRUE(has_line(out, "not found parent device"));
}

}  // namespace
}  // namespace devrec

namespace devrec {
namespace {

// A flood of spoofed AL MACs through the host's data model: each device appears, goes
// silent and is dropped. Only the records of the 256 devices that left last stay.
TEST_F(DeviceRecords, RecordsOfDevicesThatLeftAreBounded) {
    create_self(mac(0, 1), I5_ROLE_CONTROLLER);
    // Ties the hooks to the scope: a failed ASSERT leaves the test early, and the destructor still
    // removes them so that later tests do not run them.
    struct Hooks {
        Hooks() {
            // From here on, adding or removing a device in the data model runs init and deinit by
            // itself. The device made by create_self above came too early and has no record.
            zqhost::dm::set_device_hooks([](i5_dm_device_t *d) { map_device_init(d); },
                                         [](i5_dm_device_t *d) { map_device_deinit(d); });
        }
        ~Hooks() { zqhost::dm::set_device_hooks(nullptr, nullptr); }
    } hooks;
    // One that stays in the mesh throughout is never counted.
    i5_dm_device_t *stays = zqhost::dm::add_device(mac(0, 2), I5_ROLE_AGENT);
    ASSERT_NE(stays->device_vndr_data, nullptr);
    constexpr int kFlood = 1000;
    // Spreads the number over the last two bytes so that each of the 1000 addresses differs: 999
    // is 0x03E7 and ends in 03, E7.
    auto spoofed = [](int i) { return Mac{0x02, 0x5F, 0x00, 0x00, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}; };
    for (int i = 0; i < kFlood; ++i) {
        i5_dm_device_t *d = zqhost::dm::add_device(spoofed(i), I5_ROLE_AGENT);
        ASSERT_NE(d, nullptr);
        // Serves as a mark that tells an old record from a new one. It is not the flag that makes
        // deinit free the record, so each departure leaves a record behind.
        ASSERT_EQ(map_set_device_flag(d, 0x01), 0);  // remembered while the record lives
        zqhost::dm::remove_device(spoofed(i));
    }
    EXPECT_EQ(map_device_array_unlinked_count(), kMapMaxUnlinkedRecords);
    // The one more is the linked record of the device that stays; the limit applies to unlinked
    // records alone.
    EXPECT_EQ(g_map_device_array.count, kMapMaxUnlinkedRecords + 1);
    EXPECT_NE(map_device_array_find(mac(0, 2).data()), nullptr);
    // The last 256 departures are numbers 744 to 999. 1000 - 257 = 743 is the newest one pushed
    // out and 744 the oldest one kept.
    EXPECT_EQ(map_device_array_find(spoofed(kFlood - 257).data()), nullptr);
    EXPECT_NE(map_device_array_find(spoofed(kFlood - 256).data()), nullptr);

    // A device that left recently finds its record; one beyond the cap starts afresh.
    i5_dm_device_t *recent = zqhost::dm::add_device(spoofed(kFlood - 1), I5_ROLE_AGENT);
    // The mark is still there, so number 999 got its old record back, and that record no longer
    // counts as unlinked.
    EXPECT_EQ(recent->device_vndr_data->flags, 0x01u);
    i5_dm_device_t *early = zqhost::dm::add_device(spoofed(0), I5_ROLE_AGENT);
    EXPECT_EQ(early->device_vndr_data->flags, 0u);
    // 255, as one record was linked again. The new record for number 0 is linked from the start
    // and does not change this count.
    EXPECT_EQ(map_device_array_unlinked_count(), kMapMaxUnlinkedRecords - 1);
}

}  // namespace
}  // namespace devrec
