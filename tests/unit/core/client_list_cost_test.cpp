// The work of a client list rebuild, counted: reads of the JSON library's array members and
// texts (the link wraps json_object_array_get_idx and json_object_get_string for this
// binary). A device's duplicate check must not walk the clients already listed.
#include <json-c/json.h>

#include "core/json_tree.h"
#include "support/manual_clock.h"
#include "unit/core/devrec_env.h"

namespace {
uint64_t g_json_reads = 0;
}

extern "C" {
json_object *__real_json_object_array_get_idx(const json_object *obj, size_t idx);
json_object *__wrap_json_object_array_get_idx(const json_object *obj, size_t idx);
const char *__real_json_object_get_string(json_object *obj);
const char *__wrap_json_object_get_string(json_object *obj);

json_object *__wrap_json_object_array_get_idx(const json_object *obj, size_t idx) {
    ++g_json_reads;
    return __real_json_object_array_get_idx(obj, idx);
}
const char *__wrap_json_object_get_string(json_object *obj) {
    ++g_json_reads;
    return __real_json_object_get_string(obj);
}
}

namespace devrec {
namespace {

using namespace zqhost::dm;

// The host's timers on the manual clock: the rebuild that the joins scheduled runs
// before the test ends, so that no later test finds it pending.
class ClientListCost : public DevrecTest {
protected:
    void TearDown() override {
        clock.advance(0);
        DevrecTest::TearDown();
    }
    zqtest::ManualClock clock;
};

// An agent names 3000 clients on each of two BSSs, the same ones: the rebuild lists each
// once and reads fewer JSON members than there are clients (walking the listed ones for
// every client read millions).
TEST_F(ClientListCost, DuplicateCheckDoesNotWalkTheListedClients) {
    constexpr uint32_t kClients = 3000;
    configure_radio(0, "wifi0");
    i5_dm_device_t *c = create_self(mac(0, 1), I5_ROLE_CONTROLLER);
    i5_dm_device_t *a = add_device(mac(0, 2), I5_ROLE_AGENT, c);
    i5_dm_interface_t *ra0 = add_interface(a, mac(2, 2), "ra0", I5_MEDIA_TYPE_WIFI_N24, I5_BAND_2G);
    i5_dm_bss_t *home = add_bss(ra0, mac(2, 0x12), "home");
    i5_dm_bss_t *guest = add_bss(ra0, mac(2, 0x13), "guest");
    for (uint32_t i = 0; i < kClients; ++i) {
        const Mac m{0x0A, 0x00, 0x00, static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8),
                    static_cast<uint8_t>(i)};
        add_client(home, m);
        add_client(guest, m);
    }
    ASSERT_EQ(map_device_init(c), 0);
    ASSERT_EQ(map_device_init(a), 0);

    g_json_reads = 0;
    ASSERT_EQ(map_update_ieee1905_device_list_file(), 0);
    EXPECT_LT(g_json_reads, kClients);

    zq::JsonTree root(json_object_from_file(tmp("easymesh_client_list").c_str()));
    ASSERT_TRUE(root);
    json_object *list = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(root.get(), "easymesh_client_list", &list));
    ASSERT_EQ(json_object_array_length(list), 1u);
    json_object *grid = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(json_object_array_get_idx(list, 0), "StationGrid", &grid));
    EXPECT_EQ(json_object_array_length(grid), kClients);
}

}  // namespace
}  // namespace devrec
