// The bench's restart of a device: the LuCI "factory" and "reboot" forms leave a request
// file in the root; the host finds it, stops as on SIGTERM and runs itself again.
#pragma once

#include <string>

// Watches <root>/var/run/zqmap-restart on a short host timer; a request stops the loop.
bool restart_watch(const std::string &root);
// Frees the watch's timer; after the loop.
void restart_unwatch();
// The request the loop stopped for: "reboot", "factory", or empty.
const std::string &restart_requested();
// For "factory": the root's etc/ from <root>/rom/etc, packages written since removed.
// False (logged) when the root keeps no defaults.
bool restart_restore_defaults(const std::string &root);
// Closes every descriptor past stderr and execs /proc/self/exe with argv; returns only
// on failure.
void restart_exec(char **argv);
