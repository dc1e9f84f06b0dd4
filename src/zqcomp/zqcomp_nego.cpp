// Negotiation of component lists: the list body, its reading on the requester, the
// per-peer record of agreed versions and the host's sync timer.
#include <cstdlib>
#include <cstring>

#include "core/guard.h"
#include "zqcomp/zqcomp_internal.h"
#include "zqmap/map_device.h"
#include "zqmap/zqvdmp.h"
#include "zqvdmp/zqvdmp_ctx.h"

using namespace zqc;

namespace {

// The peer's context without the transport's "can not find device" line for strangers.
zqvdmp_ctx_t *peer_ctx(const uint8_t *al_mac) {
    // A null address gives nullptr without a device lookup. The functions that use this helper
    // take nullptr to mean an unknown peer and leave without changing anything.
    return al_mac ? zqvdmp_ctx_of(i5DmDeviceFind(al_mac)) : nullptr;
}

// Walks one "compList" element; false ends the read (the element is malformed).
bool read_item(const uint8_t *peer, json_object *item) {
    // Two kinds of bad input are told apart. A wrong shape returns false and rejects the whole
    // list, while a value this side cannot use is logged and skipped with true. So {"type": 70000}
    // costs one element, and {"type": "1"} costs the list.
    if (!item) {
        ZQC_LOG(3, "E4");
        return false;
    }
    json_object *jt = nullptr;
    if (!json_object_object_get_ex(item, "type", &jt)) {
        ZQC_LOG(3, "E5");
        return false;
    }
    if (!json_object_is_type(jt, json_type_int)) {
        ZQC_LOG(3, "E6");
        return false;
    }
    // Read as 64 bits so that the range check sees the real number before it is narrowed. Cast
    // first, 65537 would turn into type 1 and match the wrong component.
    const int64_t type = json_object_get_int64(jt);
    if (type < 0 || type > 0xffff) {
        ZQC_LOG(1, "Invalid componet type:%lld", static_cast<long long>(type));
        return true;
    }
    // The own table is consulted before "verList" is looked at, so an element of an unknown type
    // is skipped whatever the rest of it looks like.
    zqcomp_comp_t *own = zqcomp_comp_find(static_cast<uint16_t>(type));
    if (!own) {
        ZQC_LOG(1, "Do NOT support componet type:0x%04x", static_cast<unsigned>(type));
        return true;
    }
    json_object *vl = nullptr;
    if (!json_object_object_get_ex(item, "verList", &vl)) {
        ZQC_LOG(3, "E7");
        return false;
    }
    if (!json_object_is_type(vl, json_type_array)) {
        ZQC_LOG(3, "E8");
        return false;
    }
    // Ends as the highest version both sides have. If the peer offers 1, 3 and 7 and the own table
    // has 1 and 3, then 7 is skipped and best is 3. With no common version it stays 0.
    int best = 0;
    const size_t nv = json_object_array_length(vl);
    for (size_t j = 0; j < nv; ++j) {
        json_object *v = json_object_array_get_idx(vl, j);
        if (!v) {
            ZQC_LOG(3, "E9");
            return false;
        }
        json_object *jv = nullptr;
        if (!json_object_object_get_ex(v, "ver", &jv)) return false;
        if (!json_object_is_type(jv, json_type_int)) {
            ZQC_LOG(3, "E10");
            return false;
        }
        const int64_t ver = json_object_get_int64(jv);
        // The table lookup and the stored record both take a uint8_t, so a version has to fit one
        // byte. 256 would otherwise be looked up as 0.
        if (ver < 0 || ver > 255) {
            ZQC_LOG(1, "Invalid componet version:%lld", static_cast<long long>(ver));
            continue;
        }
        if (!zqcomp_ver_find(own, static_cast<uint8_t>(ver))) {
            ZQC_LOG(1, "Do NOT support componet type:0x%04x version:0x%02x", static_cast<unsigned>(type),
                    static_cast<unsigned>(ver));
            continue;
        }
        if (ver > best) best = static_cast<int>(ver);
    }
    ZQC_LOG(4, "Sync componet result with " MAC_FMT " is type:0x%04x version:0x%02x",
            peer[0], peer[1], peer[2], peer[3], peer[4], peer[5], static_cast<unsigned>(type), best);
    // Stored even when best is 0, so a later find returns an entry with version 0 instead of
    // nullptr. If the list names a type twice, the later element overwrites the earlier one.
    zqcomp_nego_complist_add(peer, static_cast<uint16_t>(type), static_cast<uint8_t>(best));
    return true;
}

}  // namespace

