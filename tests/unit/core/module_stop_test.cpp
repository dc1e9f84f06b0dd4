// The module's stop (core/module_stop.h): what the subsystems keep at file scope goes, so a
// start after it begins as the first one did. Between tests the host drops its timer queue:
// a handle the module still kept would never fire again, and a new rebuild would wait for it.
#include <algorithm>

#include "core/module_stop.h"
#include "support/manual_clock.h"
#include "unit/core/devrec_env.h"
#include "zqcomp/zqcomp_internal.h"
#include "zqmap/map_preconfig.h"
#include "zqmap/zq_vendor.h"
#include "zqmap/zqcomp.h"
#include "zqvdmp/zqvdmp_internal.h"

namespace devrec {
namespace {

using namespace zqhost::dm;

class ModuleStop : public DevrecTest {
protected:
    void SetUp() override {
        DevrecTest::SetUp();
        std::strncpy(g_map_info.role, "controller", sizeof g_map_info.role - 1);
    }
    void TearDown() override {
        map_module_stop();
        DevrecTest::TearDown();
    }
    // A controller with one agent, both with their records: their joins ask for a rebuild
    // of the client list at the next loop turn.
    void mesh() {
        i5_dm_device_t *c = create_self(mac(0, 1), I5_ROLE_CONTROLLER);
        i5_dm_device_t *a = add_device(mac(0, 2), I5_ROLE_AGENT, c);
        ASSERT_EQ(map_device_init(c), 0);
        ASSERT_EQ(map_device_init(a), 0);
    }
    // Pending timers other than the transport's tick, which lives for the process.
    std::vector<i5_timer_t *> pending() const {
        std::vector<i5_timer_t *> out;
        for (const auto &p : clock.pending())
            if (p.handle != zqvdmp_timer) out.push_back(p.handle);
        return out;
    }
    zqtest::ManualClock clock;
};

TEST_F(ModuleStop, LeavesNothingPendingAndAStartBeginsAnew) {
    mesh();
    ASSERT_EQ(map_start_pre_config(), 0);  // the controller's answering window
    ASSERT_EQ(zqc::zqcomp_factory_reset_timer_add(), 1);
    ASSERT_EQ(zqc::zqcomp_reboot_timer_add(), 1);
    ASSERT_EQ(zqc::zqcomp_upgrade_timer_add(), 1);
    // rebuild, window, reset, reboot, upgrade
    EXPECT_EQ(pending().size(), 5u);

    map_module_stop();
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(reset_timer, nullptr);
    EXPECT_EQ(reboot_timer, nullptr);
    EXPECT_EQ(zqc::upgrade_timer, nullptr);
    EXPECT_EQ(zq_vendor_reset_timer, nullptr);
    EXPECT_EQ(zqvdmp_held_count(), 0u);
    EXPECT_FALSE(fs::exists(tmp("easymesh_client_list")));  // the stopped rebuild never ran
    map_module_stop();  // a second stop has nothing left to do

    // As between two tests: the host forgets its queue, its devices and its clock.
    free_all_records();
    zqhost::manual::reset();

    // The start again: the joins ask for a rebuild of their own, which the next turn writes.
    mesh();
    ASSERT_EQ(map_start_pre_config(), 0);
    EXPECT_EQ(pending().size(), 2u);  // rebuild and window
    clock.advance(0);
    const std::string text = read_file(tmp("easymesh_client_list"));
    EXPECT_NE(text.find("02-00-00-00-00-02"), std::string::npos) << text;
    EXPECT_EQ(pending().size(), 1u);  // the window stays open
    ASSERT_EQ(map_stop_pre_config(), 0);
    EXPECT_TRUE(pending().empty());
}

// The vendor configuration's delayed factory reset goes too: it never runs after the stop.
TEST_F(ModuleStop, VendorResetDelayGoes) {
    zq_vendor_reset_timer = i5TimerNew(3000, [](void *) { ADD_FAILURE() << "the reset ran after the stop"; }, nullptr);
    ASSERT_NE(zq_vendor_reset_timer, nullptr);
    map_module_stop();
    EXPECT_EQ(zq_vendor_reset_timer, nullptr);
    EXPECT_TRUE(pending().empty());
    clock.advance(10000);
}

}  // namespace
}  // namespace devrec
