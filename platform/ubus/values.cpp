// Status texts, policy type names, messages made from JSON, and the command line's printing.
#include <cinttypes>
#include <cstdio>

#include "blob_json.h"
#include "libubox/blobmsg_json.h"
#include "wire.h"
#include "zqubus.h"

// The code itself is the index, so the order of the texts is the numbering of the statuses.
// Fourteen texts cover 0 to 13; -1 or 14 falls outside and gives "Unknown error", the same text as
// entry 9.
extern "C" const char *ubus_strerror(int error) {
    static const char *const kTexts[] = {
        "Success",           "Invalid command",  "Invalid argument",         "Method not found",
        "Not found",         "No response",      "Permission denied",        "Request timed out",
        "Operation not supported", "Unknown error", "Connection failed", "Out of memory",
        "Parsing message data failed", "System error"};
    if (error < 0 || error >= static_cast<int>(sizeof kTexts / sizeof kTexts[0])) return "Unknown error";
    return kTexts[error];
}

namespace zqubus {

const char *type_name(int t) {
    switch (t) {
    case BLOBMSG_TYPE_ARRAY: return "array";
    case BLOBMSG_TYPE_TABLE: return "table";
    case BLOBMSG_TYPE_STRING: return "string";
    case BLOBMSG_TYPE_INT64: return "int64";
    case BLOBMSG_TYPE_INT32: return "int32";
    case BLOBMSG_TYPE_INT16: return "int16";
    case BLOBMSG_TYPE_INT8: return "boolean";
    case BLOBMSG_TYPE_DOUBLE: return "double";
    default: return "unknown";
    }
}

Message::Message(std::string_view json) {
    wire::Json o = wire::parse(json);
    // json-c represents the JSON value null as a null pointer, so the text null leaves the message
    // invalid just as a parse failure does.
    if (!o || blob_buf_init(&buf_, 0) != 0) return;
    valid_ = true;
    // A value that is not an object, such as [1], adds nothing and leaves a valid, empty message.
    // When the conversion fails, the second init drops fields already written, so no half-built
    // message is kept.
    if (json_object_is_type(o.get(), json_type_object) && !blobmsg_add_object(&buf_, o.get()))
        blob_buf_init(&buf_, 0);
}
Message::~Message() { blob_buf_free(&buf_); }

std::string to_json(const blob_attr *msg) {
    wire::Json o(json_of(msg));
    return o ? wire::text(o.get()) : "null";
}

// ---- printing ----
namespace {

// The caller has already written the padding before this value, so depth sets the indent of the
// closing bracket and members get one tab more. For {"a":[1]} at depth 0, "a" follows one tab, 1
// follows two, and the array's closing bracket follows one.
void print(json_object *o, int depth, std::string &out) {
    const std::string pad(static_cast<size_t>(depth + 1), '\t');
    const std::string end_pad(static_cast<size_t>(depth), '\t');
    char num[32];
    switch (json_object_get_type(o)) {
    case json_type_object: {
        if (json_object_object_length(o) == 0) {
            out += "{\n" + end_pad + "}";
            break;
        }
        out += "{\n";
        bool first = true;
        json_object_object_foreach(o, key, val) {
            if (!first) out += ",\n";
            first = false;
            // Passing the key through a JSON string gives it its quotes and escapes.
            wire::Json k(json_object_new_string(key));
            out += pad + wire::text(k.get()) + ": ";
            print(val, depth + 1, out);
        }
        out += "\n" + end_pad + "}";
        break;
    }
    case json_type_array: {
        size_t n = json_object_array_length(o);
        if (n == 0) {
            out += "[\n" + end_pad + "]";
            break;
        }
        out += "[\n";
        for (size_t i = 0; i < n; ++i) {
            if (i) out += ",\n";
            out += pad;
            print(json_object_array_get_idx(o, i), depth + 1, out);
        }
        out += "\n" + end_pad + "]";
        break;
    }
    case json_type_int:
        std::snprintf(num, sizeof num, "%" PRId64, json_object_get_int64(o));
        out += num;
        break;
    case json_type_null: out += "null"; break;
    default: out += wire::text(o); break;
    }
}

}  // namespace

std::string format_reply(const std::string &json) {
    wire::Json o = wire::parse(json);
    // Text that does not parse goes out unchanged apart from the newline; a bare null takes this
    // path too.
    if (!o) return json + "\n";
    std::string out;
    print(o.get(), 0, out);
    return out + "\n";
}

}  // namespace zqubus
