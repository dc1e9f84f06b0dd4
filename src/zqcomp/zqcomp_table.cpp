// The component table: six static descriptors, their lookup and the request names.
#include <cstring>
#include <iterator>

#include "core/dlist.h"
#include "zqcomp/zqcomp_internal.h"

using namespace zqc;

// Describes each component as a type that holds versions, each version holding opcode rows with a
// make and a handle function. zqcomp_init links the static descriptors into comp_list, and the
// lookups then go from type to version to opcode. A separate constant table maps request names to
// a type and opcode and needs no initialisation. Descriptors, rows and names are static, so the
// pointers handed out stay valid for the life of the program. Nothing here takes a lock.
dlist_head comp_list{};

namespace {

// A row starts with its opcode and the opcode of its reply, and ends with the make and handle
// functions. Here 0 is answered by 1, while 1, 2 and 3 expect no answer.
zqcomp_op_t g_comp_ops[] = {
    {0, 1, 0, zqcomp_complist_req_make, zqcomp_complist_req_handle},
    {1, ZQCOMP_NO_RSP, 0, zqcomp_complist_rsp_make, zqcomp_complist_rsp_handle},
    {2, ZQCOMP_NO_RSP, 0, zqcomp_error_rsp_make, zqcomp_error_rsp_handle},
    {3, ZQCOMP_NO_RSP, 0, zqcomp_complist_update_make, zqcomp_complist_update_handle},
};
zqcomp_op_t g_led_ops[] = {
    {0, 1, 0, zqcomp_led_req_make, zqcomp_led_req_handle},
    {1, ZQCOMP_NO_RSP, 0, zqcomp_led_rsp_make, zqcomp_led_rsp_handle},
};
// Three request and reply pairs: 0 with 1, 2 with 3 and 4 with 5. Rows are found by comparing the
// opcode, not by index, so their order carries no meaning.
zqcomp_op_t g_fw_ops[] = {
    {0, 1, 0, zqcomp_firmware_info_req_make, zqcomp_firmware_info_req_handle},
    {1, ZQCOMP_NO_RSP, 0, zqcomp_firmware_info_rsp_make, zqcomp_firmware_info_rsp_handle},
    {2, 3, 0, zqcomp_firmware_upgrade_req_make, zqcomp_firmware_upgrade_req_handle},
    {3, ZQCOMP_NO_RSP, 0, zqcomp_firmware_upgrade_rsp_make, zqcomp_firmware_upgrade_rsp_handle},
    {4, 5, 0, zqcomp_firmware_status_req_make, zqcomp_firmware_status_req_handle},
    {5, ZQCOMP_NO_RSP, 0, zqcomp_firmware_status_rsp_make, zqcomp_firmware_status_rsp_handle},
};
zqcomp_op_t g_time_ops[] = {
    {0, 1, 0, zqcomp_time_sync_req_make, zqcomp_time_sync_req_handle},
    {1, ZQCOMP_NO_RSP, 0, zqcomp_time_sync_rsp_make, zqcomp_time_sync_rsp_handle},
    {2, 3, 0, zqcomp_time_cfg_sync_req_make, zqcomp_time_cfg_sync_req_handle},
    {3, ZQCOMP_NO_RSP, 0, zqcomp_time_cfg_sync_rsp_make, zqcomp_time_cfg_sync_rsp_handle},
};
zqcomp_op_t g_mesh_ops[] = {
    {0, 1, 0, zqcomp_mesh_rm_req_make, zqcomp_mesh_rm_req_handle},
    {1, ZQCOMP_NO_RSP, 0, zqcomp_mesh_rm_rsp_make, zqcomp_mesh_rm_rsp_handle},
};
zqcomp_op_t g_sys_ops[] = {
    {0, 1, 0, zqcomp_system_reset_req_make, zqcomp_system_reset_req_handle},
    {1, ZQCOMP_NO_RSP, 0, zqcomp_system_reset_rsp_make, zqcomp_system_reset_rsp_handle},
    {2, 3, 0, zqcomp_system_reboot_req_make, zqcomp_system_reboot_req_handle},
    {3, ZQCOMP_NO_RSP, 0, zqcomp_system_reboot_rsp_make, zqcomp_system_reboot_rsp_handle},
};

// Taking the array by reference lets the row count come from the array itself, so adding a row
// needs no second edit: g_fw_ops gives 6, g_led_ops gives 2.
template <size_t N>
constexpr zqcomp_ver_t ver1(zqcomp_op_t (&ops)[N]) {
    return {1, 1, static_cast<uint16_t>(N), ops};
}

zqcomp_ver_t g_comp_vers[] = {ver1(g_comp_ops)};
zqcomp_ver_t g_led_vers[] = {ver1(g_led_ops)};
zqcomp_ver_t g_fw_vers[] = {ver1(g_fw_ops)};
zqcomp_ver_t g_time_vers[] = {ver1(g_time_ops)};
zqcomp_ver_t g_mesh_vers[] = {ver1(g_mesh_ops)};
zqcomp_ver_t g_sys_vers[] = {ver1(g_sys_ops)};

// The list node has to stay the first member, because the list walks cast a dlist_node pointer
// straight to zqcomp_comp_t. The table is not const, since linking a descriptor into comp_list
// writes its node.
zqcomp_comp_t g_comps[] = {
    {{nullptr, nullptr}, ZQCOMP_TYPE_COMP, 1, 1, g_comp_vers},
    {{nullptr, nullptr}, ZQCOMP_TYPE_LED, 1, 1, g_led_vers},
    {{nullptr, nullptr}, ZQCOMP_TYPE_FIRMWARE, 1, 1, g_fw_vers},
    {{nullptr, nullptr}, ZQCOMP_TYPE_TIME, 1, 1, g_time_vers},
    {{nullptr, nullptr}, ZQCOMP_TYPE_MESH, 1, 1, g_mesh_vers},
    {{nullptr, nullptr}, ZQCOMP_TYPE_SYSTEM, 1, 1, g_sys_vers},
};

// The type and opcode pairs must match rows in the tables above. Names exist for requests and the
// update announcement, not for replies: FIRMWARE_UPGRADE is opcode 2, and its reply 3 has no
// entry.
constexpr ReqName kNames[] = {
    {"COMP_SYNC", ZQCOMP_TYPE_COMP, 0, false},
    {"COMP_UPDATE", ZQCOMP_TYPE_COMP, 3, true},
    {"LED_SYNC", ZQCOMP_TYPE_LED, 0, false},
    {"TIME_SYNC", ZQCOMP_TYPE_TIME, 0, false},
    {"TIME_SNTPC_CFG", ZQCOMP_TYPE_TIME, 2, false},
    {"FIRMWARE_INFO", ZQCOMP_TYPE_FIRMWARE, 0, true},
    {"FIRMWARE_UPGRADE", ZQCOMP_TYPE_FIRMWARE, 2, true},
    {"FIRMWARE_STATUS", ZQCOMP_TYPE_FIRMWARE, 4, false},
    {"MESH_REMOVE", ZQCOMP_TYPE_MESH, 0, true},
    {"SYSTEM_RESET", ZQCOMP_TYPE_SYSTEM, 0, true},
    {"SYSTEM_REBOOT", ZQCOMP_TYPE_SYSTEM, 2, true},
};

void zqcomp_self_complist_dump(bool supported_only) {
    // Tested first so that the whole walk is skipped when the trace level would print nothing.
    if (!MAP_TRACE_ON(MAP_TRACE_VENDOR, 3)) return;
    ZQC_LOG(3, "========== self component list start ==========");
    // The walk ends when it is back at the head, not on null, so the list must have been
    // initialised before.
    for (dlist_node *n = comp_list.list.next; n != &comp_list.list; n = n->next) {
        auto *c = reinterpret_cast<zqcomp_comp_t *>(n);
        if (supported_only && !c->supported) continue;
        for (uint16_t i = 0; i < c->ver_count; ++i) {
            const zqcomp_ver_t &v = c->vers[i];
            if (supported_only && !v.supported) continue;
            MAP_LOG_CONT(MAP_TRACE_VENDOR, 3, "type=0x%04x version=0x%02x supported=%s\n", c->type, v.version,
                         v.supported ? "YES" : "NO ");
        }
    }
    MAP_LOG_CONT(MAP_TRACE_VENDOR, 3, "========== self component list end ==========\n");
}

}  // namespace

