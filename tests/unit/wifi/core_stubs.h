// Test-only seam for core functions that are not built yet (see core_stubs.cpp).
// Remove together with core_stubs.cpp once the core lands; the uci values then go
// into a uci package under the test's system root.
#pragma once

#include <string>

namespace wifi_test {

void stub_uci_set(const std::string &path, const std::string &value);
void stub_uci_clear();

}  // namespace wifi_test
