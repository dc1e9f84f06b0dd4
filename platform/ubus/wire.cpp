/*
 * Frames JSON messages as newline-ended lines on a Unix stream socket and reads their members. An
 * object becomes compact text and is written as one line; on the way in, complete lines are cut
 * from the front of a buffer and can then be parsed. That buffer belongs to the caller and keeps
 * the unfinished tail between calls.
 */
#include "wire.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace zqubus::wire {

Json parse(std::string_view text) {
    json_tokener *tok = json_tokener_new();
    if (!tok) return nullptr;
    json_object *o = json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size()));
    // Trailing bytes after the value are not one message.
    bool whole = json_tokener_get_error(tok) == json_tokener_success &&
                 json_tokener_get_parse_end(tok) == text.size();
    json_tokener_free(tok);
    if (!whole) {
        json_object_put(o);
        return nullptr;
    }
    return Json(o);
}

std::string text(json_object *o) {
    return json_object_to_json_string_ext(o, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

bool write_line(int fd, const std::string &line) {
    std::string out = line + "\n";
    size_t off = 0;
    while (off < out.size()) {
        // A send may take just part of the data, so off advances by what was accepted.
        // MSG_NOSIGNAL turns a closed peer into an error return, where SIGPIPE could end the
        // process.
        ssize_t n = send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        off += static_cast<size_t>(n);
    }
    return true;
}

bool take_line(std::string &buf, std::string &out) {
    size_t nl = buf.find('\n');
    if (nl == std::string::npos) {
        // False means either that more data is needed or that the unfinished line is too long; the
        // second case empties buf. A tail of 1048576 bytes is still kept, one byte more is
        // dropped.
        if (buf.size() > kMaxLine) buf.clear();
        return false;
    }
    out.assign(buf, 0, nl);
    buf.erase(0, nl + 1);
    return true;
}

const char *str(json_object *o, const char *key) {
    json_object *v = member(o, key);
    return v && json_object_is_type(v, json_type_string) ? json_object_get_string(v) : nullptr;
}

int64_t num(json_object *o, const char *key, int64_t fallback) {
    json_object *v = member(o, key);
    return v && json_object_is_type(v, json_type_int) ? json_object_get_int64(v) : fallback;
}

json_object *member(json_object *o, const char *key) {
    json_object *v = nullptr;
    if (!o || !json_object_is_type(o, json_type_object)) return nullptr;
    return json_object_object_get_ex(o, key, &v) ? v : nullptr;
}

int connect_unix(const std::string &path) {
    sockaddr_un addr{};
    // The copy below includes the terminating zero, so a path as long as sun_path itself has no
    // room and is refused.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace zqubus::wire
