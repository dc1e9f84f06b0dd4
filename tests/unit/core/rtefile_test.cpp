// The run-time file and the sync file.
#include <array>

#include "unit/core/devrec_env.h"

namespace devrec {
namespace {

class RteFile : public DevrecTest {};

// Each row gives the file text and the three values it must yield. Numbers follow C prefixes, so
// 0x10 reads as 16 and 010 as 8. The two wps fields keep only the low 8 bits: 300 - 256 = 44, and
// 0x1ff becomes 255. A key matches on its prefix, which is why pidx=5 sets pid.
TEST_F(RteFile, Reads) {
    struct Case {
        const char *what;
        const char *text;
        uint32_t pid;
        uint8_t enrollee, registrar;
    };
    // The 600 characters hold no '=' and must be skipped whole, however many reads that takes,
    // before pid=4 on the next line is found. The string has to outlive the table, which keeps
    // only its c_str() pointer.
    static const std::string long_line = std::string(600, 'x') + "\npid=4\n";
    const Case cases[] = {
        {"only the registrar", "wps_registrar=1\n", 0, 0, 1},
        {"all three", "pid=77\nwps_enrollee=255\nwps_registrar=2\n", 77, 255, 2},
        {"hexadecimal and octal", "pid=0x10\nwps_enrollee=010\n", 16, 8, 0},
        {"cut to 8 bits", "wps_enrollee=300\nwps_registrar=0x1ff\n", 0, 44, 255},
        {"lines without = or unknown", "pid\nfoo=3\n\nwps_enrollee 5\n", 0, 0, 0},
        {"prefix only counts", "pidx=5\n", 5, 0, 0},
        {"last line without newline", "pid=9", 9, 0, 0},
        {"a long line is read in chunks", long_line.c_str(), 4, 0, 0},
    };
    for (const Case &c : cases) {
        write_file(tmp("easymesh.rte"), c.text);
        // Every field starts with all bits set, so an expected 0 shows that the reader cleared the
        // field itself when its key was absent.
        map_rtefile_info_t info{0xFFFFFFFF, 0xFF, 0xFF};
        ASSERT_EQ(get_rtefile_info(&info), 0) << c.what;
        EXPECT_EQ(info.pid, c.pid) << c.what;
        EXPECT_EQ(info.wps_enrollee, c.enrollee) << c.what;
        EXPECT_EQ(info.wps_registrar, c.registrar) << c.what;
    }
}

TEST_F(RteFile, MissingFileReadsCleared) {
    // The non-zero start values show that the struct is cleared even when the call returns -1, so
    // a caller that ignores the result sees zeros and not old data.
    map_rtefile_info_t info{5, 6, 7};
    EXPECT_EQ(get_rtefile_info(&info), -1);
    EXPECT_EQ(info.pid, 0u);
    EXPECT_EQ(info.wps_enrollee, 0);
    EXPECT_EQ(info.wps_registrar, 0);
    EXPECT_EQ(get_rtefile_info(nullptr), -1);
    EXPECT_EQ(set_rtefile_info(nullptr), -1);
}

TEST_F(RteFile, WritesAndReadsBack) {
    map_rtefile_info_t info{77, 255, 2};
    // With this umask a plainly created file would end up as 0600. The 0644 expected below
    // therefore requires the writer to set the mode itself. The mask belongs to the whole process,
    // so it is put back for later tests.
    const mode_t old_mask = ::umask(077);
    ASSERT_EQ(set_rtefile_info(&info), 0);
    ::umask(old_mask);
    EXPECT_EQ(read_file(tmp("easymesh.rte")), "pid=77\nwps_enrollee=255\nwps_registrar=2\n");
    EXPECT_EQ(file_mode(tmp("easymesh.rte")), 0644u);
    map_rtefile_info_t back{};
    ASSERT_EQ(get_rtefile_info(&back), 0);
    EXPECT_EQ(back.pid, 77u);
    EXPECT_EQ(back.wps_enrollee, 255);
    EXPECT_EQ(back.wps_registrar, 2);
    // Only the final name may remain in the directory, so a temporary file used during the write
    // must be gone by now.
    EXPECT_EQ(tmp_names(), std::vector<std::string>{"easymesh.rte"});
}

TEST_F(RteFile, FailedWriteIsReported) {
    // Removing the directory makes the write fail even for root, whom permission bits would not
    // stop.
    fs::remove_all(root_ / "tmp");
    map_rtefile_info_t info{1, 0, 0};
    EXPECT_EQ(set_rtefile_info(&info), -1);
}

class SyncFile : public DevrecTest {
protected:
    // The base SetUp has to run first, as it prepares the environment that configure_radio
    // changes. Slots 0, 1 and 3 get names, and the gap at 2 lets the tests check that unnamed
    // slots are passed over, not treated as the end.
    void SetUp() override {
        DevrecTest::SetUp();
        configure_radio(0, "wifi0");
        configure_radio(1, "wifi1");
        // slot 2 has no name: no member
        configure_radio(3, "wifi3");
    }
    // strncpy stops one byte short of each field and adds no terminator to a cut text. The last
    // byte is still NUL because bss_ starts zeroed.
    static void set_bss(blanket_bss_info_t &b, const char *ssid, const char *key, uint16_t auth, uint16_t enc) {
        b.enable = 1;
        std::strncpy(b.ssid, ssid, sizeof b.ssid - 1);
        std::strncpy(b.key, key, sizeof b.key - 1);
        b.auth_type = auth;
        b.encrypt_type = enc;
    }
    // sync_ points into this array and owns nothing, so an entry changed in a test is what the
    // next sync_cfg_update reads.
    std::array<blanket_bss_info_t, BLANKET_BSS_NUM> bss_{};
    map_sync_cfg_t sync_{{0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f}, bss_.data()};
};

TEST_F(SyncFile, WritesEachConfiguredRadio) {
    // The index is a group base plus the radio slot: fronthaul starts at 0, guest at 4 and
    // backhaul at 8. Entry 9 is thus the backhaul of slot 1, and entry 5 the guest of slot 1.
    set_bss(bss_[0], "home", "fh-pass", 0x0022, 0x000C);     // fronthaul 2.4 GHz
    set_bss(bss_[4], "guest", "g-pass", 0x0001, 0x0001);     // guest 2.4 GHz
    set_bss(bss_[8], "bh24", "bh-pass", 0x0020, 0x0008);     // backhaul 2.4 GHz
    set_bss(bss_[9], "bh5", "bh5-pass", 0x0060, 0x0008);     // backhaul 5 GHz
    set_bss(bss_[2], "unnamed", "x", 1, 1);                  // slot 2 is not configured
    bss_[5] = bss_[4];
    bss_[5].enable = 0;                                       // disabled: left out
    ASSERT_EQ(sync_cfg_update(&sync_), 0);
    // Within a radio the order is fronthaul, backhaul, guest, whatever the array order. Types are
    // printed in decimal, so 0x0022 gives 34. teardown is 1 for wifi3 because none of its entries
    // is enabled.
    EXPECT_EQ(read_file(tmp("easymesh_sync_cfg.json")),
              "{\"controller_almac\":\"0A:1B:2C:3D:4E:5F\","
              "\"wifi0\":{\"fronthaulbss\":{\"ssid\":\"home\",\"key\":\"fh-pass\",\"auth_type\":34,\"encrypt_type\":12},"
              "\"backhaulbss\":{\"ssid\":\"bh24\",\"key\":\"bh-pass\",\"auth_type\":32,\"encrypt_type\":8},"
              "\"guestbss\":{\"ssid\":\"guest\",\"key\":\"g-pass\",\"auth_type\":1,\"encrypt_type\":1},"
              "\"teardown\":0},"
              "\"wifi1\":{\"backhaulbss\":{\"ssid\":\"bh5\",\"key\":\"bh5-pass\",\"auth_type\":96,\"encrypt_type\":8},"
              "\"teardown\":0},"
              "\"wifi3\":{\"teardown\":1}}");
}

TEST_F(SyncFile, FullLengthTextsStayInTheirFields) {
    // Both fields are 65 bytes with no terminator, so the writer must bound its reads by the field
    // size. A plain C string read would run from ssid into the bytes that follow.
    std::memset(bss_[0].ssid, 'S', sizeof bss_[0].ssid);  // no NUL in either field
    std::memset(bss_[0].key, 'K', sizeof bss_[0].key);
    bss_[0].enable = 1;
    ASSERT_EQ(sync_cfg_update(&sync_), 0);
    const std::string text = read_file(tmp("easymesh_sync_cfg.json"));
    EXPECT_NE(text.find("\"ssid\":\"" + std::string(65, 'S') + "\",\"key\":\"" + std::string(65, 'K') + "\","),
              std::string::npos);
}

TEST_F(SyncFile, BadInputs) {
    EXPECT_EQ(sync_cfg_update(nullptr), -1);
    // A config without a BSS list is refused before anything is written, which the missing file
    // below confirms.
    map_sync_cfg_t none{{}, nullptr};
    EXPECT_EQ(sync_cfg_update(&none), -1);
    EXPECT_FALSE(fs::exists(tmp("easymesh_sync_cfg.json")));
    fs::remove_all(root_ / "tmp");
    EXPECT_EQ(sync_cfg_update(&sync_), -1);  // a failed write is reported
}

// The file holds passphrases: owner-only, and never written through a planted link.
TEST_F(SyncFile, PrivateAndNeverThroughASymlink) {
    set_bss(bss_[0], "home", "secret", 0x0022, 0x000C);
    // The link target holds known text. If the writer opened the existing name, "keep" would be
    // overwritten; replacing the directory entry leaves the target alone and turns the link into a
    // regular file.
    write_file(root_ / "victim", "keep");
    fs::create_symlink(root_ / "victim", tmp("easymesh_sync_cfg.json"));
    ASSERT_EQ(sync_cfg_update(&sync_), 0);
    EXPECT_FALSE(fs::is_symlink(tmp("easymesh_sync_cfg.json")));
    EXPECT_EQ(read_file(root_ / "victim"), "keep");
    EXPECT_EQ(file_mode(tmp("easymesh_sync_cfg.json")), 0600u);

    // An existing world-readable file is replaced by a private one.
    fs::permissions(tmp("easymesh_sync_cfg.json"), fs::perms(0644));
    ASSERT_EQ(sync_cfg_update(&sync_), 0);
    EXPECT_EQ(file_mode(tmp("easymesh_sync_cfg.json")), 0600u);
    EXPECT_EQ(tmp_names(), std::vector<std::string>{"easymesh_sync_cfg.json"});
}

}  // namespace
}  // namespace devrec
