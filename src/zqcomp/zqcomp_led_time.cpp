// LED schedule, time and SNTP configuration: the controller answers from its LuCI
// controller, the agent checks what it gets and writes it through its own.
#include <cctype>
#include <cstring>

#include "zqcomp/zqcomp_internal.h"

using namespace zqc;

namespace {

// Moves LED, clock and time configuration settings from one device to another as JSON. The
// requests carry no data; the answering side reads its settings through a Lua get call, builds a
// tree and sends it. The receiving side parses that tree into a zeroed local record, checks it and
// writes it with one Lua set call, so an answer that fails a check changes nothing. A stored time
// configuration is followed by a request for the time itself. Building relies on one ownership
// rule: a value handed to add_all is no longer the caller's.
json_object *obj_member(json_object *o, const char *key) {
    json_object *v = nullptr;
    return json_object_object_get_ex(o, key, &v) && json_object_is_type(v, json_type_object) ? v : nullptr;
}

// Takes over every value passed, whether it succeeds or not. If the third of six is null, the
// first two already belong to o, the last three are released here, and the result is false; the
// caller then only has to free o. With a null o, all values are released.
bool add_all(json_object *o, std::initializer_list<std::pair<const char *, json_object *>> members) {
    bool ok = o != nullptr;
    for (const auto &[k, v] : members) {
        if (!ok || !v) {
            // Reached for the null value itself and for each good one after it; json_object_put
            // ignores null.
            json_object_put(v);
            ok = false;
            continue;
        }
        json_object_object_add(o, k, v);
    }
    return ok;
}

}  // namespace

