/*
 * Reads whole files through zqfiles and replaces text in strings.
 */
#include "text.h"

#include "zqfiles.h"

namespace zqsim {

bool read_file(const std::filesystem::path &p, std::string *out) {
    std::optional<std::string> text = zqfiles::read_file(p);
    if (!text) return false;
    *out = std::move(*text);
    return true;
}

std::string read_text(const std::filesystem::path &p) { return zqfiles::read_file(p).value_or(std::string()); }

// The search resumes after the inserted text, so to may contain from: "a" to "aa" turns "aba" into
// "aabaa".
std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
    return s;
}

}  // namespace zqsim
