// The transport's packets in use over every peer (queued or waiting for an answer),
// sampled every 50 ms once the status is first asked for: the status shows the count now
// and the highest seen, so a benchmark can tell how close the pool of 30 came to running dry.
#include <json-c/json.h>

#include <algorithm>

#include "control_ext.h"
#include "i5_host.h"
#include "zqmap/map_device.h"
#include "zqmap/zqvdmp.h"

namespace {

constexpr int kSampleMs = 50;
i5_timer_t *g_timer = nullptr;
int g_now = 0;
int g_peak = 0;

int in_use() {
    int n = 0;
    for (auto *d = static_cast<i5_dm_device_t *>(i5_dm_network_topology.device_list.ll_next); d;
         d = static_cast<i5_dm_device_t *>(d->ll.ll_next)) {
        const device_vndr_data *rec = d->device_vndr_data;
        if (rec && rec->zqvdmp_ctx)
            n += static_cast<int>(rec->zqvdmp_ctx->send_queue.count + rec->zqvdmp_ctx->wait_cache.count);
    }
    return n;
}

void sample(void *) {
    if (g_timer) i5TimerFree(g_timer);
    g_now = in_use();
    g_peak = std::max(g_peak, g_now);
    g_timer = i5TimerNew(kSampleMs, sample, nullptr);
}

void pool_status(json_object *root) {
    if (!g_timer) sample(nullptr);
    json_object *o = json_object_new_object();
    json_object_object_add(o, "in_use", json_object_new_int(g_now));
    json_object_object_add(o, "peak", json_object_new_int(g_peak));
    json_object_object_add(root, "zqvdmp_pool", o);
}

const bool registered = status_register(pool_status);

}  // namespace
