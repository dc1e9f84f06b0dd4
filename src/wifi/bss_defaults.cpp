#include "wifi/bss_defaults.h"

#include <fstream>

#include "core/map_log.h"
#include "core/sysroot.h"
#include "wifi/blanket_log.h"

namespace zq::bss {

std::string setting(std::string_view key) {
    try {
        std::ifstream in(zq::root_path(kSettingsFile));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line.front() == '#') continue;
            size_t eq = line.find('=');
            if (eq == std::string::npos || std::string_view(line).substr(0, eq) != key) continue;
            return line.substr(eq + 1);
        }
    } catch (...) {
    }
    MAP_LOG(BLANKET_MOD, 1, "setting %.*s missing\n", static_cast<int>(key.size()), key.data());
    return {};
}

}  // namespace zq::bss
