// Parsed packages are kept between lookups; a change of the file or of the staged changes
// is seen at the next lookup, even one that keeps the size and lands within the same tick.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "zquci.h"

namespace fs = std::filesystem;

namespace {

struct CtxFree {
    void operator()(zquci_context *c) const { zquci_free_context(c); }
};
using Ctx = std::unique_ptr<zquci_context, CtxFree>;

void write(const fs::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

TEST(UciCache, LookupsFollowEveryChange) {
    char tmpl[] = "/tmp/zqucicache.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl, conf = dir / "config", save = dir / "save";
    fs::create_directories(conf);
    fs::create_directories(save);
    auto get = [&](const char *path) -> std::optional<std::string> {
        Ctx c(zquci_alloc_context());
        zquci_set_confdir(c.get(), conf.c_str());
        zquci_set_savedir(c.get(), save.c_str());
        auto ptr = std::make_unique<zquci_ptr>();
        if (zquci_lookup(c.get(), ptr.get(), path) != ZQUCI_OK || !ptr->found) return std::nullopt;
        return std::string(ptr->value);
    };
    write(conf / "pkg", "config s 'one'\n\toption v 'aaaa'\n");
    EXPECT_EQ(get("pkg.one.v"), "aaaa");
    EXPECT_EQ(get("pkg.one.v"), "aaaa");
    // Rewritten in place, same size, at once.
    write(conf / "pkg", "config s 'one'\n\toption v 'bbbb'\n");
    EXPECT_EQ(get("pkg.one.v"), "bbbb");
    write(save / "pkg", "option one v cccc\n");
    EXPECT_EQ(get("pkg.one.v"), "cccc");
    write(save / "pkg", "option one v dddd\n");
    EXPECT_EQ(get("pkg.one.v"), "dddd");
    fs::remove(save / "pkg");
    EXPECT_EQ(get("pkg.one.v"), "bbbb");
    write(conf / "pkg", "config s 'one'\n\toption v 'bbbb\n");  // broken now
    EXPECT_EQ(get("pkg.one.v"), std::nullopt);
    fs::remove_all(dir);
}

}  // namespace
