/*
 * Checks the per-module trace levels and the log lines they gate: a line prints when its threshold
 * is not above the module's level. Index 13 addresses all modules at once. Levels are process-wide
 * and outlive a test, so each test first sets those it relies on.
 */
#include <gtest/gtest.h>

#include "core/map_log.h"
#include "zqmap/map_trace.h"

namespace {

std::string logged(int module, int threshold) {
    testing::internal::CaptureStdout();
    MAP_LOG(module, threshold, "line\n");
    return testing::internal::GetCapturedStdout();
}

TEST(Trace, LevelsBeforeAndAfterInit) {
    MapTraceSet(13, 0);
    EXPECT_EQ(logged(4, 1), "");
    EXPECT_NE(logged(4, 0), "");
    MapTraceInit();
    for (int m = 0; m < MAP_TRACE_MODULE_NUM; ++m) EXPECT_EQ(MapTraceGet(m), 1);
}

TEST(Trace, SetAllGetOutOfRange) {
    MapTraceSet(13, 4);
    EXPECT_EQ(MapTraceGet(0), 4);
    EXPECT_EQ(MapTraceGet(12), 4);
    EXPECT_EQ(MapTraceGet(40), 0);
    EXPECT_EQ(MapTraceGet(-1), 0);
    // A write to a module out of range is dropped and leaves the others as they were.
    MapTraceSet(-1, 9);
    EXPECT_EQ(MapTraceGet(0), 4);
}

TEST(Trace, ThresholdZeroAndNegativeLevel) {
    MapTraceSet(7, 0);
    EXPECT_EQ(logged(7, 1), "");
    EXPECT_NE(logged(7, 0), "");
    MapTraceSet(7, -1);
    EXPECT_EQ(MapTraceGet(7), -1);
    EXPECT_EQ(logged(7, 0), "");
}

TEST(Trace, PrefixShape) {
    MapTraceSet(4, 3);
    std::string out = logged(4, 3);
    // The prefix carries the name of the function that contains the macro, so renaming the helper
    // breaks this text.
    std::string want = std::string(g_map_process_name) + ">>[logged,";
    EXPECT_EQ(out.rfind(want, 0), 0u) << out;
    EXPECT_NE(out.find("] line\n"), std::string::npos);
}

}  // namespace
