// ZQ vendor TLV messages: search, request, response and renew of the vendor
// configuration, removal and reboot of a device, and the removed device's acknowledgement.
// The sender's AL MAC is the only authority a message carries.
#include <openssl/crypto.h>

#include <array>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "core/guard.h"
#include "core/module_stop.h"
#include "core/runner.h"
#include "i5_host.h"
#include "vendorcfg/vendor_internal.h"
#include "zqmap/map_device.h"
#include "zqmap/map_files.h"
#include "zqmap/map_lua.h"
#include "zqmap/zqvdmp.h"

// Incoming messages enter at handleVendorSpecificMsg, which decrypts into a Record, finds the
// sender's context and lets handle_record pick a handler from a table by the type in byte 0.
// Outgoing ones start in the sendZQ functions, which check role or peer and end in send_record,
// where the record is built, encrypted and given to the 1905 stack. Handlers reply through those
// same senders: a search or request brings a response, a renew brings a request, a remove brings
// an acknowledgement. The set of devices asked to leave and the single reset timer carry state
// between messages, and reset_state clears both.
uint8_t multicast_mac[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x13};
// Non-null exactly while a factory reset is pending, so it also serves as the flag that stops a
// second timer from being armed.
i5_timer_t *zq_vendor_reset_timer = nullptr;

