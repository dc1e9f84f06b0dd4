// Shell output readers of the module's face, over the one command runner.
#include <algorithm>
#include <cstring>

#include "core/guard.h"
#include "core/map_log.h"
#include "core/runner.h"
#include "zqmap/map_util.h"

namespace {

zq::OutputMode mode_for(int size, int line) {
    return zq::OutputMode{line > 0 ? line : 0, static_cast<size_t>(size - 1)};
}

char *copy_out(const std::string &text, char *out, int size) {
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
    return out;
}

}  // namespace

namespace zq {

char *map_exe_argv(const std::vector<std::string> &argv, char *out, int size, int line) {
    if (!out || size <= 0) return nullptr;
    std::memset(out, 0, static_cast<size_t>(size));
    std::optional<std::string> text = runner().exec(argv, mode_for(size, line));
    return text ? copy_out(*text, out, size) : nullptr;
}

}  // namespace zq

extern "C" char *map_exe_and_res(const char *command, char *out, int size, int line) {
    return ZQ_GUARDED(MAP_TRACE_UTIL, nullptr, [&]() -> char * {
        if (!out || size <= 0) return nullptr;
        std::memset(out, 0, static_cast<size_t>(size));
        if (!command) return nullptr;
        std::optional<std::string> text = zq::runner().shell(command, mode_for(size, line));
        return text ? copy_out(*text, out, size) : nullptr;
    });
}

extern "C" int getfirm_info(const char *command, char *out, int size) {
    return ZQ_GUARDED(MAP_TRACE_UTIL, -1, [&]() -> int {
        std::optional<std::string> text;
        // The first line cut at CR/LF is the first size - 1 bytes cut the same way; reading
        // bytes tells "printed nothing" (out unchanged) from "printed an empty line".
        if (command && out && size > 0)
            text = zq::runner().shell(command, zq::OutputMode{0, static_cast<size_t>(size - 1)});
        if (!text) {
            MAP_LOG(MAP_TRACE_UTIL, 1, "Failed to execute getfirm\n");
            return -1;
        }
        if (text->empty()) return 0;
        text->resize(std::min(text->size(), text->find_first_of("\r\n")));
        copy_out(*text, out, size);
        return 0;
    });
}
