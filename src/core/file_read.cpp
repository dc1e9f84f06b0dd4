#include "core/file_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>

#include "core/fd.h"
#include "core/sysroot.h"

namespace zq {
namespace {

constexpr size_t kChunk = 4096;

// Wipes and empties: a file read may hold a secret (the settings, the key pair).
void wipe(std::string *s) {
    if (!s->empty()) OPENSSL_cleanse(s->data(), s->size());
    s->clear();
}

// Room for n bytes, moving what was read so far into a new buffer and wiping the old one
// (std::string's own growth would leave a copy in freed memory).
void make_room(std::string *s, size_t used, size_t n) {
    if (n <= s->size()) return;
    std::string bigger;
    bigger.resize(n);
    if (used) std::memcpy(bigger.data(), s->data(), used);
    wipe(s);
    s->swap(bigger);
}

}  // namespace

FileRead read_file(std::string_view path, size_t max, std::string *out, const ReadSite &site,
                   const ReadOptions &opt) {
    wipe(out);
    const std::string real = opt.dir >= 0 ? std::string(path) : root_path(path);
    if (real.empty()) return FileRead::missing;
    const std::string shown = opt.dir < 0 ? shown_path(path)
                              : opt.dir_path ? shown_path(opt.dir_path) + "/" + std::string(path)
                                             : std::string(path);
    auto refuse = [&](const char *why, FileRead result = FileRead::refused) {
        wipe(out);
        MAP_LOG_AT(site.mod, 1, site.func, site.line, "%.*s: %s: taken as missing\n", MAP_LOG_TEXT(shown.c_str()),
                   why);
        return result;
    };
    const int at = opt.dir >= 0 ? opt.dir : AT_FDCWD;

    Fd fd(::openat(at, real.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int e = errno;
        if (e == ENOENT) return FileRead::missing;
        // O_NOFOLLOW reports a link as ELOOP.
        if (e == ELOOP) return refuse("a symbolic link");
        struct stat st {};
        const bool regular = ::fstatat(at, real.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        return refuse(std::strerror(e), regular ? FileRead::unreadable : FileRead::refused);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return refuse(std::strerror(errno), FileRead::unreadable);
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    const size_t size = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    if (size > max && !opt.cut) return refuse("larger than its bound", FileRead::unreadable);
    if (opt.st) *opt.st = st;

    // One byte past the bound tells a file that grew beyond it while being read.
    const size_t limit = opt.cut ? max : max + 1;
    size_t used = 0;
    make_room(out, 0, (size < limit ? size : limit) + (size < limit ? 1 : 0));
    while (used < limit) {
        if (used == out->size()) make_room(out, used, used + kChunk < limit ? used + kChunk : limit);
        const ssize_t n = ::read(fd.get(), out->data() + used, out->size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(std::strerror(errno), FileRead::unreadable);
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    if (used > max) return refuse("larger than its bound", FileRead::unreadable);
    out->resize(used);
    return FileRead::ok;
}

json_object *read_json_file(std::string_view path, size_t max, const ReadSite &site) {
    std::string text;
    if (read_file(path, max, &text, site) != FileRead::ok) return nullptr;
    // As json_object_from_fd_ex: one tokener of the default depth over every byte read.
    json_tokener *tok = json_tokener_new_ex(JSON_TOKENER_DEFAULT_DEPTH);
    if (!tok) return nullptr;
    json_object *obj = json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size()));
    json_tokener_free(tok);
    return obj;
}

}  // namespace zq
