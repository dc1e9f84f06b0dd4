/*
 * Checks the bodies of the preconfig messages in both directions: the code tables, the writers
 * that produce JSON text within a given buffer size, and the reader that fills BSS records from
 * parsed JSON. Writer and reader share an array of 12 records in which the backhaul of radio slot
 * s sits at index 8 + s. The writer also depends on the global g_map_info, so radios must be set
 * up there before it runs. One test feeds the writer's output to the reader; others give the
 * reader hand-written JSON to pin down what it refuses and what it replaces by a default.
 */
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "preconfig/precfg_internal.h"
#include "zqmap/blanket_bss.h"
#include "zqmap/map_config.h"
#include "zqmap/map_preconfig.h"

namespace {

TEST(PrecfgCodes, BothWays) {
    const struct {
        uint16_t bits;
        // A combination of bits has a code of its own: 0x0002 is 6 and 0x0020 is 7, but 0x0022 is
        // 9. The rows are therefore matched as whole values, not bit by bit.
        uint8_t code;
    } auth[] = {{0x0001, 1}, {0x0004, 2}, {0x0005, 3}, {0x0008, 4},  {0x0010, 5}, {0x0002, 6},
                {0x0020, 7}, {0x0018, 8}, {0x0022, 9}, {0x0040, 10}, {0x0060, 11}};
    for (const auto &r : auth) {
        EXPECT_EQ(ieee1905_auth_to_preconfig_auth_type(r.bits), r.code) << r.bits;
        // The cast makes a failure print the code as a number; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(precfg_auth_to_ieee1905_auth_type(r.code), r.bits) << int(r.code);
    }
    // Bits 0x0001 and 0x0002 each have a row, but their combination has none, so it falls back to
    // code 1, as does an empty mask.
    EXPECT_EQ(ieee1905_auth_to_preconfig_auth_type(0x0003), 1);
    EXPECT_EQ(ieee1905_auth_to_preconfig_auth_type(0), 1);
    // 0 and 12 lie just outside the codes 1 to 11; both fall back to 0x0001.
    EXPECT_EQ(precfg_auth_to_ieee1905_auth_type(0), 0x0001);
    EXPECT_EQ(precfg_auth_to_ieee1905_auth_type(12), 0x0001);
    const struct {
        uint16_t bits;
        uint8_t code;
    } enc[] = {{0x0001, 1}, {0x0002, 2}, {0x0004, 3}, {0x0008, 4}};
    for (const auto &r : enc) {
        EXPECT_EQ(ieee1905_encypt_to_precfg_encrypt_type(r.bits), r.code);
        EXPECT_EQ(precfg_encrypt_to_ieee1905_encypt_type(r.code), r.bits);
    }
    // 0x000C joins 0x0004 and 0x0008. Encryption has no rows for combinations, so the result is
    // the default 1, not 3 or 4.
    EXPECT_EQ(ieee1905_encypt_to_precfg_encrypt_type(0x000C), 1);
    for (uint8_t c : {0, 5}) EXPECT_EQ(precfg_encrypt_to_ieee1905_encypt_type(c), 0x0001);
    const char *types[] = {"2.4G", "5G", "5G2", "6G"};
    // The index is the radio slot, so the order of these names also decides which backhaul record
    // a JSON entry fills.
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(map_get_radio_type(i), types[i]);
        EXPECT_EQ(radio_type_to_radio_idx(types[i]), i);
    }
    EXPECT_EQ(map_get_radio_type(4), nullptr);
    EXPECT_EQ(map_get_radio_type(-1), nullptr);
    // The match is exact: case, a missing suffix and a trailing space each make the name unknown.
    for (const char *t : {"5g", "2.4", "", "6G "}) EXPECT_EQ(radio_type_to_radio_idx(t), -1) << t;
    EXPECT_EQ(radio_type_to_radio_idx(nullptr), -1);
}

