// The client capability store: association request bodies on disk, keyed by station and
// BSSID. Integers are 32-bit in the machine's byte order.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/file_write.h"
#include "core/map_log.h"
#include "core/sysroot.h"
#include "wifi/asso_req.h"

namespace {

constexpr int kMod = MAP_TRACE_STA;
constexpr const char *kStore = "/tmp/easymesh_client_cap_database";
constexpr mode_t kStoreMode = 0644;


struct FileClose {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileClose>;

// One record as the store file holds it.
struct map_client_cap_record {
    uint8_t sta_mac[6];
    uint8_t bssid[6];
    std::vector<uint8_t> data;
};

bool read_exact(FILE *f, void *dst, size_t n) { return n == 0 || std::fread(dst, 1, n, f) == n; }

// Every record of an open store, in file order, through visit; false (logged) when the
// count or a record cannot be read whole.
template <typename Visit>
bool walk_store(FILE *f, Visit visit) {
    uint32_t count = 0;
    if (!read_exact(f, &count, sizeof count)) {
        MAP_LOG(kMod, 1, "fread cnt error\n");
        return false;
    }
    map_client_cap_record r;
    r.data.reserve(MAP_CLIENT_CAP_DATA_MAX);
    for (uint32_t i = 0; i < count; ++i) {
        if (!read_exact(f, r.sta_mac, 6)) {
            MAP_LOG(kMod, 1, "fread sta error\n");
            return false;
        }
        if (!read_exact(f, r.bssid, 6)) {
            MAP_LOG(kMod, 1, "fread bssid error\n");
            return false;
        }
        uint32_t len = 0;
        if (!read_exact(f, &len, sizeof len)) {
            MAP_LOG(kMod, 1, "fread data_len error\n");
            return false;
        }
        if (len > MAP_CLIENT_CAP_DATA_MAX) {
            MAP_LOG(kMod, 1, "fread data error\n");
            return false;
        }
        r.data.resize(len);
        if (!read_exact(f, r.data.data(), len)) {
            MAP_LOG(kMod, 1, "fread data error\n");
            return false;
        }
        visit(r);
    }
    return true;
}

void put_u32(std::string *out, uint32_t v) { out->append(reinterpret_cast<const char *>(&v), sizeof v); }

int update_store(const map_client_cap_t *rec) {
    if (!rec || (!rec->data && rec->data_len)) {
        MAP_LOG(kMod, 1, "err para.\n");
        return -1;
    }
    if (rec->data_len > MAP_CLIENT_CAP_DATA_MAX) {
        MAP_LOG(kMod, 1, "client[" MAC_FMT_PLAIN "] data_len[%u] over %d: not stored\n", MAC_ARGS(rec->sta_mac),
                rec->data_len, MAP_CLIENT_CAP_DATA_MAX);
        return -1;
    }
    const std::string path = zq::root_path(kStore);
    std::vector<map_client_cap_record> records;
    bool matched = false;
    if (File f{std::fopen(path.c_str(), "rb")}; !f) {
        MAP_LOG(kMod, 1, "fopen %s error\n", kStore);
    } else {
        const bool whole = walk_store(f.get(), [&](const map_client_cap_record &r) {
            map_client_cap_record copy = r;
            if (!matched && std::memcmp(r.sta_mac, rec->sta_mac, 6) == 0 && std::memcmp(r.bssid, rec->bssid, 6) == 0) {
                MAP_LOG(kMod, 4, "update client[" MAC_FMT_PLAIN "] bssid[" MAC_FMT_PLAIN "] new len[%d] old len[%d]\n",
                        MAC_ARGS(rec->sta_mac), MAC_ARGS(rec->bssid), static_cast<int>(rec->data_len),
                        static_cast<int>(r.data.size()));
                copy.data.assign(rec->data, rec->data + rec->data_len);
                matched = true;
            }
            records.push_back(std::move(copy));
        });
        // A store that cannot be read whole is left as it is.
        if (!whole) return -1;
    }
    if (!matched) {
        map_client_cap_record n{};
        std::memcpy(n.sta_mac, rec->sta_mac, 6);
        std::memcpy(n.bssid, rec->bssid, 6);
        n.data.assign(rec->data, rec->data + rec->data_len);
        records.push_back(std::move(n));
    }
    // Bounded: the oldest records make room for new ones.
    if (records.size() > MAP_CLIENT_CAP_RECORD_MAX)
        records.erase(records.begin(), records.end() - MAP_CLIENT_CAP_RECORD_MAX);
    std::string text;
    put_u32(&text, static_cast<uint32_t>(records.size()));
    for (const auto &r : records) {
        text.append(reinterpret_cast<const char *>(r.sta_mac), 6);
        text.append(reinterpret_cast<const char *>(r.bssid), 6);
        put_u32(&text, static_cast<uint32_t>(r.data.size()));
        text.append(reinterpret_cast<const char *>(r.data.data()), r.data.size());
    }
    if (zq::write_file_atomic(path, text, kStoreMode) != 0) {
        MAP_LOG(kMod, 1, "write %s error\n", kStore);
        return -1;
    }
    return 0;
}

int find_in_store(map_client_cap_t *rec) {
    if (!rec || !rec->data) {
        MAP_LOG(kMod, 1, "err para.\n");
        return -1;
    }
    File f{std::fopen(zq::root_path(kStore).c_str(), "rb")};
    if (!f) {
        MAP_LOG(kMod, 1, "fopen %s error\n", kStore);
        return 0;
    }
    // The last matching record wins.
    walk_store(f.get(), [&](const map_client_cap_record &r) {
        if (std::memcmp(r.sta_mac, rec->sta_mac, 6) != 0 || std::memcmp(r.bssid, rec->bssid, 6) != 0) return;
        if (!r.data.empty()) std::memcpy(rec->data, r.data.data(), r.data.size());
        rec->data_len = static_cast<uint32_t>(r.data.size());
    });
    return 0;
}

}  // namespace

int update_client_cap_database(const map_client_cap_t *rec) {
    try {
        return update_store(rec);
    } catch (...) {
        MAP_LOG(kMod, 1, "update %s failed\n", kStore);
        return -1;
    }
}

int map_find_client_cap_database(map_client_cap_t *rec) {
    try {
        return find_in_store(rec);
    } catch (...) {
        return -1;
    }
}
