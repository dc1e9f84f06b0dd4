// Names of parameterised cases that stay the same from run to run (gtest prints a struct
// without a PrintTo as its bytes: pointers and padding): the 4th argument of
// INSTANTIATE_TEST_SUITE_P. ctest takes the same names (NO_PRETTY_VALUES in tests/CMakeLists.txt).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zqtest {

// The case's index (so that names stay unique) and its text: letters and digits as they
// are, anything else as "_"; "empty" for an empty text, "null" for none.
inline std::string case_name(size_t index, const char *text) {
    std::string name = std::to_string(index) + "_";
    if (!text) return name + "null";
    if (!*text) return name + "empty";
    for (const char c : std::string_view(text)) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        name += alnum ? c : '_';
    }
    return name;
}

}  // namespace zqtest
