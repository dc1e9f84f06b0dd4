// The transport's packet pool as the module counts it: records in use now and at the
// most, the allocations it refused and the requests it held for room, so a benchmark
// reads what the pool itself saw.
#include <json-c/json.h>

#include "bench_ops.h"
#include "control_ext.h"

namespace {

void pool_status(json_object *root) {
    zqvdmp_pool_stats_t st{};
    if (!bench_pool_stats(&st)) return;
    json_object *o = json_object_new_object();
    json_object_object_add(o, "size", json_object_new_int64(st.size));
    json_object_object_add(o, "in_use", json_object_new_int64(st.in_use));
    json_object_object_add(o, "peak", json_object_new_int64(st.peak));
    json_object_object_add(o, "refused", json_object_new_int64(st.refused));
    json_object_object_add(o, "held", json_object_new_int64(st.held));
    json_object_object_add(o, "holding", json_object_new_int64(st.holding));
    json_object_object_add(root, "zqvdmp_pool", o);
}

}  // namespace

void pool_watch_register() { status_register(pool_status); }
