/*
 * Checks how the configuration held in g_map_info turns into the ieee1905_config_t block that the
 * 1905 stack starts from. Most tests load a JSON file with use_config, run init, and then change
 * single fields of g_map_info, so such changes have to come after init. Some go through
 * ieee1905_module_init and look at the finished block or at what the host recorded; others call
 * one map_get_ filler or lookup directly with a block they prepared. Log text is checked by
 * capturing stdout around the call. The expected names, flags and counts belong to the JSON files,
 * so an edit to base.json reaches many tests here.
 */
#include <array>
#include <memory>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "unit/core/config_env.h"
#include "zqmap/map_stack.h"

namespace cfgtest {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the whole object representation, padding included. A block compared this way must have
// been zeroed with memset first, or indeterminate padding bytes could show up as differences.
Bytes bytes_of(const ieee1905_config_t &b) {
    const auto *p = reinterpret_cast<const uint8_t *>(&b);
    return Bytes(p, p + sizeof(b));
}
void put8(Bytes &b, size_t off, uint8_t v) { b.at(off) = v; }
// The value lands in the machine's own byte order, as the struct member would hold it.
void put16(Bytes &b, size_t off, uint16_t v) {
    // The result is dropped on purpose: at() throws if the last byte to be written lies outside
    // the vector, which the memcpy below would not notice.
    b.at(off + 1);
    std::memcpy(&b[off], &v, 2);
}
void put32(Bytes &b, size_t off, uint32_t v) {
    // Same bounds check as in put16, here for the last of four bytes.
    b.at(off + 3);
    std::memcpy(&b[off], &v, 4);
}
// Writes no terminating NUL and checks only the first offset. The text has to fit its field, and
// the terminator comes from the zeros the vector was filled with.
void put_text(Bytes &b, size_t off, const char *s) { std::memcpy(&b.at(off), s, std::strlen(s)); }

// The first offset where two blocks differ, for a readable failure.
std::string first_difference(const Bytes &want, const Bytes &got) {
    // Runs to the size of want only, so got must be at least as long. The one caller passes two
    // vectors of sizeof(ieee1905_config_t) bytes.
    for (size_t i = 0; i < want.size(); ++i)
        if (want[i] != got[i])
            return "offset " + std::to_string(i) + ": want " + std::to_string(want[i]) + " got " +
                   std::to_string(got[i]);
    return "";
}

// The parts of an expected interface entry that differ from one interface to the next; what is the
// same for all is written in the loop that lays the entries out.
struct Ifr {
    const char *name;
    uint16_t media;
    uint32_t flags;
    uint32_t priv_bh;
};

using Stack = ConfigTest;

const uint8_t kHostMac[6] = {0x00, 0x0c, 0x43, 0x26, 0x60, 0x01};

// A name no machine has as an interface, so the bridge address cannot be read.
constexpr const char *kNoBridge = "zq-no-br0";

// The expected bytes are placed by numeric offset, not through the struct's members. A member that
// moves or changes size therefore fails here, where a comparison by member would follow the
// change.
TEST_F(Stack, BlockByteForByte) {
    use_config("base.json");
    ASSERT_EQ(init("controller"), 0);
    std::strcpy(g_map_info.brname, kNoBridge);
    auto block = std::make_unique<ieee1905_config_t>();
    std::memset(block.get(), 0, sizeof(*block));
    std::memcpy(block->al_mac, kHostMac, 6);  // as the host pre-fills it
    testing::internal::CaptureStdout();
    int rc = ieee1905_module_init(&g_map_info, 0, nullptr, 0xA1B2C3D4u, block.get());
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, 0);

