// What a sender on the segment can make a host hold: unfinished fragments, devices from
// topology responses nobody asked for, and the record of what the host sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cmdu.h"
#include "link.h"
#include "support/link_feed.h"
#include "support/manual_clock.h"
#include "zqhost.h"

namespace {

using namespace zqhost::cmdu;

Mac src_of(int i) { return Mac{0x02, 0x77, 0, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)}; }

Tlv al_tlv(const Mac &m) { return Tlv{kTlvAlMac, std::vector<uint8_t>(m.begin(), m.end())}; }

Frame fragment(const Mac &src, uint16_t mid, uint8_t frag, size_t bytes) {
    Frame f;
    f.src = src;
    f.type = kVendorSpecific;
    f.mid = mid;
    f.fragment = frag;
    f.last = false;
    f.tlvs.push_back(Tlv{kTlvVendorSpecific, std::vector<uint8_t>(bytes, 0x5A)});
    return f;
}

TEST(LinkBounds, FragmentFloodIsBoundedInBytesAndAge) {
    Reassembler r;
    // 100 senders, each with 20 fragments of 60,000 bytes that never end.
    for (int s = 0; s < 100; ++s)
        for (uint8_t k = 0; k < 20; ++k) {
            EXPECT_FALSE(r.add(fragment(src_of(s), 7, k, 60000), 0));
            ASSERT_LE(r.pending_bytes(), 1u << 20);  // 77 MB held, unbounded
        }
    EXPECT_LE(r.pending(), 64u);

    // A real fragmented CMDU still comes through, and sets past their age go.
    Cmdu c;
    c.type = kTopologyResponse;
    c.mid = 9;
    for (uint8_t i = 0; i < 4; ++i) c.tlvs.push_back(Tlv{0x80, std::vector<uint8_t>(900, i)});
    auto frames = encode(Mac{1, 2, 3, 4, 5, 6}, src_of(999), c);
    ASSERT_GT(frames.size(), 1u);
    std::optional<Frame> whole;
    for (auto &b : frames) whole = r.add(*decode(b), 100);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->tlvs, c.tlvs);
    r.add(fragment(src_of(1000), 1, 0, 100), 5001);  // past every set's age
    EXPECT_EQ(r.pending(), 1u);
    EXPECT_EQ(r.pending_bytes(), 103u);
}

class LinkReceive : public testing::Test {
protected:
    // A running link on a segment of its own (its queries go nowhere): its start and stop
    // forget the senders an earlier test fed it, which would count against its cap.
    void SetUp() override {
        char tmpl[] = "/tmp/zqbounds.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        zqhost::dm::create_self(kSelf, I5_ROLE_CONTROLLER);
        zqhost::link::Config cfg;
        cfg.segment = dir_;
        std::string err;
        ASSERT_TRUE(zqhost::link::start(cfg, &err)) << err;
    }
    void TearDown() override {
        zqhost::link::stop();
        std::filesystem::remove_all(dir_);
    }
    static void feed(const Mac &from, uint16_t type, uint16_t mid, std::vector<Tlv> tlvs = {}) {
        zqtest::feed_link(kSelf, from, type, mid, std::move(tlvs));
    }
    static std::vector<Tlv> agent_tlvs() { return {Tlv{kTlvSupportedService, {1, 0x01}}}; }
    static size_t devices() {
        size_t n = 0;
        for (auto *d = static_cast<i5_dm_device_t *>(i5_dm_network_topology.device_list.ll_next); d;
             d = static_cast<i5_dm_device_t *>(d->ll.ll_next))
            ++n;
        return n;
    }
    static constexpr Mac kSelf{0x02, 0x5A, 0x51, 0, 0, 1};
    zqtest::ManualClock clock_;
    std::string dir_;
};

