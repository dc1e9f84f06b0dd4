// The update list: announced changes on the controller, delayed fetches on an agent;
// and the dumps of the own table and the negotiated lists into a ubus reply.
// libubox declares its functions without C linkage for C++.
extern "C" {
#include <libubox/blobmsg.h>
}

#include <cstdlib>
#include <cstring>

#include "core/dlist.h"
#include "core/guard.h"
#include "core/util_internal.h"
#include "zqcomp/zqcomp_internal.h"
#include "zqmap/map_device.h"
#include "zqmap/map_util.h"
#include "zqmap/zqvdmp.h"
#include "zqvdmp/zqvdmp_ctx.h"

using namespace zqc;

// Starts zeroed, so a null list.next means the list was not set up yet, and the walks below test
// for that first. Once set up it is circular and a walk ends on reaching the head again. The list
// owns its entries and holds each type once.
dlist_head update_comp_list{};

namespace {

// A fallback when the random source fails: the same fixed delay for everyone.
constexpr int kFallbackDelaySec = 2;

int random_delay() {
    uint8_t b = 0;
    if (zq_random(&b, 1) != 0) return kFallbackDelaySec;
    // Gives 0 to 4 seconds, for example 13 % 5 = 3. The spread keeps agents that hear the same
    // announcement from all asking the controller at once.
    return b % 5;
}

// The source can be swapped with set_delay_source, and update_delay_sec checks whatever it
// returns.
DelaySource g_delay = random_delay;

// The cast holds as long as the node is the first member of zqcomp_update_t.
zqcomp_update_t *entry_of(dlist_node *n) { return reinterpret_cast<zqcomp_update_t *>(n); }

zqcomp_update_t *find_entry(uint16_t type) {
    if (!update_comp_list.list.next) return nullptr;
    for (dlist_node *n = update_comp_list.list.next; n != &update_comp_list.list; n = n->next)
        if (entry_of(n)->type == type) return entry_of(n);
    return nullptr;
}

bool in_list(const zqcomp_update_t *e) {
    // Compares addresses and does not read through e, so the question can be asked about an entry
    // that may already be gone.
    if (!update_comp_list.list.next) return false;
    for (dlist_node *n = update_comp_list.list.next; n != &update_comp_list.list; n = n->next)
        if (entry_of(n) == e) return true;
    return false;
}

void dump_peer(blob_buf *b, i5_dm_device_t *dev) {
    // Writes one array per peer, named by its address text, with a table for each agreed type. A
    // peer with a context but no agreed types gives an empty array, one without a context gives
    // nothing.
    zqvdmp_ctx_t *ctx = zqvdmp_ctx_of(dev);
    if (!ctx) return;
    char name[zq::kMacTextSize];
    zqcomp_mac_to_str(dev->DeviceId, name);
    void *arr = blobmsg_open_array(b, name);
    for (auto *e = static_cast<zqcomp_nego_t *>(ctx->nego_comp_list.ll_next); e;
         e = static_cast<zqcomp_nego_t *>(e->ll_next)) {
        void *t = blobmsg_open_table(b, nullptr);
        blobmsg_add_u32(b, "type", e->type);
        blobmsg_add_u32(b, "ver", e->version);
        blobmsg_close_table(b, t);
    }
    blobmsg_close_array(b, arr);
}

}  // namespace