    // Starts at zero, so each byte not set below is expected to be zero too, including padding,
    // unused entries and the tails of names.
    Bytes want(sizeof(ieee1905_config_t), 0);
    put8(want, 0, 2);                    // profile
    put8(want, 1, 0x20 | 0x40);          // sup_steer, sup_usta_nonechan
    put32(want, 4, 1);                   // multi_channel
    put32(want, 28, 0xA1B2C3D4u);        // passed through
    put32(want, 32, 1);                  // multi_ap_mode: not an agent
    for (int i = 0; i < 6; ++i) put8(want, 36 + i, kHostMac[i]);
    put8(want, 42, 1);
    put8(want, 43, 1);
    put8(want, 44, 1);                   // "wireless"
    put8(want, 53, 1);
    put32(want, 60, 5000);
    put32(want, 64, 7);
    const Ifr ifrs[] = {{"br-lan", 0x8000, 0, 0}, {"eth0", 0x9002, 0, 0}, {"ra0", 0x9001, 1, 0},
                        {"ra1", 0x9001, 9, 0},    {"ra2", 0x9001, 2, 1},  {"rax0", 0x9001, 1, 0},
                        {"rax2", 0x9001, 2, 0},   {"apcli0", 0x9001, 4, 0}, {"plc0", 0x9004, 0, 0},
                        {"tun0", 0x9008, 0, 0},   {"wlan9", 0x9001, 0, 0}};
    // The count is 11 here, and the unused entries after those stay zero.
    put8(want, 68, std::size(ifrs));
    for (size_t i = 0; i < std::size(ifrs); ++i) {
        // Entries are 48 bytes apart from offset 72. For "ra0", i is 2, so e is 168, its media
        // type sits at 200 and its flags at 204. Room for 32 entries ends at 72 + 48 * 32 = 1608,
        // where the radio count follows.
        size_t e = 72 + 48 * i;
        put_text(want, e, ifrs[i].name);
        put16(want, e + 32, ifrs[i].media);
        put32(want, e + 36, ifrs[i].flags);
        put32(want, e + 40, 1);
        put32(want, e + 44, ifrs[i].priv_bh);
    }
    put8(want, 1608, 2);
    const std::vector<std::vector<const char *>> radios = {{"ra", "ra0", "ra1", "ra2", "apcli0"},
                                                           {"rax", "rax0", "rax2"}};
    for (size_t r = 0; r < radios.size(); ++r) {
        // Radio entries are 1057 bytes apart: name at 0, count at 32, interface names from 33 in
        // steps of 32. "rax" starts at 1609 + 1057 = 2666, and its second name, "rax2", at 2666 +
        // 33 + 32 = 2731.
        size_t e = 1609 + 1057 * r;
        put_text(want, e, radios[r][0]);
        // Element 0 is the radio's own name and is not counted. "ra" gives 4, with apcli0 counted
        // among its interfaces.
        put8(want, e + 32, static_cast<uint8_t>(radios[r].size() - 1));
        for (size_t v = 1; v < radios[r].size(); ++v) put_text(want, e + 33 + 32 * (v - 1), radios[r][v]);
    }
    Bytes got = bytes_of(*block);
    EXPECT_EQ(first_difference(want, got), "");
}

TEST_F(Stack, AgentModeAndBackhaulTypes) {
    struct Case {
        const char *backhaul;
        uint8_t code;
    };
    // Only the first element names its type, which is enough to deduce the list's type for the
    // rest. "plc" and an empty type both give code 0.
    for (Case c : {Case{"wireless", 1}, {"wire", 2}, {"plc", 0}, {"", 0}}) {
        std::strcpy(g_map_info.role, "agent");
        std::strcpy(g_map_info.backhaul_type, c.backhaul);
        ieee1905_config_t block{};
        // A bit set beforehand shows that the mode is merged and not overwritten: 0x10 and the
        // agent's 2 give 0x12.
        block.multi_ap_mode = 0x10;
        map_get_adptr_config(&block);
        EXPECT_EQ(block.backhaul_type, c.code) << c.backhaul;
        EXPECT_EQ(block.multi_ap_mode, 0x12u);
        EXPECT_EQ(block.device_mode, 2);
    }
}

// An interface of this machine with a non-zero hardware address, if there is one.
std::string interface_with_mac(std::array<uint8_t, 6> *mac) {
    // The directory's order is unspecified, so which interface is found may differ between
    // machines. The address is stored for each candidate that parses, so *mac means something only
    // when a name is returned.
    for (const auto &e : std::filesystem::directory_iterator("/sys/class/net")) {
        std::ifstream in(e.path() / "address");
        std::string text;
        if (!(in >> text)) continue;
        unsigned v[6];
        if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
            continue;
        // An all-zero address, as the loopback interface has, would not show that anything was
        // copied, so such interfaces are passed over.
        bool zero = true;
        for (int i = 0; i < 6; ++i) {
            (*mac)[i] = static_cast<uint8_t>(v[i]);
            zero = zero && v[i] == 0;
        }
        // Fewer than 16 characters leaves room for the NUL within the 16 bytes Linux allows an
        // interface name; the caller copies the name with strcpy.
        if (!zero && e.path().filename().string().size() < 16) return e.path().filename().string();
    }
    return "";
}