namespace {

using Mac = std::array<uint8_t, 6>;

// Leaves the acknowledgement three seconds to go out before the reset starts.
constexpr int kResetDelayMs = 3000;

// Devices a remove went to: only their acknowledgement drops them from the list.
std::set<Mac> g_remove_sent;

// Copies the six bytes out, giving a value that can be a set key and does not depend on the buffer
// or device entry it came from.
Mac mac_of(const uint8_t *p) {
    Mac m{};
    std::memcpy(m.data(), p, m.size());
    return m;
}

// Without a self device this yields 0, so is_controller and is_agent are both false and neither
// kind of role check refuses anything. With both bits set, both kinds refuse.
uint8_t own_role() {
    i5_dm_device_t *self = i5DmGetSelfDevice();
    return self ? self->flags : 0;
}
bool is_controller() { return (own_role() & I5_ROLE_CONTROLLER) != 0; }
bool is_agent() { return (own_role() & I5_ROLE_AGENT) != 0; }

// Used for log text only. The default string keeps a %s argument from ever being null.
const char *type_name(uint8_t type) {
    switch (type) {
        case ZQ_TYPE_CONF_SEARCH: return "ZQ_TYPE_CONF_SEARCH";
        case ZQ_TYPE_CONF_REQUEST: return "ZQ_TYPE_CONF_REQUEST";
        case ZQ_TYPE_CONF_RESPONSE: return "ZQ_TYPE_CONF_RESPONSE";
        case ZQ_TYPE_CONF_RENEW: return "ZQ_TYPE_CONF_RENEW";
        case ZQ_TYPE_REMOVE_DEV: return "ZQ_TYPE_REMOVE_DEV";
        case ZQ_TYPE_VENDOR_ACK: return "ZQ_TYPE_VENDOR_ACK";
        case ZQ_TYPE_REBOOT_DEV: return "ZQ_TYPE_REBOOT_DEV";
        default: return "ZQ_TYPE_UNKNOWN";
    }
}

// Room for 17 characters such as aa:bb:cc:dd:ee:ff plus the terminator. The text lives inside the
// object, so the object must outlast the log call that prints it.
struct MacText {
    char s[18];
    explicit MacText(const uint8_t *m) {
        std::snprintf(s, sizeof s, MAC_FMT, m[0], m[1], m[2], m[3], m[4], m[5]);
    }
};

// A record buffer, one byte longer than the largest record so that a text value always
// ends; cleansed before it is released.
struct Record : std::vector<uint8_t> {
    // The extra last byte stays zero as long as writers keep within kRecordBuf, which is what ends
    // a text value of full length.
    Record() : std::vector<uint8_t>(zqv::kRecordBuf + 1, 0) {}
    // A plain memset just before the memory is freed could be optimised away. Only the current
    // buffer is wiped, so a Record must not be grown after it is filled.
    ~Record() { OPENSSL_cleanse(data(), size()); }
};

// Builds, encrypts and sends one message. A null value with length 0 is the form used for types
// that carry no data. A return of 0 means the message was handed to the stack, not that the peer
// received it.
int send_record(const uint8_t *dst, uint8_t type, const uint8_t *value, uint32_t len) {
    ZQV_LOG(1, "--> CMDU_TYPE_VENDOR_SPCIFIC %s", type_name(type));
    Record record;
    zq_vendor_tlv_desc_t desc{};
    if (covertZqTlvToVendorMsg(type, 0, len, value, record.data(), &desc) != 0) {
        if (type == ZQ_TYPE_REMOVE_DEV || type == ZQ_TYPE_REBOOT_DEV)
            ZQV_LOG(1, "Failed to covert ZqTlv To VendorMsg, msg type is %d ", type);
        else
            ZQV_LOG(1, "Failed to covert ZqTlv To VendorMsg. ");
        return -1;
    }
    uint8_t cipher[zqv::kCipherMax] = {};
    uint32_t clen = 0;
    if (zqv::vendor_specific_msg_aes_encrypt(&desc, cipher, &clen) != 0) {
        ZQV_LOG(1, "Failed to encrypt msg ");
        return -1;
    }
    // The message points at the cipher buffer in this stack frame, so its data is valid only until
    // this function returns.
    i5_vendor_msg_t msg{};
    std::memcpy(msg.peer_al_mac, dst, sizeof msg.peer_al_mac);
    msg.data = cipher;
    msg.len = clen;
    ieee1905_send_vendor_specific_msg(&msg);
    return 0;
}

// The device a context stands for; null (logged) without one.
i5_dm_device_t *peer_of(zqvdmp_ctx_t *to) {
    if (!to) {
        ZQV_LOG(1, "to is NULL");
        return nullptr;
    }
    // Logs and still falls through, so a context without a device also gives null and callers need
    // just one check.
    if (!to->host_dev) ZQV_LOG(1, "dev is NULL");
    return to->host_dev;
}

// ---- lookups ----

zqvdmp_ctx_t *zq_vendor_find_ctx_by_msg(const i5_vendor_msg_t *msg) {
    // The lookup goes by the sender address in the message, so a sender that is not in the device
    // list gets no context and its message is dropped.
    i5_dm_device_t *dev = i5DmDeviceFind(msg->peer_al_mac);
    if (!dev) {
        ZQV_LOG(1, "can not find device");
        return nullptr;
    }
    device_vndr_data *rec = dev->device_vndr_data;
    return rec ? rec->zqvdmp_ctx : nullptr;
}

// The sender of a message only the current controller may send; -1 (logged) otherwise.
int from_controller(zqvdmp_ctx_t *ctx, uint8_t type) {
    // The controller is looked up anew for each message, so a change of controller takes effect at
    // once.
    i5_dm_device_t *ctl = i5DmFindController();
    if (!ctl) {
        ZQV_LOG(1, "controller is NULL!");
        return -1;
    }
    // Passing this test also proves that host_dev is set, which handleZQAPDevRemoveTLV relies on
    // when it dereferences it.
    if (!ctx->host_dev || std::memcmp(ctx->host_dev->DeviceId, ctl->DeviceId, 6) != 0) {
        // MacText reads six bytes, so a sender without a device is logged with the multicast
        // address in its place.
        MacText from(ctx->host_dev ? ctx->host_dev->DeviceId : multicast_mac), want(ctl->DeviceId);
        ZQV_LOG(1, "%s from %s ignored: the controller is %s", type_name(type), from.s, want.s);
        return -1;
    }
    return 0;
}

// No length travels with the pointer: text handlers depend on the terminating zero, address
// handlers read six bytes.
const uint8_t *value_of(uint8_t *record) { return record + ZQ_VENDOR_TLV_HDR_LEN; }

// ---- factory reset ----

int zq_vendor_factory_reset() {
    // Key and value pairs for the dispatch call, amounting to form=system, operation=factory,
    // all=true. The row with the null key ends the list, so new rows go before it.
    static const map_lua_op_t rows[] = {
        {"form", 0, nullptr, reinterpret_cast<uintptr_t>("system")},
        {"operation", 0, nullptr, reinterpret_cast<uintptr_t>("factory")},
        {"all", 0, nullptr, reinterpret_cast<uintptr_t>("true")},
        {nullptr, 0, nullptr, 0},
    };
    lua_State *L = map_lua_open("luci.controller.admin.easymesh_network");
    if (!L) {
        ZQV_LOG(1, "Lua open failed.");
        return -1;
    }
    static char none;
    int rc = map_lua_do_luci(L, "dispatch", &none, rows, nullptr);
    // Closed before the result is examined, so the Lua state is released on success and failure
    // alike.
    map_lua_close(L);
    if (rc < 0) {
        ZQV_LOG(1, "Factory reset failed.");
        return -1;
    }
    return 0;
}

void zq_vendor_delay_factory_reset_timeout(void *) {
    ZQ_GUARDED_VOID(MAP_TRACE_VENDOR, [&] {
        if (zq_vendor_reset_timer) i5TimerFree(zq_vendor_reset_timer);
        zq_vendor_reset_timer = nullptr;
        if (zq_vendor_factory_reset() != 0) ZQV_LOG(1, "Factory reset failed.");
    });
}

// ---- handlers ----

int handleZQConfSearchTLV(uint8_t *record, zqvdmp_ctx_t *ctx) {
    if (is_agent()) {
        MAP_LOG(MAP_TRACE_VENDOR, 0, "agent ignore handle ZQ_TYPE_CONF_SEARCH!\n");
        return -1;
    }
    ZQV_LOG(1, "controller handle ZQ_TYPE_CONF_SEARCH!");
    if (!ctx->host_dev) return -1;
    if (easymesh_updateZqVendorDevInfo(reinterpret_cast<const char *>(value_of(record)), ctx->host_dev->DeviceId) != 0) {
        ZQV_LOG(1, "apDevice Info update failed");
        return -1;
    }
    // Rebuilt only when a file its getters read changed (also within a second of the last
    // search): a repeated search is answered from the store as built.
    easymesh_writeZQVendorConfig();
    return sendZQConfigRspPacket(ctx);
}

// Unlike a search, a request starts no rebuild: the peer is sent the store as it stands.
int handleZQConfReqTLV(uint8_t *, zqvdmp_ctx_t *ctx) {
    if (is_agent()) {
        ZQV_LOG(1, "agent ignore handle ZQ_TYPE_CONF_REQUEST!");
        return -1;
    }
    ZQV_LOG(1, "Received ZQ_TYPE_CONF_REQUEST");
    return sendZQConfigRspPacket(ctx);
}

// Applies the configuration text on the agent side. The sender check comes before the value is
// read, so text from another device never reaches the update.
int handleZQConfRspTLV(uint8_t *record, zqvdmp_ctx_t *ctx) {
    if (is_controller()) {
        ZQV_LOG(1, "controller ignore handle ZQ_TYPE_CONF_RESPONSE!");
        return -1;
    }
    if (from_controller(ctx, ZQ_TYPE_CONF_RESPONSE) != 0) return -1;
    ZQV_LOG(1, "Received ZQ_TYPE_CONF_RESPONSE");
    if (easymesh_updateZQVendorConfig(reinterpret_cast<const char *>(value_of(record))) != 0) {
        ZQV_LOG(1, "Update ZQ Vendor Config Failed");
        return -1;
    }
    return 0;
}

// A renew is only a prompt. The agent asks the controller for the configuration, and the new text
// arrives later in a separate response.
int handleZQConfRenewTLV(uint8_t *, zqvdmp_ctx_t *ctx) {
    if (is_controller()) {
        ZQV_LOG(1, "controller ignore handle ZQ_TYPE_CONF_RENEW!");
        return -1;
    }
    // Only the current controller may make every agent ask it again.
    if (from_controller(ctx, ZQ_TYPE_CONF_RENEW) != 0) return -1;
    ZQV_LOG(1, "Received ZQ_TYPE_CONF_RENEW");
    return sendZQConfigReqPacket(ctx);
}

int handZQVendorAckTLV(uint8_t *, zqvdmp_ctx_t *ctx) {
    ZQV_LOG(1, "Received ZQ_TYPE_VENDOR_ACK");
    i5_dm_device_t *dev = ctx->host_dev;
    if (!dev) return 0;
    // An acknowledgement drops a device from the list: only one we asked to leave may send it.
    auto sent = g_remove_sent.find(mac_of(dev->DeviceId));
    if (!is_controller() || sent == g_remove_sent.end()) {
        MacText from(dev->DeviceId);
        ZQV_LOG(1, "ZQ_TYPE_VENDOR_ACK from %s ignored: no remove was sent to it", from.s);
        return -1;
    }
    // One remove permits one acknowledgement: with the entry gone, a duplicate is ignored.
    g_remove_sent.erase(sent);
    // The list file is rewritten whether or not the flag could be set; the flag's result decides
    // only the return value.
    int rc = map_set_device_flag(dev, MAP_DEV_FLAG_REMOVE_RSP_RCVED) == 0 ? 0 : -1;
    map_update_ieee1905_device_list_file();
    return rc;
}

// Three outcomes follow the checks: a target that is this device arms the reset and acknowledges,
// another known device is deleted from the list, and an unknown one counts as success with nothing
// done.
int handleZQAPDevRemoveTLV(uint8_t *record, zqvdmp_ctx_t *ctx) {
    if (is_controller()) {
        ZQV_LOG(1, "controller ignore handle ZQ_TYPE_REMOVE_DEV!");
        return -1;
    }
    if (from_controller(ctx, ZQ_TYPE_REMOVE_DEV) != 0) return -1;
    const uint8_t *target = value_of(record);
    // Not tested for null because from_controller has just found the controller through the same
    // lookup.
    i5_dm_device_t *ctl = i5DmFindController();
    // Deleting the sender (the controller) would free the context this message came through.
    if (std::memcmp(target, ctx->host_dev->DeviceId, 6) == 0 || std::memcmp(target, ctl->DeviceId, 6) == 0) {
        MacText t(target);
        ZQV_LOG(1, "ZQ_TYPE_REMOVE_DEV naming %s refused: the sender or the controller itself", t.s);
        return -1;
    }
    i5_dm_device_t *self = i5DmGetSelfDevice();
    if (self && std::memcmp(target, self->DeviceId, 6) == 0) {
        // The reset is armed before the acknowledgement: the controller drops a device that
        // acknowledged, so it must be sure to reset.
        if (!zq_vendor_reset_timer) {
            // A repeated remove keeps the first deadline but is acknowledged again: with removes
            // at 0 and 2000 ms, the reset still comes at about 3000 ms.
            zq_vendor_reset_timer = i5TimerNew(kResetDelayMs, zq_vendor_delay_factory_reset_timeout, nullptr);
            if (!zq_vendor_reset_timer) {
                ZQV_LOG(1, "ZQ_TYPE_REMOVE_DEV: no timer for the reset, not acknowledged");
                return -1;
            }
        }
        // If this fails, the timer stays armed and the device resets all the same.
        if (sendZQVendorAckPacket(ctx) != 0) {
            ZQV_LOG(1, "Send ZQAPDevRemoveAckPacket failed");
            return -1;
        }
        return 0;
    }
    if (i5DmDeviceFind(target)) {
        const Mac t = mac_of(target);
        i5DmDeviceDelete(t.data());
        MAP_LOG(MAP_TRACE_VENDOR, 0, "delete device " MAC_FMT "\n", t[0], t[1], t[2], t[3],
                t[4], t[5]);
    }
    return 0;
}

// Acts at once, with no delay and no acknowledgement. A target other than this device is ignored
// and still returns 0.
int handleZQAPDevRebootTLV(uint8_t *record, zqvdmp_ctx_t *ctx) {
    if (is_controller()) {
        ZQV_LOG(1, "controller ignore handle ZQ_TYPE_REBOOT_DEV!");
        return -1;
    }
    if (from_controller(ctx, ZQ_TYPE_REBOOT_DEV) != 0) return -1;
    i5_dm_device_t *self = i5DmGetSelfDevice();
    if (self && std::memcmp(value_of(record), self->DeviceId, 6) == 0) zq::run_shell("reboot");
    return 0;
}

using zq_vendor_tlv_handler_fn = int (*)(uint8_t *record, zqvdmp_ctx_t *ctx);
// The type is wider than the one-byte type it is compared with, so a row above 255 could never
// match.
struct zq_vendor_tlv_handler_t {
    uint32_t type;
    zq_vendor_tlv_handler_fn handler;
};

// Order does not matter, since each type has one row. A new type needs a row here and a case in
// type_name to be logged by name.
const zq_vendor_tlv_handler_t zq_vendor_tlv_handler_table[] = {
    {ZQ_TYPE_CONF_SEARCH, handleZQConfSearchTLV}, {ZQ_TYPE_CONF_REQUEST, handleZQConfReqTLV},
    {ZQ_TYPE_CONF_RESPONSE, handleZQConfRspTLV},  {ZQ_TYPE_CONF_RENEW, handleZQConfRenewTLV},
    {ZQ_TYPE_REMOVE_DEV, handleZQAPDevRemoveTLV}, {ZQ_TYPE_REBOOT_DEV, handleZQAPDevRebootTLV},
    {ZQ_TYPE_VENDOR_ACK, handZQVendorAckTLV},
};

zq_vendor_tlv_handler_fn getZQVendorSpecTLVHandleFn(uint8_t type) {
    for (const auto &row : zq_vendor_tlv_handler_table)
        if (row.type == type) return row.handler;
    ZQV_LOG(1, "Zoquari Vendor Specific TLV TYPE(%d) not support on Agent", type);
    return nullptr;
}

}  // namespace

