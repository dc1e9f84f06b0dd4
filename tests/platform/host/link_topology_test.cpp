// What a host takes from its peers' topology responses: a response like the last one changes
// nothing but the time its links were seen, and the parent chain follows the links named.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "cmdu.h"
#include "link.h"
#include "support/link_feed.h"
#include "support/manual_clock.h"
#include "zqhost.h"

namespace {

using namespace zqhost::cmdu;

const Mac kSelf{0x02, 0x5A, 0x52, 0, 0, 1}, kA{0x02, 0x5A, 0x52, 0, 0, 0x0A}, kB{0x02, 0x5A, 0x52, 0, 0, 0x0B};

Tlv agent_service() { return Tlv{kTlvSupportedService, {1, 0x01}}; }

// 1905.1 neighbours of one local interface (the sender's AL MAC stands for it).
Tlv neighbors(const Mac &local, std::initializer_list<Mac> macs) {
    std::vector<uint8_t> v(local.begin(), local.end());
    for (const auto &m : macs) {
        v.insert(v.end(), m.begin(), m.end());
        v.push_back(0);
    }
    return Tlv{kTlv1905Neighbors, v};
}

// A running link on a segment of its own, on the manual clock: its queries go nowhere, and
// each test answers them.
class LinkTopology : public testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zqtopo.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        zqhost::dm::create_self(kSelf, I5_ROLE_CONTROLLER);
        zqhost::link::set_topology_hook([this] { ++hooks_; });
        zqhost::link::Config cfg;
        cfg.segment = dir_;
        cfg.period_ms = 1000;
        std::string err;
        ASSERT_TRUE(zqhost::link::start(cfg, &err)) << err;
    }
    void TearDown() override {
        zqhost::link::stop();
        zqhost::link::set_topology_hook(nullptr);
        std::filesystem::remove_all(dir_);
    }
    // source: the sender as the carrier tells it (a UDP port); 0: each AL MAC its own.
    static void feed(const Mac &from, uint16_t type, uint16_t mid, std::vector<Tlv> tlvs = {}, uint64_t source = 0) {
        zqtest::feed_link(kSelf, from, type, mid, std::move(tlvs), source);
    }
    // The answer to the link's last query, which went to `from`.
    static void answer(const Mac &from, std::vector<Tlv> tlvs, uint64_t source = 0) {
        feed(from, kTopologyResponse, i5_config.last_message_identifier, std::move(tlvs), source);
    }
    static void heard(const Mac &from, uint64_t source = 0) {
        feed(from, kTopologyDiscovery, 1, {Tlv{kTlvAlMac, std::vector<uint8_t>(from.begin(), from.end())}}, source);
    }
    // Heard, then asked and answered.
    static void join(const Mac &from, std::vector<Tlv> tlvs, uint64_t source = 0) {
        const uint16_t before = i5_config.last_message_identifier;
        heard(from, source);
        // Not asked: nothing to answer.
        if (i5_config.last_message_identifier != before) answer(from, std::move(tlvs), source);
    }
    // The peers are heard, then the next period asks each again (the highest AL MAC last).
    void next_period(std::initializer_list<Mac> peers) {
        for (const auto &m : peers) heard(m);
        clock_.advance(1000);
    }
    static std::string parent_of(const Mac &m) {
        const i5_dm_device_t *d = i5DmDeviceFind(m.data());
        if (!d || !d->parent) return "none";
        Mac p{};
        std::memcpy(p.data(), d->parent->DeviceId, 6);
        return mac_text(p);
    }
    zqtest::ManualClock clock_;
    std::string dir_;
    int hooks_ = 0;
};

TEST_F(LinkTopology, ARepeatedResponseOnlyRefreshesWhenItsLinksWereSeen) {
    const std::vector<Tlv> tlvs{agent_service(), neighbors(kA, {kSelf})};
    join(kA, tlvs);
    i5_dm_device_t *a = i5DmDeviceFind(kA.data());
    ASSERT_NE(a, nullptr);
    auto *link = static_cast<i5_dm_1905_neighbor_t *>(a->neighbor1905_list.ll_next);
    ASSERT_NE(link, nullptr);
    const long first_seen = link->active_time;
    EXPECT_EQ(hooks_, 1);

    next_period({kA});
    next_period({kA});
    const int hooks = hooks_;
    answer(kA, tlvs);
    EXPECT_EQ(hooks_, hooks);
    EXPECT_EQ(a->neighbor1905_list.ll_next, link);  // the same records, not made anew
    EXPECT_EQ(link->active_time, first_seen + 2);
}

// Responses are told apart by their TLVs, not by their bytes run together: a service TLV
// whose value runs on, then the same bytes as a service TLV and a neighbour TLV.
TEST_F(LinkTopology, ResponsesDifferingOnlyInTlvBoundariesAreBothTaken) {
    const Tlv service = agent_service(), links = neighbors(kA, {kSelf});
    Tlv long_service = service;
    long_service.value.push_back(links.type);
    long_service.value.insert(long_service.value.end(), links.value.begin(), links.value.end());
    join(kA, {long_service});
    i5_dm_device_t *a = i5DmDeviceFind(kA.data());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->neighbor1905Number, 0u);

    next_period({kA});
    answer(kA, {service, links});
    EXPECT_EQ(a->neighbor1905Number, 1u);
    EXPECT_EQ(parent_of(kA), mac_text(kSelf));
}

