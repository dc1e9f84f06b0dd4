// No exception leaves the module: the entries the host calls (and its callbacks) catch
// what their body throws, log it and return their own failure result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "core/map_log.h"
#include "zqmap/map_trace.h"

namespace zq {

// Logs the exception being handled as a line of the entry `func`: an allocation failure
// as "malloc fail.", anything else with its text. Call only inside a catch block.
void log_caught(int module, const char *func, int line) noexcept;

// Runs the body of an entry the host (or a C library) calls: whatever it throws is logged
// as a line of that entry and the entry returns `failed` instead.
template <typename F, typename R = std::invoke_result_t<F &>>
R guarded(int module, const char *func, int line, std::type_identity_t<R> failed, F &&body) noexcept {
    try {
        return body();
    } catch (...) {
        log_caught(module, func, line);
        return failed;
    }
}

// The same for a body without a result.
template <typename F>
void guarded_void(int module, const char *func, int line, F &&body) noexcept {
    try {
        body();
    } catch (...) {
        log_caught(module, func, line);
    }
}

// A zero-filled heap byte buffer that reports an allocation failure instead of throwing,
// for the paths where the caller has a failure branch of its own.
class HeapBytes {
public:
    explicit HeapBytes(size_t size) noexcept
        : data_(static_cast<uint8_t *>(std::calloc(size ? size : 1, 1))), size_(data_ ? size : 0) {}
    HeapBytes(const HeapBytes &) = delete;
    HeapBytes &operator=(const HeapBytes &) = delete;
    ~HeapBytes() { std::free(data_); }
    explicit operator bool() const noexcept { return data_ != nullptr; }
    uint8_t *data() noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    uint8_t &operator[](size_t i) noexcept { return data_[i]; }

private:
    uint8_t *data_;
    size_t size_;
};

}  // namespace zq

#define ZQ_LOG_CAUGHT(mod) (static_cast<void>(MAP_LOG_NAMED_HERE()), zq::log_caught((mod), ZQ_FUNC, __LINE__))
// `return ZQ_GUARDED(mod, failed, [&] { ... });` in the entry itself: the body's lines and
// the guard's own name the entry (see ZQ_FUNC).
#define ZQ_GUARDED(mod, failed, ...)                                                     \
    [&, zq_func = static_cast<const char *>(__func__)]() noexcept {                   \
        return zq::guarded((mod), zq_func, __LINE__, (failed), __VA_ARGS__);          \
    }()
#define ZQ_GUARDED_VOID(mod, ...)                                                        \
    [&, zq_func = static_cast<const char *>(__func__)]() noexcept {                   \
        zq::guarded_void((mod), zq_func, __LINE__, __VA_ARGS__);                      \
    }()
