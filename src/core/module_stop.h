// The module's stop: every subsystem lets go of what it keeps at file scope (timers,
// list-file pieces, the pre-config window, held requests, the bus connection), so that a
// start after it begins as the process's first one did. Each subsystem registers its own
// call, as with the device hooks, so that the core need not know them.
#pragma once

using map_stop_fn = void (*)();

inline constexpr int kMapStopHooks = 24;
// Registers a call that lives as long as the module; false when kMapStopHooks are taken.
bool map_module_stop_add(map_stop_fn stop);
// Runs the registered calls, the last registered first. Device records and their
// transport contexts stay with the host's devices (map_device_deinit releases them), and
// the transport's engine (its packet pool and tick) is kept: it is started once per process.
void map_module_stop() noexcept;
