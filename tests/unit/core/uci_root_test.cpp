// Under a refused system root the uci functions reach no file at all: every path that
// open() is given is recorded while they run.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "unit/core/config_env.h"

namespace {

std::vector<std::string> *g_opened = nullptr;

}  // namespace

namespace {

int record_and_open(const char *path, int flags, va_list ap) {
    const unsigned mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, unsigned) : 0;
    if (g_opened && path) g_opened->push_back(path);
    return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

}  // namespace

// Take the place of the C library's open() and open64() (which code built with 64-bit
// file offsets calls on a 32-bit target) for the whole test binary.
extern "C" int zq_open_seam(const char *path, int flags, ...) __asm__("open");
extern "C" int zq_open_seam(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int fd = record_and_open(path, flags, ap);
    va_end(ap);
    return fd;
}
extern "C" int zq_open64_seam(const char *path, int flags, ...) __asm__("open64");
extern "C" int zq_open64_seam(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int fd = record_and_open(path, flags, ap);
    va_end(ap);
    return fd;
}

namespace cfgtest {
namespace {

class UciRoot : public ConfigTest {
protected:
    std::vector<std::string> opened;
    void SetUp() override {
        ConfigTest::SetUp();
        use_uci("uci");
    }
    void TearDown() override {
        g_opened = nullptr;
        ConfigTest::TearDown();
    }
    // Every uci function once; how many reported success.
    int run_all() {
        int ok = 0;
        char buf[68] = {};
        ok += config_load_uci("easymesh.test.twenty", buf, sizeof(buf)) == 0;
        ok += config_stor_uci("easymesh.test.number", "44") == 0;
        uci_block_row_t rows[1] = {};
        rows[0].path = "easymesh.test.number";
        std::strcpy(rows[0].value, "45");
        ok += uci_get_block(rows, 1) == 0 && std::strcmp(rows[0].value, "45") != 0;
        ok += uci_set_block(rows, 1) == 0;
        int n = 0;
        ok += uci_get_int("easymesh.test.number", &n, 1) == 0;
        ok += uci_get_string("easymesh.test.twenty", buf, sizeof(buf), "dflt") == 0;
        return ok;
    }
};

TEST_F(UciRoot, RefusedRootOpensNothing) {
    // The seam sees what an accepted root reads: its own packages only.
    g_opened = &opened;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_all(), 6);
    testing::internal::GetCapturedStdout();
    g_opened = nullptr;
    ASSERT_FALSE(opened.empty());
    for (const std::string &p : opened) EXPECT_EQ(p.rfind(root_.string() + "/", 0), 0u) << p;

    opened.clear();
    zq::set_sys_root(root_.string() + "/x;y");
    ASSERT_TRUE(zq::sys_root_refused());
    g_opened = &opened;
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_all(), 0);
    std::string out = testing::internal::GetCapturedStdout();
    g_opened = nullptr;
    EXPECT_TRUE(opened.empty()) << opened.front();
    EXPECT_NE(out.find("uci refused: the system root was refused.\n"), std::string::npos) << out;
    char buf[8];
    EXPECT_EQ(uci_get_string("easymesh.test.twenty", buf, sizeof(buf), "dflt"), -1);
    EXPECT_STREQ(buf, "dflt");
}

}  // namespace
}  // namespace cfgtest
