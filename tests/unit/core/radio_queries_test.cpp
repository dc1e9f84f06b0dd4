// Core's radio queries: the Wi-Fi layer's blanket operations answer them once the module is
// loaded, and without a table every query fails and writes nothing.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/radio_queries.h"
#include "zqmap/blanket.h"

namespace {

TEST(RadioQueries, TheWifiLayerAnswers) {
    const zq::RadioQueries &q = zq::radio();
    EXPECT_EQ(q.band_slot, &blanket_string2band_type);
    EXPECT_EQ(q.channel, &blanket_get_channel);
    EXPECT_EQ(q.bandwidth, &blanket_get_bandwidth);
    EXPECT_EQ(q.bridge_mac, &blanket_get_bridge_mac);
    EXPECT_EQ(q.bssid, &blanket_ioctl_get_bssid);
}

TEST(RadioQueries, WithoutATableEveryQueryFails) {
    const zq::RadioQueries *wifi = &zq::radio();
    zq::set_radio_queries(nullptr);
    uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    const uint8_t before[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(zq::radio().band_slot("2.4g"), -1);
    EXPECT_EQ(zq::radio().channel("ra0"), -1);
    EXPECT_EQ(zq::radio().bandwidth("ra0"), -1);
    EXPECT_EQ(zq::radio().bridge_mac("lo", mac), -1);
    EXPECT_EQ(zq::radio().bssid("ra0", mac), -1);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(mac[i], before[i]);
    zq::set_radio_queries(wifi);
    EXPECT_EQ(&zq::radio(), wifi);
}

}  // namespace