// B hangs from A while it names only A, from the controller once it names it; each change
// of links is a topology change, a changed response without new links keeps the chain.
TEST_F(LinkTopology, TheParentChainFollowsTheLinksNamed) {
    join(kA, {agent_service(), neighbors(kA, {kSelf})});
    join(kB, {agent_service(), neighbors(kB, {kA})});
    ASSERT_EQ(parent_of(kA), mac_text(kSelf));
    EXPECT_EQ(parent_of(kB), mac_text(kA));

    struct Step {
        std::vector<Tlv> tlvs;
        std::string parent;
    };
    const Tlv other_service{kTlvSupportedService, {2, 0x01, 0x7F}};
    const std::vector<Step> steps{
        {{agent_service(), neighbors(kB, {kSelf})}, mac_text(kSelf)},
        {{other_service, neighbors(kB, {kSelf})}, mac_text(kSelf)},
        {{agent_service(), neighbors(kB, {kA})}, mac_text(kA)},
        {{agent_service()}, "none"},
    };
    for (const auto &s : steps) {
        next_period({kA, kB});
        const int hooks = hooks_;
        answer(kB, s.tlvs);
        EXPECT_EQ(hooks_, hooks + 1);
        EXPECT_EQ(parent_of(kB), s.parent);
        EXPECT_EQ(parent_of(kA), mac_text(kSelf));
    }
}

// A device with one radio and one BSS of `clients` clients (numbered from `first`), and
// `wired` wired ones.
std::vector<Tlv> device_with_clients(const Mac &al, int clients, int first, int wired = 0) {
    const Mac radio{al[0], al[1], 0x10, al[3], al[4], al[5]}, bssid{al[0], al[1], 0x20, al[3], al[4], al[5]};
    std::vector<uint8_t> info(al.begin(), al.end());
    info.push_back(1);
    info.insert(info.end(), radio.begin(), radio.end());
    info.insert(info.end(), {0x01, 0x03, 0});  // 802.11n 2.4 GHz
    std::vector<uint8_t> bss = {1};
    bss.insert(bss.end(), radio.begin(), radio.end());
    bss.push_back(1);
    bss.insert(bss.end(), bssid.begin(), bssid.end());
    bss.insert(bss.end(), {1, 'x'});
    std::vector<uint8_t> assoc = {1};
    assoc.insert(assoc.end(), bssid.begin(), bssid.end());
    assoc.insert(assoc.end(), {static_cast<uint8_t>(clients >> 8), static_cast<uint8_t>(clients)});
    for (int n = first; n < first + clients; ++n)
        assoc.insert(assoc.end(), {0x02, 0x99, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                                   static_cast<uint8_t>(n), 0, 0, 0});
    std::vector<Tlv> tlvs{agent_service(), Tlv{kTlvDeviceInfo, info}, Tlv{kTlvApOperationalBss, bss},
                          Tlv{kTlvAssociatedClients, assoc}};
    std::vector<uint8_t> legacy(radio.begin(), radio.end());
    for (int n = 0; n < wired; ++n) legacy.insert(legacy.end(), {0x02, 0x98, al[5], 0, static_cast<uint8_t>(n >> 8),
                                                                 static_cast<uint8_t>(n)});
    if (wired) tlvs.push_back(Tlv{kTlvNon1905Neighbors, legacy});
    return tlvs;
}

size_t clients_of(const Mac &al) {
    const i5_dm_device_t *d = i5DmDeviceFind(al.data());
    if (!d) return 0;
    size_t n = d->legacyNeighborNumber;
    for (auto *i = static_cast<i5_dm_interface_t *>(d->interface_list.ll_next); i;
         i = static_cast<i5_dm_interface_t *>(i->ll.ll_next))
        for (auto *b = static_cast<i5_dm_bss_t *>(i->bss_list.ll_next); b; b = static_cast<i5_dm_bss_t *>(b->ll.ll_next))
            n += b->ClientsNum;
    return n;
}

// One sender (a port of the segment) naming ten made-up devices of 3000 clients each: four
// are added, holding 8190 clients together; the rest is said once per count, and a device
// of another sender keeps all its clients.
TEST_F(LinkTopology, OneSenderAddsAFewDevicesAndBoundedClientsOverAllOfThem) {
    constexpr uint64_t kForger = 41000, kReal = 41001;
    auto made_up = [](int i) { return Mac{0x02, 0x66, 0, 0, 0, static_cast<uint8_t>(i)}; };
    testing::internal::CaptureStdout();
    for (int i = 0; i < 10; ++i) join(made_up(i), device_with_clients(made_up(i), 3000, i * 3000, i == 0 ? 500 : 0), kForger);
    join(kA, device_with_clients(kA, 3000, 100000, 20), kReal);
    next_period({});
    for (int i = 0; i < 10; ++i) heard(made_up(i), kForger);
    next_period({});
    const std::string out = testing::internal::GetCapturedStdout();

    size_t added = 0, held = 0;
    for (int i = 0; i < 10; ++i)
        if (i5DmDeviceFind(made_up(i).data())) {
            ++added;
            held += clients_of(made_up(i));
        }
    EXPECT_EQ(added, 4u);
    EXPECT_EQ(held, 8190u);
    EXPECT_EQ(clients_of(kA), 3020u);
    auto count = [&out](const std::string &line) {
        size_t n = 0;
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("link: sender port 41000: 6 devices not added, 4 per sender at most\n"), 1u) << out;
    EXPECT_EQ(count("devices not added"), 1u) << out;
    // 3500, 3000, then 1690 of the third's 3000 and none of the fourth's.
    EXPECT_EQ(count("link: device 02:66:00:00:00:02: 1310 clients not added, 8190 per sender at most (port 41000)\n"),
              1u)
        << out;
    EXPECT_EQ(count("link: device 02:66:00:00:00:03: 3000 clients not added, 8190 per sender at most"), 1u) << out;
    EXPECT_EQ(count("clients not added"), 2u) << out;
}

}  // namespace
