// The module's one reader of files: every file the module reads (its configuration and
// settings, the run-time file, the list files, the client capability store, the send1905
// value files, the fallback key pair) is read here, never by fopen, ifstream or a library's
// own file reader.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

#include <json-c/json.h>

#include "core/map_log.h"

namespace zq {

// Where a refused file is logged: the trace module and the function and line that read it
// (ZQ_READ_SITE gives the calling function's own).
struct ReadSite {
    int mod;
    const char *func;
    int line;
};

#define ZQ_READ_SITE(mod) (static_cast<void>(MAP_LOG_NAMED_HERE()), ::zq::ReadSite{(mod), ZQ_FUNC, __LINE__})

// Both refusals are logged at level 1 under the site's module; a caller takes either as
// no file (a writer may replace what is refused, and keep an unreadable regular file).
enum class FileRead {
    ok,          // *out holds the file's bytes
    missing,     // nothing at the path (or no usable root): not logged
    refused,     // no regular file: a link, FIFO, socket, device or directory
    unreadable,  // a regular file above its bound, or one that cannot be opened or read
};

struct ReadOptions {
    // A file above the bound gives its first max bytes (ok) instead of being refused.
    bool cut = false;
    // An open directory: the path is then a bare name inside it, not resolved in the root;
    // dir_path is the directory's device path, for the log line.
    int dir = -1;
    const char *dir_path = nullptr;
    // Receives the status of the file that was read (for a caller's own mode checks).
    struct stat *st = nullptr;
};

// Reads the device file at path (resolved inside the system root) whole into *out. The file
// is opened as the writers of the module replace theirs: never through a symbolic link
// (O_NOFOLLOW) and never waiting on a FIFO or a device (O_NONBLOCK); only a regular file of
// at most max bytes is read, in one pass whatever its size, so no file holds the host's
// thread or its memory. A refused file's bytes are never read. *out is cleared first; on a
// failure it is cleared again (with the bytes read so far wiped, as for a secret).
FileRead read_file(std::string_view path, size_t max, std::string *out, const ReadSite &site,
                   const ReadOptions &opt = {});

// A JSON file through read_file, parsed as json-c's json_object_from_file parses one (a
// tokener of the default depth over all the bytes read): a new tree, or null when the file
// is missing, refused or no JSON.
json_object *read_json_file(std::string_view path, size_t max, const ReadSite &site);

}  // namespace zq
