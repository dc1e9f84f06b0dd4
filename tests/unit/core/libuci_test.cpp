// The libuci calls the module makes, on OpenWrt's libuci: lookups and their flags, changes seen through the
// element lists, commits into the package file.
#include <gtest/gtest.h>

#include <uci.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct CtxFree {
    void operator()(uci_context *c) const { uci_free_context(c); }
};

class LibUci : public testing::Test {
protected:
    fs::path dir;
    std::unique_ptr<uci_context, CtxFree> ctx;

    void SetUp() override {
        dir = fs::temp_directory_path() / ("zqmap-libuci-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "config");
        std::ofstream(dir / "config/net") << "config iface 'lan'\n\toption ip '10.0.0.1'\n\tlist dns 'a'\n\tlist dns 'b'\n\n"
                                             "config iface\n\toption ip '10.0.0.2'\n";
        ctx.reset(uci_alloc_context());
        ASSERT_NE(ctx, nullptr);
        EXPECT_STREQ(ctx->confdir, UCI_CONFDIR);
        ASSERT_EQ(uci_set_confdir(ctx.get(), (dir / "config").c_str()), UCI_OK);
        ASSERT_EQ(uci_set_savedir(ctx.get(), (dir / "save").c_str()), UCI_OK);
    }
    void TearDown() override {
        ctx.reset();
        fs::remove_all(dir);
    }
    // Looks up a private copy of text.
    int lookup(const char *text, uci_ptr &ptr, bool extended = true) {
        bufs.emplace_back(text);
        return uci_lookup_ptr(ctx.get(), &ptr, bufs.back().data(), extended);
    }
    std::string file() {
        std::ifstream in(dir / "config/net");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::deque<std::string> bufs;  // what the pointers of a lookup point into
};

std::vector<std::string> items(const uci_option *o) {
    std::vector<std::string> out;
    uci_element *e;
    uci_foreach_element(&o->v.list, e) out.push_back(e->name);
    return out;
}

TEST_F(LibUci, LookupFlagsAndWhatTheyPointAt) {
    uci_ptr ptr{};
    ASSERT_EQ(lookup("net.lan.ip", ptr), UCI_OK);
    EXPECT_TRUE(ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE);
    ASSERT_NE(ptr.o, nullptr);
    EXPECT_EQ(ptr.o->type, UCI_TYPE_STRING);
    EXPECT_STREQ(ptr.o->v.string, "10.0.0.1");
    EXPECT_STREQ(ptr.s->type, "iface");
    EXPECT_EQ(ptr.last, &ptr.o->e);

    ASSERT_EQ(lookup("net.lan.dns", ptr), UCI_OK);
    ASSERT_NE(ptr.o, nullptr);
    EXPECT_EQ(ptr.o->type, UCI_TYPE_LIST);
    EXPECT_EQ(items(ptr.o), (std::vector<std::string>{"a", "b"}));

    // The extended form names the section it found.
    ASSERT_EQ(lookup("net.@iface[-1].ip", ptr), UCI_OK);
    EXPECT_TRUE(ptr.flags & uci_ptr::UCI_LOOKUP_EXTENDED);
    ASSERT_NE(ptr.o, nullptr);
    EXPECT_STREQ(ptr.o->v.string, "10.0.0.2");
    EXPECT_STREQ(ptr.section, ptr.s->e.name);
    EXPECT_TRUE(ptr.s->anonymous);
    EXPECT_EQ(lookup("net.@iface[0].ip", ptr, false), UCI_ERR_INVAL);

    // Missing pieces: found as far as they go; a missing package is an error.
    ASSERT_EQ(lookup("net.lan.none", ptr), UCI_OK);
    EXPECT_FALSE(ptr.flags & uci_ptr::UCI_LOOKUP_COMPLETE);
    EXPECT_NE(ptr.s, nullptr);
    EXPECT_EQ(ptr.o, nullptr);
    ASSERT_EQ(lookup("net.wan.ip", ptr), UCI_OK);
    EXPECT_EQ(ptr.s, nullptr);
    EXPECT_EQ(lookup("nothere.a.b", ptr), UCI_ERR_NOTFOUND);
    EXPECT_EQ(ctx->err, UCI_ERR_NOTFOUND);
    char *text = nullptr;
    uci_get_errorstr(ctx.get(), &text, "lookup ptr");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "lookup ptr: Entry not found");
    std::free(text);
    EXPECT_EQ(lookup("net.a b.c", ptr), UCI_ERR_INVAL);

    // The value after '=' is split off in place.
    ASSERT_EQ(lookup("net.lan.ip=10.9.9.9", ptr), UCI_OK);
    EXPECT_STREQ(ptr.option, "ip");
    EXPECT_STREQ(ptr.value, "10.9.9.9");
}

TEST_F(LibUci, ChangesThenCommit) {
    uci_ptr ptr{};
    ASSERT_EQ(lookup("net.lan.ip=10.1.1.1", ptr), UCI_OK);
    ASSERT_EQ(uci_set(ctx.get(), &ptr), UCI_OK);
    ASSERT_NE(ptr.o, nullptr);
    EXPECT_STREQ(ptr.o->v.string, "10.1.1.1");  // the pointer follows the change

    ASSERT_EQ(lookup("net.wan=iface", ptr), UCI_OK);
    ASSERT_EQ(uci_set(ctx.get(), &ptr), UCI_OK);  // a new section
    ASSERT_NE(ptr.s, nullptr);
    ASSERT_EQ(lookup("net.wan.dns=x", ptr), UCI_OK);
    ASSERT_EQ(uci_add_list(ctx.get(), &ptr), UCI_OK);
    ASSERT_NE(ptr.o, nullptr);
    EXPECT_EQ(items(ptr.o), (std::vector<std::string>{"x"}));
    ASSERT_EQ(lookup("net.lan.dns", ptr), UCI_OK);
    ASSERT_EQ(uci_delete(ctx.get(), &ptr), UCI_OK);
    EXPECT_EQ(ptr.o, nullptr);

    // An option needs its section; a set needs a value.
    ASSERT_EQ(lookup("net.nosuch.ip=1", ptr), UCI_OK);
    EXPECT_EQ(uci_set(ctx.get(), &ptr), UCI_ERR_INVAL);
    ASSERT_EQ(lookup("net.lan.ip", ptr), UCI_OK);
    EXPECT_EQ(uci_set(ctx.get(), &ptr), UCI_ERR_INVAL);

    EXPECT_EQ(file().find("10.1.1.1"), std::string::npos);  // staged only
    ASSERT_EQ(uci_save(ctx.get(), ptr.p), UCI_OK);
    uci_package *p = ptr.p;
    // The package is read again for the commit: the old record is gone.
    ASSERT_EQ(uci_commit(ctx.get(), &p, false), UCI_OK);
    ASSERT_NE(p, nullptr);
    const std::string text = file();
    EXPECT_NE(text.find("10.1.1.1"), std::string::npos) << text;
    EXPECT_NE(text.find("config iface 'wan'"), std::string::npos) << text;
    EXPECT_EQ(text.find("'a'"), std::string::npos) << text;

    // A second context reads what was committed.
    std::unique_ptr<uci_context, CtxFree> other(uci_alloc_context());
    ASSERT_EQ(uci_set_confdir(other.get(), (dir / "config").c_str()), UCI_OK);
    std::string path = "net.wan.dns";
    uci_ptr o{};
    ASSERT_EQ(uci_lookup_ptr(other.get(), &o, path.data(), true), UCI_OK);
    ASSERT_NE(o.o, nullptr);
    EXPECT_EQ(items(o.o), (std::vector<std::string>{"x"}));
    int sections = 0;
    uci_element *e;
    uci_foreach_element(&o.p->sections, e) ++sections;
    EXPECT_EQ(sections, 3);
    EXPECT_EQ(o.p->n_section, 3);
}

}  // namespace
