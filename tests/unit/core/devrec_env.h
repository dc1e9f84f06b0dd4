// A temporary device root, a clean data model and a clean record array for each test.
#pragma once

#include "zqvdmp/zqvdmp_ctx.h"
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/device_array.h"
#include "core/sysroot.h"
#include "zqhost.h"
#include "zqmap/map_config.h"
#include "zqmap/map_device.h"
#include "zqmap/map_files.h"
#include "zqmap/map_trace.h"
#include "support/test_dir.h"

namespace devrec {

namespace fs = std::filesystem;
using zqhost::Mac;

// The 0x02 first byte marks a locally administered unicast address; only the last two bytes vary,
// so mac(1, 2) is 02:00:00:00:01:02.
inline Mac mac(uint8_t a, uint8_t b) { return {0x02, 0x00, 0x00, 0x00, a, b}; }

inline std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const fs::path &p, const std::string &text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

inline unsigned file_mode(const fs::path &p) {
    struct stat st {};
    // lstat looks at a symbolic link itself, not its target. A failed lookup gives 0, the same
    // answer as a file with no mode bits set.
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Frees every record the module holds and unlinks them from their host devices.
inline void free_all_records() {
    auto &a = g_map_device_array;
    for (uint32_t i = 0; i < a.count; ++i) {
        if (!a.records[i]) continue;
        if (i5_dm_device_t *dev = a.records[i]->host_dev) {
            zqvdmp_ctx_deinit(dev);  // the transport's context goes with its device
            // Cleared before the free below, so that the device is not left pointing at a released
            // record.
            dev->device_vndr_data = nullptr;
        }
        std::free(a.records[i]);
    }
    // Comes last, because the loop above still reads count and the record pointers.
    map_device_array_reset();
}

class DevrecTest : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                test_dir_name("zqmap-devrec-");
        // Clears what an aborted run may have left under the same name; a path that does not exist
        // is no error here.
        fs::remove_all(root_);
        fs::create_directories(root_ / "tmp");
        zq::set_sys_root(root_.string());
        std::memset(&g_map_info, 0, sizeof g_map_info);
        map_device_array_reset();
        zqhost::dm::clear();
        MapTraceSet(13, 1);
    }
    void TearDown() override {
        // Must come before the data model is cleared, since freeing a record also writes to its
        // host device.
        free_all_records();
        zqhost::dm::clear();
        std::memset(&g_map_info, 0, sizeof g_map_info);
        zq::set_sys_root("");
        fs::remove_all(root_);
    }
    void configure_radio(int slot, const char *name) {
        // Copies at most size - 1 bytes, so the zero that SetUp put in the last byte ends even a
        // name that is cut. The caller keeps slot in range.
        std::strncpy(g_map_info.radio[slot].name, name, sizeof g_map_info.radio[slot].name - 1);
    }
    void configure_interface(const char *name, uint8_t priv_bh) {
        // Each call takes the next free entry, so interfaces are numbered from 0 in the order of
        // the calls.
        map_interface_t &itf = g_map_info.itf[g_map_info.itf_num++];
        std::strncpy(itf.name, name, sizeof itf.name - 1);
        itf.enable = 1;
        itf.priv_bh = priv_bh;
    }
    fs::path tmp(const char *name) const { return root_ / "tmp" / name; }
    // Files in the root's /tmp, to see that no temporary file stays behind.
    std::vector<std::string> tmp_names() const {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(root_ / "tmp")) names.push_back(e.path().filename());
        // Directory order is unspecified; sorting lets a test compare against a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    fs::path root_;
};

}  // namespace devrec
