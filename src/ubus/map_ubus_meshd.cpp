// "meshd": the mesh daemon's membership actions, and the agent removal procedure that
// leaving the mesh runs, level by level from the farthest hop inwards.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

// libubox declares its functions without C linkage for C++.
extern "C" {
#include <libubox/blobmsg_json.h>
}

#include "core/guard.h"
#include "core/map_log.h"
#include "core/module_stop.h"
#include "core/runner.h"
#include "core/util_internal.h"
#include "i5_host.h"
#include "ubus/map_ubus.h"
#include "ubus/map_ubus_rest.h"
#include "zqmap/map_config.h"
#include "zqmap/map_device.h"
#include "zqmap/map_files.h"
#include "zqmap/map_preconfig.h"
#include "zqmap/map_ubus.h"
#include "zqmap/map_util.h"
#include "zqmap/zq_vendor.h"

using namespace zq::ubus;

// Serves the mesh membership requests and, for "disable_easymesh", runs a timer-driven removal
// that ends in the shell commands of leave_mesh. A round in remove_agent_timeout reads the
// acknowledgement flags of its level, chooses the level to work on next, asks the devices there to
// leave and arms the timer with that level as its argument. The rounds share this pointer and
// g_remove_retry. The pointer is null while no round is pending, and a new leave request frees a
// pending timer, so one chain of rounds runs at a time.
i5_timer_t *ptmr_remove_agent = nullptr;

namespace {

constexpr const char *kAvailableList = "/tmp/easymesh_available_list";
// The reply carries the list's members; their bus encoding outgrows the JSON text, so the
// text may take half of the bus's largest message.
constexpr int kBusMsgMax = 1 << 20;
// Half of 1048576 is 524288 bytes; as a read that fills the limit counts as too long, the longest
// list accepted is 524287 bytes.
constexpr int kAvailableListMax = kBusMsgMax / 2;

// Run in array order. The first entry holds two commands joined by ';', so the Wi-Fi reload runs
// even when the lua call fails.
constexpr const char *kLeaveCommands[] = {
    "lua -e 'require(\"luci.controller.admin.easymesh\").do_leave_easymesh()';wifi reload",
    "killall meshd",
    "killall easymesh-controller",
};

// Counts the repeats for the level in progress only; it returns to 0 when a level is done or given
// up.
int g_remove_retry = 0;

// Indexes into the parsed arguments, in the order of the entries of meshd_policy.
enum { MESHD_ACTION, MESHD_IFNAME, MESHD_MAC, MESHD_MAX };

// The list links are used as pointers to the devices themselves, and a null link ends the walk.
i5_dm_device_t *first_device() {
    return static_cast<i5_dm_device_t *>(i5_dm_network_topology.device_list.ll_next);
}
i5_dm_device_t *next_device(const i5_dm_device_t *d) {
    return static_cast<i5_dm_device_t *>(d->ll.ll_next);
}

// Needs device_vndr_data to be set; both callers test it first.
bool acknowledged(const i5_dm_device_t *d) {
    return (d->device_vndr_data->flags & MAP_DEV_FLAG_REMOVE_RSP_RCVED) != 0;
}

// Asks every unacknowledged device of the level to leave. The host's callback may drop the
// device it is given, so the walk takes the next one first.
void ask_level(int level) {
    i5_dm_device_t *self = i5DmGetSelfDevice();
    for (i5_dm_device_t *d = first_device(), *next = nullptr; d; d = next) {
        next = next_device(d);
        if (d == self || map_comput_hop(d) != level) continue;
        if (!d->device_vndr_data) {
            MAP_LOG(kUbusMod, 1, "device not init\n");
            continue;
        }
        if (acknowledged(d)) continue;
        // Copied out because the log line after the callback still prints the address, when the
        // device itself may be gone.
        uint8_t mac[6];
        std::memcpy(mac, d->DeviceId, sizeof mac);
        // Stays -1 without a callback, so the log says "failed". The result is only logged:
        // whether the level is asked again depends on the acknowledgement flag at the next round.
        int rc = -1;
        if (g_map_info.event_cb.remove_agent) rc = g_map_info.event_cb.remove_agent(mac);
        else MAP_LOG(kUbusMod, 1, "g_map_info.event_cb.remove_agent is NULL !!!\n");
        MAP_LOG(kUbusMod, 3,
                "send remove_device [" MAC_FMT "] %s!!!\n", mac[0],
                mac[1], mac[2], mac[3], mac[4], mac[5], rc == 0 ? "success" : "failed");
    }
}

void leave_mesh() {
    for (const char *cmd : kLeaveCommands) zq::run_shell(cmd);
}

// Gives 0 when no device is farther than hop 0. A round started with 0 goes on to level 0 or -1,
// so the mesh is left at once, without a timer.
int highest_level() {
    int top = 0;
    for (i5_dm_device_t *d = first_device(); d; d = next_device(d)) {
        const int l = map_comput_hop(d);
        if (l > top) top = l;
    }
    return top;
}

int reply_ret(ubus_context *ctx, ubus_request_data *req, int32_t ret) {
    blobmsg_add_u32(begin_reply(), "ret", static_cast<uint32_t>(ret));
    return send_reply(ctx, req);
}

// func: the method's handler, whose lines these are.
void available_devices(ubus_context *ctx, ubus_request_data *req, const char *func) {
    std::vector<char> buf;
    try {
        buf.resize(static_cast<size_t>(kAvailableListMax) + 1);
    } catch (const std::bad_alloc &) {
        MAP_LOG_AT(kUbusMod, 1, func, __LINE__, "malloc err\n");
        return;
    }
    blob_buf *b = begin_reply();
    const int n = map_meshd_get_available_devices(buf.data(), kAvailableListMax);
    if (n == -2) {
        // A cut text is no JSON object: the reply stays empty.
        MAP_LOG_AT(kUbusMod, 1, func, __LINE__, "file is too long\n");
    } else if (n >= 0) {
        // The list file whole (a mesh of a few devices exceeds any cut), escaped.
        MAP_LOG_AT(kUbusMod, 3, func, __LINE__, "result:'%s'\n", MAP_LOG_WHOLE(buf.data(), static_cast<size_t>(n)));
        blobmsg_add_json_from_string(b, buf.data());
    }
    send_reply(ctx, req);
}

// "add_agent" / "remove_agent": the MAC, or a refusal without reply.
bool meshd_mac(blob_attr *v, uint8_t *mac) {
    // The attribute is null when the request had no "mac"; a conversion result other than 0 means
    // the text was not an address.
    if (!v || mac_str_to_num(blobmsg_get_string(v), mac) != 0) {
        MAP_LOG(kUbusMod, 1, "mac is invalied.\n");
        return false;
    }
    return true;
}

}  // namespace

