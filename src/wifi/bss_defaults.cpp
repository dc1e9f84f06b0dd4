#include "wifi/bss_defaults.h"

#include "core/map_log.h"
#include "core/settings.h"
#include "wifi/blanket_log.h"

namespace zq::bss {

std::string setting(std::string_view key) {
    bool found = false;
    std::string v = zq::setting_value(key, &found);
    if (!found) MAP_LOG(kBlanketMod, 1, "setting %.*s missing\n", static_cast<int>(key.size()), key.data());
    return v;
}

}  // namespace zq::bss