TEST_F(Stack, BridgeMacBecomesTheAlMac) {
    std::array<uint8_t, 6> mac{};
    std::string name = interface_with_mac(&mac);
    if (name.empty()) GTEST_SKIP() << "no interface with a hardware address";
    std::strcpy(g_map_info.brname, name.c_str());
    ieee1905_config_t block{};
    // A different address goes in first, so the comparison below proves that the bridge's address
    // replaced it.
    std::memcpy(block.al_mac, kHostMac, 6);
    MapTraceSet(4, 3);
    testing::internal::CaptureStdout();
    map_get_adptr_config(&block);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::memcmp(block.al_mac, mac.data(), 6), 0);
    EXPECT_NE(out.find("] get " + name + " mac:"), std::string::npos);
}

// An unreadable bridge address is logged but is not fatal as long as the block already carries an
// address: that one is kept and the start succeeds.
TEST_F(Stack, NoBridgeMacKeepsTheHostsAlMac) {
    use_config("base.json");
    ASSERT_EQ(init("controller"), 0);
    std::strcpy(g_map_info.brname, kNoBridge);
    auto block = std::make_unique<ieee1905_config_t>();
    std::memset(block.get(), 0, sizeof(*block));
    std::memcpy(block->al_mac, kHostMac, 6);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ieee1905_module_init(&g_map_info, 0, nullptr, 0, block.get()), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::memcmp(block->al_mac, kHostMac, 6), 0);
    EXPECT_NE(out.find(std::string("] get ") + kNoBridge + " mac err"), std::string::npos);
    EXPECT_EQ(block->topo_query_retries, 7u);  // the rest is still filled
}

// The set-up matches the previous test except that al_mac stays zero. With neither a bridge
// address nor a pre-filled one, the start returns -1.
TEST_F(Stack, NoAlMacAtAllRefusesToStart) {
    use_config("base.json");
    ASSERT_EQ(init("controller"), 0);
    std::strcpy(g_map_info.brname, kNoBridge);
    auto block = std::make_unique<ieee1905_config_t>();
    std::memset(block.get(), 0, sizeof(*block));
    testing::internal::CaptureStdout();
    EXPECT_EQ(ieee1905_module_init(&g_map_info, 0, nullptr, 0, block.get()), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] no AL MAC, 1905 stack not started\n"), std::string::npos);
    // A null block is refused with the same -1.
    EXPECT_EQ(ieee1905_module_init(&g_map_info, 0, nullptr, 0, nullptr), -1);
}

// One trace mask and level with the id list they should produce. The allocated flag is separate
// from ids because an empty list can come with an array or with a null pointer.
struct MsgLevelCase {
    uint32_t mask;
    uint32_t level;
    std::vector<uint32_t> ids;
    bool allocated;
};
// GoogleTest finds this by argument-dependent lookup and uses it to print a failing case. std::dec
// is needed after the mask, since std::hex would otherwise stay in force for the level.
void PrintTo(const MsgLevelCase &c, std::ostream *os) {
    *os << "mask 0x" << std::hex << c.mask << std::dec << " level " << c.level << " ids "
        << testing::PrintToString(c.ids) << (c.allocated ? " allocated" : " none allocated");
}

// Does not derive from ConfigTest, so no configuration is loaded; each case sets the two
// g_map_info fields that it depends on.
class StackMsgLevel : public testing::TestWithParam<MsgLevelCase> {};

TEST_P(StackMsgLevel, ListFromMaskAndLevel) {
    const MsgLevelCase &c = GetParam();
    g_map_info._1905_trace_module = c.mask;
    g_map_info._1905_trace_level = c.level;
    ieee1905_msglevel_t list;
    // A non-zero fill exposes a member the function leaves unset: a null module_ids or a count of
    // 0 has to be written, not inherited.
    std::memset(&list, 0x5a, sizeof(list));
    map_get_ieee1905_msglevel(&list);
    EXPECT_EQ(list.level, c.level);
    // Has to be an ASSERT: the range built from module_ids below relies on this count and would
    // read past the array if it were too large.
    ASSERT_EQ(list.count, c.ids.size());
    EXPECT_EQ(list.module_ids != nullptr, c.allocated);
    std::vector<uint32_t> got(list.module_ids, list.module_ids + list.count);
    EXPECT_EQ(got, c.ids);
    // The caller owns the array. In the case without an allocation the pointer is null, which free
    // accepts.
    std::free(list.module_ids);
}

// Ids 0 to 21 are what a full mask yields; bits 22 to 31 add nothing.
std::vector<uint32_t> all_modules() {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < 22; ++i) v.push_back(i);
    return v;
}