TEST(PrecfgBodies, ApInfoAndRsaKey) {
    zq_vendor_apinfo_t info{};
    std::snprintf(info.sn, sizeof info.sn, "02AA00000001");
    const uint8_t mac[6] = {0x02, 0xAA, 0, 0, 0, 1};
    std::memcpy(info.mac, mac, 6);
    std::snprintf(info.device_model, sizeof info.device_model, "router");
    std::snprintf(info.device_id, sizeof info.device_id, "1234567");
    std::snprintf(info.device_type, sizeof info.device_type, "ISP.MESH");
    uint8_t buf[512];
    testing::internal::CaptureStdout();
    int n = zq_vendor_insert_apinfo(&info, buf, sizeof buf);
    testing::internal::GetCapturedStdout();
    // The comparison covers json-c's spacing and the order of the members, so adding them in
    // another order breaks it.
    const std::string want = "{ \"sn\": \"02AA00000001\", \"mac\": \"02:AA:00:00:00:01\", \"device_model\": \"router\", "
                             "\"device_id\": \"1234567\", \"device_type\": \"ISP.MESH\" }";
    // The returned length counts the terminating NUL, which the string built from buf on the next
    // line relies on.
    ASSERT_EQ(n, static_cast<int>(want.size() + 1));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf)), want);
    // Room for the text but not for its NUL is refused rather than cut short.
    EXPECT_EQ(zq_vendor_insert_apinfo(&info, buf, static_cast<uint32_t>(want.size())), -1);
    EXPECT_EQ(zq_vendor_insert_apinfo(nullptr, buf, 10), -1);
    EXPECT_EQ(zq_vendor_insert_apinfo(&info, buf, 0), -1);

    const std::string rsa = "{ \"rsaPubKey_e\": \"010001\", \"rsaPubKey_n\": \"C0FFEE\" }";
    EXPECT_EQ(zq_vendor_insert_rsakey("010001", "C0FFEE", buf, sizeof buf), static_cast<int>(rsa.size() + 1));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf)), rsa);
    // The smallest buffer that works: text plus NUL. One byte less fails.
    EXPECT_EQ(zq_vendor_insert_rsakey("010001", "C0FFEE", buf, static_cast<uint16_t>(rsa.size() + 1)),
              static_cast<int>(rsa.size() + 1));
    EXPECT_EQ(zq_vendor_insert_rsakey("010001", "C0FFEE", buf, static_cast<uint16_t>(rsa.size())), -1);
    EXPECT_EQ(zq_vendor_insert_rsakey(nullptr, "C0FFEE", buf, 100), -1);
}

class WifiConfig : public testing::Test {
protected:
    // g_map_info is process-wide, so it is cleared before and after each test to keep radios from
    // leaking into others.
    void SetUp() override { g_map_info = map_config_t{}; }
    void TearDown() override { g_map_info = map_config_t{}; }
    // Gives the slot a name, which makes it a configured radio. Without bh_itf no interface is
    // added and the writer reports an empty "iface".
    void radio(int slot, const char *bh_itf) {
        std::snprintf(g_map_info.radio[slot].name, sizeof g_map_info.radio[slot].name, "wifi%d", slot);
        if (!bh_itf) return;
        map_interface_t &i = g_map_info.itf[g_map_info.itf_num++];
        std::snprintf(i.name, sizeof i.name, "%s", bh_itf);
        std::snprintf(i.map_type, sizeof i.map_type, "bBSS");
        // The parent pointer ties the interface to its radio; it points into g_map_info itself and
        // holds for as long as that global is not reset.
        i.parent = &g_map_info.radio[slot];
    }
    static void backhaul(std::array<blanket_bss_info_t, 12> &r, int slot, const char *ssid, const char *key,
                         uint16_t auth) {
        // Backhaul records follow the first eight entries, so slot must be 0 to 3: slot 1 is r[9].
        blanket_bss_info_t &b = r[8 + slot];
        std::snprintf(b.ssid, sizeof b.ssid, "%s", ssid);
        std::snprintf(b.key, sizeof b.key, "%s", key);
        b.auth_type = auth;
        b.encrypt_type = 0x0008;
    }
};

