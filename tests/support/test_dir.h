// A temporary folder name of its own for the running test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

// prefix + pid + the test's suite and name; the "/" of parameterised names becomes "_" so
// that the folder is one level, which the test's cleanup removes whole.
inline std::string test_dir_name(const std::string &prefix) {
    const testing::TestInfo *t = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = prefix + std::to_string(::getpid()) + "-" + t->test_suite_name() + "." + t->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
}
