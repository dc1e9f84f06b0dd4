/*
 * Runs map_init on a temporary device root and checks what it leaves in the global record
 * g_map_info and in the captured log. A test first lays the JSON file and sets the fake platform's
 * answers, since init reads both, and only then looks at the record. Fixtures cover a full device,
 * missing members, overfull lists and members of the wrong kind. Radios, their capabilities and
 * their SSIDs share one index chosen by band, and interfaces point back into the radio slots. The
 * later tests also exercise the setters that change a loaded record and the name lookup in a list.
 */
#include <cstring>
#include <string>
#include <vector>

#include "support/param_name.h"
#include "unit/core/config_env.h"

namespace cfgtest {
namespace {

// Stops at MAP_MAX_VAPS as well as at vap_num, so a count that ran past the array shows up as a
// failed comparison and not as a read out of bounds.
std::vector<std::string> vaps(const map_radio_t &r) {
    std::vector<std::string> v;
    for (uint32_t i = 0; i < r.vap_num && i < MAP_MAX_VAPS; ++i) v.emplace_back(r.vap_name[i]);
    return v;
}

// Exact match among the first itf_num entries, null when there is none. Several tests dereference
// the result at once, so they also rely on the interface having been stored.
const map_interface_t *itf(const char *name) {
    for (int i = 0; i < g_map_info.itf_num; ++i)
        if (std::strcmp(g_map_info.itf[i].name, name) == 0) return &g_map_info.itf[i];
    return nullptr;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t count_of(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

using ConfigLoad = ConfigTest;

TEST_F(ConfigLoad, ParamRadioAndInterfacesOfTheBaseFile) {
    // "rax" itself is unknown to the platform; its vaps rax0 (channel 0) and rax1 (36) are not.
    fake::radio("ra", 6, 1);
    fake::radio("w0", 0, 0, {"rax0"});
    fake::radio("w1", 36, 0, {"rax1"});
    use_config("base.json");
    ASSERT_EQ(init("controller"), 0);
    const map_config_t &m = g_map_info;

    EXPECT_STREQ(m.sysmode, "router");  // no uci value
    EXPECT_EQ(m.profile, 2);
    EXPECT_EQ(m.registrar, 1);
    EXPECT_EQ(m.multi_channel, 1);
    EXPECT_EQ(m.guest_network, 1);
    EXPECT_EQ(m.ts_policy, 1);
    EXPECT_EQ(m.ts_def_pcp, 5);
    EXPECT_EQ(m.prim_vlan_id, 10);
    EXPECT_EQ(m.sec_vlan_id, 20);
    EXPECT_STREQ(m.devname, "ZQ-Router-Device-Name-Longer-Th");  // 31 characters
    EXPECT_STREQ(m.manufacturer_name, "Zoquari");
    EXPECT_STREQ(m.webui_url, "http://192.168.1.1/");
    EXPECT_EQ(m._1905_trace_module, 5u);
    EXPECT_EQ(m._1905_trace_level, 3u);
    EXPECT_EQ(m.sup_steer, 1);
    EXPECT_EQ(m.sup_usta_chan, 0);
    EXPECT_EQ(m.sup_usta_nonechan, 1);
    EXPECT_STREQ(m.backhaul_type, "wireless");
    // Defaults of the SSIDs when uci has none.
    EXPECT_STREQ(m.apcli0_ssid, "KELO_SSID");
    EXPECT_STREQ(m.fh_ssid[0], "Zoquari");
    EXPECT_STREQ(m.bh_ssid[0], "ZQBH2G");
    EXPECT_STREQ(m.fh_ssid[1], "Zoquari_5G");
    EXPECT_STREQ(m.bh_ssid[1], "ZQBH5G");
    EXPECT_STREQ(m.fh_ssid[2], "");  // only configured bands are read

    // The band picks the slot, not the position in the file: 2.4g goes to 0 and 5g to 1. A slot
    // whose name is empty is not configured.
    EXPECT_STREQ(m.radio[0].name, "ra");
    EXPECT_STREQ(m.radio[0].band, "2.4g");
    EXPECT_EQ(vaps(m.radio[0]), (std::vector<std::string>{"ra0", "ra1", "ra2", "apcli0"}));
    EXPECT_EQ(m.radio[0].channel, 6);
    EXPECT_EQ(m.radio[0].bandwidth, 1);
    EXPECT_STREQ(m.radio[1].name, "rax");
    EXPECT_EQ(m.radio[1].channel, 36);   // first vap above 0
    EXPECT_EQ(m.radio[1].bandwidth, 0);  // nothing readable
    EXPECT_EQ(m.radio[2].name[0], '\0');

    const map_radio_caps_t &c = m.radio_caps[0];
    EXPECT_STREQ(c.name, "ra");
    EXPECT_EQ(c.max_bss_support, 4);
    EXPECT_EQ(c.nss, 2);
    EXPECT_EQ(c.HT_enable, 1);
    EXPECT_EQ(c.HT_sgi_40_support, 0);
    EXPECT_EQ(c.HT_40_support, 1);  // a non-empty text is true
    EXPECT_EQ(c.VHT_tx_mcs_map, 0xFA);  // low 8 bits
    EXPECT_EQ(c.VHT_rx_mcs_map, 250);
    ASSERT_EQ(c.op_class_num, 2);
    EXPECT_EQ(c.op_class[0].op_class, 81);
    EXPECT_EQ(c.op_class[0].max_tx_power, 20);
    // Asserted, not expected, because the next line indexes the list by this count.
    ASSERT_EQ(c.op_class[0].non_op_chan_num, 2);
    EXPECT_EQ(c.op_class[0].non_op_chan[1], 13);
    EXPECT_EQ(c.op_class[1].non_op_chan_num, 0);
    EXPECT_EQ(m.radio_caps[1].VHT_MU_beamformer_support, 1);
    EXPECT_STREQ(m.radio_caps[1].name, "rax");

    EXPECT_EQ(m.itf_num, 11);
    EXPECT_STREQ(m.brname, "br-lan");
    EXPECT_EQ(itf("br-re"), nullptr);  // member of another system mode
    const map_interface_t *ra1 = itf("ra1");
    ASSERT_NE(ra1, nullptr);
    EXPECT_STREQ(ra1->map_type, "fBSS");
    EXPECT_EQ(ra1->guest, 1);
    // The parent is the address of a slot inside g_map_info itself, so a copy of the record would
    // still point into the global one.
    EXPECT_EQ(ra1->parent, &g_map_info.radio[0]);
    EXPECT_EQ(itf("ra2")->priv_bh, 1);
    EXPECT_EQ(itf("rax2")->parent, &g_map_info.radio[1]);
    for (int i = 0; i < m.itf_num; ++i) EXPECT_EQ(m.itf[i].enable, 1) << m.itf[i].name;
    // Wireless without map_type: empty, and no parent as no vap_list holds it.
    EXPECT_STREQ(itf("wlan9")->map_type, "");
    EXPECT_EQ(itf("wlan9")->parent, nullptr);
    EXPECT_EQ(itf("eth0")->parent, nullptr);
    // File order is kept.
    EXPECT_STREQ(m.itf[0].name, "br-lan");
    EXPECT_STREQ(m.itf[10].name, "wlan9");

    EXPECT_EQ(count_of(out_, "vap name : "), 8u);
    // The radio name rax gets no answer of its own, but one of its vaps gives a channel, and a
    // successful fallback stays silent.
    EXPECT_EQ(out_.find("cannot get channel"), std::string::npos);
}

TEST_F(ConfigLoad, ChannelFallbackLogsOnlyWhenStillNegative) {
    // Every vap fails: channel 0 and one line naming the radio.
    use_config("no_interfaces.json");
    // No fake radio was added after the reset in SetUp, so neither the radio's name nor its vaps
    // get an answer. Init still succeeds.
    ASSERT_EQ(init("agent"), 0);
    EXPECT_EQ(g_map_info.radio[0].channel, 0);
    EXPECT_NE(out_.find("] cannot get channel for radio ra\n"), std::string::npos);
    // The line comes once, after the last attempt has failed, and not for each attempt.
    EXPECT_EQ(count_of(out_, "cannot get channel"), 1u);
}

TEST_F(ConfigLoad, UnknownBandSharedBandAndVapOverflow) {
    use_config("bands.json");
    ASSERT_EQ(init("controller"), 0);
    const map_config_t &m = g_map_info;
    // Looks at each slot, because a radio of an unknown band must not land in some other band's
    // place.
    for (const auto &r : m.radio) {
        EXPECT_STRNE(r.name, "rz");
        EXPECT_STRNE(r.name, "rb");
        EXPECT_LE(r.vap_num, 8u);
    }
    // Two entries of one band share the slot: the second name wins, names append up to 8.
    EXPECT_STREQ(m.radio[1].name, "rai");
    EXPECT_STREQ(m.radio_caps[1].name, "rai");
    // Five names of the first entry and three of the second make 8. When rai3 comes the list is
    // full, and the log already calls the radio rai because the second name has replaced the
    // first.
    EXPECT_EQ(vaps(m.radio[1]),
              (std::vector<std::string>{"rax0", "rax1", "rax2", "rax3", "rax4", "rai0", "rai1", "rai2"}));
    EXPECT_EQ(vaps(m.radio[0]), (std::vector<std::string>{"a0", "a1", "a2", "a3", "a4", "a5", "a6", "a7"}));
    EXPECT_EQ(m.radio[2].name[0], '\0');
    EXPECT_EQ(m.radio[3].name[0], '\0');
    // The slot after the vap names is untouched.
    EXPECT_EQ(m.radio[1].vap_num, 8u);
    EXPECT_EQ(m.radio[2].channel, 0);
    // Dropped names are logged, and have no parent.
    EXPECT_NE(out_.find("vap list of radio rai is full, rai3 dropped"), std::string::npos);
    EXPECT_NE(out_.find("vap list of radio ra is full, a9 dropped"), std::string::npos);
    // Only the link to the radio is lost: the interface entry is still stored, or this dereference
    // would fail.
    EXPECT_EQ(itf("rai4")->parent, nullptr);
    EXPECT_EQ(itf("a9")->parent, nullptr);
    EXPECT_EQ(itf("rz0")->parent, nullptr);
}

TEST_F(ConfigLoad, OpClassAndChannelListsAreBounded) {
    use_config("op_classes.json");
    ASSERT_EQ(init("controller"), 0);
    const map_radio_caps_t &c = g_map_info.radio_caps[0];
    // The list keeps the first 16 classes, so index 15 is the last valid one. The channel list
    // inside a class has its own bound, checked through class 0.
    EXPECT_EQ(c.op_class_num, 16);
    EXPECT_EQ(c.op_class[15].op_class, 115);
    EXPECT_EQ(c.op_class[0].non_op_chan_num, 13);
    EXPECT_EQ(c.op_class[0].non_op_chan[12], 13);
    EXPECT_EQ(count_of(out_, "] radio class list is full\n"), 1u);
    EXPECT_EQ(count_of(out_, "] channel list is full\n"), 1u);
}

TEST_F(ConfigLoad, InterfaceListHoldsAtMost32) {
    std::string text = R"({"interfaces": {"router": {)";
    // Writes eth0 to eth39 as members of the "router" object, the mode that applies when uci gives
    // none. The comma goes before each entry but the first, which keeps the text valid JSON.
    for (int i = 0; i < 40; ++i) text.append(i ? "," : "").append("\"eth").append(std::to_string(i)).append("\": {\"type\": \"ether\"}");
    text += "}}}";
    // The ASSERT inside write_config leaves only that helper when the file cannot be opened. The
    // test itself would go on to init.
    write_config(text);
    ASSERT_EQ(init("controller"), 0);
    EXPECT_EQ(g_map_info.itf_num, 32);
    EXPECT_STREQ(g_map_info.itf[31].name, "eth31");
    // 40 entries leave 8 over the bound of 32, yet the message appears once and not 8 times.
    EXPECT_EQ(count_of(out_, "] interface list is full\n"), 1u);
}

// One fixture file that lacks a section, and what the record must hold after loading it. An empty
// radio0 means that slot 0 stays unconfigured.
struct PartialCase {
    const char *file;
    int itf_num;
    const char *brname;
    const char *radio0;
    uint8_t profile;
};
// gtest finds this by the type's namespace, so it must stay beside PartialCase. The cast makes
// profile print as a number, because a uint8_t goes to a stream as a character.
void PrintTo(const PartialCase &c, std::ostream *os) {
    *os << c.file << ": " << c.itf_num << " interfaces, bridge \"" << c.brname << "\", radio \"" << c.radio0
        << "\", profile " << static_cast<int>(c.profile);
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base next to the one ConfigTest already has.
class ConfigPartial : public ConfigTest, public testing::WithParamInterface<PartialCase> {};

TEST_P(ConfigPartial, MissingMembers) {
    const PartialCase &c = GetParam();
    use_config(c.file);
    ASSERT_EQ(init("controller"), 0);
    EXPECT_EQ(g_map_info.itf_num, c.itf_num);
    EXPECT_STREQ(g_map_info.brname, c.brname);
    EXPECT_STREQ(g_map_info.radio[0].name, c.radio0);
    EXPECT_EQ(g_map_info.profile, c.profile);
    // Without radios there is no vap list to match, so the two interfaces of no_radio.json get no
    // parent. For no_interfaces.json the loop does not run.
    for (int i = 0; i < g_map_info.itf_num; ++i) EXPECT_EQ(g_map_info.itf[i].parent, nullptr);
}

// gtest accepts only letters, digits and underscores in a test name, and the file names contain a
// dot, so case_name builds the name.
INSTANTIATE_TEST_SUITE_P(Files, ConfigPartial,
                         testing::Values(PartialCase{"no_interfaces.json", 0, "", "ra", 3},
                                         PartialCase{"no_radio.json", 2, "br-lan", "", 1}),
                         [](const testing::TestParamInfo<PartialCase> &i) { return zqtest::case_name(i.index, i.param.file); });

TEST_F(ConfigLoad, NoFileOrBadJsonLeavesTheRecordCleared) {
    for (const char *file : {static_cast<const char *>("bad.json"), static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(file ? file : "no file");
        // Matters in the second round, where the bad file of the first would otherwise still be in
        // place. Removing a file that does not exist is no error.
        std::filesystem::remove(root_ / "etc/easymesh_cfg.json");
        if (file) use_config(file);
        // A stale value, so that the 0 expected below proves that init cleared the record.
        g_map_info.profile = 9;
        ASSERT_EQ(init("controller"), 0);
        // The line names the root's file.
        EXPECT_NE(out_.find("] can not get config file:" + (root_ / "etc/easymesh_cfg.json").string() + "\n"),
                  std::string::npos)
            << out_;
        EXPECT_EQ(g_map_info.profile, 0);
        // Even the defaults "router" and "KELO_SSID" are set only once a file has been parsed. The
        // role comes from the caller and is set regardless.
        EXPECT_STREQ(g_map_info.sysmode, "");
        EXPECT_STREQ(g_map_info.apcli0_ssid, "");
        EXPECT_STREQ(g_map_info.role, "controller");
        // map_config_load on its own changes nothing either.
        map_config_t rec;
        // A pattern other than zero, so that a write of zeros would show too. Clearing the record
        // is the work of map_init, not of map_config_load.
        std::memset(&rec, 0x5a, sizeof(rec));
        map_config_t before = rec;
        testing::internal::CaptureStdout();
        map_config_load(&rec, "/etc/easymesh_cfg.json");
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::memcmp(&rec, &before, sizeof(rec)), 0);
    }
}

TEST_F(ConfigLoad, TraceMaskIsNotSaturated) {
    use_config("radio_24_6.json");
    ASSERT_EQ(init("controller"), 0);
    // This is above 2147483647, the largest signed 32-bit value. A read through
    // json_object_get_int would stop at 0x7FFFFFFF.
    EXPECT_EQ(g_map_info._1905_trace_module, 0x80000000u);
    EXPECT_EQ(g_map_info._1905_trace_level, 0xFFFFFFFFu);
}

TEST_F(ConfigLoad, WrongKindsOfMembersAreIgnored) {
    // ra is a number and the band of rb is no known name, so neither takes a slot. rc is usable
    // and keeps its place although members inside it are of wrong kinds.
    write_config(R"({"param": [1, 2], "radio": {"ra": 5, "rb": {"band": 7, "vap_list": "rb0"},
                    "rc": {"band": "5g", "vap_list": [null, 3, "rc0"], "radio_capability":
                    {"op_class": [5, {"class": 1, "non_operation_channel": {"x": 1}}]}}},
                    "interfaces": {"router": {"x": 1, "y": {"type": 7}}}})");
    ASSERT_EQ(init("controller"), 0);
    EXPECT_EQ(g_map_info.radio[0].name[0], '\0');
    EXPECT_STREQ(g_map_info.radio[1].name, "rc");
    // The null entry is skipped, while the number 3 is taken as its text.
    EXPECT_EQ(vaps(g_map_info.radio[1]), (std::vector<std::string>{"3", "rc0"}));
    // The bare 5 still uses up a class entry, as the number under "x" uses up an interface entry
    // below.
    EXPECT_EQ(g_map_info.radio_caps[1].op_class_num, 2);
    EXPECT_EQ(g_map_info.itf_num, 2);
    EXPECT_STREQ(g_map_info.itf[1].type, "7");
}

TEST_F(ConfigLoad, ConfigUpdateAndSetItfByPrefix) {
    use_config("base.json");
    ASSERT_EQ(init("controller"), 0);
    fake::radio("ra", 11, 1);
    fake::radio("rax", 44, 2);
    fake::fail("map_pltfrm_get_bandwidth");
    // Forgets the questions asked during init, so the list checked below holds those of
    // config_update alone.
    fake::clear_calls();
    testing::internal::CaptureStdout();
    config_update();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_map_info.radio[0].channel, 11);
    // 65535 is what -1 becomes in 16 unsigned bits.
    EXPECT_EQ(g_map_info.radio[0].bandwidth, 65535);  // a failure is stored as it comes
    EXPECT_EQ(g_map_info.radio[1].channel, 44);
    EXPECT_EQ(g_map_info.radio[1].bandwidth, 65535);
    // One question for each configured radio, by its own name. The empty slots are not asked
    // about.
    EXPECT_EQ(fake::asked("map_pltfrm_get_channel_of_interface"), (std::vector<std::string>{"ra", "rax"}));
    EXPECT_EQ(g_map_info.radio[2].channel, 0);  // not configured

    // The text is matched as a prefix of interface names and the value goes to the parent radio of
    // each match. "rax" fits rax0 but not ra0, so only slot 1 changes.
    set_itf_channel("rax", 149);
    EXPECT_EQ(g_map_info.radio[1].channel, 149);
    EXPECT_EQ(g_map_info.radio[0].channel, 11);
    set_itf_bandwidth("ra", 3);  // also a prefix of rax0
    EXPECT_EQ(g_map_info.radio[0].bandwidth, 3);
    EXPECT_EQ(g_map_info.radio[1].bandwidth, 3);
    // The interface name does not resemble the radio's: apcli0 reaches slot 0 because it stands in
    // that radio's vap list.
    set_itf_chanrespcode("apcli0", 7);
    EXPECT_EQ(g_map_info.radio[0].chanrespcode, 7);
    EXPECT_EQ(g_map_info.radio[1].chanrespcode, 0);
    // Interfaces without a parent radio are skipped; a null prefix does nothing.
    set_itf_channel("wlan9", 1);
    set_itf_channel(nullptr, 1);
    EXPECT_EQ(g_map_info.radio[0].channel, 11);
    EXPECT_EQ(g_map_info.radio[1].channel, 149);
}

TEST(ConfigNameInList, Matches) {
    const char names[3][16] = {"ra0", "rax0", "exactly15chars_"};
    EXPECT_EQ(map_config_name_in_list("rax0", names, 3), 1);
    EXPECT_EQ(map_config_name_in_list("exactly15chars_", names, 3), 1);
    // The entries hold 15 characters and a NUL. A longer name that agrees in the first 15 must not
    // match, so the comparison may not be cut there.
    EXPECT_EQ(map_config_name_in_list("exactly15chars_x", names, 3), 0);
    EXPECT_EQ(map_config_name_in_list("rax0", names, 1), 0);
    // The whole name has to match here, unlike the prefix match of the set_itf functions.
    EXPECT_EQ(map_config_name_in_list("ra", names, 3), 0);
    EXPECT_EQ(map_config_name_in_list(nullptr, names, 3), 0);
    EXPECT_EQ(map_config_name_in_list("ra0", nullptr, 3), 0);
}

}  // namespace
}  // namespace cfgtest

namespace cfgtest {
namespace {

// The bench's example device loads as a controller with both radios.
TEST_F(ConfigLoad, BenchExample) {
    use_config("example/easymesh_cfg.json");
    // Here the uci packages are laid as well, and they must be in place before init reads them.
    use_uci("example/config");
    ASSERT_EQ(init("controller"), 0);
    EXPECT_STREQ(g_map_info.sysmode, "router");
    EXPECT_STREQ(g_map_info.brname, "br-lan");
    EXPECT_STREQ(g_map_info.radio[0].name, "ra");
    EXPECT_STREQ(g_map_info.radio[1].name, "rax");
    EXPECT_EQ(g_map_info.radio_caps[1].op_class_num, 5);
    EXPECT_EQ(g_map_info.itf_num, 8);
    EXPECT_STREQ(g_map_info.fh_ssid[1], "Zoquari_5G");
    EXPECT_STREQ(map_get_interface_name(1, 8), "rax1");
    EXPECT_STREQ(map_get_bh_name_by_radio_idx(0), "ra2");
}

}  // namespace
}  // namespace cfgtest