namespace zqc {

// The request carries nothing: making and handling it both report success without touching the
// context. The list itself travels in the response.
int zqcomp_complist_req_make(zqcomp_ctx_t *) { return 1; }
int zqcomp_complist_req_handle(zqcomp_ctx_t *) { return 1; }

// Builds {"compList":[{"type":t,"verList":[{"ver":v,"opList":[...]}]}]} from the supported entries
// of the own table. read_item on the other side uses "type" and "ver" and does not look at
// "opList".
int zqcomp_complist_rsp_make(zqcomp_ctx_t *ctx) {
    Json root(json_object_new_object());
    json_object *list = json_object_new_array();
    if (!root || !list) {
        // The list is not attached to root yet, so it needs its own put, which accepts null. Root
        // is released by its owner object.
        json_object_put(list);
        return 0;
    }
    // The add hands the list over to root, so from here on an early return frees everything
    // attached so far.
    json_object_object_add(root.get(), "compList", list);
    for (dlist_node *n = comp_list.list.next; n != &comp_list.list; n = n->next) {
        auto *c = reinterpret_cast<zqcomp_comp_t *>(n);
        if (!c->supported) continue;
        // Too many versions fail the whole response, whereas too many opcodes are cut at
        // ZQCOMP_MAX_OPS further down.
        if (c->ver_count > ZQCOMP_MAX_VERS) {
            ZQC_LOG(1, "Suported version counts beyond limit.");
            return 0;
        }
        json_object *item = json_object_new_object();
        json_object *vers = json_object_new_array();
        if (!item || !vers) {
            json_object_put(item);
            json_object_put(vers);
            return 0;
        }
        // Attached before it is filled, so that the early returns below need not free it
        // separately.
        json_object_array_add(list, item);
        json_object_object_add(item, "type", json_object_new_int(c->type));
        json_object_object_add(item, "verList", vers);
        for (uint16_t i = 0; i < c->ver_count; ++i) {
            const zqcomp_ver_t &v = c->vers[i];
            if (!v.supported) continue;
            json_object *vo = json_object_new_object();
            json_object *ops = json_object_new_array();
            if (!vo || !ops) {
                json_object_put(vo);
                json_object_put(ops);
                return 0;
            }
            json_object_array_add(vers, vo);
            json_object_object_add(vo, "ver", json_object_new_int(v.version));
            json_object_object_add(vo, "opList", ops);
            const uint16_t nops = v.op_count < ZQCOMP_MAX_OPS ? v.op_count : ZQCOMP_MAX_OPS;
            for (uint16_t k = 0; k < nops; ++k) json_object_array_add(ops, json_object_new_int(v.ops[k].opcode));
        }
    }
    // release() ends root's ownership and passes the tree to the send function.
    return zqcomp_send_rsp_json(ctx, root.release());
}

// Puts a peer back to the state before negotiation. The record and the flag are cleared together
// because the flag vouches for the record. The cast is needed for the signature of the free
// function, which only reads the address.
void nego_reset(const uint8_t *al_mac) {
    zqcomp_nego_complist_free(const_cast<uint8_t *>(al_mac));
    zqcomp_comp_synced_set(al_mac, 0);
}

int zqcomp_complist_rsp_handle(zqcomp_ctx_t *ctx) {
    const uint8_t *peer = ctx->peer;
    // The old record goes before the new list is read, so the lists are replaced and not merged: a
    // type the peer no longer names ends up without an entry.
    zqcomp_nego_complist_free(ctx->peer);
    json_object *raw = nullptr;
    if (zqcomp_parse_json(ctx, &raw) != 1) {
        ZQC_LOG(3, "E1");
        nego_reset(peer);
        return 0;
    }
    Json data(raw);
    json_object *list = nullptr;
    bool ok = true;
    // A body that is a bare JSON null has no object behind it, fails the type test and ends here
    // as well.
    if (!json_object_is_type(data.get(), json_type_object) || !json_object_object_get_ex(data.get(), "compList", &list)) {
        ZQC_LOG(3, "E2");
        ok = false;
    } else if (!json_object_is_type(list, json_type_array)) {
        ZQC_LOG(3, "E3");
        ok = false;
    } else {
        const size_t n = json_object_array_length(list);
        // Stops at the first malformed element. An empty array passes with no element read, and
        // the peer then counts as synchronised with an empty record.
        for (size_t i = 0; i < n && ok; ++i) ok = read_item(peer, json_object_array_get_idx(list, i));
    }
    if (!ok) {
        // A half-read list must not leave the peer marked synchronised with gaps.
        nego_reset(peer);
        return 0;
    }
    zqcomp_comp_synced_set(peer, 1);
    // What is fetched next depends on the role: an agent asks for LED and time settings, the
    // controller for firmware details. The results of these sends are not looked at, so the list
    // counts as handled whether or not they succeed.
    if (!self_is_controller()) {
        ZQC_LOG(3, "Agent send LED?TIME_SYNC.");
        zqcomp_send_type_req_to_dev("LED_SYNC", ctx->peer);
        zqcomp_send_type_req_to_dev("TIME_SYNC", ctx->peer);
        zqcomp_send_type_req_to_dev("TIME_SNTPC_CFG", ctx->peer);
    } else {
        ZQC_LOG(3, "Ctroller send FIRMWARE_INFO.");
        zqcomp_send_type_req_to_dev("FIRMWARE_INFO", ctx->peer);
        ZQC_LOG(3, "Ctrollersend FIRMWARE_STATUS.");
        zqcomp_send_type_req_to_dev("FIRMWARE_STATUS", ctx->peer);
    }
    return 1;
}

void zqcomp_comp_sync_timeout(void *arg) {
    // The argument is the device given to i5TimerNew in zqcomp_comp_sync_timer_add. It is a plain
    // pointer, so the device must outlive the timer.
    auto *dev = static_cast<i5_dm_device_t *>(arg);
    if (!dev) {
        ZQC_LOG(1, "in_arg is null.");
        return;
    }
    if (!dev->device_vndr_data) {
        ZQC_LOG(1, "map_dev is null.");
        return;
    }
    zqvdmp_ctx_t *ctx = dev->device_vndr_data->zqvdmp_ctx;
    if (!ctx) {
        ZQC_LOG(1, "ctx is null.");
        return;
    }
    // zqcomp_comp_sync_timer_add refuses to start a timer while this handle is set, so it has to
    // be cleared for the next one to be possible.
    if (ctx->sync_timer) {
        i5TimerFree(ctx->sync_timer);
        ctx->sync_timer = nullptr;
    }
    ZQC_LOG(3, "comp_sync timer timeout free timer.");
    ZQC_LOG(3, "comp_sync timer timeout, send comp_sync.");
    zqcomp_send_type_req_to_dev("COMP_SYNC", dev->DeviceId);
}

}  // namespace zqc

