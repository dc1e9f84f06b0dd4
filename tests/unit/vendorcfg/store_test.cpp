#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/runner.h"
#include "vendor_env.h"

namespace {

using namespace vtest;

// Compared byte for byte, so member order and number format count. Its values map to the options
// in kControllerValues: startTime 1350 is 22 * 60 + 30, thus "22:30"; igmpVersion 1 stands for
// option "3"; and primarySSIDAdvertise 1 means hidden "off", the opposite sense.
const char *const kControllerText =
    "{\"cwmp\":{\"enableCWMP\":1,\"URL\":\"http://acs.example.net:7547/acs\",\"username\":\"cpe\","
    "\"password\":\"Acs-Secret-1\",\"periodicInformEnable\":1,\"periodicInformInterval\":3600,\"X_ZQ_Flag\":5,"
    "\"connectionRequestUsername\":\"acs\",\"connectionRequestPassword\":\"Conn-Secret-2\","
    "\"X_ZQ_connReqPath\":\"/tr069\",\"X_ZQ_ConnReqPort\":7547,\"dataModelSpec\":2},"
    "\"ledCtr\":{\"masterEnable\":1},"
    "\"ledSchedule\":{\"ledEnable\":1,\"startTime\":1350,\"endTime\":435},"
    "\"sntpConfig\":{\"NTPServer1\":\"ntp1.example.net\",\"NTPServer2\":\"ntp2.example.net\","
    "\"localTimeZone\":\"+05:30\"},"
    "\"language\":{\"currentLanguage\":\"en\"},"
    "\"igmpSnooping\":{\"enableIgmpSnooping\":1,\"igmpVersion\":1},"
    "\"wireless\":{\"2.4GHz\":{\"primarySSIDAdvertise\":1},\"5GHz\":{\"primarySSIDAdvertise\":0}}}";

// The option paths of the seven groups, as the bench compares them.
const char *const kPaths[] = {
    "cwmp.info.enable",        "cwmp.info.url",           "cwmp.info.username",      "cwmp.info.password",
    "cwmp.info.inform_enable", "cwmp.info.inform_interval", "cwmp.info.conn_reqport", "cwmp.info.conn_reqpath",
    "cwmp.info.conn_username", "cwmp.info.conn_password", "cwmp.info.datamodel",     "cwmp.info.flag",
    "ledctrl.GENERAL.main_enable", "ledctrl.GENERAL.enable", "ledpm.leds.enable",   "ledpm.leds.time_start",
    "ledpm.leds.time_end",     "system.ntp.server",       "systime.zoneinfo.zoneId", "locale.sysinfo.locale",
    "iptv.iptv.igmp_snooping_enable", "iptv.iptv.igmp_version", "wireless.ra0.hidden", "wireless.rax0.hidden",
};

// Returns a copy, so a text kept from before a sync can still be compared after it.
std::string store() {
    const emesh_zq_config_t *s = emesh_get_l_ZQConfig();
    return std::string(s->text, s->length);
}

// Commands that change something: the getters' "uci get" lines left out.
std::vector<std::string> actions(const Env &env) {
    std::vector<std::string> out;
    for (auto &l : env.log())
        if (l.rfind("uci get ", 0) != 0) out.push_back(l);
    return out;
}

// Compares whole lines, so "uci commit" does not match "uci commit cwmp"; the check for a bare
// commit relies on this.
bool has(const std::vector<std::string> &v, const std::string &s) { return std::find(v.begin(), v.end(), s) != v.end(); }

struct StoreOnController : testing::Test {
    Env env{kCtrl, I5_ROLE_CONTROLLER, {{kAgent1, I5_ROLE_AGENT}}};
};

// The options here start out different from the golden text, for example username "old", so
// applying that text has something to change.
struct StoreOnAgent : testing::Test {
    Env env{kAgent1, I5_ROLE_AGENT, {{kCtrl, I5_ROLE_CONTROLLER}}, "agent"};
};

TEST_F(StoreOnController, RebuildGivesTheGoldenTextAndSyncOneGroup) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(easymesh_writeZQVendorConfig(), 0);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(store(), kControllerText);
    // The text is counted and also terminated, so it can be read as a C string too.
    EXPECT_EQ(emesh_get_l_ZQConfig()->text[emesh_get_l_ZQConfig()->length], '\0');

