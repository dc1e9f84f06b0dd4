// Shared between the host library's own files.
#pragma once

#include <cstdint>

#include "i5_host.h"

namespace zqhost::internal {

uint8_t *self_al_mac();
void reset_timers_and_clock();
void reset_config();
void reset_capture();

}  // namespace zqhost::internal
