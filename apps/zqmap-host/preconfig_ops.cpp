// The onboarding status in "status". Scripts start and stop the exchange through the bus
// method "meshd".
#include <dlfcn.h>
#include <json-c/json.h>

#include <cstdint>
#include <string>

#include "control_ext.h"
#include "host_glue.h"

namespace {

template <typename F>
F entry(const char *name) {
    void *lib = host_glue_module();
    return lib ? module_entry<F>(lib, name) : nullptr;
}

void preconfig_status(json_object *root) {
    auto fn = entry<uint8_t (*)()>("map_pre_config_get_status");
    if (!fn) return;
    json_object *o = json_object_new_object();
    json_object_object_add(o, "status", json_object_new_int(fn()));
    json_object_object_add(root, "preconfig", o);
}

}  // namespace

void preconfig_ops_register() { status_register(preconfig_status); }
