// Whole-file replacement for the files other programs read under /tmp.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace zq {

// Writes text to a new temporary file beside path (created exclusively with exactly
// mode, never through a symlink) and renames it over path, so a reader sees the old
// file or the new one, never a part. 0, or -1 with the previous file left as it was.
int write_file_atomic(const std::string &path, std::string_view text, mode_t mode);

}  // namespace zq
