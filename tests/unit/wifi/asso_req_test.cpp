// Association request cache, the BSS Transition bit, and the client capability store
// against byte fixtures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "core/sysroot.h"
#include "wifi/asso_req.h"
#include "wifi_test_util.h"
#include "zqhost.h"
#include "zqmap/map_sta.h"

using namespace wifi_test;
using Bytes = std::vector<uint8_t>;

namespace {

using Mac = std::array<uint8_t, 6>;
// The low 16 bits of n fill the last two bytes, so sta(1) ends in 00:01 and sta(1000) in 03:e8;
// numbers up to 65535 give distinct stations.
Mac sta(int n) { return {0x02, 0x00, 0x00, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}; }
const Mac kBssX = {0x02, 0x5a, 0x51, 0x00, 0x00, 0x0a};
const Mac kBssY = {0x02, 0x5a, 0x51, 0x00, 0x00, 0x0b};

// SSID element, then Extended Capabilities with the BSS Transition bit (octet 3, bit 3).
Bytes body_with_btm(bool btm) { return {0x00, 0x02, 'a', 'b', 0x7f, 0x03, 0x00, 0x00, uint8_t(btm ? 0x08 : 0xf7)}; }
// An SSID element of 4 bytes and a one-byte element with id 1, 7 bytes in all, so a walk over it
// ends exactly at the end of the body without meeting id 0x7f.
const Bytes kNoExtCap = {0x00, 0x02, 'a', 'b', 0x01, 0x01, 0x82};

// The parser steps from element to element by id and length. It answers 0 only after reading octet
// 3 of an element 0x7f that lies whole inside the body; in the other cases it returns -1 and
// leaves the output byte alone.
TEST(BtmCapability, ElementWalk) {
    const struct {
        const char *name;
        Bytes body;
        int rc;
        // 0x55 is the value put in before the call, so expecting it here means that nothing was
        // written.
        uint8_t out;
    } cases[] = {
        {"bit set", body_with_btm(true), 0, 1},
        {"bit clear, others set", body_with_btm(false), 0, 0},
        {"only bit 3 of octet 3", {0x7f, 0x04, 0xff, 0xff, 0x08, 0x00}, 0, 1},
        {"bit 2 and bit 4 are not it", {0x7f, 0x03, 0x00, 0x00, 0x14}, 0, 0},
        {"length 2 passed over", {0x7f, 0x02, 0x00, 0x00, 0x7f, 0x03, 0x00, 0x00, 0x08}, 0, 1},
        {"only a short one", {0x7f, 0x02, 0xff, 0xff}, -1, 0x55},
        {"ends exactly, no element", kNoExtCap, -1, 0x55},
        {"element runs past the end", {0x00, 0x05, 'a', 'b', 0x7f, 0x03, 0x00}, -1, 0x55},
        {"truncated extended capabilities", {0x7f, 0x03, 0x00, 0x00}, -1, 0x55},
        {"one stray byte", {0x00}, -1, 0x55},
        {"empty", {}, -1, 0x55},
    };
    for (const auto &c : cases) {
        uint8_t out = 0x55;
        // For the empty case data() may be a null pointer with length 0, which has to give -1 like
        // a body without the element.
        EXPECT_EQ(map_asso_req_get_btm_cap(c.body.data(), static_cast<uint32_t>(c.body.size()), &out), c.rc) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
    uint8_t out = 0;
    // A null body with a non-zero length and a null result pointer both end in -1.
    EXPECT_EQ(map_asso_req_get_btm_cap(nullptr, 3, &out), -1);
    EXPECT_EQ(map_asso_req_get_btm_cap(kNoExtCap.data(), 3, nullptr), -1);
}

// The cache and the host's capture list are global to the process, so each test starts and ends by
// clearing both. The store lives below a temporary root made for the one test.
class AssoReq : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zqmap-assoreq.XXXXXX";
        // mkdtemp writes the chosen name over the X characters, which is why the template is a
        // writable array and not a string literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        std::filesystem::create_directories(root_ + "/tmp");
        // The root has to be set before the module is called, because the tests look for its store
        // below root_ and not in the machine's own /tmp.
        zq::set_sys_root(root_);
        zqhost::manual::reset();
        map_asso_req_list_free();
    }
    void TearDown() override {
        map_asso_req_list_free();
        zqhost::manual::reset();
        zq::set_sys_root("");
        std::filesystem::remove_all(root_);
    }
    std::string store() const { return root_ + "/tmp/easymesh_client_cap_database"; }
    // A store that does not exist reads as an empty vector, since a stream that failed to open is
    // at its end at once.
    Bytes store_bytes() const {
        std::ifstream in(store(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    void write_store(const Bytes &b) const {
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the next call reads it. An earlier store is truncated.
        std::ofstream(store(), std::ios::binary).write(reinterpret_cast<const char *>(b.data()), b.size());
    }
    static void assoc_req(const Mac &s, const Mac &bss, const Bytes &body) {
        // The handler takes the BSSID first and the station second, the reverse of this helper and
        // of the lookups.
        map_wlanif_assoc_req_handle(bss.data(), s.data(), body.data(), static_cast<uint32_t>(body.size()));
    }
    // Counts and lengths are compared as plain memory copies of a uint32_t, that is in the byte
    // order of the host running the test.
    static Bytes u32(uint32_t v) {
        Bytes b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    }
    // One record is the station, the BSSID, a 4-byte length and the body. The fixed part is 16
    // bytes, so a body of 3 bytes makes a record of 19.
    static Bytes record(const Mac &s, const Mac &bss, const Bytes &data) {
        Bytes r(s.begin(), s.end());
        r.insert(r.end(), bss.begin(), bss.end());
        Bytes len = u32(static_cast<uint32_t>(data.size()));
        r.insert(r.end(), len.begin(), len.end());
        r.insert(r.end(), data.begin(), data.end());
        return r;
    }
    // The count is passed in and not taken from records.size(), so that a test can build a store
    // whose count promises more than it holds.
    static Bytes store_of(uint32_t count, const std::vector<Bytes> &records) {
        Bytes b = u32(count);
        for (const auto &r : records) b.insert(b.end(), r.begin(), r.end());
        return b;
    }
    static int update(const Mac &s, const Mac &bss, const Bytes &data) {
        // The struct's data pointer is not const because lookups fill a buffer through the same
        // field; hence the cast.
        map_client_cap_t rec{const_cast<uint8_t *>(data.data()), static_cast<uint32_t>(data.size()), {}, {}};
        std::memcpy(rec.sta_mac, s.data(), 6);
        std::memcpy(rec.bssid, bss.data(), 6);
        return update_client_cap_database(&rec);
    }
    // The body the store answers for the pair; empty when it has none.
    static Bytes lookup(const Mac &s, const Mac &bss) {
        uint8_t buf[MAP_CLIENT_CAP_DATA_MAX];
        map_client_cap_t q{buf, 0, {}, {}};
        std::memcpy(q.sta_mac, s.data(), 6);
        std::memcpy(q.bssid, bss.data(), 6);
        // The result is 0 whether or not the pair is known, so only data_len tells a hit from a
        // miss. It starts at 0, and the buffer has room for the longest body the store takes.
        EXPECT_EQ(map_find_client_cap_database(&q), 0);
        return Bytes(buf, buf + q.data_len);
    }
    std::string root_;
};

// The cache is keyed by the station alone: the second request overwrites the BSSID, the body and
// the capability bit of the first.
TEST_F(AssoReq, CacheKeepsOneEntryPerStation) {
    assoc_req(sta(1), kBssX, body_with_btm(true));
    assoc_req(sta(1), kBssY, kNoExtCap);
    EXPECT_EQ(g_mapclientinfo.count, 1);
    map_asso_req_t *e = map_asso_req_find(sta(1).data(), nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(0, std::memcmp(e->bssid, kBssY.data(), 6));
    EXPECT_EQ(Bytes(e->frame, e->frame + e->frame_len), kNoExtCap);
    // A station that stopped announcing BSS Transition loses the bit.
    EXPECT_EQ(e->btm_capable, 0);
    // A null BSSID matches whatever the entry holds, but a given one has to be the latest; the BSS
    // the station left no longer finds it.
    EXPECT_EQ(map_asso_req_find(sta(1).data(), kBssX.data()), nullptr);
    EXPECT_EQ(map_asso_req_find(sta(1).data(), kBssY.data()), e);
}

TEST_F(AssoReq, RequestWithoutItsAddressesOrBodyIsRefused) {
    const Bytes body = kNoExtCap;
    const uint32_t n = static_cast<uint32_t>(body.size());
    // Refusals are counted by their trace text, so the module has to print while the three calls
    // run.
    MapTraceSet(MAP_TRACE_STA, 1);
    const std::string out = captured([&] {
        map_wlanif_assoc_req_handle(nullptr, sta(1).data(), body.data(), n);
        map_wlanif_assoc_req_handle(kBssX.data(), nullptr, body.data(), n);
        // A null body is refused here because n is 7; with length 0 the same pointer is accepted
        // below.
        map_wlanif_assoc_req_handle(kBssX.data(), sta(1).data(), nullptr, n);
    });
    MapTraceSet(MAP_TRACE_MODULE_NUM, 0);
    size_t refused = 0;
    for (size_t at = out.find("err para."); at != std::string::npos; at = out.find("err para.", at + 1)) ++refused;
    EXPECT_EQ(refused, 3u) << out;
    EXPECT_EQ(g_mapclientinfo.count, 0);
    // An empty body is a request all the same.
    map_wlanif_assoc_req_handle(kBssX.data(), sta(1).data(), nullptr, 0);
    EXPECT_EQ(g_mapclientinfo.count, 1);
}

TEST_F(AssoReq, ShortExtendedCapabilitiesLeaveANewEntryAtZero) {
    // Length 2 has no octet 3, so the element is passed over and the parse finds no answer. The
    // request is cached all the same, with the bit at 0.
    assoc_req(sta(2), kBssX, {0x7f, 0x02, 0xff, 0xff});
    ASSERT_NE(map_asso_req_find(sta(2).data(), nullptr), nullptr);
    EXPECT_EQ(map_asso_req_find(sta(2).data(), nullptr)->btm_capable, 0);
}

TEST_F(AssoReq, SixtyFifthStationEvictsTheOldest) {
    // The cache holds 64 stations. The 65th pushes out sta(1), the first to arrive, and the count
    // stays at 64.
    for (int i = 1; i <= 64; ++i) assoc_req(sta(i), kBssX, kNoExtCap);
    EXPECT_EQ(g_mapclientinfo.count, 64);
    assoc_req(sta(65), kBssX, kNoExtCap);
    EXPECT_EQ(g_mapclientinfo.count, 64);
    EXPECT_EQ(map_asso_req_find(sta(1).data(), nullptr), nullptr);
    EXPECT_NE(map_asso_req_find(sta(2).data(), nullptr), nullptr);
    EXPECT_NE(map_asso_req_find(sta(64).data(), nullptr), nullptr);
    EXPECT_NE(map_asso_req_find(sta(65).data(), nullptr), nullptr);
    // After freeing, the count and the list head are both reset, so the list can be filled again.
    // The fixture calls this on an empty list too.
    map_asso_req_list_free();
    EXPECT_EQ(g_mapclientinfo.count, 0);
    EXPECT_EQ(g_mapclientinfo.ll_next, nullptr);
}

TEST_F(AssoReq, AssociationStoresAndReportsTheBody) {
    const Bytes body = body_with_btm(true);
    assoc_req(sta(1), kBssX, body);
    // The association takes the body from the cache entry for this pair, writes it to the store
    // and hands it to the host.
    ASSERT_EQ(wireless_client_associate(sta(1).data(), kBssX.data()), 0);
    EXPECT_EQ(store_bytes(), store_of(1, {record(sta(1), kBssX, body)}));
    auto c = zqhost::captures_of("ieee1905_sta_assoc_disassoc");
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].macs, (std::vector<zqhost::Mac>{kBssX, sta(1)}));
    // The first number is 1 for an association and 0 for a disassociation, and the fourth is the
    // body's length: 9 here, 0 in the later report, which carries no body.
    EXPECT_EQ(c[0].ints, (std::vector<int64_t>{1, 0, 1, static_cast<int64_t>(body.size()), 0}));
    EXPECT_EQ(c[0].data, body);

    // Not cached under this BSSID: nothing reported.
    EXPECT_EQ(wireless_client_associate(sta(1).data(), kBssY.data()), -1);
    EXPECT_EQ(wireless_client_disassociate(sta(1).data(), kBssX.data()), 0);
    c = zqhost::captures_of("ieee1905_sta_assoc_disassoc");
    // Captures add up over the test, so a size of 2 also shows that the refused association with
    // kBssY reported nothing.
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[1].ints, (std::vector<int64_t>{0, 0, 1, 0, 0}));
    EXPECT_TRUE(c[1].data.empty());
    EXPECT_EQ(g_mapclientinfo.count, 1);  // disassociation keeps the entry
    EXPECT_EQ(wireless_client_associate(nullptr, kBssX.data()), -1);
    EXPECT_EQ(wireless_client_disassociate(sta(1).data(), nullptr), -1);
}

TEST_F(AssoReq, StoreAppendsNewPairsAndReplacesKnownOnes) {
    const Bytes a = {1, 2, 3}, b = {4, 5}, c = {6, 7, 8, 9};
    map_client_cap_t rec{const_cast<uint8_t *>(a.data()), 3, {}, {}};
    std::memcpy(rec.sta_mac, sta(1).data(), 6);
    std::memcpy(rec.bssid, kBssX.data(), 6);
    ASSERT_EQ(update_client_cap_database(&rec), 0);
    // Same station, other BSSID: the pair is the key, so this is appended as a second record and
    // does not replace the first.
    std::memcpy(rec.bssid, kBssY.data(), 6);
    rec.data = const_cast<uint8_t *>(b.data());
    rec.data_len = 2;
    ASSERT_EQ(update_client_cap_database(&rec), 0);
    EXPECT_EQ(store_bytes(), store_of(2, {record(sta(1), kBssX, a), record(sta(1), kBssY, b)}));
    std::memcpy(rec.bssid, kBssX.data(), 6);
    rec.data = const_cast<uint8_t *>(c.data());
    rec.data_len = 4;
    ASSERT_EQ(update_client_cap_database(&rec), 0);
    // The replaced body grew from 3 bytes to 4, so the record behind it had to move: the file goes
    // from 41 bytes to 42, with count and order unchanged.
    EXPECT_EQ(store_bytes(), store_of(2, {record(sta(1), kBssX, c), record(sta(1), kBssY, b)}));

    uint8_t buf[MAP_CLIENT_CAP_DATA_MAX];
    map_client_cap_t q{buf, 0, {}, {}};
    std::memcpy(q.sta_mac, sta(1).data(), 6);
    std::memcpy(q.bssid, kBssY.data(), 6);
    EXPECT_EQ(map_find_client_cap_database(&q), 0);
    EXPECT_EQ(Bytes(buf, buf + q.data_len), b);
    std::memcpy(q.sta_mac, sta(9).data(), 6);
    // data_len still holds 2 from the lookup above. It is cleared first so that the 0 checked
    // below cannot be confused with a left-over.
    q.data_len = 0;
    EXPECT_EQ(map_find_client_cap_database(&q), 0);
    EXPECT_EQ(q.data_len, 0u);
    EXPECT_EQ(map_find_client_cap_database(nullptr), -1);
}

TEST_F(AssoReq, LookupTakesTheLastMatchingRecord) {
    write_store(store_of(2, {record(sta(1), kBssX, {1}), record(sta(1), kBssX, {2, 2})}));
    EXPECT_EQ(lookup(sta(1), kBssX), (Bytes{2, 2}));
}

// A store holding a pair twice (not written here): the update reaches the record the lookup answers.
TEST_F(AssoReq, DuplicatedPairAnswersTheUpdatedBody) {
    write_store(store_of(3, {record(sta(1), kBssX, {1}), record(sta(2), kBssX, {7}), record(sta(1), kBssX, {2, 2})}));
    const Bytes d = {5, 5, 5};
    MapTraceSet(MAP_TRACE_STA, 4);
    const std::string out = captured([&] { ASSERT_EQ(update(sta(1), kBssX, d), 0); });
    MapTraceSet(MAP_TRACE_MODULE_NUM, 0);
    // The store's lines are its entry's, also the one made for each record.
    EXPECT_NE(out.find(">>[update_client_cap_database,"), std::string::npos) << out;
    EXPECT_NE(out.find("] update client["), std::string::npos) << out;
    EXPECT_EQ(lookup(sta(1), kBssX), d);
    EXPECT_EQ(store_bytes(), store_of(3, {record(sta(1), kBssX, d), record(sta(2), kBssX, {7}), record(sta(1), kBssX, d)}));
}

// Whatever sits at the store's path that is not a regular file is taken as an empty store,
// at once (a FIFO nobody writes does not hold the thread), and replaced by the new store.
TEST_F(AssoReq, StoreThatIsNoRegularFileIsTakenAsEmpty) {
    const Bytes held = store_of(1, {record(sta(1), kBssX, {9, 9})});
    const std::string victim = root_ + "/victim";
    const struct {
        const char *name;
        std::function<void()> plant;
    } cases[] = {
        {"fifo", [&] { ASSERT_EQ(mkfifo(store().c_str(), 0644), 0); }},
        {"link to a store", [&] {
             std::ofstream(victim, std::ios::binary).write(reinterpret_cast<const char *>(held.data()), held.size());
             std::filesystem::create_symlink(victim, store());
         }},
        {"socket", [&] {
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(fd, 0);
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             ASSERT_LT(store().size(), sizeof a.sun_path);
             std::memcpy(a.sun_path, store().c_str(), store().size() + 1);
             EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
             ::close(fd);
         }},
        {"directory", [&] { std::filesystem::create_directory(store()); }},
    };
    MapTraceSet(MAP_TRACE_STA, 1);
    for (const auto &c : cases) {
        std::filesystem::remove_all(store());
        std::filesystem::remove(victim);
        c.plant();
        // A reader that waits on the FIFO is let go after a while, and the case fails.
        std::mutex m;
        std::condition_variable cv;
        bool done = false, stuck = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(m);
            if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return done; })) return;
            stuck = true;
            while (!cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) {
                int fd = ::open(store().c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }
        });
        const std::string out = captured([&] {
            EXPECT_TRUE(lookup(sta(1), kBssX).empty()) << c.name;
            EXPECT_EQ(update(sta(1), kBssY, {3}), c.name == std::string("directory") ? -1 : 0) << c.name;
        });
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_one();
        watchdog.join();
        EXPECT_FALSE(stuck) << c.name;
        EXPECT_NE(out.find(": taken as missing\n"), std::string::npos) << c.name << out;
        if (c.name == std::string("directory")) continue;
        // Replaced by a new store, never written through.
        const bool regular = std::filesystem::is_regular_file(std::filesystem::symlink_status(store()));
        EXPECT_TRUE(regular) << c.name;
        if (regular) {
            EXPECT_EQ(store_bytes(), store_of(1, {record(sta(1), kBssY, {3})})) << c.name;
        }
        if (std::filesystem::exists(victim)) {
            std::ifstream in(victim, std::ios::binary);
            EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), held);
        }
    }
    MapTraceSet(MAP_TRACE_MODULE_NUM, 0);
}