namespace zqv {

// Bytes 4 to 7 hold the length, highest byte first: 00 00 01 2C gives 300. It is written back in
// host byte order, so on a little-endian machine a record must pass through here only once.
int handle_record(uint8_t *record, zqvdmp_ctx_t *ctx) {
    uint32_t len = static_cast<uint32_t>(record[4]) << 24 | static_cast<uint32_t>(record[5]) << 16 |
                   static_cast<uint32_t>(record[6]) << 8 | record[7];
    std::memcpy(record + 4, &len, sizeof len);
    // Checked before a handler is chosen, so no handler sees a record claiming more than the
    // maximum value.
    if (len > ZQ_VENDOR_TLV_MAX_VALUE) {
        ZQV_LOG(1, "unhandle len:%d %d", static_cast<int>(len), ZQ_VENDOR_TLV_MAX_VALUE);
        return -1;
    }
    zq_vendor_tlv_handler_fn fn = getZQVendorSpecTLVHandleFn(record[0]);
    if (!fn) {
        ZQV_LOG(1, "ZQ vendor specific TLV not supported, ZQ type(%d), ignore", record[0]);
        return -1;
    }
    if (fn(record, ctx) != 0) {
        ZQV_LOG(1, "handle ZQ vendor specific TLV ERROR, ZQ type(%d)", record[0]);
        return -1;
    }
    return 0;
}

zqvdmp_ctx_t *find_ctx(const i5_vendor_msg_t *msg) { return zq_vendor_find_ctx_by_msg(msg); }

// Cancels a pending factory reset and forgets the removes sent, so an acknowledgement that arrives
// afterwards is ignored.
void reset_state() {
    g_remove_sent.clear();
    if (zq_vendor_reset_timer) i5TimerFree(zq_vendor_reset_timer);
    zq_vendor_reset_timer = nullptr;
}

namespace {
// The module's stop: no reset delayed, no removal awaited.
[[maybe_unused]] const bool kStopHooked = map_module_stop_add(reset_state);
}  // namespace

}  // namespace zqv

