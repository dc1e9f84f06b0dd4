// zqmap-host's use of the host library: the own device, the stack's copy, the loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "description.h"

// The own device in the data model, from the description; before the stack starts.
void host_glue_build_self(const zqwifi::Description &desc, const std::string &role);
int host_glue_remove_device(const uint8_t *al_mac);
// The message-level list that the stack was started with.
void host_glue_started_config(std::vector<uint32_t> *ids, uint32_t *level);
// SIGTERM and SIGINT stop the loop from now on, also when they come before it runs.
bool host_glue_catch_signals();
// Runs the loop until SIGTERM or SIGINT; the exit status.
int host_glue_run();