// Each set bit from 0 to 21 gives its own number, so 0x5 gives 0 and 2. Bit 31 is dropped:
// 0x80200001 leaves 0 and 21, and 0x80000000 leaves an empty list that is still allocated. A zero
// mask gives the single id 22 at level 2, but no array at level 0.
INSTANTIATE_TEST_SUITE_P(Cases, StackMsgLevel,
                         testing::Values(MsgLevelCase{0x5, 3, {0, 2}, true}, MsgLevelCase{0, 2, {22}, true},
                                         MsgLevelCase{0, 0, {}, false},
                                         MsgLevelCase{0x80000000u, 1, {}, true},
                                         MsgLevelCase{0x80200001u, 0, {0, 21}, true},
                                         MsgLevelCase{0xFFFFFFFFu, 4, all_modules(), true}),
                         [](const testing::TestParamInfo<MsgLevelCase> &i) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them unique, so two cases may not share both mask
                             // and level. The longest possible name, with a ten-digit level, takes
                             // 28 characters.
                             char name[40];
                             std::snprintf(name, sizeof name, "Mask%X_Level%u", i.param.mask, i.param.level);
                             return std::string(name);
                         });

// The host receives the list; the module frees the id array right after.
TEST_F(Stack, HostGetsTheMessageLevelsAndTheBlock) {
    g_map_info._1905_trace_module = 0x5;
    g_map_info._1905_trace_level = 3;
    auto block = std::make_unique<ieee1905_config_t>();
    std::memcpy(block->al_mac, kHostMac, 6);
    ASSERT_EQ(ieee1905_module_init(&g_map_info, 0, nullptr, 7, block.get()), 0);
    const auto &rec = zqhost::init_record();
    ASSERT_TRUE(rec.called);
    EXPECT_EQ(rec.module_ids, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(rec.level, 3u);
    // The fourth argument of ieee1905_module_init reaches the host inside the block.
    EXPECT_EQ(rec.block.arg, 7u);
    EXPECT_EQ(0, std::memcmp(rec.block.al_mac, kHostMac, 6));
}

TEST_F(Stack, MsgLevelDump) {
    g_map_info._1905_trace_module = 0x5;
    g_map_info._1905_trace_level = 3;
    MapTraceSet(4, 3);
    ieee1905_msglevel_t list{};
    testing::internal::CaptureStdout();
    map_get_ieee1905_msglevel(&list);
    std::string out = testing::internal::GetCapturedStdout();
    std::free(list.module_ids);
    EXPECT_NE(out.find("] \nieee1905 msglevel:  level: 3\n  count: 2\n  module: 0 2 "), std::string::npos)
        << out;
    EXPECT_TRUE(out.ends_with("  module: 0 2 ")) << out;  // the id list ends the dump
}

// The two list headers are followed directly by their first entry.
TEST_F(Stack, ListDumpsFollowTheirHeaders) {
    use_config("base.json");
    ASSERT_EQ(init("controller"), 0);
    MapTraceSet(4, 3);
    auto block = std::make_unique<ieee1905_config_t>();
    std::memset(block.get(), 0, sizeof(*block));
    testing::internal::CaptureStdout();
    map_get_interface_config(block.get());
    map_get_radio_list_config(block.get());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] \ninterface config:  ifname: "), std::string::npos) << out;
    EXPECT_NE(out.find("] config radio list:radio name: "), std::string::npos) << out;
}

