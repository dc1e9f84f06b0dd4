// Firmware information, upgrade and upgrade status: asked by the controller, answered
// by an agent from its LuCI controller, recorded on the controller with the agent's MAC.
#include <cstring>

#include "core/runner.h"
#include "zqcomp/zqcomp_internal.h"
#include "zqmap/map_util.h"

using namespace zqc;

namespace zqc {

// Carries firmware details, the upgrade order and its progress between controller and agent as
// JSON messages. A make function builds the body of a message and a handle function takes in the
// one received; both return 1 on success and 0 on failure. Answers are read through the Lua calls
// on the agent, and the info and status answers are recorded with the peer's MAC. The upgrade
// itself runs from a timer armed after its reply was sent, and upgrade_timer is non-null just
// while that timer is pending.
i5_timer_t *upgrade_timer = nullptr;

namespace {

// Frees the timer and clears the pointer before starting the upgrade, so a later request can arm a
// new one even if this start fails.
void upgrade_timeout(void *) {
    if (upgrade_timer) {
        i5TimerFree(upgrade_timer);
        upgrade_timer = nullptr;
    }
    if (zq_vendor_comp_firmware_upgrade_lua_set() != 1) ZQC_LOG(1, "Firmware upgrade start failed.");
}

}  // namespace

// A repeated call while the timer is pending succeeds without touching it: the first deadline
// stands and one upgrade is started, not two.
int zqcomp_upgrade_timer_add() {
    if (upgrade_timer) return 1;
    ZQC_LOG(3, "Delay %dms do firmware upgrade.", ZQCOMP_DELAY_MS);
    upgrade_timer = i5TimerNew(ZQCOMP_DELAY_MS, upgrade_timeout, nullptr);
    return upgrade_timer ? 1 : 0;
}

void after_reply_sent(uint16_t type, uint8_t rsp_opcode) {
    // The upgrade may take the device down: it starts only once its reply has left.
    if (type == ZQCOMP_TYPE_FIRMWARE && rsp_opcode == 3 && zqcomp_upgrade_timer_add() != 1)
        ZQC_LOG(1, "new upgrade timer failed.");
}

int zqcomp_firmware_info_req_make(zqcomp_ctx_t *ctx) {
    json_object *d = json_object_new_object();
    json_object *b = json_object_new_boolean(1);
    if (!d || !b) {
        // One of the two may have been created. json_object_put ignores null, so both can be
        // released without asking which one failed.
        json_object_put(d);
        json_object_put(b);
        ZQC_LOG(1, "Error: create json object fail.");
        return 0;
    }
    // From here d owns b, and releasing d releases both.
    json_object_object_add(d, "needToCheck", b);
    return zqcomp_send_rsp_json(ctx, d);
}

int zqcomp_firmware_info_req_handle(zqcomp_ctx_t *ctx) {
    Json d = parse_data(ctx);
    uint8_t check = 0;
    // A missing needToCheck fails the request, while a false one succeeds and runs nothing.
    if (!d || zq_json_get_bool(d.get(), "needToCheck", &check) != 1) return 0;
    // The trailing & puts the command in the background, so the message loop does not wait for the
    // list to be fetched.
    if (check) zq::run_shell("cloud_getFwList &");
    return 1;
}

int zqcomp_firmware_info_rsp_make(zqcomp_ctx_t *ctx) {
    zq_vendor_comp_firmware_info_t i{};
    if (zq_vendor_comp_firmware_info_lua_get(&i) != 1) {
        ZQC_LOG(1, "Error: get firmware info fail.");
        return 0;
    }
    Json d(json_object_new_object());
    // Values and keys are paired by index in the loop below, so both arrays must keep the same
    // order and the length of 6.
    json_object *m[] = {json_object_new_string(i.name),         json_object_new_string(i.version),
                        json_object_new_string(i.currentVersion), json_object_new_string(i.releaseNote),
                        json_object_new_boolean(i.needToUpgrade), json_object_new_int(i.upgradeLevel)};
    const char *keys[] = {"name", "version", "currentVersion", "releaseNote", "needToUpgrade", "upgradeLevel"};
    bool ok = d != nullptr;
    for (json_object *v : m) ok = ok && v;
    if (!ok) {
        // None of the values has been attached to d yet, so each is released by hand; d frees
        // itself.
        for (json_object *v : m) json_object_put(v);
        ZQC_LOG(1, "Error: create json object fail");
        return 0;
    }
    for (size_t k = 0; k < 6; ++k) json_object_object_add(d.get(), keys[k], m[k]);
    // Release gives the tree up to the send call; otherwise the destructor of d would free it a
    // second time.
    return zqcomp_send_rsp_json(ctx, d.release());
}

int zqcomp_firmware_info_rsp_handle(zqcomp_ctx_t *ctx) {
    Json d = parse_data(ctx);
    if (!d) return 0;
    zq_vendor_comp_firmware_info_t i{};
    json_object *o = d.get();
    // The numbers are the text limits of the record's fields and must not exceed their sizes. One
    // missing or unfit member ends the handling before anything is recorded.
    if (!zq_json_get_string(o, "name", i.name, 33) || !zq_json_get_string(o, "version", i.version, 65) ||
        !zq_json_get_string(o, "currentVersion", i.currentVersion, 65) ||
        !zq_json_get_string(o, "releaseNote", i.releaseNote, 2049) ||
        !zq_json_get_bool(o, "needToUpgrade", &i.needToUpgrade) || !zq_json_get_int(o, "upgradeLevel", &i.upgradeLevel))
        return 0;
    // The MAC is taken from the message's peer, not from its JSON, so the record is filed under
    // the device that sent it.
    if (mac_num_to_str(ctx->peer, i.mac, 1) != 0) {
        ZQC_LOG(1, "MAC to string error.");
        return 0;
    }
    return zq_vendor_comp_firmware_info_lua_record(&i) == 1 ? 1 : 0;
}

int zqcomp_firmware_upgrade_req_make(zqcomp_ctx_t *) { return 1; }
// Accepting the request starts nothing here: after_reply_sent arms the timer once the answer is
// out.
int zqcomp_firmware_upgrade_req_handle(zqcomp_ctx_t *) { return 1; }

int zqcomp_firmware_upgrade_rsp_make(zqcomp_ctx_t *ctx) {
    zq_vendor_comp_upgrade_status_t i{};
    if (zq_vendor_comp_upgrade_status_lua_get(&i) != 1) {
        ZQC_LOG(1, "Error: get firmware status fail.");
        return 0;
    }
    json_object *d = json_object_new_object();
    json_object *u = json_object_new_int(i.upgradeTime);
    json_object *r = json_object_new_int(i.rebootTime);
    if (!d || !u || !r) {
        json_object_put(d);
        json_object_put(u);
        json_object_put(r);
        ZQC_LOG(1, "Error: create json object fail");
        return 0;
    }
    json_object_object_add(d, "upgradeTime", u);
    json_object_object_add(d, "rebootTime", r);
    return zqcomp_send_rsp_json(ctx, d);
}

// Both times must be present and readable, but their values are dropped; the answer only confirms
// the order.
int zqcomp_firmware_upgrade_rsp_handle(zqcomp_ctx_t *ctx) {
    Json d = parse_data(ctx);
    int32_t u = 0, r = 0;
    return d && zq_json_get_int(d.get(), "upgradeTime", &u) && zq_json_get_int(d.get(), "rebootTime", &r) ? 1 : 0;
}

int zqcomp_firmware_status_req_make(zqcomp_ctx_t *) { return 1; }
int zqcomp_firmware_status_req_handle(zqcomp_ctx_t *) { return 1; }

// Reads the same status record as the upgrade answer but sends the state and the progress instead
// of the two times.
int zqcomp_firmware_status_rsp_make(zqcomp_ctx_t *ctx) {
    zq_vendor_comp_upgrade_status_t i{};
    if (zq_vendor_comp_upgrade_status_lua_get(&i) != 1) {
        ZQC_LOG(1, "Error: get firmware status fail.");
        return 0;
    }
    json_object *d = json_object_new_object();
    json_object *s = json_object_new_string(i.status);
    json_object *p = json_object_new_int(i.process);
    if (!d || !s || !p) {
        json_object_put(d);
        json_object_put(s);
        json_object_put(p);
        ZQC_LOG(1, "Error: create json object fail");
        return 0;
    }
    json_object_object_add(d, "status", s);
    json_object_object_add(d, "downloadProcess", p);
    return zqcomp_send_rsp_json(ctx, d);
}

int zqcomp_firmware_status_rsp_handle(zqcomp_ctx_t *ctx) {
    Json d = parse_data(ctx);
    if (!d) return 0;
    zq_vendor_comp_upgrade_status_t i{};
    // The key is downloadProcess on the wire and process in the record; the make function above
    // uses the same pair.
    if (!zq_json_get_string(d.get(), "status", i.status, 17) ||
        !zq_json_get_int(d.get(), "downloadProcess", &i.process))
        return 0;
    if (mac_num_to_str(ctx->peer, i.mac, 1) != 0) {
        ZQC_LOG(1, "MAC to string error.");
        return 0;
    }
    return zq_vendor_comp_upgrade_status_lua_record(&i) == 1 ? 1 : 0;
}

}  // namespace zqc
