// Every file the module reads, planted as a FIFO, a symbolic link, a directory and a file
// above its bound: none holds the host's thread (a FIFO nobody writes would block an open
// or a read for ever), none is read through the link, each is logged and read as a missing
// file, and a file that is read cut to its buffer gives its first bytes. The reads go
// through the module's entries, as the host and the ubus methods reach them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "rest_env.h"
#include "zqmap/map_files.h"
#include "zqmap/map_sta.h"
#include "zqmap/zqvdmp.h"
#include "zqvdmp/zq_rsa_internal.h"

namespace zqtest {
namespace {

using devrec::mac;
namespace dm = zqhost::dm;
namespace fs = std::filesystem;

const uint8_t kSta[6] = {0x02, 0x00, 0x00, 0x00, 0x07, 0x01};
const uint8_t kBss[6] = {0x02, 0x00, 0x00, 0x00, 0x07, 0x02};

// A store of one record of the pair above, 3 bytes of body.
std::string cap_store() {
    std::string s;
    const uint32_t count = 1, len = 3;
    s.append(reinterpret_cast<const char *>(&count), 4);
    s.append(reinterpret_cast<const char *>(kSta), 6);
    s.append(reinterpret_cast<const char *>(kBss), 6);
    s.append(reinterpret_cast<const char *>(&len), 4);
    s += "abc";
    return s;
}

// A key pair file as the fallback reader takes it (generated once).
const std::string &key_pair_text() {
    static const std::string text = [] {
        zq_rsa_keys_t k{};
        if (zq_rsa_gen_keys(&k, 1024) != 0) return std::string();
        char n[300] = {}, d[300] = {};
        zq_rsa_key_bin_to_str(&k.n, n, sizeof n);
        const int dl = zq_rsa_key_bin_to_str(&k.d, d, sizeof d);
        zq_rsa_free_keys(&k);
        return std::string(n) + "\n010001\n" + std::string(static_cast<size_t>(256 - dl), '0') + d + "\n";
    }();
    return text;
}

class FileReads : public RestTest {
protected:
    void SetUp() override {
        RestTest::SetUp();
        dm::create_self(mac(0, 1), I5_ROLE_AGENT);
        dm::add_device(mac(0, 9), I5_ROLE_CONTROLLER, nullptr);
        for (const char *d : {"etc/zqmap", "tmp/send1905"}) fs::create_directories(path(d));
        ASSERT_FALSE(key_pair_text().empty());
    }
    void TearDown() override {
        zq::rsa_set_keygen_fails(false);
        RestTest::TearDown();
    }
};

struct File {
    const char *path;       // inside the root
    std::string content;    // a file the module reads and uses
    size_t bound;           // its size bound
    bool cut;               // read cut to the bound rather than refused above it
    mode_t mode;            // of the planted files
    std::function<std::string()> read;  // the module's read, summed up
    std::string missing;    // the summary of a read of no file
    std::string above;      // the summary of a file above the bound (cut files)
};

// Runs fn; a read that waits on the FIFO at path is let go after a while by a writer that
// opens the FIFO, and the run counts as stuck.
bool held(const fs::path &fifo, const std::function<void()> &fn) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false, stuck = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) return;
        stuck = true;
        while (!cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    });
    fn();
    {
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_one();
    watchdog.join();
    return stuck;
}

void plant_file(const fs::path &p, const std::string &text, mode_t mode) {
    fs::remove_all(p);
    devrec::write_file(p, text);
    ::chmod(p.c_str(), mode);
}

