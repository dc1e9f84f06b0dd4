// zqmap-host's use of the host library: the own device, the module's device and receive
// entries, the 1905.1 link, the loop.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "description.h"
#include "link.h"

// An entry of the module's face: without it the host cannot run (a line, exit status 1).
template <typename F>
F module_entry(void *lib, const char *name) {
    void *p = dlsym(lib, name);
    if (!p) {
        std::fprintf(stderr, "zqmap-host: %s missing from the module: %s\n", name, dlerror());
        std::exit(1);
    }
    return reinterpret_cast<F>(p);
}

// The own device in the data model, from the description; before the stack starts.
void host_glue_build_self(const zqwifi::Description &desc, const std::string &role);
// The message-level list that the stack was started with.
void host_glue_started_config(std::vector<uint32_t> *ids, uint32_t *level);
// SIGTERM and SIGINT stop the loop from now on, also when they come before it runs.
bool host_glue_catch_signals();
// Runs the loop until SIGTERM or SIGINT; the exit status.
int host_glue_run();

// Looks up the module's device and receive entries, hooks them to the data model and the link, and reports the own device.
void host_glue_attach_module(void *lib);
// The module's handle, for files that look up entries of their own; null before attach.
void *host_glue_module();
// Writes every record's level and connection type and rewrites the list file when one changed
// (or always with force), at the next loop turn: the calls of one turn make one refresh.
void host_glue_refresh_levels(bool force);
// The level the record holds, or the host's own count for a device without one.
int host_glue_level(const i5_dm_device_t *dev);
int host_glue_conn_type(const i5_dm_device_t *dev);

// The link's settings from the description: direct neighbours and their metrics, OUIs.
bool host_glue_link_config(const zqwifi::Description &desc, zqhost::link::Config *cfg, std::string *error);
