// The client capability store: association request bodies on disk, keyed by station and
// BSSID. Integers are 32-bit in the machine's byte order.
#include <sys/types.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/file_read.h"
#include "core/guard.h"
#include "core/file_write.h"
#include "core/map_log.h"
#include "core/sysroot.h"
#include "wifi/asso_req.h"

namespace {

constexpr int kMod = MAP_TRACE_STA;
constexpr const char *kStore = "/tmp/easymesh_client_cap_database";
constexpr mode_t kStoreMode = 0644;
constexpr size_t kRecordHead = 16;
// The largest store this module writes; a larger file is not one of ours.
constexpr size_t kStoreMax = 4 + MAP_CLIENT_CAP_RECORD_MAX * (kRecordHead + MAP_CLIENT_CAP_DATA_MAX);


// One record as the store file holds it.
struct map_client_cap_record {
    uint8_t sta_mac[6];
    uint8_t bssid[6];
    std::vector<uint8_t> data;
};

// Absent: no store yet. Foreign: something that is no regular file sits at the path (a
// FIFO, a link, a device, a socket, a directory); the writer's rename replaces it (a
// directory stays and the rename fails). Unreadable: a regular file that cannot be read
// whole (larger than any store this module writes, or a read error); it is kept as it is.
enum class Store { Absent, Foreign, Unreadable, Read };

// The store's bytes, through the module's one reader: never through a link, never waiting
// on a FIFO or a device. Anything but a regular file is taken as an empty store (the
// writer's rename replaces it); a regular file that cannot be read whole is kept as it is.
// func: the entry that reads (update or lookup).
Store read_store(std::string *out, const char *func) {
    switch (zq::read_file(kStore, kStoreMax, out, zq::ReadSite{kMod, func, __LINE__})) {
    case zq::FileRead::ok: return Store::Read;
    case zq::FileRead::missing:
        MAP_LOG_AT(kMod, 1, func, __LINE__, "fopen %s error\n", kStore);
        return Store::Absent;
    case zq::FileRead::refused: break;
    case zq::FileRead::unreadable:
        MAP_LOG_AT(kMod, 1, func, __LINE__, "%s: kept as it is\n", kStore);
        return Store::Unreadable;
    }
    return Store::Foreign;
}

class Cursor {
public:
    explicit Cursor(const std::string &b) : b_(b) {}
    bool take(void *dst, size_t n) {
        if (n > b_.size() - pos_) return false;
        if (n) std::memcpy(dst, b_.data() + pos_, n);
        pos_ += n;
        return true;
    }

private:
    const std::string &b_;
    size_t pos_ = 0;
};

// Every record of the store's bytes, in file order, through visit; false (logged) when the
// count or a record cannot be read whole.
template <typename Visit>
bool walk_store(const std::string &bytes, const char *func, Visit visit) {
    Cursor f(bytes);
    uint32_t count = 0;
    if (!f.take(&count, sizeof count)) {
        MAP_LOG_AT(kMod, 1, func, __LINE__, "fread cnt error\n");
        return false;
    }
    map_client_cap_record r;
    r.data.reserve(MAP_CLIENT_CAP_DATA_MAX);
    for (uint32_t i = 0; i < count; ++i) {
        if (!f.take(r.sta_mac, 6)) {
            MAP_LOG_AT(kMod, 1, func, __LINE__, "fread sta error\n");
            return false;
        }
        if (!f.take(r.bssid, 6)) {
            MAP_LOG_AT(kMod, 1, func, __LINE__, "fread bssid error\n");
            return false;
        }
        uint32_t len = 0;
        if (!f.take(&len, sizeof len)) {
            MAP_LOG_AT(kMod, 1, func, __LINE__, "fread data_len error\n");
            return false;
        }
        if (len > MAP_CLIENT_CAP_DATA_MAX) {
            MAP_LOG_AT(kMod, 1, func, __LINE__, "fread data error\n");
            return false;
        }
        r.data.resize(len);
        if (!f.take(r.data.data(), len)) {
            MAP_LOG_AT(kMod, 1, func, __LINE__, "fread data error\n");
            return false;
        }
        visit(r);
    }
    return true;
}

bool same_pair(const map_client_cap_record &r, const map_client_cap_t *rec) {
    return std::memcmp(r.sta_mac, rec->sta_mac, 6) == 0 && std::memcmp(r.bssid, rec->bssid, 6) == 0;
}

void put_u32(std::string *out, uint32_t v) { out->append(reinterpret_cast<const char *>(&v), sizeof v); }

// func: the entry whose lines these are.
int update_store(const map_client_cap_t *rec, const char *func) {
    if (!rec || (!rec->data && rec->data_len)) {
        MAP_LOG_AT(kMod, 1, func, __LINE__, "err para.\n");
        return -1;
    }
    if (rec->data_len > MAP_CLIENT_CAP_DATA_MAX) {
        MAP_LOG_AT(kMod, 1, func, __LINE__, "client[" MAC_FMT_PLAIN "] data_len[%u] over %d: not stored\n",
                   MAC_ARGS(rec->sta_mac), rec->data_len, MAP_CLIENT_CAP_DATA_MAX);
        return -1;
    }
    const std::string path = zq::root_path(kStore);
    std::vector<map_client_cap_record> records;
    bool matched = false;
    std::string bytes;
    const Store found = read_store(&bytes, func);
    // A store that cannot be read whole is left as it is: one too large or unreadable here,
    // one whose records run short below.
    if (found == Store::Unreadable) return -1;
    if (found == Store::Read) {
        // Every record of the pair takes the new body: a store holding the pair twice (not
        // written here) answers the new body all the same.
        const bool whole = walk_store(bytes, func, [&](const map_client_cap_record &r) {
            map_client_cap_record copy = r;
            if (same_pair(r, rec)) {
                MAP_LOG_AT(kMod, 4, func, __LINE__,
                           "update client[" MAC_FMT_PLAIN "] bssid[" MAC_FMT_PLAIN "] new len[%d] old len[%d]\n",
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
        MAP_LOG_AT(kMod, 1, func, __LINE__, "write %s error\n", kStore);
        return -1;
    }
    return 0;
}

int find_in_store(map_client_cap_t *rec, const char *func) {
    if (!rec || !rec->data) {
        MAP_LOG_AT(kMod, 1, func, __LINE__, "err para.\n");
        return -1;
    }
    std::string bytes;
    if (read_store(&bytes, func) != Store::Read) return 0;
    // The last matching record wins.
    walk_store(bytes, func, [&](const map_client_cap_record &r) {
        if (!same_pair(r, rec)) return;
        if (!r.data.empty()) std::memcpy(rec->data, r.data.data(), r.data.size());
        rec->data_len = static_cast<uint32_t>(r.data.size());
    });
    return 0;
}

}  // namespace

int update_client_cap_database(const map_client_cap_t *rec) {
    return ZQ_GUARDED(kMod, -1, [&] { return update_store(rec, zq_func); });
}

int map_find_client_cap_database(map_client_cap_t *rec) {
    return ZQ_GUARDED(kMod, -1, [&] { return find_in_store(rec, zq_func); });
}