int map_remove_agent_retries() { return g_remove_retry; }

// Gives 1 when nothing at the level is outstanding, which includes a level without devices. A
// device that has dropped out of the topology therefore no longer holds up the rounds.
int all_agent_is_removed(int level) {
    i5_dm_device_t *self = i5DmGetSelfDevice();
    for (i5_dm_device_t *d = first_device(); d; d = next_device(d)) {
        if (d == self || map_comput_hop(d) != level) continue;
        if (!d->device_vndr_data) {
            MAP_LOG(kUbusMod, 1, "device not init\n");
            continue;
        }
        if (!acknowledged(d)) {
            const uint8_t *m = d->DeviceId;
            MAP_LOG(kUbusMod, 3,
                    "device [" MAC_FMT "] level(%d) "
                    "MAP_DEV_FLAG_REMOVE_RSP_RCVED is failed!!!\n",
                    m[0], m[1], m[2], m[3], m[4], m[5], level);
            return 0;
        }
    }
    return 1;
}

// The level travels by value inside the pointer. With agents at hops 1 and 2 the first call gets
// 2, finds no acknowledgement and asks level 2; once those have answered, the next round asks
// level 1, and the one after that reaches 0 and leaves the mesh.
void remove_agent_timeout(void *arg) {
    const int level = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    // Covers both ways in: the timer that has just fired, and one still pending when
    // "disable_easymesh" calls this function directly.
    if (ptmr_remove_agent) {
        i5TimerFree(ptmr_remove_agent);
        ptmr_remove_agent = nullptr;
    }
    int next;
    if (all_agent_is_removed(level)) {
        next = level - 1;
        g_remove_retry = 0;
    } else if (g_remove_retry < MAX_REMOVE_AGENT_RETRY_TIME) {
        ++g_remove_retry;
        MAP_LOG(kUbusMod, 3, "retry to remove agent of level is %d, retry_time = %d\n", level,
                g_remove_retry);
        next = level;
    } else {
        MAP_LOG(kUbusMod, 3, "remove level %d agent, times out of MAX_REMOVE_AGENT_RETRY_TIME(%d)\n",
                level, MAX_REMOVE_AGENT_RETRY_TIME);
        next = level - 1;
        g_remove_retry = 0;
    }
    if (next <= 0) {
        leave_mesh();
        return;
    }
    MAP_LOG(kUbusMod, 3, "start to remove agent of level is %d.\n", next);
    ask_level(next);
    ptmr_remove_agent = i5TimerNew(kRemoveAgentRoundMs, remove_agent_timeout,
                                   reinterpret_cast<void *>(static_cast<intptr_t>(next)));
    if (!ptmr_remove_agent) MAP_LOG(kUbusMod, 1, "remove agent timer is error.\n");
}

// Gives -1 when there is no controller. Without vendor data it still gives 0 but leaves ip_text
// untouched, so the caller must have initialised it.
int map_meshd_find_controller(char *mac_text, char *ip_text) {
    if (!mac_text || !ip_text) return -1;
    i5_dm_device_t *ctl = i5DmFindController();
    if (!ctl) return -1;
    mac_num_to_str(ctl->DeviceId, mac_text, 0);
    if (ctl->device_vndr_data) ip_int_to_str(ctl->device_vndr_data->ip, ip_text);
    return 0;
}

