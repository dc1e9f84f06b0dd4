// blobmsg to and from json-c values: what the module's JSON texts become, and what the
// bus's wire carries.
#include <json-c/json.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "blob_json.h"
#include "libubox/blobmsg_json.h"

namespace zqubus {
namespace {

// Converts both ways between blobmsg attributes and json-c values by recursion: value_of and
// members walk a message into JSON, while blobmsg_add_json_element works with add_array and
// blobmsg_add_object to write JSON into a blob_buf. A value built from a message is a new
// reference that its parent container takes over; a value being written stays with the caller. The
// text functions wrap these walks with parsing or printing and release their temporary value
// before returning.
constexpr int kMaxDepth = 64;

json_object *value_of(const blob_attr *attr, int depth);

json_object *members(const blob_attr *first, size_t len, bool array, int depth) {
    json_object *out = array ? json_object_new_array() : json_object_new_object();
    // The container is made before the depth test, so nesting that is too deep reads as empty
    // rather than null. The outermost container has depth 0; one at depth 64 is still filled, one
    // at 65 comes back as {} or [].
    if (!out || depth > kMaxDepth) return out;
    size_t rem = len;
    blob_attr *a;
    __blob_for_each_attr(a, first, rem) {
        json_object *v = value_of(a, depth + 1);
        // Adding hands v over to the container. A null v is stored as JSON null, so an attribute
        // of unknown type keeps its place in an array.
        if (array) json_object_array_add(out, v);
        else json_object_object_add(out, blob_is_extended(a) ? blobmsg_name(a) : "", v);
    }
    return out;
}

json_object *value_of(const blob_attr *attr, int depth) {
    const void *data = blobmsg_data(attr);
    const size_t len = blobmsg_data_len(attr);
    switch (blobmsg_type(attr)) {
    case BLOBMSG_TYPE_TABLE: return members(static_cast<const blob_attr *>(data), len, false, depth);
    case BLOBMSG_TYPE_ARRAY: return members(static_cast<const blob_attr *>(data), len, true, depth);
    case BLOBMSG_TYPE_STRING:
        // Stops at the first NUL but never reads past the payload, so an unterminated string is
        // cut at len. A payload of "ab" plus NUL has len 3 and gives a text of 2.
        return json_object_new_string_len(static_cast<const char *>(data), len ? static_cast<int>(strnlen(static_cast<const char *>(data), len)) : 0);
    // A number is read only when the payload holds its full width; a shorter one becomes JSON
    // null.
    case BLOBMSG_TYPE_INT8: return len >= 1 ? json_object_new_boolean(blobmsg_get_u8(attr) != 0) : nullptr;
    case BLOBMSG_TYPE_INT16:
        // The getter is unsigned, so the cast brings the sign back: 0xFFFF becomes -1.
        return len >= 2 ? json_object_new_int(static_cast<int16_t>(blobmsg_get_u16(attr))) : nullptr;
    case BLOBMSG_TYPE_INT32:
        return len >= 4 ? json_object_new_int(static_cast<int32_t>(blobmsg_get_u32(attr))) : nullptr;
    case BLOBMSG_TYPE_INT64:
        return len >= 8 ? json_object_new_int64(static_cast<int64_t>(blobmsg_get_u64(attr))) : nullptr;
    case BLOBMSG_TYPE_DOUBLE: return len >= 8 ? json_object_new_double(blobmsg_get_double(attr)) : nullptr;
    default: return nullptr;
    }
}

bool add_array(blob_buf *b, json_object *arr) {
    const size_t n = json_object_array_length(arr);
    for (size_t i = 0; i < n; ++i)
        if (!blobmsg_add_json_element(b, nullptr, json_object_array_get_idx(arr, i))) return false;
    return true;
}

}  // namespace

json_object *json_of(const blob_attr *container) {
    if (!container) return json_object_new_object();
    if (blob_is_extended(container)) return value_of(container, 0);
    // A buffer's head: its members form an object.
    return members(static_cast<const blob_attr *>(blob_data(container)), blob_len(container), false, 0);
}

}  // namespace zqubus

extern "C" {

bool blobmsg_add_json_element(blob_buf *b, const char *name, json_object *obj) {
    switch (json_object_get_type(obj)) {
    case json_type_object: {
        void *c = blobmsg_open_table(b, name);
        if (!c) return false;
        bool ok = blobmsg_add_object(b, obj);
        // The table is closed even after a member failed, so whatever is added next does not land
        // inside it.
        blobmsg_close_table(b, c);
        return ok;
    }
    case json_type_array: {
        void *c = blobmsg_open_array(b, name);
        if (!c) return false;
        bool ok = zqubus::add_array(b, obj);
        blobmsg_close_array(b, c);
        return ok;
    }
    case json_type_string: return blobmsg_add_string(b, name, json_object_get_string(obj)) == 0;
    case json_type_boolean: return blobmsg_add_u8(b, name, json_object_get_boolean(obj) ? 1 : 0) == 0;
    case json_type_int: {
        const int64_t n = json_object_get_int64(obj);
        // What fits 32 bits signed is an int32, as the ubus command line sends it.
        if (n >= INT32_MIN && n <= INT32_MAX) return blobmsg_add_u32(b, name, static_cast<uint32_t>(n)) == 0;
        // 3000000000 is above INT32_MAX and takes this path. The unsigned casts keep the bits, and
        // value_of casts them back to signed.
        return blobmsg_add_u64(b, name, static_cast<uint64_t>(n)) == 0;
    }
    case json_type_double: return blobmsg_add_double(b, name, json_object_get_double(obj)) == 0;
    // An empty attribute of unspecified type stands for null; value_of turns it into null again
    // through its default case.
    case json_type_null: return blobmsg_add_field(b, BLOBMSG_TYPE_UNSPEC, name, nullptr, 0) == 0;
    default: return false;
    }
}

// Stops at the first member that fails and leaves the earlier ones in the buffer.
bool blobmsg_add_object(blob_buf *b, json_object *obj) {
    if (!json_object_is_type(obj, json_type_object)) return false;
    json_object_object_foreach(obj, key, val) {
        if (!blobmsg_add_json_element(b, key, val)) return false;
    }
    return true;
}

bool blobmsg_add_json_from_string(blob_buf *b, const char *str) {
    if (!str) return false;
    json_object *obj = json_tokener_parse(str);
    if (!obj) return false;
    // Text such as [1] parses but is refused, because only an object has the names a message
    // needs.
    bool ok = json_object_is_type(obj, json_type_object) && blobmsg_add_object(b, obj);
    json_object_put(obj);
    return ok;
}

char *blobmsg_format_json_indent(blob_attr *attr, bool list, int indent) {
    if (!attr) return nullptr;
    json_object *v = nullptr;
    if (list) {
        v = zqubus::json_of(attr);
    } else {
        v = json_object_new_object();
        if (v) json_object_object_add(v, blob_is_extended(attr) ? blobmsg_name(attr) : "", zqubus::value_of(attr, 0));
    }
    if (!v) return nullptr;
    // Only the sign of indent counts: any value from 0 up gives tab-indented lines, a negative one
    // gives a single line.
    const int flags = JSON_C_TO_STRING_NOSLASHESCAPE | (indent >= 0 ? JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_PRETTY_TAB : JSON_C_TO_STRING_PLAIN);
    const char *text = json_object_to_json_string_ext(v, flags);
    // The text belongs to v and goes away with it, so the caller gets a copy to release with free.
    char *out = text ? strdup(text) : nullptr;
    json_object_put(v);
    return out;
}

}  // extern "C"