extern "C" {

int handleVendorSpecificMsg(i5_vendor_msg_t *msg) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, -1, [&]() -> int {
        if (!msg) return -1;
        Record record;
        if (zqv::vendor_specific_msg_aes_decrypt(msg, record.data()) != 0) {
            ZQV_LOG(1, "handle ZQ vendor specific TLV ERROR, zqTLVValue is null !!!");
            return -1;
        }
        zqvdmp_ctx_t *ctx = zq_vendor_find_ctx_by_msg(msg);
        if (!ctx) {
            ZQV_LOG(1, "zq_vendor_find_ctx_by_msg failed ");
            return -1;
        }
        return zqv::handle_record(record.data(), ctx);
    });
}

int sendZQConfigSearchPacket(void) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, -1, [&]() -> int {
        if (is_controller()) {
            ZQV_LOG(1, "controller can not send  ZQ_TYPE_CONF_SEARCH");
            return -1;
        }
        i5_dm_device_t *ctl = i5DmFindController();
        if (!ctl) {
            ZQV_LOG(1, "controller is NULL!");
            return -1;
        }
        std::vector<char> info;
        try {
            info.assign(ZQ_VENDOR_TLV_MAX_VALUE + 1, 0);
        } catch (const std::bad_alloc &) {
            ZQV_LOG(1, "pOutStr malloc error");
            return -1;
        }
        easymesh_getZqVendorDevInfo(info.data(), ZQ_VENDOR_TLV_MAX_VALUE);
        return send_record(ctl->DeviceId, ZQ_TYPE_CONF_SEARCH, reinterpret_cast<const uint8_t *>(info.data()),
                           static_cast<uint32_t>(std::strlen(info.data())));
    });
}

