/*
 * Checks the time zone table and the four lookups between zone names, row indexes and offset
 * texts, plus the conversion of an offset to minutes. The first test establishes the order and
 * shape of the rows, the second runs each row through the lookups in both directions, and the
 * third fixes the results for odd input and for indexes past the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "vendorcfg/vendor_internal.h"
#include "zqmap/map_trace.h"

namespace {

class VendorTz : public testing::Test {
protected:
    void SetUp() override {
        // The trace switches are global to the process, so they are cleared before each test
        // whatever ran earlier.
        for (auto &m : MapTraceModules) m = 0;
    }
};

TEST_F(VendorTz, TableInvariants) {
    std::set<std::string> offsets;
    std::string last = "-12:00";
    for (int i = 0; i < kZoneRows; ++i) {
        ASSERT_TRUE(zone_name(i, 0)[0]) << "row " << i << " has no name";
        // Names must fill a row from the left: once a slot is empty, the later ones must be too.
        // Loops that stop at the first empty slot would otherwise miss names.
        bool ended = false;
        for (int s = 0; s < kZoneNames; ++s) {
            size_t n = std::strlen(zone_name(i, s));
            EXPECT_LE(n, 26u);
            if (!n) ended = true;
            else EXPECT_FALSE(ended) << "row " << i << " has a gap";
        }
        std::string off = local_timezone_tbl[i];
        offsets.insert(off);
        // Row 47 is the one without an offset. Skipping it leaves last alone, so row 48 is
        // compared with row 46.
        if (i == 47) {
            EXPECT_EQ(off, "");
            continue;
        }
        ASSERT_EQ(off.size(), 6u) << i;
        // Compared in minutes because text order differs: "-10:00" sorts before "-12:00", yet -600
        // is greater than -720. Equal neighbours are allowed, since several rows share an offset.
        EXPECT_GE(local_timezone_to_value(off.c_str()), local_timezone_to_value(last.c_str())) << "row " << i;
        last = off;
    }
    EXPECT_EQ(offsets.size(), 40u);  // 39 offsets and the empty one
    EXPECT_STREQ(local_timezone_tbl[0], "-12:00");
    EXPECT_STREQ(local_timezone_tbl[143], "+14:00");
}

TEST_F(VendorTz, EveryRowAndNameConvertsBothWays) {
    for (int i = 0; i < kZoneRows; ++i) {
        for (int s = 0; s < kZoneNames && zone_name(i, s)[0]; ++s)
            EXPECT_EQ(zq_timezone_to_index(zone_name(i, s)), i) << zone_name(i, s);
        // Only a row's first name comes back, so other names do not survive the round trip:
        // "Europe/London" gives 49, and 49 gives "Europe/Dublin".
        EXPECT_STREQ(index_to_zq_timezone(i), zone_name(i, 0));
        EXPECT_STREQ(index_to_local_timezone(i), local_timezone_tbl[i]);
        if (i == 47) continue;
        // An offset selects the first row that has it.
        int first = local_timezone_to_index(local_timezone_tbl[i]);
        ASSERT_GE(first, 0);
        EXPECT_LE(first, i);
        EXPECT_STREQ(local_timezone_tbl[first], local_timezone_tbl[i]);
        for (int k = 0; k < first; ++k) EXPECT_STRNE(local_timezone_tbl[k], local_timezone_tbl[i]);
    }
}

TEST_F(VendorTz, EdgeCases) {
    // Index and minutes are judged separately: "+5:30" is 5 * 60 + 30 = 330 minutes but matches no
    // row's text. -32768 marks text that is no valid offset, a value no real offset can have.
    struct Case {
        const char *text;
        int index;
        int minutes;
    } cases[] = {
        {"-12:00", 0, -720},   {"+14:00", 143, 840},   {"+14:01", -1, -32768}, {"-12:01", -1, -32768},
        {"+23:59", -1, -32768}, {"+00:00", 48, 0},     {"-00:00", -1, 0},      {"", -1, -32768},
        {"+05:30", 91, 330},   {"+05:30x", 91, 330},   {"+5:30", -1, 330},     {"-10:00", 2, -600},
        {"+01:00", 51, 60},    {"+08:00", 106, 480},   {"05:30", -1, -32768},  {"+-5:30", -1, -32768},
        {"+05:60", -1, -32768}, {"+05", -1, -32768},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(local_timezone_to_index(c.text), c.index) << c.text;
        EXPECT_EQ(local_timezone_to_value(c.text), c.minutes) << c.text;
    }
    EXPECT_EQ(zq_timezone_to_index("Europe/London"), 49);
    EXPECT_EQ(zq_timezone_to_index("Europe/Lisbon"), 49);
    EXPECT_STREQ(index_to_zq_timezone(49), "Europe/Dublin");
    EXPECT_EQ(zq_timezone_to_index("Hongkong"), 107);
    EXPECT_STREQ(index_to_zq_timezone(107), "Asia/Chongqing");
    EXPECT_EQ(zq_timezone_to_index("Mars/Olympus"), -1);
    // An empty name must not match an unfilled slot (row 0's second one).
    EXPECT_EQ(zq_timezone_to_index(""), -1);
    // 144 is the first index past the table, and the cast turns a failed lookup's -1 into the
    // largest index. Both get the default instead of reading outside the table.
    for (uint32_t i : {144u, 1000u, static_cast<uint32_t>(-1)}) {
        EXPECT_STREQ(index_to_local_timezone(i), "+00:00");
        EXPECT_STREQ(index_to_zq_timezone(i), "Europe/Dublin");
    }
}

}  // namespace
