// The client list and the available list over a fake mesh, against golden files.
#include <csignal>
#include <sys/resource.h>

#include <json-c/json.h>

#include "core/json_tree.h"
#include "support/manual_clock.h"
#include "unit/core/devrec_env.h"

namespace devrec {
namespace {

using namespace zqhost::dm;

const Mac kX = {0xAA, 0, 0, 0, 0, 0x01};
const Mac kY = {0xAA, 0, 0, 0, 0, 0x02};
const Mac kZ = {0xAA, 0, 0, 0, 0, 0x03};
const Mac kW = {0xAA, 0, 0, 0, 0, 0x04};
const uint8_t kMakerOui[3] = {0x02, 0x5A, 0x51};

fs::path golden(const std::string &name) { return fs::path(ZQMAP_FIXTURES) / "devrec" / name; }

// Compares a written file with its golden text; ZQMAP_UPDATE_GOLDEN=1 rewrites the golden file.
void expect_golden(const fs::path &written, const std::string &name) {
    ASSERT_TRUE(fs::exists(written)) << written;
    const std::string text = read_file(written);
    if (std::getenv("ZQMAP_UPDATE_GOLDEN")) write_file(golden(name), text);
    EXPECT_EQ(text, read_file(golden(name))) << name;
}

void set_text(char *field, size_t size, const char *text) { std::strncpy(field, text, size - 1); }

struct Info {
    uint32_t ip;
    uint8_t op_mode, range_extender, wpa3, bridge;
    const char *product, *vendor;
    const uint8_t *oui;
};

void describe(i5_dm_device_t *dev, const Info &i) {
    device_vndr_data *rec = dev->device_vndr_data;
    ASSERT_NE(rec, nullptr);
    rec->ip = i.ip;
    rec->op_mode = i.op_mode;
    rec->range_extender = i.range_extender;
    rec->wpa3_support = i.wpa3;
    rec->bridge_mode = i.bridge;
    set_text(rec->product_name, sizeof rec->product_name, i.product);
    set_text(rec->vendor_name, sizeof rec->vendor_name, i.vendor);
    if (i.oui) std::memcpy(rec->oui, i.oui, 3);
}

// What the host does once a device's record exists.
void place(i5_dm_device_t *dev) {
    dev->device_vndr_data->level = static_cast<uint8_t>(map_comput_hop(dev));
    dev->device_vndr_data->conn_type = static_cast<uint8_t>(map_get_conn_type(dev));
}

class ListFiles : public DevrecTest {
protected:
    void SetUp() override {
        DevrecTest::SetUp();
        configure_radio(0, "wifi0");
        configure_radio(1, "wifi1");
        configure_interface("eth0", 0);
        configure_interface("ra2", 1);
    }