int sendZQConfigRenewPacket(void) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, -1, [&]() -> int {
        if (is_agent()) {
            ZQV_LOG(1, "agent can not send  ZQ_TYPE_CONF_RENEW");
            return -1;
        }
        return send_record(multicast_mac, ZQ_TYPE_CONF_RENEW, nullptr, 0);
    });
}

int sendZQConfigRspPacket(zqvdmp_ctx_t *to) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, -1, [&]() -> int {
        i5_dm_device_t *dev = peer_of(to);
        if (!dev) return -1;
        const emesh_zq_config_t *store = emesh_get_l_ZQConfig();
        return send_record(dev->DeviceId, ZQ_TYPE_CONF_RESPONSE, reinterpret_cast<const uint8_t *>(store->text),
                           store->length);
    });
}

int sendZQConfigReqPacket(zqvdmp_ctx_t *to) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, -1, [&]() -> int {
        i5_dm_device_t *dev = peer_of(to);
        return dev ? send_record(dev->DeviceId, ZQ_TYPE_CONF_REQUEST, nullptr, 0) : -1;
    });
}

int sendZQVendorAckPacket(zqvdmp_ctx_t *to) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, -1, [&]() -> int {
        i5_dm_device_t *dev = peer_of(to);
        return dev ? send_record(dev->DeviceId, ZQ_TYPE_VENDOR_ACK, nullptr, 0) : -1;
    });
}

int sendZQAPDevRemovePacket(zqvdmp_ctx_t *to) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, -1, [&]() -> int {
        if (is_agent()) {
            ZQV_LOG(1, "agent can not send  ZQ_TYPE_REMOVE_DEV");
            return -1;
        }
        i5_dm_device_t *dev = peer_of(to);
        if (!dev) return -1;
        const Mac target = mac_of(dev->DeviceId);
        if (send_record(target.data(), ZQ_TYPE_REMOVE_DEV, target.data(), 6) != 0) return -1;
        g_remove_sent.insert(target);
        return 0;
    });
}

int sendZQAPDevRebootPacket(zqvdmp_ctx_t *to) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, -1, [&]() -> int {
        if (is_agent()) {
            ZQV_LOG(1, "agent can not send  ZQ_TYPE_REBOOT_DEV");
            return -1;
        }
        i5_dm_device_t *dev = peer_of(to);
        if (!dev) return -1;
        const Mac target = mac_of(dev->DeviceId);
        return send_record(target.data(), ZQ_TYPE_REBOOT_DEV, target.data(), 6);
    });
}

}  // extern "C"
