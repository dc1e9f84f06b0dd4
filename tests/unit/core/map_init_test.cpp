#include <cstdlib>
#include <cstring>
#include <string>

#include "core/device_array.h"
#include "support/param_name.h"
#include "unit/core/config_env.h"

namespace cfgtest {
namespace {

// These callbacks do nothing; the tests compare only their addresses with the ones stored in the
// record.
void on_reload() {}
int on_remove(uint8_t *) { return 0; }

using MapInit = ConfigTest;

// The role argument wins over the file and the registrar flag follows it: the file says true, yet
// an agent ends with 0. Without a callback argument both stored callbacks are null.
TEST_F(MapInit, RoleTextOverridesTheFile) {
    use_config("base.json");  // role "controller", registrar true
    ASSERT_EQ(init("agent"), 0);
    EXPECT_STREQ(g_map_info.role, "agent");
    EXPECT_EQ(g_map_info.registrar, 0);
    EXPECT_EQ(g_map_info.event_cb.wifi_reload, nullptr);
    EXPECT_EQ(g_map_info.event_cb.remove_agent, nullptr);
    EXPECT_EQ(map_get_map_config(), &g_map_info);
}

struct BadRole {
    const char *role;
    const char *shown;
};
void PrintTo(const BadRole &r, std::ostream *os) { *os << "role \"" << r.shown << "\""; }

// WithParamInterface adds just the parameter; TestWithParam would bring in a second testing::Test
// base beside the one of ConfigTest.
class MapInitBadRole : public ConfigTest, public testing::WithParamInterface<BadRole> {};

// A bad role makes init fail without undoing its earlier work: the file's role, registrar and
// profile stay, and so do the callbacks.
TEST_P(MapInitBadRole, FailsKeepingTheLoadedRecord) {
    use_config("base.json");
    // At level 3 a successful init prints the dump, so its absence below shows that the failure
    // came first.
    MapTraceSet(4, 3);
    map_event_cb_t cb{on_reload, on_remove};
    EXPECT_EQ(init(GetParam().role, &cb), -1);
    EXPECT_NE(out_.find(std::string("] role:\"") + GetParam().shown + "\" is error\n"), std::string::npos)
        << out_;
    EXPECT_STREQ(g_map_info.role, "controller");
    EXPECT_EQ(g_map_info.registrar, 1);
    EXPECT_EQ(g_map_info.profile, 2);
    EXPECT_EQ(g_map_info.event_cb.wifi_reload, &on_reload);
    EXPECT_EQ(g_map_info.event_cb.remove_agent, &on_remove);
    EXPECT_EQ(out_.find("map config params:"), std::string::npos) << "no dump on failure";
}

INSTANTIATE_TEST_SUITE_P(Roles, MapInitBadRole,
                         testing::Values(BadRole{"router", "router"}, BadRole{"", ""},
                                         BadRole{"Controller", "Controller"}, BadRole{nullptr, "(null)"}),
                         [](const testing::TestParamInfo<BadRole> &i) { return zqtest::case_name(i.index, i.param.role); });

TEST_F(MapInit, ControllerDumpAtLevel3) {
    use_config("base.json");
    fake::radio("ra", 6, 1);
    fake::radio("rax", 36, 2);
    MapTraceSet(4, 3);
    map_event_cb_t cb{on_reload, on_remove};
    ASSERT_EQ(init("controller", &cb), 0);
    EXPECT_EQ(g_map_info.registrar, 1);
    // The prefix stops at the comma, leaving the rest of the bracket unchecked; the title is then
    // searched from that point on.
    std::string head = std::string(g_map_process_name) + ">>[dump_config,";
    size_t at = out_.find(head);
    ASSERT_NE(at, std::string::npos) << out_;
    EXPECT_NE(out_.find("] \nmap config params:", at), std::string::npos);
    for (const char *want : {"sysmode: router", "role: controller", "map_profile: 2", "brname: br-lan",
                             "registrar: on", "multi_chan: on", "sup_usta_chan: off", "  radio info:",
                             "name: rax, band: 5g, channel: 36", "max_bss_support: 4, nss: 4",
                             "  interface info:", "name: ra1, type: wireless, enable: 1, maptype: fBSS, "
                             "parent: ra, guest: 1, vifnum: 0",
                             "name: wlan9, type: wireless, enable: 1, maptype: , parent: , guest: 0"})
        EXPECT_NE(out_.find(want), std::string::npos) << want;
    // The same init one level lower prints no dump. This relies on out_ holding the output of the
    // latest init only.
    MapTraceSet(4, 2);
    ASSERT_EQ(init("controller"), 0);
    EXPECT_EQ(out_.find("map config params:"), std::string::npos);
}

TEST_F(MapInit, SecondCallStartsFromAClearedRecord) {
    use_config("base.json");
    map_event_cb_t cb{on_reload, on_remove};
    ASSERT_EQ(init("controller", &cb), 0);
    // A marker that only clearing the record can remove. With the file deleted as well, the zero
    // profile and interface count can't come from a new load.
    g_map_info.radio[3].channel = 99;
    std::filesystem::remove(root_ / "etc/easymesh_cfg.json");
    ASSERT_EQ(init("agent"), 0);
    EXPECT_EQ(g_map_info.profile, 0);
    EXPECT_EQ(g_map_info.itf_num, 0);
    EXPECT_EQ(g_map_info.radio[3].channel, 0);
    EXPECT_EQ(g_map_info.event_cb.wifi_reload, nullptr);
    EXPECT_STREQ(g_map_info.role, "agent");
}

TEST_F(MapInit, EmptiesTheDeviceArray) {
    // An unlinked record: a new start frees it with the storage.
    auto *rec = static_cast<device_vndr_data *>(std::calloc(1, sizeof(device_vndr_data)));
    // The array takes over the record, which is why it comes from the heap and is not freed here.
    ASSERT_EQ(map_device_array_add(rec), 0);
    ASSERT_EQ(init("agent"), 0);
    EXPECT_EQ(g_map_device_array.records, nullptr);
    EXPECT_EQ(g_map_device_array.count, 0u);
    EXPECT_EQ(g_map_device_array.capacity, 0u);
}

// Shared by both directions; out is an int because the reverse conversion answers -1 for no band.
struct BandCase {
    uint8_t in;
    int out;
};

// Bands 0 to 3 become the single bit 1 << band, so 3 gives 8. Anything above gives 0.
TEST(BandConversion, RadioBandTo1905Band) {
    for (BandCase c : {BandCase{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 0}, {255, 0}}) {
        testing::internal::CaptureStdout();
        MapTraceSet(4, 1);
        EXPECT_EQ(convert_radioband21905band(c.in), c.out) << int(c.in);
        std::string out = testing::internal::GetCapturedStdout();
        // Compares two truth values: the error line must appear exactly when the result is 0.
        // Capturing per case ties the line to its input.
        EXPECT_EQ(out.find("] input error map_band\n") != std::string::npos, c.out == 0) << int(c.in);
    }
}

// The lowest set bit of the low four decides: 12 is 8 | 4 and gives 2. The high four bits are
// ignored, so 0xF8 gives 3 and 0xF0 gives -1, like 0.
TEST(BandConversion, Band1905ToRadioBand) {
    for (BandCase c : {BandCase{1, 0}, {2, 1}, {4, 2}, {8, 3}, {6, 1}, {12, 2}, {0xF0 | 8, 3}, {0, -1},
                       {0xF0, -1}})
        EXPECT_EQ(convert_1905band2radioband(c.in), c.out) << int(c.in);
}

// Bits already set survive: a controller adds 5, so 8 becomes 13; an agent adds 2, so 1 becomes 3.
// An unknown role adds nothing, and a null pointer is accepted.
TEST(MapGetRole, OrsTheRoleBits) {
    struct Case {
        const char *role;
        uint32_t before, after;
    };
    for (Case c : {Case{"controller", 8, 13}, {"controller", 0, 5}, {"agent", 0, 2}, {"agent", 1, 3},
                   {"router", 8, 8}, {"", 0, 0}}) {
        std::strcpy(g_map_info.role, c.role);
        uint32_t flags = c.before;
        map_get_role(&flags);
        EXPECT_EQ(flags, c.after) << c.role;
    }
    map_get_role(nullptr);
}

TEST(DeviceArray, GrowsBy32AndKeepsOrder) {
    // The capacity checks need an array that starts without storage from an earlier test.
    map_device_array_reset();
    static char slots[70];
    // No records are built: rec(i) is the address of byte i, enough to tell the elements apart.
    auto rec = [](int i) { return reinterpret_cast<device_vndr_data *>(&slots[i]); };
    ASSERT_EQ(map_device_array_add(rec(0)), 0);
    EXPECT_EQ(g_map_device_array.capacity, 32u);
    for (int i = 1; i < 32; ++i) ASSERT_EQ(map_device_array_add(rec(i)), 0);
    EXPECT_EQ(g_map_device_array.capacity, 32u);
    testing::internal::CaptureStdout();
    MapTraceSet(4, 3);
    // The 33rd element no longer fits in 32 places, so this add is the one that grows the array.
    ASSERT_EQ(map_device_array_add(rec(32)), 0);
    std::string out = testing::internal::GetCapturedStdout();
    MapTraceSet(4, 1);
    EXPECT_EQ(g_map_device_array.capacity, 64u);
    EXPECT_EQ(g_map_device_array.count, 33u);
    EXPECT_NE(out.find("] device array need realloc, used=32\n"), std::string::npos);
    EXPECT_NE(out.find("] resize=64\n"), std::string::npos);

    // Removing one in the middle keeps the others in order.
    ASSERT_EQ(map_device_array_del(rec(16)), 0);
    EXPECT_EQ(g_map_device_array.count, 32u);
    EXPECT_EQ(g_map_device_array.records[15], rec(15));
    // Elements 17 to 32 each moved down one place, and the freed last place is nulled.
    EXPECT_EQ(g_map_device_array.records[16], rec(17));
    EXPECT_EQ(g_map_device_array.records[31], rec(32));
    EXPECT_EQ(g_map_device_array.records[32], nullptr);
    EXPECT_EQ(map_device_array_del(rec(16)), -1);
    EXPECT_EQ(map_device_array_del(rec(69)), -1);
    EXPECT_EQ(g_map_device_array.capacity, 64u);  // never shrinks
    map_device_array_reset();
    // rec(0) was still listed before the reset, so the failure shows that the array was emptied.
    EXPECT_EQ(map_device_array_del(rec(0)), -1);
}

}  // namespace
}  // namespace cfgtest