TEST_F(LinkReceive, ResponsesCountOnlyForOurQueriesAndDevicesAreCapped) {
    // Unasked: 2000 made-up senders answer a query nobody sent.
    for (int s = 0; s < 2000; ++s) feed(src_of(s), kTopologyResponse, static_cast<uint16_t>(s + 1), agent_tlvs());
    EXPECT_EQ(devices(), 1u);

    // Heard, so queried: only the answer with our query's message id adds the device.
    feed(src_of(1), kTopologyDiscovery, 1, {al_tlv(src_of(1))});
    const uint16_t mid = i5_config.last_message_identifier;
    feed(src_of(1), kTopologyResponse, static_cast<uint16_t>(mid + 1), agent_tlvs());
    EXPECT_EQ(devices(), 1u);
    feed(src_of(1), kTopologyResponse, mid, agent_tlvs());
    EXPECT_EQ(devices(), 2u);
    EXPECT_NE(i5DmDeviceFind(src_of(1).data()), nullptr);

    // Senders that do answer our queries: the link adds no more than its cap.
    for (int s = 2; s < 1000; ++s) {
        feed(src_of(s), kTopologyDiscovery, 1, {al_tlv(src_of(s))});
        feed(src_of(s), kTopologyResponse, i5_config.last_message_identifier, agent_tlvs());
    }
    EXPECT_EQ(devices(), 256u);
}

// A device naming 16,000 clients of its one BSS over two Associated Clients TLVs keeps
// what one TLV can name; the rest is cut, and said so.
TEST_F(LinkReceive, ClientsPerBssAreCappedAtWhatOneTlvNames) {
    const Mac dev = src_of(1), radio{0x02, 0x77, 1, 0, 0, 1}, bssid{0x02, 0x77, 2, 0, 0, 1};
    std::vector<uint8_t> info(dev.begin(), dev.end());
    info.push_back(1);
    info.insert(info.end(), radio.begin(), radio.end());
    info.insert(info.end(), {0x01, 0x01, 0});  // 802.11n 2.4 GHz, no media information
    std::vector<uint8_t> bss = {1};
    bss.insert(bss.end(), radio.begin(), radio.end());
    bss.push_back(1);
    bss.insert(bss.end(), bssid.begin(), bssid.end());
    bss.insert(bss.end(), {1, 'x'});
    std::vector<Tlv> tlvs = agent_tlvs();
    tlvs.push_back(Tlv{kTlvDeviceInfo, info});
    tlvs.push_back(Tlv{kTlvApOperationalBss, bss});
    for (int part = 0; part < 2; ++part) {
        std::vector<uint8_t> v = {1};
        v.insert(v.end(), bssid.begin(), bssid.end());
        v.insert(v.end(), {8000 >> 8, 8000 & 0xFF});
        for (int i = 0; i < 8000; ++i) {
            const int n = part * 8000 + i;
            v.insert(v.end(), {0x02, 0x88, 0, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                               static_cast<uint8_t>(n), 0, 0});
        }
        tlvs.push_back(Tlv{kTlvAssociatedClients, v});
    }
    // Its notification first: the link forgets what earlier cases made it hear of it.
    feed(dev, kTopologyNotification, 1, {al_tlv(dev)});
    feed(dev, kTopologyDiscovery, 1, {al_tlv(dev)});
    testing::internal::CaptureStdout();
    feed(dev, kTopologyResponse, i5_config.last_message_identifier, tlvs);
    const std::string out = testing::internal::GetCapturedStdout();
    i5_dm_bss_t *b = i5DmFindBSSFromDevice(i5DmDeviceFind(dev.data()), bssid.data());
    ASSERT_NE(b, nullptr) << out;
    EXPECT_EQ(b->ClientsNum, 8190u);
    size_t n = 0;
    for (auto *c = static_cast<i5_dm_clients_t *>(b->client_list.ll_next); c;
         c = static_cast<i5_dm_clients_t *>(c->ll.ll_next))
        ++n;
    EXPECT_EQ(n, 8190u);
    EXPECT_NE(out.find("link: device 02:77:00:00:00:01: BSS 02:77:02:00:00:01: 7810 clients not added, 8190 per BSS "
                       "at most"),
              std::string::npos)
        << out;
}

TEST(HostCaptures, TheRecordOfSentFramesIsARing) {
    zqtest::ManualClock clock;
    i5_vendor_msg_t msg{};
    uint8_t byte = 0;
    msg.data = &byte;
    msg.len = 1;
    for (int i = 0; i < 20000; ++i) {
        byte = static_cast<uint8_t>(i);
        ieee1905_send_vendor_specific_msg(&msg);
    }
    const auto &all = zqhost::captures();
    EXPECT_LE(all.size(), 4096u);
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().data, std::vector<uint8_t>{static_cast<uint8_t>(19999)});
}

}  // namespace