    char buf[4096];
    // One byte less than the text is refused outright; nothing is cut to fit.
    EXPECT_EQ(easymesh_getZqVendorConf(buf, static_cast<int32_t>(store().size()) - 1), -1);
    EXPECT_EQ(easymesh_getZqVendorConf(buf, 0), -1);
    ASSERT_EQ(easymesh_getZqVendorConf(buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf, store().size()), kControllerText);

    testing::internal::CaptureStdout();
    // The index follows the order of the groups in the golden text, from 0 for cwmp to 6 for
    // wireless. A sync replaces the whole store with that single group.
    easymesh_syncZQVendorConfig(1);
    std::string sync_log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(store(), "{\"ledCtr\":{\"masterEnable\":1}}");
    // 7 is the first index past the last group, and the store must stay untouched.
    easymesh_syncZQVendorConfig(7);
    EXPECT_EQ(store(), "{\"ledCtr\":{\"masterEnable\":1}}");

    // Neither the rebuild's nor the sync's line shows a password.
    easymesh_syncZQVendorConfig(0);
    for (const std::string &l : {log, sync_log}) {
        EXPECT_EQ(l.find("Acs-Secret-1"), std::string::npos) << l;
        EXPECT_EQ(l.find("Conn-Secret-2"), std::string::npos) << l;
    }
    // Only the password values are starred; the member names and the username stay readable in the
    // log.
    EXPECT_NE(log.find("\"password\":\"******\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"connectionRequestPassword\":\"******\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"username\":\"cpe\""), std::string::npos) << log;
}

// The getters run again only when what they read changed: the same state gives the same
// bytes without a "uci get"; a changed package, or a store that one notify replaced, is
// read afresh.
TEST_F(StoreOnController, RebuiltOnlyWhenWhatTheGettersReadChanged) {
    auto reads = [&] {
        size_t n = 0;
        // Counts over the whole log since the fixture started, so the checks compare running
        // totals.
        for (auto &l : env.log()) n += l.rfind("uci get ", 0) == 0;
        return n;
    };
    ASSERT_EQ(easymesh_writeZQVendorConfig(), 0);
    const size_t first = reads();
    // Without this, the equality below would also hold if nothing had ever been read.
    ASSERT_GT(first, 0u);
    ASSERT_EQ(easymesh_writeZQVendorConfig(), 0);
    EXPECT_EQ(reads(), first);
    EXPECT_EQ(store(), kControllerText);

    env.write("etc/config/ledctrl", "\nconfig ledctrl 'GENERAL'\n\toption main_enable 'off'\n\toption enable 'off'\n");
    ASSERT_EQ(easymesh_writeZQVendorConfig(), 0);
    const size_t second = reads();
    EXPECT_GT(second, first);
    EXPECT_NE(store().find("\"ledCtr\":{\"masterEnable\":0}"), std::string::npos) << store();

    // No package changes here, but the store now holds one group, so the next write may not take
    // it for a finished full text.
    easymesh_syncZQVendorConfig(4);
    EXPECT_EQ(store(), "{\"language\":{\"currentLanguage\":\"en\"}}");
    ASSERT_EQ(easymesh_writeZQVendorConfig(), 0);
    // The sync itself may add a read for the language option, hence the extra 1: only a larger
    // rise shows that the full rebuild read the options again.
    EXPECT_GT(reads(), second + 1);
    EXPECT_NE(store().find("\"cwmp\":{"), std::string::npos) << store();
}

