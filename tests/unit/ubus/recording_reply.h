// A reply port for the method tests: what each sent reply carried, attribute by attribute
// with its blobmsg type, and as the caller reads it.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libubox/blobmsg.h>
}

#include "ubus/map_ubus.h"
#include "unit/ubus/json_msg.h"

namespace zqtest {

// "int32 ret=0", "string info=...", "table name {" ... "}", "array name [" ... "]";
// an unnamed attribute is "(none)".
inline void describe(const blob_attr *first, size_t len, std::vector<std::string> &out) {
    size_t rem = len;
    blob_attr *a;
    __blob_for_each_attr(a, first, rem) {
        std::string name = blob_is_extended(a) && *blobmsg_name(a) ? blobmsg_name(a) : "(none)";
        switch (blobmsg_type(a)) {
        case BLOBMSG_TYPE_TABLE:
            out.push_back("table " + name + " {");
            describe(static_cast<blob_attr *>(blobmsg_data(a)), blobmsg_data_len(a), out);
            out.push_back("}");
            break;
        case BLOBMSG_TYPE_ARRAY:
            out.push_back("array " + name + " [");
            describe(static_cast<blob_attr *>(blobmsg_data(a)), blobmsg_data_len(a), out);
            out.push_back("]");
            break;
        case BLOBMSG_TYPE_INT32:
            out.push_back("int32 " + name + "=" + std::to_string(static_cast<int32_t>(blobmsg_get_u32(a))));
            break;
        case BLOBMSG_TYPE_INT16: out.push_back("int16 " + name + "=" + std::to_string(blobmsg_get_u16(a))); break;
        case BLOBMSG_TYPE_INT8:
            out.push_back("bool " + name + "=" + (blobmsg_get_bool(a) ? "true" : "false"));
            break;
        case BLOBMSG_TYPE_STRING: out.push_back("string " + name + "=" + blobmsg_get_string(a)); break;
        default: out.push_back("type" + std::to_string(blobmsg_type(a)) + " " + name); break;
        }
    }
}

// The attributes of a message (a buffer's head).
inline std::vector<std::string> ops_of(const blob_attr *msg) {
    std::vector<std::string> out;
    if (msg) describe(static_cast<blob_attr *>(blob_data(msg)), blob_len(msg), out);
    return out;
}

class RecordingReply final : public zq::ubus::ReplyPort {
public:
    int sends = 0;
    std::vector<std::vector<std::string>> sent;  // what each send carried
    std::vector<std::string> sent_json;

    int send(ubus_context *, ubus_request_data *, blob_attr *msg) override {
        ++sends;
        sent.push_back(ops_of(msg));
        sent_json.push_back(zqtest::to_json(msg));
        return 0;
    }
    // The last reply as its caller reads it.
    std::string json() const { return sent_json.empty() ? "" : sent_json.back(); }
};

// A buffer of its own, for the component dumps.
class Buffer {
public:
    Buffer() { init(); }
    ~Buffer() { blob_buf_free(&b_); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    void init() { blob_buf_init(&b_, 0); }
    blob_buf *get() { return &b_; }
    std::vector<std::string> ops() const { return ops_of(b_.head); }
    std::string json() const { return zqtest::to_json(b_.head); }

private:
    blob_buf b_{};
};

// Installs the recorder for one scope.
class ScopedReply {
public:
    explicit ScopedReply(RecordingReply &r) { zq::ubus::set_reply_port(&r); }
    ScopedReply(const ScopedReply &) = delete;
    ScopedReply &operator=(const ScopedReply &) = delete;
    ~ScopedReply() { zq::ubus::set_reply_port(nullptr); }
};

// What one call of a handler gave its caller.
struct Outcome {
    int status = -1;
    bool replied = false;
    std::vector<std::string> reply;
    std::string json;  // the reply as its caller reads it
};

inline Outcome call_handler(ubus_handler_t h, const char *method, const char *json) {
    RecordingReply rec;
    ScopedReply scope(rec);
    zqtest::Message msg(json);
    ubus_request_data req{};
    Outcome o;
    o.status = h(nullptr, &zq::ubus::map_object(), &req, method, msg.get());
    o.replied = rec.sends > 0;
    if (o.replied) o.reply = rec.sent.back();
    if (o.replied) o.json = rec.json();
    return o;
}

}  // namespace zqtest
