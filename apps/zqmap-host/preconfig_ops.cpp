// Control requests "preconfig start|stop" and the onboarding status in "status": the
// module's own start and stop calls, as the bus method will call them.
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
    return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
}

std::string preconfig_request(const std::string &args) {
    const char *name = args == "start" ? "map_start_pre_config" : args == "stop" ? "map_stop_pre_config" : nullptr;
    if (!name) return "error: preconfig start|stop";
    auto fn = entry<int (*)()>(name);
    if (!fn) return "error: the module has no onboarding";
    return fn() == 0 ? "ok" : "error: " + std::string(name) + " failed";
}

void preconfig_status(json_object *root) {
    auto fn = entry<uint8_t (*)()>("map_pre_config_get_status");
    if (!fn) return;
    json_object *o = json_object_new_object();
    json_object_object_add(o, "status", json_object_new_int(fn()));
    json_object_object_add(root, "preconfig", o);
}

const bool g_registered = control_register("preconfig ", preconfig_request) && status_register(preconfig_status);

}  // namespace
