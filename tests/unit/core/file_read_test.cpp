// The module's one file reader: what it reads, what it refuses and how it says so, and its
// JSON files parsed as json-c parses a file. Every file of the module through it:
// tests/unit/ubus/file_read_test.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/file_read.h"
#include "core/fd.h"
#include "core/json_tree.h"
#include "core/map_log.h"
#include "core/sysroot.h"
#include "support/test_dir.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh device root and a reader whose log can be checked. Within the tests a
// plain FileRead means this class, so the result type has to be written as zq::FileRead.
class FileRead : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / test_dir_name("zqmap-read-");
        fs::remove_all(root_);
        fs::create_directories(root_ / "tmp");
        zq::set_sys_root(root_.string());
        MapTraceSet(13, 1);
    }
    void TearDown() override {
        zq::set_sys_root("");
        fs::remove_all(root_);
    }
    // Binary mode keeps the bytes as given. The temporary stream closes at the end of the
    // statement, so the file is complete before the next line reads it.
    void put(const std::string &rel, const std::string &text) {
        std::ofstream(root_ / rel, std::ios::binary | std::ios::trunc) << text;
    }
    // read_file of a device path with its output captured in log_.
    zq::FileRead read(const char *path, size_t max, std::string *out, const zq::ReadOptions &opt = {}) {
        testing::internal::CaptureStdout();
        // The site macro is expanded inside this helper, so the log names "read" as the function.
        // The prefix checked in line() depends on that name.
        const zq::FileRead r = zq::read_file(path, max, out, ZQ_READ_SITE(MAP_TRACE_CORE), opt);
        log_ = testing::internal::GetCapturedStdout();
        return r;
    }
    // The logged line with its prefix checked and taken off: it names the reading function.
    std::string line() const {
        const std::string prefix = "zqmap-host>>[read,";
        // Returns a text that no expectation can equal, so a failing test shows the whole log. An
        // empty log ends here too.
        if (log_.compare(0, prefix.size(), prefix) != 0) return "no prefix: " + log_;
        const size_t end = log_.find("] ");
        return end == std::string::npos ? log_ : log_.substr(end + 2);
    }
    fs::path root_;
    std::string log_;
};

TEST_F(FileRead, RegularFilesUpToTheirBound) {
    // Old content, to show that a read replaces the string and does not append to it.
    std::string out = "left over";
    put("tmp/f", "abc");
    EXPECT_EQ(read("/tmp/f", 3, &out), zq::FileRead::ok);
    EXPECT_EQ(out, "abc");
    EXPECT_EQ(log_, "");
    // The bound is inclusive: 3 bytes pass with a bound of 3 and fail with 2. Too large a file
    // yields nothing at all, not its first 2 bytes.
    EXPECT_EQ(read("/tmp/f", 2, &out), zq::FileRead::unreadable);
    EXPECT_EQ(out, "");
    EXPECT_EQ(line(), (root_ / "tmp/f").string() + ": larger than its bound: taken as missing\n");
    put("tmp/empty", "");
    // An empty file is a success even with a bound of 0, and differs from a missing one only in
    // the result code.
    EXPECT_EQ(read("/tmp/empty", 0, &out), zq::FileRead::ok);
    EXPECT_EQ(out, "");
    // Bytes of any value, a large file in one pass.
    const std::string big = std::string(100000, 'x') + std::string("\0\n\xff", 3);
    // The length 3 must be given, because the literal starts with a NUL and would otherwise count
    // as empty. The file is 100003 bytes long.
    put("tmp/big", big);
    EXPECT_EQ(read("/tmp/big", big.size(), &out), zq::FileRead::ok);
    EXPECT_EQ(out, big);
}

TEST_F(FileRead, CutGivesTheFirstBytes) {
    std::string out;
    put("tmp/f", "abcdef");
    zq::ReadOptions cut;
    // With cut set the bound shortens the result: 4 of the 6 bytes come back. The result is ok and
    // the log empty in both cases, so a caller cannot tell from them whether anything was left
    // out.
    cut.cut = true;
    EXPECT_EQ(read("/tmp/f", 4, &out, cut), zq::FileRead::ok);
    EXPECT_EQ(out, "abcd");
    EXPECT_EQ(read("/tmp/f", 10, &out, cut), zq::FileRead::ok);
    EXPECT_EQ(out, "abcdef");
    EXPECT_EQ(log_, "");
}

