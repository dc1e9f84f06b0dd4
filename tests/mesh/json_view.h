// Replies and status texts parsed as JSON: tests look at values, never at member order.
#pragma once

#include <json-c/json.h>

#include <memory>
#include <string>

namespace zqmesh {

struct JsonPut {
    void operator()(json_object *o) const { json_object_put(o); }
};
using Json = std::unique_ptr<json_object, JsonPut>;

// Null unless the text is one whole JSON value.
inline Json parse_json(const std::string &text) {
    json_tokener *tok = json_tokener_new();
    json_object *o = json_tokener_parse_ex(tok, text.c_str(), static_cast<int>(text.size() + 1));
    const bool whole = json_tokener_get_error(tok) == json_tokener_success;
    json_tokener_free(tok);
    if (!whole) {
        json_object_put(o);
        return nullptr;
    }
    return Json(o);
}

// The member, or null when it (or the object) is missing.
inline json_object *member(json_object *o, const char *key) {
    json_object *v = nullptr;
    return o && json_object_is_type(o, json_type_object) && json_object_object_get_ex(o, key, &v) ? v : nullptr;
}

inline std::string text_of(json_object *v) {
    return v ? json_object_to_json_string_ext(v, JSON_C_TO_STRING_PLAIN) : "(missing)";
}

// Whether the object holds every member of `want` (an object's text) with an equal value.
inline bool holds(json_object *o, const std::string &want) {
    Json w = parse_json(want);
    if (!o || !w || !json_object_is_type(w.get(), json_type_object)) return false;
    json_object_object_foreach(w.get(), key, value) {
        if (!json_object_equal(member(o, key), value)) return false;
    }
    return true;
}

// The first element of the array that holds(`want`), or null.
inline json_object *find_in(json_object *array, const std::string &want) {
    if (!array || !json_object_is_type(array, json_type_array)) return nullptr;
    for (size_t i = 0; i < json_object_array_length(array); ++i) {
        json_object *e = json_object_array_get_idx(array, i);
        if (holds(e, want)) return e;
    }
    return nullptr;
}

// Whether the text is one JSON value equal to `want`'s, member order aside.
inline bool json_equal(const std::string &text, const std::string &want) {
    Json a = parse_json(text), b = parse_json(want);
    return a && b && json_object_equal(a.get(), b.get());
}

// A host status's device entry by AL MAC, or null.
inline json_object *device_in(json_object *status, const std::string &mac) {
    return find_in(member(status, "devices"), "{\"al_mac\":\"" + mac + "\"}");
}

}  // namespace zqmesh