int zqcomp_comp_synced_get(const uint8_t *al_mac) {
    zqvdmp_ctx_t *ctx = peer_ctx(al_mac);
    // Exactly 1 means synchronised. An unknown peer reads as 0, the same as one that has not
    // finished.
    return ctx && ctx->comp_synced == 1 ? 1 : 0;
}

int zqcomp_comp_synced_set(const uint8_t *al_mac, uint8_t value) {
    zqvdmp_ctx_t *ctx = peer_ctx(al_mac);
    if (!ctx) return 0;
    ctx->comp_synced = value;
    return 1;
}

zqcomp_nego_t *zqcomp_nego_complist_find(const uint8_t *al_mac, uint16_t type) {
    zqvdmp_ctx_t *ctx = peer_ctx(al_mac);
    if (!ctx) return nullptr;
    // The entry found stays owned by the list, and the pointer is invalid once
    // zqcomp_nego_complist_free has run for this peer.
    for (auto *e = static_cast<zqcomp_nego_t *>(ctx->nego_comp_list.ll_next); e;
         e = static_cast<zqcomp_nego_t *>(e->ll_next))
        if (e->type == type) return e;
    return nullptr;
}

void zqcomp_nego_complist_add(const uint8_t *al_mac, uint16_t type, uint8_t version) {
    zqvdmp_ctx_t *ctx = peer_ctx(al_mac);
    if (!ctx) return;
    // Keeps one entry per type: adding type 5 with version 2 and then with version 3 leaves a
    // single entry of version 3.
    if (zqcomp_nego_t *e = zqcomp_nego_complist_find(al_mac, type)) {
        e->version = version;
        return;
    }
    auto *e = static_cast<zqcomp_nego_t *>(std::calloc(1, sizeof(zqcomp_nego_t)));
    if (!e) {
        ZQC_LOG(1, "Malloc fail.");
        return;
    }
    e->type = type;
    e->version = version;
    // From here the list owns the entry, and zqcomp_nego_complist_free releases it through
    // i5LlItemFree.
    i5LlItemAdd(ctx, &ctx->nego_comp_list, e);
}

