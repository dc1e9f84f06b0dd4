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
    static void feed(const Mac &from, uint16_t type, uint16_t mid, std::vector<Tlv> tlvs = {}) {
        zqtest::feed_link(kSelf, from, type, mid, std::move(tlvs));
    }
    // The answer to the link's last query, which went to `from`.
    static void answer(const Mac &from, std::vector<Tlv> tlvs) {
        feed(from, kTopologyResponse, i5_config.last_message_identifier, std::move(tlvs));
    }
    static void heard(const Mac &from) {
        feed(from, kTopologyDiscovery, 1, {Tlv{kTlvAlMac, std::vector<uint8_t>(from.begin(), from.end())}});
    }
    // Heard, then asked and answered.
    static void join(const Mac &from, std::vector<Tlv> tlvs) {
        heard(from);
        answer(from, std::move(tlvs));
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

}  // namespace