    // The controller C with agents A1 (5 GHz backhaul), A2 (wired) and A3 (behind A1 on
    // 2.4 GHz); A4 has left, A5 has answered a removal. The agent view is A1's.
    void build_mesh(bool agent_view) {
        if (agent_view) {
            a1_ = create_self(mac(0, 2), I5_ROLE_AGENT);
            c_ = add_device(mac(0, 1), I5_ROLE_CONTROLLER);
            a1_->parent = c_;
        } else {
            c_ = create_self(mac(0, 1), I5_ROLE_CONTROLLER);
            a1_ = add_device(mac(0, 2), I5_ROLE_AGENT, c_);
        }
        add_interface(c_, mac(1, 1), "eth0", I5_MEDIA_TYPE_ETH_1000, 0);
        add_bss(add_interface(c_, mac(1, 2), "ra0", I5_MEDIA_TYPE_WIFI_N24, I5_BAND_2G), mac(1, 2), "home");
        add_bss(add_interface(c_, mac(1, 3), "rax0", I5_MEDIA_TYPE_WIFI_AC, I5_BAND_5GL), mac(1, 0x13), "bh");
        ra2_ = add_interface(c_, mac(1, 4), "ra2", I5_MEDIA_TYPE_WIFI_AC, I5_BAND_5GL);
        add_bss(ra2_, mac(1, 0x14), "priv");
        add_1905_neighbor(c_, mac(1, 3), mac(0, 2), mac(2, 5))->active_time = 10;
        add_1905_neighbor(c_, mac(1, 1), mac(0, 3), mac(3, 1))->active_time = 5;

        add_interface(a1_, mac(2, 1), "eth0", I5_MEDIA_TYPE_ETH_1000, 0);
        i5_dm_bss_t *home = add_bss(add_interface(a1_, mac(2, 2), "ra0", I5_MEDIA_TYPE_WIFI_N24, I5_BAND_2G),
                                    mac(2, 0x12), "home");
        add_client(home, kX);
        add_client(home, kZ);
        add_client(home, kW);
        add_interface(a1_, mac(2, 5), "apclix0", I5_MEDIA_TYPE_WIFI_AC, I5_BAND_5GL)->isBsta = 1;
        // Y twice as a wired client; X and Z both wired and on the BSS, W only on the BSS.
        add_legacy_neighbor(a1_, mac(2, 1), kY);
        add_legacy_neighbor(a1_, mac(2, 1), kY);
        add_legacy_neighbor(a1_, mac(2, 1), kX);
        add_legacy_neighbor(a1_, mac(9, 9), kZ);  // served by an interface the host does not know
        auto *up = add_1905_neighbor(a1_, mac(2, 5), mac(0, 1), mac(1, 0x13));
        up->macThroughPutCapacity = 300;
        up->rcpi = -45;
        add_1905_neighbor(a1_, mac(2, 2), mac(0, 4), mac(4, 2))->active_time = 3;
        a1_->client_num = 2;

        a2_ = add_device(mac(0, 3), I5_ROLE_AGENT, c_);
        add_interface(a2_, mac(3, 1), "eth0", I5_MEDIA_TYPE_ETH_1000, 0);
        add_1905_neighbor(a2_, mac(3, 1), mac(0, 1), mac(1, 1));

        a3_ = add_device(mac(0, 4), I5_ROLE_AGENT, a1_);
        auto *via = add_1905_neighbor(a3_, mac(4, 2), mac(0, 2), mac(2, 0x12));
        via->macThroughPutCapacity = 100;
        via->rcpi = -40;

        a4_ = add_device(mac(0, 5), I5_ROLE_AGENT, c_);
        a5_ = add_device(mac(0, 6), I5_ROLE_AGENT, c_);

        for (auto *d : {c_, a1_, a2_, a3_, a4_, a5_}) ASSERT_EQ(map_device_init(d), 0);
        describe(c_, {0xC0A80101, 0, 0, 1, 0, "ZQ-R1", "VOLTRANE", nullptr});
        describe(a1_, {0xC0A80102, 2, 1, 1, 0, "ZQ-M1", "voltrane", nullptr});
        describe(a2_, {0xC0A80103, 1, 0, 0, 1, "ZQ-W2", "", kMakerOui});
        static const uint8_t kOther[3] = {0x00, 0x11, 0x22};
        describe(a3_, {0xC0A80104, 2, 1, 0, 0, "Other-X", "Acme", kOther});
        describe(a4_, {0xC0A80105, 2, 1, 0, 0, "ZQ-M1", "VOLTRANE", nullptr});
        describe(a5_, {0xC0A80106, 2, 1, 0, 0, "ZQ-M1", "VOLTRANE", nullptr});
        for (auto *d : {c_, a1_, a2_, a3_, a4_, a5_}) place(d);
        a4_->device_vndr_data->band_info[0].signal = -50;
        ASSERT_EQ(map_set_device_flag(a5_, MAP_DEV_FLAG_REMOVE_RSP_RCVED), 0);
        ASSERT_EQ(map_device_deinit(a4_), 0);
        ASSERT_EQ(remove_device(mac(0, 5)), 0);
    }

    // Onboarding candidates seen by the controller through its private backhaul ra2.
    void add_candidates() {
        auto candidate = [&](uint8_t n, const Mac &local, int sig0, int sig1) {
            i5_dm_device_t *d = add_device(mac(0, n), I5_ROLE_AGENT);
            i5_dm_1905_neighbor_t *nbr = add_1905_neighbor(c_, local, mac(0, n), mac(n, 1));
            EXPECT_EQ(map_device_init(d), 0);
            describe(d, {0xC0A80100u + n, 1, 0, 1, 2, "ZQ-P", "VOLTRANE", nullptr});
            d->device_vndr_data->band_info[0].signal = sig0;
            d->device_vndr_data->band_info[1].signal = sig1;
            d->device_vndr_data->band_info[2].signal = -99;  // slot not configured
            return nbr;
        };
        candidate(7, mac(1, 4), -40, -45);     // through the interface's MAC
        candidate(8, mac(1, 0x14), -41, 0);    // through the BSSID of ra2
        set_attached(candidate(9, mac(1, 4), -30, -30), 0x01);  // already attached
        set_attached(candidate(10, mac(1, 4), -30, -31), 0x02); // attached record, bit 0 clear
        add_1905_neighbor(c_, mac(1, 4), mac(0, 7), mac(7, 1));  // P1 seen twice
        add_device(mac(0, 11), I5_ROLE_AGENT);                   // no vendor record
        add_1905_neighbor(c_, mac(1, 4), mac(0, 11), mac(11, 1));
        add_1905_neighbor(c_, mac(1, 4), mac(0, 12), mac(12, 1));  // not in the data model
        add_1905_neighbor(c_, mac(5, 5), mac(0, 10), mac(10, 1));  // unknown local interface
    }