void zqcomp_nego_complist_free(uint8_t *al_mac) {
    zqvdmp_ctx_t *ctx = peer_ctx(al_mac);
    if (!ctx) return;
    // Takes the first entry again and again, so no link is read from an entry already freed. The
    // loop relies on each successful call moving the head on.
    while (ctx->nego_comp_list.ll_next) {
        if (i5LlItemFree(&ctx->nego_comp_list, ctx->nego_comp_list.ll_next) != 0) {
            ctx->nego_comp_list.ll_next = nullptr;  // a broken head: drop it rather than spin
            break;
        }
    }
}

int zqcomp_init_send_comp_sync(i5_dm_device_t *dev) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, 0, [&]() -> int {
        if (!dev) return 0;
        ZQC_LOG(3, "Dev init send comp sync.");
        // Sends at once, without the delay of zqcomp_comp_sync_timer_add.
        return zqcomp_send_type_req_to_dev("COMP_SYNC", dev->DeviceId);
    });
}

void zqcomp_comp_sync_timer_add(i5_dm_device_t *dev, int kind) {
    if (!dev) {
        ZQC_LOG(1, "i5dev is null.");
        return;
    }
    if (!dev->device_vndr_data) {
        ZQC_LOG(1, "map_dev is null.");
        return;
    }
    zqvdmp_ctx_t *ctx = zqvdmp_ctx_of(dev);
    if (!ctx) {
        ZQC_LOG(1, "ctx is null.");
        return;
    }
    // At most one timer is pending per peer. A second call keeps the running one and does not
    // restart its delay.
    if (ctx->sync_timer) {
        ZQC_LOG(3, "comp_sync timer exist, skip add timer.");
        return;
    }
    // Kind 1 waits 2000 ms, every other kind 4000 ms.
    const int ms = kind == 1 ? 2000 : 4000;
    ZQC_LOG(3, "add a comp_sync timer, timeout=%dms.", ms);
    // On failure the handle stays null, so a later call can try again.
    ctx->sync_timer = i5TimerNew(ms, zqcomp_comp_sync_timeout, dev);
    if (!ctx->sync_timer) ZQC_LOG(1, "new comp_sync timerfailed");
}
