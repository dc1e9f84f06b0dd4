// Shared between the link's own files: data model walks, MAC copies and the log line.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cmdu.h"
#include "i5_host.h"
#include "zqhost.h"

namespace zqhost::link::detail {

using Mac = cmdu::Mac;

inline Mac mac_of(const uint8_t *p) {
    Mac m{};
    std::memcpy(m.data(), p, 6);
    return m;
}

inline bool same(const uint8_t *a, const Mac &b) { return std::memcmp(a, b.data(), 6) == 0; }

inline long now_s() { return static_cast<long>(now_ms() / 1000) + 1; }  // never 0: 0 means inactive

template <typename T>
T *first(const i5_ll_item_t &head) { return static_cast<T *>(head.ll_next); }
template <typename T>
T *next(const T *item) { return static_cast<T *>(item->ll.ll_next); }

inline cmdu::Tlv tlv(uint8_t type, std::vector<uint8_t> v) { return cmdu::Tlv{type, std::move(v)}; }

inline void log_line(const char *fmt, const std::string &a, const std::string &b = {}) {
    std::printf("zqmap-host: link: ");
    std::printf(fmt, a.c_str(), b.c_str());
    std::printf("\n");
}

}  // namespace zqhost::link::detail
