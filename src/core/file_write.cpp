#include "core/file_write.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/fd.h"

namespace zq {

namespace {

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

int write_file_atomic(const std::string &path, std::string_view text, mode_t mode) {
    if (path.empty()) return -1;
    static unsigned counter;
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string tmp = path + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
        // O_EXCL with O_NOFOLLOW: a planted name (file or symlink) is never opened.
        zq::Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.get() < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // The umask must not widen or narrow what the readers expect.
        bool ok = ::fchmod(fd.get(), mode) == 0 && write_all(fd.get(), text);
        ok = fd.close() == 0 && ok;
        // rename replaces a symlink at path itself; it never writes through it.
        if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) return 0;
        ::unlink(tmp.c_str());
        return -1;
    }
    return -1;
}

}  // namespace zq
