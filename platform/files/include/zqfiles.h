// File helpers the bench's libraries and programs share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zqfiles {

// The whole of a file, or nullopt when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path &path);

}  // namespace zqfiles