TEST_F(Stack, RadioWalkStopsAtTheFirstEmptySlot) {
    use_config("radio_24_6.json");
    ASSERT_EQ(init("controller"), 0);
    // Makes sure a later slot really is filled. Without it, a count of 1 would not show that the
    // walk stopped at the gap instead of running out of radios.
    ASSERT_STREQ(g_map_info.radio[3].name, "rw");
    auto block = std::make_unique<ieee1905_config_t>();
    std::memset(block.get(), 0, sizeof(*block));
    std::memcpy(block->al_mac, kHostMac, 6);
    testing::internal::CaptureStdout();
    ASSERT_EQ(ieee1905_module_init(&g_map_info, 0, nullptr, 0, block.get()), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(block->radio_num, 1);
    EXPECT_STREQ(block->radio[0].name, "ra");
    ASSERT_EQ(block->radio[0].vap_num, 1);
    EXPECT_STREQ(block->radio[0].vap_name[0], "ra0");
    EXPECT_EQ(block->freq_band_2g_enable, 1);
    EXPECT_EQ(block->freq_band_5g_enable, 0);
    EXPECT_EQ(block->radio[1].name[0], '\0');
}

// The incoming radio_num is where filling starts, not a value to be reset. base.json has two
// radios: from 4 both fit and the count becomes 6, from 5 only the first fits, and from 6 or 200
// nothing is added and the count stays.
TEST_F(Stack, RadioWalkCountsOnAndNeverPastSixEntries) {
    use_config("base.json");
    ASSERT_EQ(init("controller"), 0);
    struct Case {
        uint8_t found;
        uint8_t after;
    };
    for (Case c : {Case{0, 2}, {4, 6}, {5, 6}, {6, 6}, {200, 200}}) {
        auto block = std::make_unique<ieee1905_config_t>();
        std::memset(block.get(), 0, sizeof(*block));
        block->radio_num = c.found;
        map_get_radio_list_config(block.get());
        EXPECT_EQ(block->radio_num, c.after) << int(c.found);
        // The block has six radio entries, so a start of 6 or 200 has no entry to look at.
        if (c.found < 6) {
            EXPECT_STREQ(block->radio[c.found].name, "ra");
        }
    }
}

// Unlike the radio count, the interface count starts afresh: the block is filled with 0xff and
// still ends up with 2. Entries after the used ones are cleared as well, up to the last, index 31.
TEST_F(Stack, InterfaceConfigClearsOldEntries) {
    use_config("no_radio.json");
    ASSERT_EQ(init("controller"), 0);
    ieee1905_config_t block;
    std::memset(&block, 0xff, sizeof(block));
    map_get_interface_config(&block);
    EXPECT_EQ(block.ifr_num, 2);
    EXPECT_STREQ(block.ifr[1].ifname, "ra0");
    EXPECT_EQ(block.ifr[1].map_flags, 1u);
    EXPECT_EQ(block.ifr[2].ifname[0], '\0');
    EXPECT_EQ(block.ifr[31].enable, 0u);
}

TEST_F(Stack, VlanConfig) {
    use_config("base.json");
    ASSERT_EQ(init("controller"), 0);
    ieee1905_config_t block{};
    uint16_t secondary = 0;
    testing::internal::CaptureStdout();
    MapTraceSet(4, 3);
    // The secondary VLAN id comes back through the second argument, separately from the block.
    map_get_basic_common_vlan_config(&block, &secondary);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(block.flags, 2u);
    EXPECT_EQ(block.prim_vlan_id, 10);
    EXPECT_EQ(block.default_pcp, 5);
    EXPECT_EQ(block.tpid, 0x8100);
    EXPECT_EQ(secondary, 20);
    EXPECT_NE(out.find("] Primary VLAN ID[10] Secondary VLAN ID[20] Default PCP[5] Flags[2]\n\n"),
              std::string::npos);
}

TEST_F(Stack, Lookups) {
    use_config("base.json");
    ASSERT_EQ(init("controller"), 0);
    EXPECT_STREQ(map_find_interface_by_name("rax2")->name, "rax2");
    EXPECT_EQ(map_find_interface_by_name("rax1"), nullptr);  // a vap, not an interface
    EXPECT_EQ(map_find_interface_by_name(nullptr), nullptr);
    // Vif names are compared too.
    map_interface_t *eth = map_find_interface_by_name("eth0");
    ASSERT_NE(eth, nullptr);
    std::strcpy(eth->vif[0].name, "eth0.10");
    EXPECT_EQ(map_find_interface_by_name("eth0.10"), nullptr);  // vif count still 0
    eth->vif_num = 1;
    // A match on a vif name returns the interface that holds the vif.
    EXPECT_EQ(map_find_interface_by_name("eth0.10"), eth);

    EXPECT_EQ(map_find_radio_by_name("rax"), &g_map_info.radio[1]);
    EXPECT_EQ(map_find_radio_by_name("rai"), nullptr);
    // Unused radio slots have empty names too, so an empty search name must not match one of them.
    EXPECT_EQ(map_find_radio_by_name(""), nullptr);

    struct Kind {
        int slot, kind;
        const char *name;
    };
    // The kinds correspond to the flags BlockByteForByte expects for the same file: ra0 1, ra1 9,
    // ra2 2, apcli0 4. Both 8 and 9 find ra1, while 3, which no interface carries, finds ra0. A
    // kind the radio lacks, kind 0, an empty slot and an index out of range all give null.
    for (Kind k : {Kind{0, 1, "ra0"}, {0, 9, "ra1"}, {0, 8, "ra1"}, {0, 2, "ra2"}, {0, 4, "apcli0"},
                   {0, 3, "ra0"}, {1, 1, "rax0"}, {1, 8, nullptr}, {1, 4, nullptr}, {2, 1, nullptr},
                   {4, 1, nullptr}, {-1, 1, nullptr}, {0, 0, nullptr}}) {
        const char *got = map_get_interface_name(k.slot, k.kind);
        if (k.name) {
            EXPECT_STREQ(got, k.name) << k.slot << "/" << k.kind;
        } else {
            EXPECT_EQ(got, nullptr) << k.slot << "/" << k.kind;
        }
    }
    // The name returned lies inside the radio slot.
    EXPECT_EQ(map_get_interface_name(0, 9), g_map_info.radio[0].vap_name[1]);

    EXPECT_EQ(map_get_radio_caps("5g"), &g_map_info.radio_caps[1]);
    // 6g belongs to slot 3, not 2. Band names are matched exactly, so "5G" finds nothing.
    EXPECT_EQ(map_get_radio_caps("6g"), &g_map_info.radio_caps[3]);
    EXPECT_EQ(map_get_radio_caps("5G"), nullptr);
    EXPECT_EQ(map_get_radio_caps(nullptr), nullptr);

    EXPECT_EQ(map_is_radio_configed(0), 1);
    EXPECT_EQ(map_is_radio_configed(2), 0);
    EXPECT_EQ(map_is_radio_configed(4), 0);
    EXPECT_EQ(map_is_radio_configed(-1), 0);

    // The backhaul names are the interfaces that kind 2 selects. An empty slot and an index out of
    // range both give null.
    EXPECT_STREQ(map_get_bh_name_by_radio_idx(0), "ra2");
    EXPECT_STREQ(map_get_bh_name_by_radio_idx(1), "rax2");
    EXPECT_EQ(map_get_bh_name_by_radio_idx(2), nullptr);
    EXPECT_EQ(map_get_bh_name_by_radio_idx(9), nullptr);
}

TEST_F(Stack, BandOfInterface) {
    use_config("base.json");
    ASSERT_EQ(init("controller"), 0);
    struct Case {
        const char *name;
        uint8_t bits;
    };
    // An interface without a radio, such as eth0, gives 0 just as an unknown name does, so a
    // caller cannot tell the two apart.
    for (Case c : {Case{"ra0", 1}, {"rax2", 2}, {"eth0", 0}, {"wlan9", 0}, {"nope", 0}})
        EXPECT_EQ(map_get_band_of_interface(c.name), c.bits) << c.name;
    // The band is read from the radio at the time of the call, so a change after init takes
    // effect. "5g2" gives 0, which shows that beginning with "5g" is not enough.
    std::strcpy(g_map_info.radio[1].band, "5g2");
    EXPECT_EQ(map_get_band_of_interface("rax0"), 0);
    std::strcpy(g_map_info.radio[1].band, "6g");
    EXPECT_EQ(map_get_band_of_interface("rax0"), 8);
    EXPECT_EQ(map_get_band_of_interface(nullptr), 0);
}

TEST_F(Stack, BackhaulBssid) {
    use_config("base.json");
    ASSERT_EQ(init("controller"), 0);
    fake::radio("w1", 36, 2, {"rax2"}, {0x0a, 0xbc, 0xde, 0x01, 0x02, 0x03});
    // Six hex pairs, five colons and the NUL take exactly 18 bytes.
    char text[18];
    EXPECT_EQ(map_get_bh_bssid_by_radio_idx(1, text), 0);
    EXPECT_STREQ(text, "0A:BC:DE:01:02:03");
    // Index 1 was first turned into its backhaul interface, and the platform was asked once, for
    // that name.
    EXPECT_EQ(fake::asked("map_pltfrm_get_bssid"), (std::vector<std::string>{"rax2"}));

    testing::internal::CaptureStdout();
    EXPECT_EQ(map_get_bh_bssid_by_radio_idx(3, text), -1);
    // Index 0 does have a backhaul interface, so this second failure comes from the platform
    // query, whereas index 3 above failed already for want of a name. The two log lines below tell
    // them apart.
    fake::fail("map_pltfrm_get_bssid");
    EXPECT_EQ(map_get_bh_bssid_by_radio_idx(0, text), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] radio idx 3 bh is NULL\n"), std::string::npos);
    EXPECT_NE(out.find("] blanket_ioctl_get_bssid fail"), std::string::npos);
}

}  // namespace
}  // namespace cfgtest
