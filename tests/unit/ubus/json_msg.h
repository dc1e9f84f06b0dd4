// Messages made from JSON text with libubox's blobmsg_json, as `ubus call` makes them, and
// messages as compact JSON text.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include <json-c/json.h>

extern "C" {
#include <libubox/blobmsg_json.h>
}

namespace zqtest {

// An object's members become the message's attributes; any other JSON gives an empty
// message, text that is not JSON none at all.
class Message {
public:
    explicit Message(std::string_view json) {
        blob_buf_init(&buf_, 0);
        const std::string text(json);
        valid_ = blobmsg_add_json_from_string(&buf_, text.c_str());
        if (!valid_) {
            json_object *o = json_tokener_parse(text.c_str());
            valid_ = o != nullptr;
            json_object_put(o);
            blob_buf_init(&buf_, 0);
        }
    }
    ~Message() { blob_buf_free(&buf_); }
    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;
    blob_attr *get() const { return valid_ ? buf_.head : nullptr; }

private:
    blob_buf buf_{};
    bool valid_ = false;
};

// A message (a buffer's head, or a table or array attribute) as compact JSON text.
inline std::string to_json(const blob_attr *msg) {
    if (!msg) return "";
    char *text = blobmsg_format_json(const_cast<blob_attr *>(msg), true);
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

}  // namespace zqtest