TEST_F(WifiConfig, TwoRadiosRoundTrip) {
    radio(0, nullptr);
    radio(1, nullptr);
    std::array<blanket_bss_info_t, 12> r{};
    backhaul(r, 0, "BH2G", "passphrase24", 0x0022);
    // 0x0003 has no code, so it is written as authMode 1 and comes back as 0x0001: the round trip
    // does not preserve such a value.
    backhaul(r, 1, "BH5G", "passphrase50", 0x0003);
    // The record is filled, but slot 2 has no radio in g_map_info, so it must not appear in the
    // text.
    backhaul(r, 2, "NOTCONFIGURED", "passphrase52", 0x0022);
    char out[1024];
    int n = zq_vendor_create_wifi_config(r.data(), out, sizeof out);
    ASSERT_GT(n, 0);
    // Unlike the AP information and key writers, this one returns the length without the NUL.
    std::string text(out, static_cast<size_t>(n));
    EXPECT_EQ(text,
              "{ \"bhConfList\": [ { \"bhRadioType\": \"2.4G\", \"bhSSID\": \"BH2G\", \"bhKey\": \"passphrase24\", "
              "\"authMode\": 9, \"encMode\": 4, \"bhBSSID\": \"\", \"iface\": \"\" }, { \"bhRadioType\": \"5G\", "
              "\"bhSSID\": \"BH5G\", \"bhKey\": \"passphrase50\", \"authMode\": 1, \"encMode\": 4, \"bhBSSID\": \"\", "
              "\"iface\": \"\" } ] }");
    EXPECT_EQ(zq_vendor_create_wifi_config(r.data(), out, static_cast<uint32_t>(n - 1)), -1);
    // A null array or a zero size yields 0, while a buffer that is too small yields -1.
    EXPECT_EQ(zq_vendor_create_wifi_config(nullptr, out, 10), 0);
    EXPECT_EQ(zq_vendor_create_wifi_config(r.data(), out, 0), 0);

    zq::precfg::Json root(json_tokener_parse(text.c_str()));
    std::array<blanket_bss_info_t, 12> got{};
    EXPECT_EQ(zq::precfg::apply_backhaul_config(root.get(), got.data()), 2);
    EXPECT_STREQ(got[8].ssid, "BH2G");
    EXPECT_STREQ(got[8].key, "passphrase24");
    EXPECT_EQ(got[8].auth_type, 0x0022);
    EXPECT_EQ(got[8].encrypt_type, 0x0008);
    // The backhaul() helper sets neither enable nor valid, so these flags come from the reader.
    EXPECT_EQ(got[8].enable, 1u);
    EXPECT_EQ(got[8].valid, 1u);
    EXPECT_EQ(got[9].auth_type, 0x0001);  // 0x0003 has no row
    EXPECT_EQ(got[10].valid, 0u);
    // The reader touches only backhaul entries; the first eight records stay zeroed.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(got[i].valid, 0u);
}

TEST_F(WifiConfig, FourRadiosFitOneMessage) {
    const char *itfs[] = {"ra2", "rax2", "rai2", "rae2"};
    std::array<blanket_bss_info_t, 12> r{};
    // The longest values the reader accepts, together with a two-digit authMode (0x0060 is 11) and
    // all four slots, make a large message.
    const std::string ssid(32, 'S'), key(64, 'a');
    for (int s = 0; s < 4; ++s) {
        radio(s, itfs[s]);
        backhaul(r, s, ssid.c_str(), key.c_str(), 0x0060);
    }
    std::string out(zq::precfg::kMaxConfigText, '\0');
    int n = zq_vendor_create_wifi_config(r.data(), out.data(), static_cast<uint32_t>(out.size()));
    ASSERT_GT(n, 0);
    out.resize(static_cast<size_t>(n));
    EXPECT_NE(out.find("\"iface\": \"rae2\""), std::string::npos);
    EXPECT_NE(out.find("\"bhRadioType\": \"6G\""), std::string::npos);
    // Sealed, it stays within one frame.
    EXPECT_LE((static_cast<size_t>(n) + 116) / 117 * 128 + 9, zq::precfg::kMaxCipher - 1);
}