// Each file the getters may read besides the committed packages makes the store read
// afresh when it changes: the changes uci keeps aside, the state folder, the firmware
// information. The staged change also reaches the text.
TEST_F(StoreOnController, EveryFileTheGettersReadRebuildsTheStore) {
    auto reads = [&] {
        size_t n = 0;
        for (auto &l : env.log()) n += l.rfind("uci get ", 0) == 0;
        return n;
    };
    struct Case {
        const char *file;
        const char *text;
        const char *in_store;  // what the rebuilt store holds, when the change shows
    } cases[] = {
        {"tmp/.uci/ledctrl", "ledctrl.GENERAL.main_enable='off'\n", "\"ledCtr\":{\"masterEnable\":0}"},
        {"var/state/ledctrl", "ledctrl.GENERAL.state='up'\n", nullptr},
        {"etc/firmware-info", "SOFTVERSION=v9.9.9\nHARDVERSION=v9.0\nDTYPE=VOL.TEST\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(easymesh_writeZQVendorConfig(), 0);
        const size_t before = reads();
        ASSERT_EQ(easymesh_writeZQVendorConfig(), 0);
        ASSERT_EQ(reads(), before) << "nothing changed: nothing read";
        fs::create_directories((fs::path(env.root()) / c.file).parent_path());
        env.write(c.file, c.text);
        ASSERT_EQ(easymesh_writeZQVendorConfig(), 0);
        EXPECT_GT(reads(), before);
        if (c.in_store) {
            EXPECT_NE(store().find(c.in_store), std::string::npos) << store();
        }
    }
}

TEST_F(StoreOnController, SyncLogLineIsMasked) {
    testing::internal::CaptureStdout();
    easymesh_syncZQVendorConfig(0);
    std::string log = testing::internal::GetCapturedStdout();
    // The stored text keeps the real password, since it is what agents apply; only the log line is
    // masked.
    EXPECT_NE(store().find("Acs-Secret-1"), std::string::npos);
    EXPECT_EQ(log.find("Acs-Secret-1"), std::string::npos) << log;
    EXPECT_EQ(log.find("Conn-Secret-2"), std::string::npos) << log;
    EXPECT_NE(log.find("easymesh_syncZQVendorConfig pOutStr:\n{\"cwmp\":{"), std::string::npos) << log;
}

TEST_F(StoreOnController, GroupsWhoseGetterFailsAreLeftOut) {
    fs::remove(fs::path(env.root()) / "etc/config/iptv");
    // rax0 without its hidden option: the 5 GHz band cannot be read.
    env.write("etc/config/wireless", "\nconfig wifi-iface 'ra0'\n\toption hidden 'on'\n\nconfig wifi-iface 'rax0'\n");
    ASSERT_EQ(easymesh_writeZQVendorConfig(), 0);
    std::string s = store();
    EXPECT_EQ(s.find("igmpSnooping"), std::string::npos) << s;
    EXPECT_NE(s.find("\"wireless\":{\"2.4GHz\":{\"primarySSIDAdvertise\":0}}}"), std::string::npos) << s;
    EXPECT_NE(s.find("\"cwmp\":{\"enableCWMP\":1"), std::string::npos) << s;

    // Both bands lost: no "wireless" at all, never {}.
    env.write("etc/config/wireless", "\nconfig wifi-iface 'ra0'\n");
    ASSERT_EQ(easymesh_writeZQVendorConfig(), 0);
    EXPECT_EQ(store().find("wireless"), std::string::npos) << store();

    // A sync of a group that cannot be read keeps the store as it was.
    const std::string before = store();
    easymesh_syncZQVendorConfig(5);
    EXPECT_EQ(store(), before);
    // The TR-069 client without its enable option: no zeros (client off) go out.
    env.write("etc/config/cwmp", "\nconfig cwmp 'info'\n\toption url 'http://x'\n");
    const int level = MapTraceGet(MAP_TRACE_VENDOR);
    MapTraceSet(MAP_TRACE_VENDOR, 1);
    testing::internal::CaptureStdout();
    ASSERT_EQ(easymesh_writeZQVendorConfig(), 0);
    const std::string log = testing::internal::GetCapturedStdout();
    MapTraceSet(MAP_TRACE_VENDOR, level);
    EXPECT_EQ(store().find("cwmp"), std::string::npos) << store();
    // The getter's line names the getter, not the lambda that reads each option.
    EXPECT_NE(log.find(">>[easymesh_getCwmpConfig,"), std::string::npos) << log;
    EXPECT_NE(log.find("] Failed to get cwmp.info.enable.\n"), std::string::npos) << log;
    env.write("etc/config/system", "\nconfig timeserver 'ntp'\n");
    ASSERT_EQ(easymesh_writeZQVendorConfig(), 0);
    EXPECT_EQ(store().find("-12:00"), std::string::npos) << store();
}

// Matched with kPaths by position, so an option added there needs its value at the same place
// here.
const char *const kControllerValues[] = {
    "on", "http://acs.example.net:7547/acs", "cpe", "Acs-Secret-1", "on", "3600", "7547", "/tr069", "acs",
    "Conn-Secret-2", "tr181", "5", "on", "on", "on", "22:30", "07:15", "ntp1.example.net ntp2.example.net",
    "Asia/Kolkata", "en", "on", "3", "off", "on",
};

TEST_F(StoreOnAgent, ControllersTextMakesEveryOptionEqualWithServicesTold) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(easymesh_updateZQVendorConfig(kControllerText), 0);
    std::string log = testing::internal::GetCapturedStdout();
    for (size_t i = 0; i < std::size(kPaths); ++i) EXPECT_EQ(env.uci(kPaths[i]), kControllerValues[i]) << kPaths[i];
    // The loop below checks that each command ran, not how often or in which order.
    auto a = actions(env);
    for (const char *cmd : {"uci commit cwmp", "/etc/init.d/cwmp reload", "uci commit ledctrl",
                            "/etc/init.d/ledgeneral reload", "uci commit ledpm", "/etc/init.d/ledpm reload",
                            "uci commit system", "/etc/init.d/time_settings reload", "uci commit locale", "lang_set",
                            "uci commit iptv", "/etc/init.d/iptv restart", "uci commit wireless", "wifi vap ra0",
                            "wifi vap rax0"})
        EXPECT_TRUE(has(a, cmd)) << cmd;
    EXPECT_FALSE(has(a, "uci commit")) << "a bare commit publishes other tools' edits";
    // Values reach uci as arguments of the library, never on a command line.
    for (auto &l : env.log()) {
        EXPECT_EQ(l.find("Secret"), std::string::npos) << l;
        EXPECT_EQ(l.find("uci delete"), std::string::npos) << l;
    }
    EXPECT_EQ(log.find("Acs-Secret-1"), std::string::npos) << log;
    EXPECT_EQ(log.find("Conn-Secret-2"), std::string::npos) << log;
    // The spaces after the name belong to the expected line, so a change in the padding fails
    // here.
    EXPECT_NE(log.find("update ZQ vendor config, name: cwmp          , isChanged:1"), std::string::npos) << log;

    // Applied again: nothing differs, nothing is written or told.
    env.clear_log();
    ASSERT_EQ(easymesh_updateZQVendorConfig(kControllerText), 0);
    // front() is safe to write here because gtest evaluates the streamed message only when the
    // check fails, and then the list is not empty.
    EXPECT_TRUE(actions(env).empty()) << actions(env).front();
}

