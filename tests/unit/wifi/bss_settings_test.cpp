// BSS settings between the root's uci store and the module, the backhaul rule and the
// LuCI form, written through the bench controller.
#include <cstring>
#include <memory>
#include <string>

#include "unit/core/lua_env.h"
#include "support/recording_runner.h"
#include "zqmap/blanket_bss.h"
#include "zqmap/map_config.h"

namespace {

using luatest::captured;
using luatest::has;

constexpr const char *kLong = "1029384756";  // the fixture's settings
constexpr const char *kShort = "19283746";

// Returns a reference into the flat array, so tests can fill a record in place as well as read it.
blanket_bss_info_t &rec(blanket_bss_info_t *a, int kind, int band) {
    return a[BLANKET_BSS_INDEX(kind, band)];
}

// Runs the module against uci files under a temporary root with two named radios, ra for band 0
// and rax for band 1. In both bands interface 0 is fronthaul, 1 guest and 2 backhaul; the first
// two live in the wireless config and the backhaul in easymesh.
class BssTest : public luatest::RootTest {
protected:
    void SetUp() override {
        RootTest::SetUp();
        // g_map_info is global, so it is saved before the radios are changed and put back in
        // TearDown.
        saved_ = g_map_info;
        // Clearing all radios first leaves bands 2 and 3 without a name, which the tests use as
        // unconfigured bands.
        std::memset(g_map_info.radio, 0, sizeof g_map_info.radio);
        std::strcpy(g_map_info.radio[0].name, "ra");
        std::strcpy(g_map_info.radio[1].name, "rax");
        use_uci();
        use_settings();
    }
    void TearDown() override {
        g_map_info = saved_;
        RootTest::TearDown();
    }
    map_config_t saved_;
    // Starts zeroed, so no record is valid until a test marks it; the writers then act on just
    // those records.
    blanket_bss_info_t bss_[BLANKET_BSS_NUM]{};
    // Takes effect only in tests that put it in a ScopedRunner.
    zqtest::RecordingRunner runner_;
};

// Rows are bands and columns are options. Bands 2 and 3 have no options but mark that in two ways,
// a null pointer in column 9 and empty strings elsewhere, so code walking the table has to handle
// both.
TEST_F(BssTest, OptionTable) {
    EXPECT_STREQ(uci_config_str[0][0], "wireless.ra0.enable");
    EXPECT_STREQ(uci_config_str[0][9], "easymesh.ra2.joined_mesh");
    EXPECT_STREQ(uci_config_str[1][15], "wireless.rax1.psk_version");
    EXPECT_STREQ(uci_config_str[1][6], "easymesh.rax2.enable");
    for (int band = 2; band < 4; ++band)
        for (int col = 0; col < 16; ++col) {
            if (col == 9) {
                EXPECT_EQ(uci_config_str[band][col], nullptr);
            } else {
                EXPECT_STREQ(uci_config_str[band][col], "");
            }
        }
}

// The bits follow the same text rules as in BssSecurity: 0x0022 is psk with version auto, 0x0060
// is psk_sae in a mixed version and 0x0001 is none.
TEST_F(BssTest, ArrayFromUci) {
    std::string log = captured([&] { EXPECT_EQ(blanket_get_bssinfo(bss_), 0); });
    const blanket_bss_info_t &fh0 = rec(bss_, BLANKET_BSS_FRONTHAUL, 0);
    EXPECT_EQ(fh0.enable, 1u);
    EXPECT_STREQ(fh0.ssid, "Home 2G");
    EXPECT_STREQ(fh0.key, "front-2g-key");
    EXPECT_EQ(fh0.auth_type, 0x0022);
    EXPECT_EQ(fh0.encrypt_type, 0x0008);
    const blanket_bss_info_t &gu0 = rec(bss_, BLANKET_BSS_GUEST, 0);
    EXPECT_EQ(gu0.enable, 1u);
    EXPECT_STREQ(gu0.ssid, "Guest 2G");
    EXPECT_EQ(gu0.auth_type, 0x0060);
    const blanket_bss_info_t &bh0 = rec(bss_, BLANKET_BSS_BACKHAUL, 0);
    EXPECT_EQ(bh0.enable, 1u);
    EXPECT_STREQ(bh0.key, "backhaul-2g-key");
    EXPECT_EQ(bh0.auth_type, 0);  // not read for backhaul records
    const blanket_bss_info_t &fh1 = rec(bss_, BLANKET_BSS_FRONTHAUL, 1);
    EXPECT_EQ(fh1.enable, 0u);
    EXPECT_EQ(fh1.auth_type, 0x0001);
    EXPECT_EQ(rec(bss_, BLANKET_BSS_GUEST, 1).encrypt_type, 0x0008);  // ccmp
    EXPECT_EQ(rec(bss_, BLANKET_BSS_BACKHAUL, 1).enable, 0u);
    for (int band = 2; band < 4; ++band) EXPECT_STREQ(rec(bss_, 0, band).ssid, "");
    // The reader traces what it does, so the log is searched for every key in play, the default
    // ones included.
    for (const char *secret : {"front-2g-key", "guest-2g-key", "backhaul-2g-key", kLong, kShort})
        EXPECT_FALSE(has(log, secret)) << log;
}

// The radio's switch overrides the interfaces' own enable options, which are on for all three
// here, as ArrayFromUci shows. The backhaul record does not follow it.
TEST_F(BssTest, RadioSwitchedOffReadsFronthaulAndGuestOff) {
    uci_set("wireless.wifi0.disabled_all", "on");
    captured([&] { blanket_get_bssinfo(bss_); });
    EXPECT_EQ(rec(bss_, BLANKET_BSS_FRONTHAUL, 0).enable, 0u);
    EXPECT_EQ(rec(bss_, BLANKET_BSS_GUEST, 0).enable, 0u);
    EXPECT_EQ(rec(bss_, BLANKET_BSS_BACKHAUL, 0).enable, 1u);
}

// The defaults are the device's settings; without them nothing secret is made up.
TEST_F(BssTest, MissingOptionsTakeTheDeviceSettings) {
    // Both config files are emptied, so every value checked below has to come from a default.
    write("etc/config/wireless", "");
    write("etc/config/easymesh", "");
    captured([&] { blanket_get_bssinfo(bss_); });
    EXPECT_STREQ(rec(bss_, BLANKET_BSS_FRONTHAUL, 0).ssid, "ZOQUARI_FRONT");
    EXPECT_STREQ(rec(bss_, BLANKET_BSS_FRONTHAUL, 0).key, kLong);
    EXPECT_EQ(rec(bss_, BLANKET_BSS_FRONTHAUL, 0).auth_type, 0x0001);
    EXPECT_STREQ(rec(bss_, BLANKET_BSS_GUEST, 1).ssid, "ZOQUARI_GUEST");
    EXPECT_STREQ(rec(bss_, BLANKET_BSS_BACKHAUL, 1).ssid, "ZOQUARI_BACKHAUL");

    std::filesystem::remove(root_ / "etc/zqmap/settings");
    // A second, zeroed array keeps the defaults stored by the first call out of these checks.
    blanket_bss_info_t again[BLANKET_BSS_NUM]{};
    std::string log = captured([&] { blanket_get_bssinfo(again); });
    EXPECT_STREQ(rec(again, BLANKET_BSS_FRONTHAUL, 0).ssid, "");
    EXPECT_STREQ(rec(again, BLANKET_BSS_FRONTHAUL, 0).key, "");
    EXPECT_TRUE(has(log, "] setting bss.passphrase.long missing\n")) << log;
}

TEST_F(BssTest, BlockReaderHasNoDefaults) {
    // Removes the band 1 guest section, so its texts come back empty instead of being replaced by
    // defaults as in blanket_get_bssinfo.
    uci_delete("wireless.rax1");
    std::string log = captured([&] { EXPECT_EQ(blanket_get_bssinfo_v2(bss_), 0); });
    // The count is of options asked for, not found: 15 for each of the two named radios, which is
    // the table's 16 columns without joined_mesh. The deleted section therefore does not lower it.
    EXPECT_TRUE(has(log, "] uci item num:30\n")) << log;
    EXPECT_STREQ(rec(bss_, BLANKET_BSS_FRONTHAUL, 0).ssid, "Home 2G");
    EXPECT_EQ(rec(bss_, BLANKET_BSS_GUEST, 0).auth_type, 0x0060);
    EXPECT_STREQ(rec(bss_, BLANKET_BSS_BACKHAUL, 1).key, "backhaul-5g-key");
    EXPECT_STREQ(rec(bss_, BLANKET_BSS_GUEST, 1).ssid, "");
    EXPECT_STREQ(rec(bss_, BLANKET_BSS_GUEST, 1).key, "");
    // The missing encryption option reaches the text rule as an empty type, which matches nothing
    // and is logged.
    EXPECT_TRUE(has(log, "] sectype: not match\n")) << log;
    EXPECT_FALSE(has(log, "backhaul-5g-key"));
}

// No configured radio, no valid record: the block of no entries is read and written (0).
TEST_F(BssTest, EmptyBlocks) {
    std::memset(g_map_info.radio, 0, sizeof g_map_info.radio);
    std::string log = captured([&] {
        EXPECT_EQ(blanket_get_bssinfo_v2(bss_), 0);
        EXPECT_EQ(blanket_set_bssinfo_v2(bss_), 0);
    });
    EXPECT_TRUE(has(log, "] uci item num:0\n")) << log;
}

TEST_F(BssTest, LuciRecordFromUci) {
    // 40 characters go in and 32 must come out, with the terminating NUL in place.
    uci_set("wireless.ra0.ssid", std::string(40, 's'));
    blanket_sync_ap_t ap{};
    captured([&] { EXPECT_EQ(blanket_read_uci_param(&ap), 0); });
    EXPECT_EQ(std::string(ap.ssid_2g), std::string(32, 's'));
    EXPECT_STREQ(ap.encryption_2g, "psk");
    EXPECT_STREQ(ap.psk_key_2g, "front-2g-key");
    EXPECT_EQ(ap.enable_2g, 1);
    EXPECT_STREQ(ap.wep_mode_2g, "auto");
    EXPECT_STREQ(ap.wep_format1_2g, "hex");
    EXPECT_STREQ(ap.wep_type1_2g, "64");
    EXPECT_STREQ(ap.wep_key1_2g, kLong);
    EXPECT_STREQ(ap.guest_psk_cipher_5g, "ccmp");
    EXPECT_STREQ(ap.backhaul_ssid_5g, "BH 5G");
    EXPECT_EQ(ap.enable_5g, 0);
    EXPECT_EQ(ap.restartWifi, 0u);
    // A null record is an error here, unlike in blanket_block_unblock_sta, which returns 0 for
    // null.
    EXPECT_EQ(blanket_read_uci_param(nullptr), -1);
}

// A write happens only when the band has an interface, the mesh is not joined yet, the values
// differ and the device's profile is not disallowed. Otherwise nothing is stored or run, and on a
// configured band the caller's record is overwritten with the stored values, so "Other" comes back
// as "BH 2G". Band 2 has no stored values, so its record stays as given.
TEST_F(BssTest, BackhaulRule) {
    zqtest::ScopedRunner scope(runner_);
    struct Case {
        const char *name;
        int band;
        const char *ssid, *key;
        const char *joined;  // easymesh.ra2.joined_mesh before the call
        const char *profile;
        bool p1, p2;
        bool writes;
        const char *record_ssid_after;
    } cases[] = {
        {"same values", 0, "BH 2G", "backhaul-2g-key", "no", "1", false, false, false, "BH 2G"},
        {"new values", 0, "New \"BH\" 'x'", "new key with spaces", "no", "1", false, false, true,
         "New \"BH\" 'x'"},
        {"joined keeps uci", 0, "Other", "other-key", "yes", "1", false, false, false, "BH 2G"},
        {"profile 2 refused", 0, "Other", "other-key", "no", "2", false, true, false, "BH 2G"},
        {"profile 1 flag on profile 2", 0, "Other", "other-key", "no", "2", true, false, true, "Other"},
        {"band 2", 2, "Other", "other-key", "no", "1", false, false, false, "Other"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row from the fixture's store again; the "new values" row changes the ssid
        // and joined_mesh that later rows expect to find unchanged.
        use_uci();
        uci_set("easymesh.ra2.joined_mesh", c.joined);
        uci_set("meshd.meshd.profile", c.profile);
        runner_.calls.clear();
        blanket_bss_info_t b{};
        std::strcpy(b.ssid, c.ssid);
        std::strcpy(b.key, c.key);
        // Each flag counts only against its own profile: the first flag does not stop a device on
        // profile 2, while the second one does.
        b.prifle1_disallowed = c.p1;
        b.prifle2_disallowed = c.p2;
        // The result is 0 even when the rule declines to write; -1 is left for a write that was
        // tried and failed.
        std::string log = captured([&] { EXPECT_EQ(blanket_set_backhaul_bssinfo(&b, c.band), 0); });
        EXPECT_STREQ(b.ssid, c.record_ssid_after);
        if (c.writes) {
            EXPECT_EQ(uci("easymesh.ra2.ssid"), c.ssid);
            EXPECT_EQ(uci("easymesh.ra2.psk_key"), c.key);
            EXPECT_EQ(uci("easymesh.ra2.joined_mesh"), "yes");
            // The order matters: the change is committed to the config before the flash command
            // runs.
            ASSERT_EQ(runner_.calls.size(), 2u);
            EXPECT_EQ(runner_.calls[0].argv[0], "uci commit easymesh");
            EXPECT_EQ(runner_.calls[1].argv[0], "uci_commit_flash");
        } else {
            EXPECT_EQ(uci("easymesh.ra2.ssid"), "BH 2G");
            EXPECT_EQ(uci("easymesh.ra2.joined_mesh"), c.joined);
            EXPECT_TRUE(runner_.calls.empty());
        }
        EXPECT_FALSE(has(log, c.key)) << log;
    }
}

TEST_F(BssTest, BackhaulRuleReportsAFailedWrite) {
    zqtest::ScopedRunner scope(runner_);
    // With no stored values the new ones differ and nothing says joined, so the rule goes on to
    // write and fails there.
    write("etc/config/easymesh", "");  // no rax2 section to write into
    blanket_bss_info_t b{};
    std::strcpy(b.ssid, "New");
    std::strcpy(b.key, "new-key-123");
    captured([&] { EXPECT_EQ(blanket_set_backhaul_bssinfo(&b, 1), -1); });
}

// The whole write through the bench controller, in the root's uci.
// A record without a NUL anywhere, ending where its memory ends: the rule reads 64
// characters of each field and nothing past the record (AddressSanitizer sees any more).
TEST_F(BssTest, BackhaulRuleReadsNoFurtherThanTheFields) {
    zqtest::ScopedRunner scope(runner_);
    // The fill below also lands on the two disallow flags. Profile 3 is refused by neither, so the
    // write goes ahead and both fields are really read.
    uci_set("meshd.meshd.profile", "3");
    // The record gets its own heap block of exactly its size, so one byte read past the end is
    // outside the allocation. In an array it would land unnoticed in the next record.
    std::unique_ptr<blanket_bss_info_t> b(new blanket_bss_info_t);
    std::memset(static_cast<void *>(b.get()), 'k', sizeof *b);
    captured([&] { EXPECT_EQ(blanket_set_backhaul_bssinfo(b.get(), 0), 0); });
    // The fields are longer than 64 characters, so the stored length comes from the copy limit and
    // not from the field size.
    EXPECT_EQ(uci("easymesh.ra2.ssid"), std::string(64, 'k'));
    EXPECT_EQ(uci("easymesh.ra2.psk_key"), std::string(64, 'k'));
}

// Three records take two routes: fronthaul and guest go out in the form sent to the controller,
// while the backhaul record also passes through the rule tested above. The quotes and spaces in
// the SSID have to arrive unchanged.
TEST_F(BssTest, SetThroughTheController) {
    zqtest::ScopedRunner scope(runner_);
    blanket_bss_info_t &fh = rec(bss_, BLANKET_BSS_FRONTHAUL, 0);
    fh.valid = 1;
    fh.enable = 1;
    // 42 characters, so the stored SSID is cut at 32 and ends with "very long".
    const std::string ssid = "My \"Home\" 'Net' with a very long name here";
    std::strcpy(fh.ssid, ssid.c_str());
    std::string key64(64, 'a');
    std::memcpy(fh.key, key64.data(), 64);
    fh.key[64] = 'Z';  // no NUL inside the field: the copy stops at 64
    fh.auth_type = 0x0060;
    fh.encrypt_type = 0x0008;
    blanket_bss_info_t &gu = rec(bss_, BLANKET_BSS_GUEST, 1);
    gu.valid = 1;
    gu.enable = 0;
    std::strcpy(gu.ssid, "Guest five");
    std::strcpy(gu.key, "guest five key");
    gu.auth_type = 0x0001;
    gu.encrypt_type = 0x0001;
    blanket_bss_info_t &bh = rec(bss_, BLANKET_BSS_BACKHAUL, 0);
    bh.valid = 1;
    std::strcpy(bh.ssid, "Mesh link");
    std::strcpy(bh.key, "mesh link key");

    std::string log = captured([&] { EXPECT_EQ(blanket_set_bssinfo(bss_), 0); });
    EXPECT_EQ(uci("wireless.ra0.ssid"), ssid.substr(0, 32));
    EXPECT_EQ(uci("wireless.ra0.psk_key"), key64);
    EXPECT_EQ(uci("wireless.ra0.encryption"), "psk_sae");
    // The form's text for 0x0060; the block writer stores auto for the same bits, as BlockWriter
    // checks.
    EXPECT_EQ(uci("wireless.ra0.psk_version"), "sae_transition");
    EXPECT_EQ(uci("wireless.ra0.hide_ssid"), "off");
    EXPECT_EQ(uci("wireless.rax1.encryption"), "none");
    // Auth 0x0001 gives only the type none, with no version text, so the form carries the value
    // read from uci before the change.
    EXPECT_EQ(uci("wireless.rax1.psk_version"), "rsn");  // kept from the snapshot
    EXPECT_EQ(uci("wireless.rax1.enable"), "off");
    EXPECT_EQ(uci("easymesh.ra2.ssid"), "Mesh link");
    EXPECT_EQ(uci("easymesh.ra2.joined_mesh"), "yes");
    EXPECT_EQ(uci("wireless.wifi0.channel"), std::nullopt);  // channel 0: left alone

    std::string calls = luci_log();
    EXPECT_TRUE(has(calls, "easymesh_network sync_ap_easymesh write ok ")) << calls;
    EXPECT_TRUE(has(calls, "easymesh_network wifi restart\n")) << calls;
    // Eight letters of the 64-character key are enough for the search, so a key printed only in
    // part is caught too.
    for (const char *secret : {"mesh link key", "front-2g-key", "aaaaaaaa", kLong, kShort}) {
        EXPECT_FALSE(has(calls, secret)) << calls;
        EXPECT_FALSE(has(log, secret)) << log;
    }
}

// An option that could not be read is left out of the form, not sent as a default.
TEST_F(BssTest, UnreadOptionsStayOutOfTheForm) {
    // Two options are removed from interfaces that this call does not change, so the form can
    // carry them only if the reader fills the gap.
    uci_delete("wireless.rax1.psk_key");
    uci_delete("wireless.rax0.encryption");
    rec(bss_, BLANKET_BSS_FRONTHAUL, 0).valid = 1;
    std::strcpy(rec(bss_, BLANKET_BSS_FRONTHAUL, 0).ssid, "Changed");
    std::strcpy(rec(bss_, BLANKET_BSS_FRONTHAUL, 0).key, "changed-key");
    rec(bss_, BLANKET_BSS_FRONTHAUL, 0).auth_type = 0x0022;
    rec(bss_, BLANKET_BSS_FRONTHAUL, 0).encrypt_type = 0x000C;
    captured([&] { EXPECT_EQ(blanket_set_bssinfo(bss_), 0); });
    EXPECT_EQ(uci("wireless.rax1.psk_key"), std::nullopt);
    EXPECT_EQ(uci("wireless.rax0.encryption"), std::nullopt);
    // The option must still be absent after the write; a default sent for it would have created
    // it.
    EXPECT_EQ(uci("wireless.rax0.wep_key1"), std::nullopt);
    EXPECT_EQ(uci("wireless.ra0.ssid"), "Changed");
    EXPECT_EQ(uci("wireless.ra0.psk_cipher"), "auto");
    // The other options of the same interface are still sent, so one gap does not drop the whole
    // section.
    EXPECT_EQ(uci("wireless.rax1.ssid"), "Guest 5G");
    std::string calls = luci_log();
    EXPECT_FALSE(has(calls, "guest_psk_key_5g")) << calls;
    // The leading space makes this match the whole field name and not the end of a longer one,
    // such as a guest field.
    EXPECT_FALSE(has(calls, " encryption_5g ")) << calls;
    // Shows that the log does list the names of sent fields, which gives the two absence checks
    // above their meaning.
    EXPECT_TRUE(has(calls, " guest_ssid_5g ")) << calls;
}

TEST_F(BssTest, SetFailures) {
    zqtest::ScopedRunner scope(runner_);
    EXPECT_EQ(blanket_set_bssinfo(nullptr), -1);

    // The controller refuses an empty SSID: nothing is written.
    rec(bss_, BLANKET_BSS_FRONTHAUL, 0).valid = 1;
    // The record is valid but its SSID is still empty from the zeroed array. The refusal comes
    // from the controller after it was called, so the module logs a failed call.
    std::string log = captured([&] { EXPECT_EQ(blanket_set_bssinfo(bss_), -1); });
    EXPECT_TRUE(has(log, "] Call luci failed.\n")) << log;
    EXPECT_EQ(uci("wireless.ra0.ssid"), "Home 2G");
    EXPECT_TRUE(has(luci_log(), "refused: bad field ssid_2g")) << luci_log();

    // Points the Lua search path at a place without the controller, so the failure comes earlier,
    // when the module is opened, and has its own message.
    set_lua_path(luatest::fixture("?.lua").string());
    log = captured([&] { EXPECT_EQ(blanket_set_bssinfo(bss_), -1); });
    EXPECT_TRUE(has(log, "] LUA_EXT_OPEN Failed\n")) << log;
}

// A backhaul write that fails is logged; the form is still sent and decides the result.
TEST_F(BssTest, FailedBackhaulWriteDoesNotStopTheForm) {
    zqtest::ScopedRunner scope(runner_);
    // Without the section the direct backhaul write fails, as in BackhaulRuleReportsAFailedWrite.
    uci_delete("easymesh.rax2");
    blanket_bss_info_t &bh = rec(bss_, BLANKET_BSS_BACKHAUL, 1);
    bh.valid = 1;
    std::strcpy(bh.ssid, "Mesh five");
    std::strcpy(bh.key, "mesh five key");
    std::string log = captured([&] { EXPECT_EQ(blanket_set_bssinfo(bss_), 0); });
    EXPECT_TRUE(has(log, "] band 1 backhaul settings not stored\n")) << log;
    EXPECT_EQ(uci("easymesh.rax2.ssid"), "Mesh five");  // the controller made the section
}

// Writes straight to uci without the controller, and stores only the options that each record has
// a value for.
TEST_F(BssTest, BlockWriter) {
    blanket_bss_info_t &fh = rec(bss_, BLANKET_BSS_FRONTHAUL, 0);
    fh.valid = 1;
    fh.enable = 1;
    std::strcpy(fh.ssid, "Block \"2G\"");
    std::strcpy(fh.key, "block key");
    fh.auth_type = 0x0060;
    fh.encrypt_type = 0x0008;
    blanket_bss_info_t &gu = rec(bss_, BLANKET_BSS_GUEST, 0);
    gu.valid = 1;
    gu.enable = 1;
    std::strcpy(gu.ssid, "Open guest");
    gu.auth_type = 0x0001;
    gu.encrypt_type = 0x0001;
    rec(bss_, BLANKET_BSS_BACKHAUL, 1).valid = 1;  // disabled: only its switch
    rec(bss_, BLANKET_BSS_FRONTHAUL, 2).valid = 1;  // no options: nothing
    std::string log = captured([&] { EXPECT_EQ(blanket_set_bssinfo_v2(bss_), 0); });
    // 6 options for the psk_sae fronthaul (switch, SSID, encryption, version, cipher, key), 3 for
    // the open guest (switch, SSID, encryption) and 1 for the disabled backhaul make 10.
    EXPECT_TRUE(has(log, "] uci item num:10\n")) << log;
    EXPECT_EQ(uci("wireless.ra0.ssid"), "Block \"2G\"");
    EXPECT_EQ(uci("wireless.ra0.encryption"), "psk_sae");
    EXPECT_EQ(uci("wireless.ra0.psk_version"), "auto");
    EXPECT_EQ(uci("wireless.ra0.psk_key"), "block key");
    EXPECT_EQ(uci("wireless.ra1.encryption"), "none");
    // An open network writes no key, so the old one stays stored for a later return to psk.
    EXPECT_EQ(uci("wireless.ra1.psk_key"), "guest-2g-key");
    EXPECT_EQ(uci("easymesh.rax2.enable"), "off");
    // Switching the backhaul off leaves its SSID alone, although the record's own SSID is empty.
    EXPECT_EQ(uci("easymesh.rax2.ssid"), "BH 5G");
    EXPECT_EQ(blanket_set_bssinfo_v2(nullptr), -1);
}

// One address is written in two forms, both in upper case: without separators in the section name
// and with dashes in the mac option. The input byte 0xaa therefore shows up as AA in both.
TEST_F(BssTest, SlaveInfo) {
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0xaa};
    captured([&] { EXPECT_EQ(blanket_set_slave_info(mac), 0); });
    EXPECT_EQ(uci("easymesh.slave_0211223344AA.mac"), "02-11-22-33-44-AA");
    EXPECT_EQ(uci("easymesh.slave_0211223344AA.joined"), "1");
    EXPECT_TRUE(has(luci_log(), "easymesh slave_info set_slave_mac ok joined slaveMac\n")) << luci_log();
    EXPECT_EQ(blanket_set_slave_info(nullptr), -1);
}

}  // namespace