namespace zqc {

std::span<const ReqName> request_names() { return kNames; }

const ReqName *request_by_name(const char *name) {
    if (!name) return nullptr;
    for (const ReqName &r : kNames)
        if (std::strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

const ReqName *request_by_code(uint16_t type, uint8_t opcode) {
    for (const ReqName &r : kNames)
        if (r.type == type && r.opcode == opcode) return &r;
    return nullptr;
}

// No version is passed, so the versions are searched in table order and the first one with the
// opcode decides. For the LED type, opcode 0 gives 1. An unknown type or opcode gives the same
// ZQCOMP_NO_RSP as a row that has no reply.
uint8_t reply_opcode_of(uint16_t type, uint8_t opcode) {
    zqcomp_comp_t *c = zqcomp_comp_find(type);
    if (!c) return ZQCOMP_NO_RSP;
    for (uint16_t i = 0; i < c->ver_count; ++i)
        if (zqcomp_op_t *op = zqcomp_op_find(&c->vers[i], opcode)) return op->rsp_opcode;
    return ZQCOMP_NO_RSP;
}

bool self_is_controller() {
    const i5_config_t *cfg = ieee1905_get_i5_config();
    return cfg && (cfg->flags & I5_ROLE_CONTROLLER);
}

// True when a device other than this one is the known controller and its id equals the six bytes
// given. While this device is the controller itself, the answer is false for whatever address is
// passed.
bool peer_is_controller(const uint8_t *al_mac) {
    i5_dm_device_t *ctrl = i5DmFindController();
    return al_mac && ctrl && ctrl != i5DmGetSelfDevice() && std::memcmp(ctrl->DeviceId, al_mac, 6) == 0;
}

}  // namespace zqc

void zqcomp_init(void) {
    // The head must be initialised before the appends. On a repeated call this also drops the old
    // links, so the same static nodes are appended afresh and not linked twice.
    dlist_init(&comp_list);
    for (zqcomp_comp_t &c : g_comps) zqcomp_complist_add(&comp_list, &c);
    update_list_reset();
    zqcomp_self_complist_dump(true);
}

int zqcomp_complist_add(dlist_head *list, zqcomp_comp_t *comp) {
    if (!list || !comp) return 0;
    dlist_append(list, &comp->node);
    return 1;
}

zqcomp_comp_t *zqcomp_comp_find(uint16_t type) {
    if (!comp_list.list.next) return nullptr;  // before zqcomp_init
    for (dlist_node *n = comp_list.list.next; n != &comp_list.list; n = n->next) {
        auto *c = reinterpret_cast<zqcomp_comp_t *>(n);
        if (c->type == type) return c;
    }
    return nullptr;
}

zqcomp_ver_t *zqcomp_ver_find(zqcomp_comp_t *comp, uint8_t version) {
    if (!comp) return nullptr;
    for (uint16_t i = 0; i < comp->ver_count; ++i)
        if (comp->vers[i].version == version) return &comp->vers[i];
    return nullptr;
}

zqcomp_op_t *zqcomp_op_find(zqcomp_ver_t *ver, uint8_t opcode) {
    if (!ver) return nullptr;
    for (uint16_t i = 0; i < ver->op_count; ++i)
        if (ver->ops[i].opcode == opcode) return &ver->ops[i];
    return nullptr;
}

// Reports which level failed, so a caller can tell an unknown type from an unknown version or
// opcode. *row is written on ZQCOMP_LOOKUP_OK and left alone otherwise; row may be null when just
// the check is wanted.
int zqcomp_op_lookup(uint16_t type, uint8_t version, uint8_t opcode, zqcomp_op_t **row) {
    zqcomp_comp_t *c = zqcomp_comp_find(type);
    if (!c) return ZQCOMP_LOOKUP_NO_TYPE;
    zqcomp_ver_t *v = zqcomp_ver_find(c, version);
    if (!v) return ZQCOMP_LOOKUP_NO_VERSION;
    zqcomp_op_t *op = zqcomp_op_find(v, opcode);
    if (!op) return ZQCOMP_LOOKUP_NO_OPCODE;
    if (row) *row = op;
    return ZQCOMP_LOOKUP_OK;
}
