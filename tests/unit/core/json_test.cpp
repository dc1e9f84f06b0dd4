/*
 * Checks the cJSON additions: type codes, cached compact text, int8 arrays and the release hook.
 * Printing an item stores the text with that item, and deleting the item releases it, so the tests
 * follow a count of cached texts and, under AddressSanitizer, whether the memory itself is gone.
 * The fixture calls cJSON_Init first, because the release depends on hooks it installs. The last
 * test avoids the fixture and runs in its own process to see what happens when those hooks are
 * absent.
 */
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstdlib>
#include <string>

#include "core/json_internal.h"
#include "zqmap/map_json.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// AddressSanitizer poisons freed memory, so a released pointer can be tested without being read.
#define EXPECT_RELEASED(p) do { EXPECT_TRUE(__asan_address_is_poisoned(p)); } while (0)
#define EXPECT_LIVE(p) do { EXPECT_FALSE(__asan_address_is_poisoned(p)); } while (0)
#else
// Without the sanitizer these checks test nothing; the argument is still used, which avoids unused
// variable warnings.
#define EXPECT_RELEASED(p) (void)(p)
#define EXPECT_LIVE(p) (void)(p)
#endif

namespace {

class Json : public testing::Test {
protected:
    void SetUp() override {
        cJSON_Init();
        // Tests look at the growth since this point, so texts cached earlier do not disturb their
        // counts.
        base = zq::json_cached_texts();
    }
    size_t cached() const { return zq::json_cached_texts() - base; }
    size_t base = 0;
};

TEST_F(Json, TypeCodes) {
    struct Case {
        cJSON *item;
        int code;
    };
    for (const Case &c : {Case{cJSON_CreateFalse(), 0}, Case{cJSON_CreateTrue(), 1},
                          Case{cJSON_CreateNull(), 2}, Case{cJSON_CreateNumber(3), 3},
                          Case{cJSON_CreateString("s"), 4}, Case{cJSON_CreateArray(), 5},
                          Case{cJSON_CreateObject(), 6}, Case{cJSON_CreateRaw("[1]"), -1}}) {
        ASSERT_NE(c.item, nullptr);
        EXPECT_EQ(cJSON_GetJsonObjType(c.item), c.code);
        cJSON_Delete(c.item);
    }
    // a reference keeps the code of its target
    cJSON *target = cJSON_CreateArray();
    cJSON *ref = cJSON_CreateArrayReference(target);
    EXPECT_EQ(cJSON_GetJsonObjType(ref), 5);
    // Deleting a reference leaves its target alone, so both need their own delete.
    cJSON_Delete(ref);
    cJSON_Delete(target);
    EXPECT_EQ(cJSON_GetJsonObjType(nullptr), -1);
}

TEST_F(Json, CompactTextFreshOnEveryCall) {
    cJSON *obj = cJSON_CreateObject();
    cJSON_AddNumberToObject(obj, "a", 1);
    const char *first = cJSON_GetJsonObjString(obj);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "{\"a\":1}");
    EXPECT_EQ(cached(), 1u);
    cJSON_AddStringToObject(obj, "b", "x y");
    // The item has changed, so it is printed again. The new text takes the place of the old one,
    // which is why the count stays at 1 and the first pointer may no longer be used.
    const char *second = cJSON_GetJsonObjString(obj);
    EXPECT_STREQ(second, "{\"a\":1,\"b\":\"x y\"}");
    EXPECT_EQ(cached(), 1u);
    // The allocator may hand out the same address again; the old pointer would then be live.
    if (second != first) EXPECT_RELEASED(first);
    cJSON_Delete(obj);
    EXPECT_EQ(cached(), 0u);
    EXPECT_RELEASED(second);
}

TEST_F(Json, StringItemGivesItsOwnText) {
    cJSON *s = cJSON_CreateString("plain");
    // A string item returns its valuestring itself, with no quotes and no cache entry, so the
    // pointer lasts only as long as that string.
    EXPECT_EQ(cJSON_GetJsonObjString(s), s->valuestring);
    EXPECT_EQ(cached(), 0u);
    cJSON *n = cJSON_CreateNumber(-5);
    EXPECT_STREQ(cJSON_GetJsonObjString(n), "-5");
    EXPECT_EQ(cJSON_GetJsonObjString(nullptr), nullptr);
    cJSON_Delete(s);
    cJSON_Delete(n);
    EXPECT_EQ(cached(), 0u);
}

