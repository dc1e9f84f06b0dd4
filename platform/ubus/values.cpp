// Request values, policies and the bus's reply builder, all over json-c.
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <vector>

#include "wire.h"
#include "zqubus.h"

namespace zqubus {
namespace {

json_object *J(const Value *v) { return reinterpret_cast<json_object *>(const_cast<Value *>(v)); }
const Value *V(json_object *o) { return reinterpret_cast<const Value *>(o); }

Type type_of(json_object *o) {
    switch (json_object_get_type(o)) {
    case json_type_string: return Type::String;
    case json_type_boolean: return Type::Bool;
    case json_type_double: return Type::Double;
    case json_type_object: return Type::Table;
    case json_type_array: return Type::Array;
    case json_type_int: {
        int64_t n = json_object_get_int64(o);
        // What fits 32 bits signed travels as int32, as the router's command line sends it.
        return n >= INT32_MIN && n <= INT32_MAX ? Type::Int32 : Type::Int64;
    }
    default: return Type::Unspec;
    }
}

}  // namespace

const char *type_name(Type t) {
    switch (t) {
    case Type::Array: return "array";
    case Type::Table: return "table";
    case Type::String: return "string";
    case Type::Int64: return "int64";
    case Type::Int32: return "int32";
    case Type::Int16: return "int16";
    case Type::Bool: return "boolean";
    case Type::Double: return "double";
    default: return "unknown";
    }
}

const char *strerror(int status) {
    static const char *const kTexts[] = {
        "Success",           "Invalid command",  "Invalid argument",         "Method not found",
        "Not found",         "No response",      "Permission denied",        "Request timed out",
        "Operation not supported", "Unknown error", "Connection failed"};
    if (status < 0 || status >= static_cast<int>(sizeof kTexts / sizeof kTexts[0]))
        return "Unknown error";
    return kTexts[status];
}

int parse(std::span<const Policy> policy, const Value *msg, std::span<const Value *> tb) {
    if (tb.size() < policy.size()) return -1;
    for (size_t i = 0; i < policy.size(); ++i) tb[i] = nullptr;
    json_object *o = J(msg);
    if (!o || !json_object_is_type(o, json_type_object)) return -1;
    for (size_t i = 0; i < policy.size(); ++i) {
        json_object *v = nullptr;
        if (!policy[i].name || !json_object_object_get_ex(o, policy[i].name, &v) || !v) continue;
        Type t = type_of(v);
        if (t == Type::Unspec) continue;
        if (policy[i].type == Type::Unspec || policy[i].type == t) tb[i] = V(v);
    }
    return 0;
}

const char *get_string(const Value *v) {
    json_object *o = J(v);
    return o && json_object_is_type(o, json_type_string) ? json_object_get_string(o) : "";
}

uint32_t get_u32(const Value *v) {
    json_object *o = J(v);
    if (!o || !json_object_is_type(o, json_type_int)) return 0;
    return static_cast<uint32_t>(json_object_get_int64(o));
}

std::string to_json(const Value *v) { return v ? wire::text(J(v)) : "null"; }

Message::Message(std::string_view json) : value_(V(wire::parse(json).release())) {}
Message::~Message() { json_object_put(J(value_)); }

// ---- reply builder ----

struct BlobBuf::Impl {
    wire::Json root;
    std::vector<json_object *> open;  // innermost last; root first

    void reset() {
        root.reset(json_object_new_object());
        open.assign(1, root.get());
    }
    int add(const char *name, json_object *v) {
        if (!v) return -1;
        json_object *top = open.back();
        if (json_object_is_type(top, json_type_array)) return json_object_array_add(top, v);
        return json_object_object_add(top, name ? name : "", v);
    }
    void *open_container(const char *name, json_object *c) {
        if (!c || add(name, c) != 0) return nullptr;
        open.push_back(c);
        return c;
    }
    void close(void *cookie) {
        // Closing an outer container closes what is still open inside it.
        for (size_t i = open.size(); i > 1; --i) {
            if (open[i - 1] == cookie) {
                open.resize(i - 1);
                return;
            }
        }
    }
};

BlobBuf::BlobBuf() : impl_(new Impl) { impl_->reset(); }
BlobBuf::~BlobBuf() { delete impl_; }
void BlobBuf::init() { impl_->reset(); }
void *BlobBuf::open_table(const char *name) { return impl_->open_container(name, json_object_new_object()); }
void BlobBuf::close_table(void *cookie) { impl_->close(cookie); }
void *BlobBuf::open_array(const char *name) { return impl_->open_container(name, json_object_new_array()); }
void BlobBuf::close_array(void *cookie) { impl_->close(cookie); }
int BlobBuf::add_u32(const char *name, uint32_t value) {
    return impl_->add(name, json_object_new_int(static_cast<int32_t>(value)));
}
int BlobBuf::add_u16(const char *name, uint16_t value) {
    return impl_->add(name, json_object_new_int(static_cast<int16_t>(value)));
}
int BlobBuf::add_string(const char *name, const char *value) {
    return impl_->add(name, json_object_new_string(value ? value : ""));
}
int BlobBuf::add_bool(const char *name, bool value) {
    return impl_->add(name, json_object_new_boolean(value));
}
bool BlobBuf::add_json_from_string(const char *json) {
    if (!json) return false;
    wire::Json o = wire::parse(json);
    if (!o || !json_object_is_type(o.get(), json_type_object)) return false;
    json_object_object_foreach(o.get(), key, val) impl_->add(key, json_object_get(val));
    return true;
}
std::string BlobBuf::json() const { return wire::text(impl_->root.get()); }

// ---- printing ----
namespace {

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
    if (!o) return json + "\n";
    std::string out;
    print(o.get(), 0, out);
    return out + "\n";
}

}  // namespace zqubus
