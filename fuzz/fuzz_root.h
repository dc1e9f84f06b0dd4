// Each fuzz target works in a device root of its own, removed at exit: nothing it writes
// reaches the machine's /tmp, /etc or /var.
#pragma once

#include <cstdlib>

#include "zqroot.h"

namespace zqfuzz {

inline zqroot::TempRoot &device_root() {
    static zqroot::TempRoot root;
    return root;
}

// Set before the module first resolves a path (it reads ZQMAP_ROOT once).
inline const bool kRootSet = [] {
    if (!device_root().ok()) std::abort();
    setenv("ZQMAP_ROOT", device_root().path().c_str(), 1);
    return true;
}();

}  // namespace zqfuzz
