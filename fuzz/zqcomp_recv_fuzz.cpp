// Component messages from a known peer into zqcomp_recv_cb with arbitrary bodies. The
// first input byte picks the own role, how the message arrives (request, response to one
// of the module's own requests, unsolicited response) and whether the peer is
// synchronised (and, for a response to one of its requests, the second byte which one);
// the rest is the message. Commands are recorded, never run.
#include <cstdlib>
#include <cstring>

#include "fuzz_root.h"
#include "fuzz_norun.h"
#include "zqcomp/zqcomp_internal.h"
#include "zqhost.h"
#include "zqmap/map_device.h"
#include "zqmap/map_trace.h"
#include "zqmap/zqcomp.h"
#include "zqmap/zqvdmp.h"
#include "zqvdmp/zqvdmp_ctx.h"
#include "zqvdmp/zqvdmp_internal.h"

namespace {

const zqhost::Mac kSelf{0x02, 0xAA, 0, 0, 0, 1};
const zqhost::Mac kPeer{0x02, 0xBB, 0, 0, 0, 2};
i5_dm_device_t *g_self = nullptr;
i5_dm_device_t *g_peer = nullptr;

zqfuzz::NoRun g_runner;

void link(i5_dm_device_t *dev) {
    auto *rec = static_cast<device_vndr_data *>(std::calloc(1, sizeof(device_vndr_data)));
    std::memcpy(rec->al_mac, dev->DeviceId, 6);
    rec->host_dev = dev;
    dev->device_vndr_data = rec;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zqhost::manual::reset();
    zqhost::manual::enable();
    MapTraceInit();
    for (auto &m : MapTraceModules) m = 0;
    zq::set_runner(&g_runner);
    setenv("LUA_PATH", "/nonexistent/?.lua", 1);
    g_self = zqhost::dm::create_self(kSelf, I5_ROLE_AGENT);
    g_peer = zqhost::dm::add_device(kPeer, I5_ROLE_CONTROLLER, g_self);
    link(g_self);
    link(g_peer);
    zqvdmp_ctx_init(g_self);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t pick = data[0];
    i5_config.flags = (pick & 1) ? I5_ROLE_CONTROLLER : I5_ROLE_AGENT;
    zqvdmp_ctx_init(g_peer);  // every packet of the last round back to the pool
    zqvdmp_ctx_t *ctx = g_peer->device_vndr_data->zqvdmp_ctx;
    ctx->cipher_suite = zqvdmp_cipher_find(0);
    ctx->state = ZQVDMP_STATE_READY;
    if (pick & 2) {
        for (uint16_t t : {0x00, 0x10, 0x11, 0x12, 0x13, 0x14})
            zqcomp_nego_complist_add(kPeer.data(), t, (pick & 16) ? 0 : 1);
        zqcomp_comp_synced_set(kPeer.data(), 1);
    }
    const int is_req = (pick >> 2) & 1;
    // As the answer to one of the module's own requests (COMP_SYNC among them), named by
    // the second byte: the handler argument its send gave.
    size_t off = 1;
    void *arg = nullptr;
    if ((pick & 8) && size >= 2) {
        const auto names = zqc::request_names();
        const zqc::ReqName &asked = names[data[1] % names.size()];
        arg = zqc::pending_tag(asked.type, asked.opcode);
        off = 2;
    }
    // A copy of the exact length, so reads past the message are caught.
    const size_t n = size - off > 0xFFFF ? 0xFFFF : size - off;
    auto *m = static_cast<uint8_t *>(std::malloc(n ? n : 1));
    if (n) std::memcpy(m, data + off, n);
    zqcomp_recv_cb(const_cast<uint8_t *>(kPeer.data()), 0, n ? m : nullptr, static_cast<uint16_t>(n), 0, is_req, arg);
    std::free(m);
    zqcomp_update_list_clean();
    zqhost::clear_captures();
    return 0;
}