TEST(PrecfgApply, RefusesWhatAStationCannotUse) {
    // The last two are one character over the limits of 64 and 32. A key of exactly 64 characters
    // is accepted only as hex digits.
    const std::string k64(64, 'f'), long_key(65, 'k'), ssid33(33, 's');
    const struct {
        const char *name;
        std::string json;
        int applied;
    } cases[] = {
        {"lower-case type", R"({"bhConfList":[{"bhRadioType":"5g","bhSSID":"A","bhKey":"12345678"}]})", 0},
        {"no type", R"({"bhConfList":[{"bhSSID":"A","bhKey":"12345678"}]})", 0},
        {"not an array", R"({"bhConfList":{"bhRadioType":"5G"}})", 0},
        {"missing", R"({"other":1})", 0},
        {"element not an object", R"({"bhConfList":[3,"x"]})", 0},
        {"empty ssid", R"({"bhConfList":[{"bhRadioType":"5G","bhSSID":"","bhKey":"12345678"}]})", 0},
        {"ssid of 33", R"({"bhConfList":[{"bhRadioType":"5G","bhSSID":")" + ssid33 + R"(","bhKey":"12345678"}]})", 0},
        {"key of 7", R"({"bhConfList":[{"bhRadioType":"5G","bhSSID":"A","bhKey":"1234567"}]})", 0},
        {"key of 65", R"({"bhConfList":[{"bhRadioType":"5G","bhSSID":"A","bhKey":")" + long_key + R"("}]})", 0},
        {"64 non-hex", R"({"bhConfList":[{"bhRadioType":"5G","bhSSID":"A","bhKey":")" + std::string(64, 'z') + R"("}]})", 0},
        {"64 hex", R"({"bhConfList":[{"bhRadioType":"5G","bhSSID":"A","bhKey":")" + k64 + R"("}]})", 1},
        {"ssid not a string", R"({"bhConfList":[{"bhRadioType":"5G","bhSSID":5,"bhKey":"12345678"}]})", 0},
        {"same slot twice", R"({"bhConfList":[{"bhRadioType":"5G","bhSSID":"A","bhKey":"12345678"},)"
                            R"({"bhRadioType":"5G","bhSSID":"B","bhKey":"87654321","encMode":5}]})", 1},
    };
    for (const auto &c : cases) {
        zq::precfg::Json root(json_tokener_parse(c.json.c_str()));
        // Proves that the text is valid JSON, so a count of 0 comes from the reader's checks and
        // not from a parse failure.
        ASSERT_TRUE(root) << c.name;
        std::array<blanket_bss_info_t, 12> got{};
        EXPECT_EQ(zq::precfg::apply_backhaul_config(root.get(), got.data()), c.applied) << c.name;
        // Two entries for one slot count once and the later one wins. Its encMode 5 is past the
        // table and its authMode is absent; both become 0x0001.
        if (std::string(c.name) == "same slot twice") {
            EXPECT_STREQ(got[9].ssid, "B");
            EXPECT_EQ(got[9].encrypt_type, 0x0001);
            EXPECT_EQ(got[9].auth_type, 0x0001);
        }
    }
}

// Codes are compared whole: 265 (0x109) is no code of the tables, not 9 or 4.
TEST(PrecfgApply, CodesPastOneByteAreNotInTheTables) {
    // The codes are texts so that numbers wider than the fields can be put into the JSON. Cut to
    // one byte, -247 would become 9 and -252 would become 4; 4294967305 is 2^32 + 9 and 65540 is
    // 65536 + 4.
    const struct {
        const char *auth, *enc;
        uint16_t auth_bits, enc_bits;
    } cases[] = {
        {"9", "4", 0x0022, 0x0008},      {"265", "260", 0x0001, 0x0001}, {"-247", "-252", 0x0001, 0x0001},
        {"4294967305", "65540", 0x0001, 0x0001}, {"0", "0", 0x0001, 0x0001},
    };
    for (const auto &c : cases) {
        const std::string json = std::string(R"({"bhConfList":[{"bhRadioType":"2.4G","bhSSID":"A","bhKey":"12345678",)") +
                                 R"("authMode":)" + c.auth + R"(,"encMode":)" + c.enc + "}]}";
        zq::precfg::Json root(json_tokener_parse(json.c_str()));
        ASSERT_TRUE(root) << json;
        std::array<blanket_bss_info_t, 12> got{};
        // An unknown code does not cost the record: it is still applied, with the default bits.
        ASSERT_EQ(zq::precfg::apply_backhaul_config(root.get(), got.data()), 1) << json;
        EXPECT_EQ(got[8].auth_type, c.auth_bits) << c.auth;
        EXPECT_EQ(got[8].encrypt_type, c.enc_bits) << c.enc;
    }
}

}  // namespace
