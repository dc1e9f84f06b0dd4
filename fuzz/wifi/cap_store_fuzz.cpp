// Client capability store files: the lookup reads them, an update rewrites them (or leaves
// a store it cannot read whole as it was).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../fuzz_root.h"
#include "core/sysroot.h"
#include "wifi/asso_req.h"

namespace {

const std::string &root() {
    // Runs once. The mkdir result is ignored, so a directory that already exists does no harm.
    static std::string r = [] {
        const std::string dir = zqfuzz::device_root().path();
        mkdir((dir + "/tmp").c_str(), 0755);
        zq::set_sys_root(dir);
        return dir;
    }();
    return r;
}

// A file that cannot be opened gives an empty vector, the same result as an empty file.
std::vector<uint8_t> read_all(const std::string &p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string store = root() + "/tmp/easymesh_client_cap_database";
    // The temporary stream closes at the semicolon, so the lookup below finds the complete input
    // on disk.
    std::ofstream(store, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data), size);
    static uint8_t buf[MAP_CLIENT_CAP_DATA_MAX];
    map_client_cap_t q{buf, 0, {}, {}};
    // Both addresses come from the input, at bytes 4 to 9 and 10 to 15, hence the minimum of 16.
    // The fuzzer can thus make query and stored bytes agree; shorter inputs search with zero
    // addresses.
    if (size >= 16) {
        std::memcpy(q.sta_mac, data + 4, 6);
        std::memcpy(q.bssid, data + 10, 6);
    }
    map_find_client_cap_database(&q);
    // A reported length above the buffer size would send a caller past the end of buf.
    if (q.data_len > MAP_CLIENT_CAP_DATA_MAX) __builtin_trap();
    const uint8_t body[4] = {0x7f, 0x02, 0, 0};
    map_client_cap_t rec{const_cast<uint8_t *>(body), sizeof body, {0xaa, 0, 0, 0, 0, 1}, {0x02, 0, 0, 0, 0, 1}};
    const std::vector<uint8_t> before(data, data + size);
    // The file is compared only when the update reports failure: a refused update must leave every
    // byte as written above.
    if (update_client_cap_database(&rec) != 0 && read_all(store) != before) __builtin_trap();
    return 0;
}