namespace zqc {

int update_delay_sec() {
    const int d = g_delay ? g_delay() : kFallbackDelaySec;
    // A result outside 0 to 4 is replaced, not clipped: 4 stays 4, but 7 becomes 2.
    return d >= 0 && d <= 4 ? d : kFallbackDelaySec;
}

// Null brings back the random source.
void set_delay_source(DelaySource src) { g_delay = src ? src : random_delay; }

void update_list_reset() {
    // Entries are freed before the head is set up again, since dlist_init alone would lose them
    // while their timers still pointed at them.
    if (update_comp_list.list.next) zqcomp_update_list_clean();
    dlist_init(&update_comp_list);
}

void zqcomp_update_list_timeout(void *arg) {
    auto *e = static_cast<zqcomp_update_t *>(arg);
    if (!e || !in_list(e)) return;  // cancelled entries never get here; a stale call changes nothing
    // The handle is released and cleared first, so the entry has no live timer while the requests
    // go out.
    if (e->timer) {
        i5TimerFree(e->timer);
        e->timer = nullptr;
    }
    ZQC_LOG(3, "free timer.");
    i5_dm_device_t *ctrl = i5DmFindController();
    // The fetch needs a controller other than this device. Without one nothing is sent and the
    // entry is dropped all the same.
    if (!ctrl || ctrl == i5DmGetSelfDevice()) {
        ZQC_LOG(1, "No controller, drop update type=0x%04x.", e->type);
    } else if (e->type == ZQCOMP_TYPE_LED) {
        zqcomp_req_send(ctrl->DeviceId, ZQCOMP_TYPE_LED, 0);
    } else if (e->type == ZQCOMP_TYPE_TIME) {
        // Time settings take two requests, the LED settings one.
        zqcomp_req_send(ctrl->DeviceId, ZQCOMP_TYPE_TIME, 0);
        zqcomp_req_send(ctrl->DeviceId, ZQCOMP_TYPE_TIME, 2);
    }
    // The sends may have changed the list; the entry is still ours to drop.
    if (in_list(e)) dlist_remove(&update_comp_list, &e->node);
    std::free(e);
}

// The body is {"compList":[t1,t2]} with plain numbers, unlike the objects of the negotiation list.
// At most ZQCOMP_UPDATE_MAX types go in, and a list not yet set up gives an empty array.
int zqcomp_complist_update_make(zqcomp_ctx_t *ctx) {
    Json data(json_object_new_object());
    json_object *list = json_object_new_array();
    if (!data || !list) {
        json_object_put(list);
        return 0;
    }
    json_object_object_add(data.get(), "compList", list);
    int n = 0;
    for (dlist_node *p = update_comp_list.list.next; p && p != &update_comp_list.list && n < ZQCOMP_UPDATE_MAX;
         p = p->next, ++n)
        json_object_array_add(list, json_object_new_int(entry_of(p)->type));
    return zqcomp_send_rsp_json(ctx, data.release());
}

int zqcomp_complist_update_handle(zqcomp_ctx_t *ctx) {
    ZQC_LOG(3, "handle");
    json_object *raw = nullptr;
    if (zqcomp_parse_json(ctx, &raw) != 1) {
        ZQC_LOG(3, "E1");
        return 0;
    }
    Json data(raw);
    json_object *list = nullptr;
    if (!json_object_is_type(data.get(), json_type_object) || !json_object_object_get_ex(data.get(), "compList", &list)) {
        ZQC_LOG(3, "E2");
        return 0;
    }
    if (!json_object_is_type(list, json_type_array)) {
        ZQC_LOG(3, "E3");
        return 0;
    }
    const size_t n = json_object_array_length(list);
    ZQC_LOG(3, "size=%d", static_cast<int>(n));
    // Becomes 1 as soon as one type is accepted. Elements that are null, not integers or of a
    // refused type are skipped and do not undo that, while an empty array returns 0.
    int rc = 0;
    for (size_t i = 0; i < n; ++i) {
        json_object *el = json_object_array_get_idx(list, i);
        if (!el) {
            ZQC_LOG(3, "E4");
            continue;
        }
        if (!json_object_is_type(el, json_type_int)) continue;
        const auto type = static_cast<uint16_t>(json_object_get_int64(el) & 0xffff);
        // Only the settings an agent fetches again can be announced.
        if (type != ZQCOMP_TYPE_LED && type != ZQCOMP_TYPE_TIME) {
            ZQC_LOG(1, "Refuse update type=0x%04x.", type);
            continue;
        }
        ZQC_LOG(3, "handle");
        if (zqcomp_update_list_add(type) == 1) rc = 1;
    }
    return rc;
}

}  // namespace zqc