TEST_F(FileRead, AnythingElseIsLoggedAndMissing) {
    std::string out = "x";
    EXPECT_EQ(read("/tmp/none", 10, &out), zq::FileRead::missing);
    EXPECT_EQ(log_, "");  // the callers say it their way
    EXPECT_EQ(out, "");

    put("tmp/target", "secret");
    // The target is a regular file under the same root, so being a link is reason enough to refuse
    // it.
    fs::create_symlink(root_ / "tmp/target", root_ / "tmp/link");
    // Refused and not missing, although its target does not exist: the link itself is judged and
    // not what it leads to.
    fs::create_symlink(root_ / "tmp/none", root_ / "tmp/dangling");
    // A plain blocking open of a fifo for reading would hang here, since nobody opens it for
    // writing.
    ASSERT_EQ(::mkfifo((root_ / "tmp/fifo").c_str(), 0600), 0);
    fs::create_directory(root_ / "tmp/dir");
    const struct {
        const char *path, *why;
    } cases[] = {
        {"/tmp/link", "a symbolic link"},
        {"/tmp/dangling", "a symbolic link"},
        {"/tmp/fifo", "not a regular file"},  // opened without waiting, never read
        {"/tmp/dir", "not a regular file"},
        {"/dev/null", "not a regular file"},  // the kernel's, as root_path keeps it
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Filled again for each case, so that the empty string below comes from this refusal and
        // not from the one before.
        out = "x";
        EXPECT_EQ(read(c.path, 100, &out), zq::FileRead::refused);
        EXPECT_EQ(out, "");
        // shown_path gives the path as the log prints it, which for /dev/null is not below the
        // temporary root.
        EXPECT_EQ(line(), zq::shown_path(c.path) + ": " + c.why + ": taken as missing\n");
    }
    // A name with control bytes is shown escaped.
    put("tmp/a\nb", "");
    fs::remove(root_ / "tmp/a\nb");
    fs::create_directory(root_ / "tmp/a\nb");
    // The newline appears as \x0A, so a file name cannot break the log entry into two lines.
    EXPECT_EQ(read("/tmp/a\nb", 10, &out), zq::FileRead::refused);
    EXPECT_NE(log_.find("tmp/a\\x0Ab: not a regular file"), std::string::npos) << log_;

    // Under a refused root nothing is opened.
    zq::set_sys_root(root_.string() + "/x;y");
    testing::internal::CaptureStdout();
    // /tmp/target still exists under the former root, so "missing" shows that the reader falls
    // back neither to that root nor to the host's own path.
    EXPECT_EQ(zq::read_file("/tmp/target", 100, &out, ZQ_READ_SITE(MAP_TRACE_CORE)), zq::FileRead::missing);
    testing::internal::GetCapturedStdout();
}

TEST_F(FileRead, InsideAnOpenDirectoryAndTheFilesStatus) {
    put("tmp/f", "abc");
    ::chmod((root_ / "tmp/f").c_str(), 0640);
    zq::Fd dir(::open((root_ / "tmp").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_GE(dir.get(), 0);
    struct stat st {};
    zq::ReadOptions opt;
    opt.dir = dir.get();
    // The file is opened by its name relative to dir. This path serves the message, which shows it
    // with the root in front, as checked for "d" below.
    opt.dir_path = "/tmp";
    opt.st = &st;
    std::string out;
    EXPECT_EQ(read("f", 10, &out, opt), zq::FileRead::ok);
    EXPECT_EQ(out, "abc");
    // The mask drops the file type bits of st_mode and leaves the permissions set by chmod.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    fs::create_directory(root_ / "tmp/d");
    EXPECT_EQ(read("d", 10, &out, opt), zq::FileRead::refused);
    EXPECT_NE(log_.find((root_ / "tmp/d").string() + ": not a regular file"), std::string::npos) << log_;
}

// read_json_file answers what json_object_from_file answers for the same bytes.
TEST_F(FileRead, JsonAsJsonCReadsAFile) {
    const char *texts[] = {
        R"({"a":1})", "  [1, 2]\n", "{} trailing", "{\"a\":", "", "1", "\"text\"", "{\"a\":1}\n{\"b\":2}",
        "nul\0after", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",  // past the depth
    };
    for (const char *t : texts) {
        SCOPED_TRACE(t);
        // Seen as a C string, the text with the embedded NUL ends after "nul", which is how it is
        // recognised. It is replaced by 9 bytes: 7 of JSON, a NUL and an x.
        const std::string text = std::string(t) == "nul" ? std::string("{\"a\":1}\0x", 9) : std::string(t);
        put("tmp/j.json", text);
        // json-c opens the host path itself while read_json_file takes the device path, so both
        // parse the same bytes.
        zq::JsonTree want(json_object_from_file((root_ / "tmp/j.json").c_str()));
        zq::JsonTree got(zq::read_json_file("/tmp/j.json", 1000, ZQ_READ_SITE(MAP_TRACE_CORE)));
        // Texts that json-c rejects must be rejected here too. The assertion also keeps the
        // comparison below from using a null tree.
        ASSERT_EQ(want == nullptr, got == nullptr);
        if (want) {
            EXPECT_STREQ(json_object_to_json_string_ext(got.get(), JSON_C_TO_STRING_PLAIN),
                         json_object_to_json_string_ext(want.get(), JSON_C_TO_STRING_PLAIN));
        }
    }
    EXPECT_EQ(zq::read_json_file("/tmp/none.json", 1000, ZQ_READ_SITE(MAP_TRACE_CORE)), nullptr);
}

}  // namespace
