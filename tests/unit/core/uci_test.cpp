#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/uci_context.h"
#include "support/private_tmp.h"
#include "unit/core/config_env.h"

namespace cfgtest {
namespace {

using Uci = ConfigTest;

// These hold with or without a uci store: defaults, null arguments, failures.
TEST_F(Uci, DefaultsAndNullArguments) {
    char buf[8];
    // The default is cut like any value: 8 bytes hold 7 characters and the terminator, and a size
    // of 1 leaves just the terminator. The result is still -1, so a caller can tell a default from
    // a stored value.
    EXPECT_EQ(uci_get_string("easymesh.nothing.here", buf, sizeof(buf), "ABCDEFGHIJKLMNOPQRST"), -1);
    EXPECT_STREQ(buf, "ABCDEFG");
    EXPECT_EQ(uci_get_string("easymesh.nothing.here", buf, 1, "xyz"), -1);
    EXPECT_STREQ(buf, "");
    int v = 0;
    // The default is stored although the call reports failure, so the variable is usable either
    // way.
    EXPECT_EQ(uci_get_int("easymesh.nothing.here", &v, 17), -1);
    EXPECT_EQ(v, 17);

    testing::internal::CaptureStdout();
    EXPECT_EQ(uci_get_int(nullptr, &v, 23), -1);
    EXPECT_EQ(v, 23);
    // With no place for the result there is nowhere to put a default, and the call just fails.
    EXPECT_EQ(uci_get_int("a.b.c", nullptr, 23), -1);
    EXPECT_EQ(uci_get_string(nullptr, buf, sizeof(buf), "dflt"), -1);
    EXPECT_STREQ(buf, "dflt");
    EXPECT_EQ(uci_get_string("a.b.c", nullptr, 8, "dflt"), -1);
    EXPECT_EQ(config_load_uci(nullptr, buf, sizeof(buf)), -1);
    EXPECT_EQ(config_load_uci("a.b.c", nullptr, 8), -1);
    EXPECT_EQ(config_load_uci("a.b.c", buf, 0), -1);
    EXPECT_EQ(config_stor_uci(nullptr, "x"), -1);
    EXPECT_EQ(config_stor_uci("a.b.c", nullptr), -1);
    EXPECT_EQ(uci_get_block(nullptr, 1), -1);
    EXPECT_EQ(uci_set_block(nullptr, 1), -1);
    std::string out = testing::internal::GetCapturedStdout();
    // The null-argument calls above log three different texts, and each must turn up at least
    // once.
    EXPECT_NE(out.find("] invalid input params!\n"), std::string::npos);
    EXPECT_NE(out.find("] path or instr is null\n"), std::string::npos);
    EXPECT_NE(out.find("] invalid input ...\n"), std::string::npos);
}

TEST_F(Uci, StoreFailureIsNegative) {
    // No such package (or no store at all): a failure a caller sees with < 0.
    testing::internal::CaptureStdout();
    // Only the sign is checked, since the exact negative value is not part of what callers rely
    // on.
    EXPECT_LT(config_stor_uci("nopackage.sec.opt", "v"), 0);
    testing::internal::GetCapturedStdout();
}

// A device that asks for a missing package again and again keeps running.
TEST_F(Uci, ManyFailedLookupsEachPrintTheirError) {
    testing::internal::CaptureStderr();
    char out[68];
    // The many rounds would exhaust memory or file descriptors if a failed lookup kept enough of
    // them. ASSERT stops at the first wrong result instead of reporting thousands.
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(config_load_uci("nopackage.sec.opt", out, sizeof(out)), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    // Compares the first line alone, up to and including its line break.
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), "lookup ptr: Entry not found\n");
    // After all those failures a valid lookup must still work.
    use_uci("uci");
    EXPECT_EQ(config_load_uci("easymesh.test.number", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "42");
}

// libuci's built-in directory of staged changes is the machine's /tmp/.uci; the module's
// contexts read the root's own in its place, and the root's configuration and saved changes.
TEST_F(Uci, ContextsStayInsideTheRoot) {
    zq::UciContext ctx = zq::uci_open();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(std::string(ctx->confdir), (root_ / "etc/config").string());
    EXPECT_EQ(std::string(ctx->savedir), (root_ / "var/state").string());
    std::vector<std::string> dirs;
    uci_element *e;
    uci_foreach_element(&ctx->delta_path, e) dirs.push_back(e->name);
    EXPECT_EQ(dirs, (std::vector<std::string>{(root_ / "tmp/.uci").string(), (root_ / "var/state").string()}));
    // libuci's built-in override directory is the machine's /var/run/uci; the root's own in its place.
    ASSERT_NE(ctx->conf2dir, nullptr);
    EXPECT_EQ(std::string(ctx->conf2dir), (root_ / "var/run/uci").string());

    // What the root's uci command staged is seen, as on a router.
    use_uci("uci");
    fs::create_directories(root_ / "tmp/.uci");
    std::ofstream(root_ / "tmp/.uci/easymesh") << "easymesh.test.number='7'\n";
    char out[68];
    EXPECT_EQ(config_load_uci("easymesh.test.number", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "7");
}

// A package in the root's override directory is read and committed in place of the one
// in etc/config, as on a router; the machine's /var/run/uci is never looked at (the
// machine-wide case: tests/platform/sbin, in a mount namespace).
TEST_F(Uci, OverridePackagesAreTheRootsOwn) {
    use_uci("uci");
    fs::create_directories(root_ / "var/run/uci");
    std::ofstream(root_ / "var/run/uci/easymesh") << "config easymesh 'test'\n\toption number '9'\n";
    char out[68];
    EXPECT_EQ(config_load_uci("easymesh.test.number", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "9");
    testing::internal::CaptureStderr();
    EXPECT_EQ(config_stor_uci("easymesh.test.number", "10"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::ifstream in(root_ / "var/run/uci/easymesh");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("option number '10'"), std::string::npos) << text.str();
    std::ifstream conf(root_ / "etc/config/easymesh");
    std::stringstream ctext;
    ctext << conf.rdbuf();
    EXPECT_NE(ctext.str().find("option number '42'"), std::string::npos) << ctext.str();
}

// libuci's built-in override folder is the machine's /var/run/uci: a package there would be
// read and committed in place of the root's. The module's contexts never look at it. Shown
// in a mount namespace with a /var/run of its own.
TEST_F(Uci, MachineOverridePackageIsNeverReadNorWritten) {
    use_uci("uci");
    const int rc = zqtest::with_private_dirs(root_.string(), {"/var/run"}, [&] {
        fs::create_directories("/var/run/uci");
        const std::string machine = "config easymesh 'test'\n\toption number 'machine'\n";
        std::ofstream("/var/run/uci/easymesh") << machine;
        char out[68] = {};
        if (config_load_uci("easymesh.test.number", out, sizeof(out)) != 0 || std::string(out) != "42") return 2;
        testing::internal::CaptureStderr();
        const int stored = config_stor_uci("easymesh.test.number", "43");
        testing::internal::GetCapturedStderr();
        if (stored != 0) return 3;
        std::ifstream in("/var/run/uci/easymesh");
        std::stringstream text;
        text << in.rdbuf();
        if (text.str() != machine) return 4;
        if (config_load_uci("easymesh.test.number", out, sizeof(out)) != 0 || std::string(out) != "43") return 5;
        return 0;
    });
    if (rc == 125) GTEST_SKIP() << "no mount namespace here (needs root)";
    EXPECT_EQ(rc, 0);
}

// Starts each test with the "uci" package set installed, after the base set-up has run.
class UciStore : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        use_uci("uci");
    }
    // Reads a package file straight from disk, past the uci functions, so a test can tell a
    // committed value from one that is merely staged. A file that cannot be opened gives an empty
    // text.
    std::string file(const char *package) {
        std::ifstream in(root_ / "etc/config" / package);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(UciStore, ReadsCutToTheBuffer) {
    char buf[8];
    // A value cut to fit still counts as success, so the return code does not reveal the cut.
    EXPECT_EQ(uci_get_string("easymesh.test.twenty", buf, sizeof(buf), "dflt"), 0);
    EXPECT_STREQ(buf, "ABCDEFG");
    char out[68];
    EXPECT_EQ(config_load_uci("easymesh.test.twenty", out, 5), 0);
    EXPECT_STREQ(out, "ABCD");
    EXPECT_EQ(config_load_uci("easymesh.test.none", out, sizeof(out)), -1);
    // Extended uci syntax: the first section of type easymesh, whatever its name.
    EXPECT_EQ(config_load_uci("easymesh.@easymesh[0].ssid", out, sizeof(out)), 0);
    EXPECT_STREQ(out, "BH2G");
    int n = 0;
    EXPECT_EQ(uci_get_int("easymesh.test.number", &n, 1), 0);
    EXPECT_EQ(n, 42);
    // The option exists but is no number, so the call fails and n changes from 42 to the default
    // 1.
    EXPECT_EQ(uci_get_int("easymesh.test.twenty", &n, 1), -1);
    EXPECT_EQ(n, 1);
}

TEST_F(UciStore, BlocksAcrossPackagesAndValuesNotLogged) {
    uci_block_row_t rows[3] = {};
    rows[0].path = "wireless.ra0.ssid";
    rows[1].path = "easymesh.rax2.ssid";
    rows[2].path = "easymesh.none.ssid";
    // This row's option does not exist. The block read still returns 0 and leaves the row's value
    // alone, so callers can put defaults there beforehand.
    std::strcpy(rows[2].value, "kept");
    // Raises the level so that the lookup lines are printed. Otherwise the check for leaked values
    // would pass on an empty log.
    MapTraceSet(4, 4);
    testing::internal::CaptureStdout();
    EXPECT_EQ(uci_get_block(rows, 3), 0);
    EXPECT_STREQ(rows[0].value, "Home 2G \"main\"");
    EXPECT_STREQ(rows[1].value, "BH5G");
    EXPECT_STREQ(rows[2].value, "kept");

    std::strcpy(rows[0].value, "New 'quoted' SSID");
    std::strcpy(rows[1].value, "Secret BH key text");
    // A count of 2 leaves the third row out of the write.
    EXPECT_EQ(uci_set_block(rows, 2), 0);
    EXPECT_EQ(config_stor_uci("easymesh.test.number", "43"), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] uci lookup 'wireless.ra0.ssid'\n"), std::string::npos);
    // Both old and new values are searched for: the log may name the option but not its content.
    for (const char *value : {"Home 2G", "BH5G", "New 'quoted'", "Secret BH", "43"})
        EXPECT_EQ(out.find(value), std::string::npos) << value;

    // Both packages were committed.
    char buf[68];
    EXPECT_EQ(config_load_uci("wireless.ra0.ssid", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "New 'quoted' SSID");
    EXPECT_NE(file("easymesh").find("Secret BH key text"), std::string::npos);
    EXPECT_NE(file("easymesh").find("43"), std::string::npos);
}

// libuci appends a change to the package's save file under var/state; a save file whose
// last line lacks its newline takes the change into that line, and the commit stores the
// last option glued to the change instead. Read back, the store reports the uci error.
TEST_F(UciStore, StoreThatDidNotTakeReportsTheUciError) {
    for (const char *saved : {"easymesh.test.twenty='Z'", "easymesh.test.number='5'"}) {
        SCOPED_TRACE(saved);
        use_uci("uci");
        std::ofstream(root_ / "var/state/easymesh", std::ios::trunc) << saved;  // no final newline
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(config_stor_uci("easymesh.test.number", "44"), -UCI_ERR_PARSE);
        const std::string err = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, "commit: uci_commit: Parse error\n");
        char buf[68];
        ASSERT_EQ(config_load_uci("easymesh.test.number", buf, sizeof(buf)), 0);
        EXPECT_STRNE(buf, "44");
    }
    // With its newline the same save file is no trouble: the value and the saved change go in.
    use_uci("uci");
    std::ofstream(root_ / "var/state/easymesh", std::ios::trunc) << "easymesh.test.twenty='Z'\n";
    EXPECT_EQ(config_stor_uci("easymesh.test.number", "44"), 0);
    char buf[68];
    ASSERT_EQ(config_load_uci("easymesh.test.number", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "44");
    ASSERT_EQ(config_load_uci("easymesh.test.twenty", buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "Z");
    // A section's type is read back as well.
    EXPECT_EQ(config_stor_uci("easymesh.fresh", "easymesh"), 0);
    EXPECT_NE(file("easymesh").find("config easymesh 'fresh'"), std::string::npos);
}

TEST_F(UciStore, SetBlockFailureIsReported) {
    // The good row comes first and the missing package second, so the test shows that a failure
    // does not undo earlier rows.
    uci_block_row_t rows[2] = {};
    rows[0].path = "easymesh.test.number";
    std::strcpy(rows[0].value, "7");
    rows[1].path = "nopackage.sec.opt";
    std::strcpy(rows[1].value, "x");
    testing::internal::CaptureStdout();
    EXPECT_EQ(uci_set_block(rows, 2), -1);
    testing::internal::GetCapturedStdout();
    int n = 0;
    EXPECT_EQ(uci_get_int("easymesh.test.number", &n, 0), 0);
    EXPECT_EQ(n, 7);  // the good row still went in
}

TEST_F(UciStore, LoaderReadsSsidsAndSysmode) {
    use_config("base.json");
    ASSERT_EQ(init("controller"), 0);
    EXPECT_STREQ(g_map_info.sysmode, "router");
    EXPECT_STREQ(g_map_info.apcli0_ssid, "Uplink");
    EXPECT_STREQ(g_map_info.fh_ssid[0], "Home 2G \"main\"");
    EXPECT_STREQ(g_map_info.bh_ssid[0], "BH2G");
    EXPECT_EQ(std::strlen(g_map_info.fh_ssid[1]), 47u);
    EXPECT_STREQ(g_map_info.bh_ssid[1], "BH5G");
}

TEST_F(UciStore, SysmodeBeginningWithReReadsTheReInterfaces) {
    // Replaces the package set that the fixture installed, and must come before init, which reads
    // it.
    use_uci("uci-re");
    use_config("base.json");
    ASSERT_EQ(init("agent"), 0);
    EXPECT_STREQ(g_map_info.sysmode, "re");
    EXPECT_EQ(g_map_info.itf_num, 2);
    EXPECT_STREQ(g_map_info.brname, "br-re");
    // The parent points into the radio array of the same global structure, so the address is
    // compared and not the content.
    EXPECT_EQ(g_map_info.itf[1].parent, &g_map_info.radio[1]);
}

}  // namespace
}  // namespace cfgtest
