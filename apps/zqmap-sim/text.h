// Text helpers of zqmap-sim shared by its parts: a whole file read at once, and a string
// with every occurrence of one text replaced.
#pragma once

#include <filesystem>
#include <string>

namespace zqsim {

// The whole of the file at p in *out; false when it cannot be opened or read.
bool read_file(const std::filesystem::path &p, std::string *out);

// The whole of the file at p; "" when it cannot be read (as for a file not written yet).
std::string read_text(const std::filesystem::path &p);

// s with every occurrence of from replaced by to, left to right.
std::string replace_all(std::string s, const std::string &from, const std::string &to);

}  // namespace zqsim