    i5_dm_device_t *c_ = nullptr, *a1_ = nullptr, *a2_ = nullptr, *a3_ = nullptr, *a4_ = nullptr,
                   *a5_ = nullptr;
    i5_dm_interface_t *ra2_ = nullptr;
};

using Json = zq::JsonTree;

std::vector<std::string> listed_macs(const fs::path &file) {
    Json root(json_object_from_file(file.c_str()));
    std::vector<std::string> macs;
    json_object *list = nullptr;
    if (!root || !json_object_object_get_ex(root.get(), "easymesh_client_list", &list)) return macs;
    for (size_t i = 0; i < json_object_array_length(list); ++i) {
        json_object *m = nullptr;
        json_object_object_get_ex(json_object_array_get_idx(list, i), "mac", &m);
        macs.push_back(json_object_get_string(m));
    }
    return macs;
}

TEST_F(ListFiles, ClientListOnTheController) {
    build_mesh(false);
    testing::internal::CaptureStdout();
    MapTraceSet(4, 4);
    ASSERT_EQ(map_update_ieee1905_device_list_file(), 0);
    MapTraceSet(4, 1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] skip MAP_DEV_FLAG_REMOVE_RSP_RCVED\n"), std::string::npos);
    expect_golden(tmp("easymesh_client_list"), "client_list_controller.json");
    EXPECT_EQ(file_mode(tmp("easymesh_client_list")), 0644u);
}

TEST_F(ListFiles, ClientListOnAnAgent) {
    build_mesh(true);
    ASSERT_EQ(map_update_ieee1905_device_list_file(), 0);
    expect_golden(tmp("easymesh_client_list"), "client_list_agent.json");
}

// One agent with clients on three BSSs of two radios, many of them named twice or on
// more than one BSS, and wired clients among them: each listed once, in the order first
// named (wired ones first).
TEST_F(ListFiles, ManyClientsListedOnceInTheOrderFirstNamed) {
    i5_dm_device_t *c = create_self(mac(0, 1), I5_ROLE_CONTROLLER);
    i5_dm_device_t *a = add_device(mac(0, 2), I5_ROLE_AGENT, c);
    i5_dm_interface_t *r24 = add_interface(a, mac(2, 2), "ra0", I5_MEDIA_TYPE_WIFI_N24, I5_BAND_2G);
    i5_dm_interface_t *r5 = add_interface(a, mac(2, 3), "rax0", I5_MEDIA_TYPE_WIFI_AC, I5_BAND_5GL);
    add_interface(a, mac(2, 1), "eth0", I5_MEDIA_TYPE_ETH_1000, 0);
    i5_dm_bss_t *bss[] = {add_bss(r24, mac(2, 0x12), "home"), add_bss(r24, mac(2, 0x22), "guest"),
                          add_bss(r5, mac(2, 0x13), "home5")};
    auto client = [](int n) { return Mac{0xAA, 0, 0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}; };
    for (int n : {7, 3, 7, 40}) add_legacy_neighbor(a, mac(2, 1), client(n));
    for (int n = 0; n < 48; ++n) {
        const int k = (n * 37) % 53;  // a scrambled order, some numbers more than once
        add_client(bss[n % 3], client(k));
        if (n % 5 == 0) add_client(bss[(n + 1) % 3], client(k));
    }
    for (auto *d : {c, a}) ASSERT_EQ(map_device_init(d), 0);
    ASSERT_EQ(map_update_ieee1905_device_list_file(), 0);
    expect_golden(tmp("easymesh_client_list"), "client_list_many_clients.json");
}

// Devices that join in one loop turn make one write of the list at the next turn; a
// rebuild that gives the same text writes nothing, unless the file was changed since; a
// device that left is asked about once ("device is NULL."), not at every rebuild.
// The host's timers on the manual clock, for as long as the records live.
class ListFileTurns : public ListFiles {
protected:
    zqtest::ManualClock clock;
};

TEST_F(ListFileTurns, OneWritePerTurnAndNoneForTheSameText) {
    const fs::path file = tmp("easymesh_client_list");
    i5_dm_device_t *c = create_self(mac(0, 1), I5_ROLE_CONTROLLER);
    std::vector<i5_dm_device_t *> agents;
    for (uint8_t n = 2; n < 6; ++n) agents.push_back(add_device(mac(0, n), I5_ROLE_AGENT, c));
    ASSERT_EQ(map_device_init(c), 0);
    for (auto *a : agents) ASSERT_EQ(map_device_init(a), 0);
    EXPECT_FALSE(fs::exists(file));
    clock.advance(0);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(listed_macs(file).size(), 4u);
    const auto written = fs::last_write_time(file);
    const auto inode = [&] {
        struct stat st {};
        ::stat(file.c_str(), &st);
        return st.st_ino;
    };
    const auto first = inode();
    ASSERT_EQ(map_update_ieee1905_device_list_file(), 0);
    EXPECT_EQ(inode(), first);  // the same text: not written again
    EXPECT_EQ(fs::last_write_time(file), written);
    write_file(file, "tampered");
    ASSERT_EQ(map_update_ieee1905_device_list_file(), 0);
    EXPECT_EQ(listed_macs(file).size(), 4u);

    ASSERT_EQ(map_device_deinit(agents[0]), 0);
    ASSERT_EQ(remove_device(mac(0, 2)), 0);
    testing::internal::CaptureStdout();
    clock.advance(0);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(map_update_ieee1905_device_list_file(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    size_t lines = 0;
    for (size_t at = out.find("device is NULL."); at != std::string::npos; at = out.find("device is NULL.", at + 1))
        ++lines;
    // Once for its client count and once per configured radio slot, in the first rebuild only.
    EXPECT_EQ(lines, 1u + 2u) << out;
}

// While the host's lists stay as they were, a rebuild looks at no device's clients: a
// client's bytes changed behind the lists' back do not show, the next change of a list does.
TEST_F(ListFiles, ARebuildWithTheListsUnchangedLooksAtNoClient) {
    build_mesh(false);
    const fs::path file = tmp("easymesh_client_list");
    ASSERT_EQ(map_update_ieee1905_device_list_file(), 0);
    const std::string first = read_file(file);
    ASSERT_NE(first.find("AA-00-00-00-00-04"), std::string::npos);
    auto *home = static_cast<i5_dm_interface_t *>(a1_->interface_list.ll_next)->ll.ll_next;
    auto *bss = static_cast<i5_dm_bss_t *>(static_cast<i5_dm_interface_t *>(home)->bss_list.ll_next);
    ASSERT_NE(bss, nullptr);
    auto *w = static_cast<i5_dm_clients_t *>(bss->client_list.ll_next);
    while (w && std::memcmp(w->mac, kW.data(), 6) != 0) w = static_cast<i5_dm_clients_t *>(w->ll.ll_next);
    ASSERT_NE(w, nullptr);
    w->mac[5] = 0x44;
    for (int i = 0; i < 3; ++i) ASSERT_EQ(map_update_ieee1905_device_list_file(), 0);
    EXPECT_EQ(read_file(file), first);

    add_client(bss, Mac{0xAA, 0, 0, 0, 0, 0x05});
    ASSERT_EQ(map_update_ieee1905_device_list_file(), 0);
    const std::string now = read_file(file);
    EXPECT_NE(now.find("AA-00-00-00-00-44"), std::string::npos);
    EXPECT_NE(now.find("AA-00-00-00-00-05"), std::string::npos);
    EXPECT_EQ(now.find("AA-00-00-00-00-04"), std::string::npos);
}

TEST_F(ListFiles, NoOwnDeviceLeavesTheFile) {
    write_file(tmp("easymesh_client_list"), "old");
    add_device(mac(0, 2), I5_ROLE_AGENT);
    EXPECT_EQ(map_update_ieee1905_device_list_file(), -1);
    EXPECT_EQ(map_update_neighbor_list_file(nullptr), -1);
    EXPECT_EQ(read_file(tmp("easymesh_client_list")), "old");
}

TEST_F(ListFiles, WithoutRadiosNoBandMembers) {
    std::memset(g_map_info.radio, 0, sizeof g_map_info.radio);
    build_mesh(false);
    add_candidates();
    ASSERT_EQ(map_update_ieee1905_device_list_file(), 0);
    const std::string text = read_file(tmp("easymesh_client_list"));
    EXPECT_EQ(text.find("link_speed_"), std::string::npos);
    EXPECT_EQ(text.find("mac_24g"), std::string::npos);
    ASSERT_EQ(map_update_available_list_file(), 0);
    const std::string avail = read_file(tmp("easymesh_available_list"));
    EXPECT_NE(avail.find("\"signal_strength\":0}"), std::string::npos);
    EXPECT_EQ(avail.find("\"signal_strength\":-"), std::string::npos);
}

TEST_F(ListFiles, AvailableListOnTheController) {
    build_mesh(false);
    add_candidates();
    ASSERT_EQ(map_update_available_list_file(), 0);
    expect_golden(tmp("easymesh_available_list"), "available_list.json");
    EXPECT_EQ(file_mode(tmp("easymesh_available_list")), 0644u);
}

TEST_F(ListFiles, AvailableListOnAnAgentIsLeftAlone) {
    build_mesh(true);
    write_file(tmp("easymesh_available_list"), "previous");
    testing::internal::CaptureStdout();
    EXPECT_EQ(map_update_available_list_file(), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("] self is not controller\n"), std::string::npos);
    EXPECT_EQ(read_file(tmp("easymesh_available_list")), "previous");
}

TEST_F(ListFiles, ReplaceOneEntry) {
    build_mesh(false);
    const fs::path file = tmp("easymesh_client_list");
    ASSERT_EQ(map_update_ieee1905_device_list_file(), 0);
    const std::vector<std::string> before = listed_macs(file);
    ASSERT_EQ(before.front(), "02-00-00-00-00-02");

    a1_->device_vndr_data->level = 7;
    ASSERT_EQ(map_add_neighbor_list_file(a1_), 0);
    std::vector<std::string> after = listed_macs(file);
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(std::count(after.begin(), after.end(), "02-00-00-00-00-02"), 1);
    EXPECT_EQ(after.back(), "02-00-00-00-00-02");
    EXPECT_NE(read_file(file).find("{\"level\":7,"), std::string::npos);

    // A device without a record cannot be listed; the file stays.
    i5_dm_device_t *bare = add_device(mac(0, 20), I5_ROLE_AGENT);
    const std::string text = read_file(file);
    EXPECT_EQ(map_add_neighbor_list_file(bare), -1);
    EXPECT_EQ(read_file(file), text);

    // A file without the list member is not replaced.
    write_file(file, "{\"other\":[]}");
    EXPECT_EQ(map_add_neighbor_list_file(a2_), -1);
    EXPECT_EQ(read_file(file), "{\"other\":[]}");

    // A file that cannot be read starts a new list.
    write_file(file, "not json");
    ASSERT_EQ(map_add_neighbor_list_file(a2_), 0);
    EXPECT_EQ(listed_macs(file), std::vector<std::string>{"02-00-00-00-00-03"});
}

TEST_F(ListFiles, DeleteOneEntry) {
    build_mesh(false);
    const fs::path file = tmp("easymesh_client_list");
    fs::remove(file);
    testing::internal::CaptureStdout();
    EXPECT_EQ(map_del_neighbor_list_file(a2_), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("] read \"" + file.string() + "\" failed\n"), std::string::npos);
    ASSERT_EQ(map_update_ieee1905_device_list_file(), 0);
    ASSERT_EQ(map_del_neighbor_list_file(a2_), 0);
    std::vector<std::string> macs = listed_macs(file);
    EXPECT_EQ(std::count(macs.begin(), macs.end(), "02-00-00-00-00-03"), 0);
    EXPECT_EQ(macs.size(), 3u);

    const std::string text = read_file(file);
    testing::internal::CaptureStdout();
    EXPECT_EQ(map_del_neighbor_list_file(a2_), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("] not match dev[02:00:00:00:00:03]\n"), std::string::npos);
    EXPECT_EQ(read_file(file), text);

    write_file(file, "{}");
    EXPECT_EQ(map_del_neighbor_list_file(a1_), -1);
    EXPECT_EQ(read_file(file), "{}");
}

TEST_F(ListFiles, NeighbourDrivenUpdate) {
    build_mesh(false);
    add_candidates();
    const fs::path file = tmp("easymesh_client_list");
    // From the own device's neighbours: not those behind the private backhaul.
    ASSERT_EQ(map_update_neighbor_list_file(nullptr), 0);
    EXPECT_EQ(listed_macs(file), (std::vector<std::string>{"02-00-00-00-00-02", "02-00-00-00-00-03"}));
    ASSERT_EQ(map_update_neighbor_list_file(c_), 0);
    EXPECT_EQ(listed_macs(file), (std::vector<std::string>{"02-00-00-00-00-02", "02-00-00-00-00-03"}));
    // Another device: its entry is replaced or appended.
    ASSERT_EQ(map_update_neighbor_list_file(a3_), 0);
    EXPECT_EQ(listed_macs(file),
              (std::vector<std::string>{"02-00-00-00-00-02", "02-00-00-00-00-03", "02-00-00-00-00-04"}));
}

// Writers replace the file whole: a reader sees the old or the new file, never a part.
TEST_F(ListFiles, WritesAreAtomic) {
    build_mesh(false);
    add_candidates();
    const fs::path file = tmp("easymesh_client_list");
    const mode_t old_mask = ::umask(077);
    ASSERT_EQ(map_update_ieee1905_device_list_file(), 0);
    ASSERT_EQ(map_update_available_list_file(), 0);
    ::umask(old_mask);
    EXPECT_EQ(file_mode(file), 0644u);
    EXPECT_EQ(file_mode(tmp("easymesh_available_list")), 0644u);
    EXPECT_EQ(tmp_names(), (std::vector<std::string>{"easymesh_available_list", "easymesh_client_list"}));

    // A write that fails half way keeps the previous file and leaves no temporary file.
    const std::string text = read_file(file);
    a1_->device_vndr_data->level = 9;
    auto *old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 64;
    ::setrlimit(RLIMIT_FSIZE, &small);
    MapTraceSet(4, -1);  // the log would be cut by the limit as well
    const int rc = map_update_ieee1905_device_list_file();
    const int rc_add = map_add_neighbor_list_file(a1_);
    MapTraceSet(4, 1);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(rc_add, -1);
    EXPECT_EQ(read_file(file), text);
    EXPECT_EQ(tmp_names(), (std::vector<std::string>{"easymesh_available_list", "easymesh_client_list"}));

    // A planted symlink is replaced, never written through.
    write_file(root_ / "victim", "keep");
    fs::remove(file);
    fs::create_symlink(root_ / "victim", file);
    ASSERT_EQ(map_update_ieee1905_device_list_file(), 0);
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(read_file(root_ / "victim"), "keep");
}

// The whole-list rebuild reuses each device's entry while its values stay: a change shows
// at the next rebuild, and undoing it gives the first bytes again.
TEST_F(ListFiles, RebuildFollowsEachDevicesChanges) {
    build_mesh(false);
    const fs::path file = tmp("easymesh_client_list");
    ASSERT_EQ(map_update_ieee1905_device_list_file(), 0);
    expect_golden(file, "client_list_controller.json");
    const std::string first = read_file(file);
    const std::string product = a2_->device_vndr_data->product_name;
    a1_->device_vndr_data->level = 7;
    set_text(a2_->device_vndr_data->product_name, sizeof a2_->device_vndr_data->product_name, "Other name");
    ASSERT_EQ(map_update_ieee1905_device_list_file(), 0);
    const std::string changed = read_file(file);
    EXPECT_NE(changed.find("{\"level\":7,"), std::string::npos);
    EXPECT_NE(changed.find("\"product_name\":\"Other name\""), std::string::npos);
    a1_->device_vndr_data->level = static_cast<uint8_t>(map_comput_hop(a1_));
    ASSERT_EQ(map_update_ieee1905_device_list_file(), 0);
    EXPECT_NE(read_file(file).find("\"product_name\":\"Other name\""), std::string::npos);
    EXPECT_EQ(read_file(file).find("{\"level\":7,"), std::string::npos);
    set_text(a2_->device_vndr_data->product_name, sizeof a2_->device_vndr_data->product_name, product.c_str());
    ASSERT_EQ(map_update_ieee1905_device_list_file(), 0);
    EXPECT_EQ(read_file(file), first);
}

}  // namespace
}  // namespace devrec