// The store takes bodies up to 2048 bytes; the cache and the host report keep longer ones.
TEST_F(AssoReq, BodiesAboveTheStoreLimit) {
    // The longest body the store takes, and one byte more.
    Bytes at(2048, 0xdd), over(2049, 0xee);
    assoc_req(sta(1), kBssX, at);
    assoc_req(sta(2), kBssX, over);
    EXPECT_EQ(wireless_client_associate(sta(1).data(), kBssX.data()), 0);
    const Bytes before = store_bytes();
    EXPECT_EQ(before, store_of(1, {record(sta(1), kBssX, at)}));
    // The association still succeeds: the store is left as it was, yet the host gets all 2049
    // bytes.
    EXPECT_EQ(wireless_client_associate(sta(2).data(), kBssX.data()), 0);
    EXPECT_EQ(store_bytes(), before);
    auto c = zqhost::captures_of("ieee1905_sta_assoc_disassoc");
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[1].data, over);
}

TEST_F(AssoReq, StoreThatCannotBeReadWholeStaysAsItIs) {
    const Bytes one = {9};
    const Mac s1 = sta(1);
    // Unlike the oversized file, these are not taken as empty: the update fails and keeps the
    // bytes. The last one has only 2069 bytes, so its record length stops it and not the file
    // size.
    const std::vector<Bytes> stores = {
        store_of(3, {record(sta(1), kBssX, one)}),                      // count promises more
        Bytes{1, 0},                                                    // short count
        store_of(1, {Bytes(s1.begin(), s1.end())}),                     // no bssid
        store_of(1, {record(sta(1), kBssX, Bytes(MAP_CLIENT_CAP_DATA_MAX + 1, 0))}),  // data_len over 2048
    };
    for (const auto &s : stores) {
        write_store(s);
        map_client_cap_t rec{const_cast<uint8_t *>(one.data()), 1, {}, {}};
        std::memcpy(rec.sta_mac, sta(2).data(), 6);
        EXPECT_EQ(update_client_cap_database(&rec), -1);
        EXPECT_EQ(store_bytes(), s);
    }
    // The failed updates must leave no other file beside the store.
    for (const auto &e : std::filesystem::directory_iterator(root_ + "/tmp"))
        EXPECT_EQ(e.path().filename(), "easymesh_client_cap_database");
}

