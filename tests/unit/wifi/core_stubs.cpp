// TEMPORARY: weak stand-ins for core functions that other branches are building
// (configuration access, stack lookups, utilities, the command runner), so that the
// test binaries link before those land. The real definitions are strong and win.
// Remove this file and core_stubs.h once the core lands.
#include "core_stubs.h"

#include <cstring>
#include <map>
#include <string>

#include "core/runner.h"
#include "zqmap/map_config.h"
#include "zqmap/map_stack.h"
#include "zqmap/map_util.h"

#define WEAK __attribute__((weak))

namespace {

std::map<std::string, std::string> &uci_values() {
    static std::map<std::string, std::string> v;
    return v;
}

}  // namespace

namespace wifi_test {
void stub_uci_set(const std::string &path, const std::string &value) { uci_values()[path] = value; }
void stub_uci_clear() { uci_values().clear(); }
}  // namespace wifi_test

WEAK map_config_t g_map_info;

extern "C" WEAK int uci_get_string(const char *path, char *buffer, int size, const char *def) {
    if (!buffer || size <= 0) return -1;
    std::string v = def ? def : "";
    if (path) {
        auto it = uci_values().find(path);
        if (it != uci_values().end()) v = it->second.substr(0, 64);
    }
    const size_t n = std::min(v.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, v.data(), n);
    buffer[n] = '\0';
    return 0;
}

// Four decimal parts of at most 255, nothing after the fourth but CR or LF.
extern "C" WEAK int ip_str_to_int(const char *text, uint32_t *out) {
    if (!text || !out) return -1;
    uint32_t value = 0;
    const char *p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (*p != '.') return -1;
            ++p;
        }
        if (*p < '0' || *p > '9') return -1;
        unsigned n = 0;
        while (*p >= '0' && *p <= '9') {
            n = n * 10 + static_cast<unsigned>(*p++ - '0');
            if (n > 255) return -1;
        }
        value = value << 8 | n;
    }
    while (*p == '\r' || *p == '\n') ++p;
    if (*p) return -1;
    *out = value;
    return 0;
}

extern "C" WEAK uint8_t map_get_band_of_interface(const char *name) {
    if (!name) return 0;
    for (int i = 0; i < g_map_info.itf_num && i < MAP_MAX_INTERFACES; ++i) {
        const map_interface_t &itf = g_map_info.itf[i];
        if (std::strcmp(itf.name, name) != 0 || !itf.parent) continue;
        const char *band = itf.parent->band;
        if (!std::strcmp(band, "2.4g")) return 1;
        if (!std::strcmp(band, "5g")) return 2;
        if (!std::strcmp(band, "6g")) return 8;
        return 0;
    }
    return 0;
}

// Only the kind the blanket operations ask for: the first non-guest fronthaul BSS.
extern "C" WEAK char *map_get_interface_name(int radio_idx, int kind) {
    if (radio_idx < 0 || radio_idx >= MAP_MAX_RADIOS || !(kind & 1) || (kind & 8)) return nullptr;
    map_radio_t &radio = g_map_info.radio[radio_idx];
    for (uint32_t v = 0; v < radio.vap_num && v < MAP_MAX_VAPS; ++v) {
        for (int i = 0; i < g_map_info.itf_num && i < MAP_MAX_INTERFACES; ++i) {
            const map_interface_t &itf = g_map_info.itf[i];
            if (std::strcmp(itf.name, radio.vap_name[v]) == 0 &&
                std::strcmp(itf.map_type, "fBSS") == 0 && !itf.guest)
                return radio.vap_name[v];
        }
    }
    return nullptr;
}

namespace zq {

namespace {
struct RefusingRunner : CommandRunner {
    std::optional<std::string> shell(std::string_view, OutputMode) override { return std::nullopt; }
    std::optional<std::string> exec(const std::vector<std::string> &, OutputMode) override {
        return std::nullopt;
    }
};
CommandRunner *g_runner;
}  // namespace

WEAK CommandRunner &runner() {
    static RefusingRunner refusing;
    return g_runner ? *g_runner : refusing;
}

WEAK void set_runner(CommandRunner *r) { g_runner = r; }

}  // namespace zq
