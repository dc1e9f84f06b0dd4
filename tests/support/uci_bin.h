// OpenWrt's uci command of this build (compiled in, as ZQMAP_UBUSD_BIN is), so that a test
// binary run by hand finds it as ctest does; ZQMAP_UCI_BIN in the environment may name another.
#pragma once

#include <cstdlib>

#ifndef ZQMAP_UCI_BIN
#error "ZQMAP_UCI_BIN: OpenWrt's uci command (set by tests/CMakeLists.txt)"
#endif

namespace zqtest {

inline const char *uci_bin() {
    const char *env = std::getenv("ZQMAP_UCI_BIN");
    return env && *env ? env : ZQMAP_UCI_BIN;
}

}  // namespace zqtest
