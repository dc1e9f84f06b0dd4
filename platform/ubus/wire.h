// Inside the bus: one JSON object per line on a stream socket.
#pragma once

#include <json-c/json.h>

#include <memory>
#include <string>
#include <string_view>

namespace zqubus::wire {

struct JsonPut {
    void operator()(json_object *o) const { json_object_put(o); }
};
using Json = std::unique_ptr<json_object, JsonPut>;

// A line longer than this ends the connection: no peer needs it.
inline constexpr size_t kMaxLine = 1 << 20;

Json parse(std::string_view text);
// Compact text, slashes left alone.
std::string text(json_object *o);
// The whole line with its newline; false when the peer is gone.
bool write_line(int fd, const std::string &line);
// Moves each complete line of buf to out (without the newline); false past kMaxLine.
bool take_line(std::string &buf, std::string &out);

// Member access that tolerates absent and mistyped members.
const char *str(json_object *o, const char *key);
int64_t num(json_object *o, const char *key, int64_t fallback);
json_object *member(json_object *o, const char *key);

// Connects a stream socket to a path; -1 when nothing listens there.
int connect_unix(const std::string &path);

}  // namespace zqubus::wire