int zqcomp_update_list_add(uint16_t type) {
    if (!update_comp_list.list.next) dlist_init(&update_comp_list);
    // Asked before the size limit, so a type already listed reports success even when the list is
    // full. One pending entry covers repeated announcements.
    if (find_entry(type)) return 1;
    if (update_comp_list.count >= ZQCOMP_UPDATE_MAX) {
        ZQC_LOG(1, "Update list full, refuse type=0x%04x.", type);
        return 0;
    }
    auto *e = static_cast<zqcomp_update_t *>(std::calloc(1, sizeof(zqcomp_update_t)));
    if (!e) {
        ZQC_LOG(1, "Out of memery.");
        return 0;
    }
    e->type = type;
    int delay = 0;
    // The role decides how an entry ends. On an agent a timer fetches the setting and drops the
    // entry, so a delay of 3 arms it for 3000 ms. On the controller there is no timer, and the
    // entry stays until zqcomp_update_list_clean.
    if (!self_is_controller()) {
        delay = update_delay_sec();
        e->timer = i5TimerNew(delay * 1000, zqcomp_update_list_timeout, e);
        if (!e->timer) {
            // Kept without a timer, the entry would block its type for good.
            ZQC_LOG(1, "new update timer failed, type=0x%04x.", type);
            std::free(e);
            return 0;
        }
    }
    // Appended after the timer exists, so the failure path above has nothing to unlink.
    dlist_append(&update_comp_list, &e->node);
    ZQC_LOG(3, "Add update list type=0x%02x, delay send sec=%d.", type, delay);
    return 1;
}

void zqcomp_update_list_clean(void) {
    if (!update_comp_list.list.next) {
        dlist_init(&update_comp_list);
        return;
    }
    while (!dlist_empty(&update_comp_list)) {
        zqcomp_update_t *e = entry_of(update_comp_list.list.next);
        dlist_remove(&update_comp_list, &e->node);
        // The timer has to go with its entry, because its callback argument is the memory freed on
        // the next line.
        if (e->timer) i5TimerFree(e->timer);
        std::free(e);
    }
}

int zqcomp_update_list_ubus_add(const char *name) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, 0, [&]() -> int {
        ZQC_LOG(3, "update list add type: %.*s.", MAP_LOG_TEXT(name));
        if (!name) return 0;
        uint16_t type;
        // Names are matched exactly, in upper case, and anything else returns 0 with the list
        // unchanged.
        if (std::strcmp(name, "LED") == 0) type = ZQCOMP_TYPE_LED;
        else if (std::strcmp(name, "TIME") == 0) type = ZQCOMP_TYPE_TIME;
        else return 0;
        // The type is listed before the send because the announcement body is built from the list.
        if (zqcomp_update_list_add(type) != 1) return 0;
        const int rc = zqcomp_send_type_req_to_all("COMP_UPDATE");
        // After a failed send the list is kept, so its types are still there for the next
        // announcement. It is emptied once the send reports 1.
        if (rc != 1) return rc;
        ZQC_LOG(3, "update make send success");
        zqcomp_update_list_clean();
        return 1;
    });
}

char *zqcomp_mac_to_str(const uint8_t *al_mac, char *out) {
    // Returns the caller's own buffer, or nullptr when an argument is null or the conversion
    // fails. The buffer needs the room of zq::kMacTextSize, as in dump_peer.
    if (!al_mac || !out) return nullptr;
    return mac_num_to_str(al_mac, out, 0) == 0 ? out : nullptr;
}

void zqcomp_self_complist_ubus_dump(blob_buf *buf) {
    if (!buf || !comp_list.list.next) return;
    void *arr = blobmsg_open_array(buf, "SelfCompList");
    for (dlist_node *n = comp_list.list.next; n != &comp_list.list; n = n->next) {
        // Components are listed here without a look at their supported flag, unlike in
        // zqcomp_complist_rsp_make. Only the versions are filtered, so "vers" may come out empty.
        auto *c = reinterpret_cast<zqcomp_comp_t *>(n);
        void *t = blobmsg_open_table(buf, nullptr);
        blobmsg_add_u32(buf, "type", c->type);
        void *vers = blobmsg_open_array(buf, "vers");
        for (uint16_t i = 0; i < c->ver_count; ++i)
            if (c->vers[i].supported) blobmsg_add_u32(buf, nullptr, c->vers[i].version);
        blobmsg_close_array(buf, vers);
        blobmsg_close_table(buf, t);
    }
    blobmsg_close_array(buf, arr);
}

void zqcomp_dev_nego_complist_ubus_dump(blob_buf *buf, const uint8_t *al_mac) {
    if (!buf || !al_mac) return;
    dump_peer(buf, i5DmDeviceFind(al_mac));
}

void zqcomp_all_nego_complist_ubus_dump(blob_buf *buf) {
    if (!buf) return;
    // Starts at the own device and follows the device links, so the own device is included if it
    // has a context.
    for (auto *d = i5DmGetSelfDevice(); d; d = static_cast<i5_dm_device_t *>(d->ll.ll_next)) dump_peer(buf, d);
}