TEST_F(FileReads, EveryFileRefusesWhatIsNoRegularFileOfItsSize) {
    zq::rsa_set_keygen_fails(true);  // so that a key pair is read from the fallback file
    const std::string iv(32, 'a');
    const std::vector<File> files = {
        {"etc/zqmap/settings", "# the mesh\nvendor.iv=" + iv + "\n", zq::kSettingsMax, false, 0600,
         [] {
             bool found = false;
             const std::string v = zq::setting_value(zq::kVendorIv, &found);
             return found ? v : std::string("none");
         },
         "none", ""},
        {"tmp/easymesh.rte", "pid=77\nwps_registrar=1\n", 4096, false, 0644,
         [] {
             map_rtefile_info_t info{};
             const int rc = get_rtefile_info(&info);
             return std::to_string(rc) + " " + std::to_string(info.pid) + " " + std::to_string(info.wps_registrar);
         },
         "-1 0 0", ""},
        {"etc/easymesh_cfg.json", R"({"param":{"role":"controller"}})", 1024 * 1024, false, 0644,
         [] {
             map_config_t rec{};
             map_config_load(&rec, "/etc/easymesh_cfg.json");
             return std::string(rec.role);
         },
         "", ""},
        {"tmp/easymesh_client_list", R"({"easymesh_client_list":[]})", 4 * 1024 * 1024, false, 0644,
         [] { return std::to_string(map_del_neighbor_list_file(nullptr)); }, "-1", ""},
        {"tmp/easymesh_client_cap_database", cap_store(),
         4 + MAP_CLIENT_CAP_RECORD_MAX * (16 + MAP_CLIENT_CAP_DATA_MAX), false, 0644,
         [] {
             uint8_t buf[MAP_CLIENT_CAP_DATA_MAX] = {};
             map_client_cap_t rec{buf, 0, {}, {}};
             std::memcpy(rec.sta_mac, kSta, 6);
             std::memcpy(rec.bssid, kBss, 6);
             map_find_client_cap_database(&rec);
             return std::to_string(rec.data_len);
         },
         "0", ""},
        {"etc/zqmap/zqvdmp_rsa.key", key_pair_text(), 1024, false, 0600,
         [] {
             zq_rsa_keys_t k{};
             const int rc = zq_rsa_gen_keys(&k, 1024);
             zq_rsa_free_keys(&k);
             return std::to_string(rc);
         },
         "-1", ""},
        {"tmp/easymesh_available_list", R"({"easymesh_dev_available_list":[]})", 4096, true, 0644,
         [] {
             std::vector<char> buf(4097);
             return std::to_string(map_read_file("/tmp/easymesh_available_list", buf.data(), 4096));
         },
         "-1", "4096"},
        {"tmp/send1905/value", "\x05XYZW", 4096, true, 0644,
         [] {
             const Outcome o = call_handler(map_send_1905_message, "send1905",
                                            R"({"dstalmac":"02:00:00:00:00:09","msgtype":32792,"msgvalfile":"value"})");
             return o.reply.empty() ? std::string() : o.reply[0];
         },
         "string result=failed", "string result=success"},
    };
    for (const File &f : files) {
        SCOPED_TRACE(f.path);
        const fs::path at = path(f.path);
        const fs::path victim = path("tmp/victim");
        // The file itself is read and used; no file reads as missing.
        plant_file(at, f.content, f.mode);
        std::string used;
        captured([&] { used = f.read(); });
        EXPECT_NE(used, f.missing);
        fs::remove_all(at);
        std::string none;
        const std::string quiet = captured([&] { none = f.read(); });
        EXPECT_EQ(none, f.missing);
        EXPECT_EQ(quiet.find("taken as missing"), std::string::npos) << quiet;

        struct Kind {
            const char *name;
            std::function<void()> plant;
        };
        const Kind kinds[] = {
            {"fifo", [&] { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
            {"link", [&] {
                 plant_file(victim, f.content, f.mode);
                 fs::create_symlink(victim, at);
             }},
            {"directory", [&] { fs::create_directory(at); }},
            {"oversized", [&] {
                 std::string big = f.content;
                 big.resize(f.bound + 1, '\n');
                 plant_file(at, big, f.mode);
             }},
        };
        for (const Kind &k : kinds) {
            SCOPED_TRACE(k.name);
            fs::remove_all(at);
            fs::remove_all(victim);
            k.plant();
            std::string got, out;
            const bool stuck = held(at, [&] { out = captured([&] { got = f.read(); }); });
            EXPECT_FALSE(stuck);
            const bool oversized = std::string(k.name) == "oversized";
            if (oversized && f.cut) {
                EXPECT_EQ(got, f.above);  // its first bytes, as a buffer holds them
                continue;
            }
            EXPECT_EQ(got, f.missing);
            const std::string shown = (root_ / f.path).string();
            EXPECT_NE(out.find(shown + ": "), std::string::npos) << out;
            EXPECT_NE(out.find(": taken as missing\n"), std::string::npos) << out;
            if (std::string(k.name) == "link") {
                EXPECT_NE(out.find("a symbolic link"), std::string::npos) << out;
                EXPECT_TRUE(fs::is_symlink(fs::symlink_status(at)));
            }
        }
        fs::remove_all(at);
        fs::remove_all(victim);
    }
}

}  // namespace
}  // namespace zqtest
