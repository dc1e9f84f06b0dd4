// Inside the component layer: the table's operations, the owning JSON handle, the wire
// header helpers and how a received message is classed before it is dispatched.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include <json-c/json.h>

#include "core/json_tree.h"
#include "core/map_log.h"
#include "i5_host.h"
#include "zqmap/map_lua.h"
#include "zqmap/zqcomp.h"

#define ZQC_LOG(lvl, fmt, ...) MAP_LOG(MAP_TRACE_VENDOR, lvl, fmt "\n", ##__VA_ARGS__)

namespace zqc {

using Json = zq::JsonTree;

// ---- the 6-byte header on the wire ----
zqcomp_hdr_t hdr_read(const uint8_t *msg);
void hdr_write(uint8_t *msg, const zqcomp_hdr_t &hdr);

// How a message reached zqcomp_recv: as a request of the peer, or as the response to a
// request this device sent, whose row of the request names rides in the send's handler
// argument (pending_tag; null for a request without a name).
struct Arrival {
    bool is_req = true;
    bool pending_known = false;
    uint16_t req_type = 0;
    uint8_t req_opcode = 0;
};
void *pending_tag(uint16_t type, uint8_t opcode);
Arrival arrival_of(int is_req, void *arg);
int recv_as(uint8_t *al_mac, uint8_t *msg, uint16_t len, const Arrival &how);

// ---- request names ----
struct ReqName {
    const char *name;
    uint16_t type;
    uint8_t opcode;
    bool controller_only;  // on an agent served only from the controller; never on the controller
};
std::span<const ReqName> request_names();
const ReqName *request_by_name(const char *name);
const ReqName *request_by_code(uint16_t type, uint8_t opcode);
uint8_t reply_opcode_of(uint16_t type, uint8_t opcode);  // ZQCOMP_NO_RSP when none

bool self_is_controller();
bool peer_is_controller(const uint8_t *al_mac);

// ---- negotiation (zqcomp_nego.cpp) ----
int zqcomp_complist_req_make(zqcomp_ctx_t *ctx);
int zqcomp_complist_req_handle(zqcomp_ctx_t *ctx);
int zqcomp_complist_rsp_make(zqcomp_ctx_t *ctx);
int zqcomp_complist_rsp_handle(zqcomp_ctx_t *ctx);
void zqcomp_comp_sync_timeout(void *dev);
// A failed list read: the list and the synchronised flag go together.
void nego_reset(const uint8_t *al_mac);

// ---- message layer (zqcomp_msg.cpp) ----
int zqcomp_error_rsp_make(zqcomp_ctx_t *ctx);
int zqcomp_error_rsp_handle(zqcomp_ctx_t *ctx);
// The body's data object, or null (the context's code then tells why).
Json parse_data(zqcomp_ctx_t *ctx);

// ---- update list (zqcomp_update.cpp) ----
int zqcomp_complist_update_make(zqcomp_ctx_t *ctx);
int zqcomp_complist_update_handle(zqcomp_ctx_t *ctx);
void zqcomp_update_list_timeout(void *entry);
void update_list_reset();
// The delay of an agent's fetch in whole seconds, 0 to 4.
int update_delay_sec();

// ---- LED and time (zqcomp_led_time.cpp) ----
int zqcomp_led_req_make(zqcomp_ctx_t *ctx);
int zqcomp_led_req_handle(zqcomp_ctx_t *ctx);
int zqcomp_led_rsp_make(zqcomp_ctx_t *ctx);
int zqcomp_led_rsp_handle(zqcomp_ctx_t *ctx);
int zqcomp_time_sync_req_make(zqcomp_ctx_t *ctx);
int zqcomp_time_sync_req_handle(zqcomp_ctx_t *ctx);
int zqcomp_time_sync_rsp_make(zqcomp_ctx_t *ctx);
int zqcomp_time_sync_rsp_handle(zqcomp_ctx_t *ctx);
int zqcomp_time_cfg_sync_req_make(zqcomp_ctx_t *ctx);
int zqcomp_time_cfg_sync_req_handle(zqcomp_ctx_t *ctx);
int zqcomp_time_cfg_sync_rsp_make(zqcomp_ctx_t *ctx);
int zqcomp_time_cfg_sync_rsp_handle(zqcomp_ctx_t *ctx);
// Host names and addresses only: letters, digits, '.', ':', '-', not starting with '-'.
bool ntp_server_acceptable(const char *text);

// ---- firmware (zqcomp_firmware.cpp) ----
int zqcomp_firmware_info_req_make(zqcomp_ctx_t *ctx);
int zqcomp_firmware_info_req_handle(zqcomp_ctx_t *ctx);
int zqcomp_firmware_info_rsp_make(zqcomp_ctx_t *ctx);
int zqcomp_firmware_info_rsp_handle(zqcomp_ctx_t *ctx);
int zqcomp_firmware_upgrade_req_make(zqcomp_ctx_t *ctx);
int zqcomp_firmware_upgrade_req_handle(zqcomp_ctx_t *ctx);
int zqcomp_firmware_upgrade_rsp_make(zqcomp_ctx_t *ctx);
int zqcomp_firmware_upgrade_rsp_handle(zqcomp_ctx_t *ctx);
int zqcomp_firmware_status_req_make(zqcomp_ctx_t *ctx);
int zqcomp_firmware_status_req_handle(zqcomp_ctx_t *ctx);
int zqcomp_firmware_status_rsp_make(zqcomp_ctx_t *ctx);
int zqcomp_firmware_status_rsp_handle(zqcomp_ctx_t *ctx);
// The upgrade starts once its reply has been handed to the transport.
int zqcomp_upgrade_timer_add();
extern i5_timer_t *upgrade_timer;
// Called by the dispatch after a reply went out.
void after_reply_sent(uint16_t type, uint8_t rsp_opcode);

// ---- removal, reset, reboot (zqcomp_system.cpp) ----
int zqcomp_mesh_rm_req_make(zqcomp_ctx_t *ctx);
int zqcomp_mesh_rm_req_handle(zqcomp_ctx_t *ctx);
int zqcomp_mesh_rm_rsp_make(zqcomp_ctx_t *ctx);
int zqcomp_mesh_rm_rsp_handle(zqcomp_ctx_t *ctx);
int zqcomp_system_reset_req_make(zqcomp_ctx_t *ctx);
int zqcomp_system_reset_req_handle(zqcomp_ctx_t *ctx);
int zqcomp_system_reset_rsp_make(zqcomp_ctx_t *ctx);
int zqcomp_system_reset_rsp_handle(zqcomp_ctx_t *ctx);
int zqcomp_system_reboot_req_make(zqcomp_ctx_t *ctx);
int zqcomp_system_reboot_req_handle(zqcomp_ctx_t *ctx);
int zqcomp_system_reboot_rsp_make(zqcomp_ctx_t *ctx);
int zqcomp_system_reboot_rsp_handle(zqcomp_ctx_t *ctx);
int zqcomp_factory_reset_timer_add();
int zqcomp_reboot_timer_add();
void zqcomp_delay_factory_reset_timeout(void *);
void zqcomp_delay_reboot_timeout(void *);

// ---- LuCI (zqcomp_lua.cpp) ----
inline constexpr const char *kLuciModule = "luci.controller.admin.easymesh_network";
// One "dispatch" call: 1 when it succeeded; fail_line is logged at level 1 otherwise.
int luci_call(void *record, const map_lua_op_t *rows_in, const map_lua_op_t *rows_out,
              const char *fail_line);

// Accessor of the update list's delay source, so tests can pin it.
using DelaySource = int (*)();
void set_delay_source(DelaySource src);

}  // namespace zqc
