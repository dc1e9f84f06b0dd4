/*
 * Rethrows the exception being handled to sort it by type, then logs it under the caller's
 * function and line.
 */
#include "core/guard.h"

#include <exception>
#include <new>

#include "core/map_log.h"

namespace zq {

void log_caught(int module, const char *func, int line) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc &) {
        // Handled ahead of std::exception, its base, which would otherwise take it.
        MAP_LOG_AT(module, 1, func, line, "malloc fail.\n");
    } catch (const std::exception &e) {
        MAP_LOG_AT(module, 1, func, line, "failed: %s\n", e.what());
    } catch (...) {
        MAP_LOG_AT(module, 1, func, line, "failed: unknown exception\n");
    }
}

}  // namespace zq
