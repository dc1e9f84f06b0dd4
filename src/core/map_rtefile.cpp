// The run-time file (daemon pid and WPS progress) and the sync file (the BSS settings
// an agent got from its controller).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <json-c/json.h>

#include "core/file_read.h"
#include "core/file_write.h"
#include "core/json_tree.h"
#include "core/guard.h"
#include "core/sysroot.h"
#include "core/util_internal.h"
#include "zqmap/map_config.h"
#include "zqmap/map_files.h"

namespace {

constexpr const char *kRteFile = "/tmp/easymesh.rte";
constexpr const char *kSyncFile = "/tmp/easymesh_sync_cfg.json";
constexpr mode_t kRteFileMode = 0644;
// Three short lines as written here; a larger file (or anything but a regular file) is
// logged and read as a missing one.
constexpr size_t kRteFileMax = 4096;
constexpr mode_t kSyncFileMode = 0600;  // it holds passphrases

using Json = zq::JsonTree;

// The value after "=", base detected.
bool line_value(const char *line, long long *value) {
    // "pid=0x10" yields 16 and "pid=010" yields 8. A line with "=" but no number still counts as
    // found, with value 0.
    const char *eq = std::strchr(line, '=');
    if (!eq) return false;
    *value = std::strtoll(eq + 1, nullptr, 0);
    return true;
}

// The caller owns the returned object until it adds it to a parent.
json_object *bss_object(const blanket_bss_info_t &bss) {
    json_object *o = json_object_new_object();
    if (!o) return nullptr;
    const std::string_view ssid = zq::field_text(bss.ssid), key = zq::field_text(bss.key);
    // The length goes along because a string_view does not promise a closing NUL.
    json_object_object_add(o, "ssid", json_object_new_string_len(ssid.data(), static_cast<int>(ssid.size())));
    json_object_object_add(o, "key", json_object_new_string_len(key.data(), static_cast<int>(key.size())));
    json_object_object_add(o, "auth_type", json_object_new_int(bss.auth_type));
    json_object_object_add(o, "encrypt_type", json_object_new_int(bss.encrypt_type));
    return o;
}

Json build_sync(const map_sync_cfg_t &sync) {
    Json root(json_object_new_object());
    if (!root) return nullptr;
    json_object_object_add(root.get(), "controller_almac",
                           json_object_new_string(zq::mac_text(sync.controller_almac).data()));
    // Fronthaul records 0..3, guest 4..7, backhaul 8..11, each by band.
    struct Kind {
        const char *name;
        int base;
    };
    static constexpr Kind kKinds[] = {{"fronthaulbss", 0}, {"backhaulbss", 8}, {"guestbss", 4}};
    for (int band = 0; band < MAP_MAX_RADIOS; ++band) {
        const std::string radio(zq::field_text(g_map_info.radio[band].name));
        if (radio.empty()) continue;
        Json obj(json_object_new_object());
        if (!obj) return nullptr;
        bool any = false;
        for (const Kind &k : kKinds) {
            // Base plus band picks the record: backhaul on band 1 is 8 + 1 = 9. The caller's array
            // must reach the highest such index, as no count is passed.
            const blanket_bss_info_t &bss = sync.bss_info[k.base + band];
            if (!bss.enable) continue;
            json_object *b = bss_object(bss);
            if (!b) return nullptr;
            // The add takes over the reference, so b must not be released here.
            json_object_object_add(obj.get(), k.name, b);
            any = true;
        }
        // A named radio with no enabled BSS is still written, with teardown 1 and no BSS members.
        json_object_object_add(obj.get(), "teardown", json_object_new_int(any ? 0 : 1));
        // release() hands the object to root; keeping it in obj as well would free it twice.
        json_object_object_add(root.get(), radio.c_str(), obj.release());
    }
    return root;
}

}  // namespace

int get_rtefile_info(map_rtefile_info_t *info) {
    if (!info) return -1;
    std::memset(info, 0, sizeof *info);
    std::string text;
    try {
        if (zq::read_file(kRteFile, kRteFileMax, &text, ZQ_READ_SITE(MAP_TRACE_CORE)) != zq::FileRead::ok) return -1;
    } catch (...) {
        ZQ_LOG_CAUGHT(MAP_TRACE_CORE);
        return -1;
    }
    // Line by line as fgets gives them with a 512-byte buffer: at most 511 characters, so
    // that a longer line goes on as a line of its own.
    char line[512];
    for (size_t pos = 0; pos < text.size();) {
        size_t n = text.size() - pos < sizeof line - 1 ? text.size() - pos : sizeof line - 1;
        const size_t nl = text.find('\n', pos);
        if (nl != std::string::npos && nl - pos < n) n = nl - pos + 1;
        std::memcpy(line, text.data() + pos, n);
        line[n] = '\0';
        pos += n;
        std::string_view l = line;
        long long v = 0;
        if (l.starts_with("pid")) {
            if (line_value(line, &v)) info->pid = static_cast<uint32_t>(v);
        } else if (l.starts_with("wps_enrollee")) {
            if (line_value(line, &v)) info->wps_enrollee = static_cast<uint8_t>(v);
        } else if (l.starts_with("wps_registrar")) {
            if (line_value(line, &v)) info->wps_registrar = static_cast<uint8_t>(v);
        }
    }
    return 0;
}

int set_rtefile_info(map_rtefile_info_t *info) {
    if (!info) return -1;
    return ZQ_GUARDED(MAP_TRACE_CORE, -1, [&]() -> int {
        char text[96];
        std::snprintf(text, sizeof text, "pid=%d\nwps_enrollee=%d\nwps_registrar=%d\n", static_cast<int>(info->pid),
                      info->wps_enrollee, info->wps_registrar);
        return zq::write_file_atomic(zq::root_path(kRteFile), text, kRteFileMode);
    });
}

int sync_cfg_update(map_sync_cfg_t *sync) {
    if (!sync || !sync->bss_info) return -1;
    return ZQ_GUARDED(MAP_TRACE_CORE, -1, [&]() -> int {
        Json root = build_sync(*sync);
        if (!root) return -1;
        const char *text = json_object_to_json_string_ext(root.get(), JSON_C_TO_STRING_PLAIN);
        if (!text) return -1;
        return zq::write_file_atomic(zq::root_path(kSyncFile), text, kSyncFileMode);
    });
}