TEST_F(Json, DeletingAParentReleasesTheTextsOfItsChildren) {
    cJSON *root = cJSON_CreateObject();
    cJSON *child = cJSON_AddObjectToObject(root, "c");
    cJSON_AddTrueToObject(child, "t");
    const char *inner = cJSON_GetJsonObjString(child);
    const char *outer = cJSON_GetJsonObjString(root);
    EXPECT_STREQ(inner, "{\"t\":true}");
    EXPECT_STREQ(outer, "{\"c\":{\"t\":true}}");
    EXPECT_EQ(cached(), 2u);
    // The delete goes down through the children, so the text cached for the child is released
    // along with the one of the root.
    cJSON_Delete(root);
    EXPECT_EQ(cached(), 0u);
    EXPECT_RELEASED(inner);
    EXPECT_RELEASED(outer);
}

TEST_F(Json, DeletingAReferenceReleasesNothingOfItsTarget) {
    cJSON *target = cJSON_CreateObject();
    cJSON_AddNumberToObject(target, "n", 7);
    const char *text = cJSON_GetJsonObjString(target);

    cJSON *holder = cJSON_CreateObject();
    cJSON_AddItemReferenceToObject(holder, "r", target);
    cJSON *ref = cJSON_GetObjectItem(holder, "r");
    const char *ref_text = cJSON_GetJsonObjString(ref);  // the reference's own cache
    EXPECT_STREQ(ref_text, "{\"n\":7}");
    EXPECT_NE(ref_text, text);
    EXPECT_EQ(cached(), 2u);
    // The reference item goes with its holder, taking its own text along, but the children it
    // shares with the target stay. The count drops from 2 to 1.
    cJSON_Delete(holder);
    EXPECT_EQ(cached(), 1u);
    EXPECT_RELEASED(ref_text);
    EXPECT_LIVE(text);
    EXPECT_STREQ(text, "{\"n\":7}");
    EXPECT_EQ(cJSON_GetObjectItem(target, "n")->valueint, 7);

    // a stand-alone reference, never printed
    cJSON_Delete(cJSON_CreateObjectReference(target));
    EXPECT_EQ(cached(), 1u);
    EXPECT_STREQ(text, "{\"n\":7}");

    cJSON_Delete(target);
    EXPECT_EQ(cached(), 0u);
    EXPECT_RELEASED(text);
}

TEST_F(Json, Int8Array) {
    // The values must be read as signed: the byte 0xFF prints as -1, not 255.
    const int8_t values[] = {static_cast<int8_t>(0xFF), 0x7F, 0, -128};
    cJSON *array = cJSON_CreateInt8Array(values, 4);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(cJSON_GetArraySize(array), 4);
    EXPECT_STREQ(cJSON_GetJsonObjString(array), "[-1,127,0,-128]");
    cJSON_Delete(array);

    // A count of zero gives an empty array, whereas a null pointer or a negative count gives no
    // item at all.
    cJSON *empty = cJSON_CreateInt8Array(values, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(cJSON_GetArraySize(empty), 0);
    cJSON_Delete(empty);
    EXPECT_EQ(cJSON_CreateInt8Array(nullptr, 2), nullptr);
    EXPECT_EQ(cJSON_CreateInt8Array(values, -1), nullptr);
    EXPECT_EQ(cached(), 0u);
}

TEST_F(Json, FreeHookReleasesPlainMemory) {
    cJsonFree(nullptr);
    // Memory straight from malloc, not from cJSON, must be accepted by the hook too.
    void *p = std::malloc(16);
    cJsonFree(p);
    EXPECT_RELEASED(p);
}

int g_host_frees = 0;
void host_free(void *p) {
    ++g_host_frees;
    std::free(p);
}

// Deletes an item whose text was printed under the host's own hooks: 0 when the host's
// release ran, so nothing replaced the hooks.
[[noreturn]] void print_and_delete_under_host_hooks() {
    cJSON_Hooks hooks{std::malloc, host_free};
    cJSON_InitHooks(&hooks);
    cJSON *o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "a", 1);
    const bool printed = cJSON_GetJsonObjString(o) != nullptr;
    // Reset after printing, so that only releases made by the delete below are counted.
    g_host_frees = 0;
    cJSON_Delete(o);
    // The exit status is the only result the parent process sees: 0 needs both a printed text and
    // at least one call of host_free.
    std::exit(printed && g_host_frees > 0 ? 0 : 1);
}

// The host's own cJSON hooks stay in force: printing a cached text installs nothing.
// Run in a fresh process, so that no earlier cJSON_Init of this binary counts.
TEST(JsonHooks, OnlyCJsonInitInstallsThem) {
    // The threadsafe style starts the test binary anew for the child instead of only forking, so
    // hooks set by earlier tests are not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(print_and_delete_under_host_hooks(), testing::ExitedWithCode(0), "");
}

}  // namespace