TEST_F(StoreOnAgent, ApplyTable) {
    // Group names match in any case, and a group that is not an object changes nothing. The
    // meaning of a flag differs by group: 2 is off for periodicInformEnable but on for
    // masterEnable. A fraction is cut, so 1.9 counts as 1.
    struct Case {
        const char *text;
        // Times are minutes turned into hours and minutes without wrapping at midnight: 1439 gives
        // "23:59" and 1500 gives "25:00". An empty second NTP server leaves just the first, with
        // no trailing space. A language is cut to 7 characters, so "zh_CN_long" becomes "zh_CN_l".
        std::vector<std::pair<const char *, const char *>> uci;  // path, value after
        // These must be among the commands run, and others may be too; an empty list is stricter
        // and means that no changing command may run.
        std::vector<const char *> told;                          // commands run
    } cases[] = {
        // Flags of the TR-069 client: 1 if the value is 1; true counts as 1.
        {R"({"CWMP":{"enableCWMP":true,"periodicInformEnable":2}})",
         {{"cwmp.info.enable", "on"}, {"cwmp.info.inform_enable", "off"}},
         {"uci commit cwmp", "/etc/init.d/cwmp reload"}},
        {R"({"cwmp":{}})", {{"cwmp.info.enable", "off"}}, {}},
        {R"({"cwmp":5,"ledCtr":"on"})", {{"ledctrl.GENERAL.main_enable", "off"}}, {}},
        {R"({"ledCtr":{"masterEnable":2}})", {{"ledctrl.GENERAL.main_enable", "on"}, {"ledctrl.GENERAL.enable", "on"}},
         {"uci commit ledctrl", "/etc/init.d/ledgeneral reload"}},
        {R"({"ledSchedule":{"startTime":1439,"endTime":1500}})",
         {{"ledpm.leds.time_start", "23:59"}, {"ledpm.leds.time_end", "25:00"}, {"ledpm.leds.enable", "off"}},
         {"uci commit ledpm", "/etc/init.d/ledpm reload"}},
        {R"({"sntpConfig":{"localTimeZone":"+00:00"}})", {{"systime.zoneinfo.zoneId", "Africa/Casablanca"}},
         {"uci commit system", "/etc/init.d/time_settings reload"}},
        {R"({"sntpConfig":{"localTimeZone":"+05:45","NTPServer1":"a.example","NTPServer2":""}})",
         {{"systime.zoneinfo.zoneId", "Asia/Kathmandu"}, {"system.ntp.server", "a.example"}},
         {"uci commit system"}},
        {R"({"wireless":{"5GHz":{"primarySSIDAdvertise":0}}})",
         {{"wireless.rax0.hidden", "on"}, {"wireless.ra0.hidden", "on"}}, {"wifi vap rax0"}},
        {R"({"igmpSnooping":{"enableIgmpSnooping":1.9,"igmpVersion":0}})",
         {{"iptv.iptv.igmp_snooping_enable", "on"}, {"iptv.iptv.igmp_version", "2"}}, {"/etc/init.d/iptv restart"}},
        {R"({"language":{"currentLanguage":"zh_CN_long"}})", {{"locale.sysinfo.locale", "zh_CN_l"}}, {"lang_set"}},
    };
    for (auto &c : cases) {
        Env &e = env;
        // Puts the options back for each row. Otherwise the "on" written by the first row would
        // break the second, which expects cwmp.info.enable to be "off".
        e.packages();
        e.clear_log();
        testing::internal::CaptureStdout();
        EXPECT_EQ(easymesh_updateZQVendorConfig(c.text), 0) << c.text;
        // The text is thrown away, but the capture has to end here because gtest allows only one
        // at a time.
        testing::internal::GetCapturedStdout();
        for (auto &[path, value] : c.uci) EXPECT_EQ(e.uci(path), value) << c.text << " " << path;
        auto a = actions(e);
        for (const char *cmd : c.told) EXPECT_TRUE(has(a, cmd)) << c.text << " " << cmd;
        if (c.told.empty()) {
            EXPECT_TRUE(a.empty()) << c.text << " ran " << a.front();
        }
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(easymesh_updateZQVendorConfig("{not json"), -1);
    EXPECT_EQ(easymesh_updateZQVendorConfig(nullptr), -1);
    std::string log = testing::internal::GetCapturedStdout();
    // The log gives the size of the bad text, 9 for "{not json", instead of its content.
    EXPECT_NE(log.find("(9 bytes, not JSON)"), std::string::npos) << log;
}

TEST_F(StoreOnAgent, RefusedMembersKeepTheirValueAndTheOthersApply) {
    // Each bad value breaks one rule: a leading "-" could pass for a command option, line breaks
    // are not allowed in values, and 70000 is above the highest port. The big numbers would look
    // valid if cut: 4294967296 becomes 0 in 32 bits, and 258 becomes 2 in 8 bits, which means
    // tr181. The member conn_reqpath is an option name, not a member name, so it has no effect.
    const char *text = R"({"cwmp":{"URL":"-o /etc/passwd","username":"a\nb","password":"-Leak-Me",)"
                       R"("connectionRequestPassword":"New-Conn","X_ZQ_ConnReqPort":70000,)"
                       R"("periodicInformInterval":-5,"X_ZQ_Flag":4294967296,"dataModelSpec":258,)"
                       R"("conn_reqpath":"ignored","X_ZQ_connReqPath":"/new"},)"
                       R"("ledSchedule":{"startTime":-5,"endTime":600},)"
                       R"("sntpConfig":{"NTPServer1":"bad\rserver","NTPServer2":"ok.example"},)"
                       R"("wireless":{"2.4GHz":{"primarySSIDAdvertise":-1}}})";
    testing::internal::CaptureStdout();
    ASSERT_EQ(easymesh_updateZQVendorConfig(text), 0);
    std::string log = testing::internal::GetCapturedStdout();
    // Refused members show their old value and good neighbours the new one, even inside one
    // option: the server list keeps its old first entry and takes the new second one. The flag is
    // "0" before and would be "0" after a cut, so only the log check below can tell a refusal
    // there.
    struct {
        const char *path, *value;
    } want[] = {
        {"cwmp.info.url", "http://old.example.net/acs"}, {"cwmp.info.username", "old"},
        {"cwmp.info.password", "Old-Pass-3"},           {"cwmp.info.conn_password", "New-Conn"},
        {"cwmp.info.conn_reqport", "30005"},            {"cwmp.info.inform_interval", "86400"},
        {"cwmp.info.flag", "0"},                        {"cwmp.info.datamodel", "tr098"},
        {"cwmp.info.conn_reqpath", "/new"},             {"ledpm.leds.time_start", "00:00"},
        {"ledpm.leds.time_end", "10:00"},               {"system.ntp.server", "pool.ntp.org ok.example"},
        {"wireless.ra0.hidden", "on"},
    };
    for (auto &w : want) EXPECT_EQ(env.uci(w.path), w.value) << w.path;
    // Wireless members are logged under the band name, while the others carry the group name.
    for (const char *member : {"cwmp.URL", "cwmp.username", "cwmp.password", "cwmp.X_ZQ_ConnReqPort",
                               "cwmp.periodicInformInterval", "cwmp.X_ZQ_Flag", "cwmp.dataModelSpec",
                               "ledSchedule.startTime", "sntpConfig.NTPServer1", "2.4GHz.primarySSIDAdvertise"})
        EXPECT_NE(log.find(std::string(member) + " refused"), std::string::npos) << member << "\n" << log;
    // The refusal line names the member but must not quote the value, since it may be a password.
    EXPECT_EQ(log.find("Leak-Me"), std::string::npos) << log;
    EXPECT_EQ(log.find("New-Conn"), std::string::npos) << log;
}

// Both bands go through one flag: a band that cannot be read must not compare with the
// other band's value.
TEST_F(StoreOnAgent, EachBandIsReadAfresh) {
    env.write("etc/config/wireless", "\nconfig wifi-iface 'ra0'\n\toption hidden 'on'\n\nconfig wifi-iface 'rax0'\n");
    testing::internal::CaptureStdout();
    // rax0 has no hidden option to read. If the value left from ra0 were used for it, it could
    // match the wanted 1 and the write would be skipped; the checks require the write and the
    // reload of rax0.
    easymesh_updateZQVendorConfig(
        R"({"wireless":{"2.4GHz":{"primarySSIDAdvertise":1},"5GHz":{"primarySSIDAdvertise":1}}})");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(env.uci("wireless.ra0.hidden"), "off");
    EXPECT_EQ(env.uci("wireless.rax0.hidden"), "off");
    EXPECT_TRUE(has(actions(env), "wifi vap rax0"));
}

TEST_F(StoreOnAgent, DeviceInformationFromGetfirm) {
    char buf[4096] = {};
    ASSERT_EQ(easymesh_getZqVendorDevInfo(buf, sizeof buf), 0);
    EXPECT_STREQ(buf, R"({"deviceinfo":{"facturerType":1,"hardwareVersion":"BENCH 1.0",)"
                      R"("softwareVersion":"V1.0.0 bench","deviceType":"BENCH.ROUTER"}})");
    // 20 bytes cannot hold the text, so the call must fail instead of giving a shortened JSON.
    char small[20] = {};
    EXPECT_EQ(easymesh_getZqVendorDevInfo(small, sizeof small), -1);
    fs::remove(fs::path(env.root()) / "etc/firmware-info");
    // Cleared so that the first answer cannot satisfy the comparison for the second. With the
    // firmware file gone, built-in default values are expected instead of an error.
    std::memset(buf, 0, sizeof buf);
    testing::internal::CaptureStdout();
    ASSERT_EQ(easymesh_getZqVendorDevInfo(buf, sizeof buf), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(buf, R"({"deviceinfo":{"facturerType":1,"hardwareVersion":"v1.0.0",)"
                      R"("softwareVersion":"v1.0.6","deviceType":"VOL.ROUTER"}})");
}

TEST_F(StoreOnController, ReceivedDeviceInformationFillsTheHostRecord) {
    // Points at the live record, so the checks after each update read the new state through it.
    i5_dm_device_t *d = env.dev(kAgent1);
    ASSERT_EQ(easymesh_updateZqVendorDevInfo(
                  R"({"DEVICEINFO":{"facturerType":1,"softwareVersion":"S1","hardwareVersion":"H1","deviceType":3}})",
                  kAgent1.data()),
              0);
    EXPECT_EQ(d->manufacturer_type, 1u);
    EXPECT_STREQ(d->software_version, "S1");
    EXPECT_STREQ(d->hardware_version, "H1");
    // deviceType came as the number 3. A member of the wrong type is passed over, and the call
    // still succeeds with the others stored.
    EXPECT_STREQ(d->device_type, "");
    std::string longer(100, 'v');
    ASSERT_EQ(easymesh_updateZqVendorDevInfo(
                  (R"({"deviceinfo":{"facturerType":2,"softwareVersion":")" + longer + "\"}}").c_str(), kAgent1.data()),
              0);
    // Type 2 is stored as 0, replacing the 1 from the first update.
    EXPECT_EQ(d->manufacturer_type, 0u);
    // Of the 100 characters sent, the first 64 are kept.
    EXPECT_EQ(std::string(d->software_version), longer.substr(0, 64));
    testing::internal::CaptureStdout();
    // Two separate refusals share one captured log: a text without the device group, then a sender
    // whose MAC is not a known device.
    EXPECT_EQ(easymesh_updateZqVendorDevInfo("{}", kAgent1.data()), -1);
    EXPECT_EQ(easymesh_updateZqVendorDevInfo(R"({"deviceinfo":{}})", kStranger.data()), -1);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("item is NULL"), std::string::npos);
    EXPECT_NE(log.find("agent not exist"), std::string::npos);
}

