/*
 * Checks how a JSON device description becomes the zqwifi description structure. One test loads a
 * complete fixture and compares its fields, one starts from an empty object to see the defaults,
 * and one feeds broken input and looks for the place of the error in the message.
 * load_description() starts from a file and parse_description() from text, and both report failure
 * through an empty result and an error string. The last test covers the address parser, on which
 * the expected values here also depend.
 */
#include <gtest/gtest.h>

#include <string>

#include "description.h"
#include "unit/wifi/wifi_test_util.h"

using namespace wifi_test;

namespace {

// The parse result is dereferenced without a check, so pass only well-formed addresses.
zqwifi::Mac M(const char *text) { return *zqwifi::parse_mac(text); }

TEST(Description, FixtureFile) {
    std::string err;
    auto d = zqwifi::load_description(fixture_path("agent1.json"), &err);
    // Stops the test here on failure, because everything below dereferences d. The size assertions
    // further down protect the indexing in the same way.
    ASSERT_TRUE(d) << err;
    EXPECT_EQ(d->al_mac, M("02:00:00:00:01:00"));
    EXPECT_EQ(d->role, "agent");

    ASSERT_EQ(d->interfaces.size(), 3u);
    EXPECT_EQ(d->interfaces[0].name, "br-lan");
    EXPECT_EQ(d->interfaces[0].media, "ethernet");
    // An interface without a radio band has an empty string, not a missing value.
    EXPECT_EQ(d->interfaces[0].band, "");
    EXPECT_EQ(d->interfaces[2].mac, M("02:00:00:00:01:20"));
    EXPECT_EQ(d->interfaces[2].band, "5g");

    ASSERT_EQ(d->neighbors.size(), 1u);
    EXPECT_EQ(d->neighbors[0].al_mac, M("02:00:00:00:00:00"));
    EXPECT_EQ(d->neighbors[0].local_mac, M("02:00:00:00:01:30"));
    EXPECT_EQ(d->neighbors[0].neighbor_mac, M("02:00:00:00:00:22"));
    EXPECT_EQ(d->neighbors[0].mac_throughput, 866u);
    EXPECT_EQ(d->neighbors[0].link_available, 90u);
    EXPECT_EQ(d->neighbors[0].rcpi, 180u);

    ASSERT_EQ(d->radios.size(), 2u);
    const auto &r0 = d->radios[0];
    EXPECT_EQ(r0.name, "wifi0");
    EXPECT_EQ(r0.band, "2.4g");
    EXPECT_EQ(r0.channel, 6u);
    EXPECT_EQ(r0.bandwidth, 1u);
    EXPECT_EQ(r0.tx_power, 17);
    EXPECT_EQ(r0.noise, -92);
    ASSERT_EQ(r0.bss.size(), 2u);
    EXPECT_EQ(r0.bss[0].ifname, "ra0");
    EXPECT_EQ(r0.bss[0].ssid, "HomeNet");
    EXPECT_EQ(r0.bss[0].bssid, M("02:00:00:00:01:10"));
    ASSERT_EQ(r0.bss[0].stations.size(), 2u);
    EXPECT_EQ(r0.bss[0].stations[1].mac, M("aa:bb:cc:00:00:02"));
    EXPECT_EQ(r0.bss[0].stations[1].rssi, -70);
    EXPECT_TRUE(r0.bss[1].stations.empty());
    EXPECT_EQ(d->radios[1].tx_power, 20);  // not given: the default

    ASSERT_TRUE(d->backhaul_sta);
    EXPECT_EQ(d->backhaul_sta->ifname, "apclix0");
    EXPECT_EQ(d->backhaul_sta->radio, "wifi1");
    EXPECT_TRUE(d->backhaul_sta->associated);
    EXPECT_EQ(d->backhaul_sta->bssid, M("02:00:00:00:00:21"));

    // Compares the whole map, so an unexpected extra setting fails too.
    EXPECT_EQ(d->settings, (std::map<std::string, std::string>{{"key_prefix", "zq"},
                                                               {"vendor_oui", "00:11:22"}}));
}

TEST(Description, EmptyObjectIsAnEmptyDevice) {
    auto d = zqwifi::parse_description("{}");
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->radios.empty());
    EXPECT_FALSE(d->backhaul_sta);
    // An address that is not given stays all zeros, and its absence is no error.
    EXPECT_EQ(d->al_mac, zqwifi::Mac{});
}

// The message must hold the path to the offending value: $ is the whole document, then .name for a
// member and [n] for an array element counted from 0. A numeric mac in the first station of the
// first bss of the first radio gives $.radios[0].bss[0].stations[0].mac. A bss without ifname is
// refused as well, unlike a missing al_mac.
TEST(Description, MalformedFilesNameTheField) {
    const struct {
        const char *text;
        const char *mentions;
    } cases[] = {
        {"", "not JSON"},
        {"{\"role\": \"agent\"", "not JSON"},
        {"{} {}", "text after"},
        {"[]", "not an object"},
        {"{\"al_mac\": \"02:00:00:00:01\"}", "$.al_mac"},
        {"{\"al_mac\": \"02:00:00:00:01:0g\"}", "$.al_mac"},
        {"{\"al_mac\": \"02:00-00:00:01:00\"}", "$.al_mac"},
        {"{\"role\": 1}", "$.role"},
        {"{\"radios\": {}}", "$.radios"},
        {"{\"radios\": [1]}", "$.radios[0]"},
        {"{\"radios\": [{\"channel\": \"6\"}]}", "$.radios[0].channel"},
        {"{\"radios\": [{\"bss\": [{\"ssid\": \"x\"}]}]}", "$.radios[0].bss[0].ifname"},
        {"{\"radios\": [{\"bss\": [{\"ifname\": \"ra0\", \"stations\": [{\"mac\": 5}]}]}]}",
         "$.radios[0].bss[0].stations[0].mac"},
        {"{\"backhaul_sta\": {\"associated\": \"yes\"}}", "$.backhaul_sta.associated"},
        {"{\"settings\": {\"a\": 1}}", "$.settings.a"},
        {"{\"neighbors\": [{\"rcpi\": true}]}", "$.neighbors[0].rcpi"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Fresh for each case, so a message left by an earlier one cannot satisfy the search.
        std::string err;
        EXPECT_FALSE(zqwifi::parse_description(c.text, &err));
        EXPECT_NE(err.find(c.mentions), std::string::npos) << err;
    }
    std::string err;
    EXPECT_FALSE(zqwifi::load_description(fixture_path("no-such-file.json"), &err));
    EXPECT_NE(err.find("cannot open"), std::string::npos);
}

TEST(Description, MacForms) {
    EXPECT_EQ(zqwifi::parse_mac("AA-bb-CC-01-02-03"), (zqwifi::Mac{0xaa, 0xbb, 0xcc, 1, 2, 3}));
    // Refused are bare digits without separators, a trailing colon, five octets and a leading
    // space.
    for (const char *bad : {"aabbcc010203", "aa:bb:cc:01:02:03:", "aa:bb:cc:01:02", " a:bb:cc:01:02:03"})
        EXPECT_FALSE(zqwifi::parse_mac(bad)) << bad;
}

}  // namespace
