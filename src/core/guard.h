// No exception leaves the module: the entries the host calls (and its callbacks) catch
// what their body throws, log it and return their own failure result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/map_log.h"
#include "zqmap/map_trace.h"

namespace zq {

// Logs the exception being handled as a line of the entry `func`: an allocation failure
// as "malloc fail.", anything else with its text. Call only inside a catch block.
void log_caught(int module, const char *func, int line) noexcept;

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

#define ZQ_LOG_CAUGHT(mod) (static_cast<void>(MAP_LOG_NAMED_HERE()), zq::log_caught((mod), __func__, __LINE__))