TEST(VendorShell, NumberToStringAndReaders) {
    // Only base 10 writes a sign. In other bases the 32 bits are taken as unsigned, so -1 in base
    // 2 is 32 ones. INT32_MIN is here because its positive value does not fit in int32_t.
    struct {
        int32_t v;
        int base;
        const char *text;
    } cases[] = {{-5, 10, "-5"}, {255, 16, "FF"}, {-1, 10, "-1"}, {INT32_MIN, 10, "-2147483648"},
                 {0, 10, "0"},   {-1, 2, "11111111111111111111111111111111"}, {35, 36, "Z"}};
    for (auto &c : cases) {
        char buf[256];
        EXPECT_STREQ(number_to_string(c.v, buf, c.base), c.text);
    }
    char buf[8] = "keep";
    // A size of zero or less is refused before the buffer is touched, so "keep" must survive all
    // three calls.
    EXPECT_EQ(util_popen_line("echo x", buf, 0), -1);
    EXPECT_EQ(util_popen_line("echo x", buf, -3), -1);
    EXPECT_EQ(util_exec("echo x", buf, 0), -1);
    EXPECT_STREQ(buf, "keep");
    // A runner that ignores the output limit still cannot write past the buffer.
    struct Talkative : zq::CommandRunner {
        int calls = 0;
        std::optional<std::string> shell(std::string_view, zq::OutputMode) override {
            // Counts shell() calls only; exec() does not add to it.
            ++calls;
            return std::string(64, 'x');
        }
        std::optional<std::string> exec(const std::vector<std::string> &, zq::OutputMode) override { return {}; }
    } talkative;
    // The runner is global and this object is local, so it has to be taken out again before the
    // test ends; later calls would otherwise reach a destroyed object.
    zq::set_runner(&talkative);
    char small[8];
    EXPECT_EQ(util_popen_line("true", small, sizeof small), 0);
    EXPECT_STREQ(small, "xxxxxxx");
    // util_exec returns the number of characters stored, 7 of the 64 in an 8-byte buffer, where
    // util_popen_line returns 0 for success.
    EXPECT_EQ(util_exec("true", small, sizeof small), 7);
    EXPECT_STREQ(small, "xxxxxxx");
    // Option names pasted into a shell text are plain words: anything else runs nothing.
    const int before = talkative.calls;
    // Capital letters and the empty name are refused as well as shell signs, by the getter and the
    // setter alike.
    for (const char *bad : {"enable; reboot", "a b", "$(id)", "Enable", "", "x`y`"}) {
        EXPECT_EQ(easymesh_uciGetCwmp(bad, small, sizeof small), -1) << bad;
        EXPECT_EQ(easymesh_uciSetCwmp(bad, "1"), -1) << bad;
    }
    EXPECT_EQ(talkative.calls, before);
    EXPECT_EQ(easymesh_uciGetCwmp("enable", small, sizeof small), 0);
    // A plain name runs exactly one shell command, which shows that the unchanged count above came
    // from refusing the names.
    EXPECT_EQ(talkative.calls, before + 1);
    zq::set_runner(nullptr);
    char dst[4] = "abc";
    // The size includes the terminator, so 4 leaves room for three characters.
    util_strlcpy(dst, "123456", 4);
    EXPECT_STREQ(dst, "123");
}

}  // namespace
