// The backhaul station follows the association that the root's `wl` stand-in stored.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "map_pltfrm.h"
#include "wifi_platform.h"

namespace {

// Drives the station lookups through a temporary system root: with the interface described but no
// BSSID file stored, link state is 0 and the address lookup gives -1; once the file exists, the
// same calls give 1 and its six bytes.
TEST(BstaAssociation, StoredTargetBecomesTheAssociation) {
    char tmpl[] = "/tmp/zqmap-bsta.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string root = tmpl;
    std::filesystem::create_directories(root + "/var/state");
    setenv("ZQMAP_ROOT", root.c_str(), 1);

    zqwifi::Description d;
    d.backhaul_sta = zqwifi::BackhaulSta{"apcli0", "", false, {}};
    zqwifi::set_device(d);
    uint8_t mac[6] = {};
    EXPECT_EQ(map_pltfrm_get_backhaul_sta_link_state("apcli0"), 0);
    EXPECT_EQ(map_pltfrm_get_bssid("apcli0", mac), -1);

    // The unnamed stream is destroyed, and so flushed, at the end of this statement, before the
    // lookups below read the file.
    std::ofstream(root + "/var/state/wl-apcli0.bssid") << "02:5A:51:00:01:02\n";
    EXPECT_EQ(map_pltfrm_get_backhaul_sta_link_state("apcli0"), 1);
    ASSERT_EQ(map_pltfrm_get_bssid("apcli0", mac), 0);
    const uint8_t want[6] = {0x02, 0x5a, 0x51, 0x00, 0x01, 0x02};
    EXPECT_EQ(0, std::memcmp(mac, want, 6));

    unsetenv("ZQMAP_ROOT");
    zqwifi::reset();
    std::filesystem::remove_all(root);
}

}  // namespace