int map_meshd_get_available_devices(char *buf, int size) {
    if (!buf || size <= 0) return -1;
    map_update_available_list_file();
    const int n = map_read_file(kAvailableList, buf, size);
    if (n < 0) {
        // Leaves the caller an empty string rather than old contents.
        buf[0] = '\0';
        MAP_LOG(kUbusMod, 1, "open '%s' failed\n", kAvailableList);
        return -1;
    }
    // A read that fills the limit cannot be told from a cut one, so both count as too long.
    return n == size ? -2 : n;
}

int map_remove_device(uint8_t *al_mac) {
    return ZQ_GUARDED(kUbusMod, -1, [&]() -> int {
        if (!al_mac) return -1;
        i5_dm_device_t *dev = i5DmDeviceFind(al_mac);
        MAP_LOG(kUbusMod, 1, "\n");
        if (!dev) {
            MAP_LOG(kUbusMod, 1, "can not find [" MAC_FMT "]\n",
                    al_mac[0], al_mac[1], al_mac[2], al_mac[3], al_mac[4], al_mac[5]);
            return -1;
        }
        if (!dev->device_vndr_data) {
            MAP_LOG(kUbusMod, 1, "map device not init\n");
            return -1;
        }
        return sendZQAPDevRemovePacket(dev->device_vndr_data->zqvdmp_ctx);
    });
}

void map_delete_dm_device(i5_dm_device_t *device) {
    if (!device) {
        MAP_LOG(kUbusMod, 1, "device id is NULL\n");
        return;
    }
    i5DmDeviceDelete(device->DeviceId);
}

MAP_UBUS_HANDLER(map_meshd_handle) {
    (void)obj, (void)method;
    blob_attr *tb[MESHD_MAX];
    MAP_LOG(kUbusMod, 3, "Recv meshd action.\n");
    if (parse_msg(meshd_policy, tb, msg) != 0) {
        MAP_LOG(kUbusMod, 1, "Parse blog msg failed.\n");
        return 0;
    }
    if (!tb[MESHD_ACTION]) {
        MAP_LOG(kUbusMod, 1, "meshd_policy action get error.\n");
        return 0;
    }
    const std::string_view action = blobmsg_get_string(tb[MESHD_ACTION]);
    uint8_t mac[6];
    if (action == "findcontroller") {
        char mac_text[18] = {}, ip_text[16] = {};
        const int ret = map_meshd_find_controller(mac_text, ip_text);
        blob_buf *b = begin_reply();
        blobmsg_add_u32(b, "ret", static_cast<uint32_t>(ret));
        if (ret == 0) {
            blobmsg_add_string(b, "mac", mac_text);
            blobmsg_add_string(b, "ip", ip_text);
        }
        send_reply(ctx, req);
    } else if (action == "available_devices") {
        available_devices(ctx, req, __func__);
    } else if (action == "add_agent") {
        if (!meshd_mac(tb[MESHD_MAC], mac)) return 0;
        MAP_LOG(kUbusMod, 3, "Add mac[" MAC_FMT "]\n", mac[0], mac[1],
                mac[2], mac[3], mac[4], mac[5]);
        reply_ret(ctx, req, ieee1905_add_private_ava_client(mac));
    } else if (action == "remove_agent") {
        if (!meshd_mac(tb[MESHD_MAC], mac)) return 0;
        MAP_LOG(kUbusMod, 3, "Remove mac[" MAC_FMT "]\n", mac[0],
                mac[1], mac[2], mac[3], mac[4], mac[5]);
        if (g_map_info.event_cb.remove_agent) {
            reply_ret(ctx, req, g_map_info.event_cb.remove_agent(mac));
        } else {
            begin_reply();
            send_reply(ctx, req);
        }
    } else if (action == "disable_easymesh") {
        // A new leave starts its rounds afresh.
        g_remove_retry = 0;
        remove_agent_timeout(reinterpret_cast<void *>(static_cast<intptr_t>(highest_level())));
        reply_ret(ctx, req, 0);
    } else if (action == "clear_white") {
        MAP_LOG(kUbusMod, 3, "Clear all white clients\n");
        reply_ret(ctx, req, ieee1905_clear_all_private_ava_client());
    } else if (action == "start_pre_config") {
        MAP_LOG(kUbusMod, 3, "Startt Pre Config\n");
        reply_ret(ctx, req, map_start_pre_config());
    } else if (action == "stop_pre_config") {
        MAP_LOG(kUbusMod, 3, "Stop Pre Config\n");
        reply_ret(ctx, req, map_stop_pre_config());
    } else {
        begin_reply();
        send_reply(ctx, req);
    }
    return 0;
}

namespace {

// The module's stop: no removal of the agents under way.
void remove_agents_stop() {
    if (ptmr_remove_agent) i5TimerFree(ptmr_remove_agent);
    ptmr_remove_agent = nullptr;
    g_remove_retry = 0;
}
[[maybe_unused]] const bool kStopHooked = map_module_stop_add(remove_agents_stop);

}  // namespace
