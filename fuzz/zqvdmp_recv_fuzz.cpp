// Frames from a known peer into zq_process_vendor_specific_msg, with the peer's context
// in each state. The first input byte picks the state and whether a tick follows; the
// rest is the vendor data.
#include <cstdlib>
#include <cstring>

#include "fuzz_root.h"
#include "zqhost.h"
#include "zqmap/map_device.h"
#include "zqmap/map_trace.h"
#include "zqmap/zqvdmp.h"
#include "zqvdmp/zqvdmp_ctx.h"
#include "zqvdmp/zqvdmp_internal.h"
#include "zqvdmp/zqvdmp_suite1.h"

namespace {

const zqhost::Mac kSelf{0x02, 0xAA, 0, 0, 0, 1};
const zqhost::Mac kPeer{0x02, 0xBB, 0, 0, 0, 2};
i5_dm_device_t *g_peer = nullptr;

int handler(uint8_t *mac, uint8_t, uint8_t *, uint16_t, int, int is_req, void *) {
    uint8_t rsp[4] = {1, 2, 3, 4};
    if (is_req) zqvdmp_send(mac, 0, rsp, sizeof rsp, 30, 0, handler, nullptr);
    return 1;
}

void link(i5_dm_device_t *dev) {
    auto *rec = static_cast<device_vndr_data *>(std::calloc(1, sizeof(device_vndr_data)));
    std::memcpy(rec->al_mac, dev->DeviceId, 6);
    rec->host_dev = dev;
    dev->device_vndr_data = rec;
}

void set_state(uint8_t pick) {
    zqvdmp_ctx_init(g_peer);  // returns every packet of the last round to the pool
    if (zqvdmp_pkt_free_count() != kZqvdmpPoolSize) std::abort();  // a packet went missing
    zqvdmp_ctx_t *ctx = g_peer->device_vndr_data->zqvdmp_ctx;
    ctx->data_handler = {handler, nullptr};
    switch (pick % 5) {
    case 0: break;  // INIT
    case 1: {
        uint8_t b = 0;
        zqvdmp_send(const_cast<uint8_t *>(kPeer.data()), 0, &b, 1, 30, 1, handler, nullptr);  // CIPHER_NEGO
        break;
    }
    case 2: zqvdmp_record_ciper(ctx, 1); break;  // CIPHER_KEY_EXCHANGE, own key pushed
    case 3:
    case 4: {
        zqvdmp_record_ciper(ctx, 1);
        auto *priv = static_cast<suite1_priv_t *>(ctx->pCipherPriv);
        if (priv) {
            std::memset(priv->own.aes_key, 0x11, 16);
            std::memset(priv->peer.aes_key, 0x22, 16);
            priv->own.state = priv->peer.state = ZQVDMP_SUITE1_DONE;
        }
        ctx->state = ZQVDMP_STATE_READY;
        if (pick % 5 == 4) {  // a request waiting for its answer
            uint8_t b[20] = {};
            zqvdmp_send(const_cast<uint8_t *>(kPeer.data()), 0, b, sizeof b, 30, 1, handler, nullptr);
        }
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    zqhost::manual::reset();
    zqhost::manual::enable();
    MapTraceInit();
    for (auto &m : MapTraceModules) m = 0;
    i5_dm_device_t *self = zqhost::dm::create_self(kSelf, I5_ROLE_CONTROLLER);
    g_peer = zqhost::dm::add_device(kPeer, I5_ROLE_AGENT, self);
    link(self);
    link(g_peer);
    zqvdmp_ctx_init(self);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    set_state(data[0]);
    // A copy of the exact length, so reads past the frame are caught.
    auto *frame = static_cast<uint8_t *>(std::malloc(size - 1 ? size - 1 : 1));
    if (size > 1) std::memcpy(frame, data + 1, size - 1);
    i5_vendor_msg_t msg{};
    std::memcpy(msg.peer_al_mac, kPeer.data(), 6);
    msg.data = frame;
    msg.len = static_cast<uint32_t>(size - 1);
    zq_process_vendor_specific_msg(&msg);
    if (data[0] & 0x80) zqhost::manual::advance(1000);
    std::free(frame);
    zqhost::clear_captures();
    return 0;
}
