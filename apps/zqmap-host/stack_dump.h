// What the host was given when the module started the 1905.1 stack.
#pragma once

#include <cstdint>
#include <vector>

#include "zqmap/map_stack.h"

void print_stack_started(const ieee1905_config_t &block, const std::vector<uint32_t> &msg_ids,
                         uint32_t msg_level);
