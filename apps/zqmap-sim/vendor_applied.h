// "Applied" on the bench: an agent's uci values of the seven vendor setting groups equal
// the controller's. Shared by zqmap-sim and the process tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zqsim {

// The uci options of the seven groups.
const std::vector<std::string> &vendor_option_paths();

// Each option's value in the root (through the root's own uci program, unrecorded);
// "<none>" when it is missing.
std::vector<std::pair<std::string, std::string>> vendor_values(const std::string &root);

// The options whose values differ between the two roots: empty when applied.
std::vector<std::string> vendor_differences(const std::string &controller_root, const std::string &agent_root);

}  // namespace zqsim