namespace zqc {

bool ntp_server_acceptable(const char *text) {
    if (!text) return false;
    // A leading dash could be read as an option by a command line that takes the server name, so
    // it is refused although dashes are allowed further on.
    if (text[0] == '-') return false;
    for (const char *p = text; *p; ++p) {
        // isalnum is undefined for negative values, which a plain char can hold for bytes above
        // 127.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isalnum(c) && c != '.' && c != ':' && c != '-') return false;
    }
    // A text such as time-1 gets here, while a;b fails at the semicolon. An empty text passes too,
    // since the loop has nothing to check, which leaves a server slot free to be unset.
    return true;
}

// These requests consist of their type and opcode alone, so there is nothing to build or parse and
// each one simply reports success.
int zqcomp_led_req_make(zqcomp_ctx_t *) { return 1; }
int zqcomp_led_req_handle(zqcomp_ctx_t *) { return 1; }
int zqcomp_time_sync_req_make(zqcomp_ctx_t *) { return 1; }
int zqcomp_time_sync_req_handle(zqcomp_ctx_t *) { return 1; }
int zqcomp_time_cfg_sync_req_make(zqcomp_ctx_t *) { return 1; }
int zqcomp_time_cfg_sync_req_handle(zqcomp_ctx_t *) { return 1; }

int zqcomp_led_rsp_make(zqcomp_ctx_t *ctx) {
    zq_vendor_comp_led_info_t i{};
    if (zq_vendor_comp_led_info_lua_get(&i) != 1) {
        ZQC_LOG(1, "Error: get led info fail.");
        return 0;
    }
    Json d(json_object_new_object());
    // The values are created while the argument list is built, before d is tested. If d is null,
    // add_all releases them, so no cleanup is needed on the failure path.
    if (!add_all(d.get(), {{"enable", json_object_new_boolean(i.enable)},
                           {"nightEnable", json_object_new_boolean(i.nightEnable)},
                           {"startHour", json_object_new_int(i.startHour)},
                           {"startMin", json_object_new_int(i.startMin)},
                           {"endHour", json_object_new_int(i.endHour)},
                           {"endMin", json_object_new_int(i.endMin)}})) {
        ZQC_LOG(1, "Error: create json object fail.");
        return 0;
    }
    // Passes the tree on and leaves d empty, so it is not freed again on return.
    return zqcomp_send_rsp_json(ctx, d.release());
}

int zqcomp_led_rsp_handle(zqcomp_ctx_t *ctx) {
    ZQC_LOG(3, "led rsp handle.");
    ZQC_LOG(3, "parse led info.");
    Json d = parse_data(ctx);
    if (!d) return 0;
    // Zeroed first, so fields not filled from the message have a defined value when the record is
    // handed to the Lua call.
    zq_vendor_comp_led_info_t i{};
    if (zq_json_get_bool(d.get(), "enable", &i.enable) != 1) {
        ZQC_LOG(1, "E1");
        return 0;
    }
    if (zq_json_get_bool(d.get(), "nightEnable", &i.nightEnable) != 1) {
        ZQC_LOG(1, "E2");
        return 0;
    }
    if (!zq_json_get_int(d.get(), "startHour", &i.startHour) || !zq_json_get_int(d.get(), "startMin", &i.startMin) ||
        !zq_json_get_int(d.get(), "endHour", &i.endHour) || !zq_json_get_int(d.get(), "endMin", &i.endMin))
        return 0;
    // Start and end are checked separately and not against each other, so a night span across
    // midnight, such as 22 to 6, is accepted.
    if (i.startHour < 0 || i.startHour > 23 || i.endHour < 0 || i.endHour > 23) {
        ZQC_LOG(1, "Invalid hour value, startHour=%d endHour=%d", i.startHour, i.endHour);
        return 0;
    }
    if (i.startMin < 0 || i.startMin > 59 || i.endMin < 0 || i.endMin > 59) {
        ZQC_LOG(1, "Invalid minute value, startMin=%d endMin=%d", i.startMin, i.endMin);
        return 0;
    }
    // The only write, placed after all checks: a bad minute cannot leave new hours behind.
    return zq_vendor_comp_led_info_lua_set(&i) == 1 ? 1 : 0;
}

int zqcomp_time_sync_rsp_make(zqcomp_ctx_t *ctx) {
    zq_vendor_comp_time_info_t i{};
    if (zq_vendor_comp_time_info_lua_get(&i) != 1) {
        ZQC_LOG(1, "Error: get time info fail.");
        return 0;
    }
    Json d(json_object_new_object());
    json_object *date = json_object_new_object();
    json_object *time = json_object_new_object();
    // If the date fails, the && skips the second call and the time values are never created, so
    // nothing of them is left to release.
    const bool ok = add_all(date, {{"year", json_object_new_int(i.year)},
                                   {"month", json_object_new_int(i.month)},
                                   {"day", json_object_new_int(i.day)}}) &&
                    add_all(time, {{"hour", json_object_new_int(i.hour)},
                                   {"minute", json_object_new_int(i.minute)},
                                   {"second", json_object_new_int(i.second)}});
    if (!ok) {
        // Neither object is attached to d at this point, so both are released here, along with the
        // members they already hold.
        json_object_put(date);
        json_object_put(time);
        ZQC_LOG(1, "Error: create json object fail");
        return 0;
    }
    // From this call on, date and time belong to d or have been released by add_all. Releasing
    // them again in the branch below would free them twice.
    if (!add_all(d.get(), {{"date", date}, {"time", time},
                           {"sntpcSuccess", json_object_new_boolean(i.sntpcSuccess)}})) {
        ZQC_LOG(1, "Error: create json object fail");
        return 0;
    }
    return zqcomp_send_rsp_json(ctx, d.release());
}

int zqcomp_time_sync_rsp_handle(zqcomp_ctx_t *ctx) {
    Json d = parse_data(ctx);
    if (!d) return 0;
    zq_vendor_comp_time_info_t i{};
    if (!zq_json_get_bool(d.get(), "sntpcSuccess", &i.sntpcSuccess)) return 0;
    json_object *date = obj_member(d.get(), "date");
    json_object *time = obj_member(d.get(), "time");
    // Both must be JSON objects: obj_member gives null for a missing member and for one of another
    // type, such as a text.
    if (!date || !time) return 0;
    if (!zq_json_get_int(date, "year", &i.year) || !zq_json_get_int(date, "month", &i.month) ||
        !zq_json_get_int(date, "day", &i.day) || !zq_json_get_int(time, "hour", &i.hour) ||
        !zq_json_get_int(time, "minute", &i.minute) || !zq_json_get_int(time, "second", &i.second))
        return 0;
    // The year has only a lower bound here; the checks that follow give each remaining field a
    // fixed range.
    if (i.year < 0) {
        ZQC_LOG(1, "Invalid year value=%d.", i.year);
        return 0;
    }
    if (i.month < 1 || i.month > 12) {
        ZQC_LOG(1, "Invalid month value=%d.", i.month);
        return 0;
    }
    if (i.day < 1 || i.day > 31) {
        ZQC_LOG(1, "Invalid day value=%d.", i.day);
        return 0;
    }
    if (i.hour < 0 || i.hour > 23) {
        ZQC_LOG(1, "Invalid hour value=%d.", i.hour);
        return 0;
    }
    if (i.minute < 0 || i.minute > 59) {
        ZQC_LOG(1, "Invalid minute value=%d.", i.minute);
        return 0;
    }
    // The upper bound is 59, so a leap second sent as 60 is refused.
    if (i.second < 0 || i.second > 59) {
        ZQC_LOG(1, "Invalid second value=%d.", i.second);
        return 0;
    }
    return zq_vendor_comp_time_info_lua_set(&i) == 1 ? 1 : 0;
}

int zqcomp_time_cfg_sync_rsp_make(zqcomp_ctx_t *ctx) {
    zq_vendor_comp_sntpc_cfg_info_t i{};
    if (zq_vendor_comp_sntpc_cfg_info_lua_get(&i) != 1) {
        ZQC_LOG(1, "Error: get time info fail.");
        return 0;
    }
    Json d(json_object_new_object());
    json_object *st = json_object_new_object();
    json_object *en = json_object_new_object();
    // Works like the date and time pair above: a failure in the start rule skips the end rule, and
    // both objects are still the function's own.
    const bool ok = add_all(st, {{"month", json_object_new_int(i.startMonth)},
                                 {"week", json_object_new_int(i.startNumWeek)},
                                 {"day", json_object_new_int(i.startWeekDay)},
                                 {"hour", json_object_new_int(i.startHour)}}) &&
                    add_all(en, {{"month", json_object_new_int(i.endMonth)},
                                 {"week", json_object_new_int(i.endNumWeek)},
                                 {"day", json_object_new_int(i.endWeekDay)},
                                 {"hour", json_object_new_int(i.endHour)}});
    if (!ok) {
        // Has to happen before the next add_all, which takes both objects over.
        json_object_put(st);
        json_object_put(en);
        ZQC_LOG(1, "Error: create json object fail");
        return 0;
    }
    // The keys are the wire format and differ from some field names, timezone against timeZone for
    // one; the handler below must read the same spelling.
    if (!add_all(d.get(), {{"is24Hour", json_object_new_boolean(i.is24Hour)},
                                  {"type", json_object_new_int(i.type)},
                                  {"ntpServer1", json_object_new_string(i.ntpServer1)},
                                  {"ntpServer2", json_object_new_string(i.ntpServer2)},
                                  {"dstEnable", json_object_new_boolean(i.dstEnable)},
                                  {"dstStartTime", st},
                                  {"dstEndTime", en},
                                  {"timezone", json_object_new_int(i.timeZone)},
                                  {"zoneId", json_object_new_int(i.zoneId)}})) {
        ZQC_LOG(1, "Error: create json object fail");
        return 0;
    }
    return zqcomp_send_rsp_json(ctx, d.release());
}

int zqcomp_time_cfg_sync_rsp_handle(zqcomp_ctx_t *ctx) {
    Json d = parse_data(ctx);
    if (!d) return 0;
    zq_vendor_comp_sntpc_cfg_info_t i{};
    json_object *o = d.get();
    // Passing sizeof ties each text limit to its buffer, so it follows if a field's size changes.
    if (!zq_json_get_bool(o, "is24Hour", &i.is24Hour) || !zq_json_get_int(o, "type", &i.type) ||
        !zq_json_get_string(o, "ntpServer1", i.ntpServer1, sizeof i.ntpServer1) ||
        !zq_json_get_string(o, "ntpServer2", i.ntpServer2, sizeof i.ntpServer2) ||
        !zq_json_get_bool(o, "dstEnable", &i.dstEnable))
        return 0;
    json_object *st = obj_member(o, "dstStartTime");
    json_object *en = obj_member(o, "dstEndTime");
    // Both rules are required even when dstEnable is false; the answer built above includes them
    // in either case.
    if (!st || !en) return 0;
    if (!zq_json_get_int(st, "month", &i.startMonth) || !zq_json_get_int(st, "week", &i.startNumWeek) ||
        !zq_json_get_int(st, "day", &i.startWeekDay) || !zq_json_get_int(st, "hour", &i.startHour) ||
        !zq_json_get_int(en, "month", &i.endMonth) || !zq_json_get_int(en, "week", &i.endNumWeek) ||
        !zq_json_get_int(en, "day", &i.endWeekDay) || !zq_json_get_int(en, "hour", &i.endHour) ||
        !zq_json_get_int(o, "timezone", &i.timeZone) || !zq_json_get_int(o, "zoneId", &i.zoneId))
        return 0;
    // A peer's server text reaches the time client's configuration: names and addresses only.
    if (!ntp_server_acceptable(i.ntpServer1) || !ntp_server_acceptable(i.ntpServer2)) {
        ZQC_LOG(1, "Invalid ntp server, settings unchanged.");
        return 0;
    }
    // The configuration is written before the time is asked for, and if the write fails, no
    // request goes out.
    if (zq_vendor_comp_sntpc_cfg_info_lua_set(&i) != 1) return 0;
    // Asks the device that sent the configuration. The result is not looked at, because the
    // settings are already stored and the handling counts as done.
    zqcomp_send_type_req_to_dev("TIME_SYNC", ctx->peer);
    return 1;
}

}  // namespace zqc
