/*
 * Tests the configuration store from two sides, through the library and through its command line
 * program, on the same pair of directories. The fixture copies sample packages into a temporary
 * config directory and names a save directory beside it. Changes are staged in save and are
 * visible to readers at once; a commit moves them into the package file and removes the staged
 * file. Most tests therefore change something, read it back through a fresh context or a new
 * process, commit, and read it again. The command tests need ZQMAP_UCI_BIN in the environment.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "zquci.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// the test's own environment.
extern char **environ;

namespace fs = std::filesystem;

namespace {

// Reads in binary, so comparisons are byte for byte. A missing file gives an empty string, the
// same as an empty file.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Lets Ctx release the context on every way out, including the early return of a failed ASSERT.
struct CtxFree {
    void operator()(zquci_context *c) const { zquci_free_context(c); }
};
using Ctx = std::unique_ptr<zquci_context, CtxFree>;

// The -1 stays when the program could not be started or was ended by a signal; a real exit status
// lies between 0 and 255, so the two can't be confused.
struct CmdResult {
    int rc = -1;
    std::string out, err;
};

// Takes over the descriptor and closes it. Reading goes on to end of file, which on a pipe comes
// only when every write end is closed.
std::string read_fd(int fd) {
    std::string s;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

class UciStore : public testing::Test {
protected:
    fs::path dir, conf, save;
    // The context a test works with over several calls; get() opens its own, so it doesn't depend
    // on anything remembered here.
    Ctx ctx;

    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "zquci.XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's own buffer, and dir
        // is taken from it only afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        conf = dir / "config";
        save = dir / "save";
        // config doesn't exist yet, so the copy creates it. save is only named here and not
        // created by the fixture itself.
        fs::copy(fs::path(ZQMAP_FIXTURES) / "uci" / "conf", conf);
        // Must come after conf and save are set, since open_ctx passes both on.
        ctx = open_ctx();
    }
    void TearDown() override { fs::remove_all(dir); }

    // Uses EXPECT because ASSERT can't be used in a function that returns a value; a refused
    // directory is reported and the context returned anyway.
    Ctx open_ctx() const {
        Ctx c(zquci_alloc_context());
        EXPECT_EQ(zquci_set_confdir(c.get(), conf.c_str()), ZQUCI_OK);
        EXPECT_EQ(zquci_set_savedir(c.get(), save.c_str()), ZQUCI_OK);
        return c;
    }

    // The option's text through a fresh context, as another process would see it.
    std::optional<std::string> get(const char *path) const {
        // An error and a lookup that succeeds with found 0 both become nullopt; LookupForms tells
        // them apart. The value is copied into the string before ptr is released. For a list it is
        // the elements joined by spaces.
        Ctx c = open_ctx();
        auto ptr = std::make_unique<zquci_ptr>();
        if (zquci_lookup(c.get(), ptr.get(), path) != ZQUCI_OK || !ptr->found) return std::nullopt;
        return std::string(ptr->value);
    }

    // Runs the command line program on the fixture's directories and collects exit status, output
    // and error text. The arguments reach the program directly, without a shell, so quotes, dollar
    // signs and backticks in them are passed on unchanged.
    CmdResult uci(std::vector<std::string> args) const {
        const char *bin = std::getenv("ZQMAP_UCI_BIN");
        CmdResult r;
        if (!bin) {
            ADD_FAILURE() << "ZQMAP_UCI_BIN not set";
            return r;
        }
        // The directory options come first, so a test can begin its own arguments with another
        // option such as -q.
        std::vector<std::string> all = {bin, "-c", conf.string(), "-P", save.string()};
        all.insert(all.end(), args.begin(), args.end());
        // posix_spawn wants pointers to modifiable strings ended by a null pointer. They point
        // into all, which must not change until the program has been started.
        std::vector<char *> argv;
        for (auto &a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2], err[2];
        if (pipe(out) || pipe(err)) return r;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The actions are carried out in the child in the order added: the write ends become
        // descriptors 1 and 2, then the read ends, which only the parent uses, are closed.
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        posix_spawn_file_actions_addclose(&fa, err[0]);
        pid_t pid;
        int sp = posix_spawn(&pid, bin, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // The parent has to give up its own write ends before reading, otherwise read_fd would
        // wait for an end of file that never comes.
        close(out[1]);
        close(err[1]);
        // Output is read before waiting for the child: one that writes more than a pipe holds
        // would block and never exit.
        r.out = read_fd(out[0]);
        r.err = read_fd(err[0]);
        int st = 0;
        // pid is valid only when the start succeeded, hence the test of sp first.
        if (sp == 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st)) r.rc = WEXITSTATUS(st);
        return r;
    }
};

// Shows where "not there" is an error. A missing package gives NOTFOUND, but a missing section or
// option gives OK with found 0. The sample has three wifi-iface sections, so indexes 0 to 2 and -3
// to -1 resolve, with -3 being ra0; [3] and [-4] are well formed but out of range and count as not
// found. Malformed paths are refused with INVAL.
TEST_F(UciStore, LookupForms) {
    struct Case {
        const char *path;
        int rc;
        int found;
        // For a path that names a section this is the section's type, for a whole package it is
        // empty.
        const char *value;
        const char *section;  // real name once resolved, else as given; null: generated
    } cases[] = {
        {"wireless.ra0.ssid", ZQUCI_OK, 1, "Zoquari", "ra0"},
        {"wireless.@wifi-iface[0].ssid", ZQUCI_OK, 1, "Zoquari", "ra0"},
        {"wireless.@wifi-iface[1].ssid", ZQUCI_OK, 1, "Guest net # not a comment", "ra1"},
        {"wireless.@wifi-iface[-1].ssid", ZQUCI_OK, 1, "anon_last", nullptr},
        {"wireless.@wifi-iface[-3].enable", ZQUCI_OK, 1, "on", "ra0"},
        {"wireless.@wifi-iface[3].ssid", ZQUCI_OK, 0, "", "@wifi-iface[3]"},
        {"wireless.@wifi-iface[-4].ssid", ZQUCI_OK, 0, "", "@wifi-iface[-4]"},
        {"wireless.ra0.psk_key", ZQUCI_OK, 1, "pass \"word\" 1", "ra0"},
        {"wireless.ra1.note", ZQUCI_OK, 1, "it's here", "ra1"},
        {"wireless.ra0dev.channel", ZQUCI_OK, 1, "6", "ra0dev"},
        {"wireless.ra0dev.htmode", ZQUCI_OK, 1, "HT20 HT40", "ra0dev"},
        {"wireless.ra0", ZQUCI_OK, 1, "wifi-iface", "ra0"},
        {"wireless", ZQUCI_OK, 1, "", ""},
        {"easymesh.rax2.ssid", ZQUCI_OK, 1, "ZQBH5G", "rax2"},
        {"wireless.ra0.missing", ZQUCI_OK, 0, "", "ra0"},
        {"wireless.nosuch.ssid", ZQUCI_OK, 0, "", "nosuch"},
        {"nopkg.sec.opt", ZQUCI_ERR_NOTFOUND, 0, "", "sec"},
        {"", ZQUCI_ERR_INVAL, 0, "", ""},
        {"wireless..ssid", ZQUCI_ERR_INVAL, 0, "", ""},
        {"wireless.ra0.ssid.x", ZQUCI_ERR_INVAL, 0, "", ""},
        {"..", ZQUCI_ERR_INVAL, 0, "", ""},
        {"../config/wireless.ra0.ssid", ZQUCI_ERR_INVAL, 0, "", ""},
        {"wireless.@wifi-iface[x].ssid", ZQUCI_ERR_INVAL, 0, "", ""},
        {"wireless.@wifi-iface.ssid", ZQUCI_ERR_INVAL, 0, "", ""},
        {"wireless.ra0.ss-id", ZQUCI_ERR_INVAL, 0, "", ""},
        {"wireless.ra0.ssid=x", ZQUCI_ERR_INVAL, 0, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        auto ptr = std::make_unique<zquci_ptr>();
        ASSERT_EQ(zquci_lookup(ctx.get(), ptr.get(), c.path), c.rc);
        // All rows share one context, and the error it remembers must be the code just returned.
        EXPECT_EQ(zquci_last_error(ctx.get()), c.rc);
        EXPECT_EQ(ptr->found, c.found);
        EXPECT_STREQ(ptr->value, c.value);
        // An anonymous section gets a generated name, so only its "cfg" prefix can be checked;
        // rfind with position 0 is a plain test for a prefix.
        if (c.section)
            EXPECT_STREQ(ptr->section, c.section);
        else
            EXPECT_EQ(std::string(ptr->section).rfind("cfg", 0), 0u) << ptr->section;
    }
    // The text "HT20 HT40" alone can't tell a list from an option with a space in it; is_list can.
    auto ptr = std::make_unique<zquci_ptr>();
    zquci_lookup(ctx.get(), ptr.get(), "wireless.ra0dev.htmode");
    EXPECT_EQ(ptr->is_list, 1);
    EXPECT_STREQ(ptr->section_type, "wifi-device");
}

TEST_F(UciStore, NullArgumentsRefused) {
    auto ptr = std::make_unique<zquci_ptr>();
    EXPECT_EQ(zquci_lookup(nullptr, ptr.get(), "wireless.ra0.ssid"), ZQUCI_ERR_INVAL);
    EXPECT_EQ(zquci_lookup(ctx.get(), nullptr, "wireless.ra0.ssid"), ZQUCI_ERR_INVAL);
    EXPECT_EQ(zquci_lookup(ctx.get(), ptr.get(), nullptr), ZQUCI_ERR_INVAL);
    EXPECT_EQ(zquci_set(ctx.get(), "wireless.ra0.ssid", nullptr), ZQUCI_ERR_INVAL);
    EXPECT_EQ(zquci_set(ctx.get(), nullptr, "x"), ZQUCI_ERR_INVAL);
    EXPECT_EQ(zquci_set_confdir(ctx.get(), ""), ZQUCI_ERR_INVAL);
    // Only the null context is refused here. A null package is a valid request to commit
    // everything staged.
    EXPECT_EQ(zquci_commit(nullptr, "wireless"), ZQUCI_ERR_INVAL);
}

TEST_F(UciStore, StagedThenCommittedAcrossPackages) {
    // Kept to prove that staging leaves the file alone and that the commit changes it.
    const std::string wireless_before = slurp(conf / "wireless");
    ASSERT_EQ(zquci_set(ctx.get(), "wireless.ra0.ssid", "Home"), ZQUCI_OK);
    ASSERT_EQ(zquci_set(ctx.get(), "easymesh.ra2.joined_mesh", "yes"), ZQUCI_OK);
    // Index -1 is resolved when the change is made: the last easymesh section is rax2, and the
    // value is read back below under that name.
    ASSERT_EQ(zquci_set(ctx.get(), "easymesh.@easymesh[-1].psk_key", "k"), ZQUCI_OK);
    // A path of two parts creates the section, with the value as its type. It has to come before
    // the option, because setting an option in an unknown section is refused.
    ASSERT_EQ(zquci_set(ctx.get(), "sysmode.extra", "sysmode"), ZQUCI_OK);
    ASSERT_EQ(zquci_set(ctx.get(), "sysmode.extra.mode", "re"), ZQUCI_OK);

    // Staged: visible to every reader, files untouched.
    EXPECT_EQ(get("wireless.ra0.ssid"), "Home");
    EXPECT_EQ(get("easymesh.ra2.joined_mesh"), "yes");
    EXPECT_EQ(get("easymesh.rax2.psk_key"), "k");
    // The staged section counts in index lookups too, so -1 now means extra.
    EXPECT_EQ(get("sysmode.@sysmode[-1].mode"), "re");
    EXPECT_EQ(slurp(conf / "wireless"), wireless_before);

    // Committing one package leaves the others staged, which is why the call without a package
    // still has sysmode to write.
    ASSERT_EQ(zquci_commit(ctx.get(), "wireless"), ZQUCI_OK);
    ASSERT_EQ(zquci_commit(ctx.get(), "easymesh"), ZQUCI_OK);
    ASSERT_EQ(zquci_commit(ctx.get(), nullptr), ZQUCI_OK);  // what is left: sysmode
    for (const char *p : {"wireless", "easymesh", "sysmode"}) EXPECT_FALSE(fs::exists(save / p)) << p;

    EXPECT_NE(slurp(conf / "wireless"), wireless_before);
    EXPECT_EQ(get("wireless.ra0.ssid"), "Home");
    EXPECT_EQ(get("wireless.ra0.psk_key"), "pass \"word\" 1");  // untouched options survive
    EXPECT_EQ(get("wireless.@wifi-iface[-1].ssid"), "anon_last");
    EXPECT_EQ(get("easymesh.ra2.joined_mesh"), "yes");
    EXPECT_EQ(get("easymesh.rax2.psk_key"), "k");
    EXPECT_EQ(get("sysmode.extra.mode"), "re");
    EXPECT_EQ(get("sysmode.sysmode.mode"), "router");
}

// Options can't be set in sections that don't exist, and an index out of range can't create a
// section as a plain name can. A type must be neither empty nor contain a space.
TEST_F(UciStore, SetRefusals) {
    struct Case {
        const char *path;
        const char *value;
        int rc;
    } cases[] = {
        {"wireless.nosuch.ssid", "x", ZQUCI_ERR_NOTFOUND},
        {"wireless.@wifi-iface[7].ssid", "x", ZQUCI_ERR_NOTFOUND},
        {"wireless.@wifi-iface[7]", "wifi-iface", ZQUCI_ERR_NOTFOUND},
        {"nopkg.sec.opt", "x", ZQUCI_ERR_NOTFOUND},
        {"wireless", "x", ZQUCI_ERR_INVAL},
        {"wireless.new", "bad type", ZQUCI_ERR_INVAL},
        {"wireless.new", "", ZQUCI_ERR_INVAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(zquci_set(ctx.get(), c.path, c.value), c.rc);
    }
    // A refused change must leave no trace that a later commit could pick up.
    EXPECT_FALSE(fs::exists(save / "wireless"));
    EXPECT_EQ(zquci_commit(ctx.get(), "nopkg"), ZQUCI_ERR_NOTFOUND);
    EXPECT_EQ(zquci_commit(ctx.get(), "../config/wireless"), ZQUCI_ERR_INVAL);
}

// Quotes, spaces, '=' and '#' inside a value are data, kept byte for byte.
TEST_F(UciStore, ValuesKeptIntactThroughSetCommitGet) {
    const std::string values[] = {
        "it's \"quoted\" and spaced",
        "  leading and trailing  ",
        "a=b=c",
        "# not a comment",
        "back\\slash \\' \\\"",
        "'",
        "",
        "two\nlines",
        "$(reboot); `id` | x",
    };
    // Each value is read twice, once from the staged change and once from the committed file, as
    // both have to store it without loss. Every round overwrites the value of the one before.
    for (const auto &v : values) {
        SCOPED_TRACE(v);
        ASSERT_EQ(zquci_set(ctx.get(), "wireless.ra0.ssid", v.c_str()), ZQUCI_OK);
        EXPECT_EQ(get("wireless.ra0.ssid"), v);
        ASSERT_EQ(zquci_commit(ctx.get(), "wireless"), ZQUCI_OK);
        EXPECT_EQ(get("wireless.ra0.ssid"), v);
        EXPECT_EQ(get("wireless.ra0.psk_key"), "pass \"word\" 1");
        // The value with a line break goes through the library only; the command part is left out
        // for it.
        if (v.find('\n') == std::string::npos) {
            CmdResult r = uci({"get", "wireless.ra0.ssid"});
            EXPECT_EQ(r.rc, 0);
            EXPECT_EQ(r.out, v + "\n");
            // And the other way: the command sets, the library reads.
            r = uci({"set", "wireless.ra1.ssid=" + v});
            // For "a=b=c" the argument was "wireless.ra1.ssid=a=b=c", so the program has to split
            // at the first '=' and keep the others as data.
            EXPECT_EQ(r.rc, 0) << r.err;
            EXPECT_EQ(get("wireless.ra1.ssid"), v);
            EXPECT_EQ(uci({"commit", "wireless"}).rc, 0);
            EXPECT_EQ(get("wireless.ra1.ssid"), v);
        }
    }
}

// Covers the ways a list comes about: adding to an existing one, starting a new one, and turning
// the single option "on" into the list "on off".
TEST_F(UciStore, AddListAndDelete) {
    ASSERT_EQ(zquci_add_list(ctx.get(), "wireless.ra0dev.htmode", "VHT80"), ZQUCI_OK);
    ASSERT_EQ(zquci_add_list(ctx.get(), "wireless.ra0.maclist", "aa:bb"), ZQUCI_OK);
    ASSERT_EQ(zquci_add_list(ctx.get(), "wireless.ra0.maclist", "cc dd"), ZQUCI_OK);
    ASSERT_EQ(zquci_add_list(ctx.get(), "wireless.ra0.enable", "off"), ZQUCI_OK);  // option -> list
    EXPECT_EQ(zquci_add_list(ctx.get(), "wireless.nosuch.l", "x"), ZQUCI_ERR_NOTFOUND);
    EXPECT_EQ(zquci_add_list(ctx.get(), "wireless.ra0", "x"), ZQUCI_ERR_INVAL);

    ASSERT_EQ(zquci_delete(ctx.get(), "wireless.ra1.note"), ZQUCI_OK);
    ASSERT_EQ(zquci_delete(ctx.get(), "wireless.@wifi-iface[-1]"), ZQUCI_OK);
    // The option was deleted a moment ago and not yet committed, so the refusal shows that a
    // delete takes staged changes into account.
    EXPECT_EQ(zquci_delete(ctx.get(), "wireless.ra1.note"), ZQUCI_ERR_NOTFOUND);
    EXPECT_EQ(zquci_delete(ctx.get(), "wireless.nosuch"), ZQUCI_ERR_NOTFOUND);
    ASSERT_EQ(zquci_commit(ctx.get(), "wireless"), ZQUCI_OK);

    EXPECT_EQ(get("wireless.ra0dev.htmode"), "HT20 HT40 VHT80");
    EXPECT_EQ(get("wireless.ra0.enable"), "on off");
    EXPECT_EQ(get("wireless.ra1.note"), std::nullopt);
    EXPECT_EQ(get("wireless.ra1.ssid"), "Guest net # not a comment");
    // With the anonymous last section gone, index -1 moves on to ra1.
    EXPECT_EQ(get("wireless.@wifi-iface[-1].ssid"), "Guest net # not a comment");

    // get() would give "aa:bb cc dd" for two elements or three; the quoted form of show proves
    // that "cc dd" stayed one element.
    CmdResult r = uci({"show", "wireless.ra0.maclist"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "wireless.ra0.maclist='aa:bb' 'cc dd'\n");
    // Setting a list option plainly replaces the whole list.
    ASSERT_EQ(zquci_set(ctx.get(), "wireless.ra0.maclist", "ee"), ZQUCI_OK);
    EXPECT_EQ(get("wireless.ra0.maclist"), "ee");
}

TEST_F(UciStore, ParseErrorsReported) {
    struct Case {
        const char *file;
        const char *message;
    } cases[] = {
        {"unterminated", "uci: lookup ptr: Parse error (unterminated ') at line 2, byte 14\n"},
        {"orphan",
         "uci: lookup ptr: Parse error (option/list command found before the first section) at "
         "line 2, byte 1\n"},
        {"command", "uci: lookup ptr: Parse error (invalid command) at line 3, byte 1\n"},
        {"name", "uci: lookup ptr: Parse error (invalid section name) at line 1, byte 1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // Each bad sample replaces the one before under the same package name, so the context must
        // notice the new content and not repeat the former error.
        fs::copy_file(fs::path(ZQMAP_FIXTURES) / "uci" / "bad" / c.file, conf / "broken",
                      fs::copy_options::overwrite_existing);
        auto ptr = std::make_unique<zquci_ptr>();
        EXPECT_EQ(zquci_lookup(ctx.get(), ptr.get(), "broken.a.mode"), ZQUCI_ERR_PARSE);
        // Capturing starts after the lookup, so the text compared is only what zquci_perror
        // prints.
        testing::internal::CaptureStderr();
        zquci_perror(ctx.get(), "lookup ptr");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(zquci_set(ctx.get(), "broken.a.mode", "x"), ZQUCI_ERR_PARSE);
        // Other packages are unaffected.
        EXPECT_EQ(get("sysmode.sysmode.mode"), "router");
    }
    // broken still holds the last sample, hence the message about the section name. The program's
    // text lacks the "lookup ptr" part that the caller of zquci_perror supplied.
    CmdResult r = uci({"get", "broken.a.mode"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err.rfind("uci: Parse error (invalid section name)", 0), 0u) << r.err;
}

// The new file replaces the old by rename: a reader holding the old file sees it
// whole, the mode is kept and no temporary file is left behind.
TEST_F(UciStore, CommitReplacesFileAtomically) {
    // An explicit mode gives the check after the commit a known value to find on the new file.
    ASSERT_EQ(chmod((conf / "easymesh").c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(stat((conf / "easymesh").c_str(), &before), 0);
    const std::string old_text = slurp(conf / "easymesh");
    // Opened before the commit, the descriptor stays bound to the old file. It also keeps that
    // file's inode in use, so the new file can't be given the same number and the comparison of
    // inodes is reliable.
    int old_fd = open((conf / "easymesh").c_str(), O_RDONLY);
    ASSERT_GE(old_fd, 0);

    ASSERT_EQ(zquci_set(ctx.get(), "easymesh.ra2.ssid", "NewBH"), ZQUCI_OK);
    ASSERT_EQ(zquci_commit(ctx.get(), "easymesh"), ZQUCI_OK);

    struct stat after {};
    ASSERT_EQ(stat((conf / "easymesh").c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    // The mask drops the file type bits, leaving permissions and the special bits.
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(read_fd(old_fd), old_text);

    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(conf)) names.push_back(e.path().filename());
    // Directory order is unspecified. The exact list of three names shows that the commit left no
    // extra file in the config directory.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"easymesh", "sysmode", "wireless"}));
    EXPECT_EQ(get("easymesh.ra2.ssid"), "NewBH");

    // Nothing staged: the file is left as it is.
    ASSERT_EQ(zquci_commit(ctx.get(), "easymesh"), ZQUCI_OK);
    struct stat again {};
    ASSERT_EQ(stat((conf / "easymesh").c_str(), &again), 0);
    // The same inode as after the first commit means the file was not replaced.
    EXPECT_EQ(again.st_ino, after.st_ino);
}

// The rows change nothing: the changing commands are refused and the commit finds nothing staged,
// so their order doesn't matter. show turns a negative index into the real one, 3 - 1 = 2 for the
// last wifi-iface, and writes a quote inside a value as '\'' so that the text stays valid for a
// shell.
TEST_F(UciStore, CommandPrintsAndExitCodes) {
    struct Case {
        std::vector<std::string> args;
        int rc;
        const char *out;
        // Null means that the error text isn't compared, only exit status and output.
        const char *err;
    } cases[] = {
        {{"get", "wireless.ra0.ssid"}, 0, "Zoquari\n", ""},
        {{"get", "wireless.@wifi-iface[-1]"}, 0, "wifi-iface\n", ""},
        {{"get", "wireless.ra0.nosuch"}, 1, "", "uci: Entry not found\n"},
        {{"get", "nopkg.a.b"}, 1, "", "uci: Entry not found\n"},
        {{"-q", "get", "nopkg.a.b"}, 1, "", ""},
        {{"get", "a.b.c.d"}, 1, "", "uci: Invalid argument\n"},
        {{"show", "easymesh"},
         0,
         "easymesh.ra2=easymesh\neasymesh.ra2.enable='on'\neasymesh.ra2.ssid='ZQBH2G'\n"
         "easymesh.ra2.joined_mesh='no'\neasymesh.rax2=easymesh\neasymesh.rax2.ssid='ZQBH5G'\n",
         ""},
        {{"show", "wireless.@wifi-iface[-1]"},
         0,
         "wireless.@wifi-iface[2]=wifi-iface\nwireless.@wifi-iface[2].ssid='anon_last'\n",
         ""},
        {{"show", "wireless.ra1.note"}, 0, "wireless.ra1.note='it'\\''s here'\n", ""},
        {{"show", "wireless.ra1.nosuch"}, 1, "", "uci: Entry not found\n"},
        {{"set", "wireless.ra0.ssid"}, 1, "", "uci: Invalid argument\n"},
        {{"set", "wireless.nosuch.ssid=x"}, 1, "", "uci: Entry not found\n"},
        {{"delete", "wireless.ra0.nosuch"}, 1, "", "uci: Entry not found\n"},
        {{"commit", "wireless"}, 0, "", ""},
        {{"frobnicate", "x"}, 1, "", nullptr},
        {{}, 1, "", nullptr},
    };
    for (const auto &c : cases) {
        // The label must not index past the end, as one row has no arguments at all.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        CmdResult r = uci(c.args);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.out, c.out);
        if (c.err) {
            EXPECT_EQ(r.err, c.err);
        }
    }

    // From here each step is a separate process, so the changes can only be carried from one to
    // the next by the save directory.
    CmdResult r = uci({"set", "easymesh.ra2.joined_mesh=yes"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(uci({"delete", "easymesh.ra2.enable"}).rc, 0);
    EXPECT_EQ(uci({"add_list", "easymesh.ra2.peers=a b"}).rc, 0);
    EXPECT_EQ(uci({"get", "easymesh.ra2.joined_mesh"}).out, "yes\n");
    EXPECT_EQ(uci({"commit"}).rc, 0);
    EXPECT_FALSE(fs::exists(save / "easymesh"));
    // A changed option keeps its place, the deleted one is gone and the new list comes last. A
    // list of one element prints like an option.
    EXPECT_EQ(uci({"show", "easymesh.ra2"}).out,
              "easymesh.ra2=easymesh\neasymesh.ra2.ssid='ZQBH2G'\neasymesh.ra2.joined_mesh='yes'\n"
              "easymesh.ra2.peers='a b'\n");
}

}  // namespace
