#include "text.h"

#include <fstream>
#include <sstream>

namespace zqsim {

bool read_file(const std::filesystem::path &p, std::string *out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    *out = ss.str();
    return true;
}

std::string read_text(const std::filesystem::path &p) {
    std::string text;
    return read_file(p, &text) ? text : std::string();
}

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
    return s;
}

}  // namespace zqsim
