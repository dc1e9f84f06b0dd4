// Walks over the host's data model lists: each record starts with its list item.
#pragma once

#include "i5_host.h"

namespace zq {

template <typename T>
T *first_of(const i5_ll_item_t &head) {
    return static_cast<T *>(head.ll_next);
}
template <typename T>
T *next_of(const T *item) {
    return static_cast<T *>(item->ll.ll_next);
}

}  // namespace zq