// A regular file larger than any store this module writes cannot be read whole either: it is
// kept as it is, with a line that says so, and the lookup finds nothing in it. So is one that
// cannot be opened (when the test does not run as root, which opens any file).
TEST_F(AssoReq, StoreTooLargeOrUnreadableStaysAsItIs) {
    const size_t largest = 4 + MAP_CLIENT_CAP_RECORD_MAX * (16 + MAP_CLIENT_CAP_DATA_MAX);
    Bytes at_most = store_of(1, {record(sta(1), kBssX, {9, 9})});
    at_most.resize(largest);
    Bytes over = at_most;
    over.push_back(0);
    // The largest store is read (its records are whole: the bytes after them are not looked at).
    write_store(at_most);
    EXPECT_EQ(lookup(sta(1), kBssX), (Bytes{9, 9}));
    struct Case {
        const char *name;
        Bytes bytes;
        mode_t mode;
    };
    std::vector<Case> cases = {{"one byte too large", over, 0644}};
    if (::geteuid() != 0) cases.push_back({"unreadable", store_of(1, {record(sta(1), kBssX, {9, 9})}), 0200});
    MapTraceSet(MAP_TRACE_STA, 1);
    for (const auto &c : cases) {
        std::filesystem::remove(store());
        write_store(c.bytes);
        ASSERT_EQ(::chmod(store().c_str(), c.mode), 0);
        const std::string out = captured([&] {
            EXPECT_TRUE(lookup(sta(1), kBssX).empty()) << c.name;
            EXPECT_EQ(update(sta(2), kBssY, {3}), -1) << c.name;
        });
        EXPECT_NE(out.find("kept as it is"), std::string::npos) << c.name << out;
        EXPECT_EQ(out.find("taken as empty"), std::string::npos) << c.name << out;
        ::chmod(store().c_str(), 0644);
        EXPECT_EQ(store_bytes(), c.bytes) << c.name;
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(store()))) << c.name;
        for (const auto &e : std::filesystem::directory_iterator(root_ + "/tmp"))
            EXPECT_EQ(e.path().filename(), "easymesh_client_cap_database") << c.name;
    }
    MapTraceSet(MAP_TRACE_MODULE_NUM, 0);
}

TEST_F(AssoReq, StoreKeepsTheNewest256Records) {
    std::vector<Bytes> recs;
    // The stations are 0 to 255, so sta(1000) below is a new pair and the body byte does not wrap.
    for (int i = 0; i < MAP_CLIENT_CAP_RECORD_MAX; ++i) recs.push_back(record(sta(i), kBssX, {uint8_t(i)}));
    write_store(store_of(MAP_CLIENT_CAP_RECORD_MAX, recs));
    const Bytes d = {0xab};
    map_client_cap_t rec{const_cast<uint8_t *>(d.data()), 1, {}, {}};
    std::memcpy(rec.sta_mac, sta(1000).data(), 6);
    std::memcpy(rec.bssid, kBssY.data(), 6);
    ASSERT_EQ(update_client_cap_database(&rec), 0);
    // Age is the position in the file: the first record goes, the new one is put at the end and
    // the count stays at 256.
    recs.erase(recs.begin());
    recs.push_back(record(sta(1000), kBssY, d));
    EXPECT_EQ(store_bytes(), store_of(MAP_CLIENT_CAP_RECORD_MAX, recs));
}

}  // namespace
