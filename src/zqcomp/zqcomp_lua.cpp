// The LuCI calls of the components: one "dispatch" of the mesh network controller per
// call, with row tables in the order of each record's fields.
#include <cstddef>

#include "core/guard.h"
#include "zqcomp/zqcomp_internal.h"
#include "zqmap/map_lua.h"

using namespace zqc;

namespace {

// A row with a null callback is a fixed field of the request. Its text pointer travels in the last
// member as an integer, so the text has to outlive the table, which a string literal does.
#define LIT(key, text) {key, 0, nullptr, reinterpret_cast<uintptr_t>(text)}
// The offset ties a row to one record type. The record reaches the Lua layer as a bare void
// pointer that carries no type, so a table used with another record would read or write at the
// wrong offsets without an error.
#define ROW(key, rec, field, cb, arg) {key, static_cast<uint32_t>(offsetof(rec, field)), cb, arg}
// Tables are handed over as pointers without a length, so this null key is what marks the end. A
// new row has to go above it.
#define END {nullptr, 0, nullptr, 0}

using Led = zq_vendor_comp_led_info_t;
using Time = zq_vendor_comp_time_info_t;
using Sntp = zq_vendor_comp_sntpc_cfg_info_t;
using Fw = zq_vendor_comp_firmware_info_t;
using Up = zq_vendor_comp_upgrade_status_t;

// The request of a read holds fixed fields only, so nothing from the caller's record is sent. The
// record is filled afterwards from the reply, through the matching Out table.
const map_lua_op_t kLedRead[] = {LIT("form", "sync_led"), LIT("operation", "read"), END};
// These callbacks convert from Lua into the record, and kLedWrite uses their opposites. A new
// setting needs a row in both tables, with the same key and field.
const map_lua_op_t kLedOut[] = {
    ROW("enable", Led, enable, map_lua_onoff_to_uchar_cb, 0),
    ROW("nightEnable", Led, nightEnable, map_lua_onoff_to_uchar_cb, 0),
    ROW("startHour", Led, startHour, map_lua_number_to_int_cb, 0),
    ROW("startMin", Led, startMin, map_lua_number_to_int_cb, 0),
    ROW("endHour", Led, endHour, map_lua_number_to_int_cb, 0),
    ROW("endMin", Led, endMin, map_lua_number_to_int_cb, 0),
    END};
// Every field goes out on each write, so the caller has to fill the whole record. To change one
// setting, read the record first, alter the field and write it back.
const map_lua_op_t kLedWrite[] = {
    LIT("form", "sync_led"),
    LIT("operation", "write"),
    ROW("enable", Led, enable, map_lua_uchar_to_onoff_cb, 0),
    ROW("nightEnable", Led, nightEnable, map_lua_uchar_to_onoff_cb, 0),
    ROW("startHour", Led, startHour, map_lua_int_to_number_cb, 0),
    ROW("startMin", Led, startMin, map_lua_int_to_number_cb, 0),
    ROW("endHour", Led, endHour, map_lua_int_to_number_cb, 0),
    ROW("endMin", Led, endMin, map_lua_int_to_number_cb, 0),
    END};

// The SNTP read sends this same request. The two reads differ only in the Out table, that is, in
// which keys they take from the reply.
const map_lua_op_t kTimeRead[] = {LIT("form", "sync_time"), LIT("operation", "read"), END};
// The sntpcSuccess flag travels as yes/no, while the LED switches travel as on/off. The two
// callback pairs are not interchangeable, although both end in an unsigned char.
const map_lua_op_t kTimeOut[] = {
    ROW("year", Time, year, map_lua_number_to_int_cb, 0),
    ROW("month", Time, month, map_lua_number_to_int_cb, 0),
    ROW("day", Time, day, map_lua_number_to_int_cb, 0),
    ROW("hour", Time, hour, map_lua_number_to_int_cb, 0),
    ROW("minute", Time, minute, map_lua_number_to_int_cb, 0),
    ROW("second", Time, second, map_lua_number_to_int_cb, 0),
    ROW("sntpcSuccess", Time, sntpcSuccess, map_lua_yesno_to_uchar_cb, 0),
    END};
// The form and operation equal those of kSntpWrite, so only the remaining keys tell a clock write
// from a settings write.
const map_lua_op_t kTimeWrite[] = {
    LIT("form", "sync_time"),
    LIT("operation", "write"),
    ROW("year", Time, year, map_lua_int_to_number_cb, 0),
    ROW("month", Time, month, map_lua_int_to_number_cb, 0),
    ROW("day", Time, day, map_lua_int_to_number_cb, 0),
    ROW("hour", Time, hour, map_lua_int_to_number_cb, 0),
    ROW("minute", Time, minute, map_lua_int_to_number_cb, 0),
    ROW("second", Time, second, map_lua_int_to_number_cb, 0),
    ROW("sntpcSuccess", Time, sntpcSuccess, map_lua_uchar_to_yesno_cb, 0),
    END};

// The clock keys of kTimeOut have no row here, and these keys have none there, so each getter
// fills its own record from the reply to the same request.
const map_lua_op_t kSntpOut[] = {
    ROW("is24Hour", Sntp, is24Hour, map_lua_yesno_to_uchar_cb, 0),
    ROW("type", Sntp, type, map_lua_number_to_int_cb, 0),
    ROW("ntpServer1", Sntp, ntpServer1, map_lua_string_to_cstring_cb, 63),
    ROW("ntpServer2", Sntp, ntpServer2, map_lua_string_to_cstring_cb, 63),
    ROW("dstEnable", Sntp, dstEnable, map_lua_yesno_to_uchar_cb, 0),
    ROW("startMonth", Sntp, startMonth, map_lua_number_to_int_cb, 0),
    ROW("startNumWeek", Sntp, startNumWeek, map_lua_number_to_int_cb, 0),
    ROW("startWeekDay", Sntp, startWeekDay, map_lua_number_to_int_cb, 0),
    ROW("startHour", Sntp, startHour, map_lua_number_to_int_cb, 0),
    ROW("endMonth", Sntp, endMonth, map_lua_number_to_int_cb, 0),
    ROW("endNumWeek", Sntp, endNumWeek, map_lua_number_to_int_cb, 0),
    ROW("endWeekDay", Sntp, endWeekDay, map_lua_number_to_int_cb, 0),
    ROW("endHour", Sntp, endHour, map_lua_number_to_int_cb, 0),
    ROW("timeZone", Sntp, timeZone, map_lua_number_to_int_cb, 0),
    ROW("zoneId", Sntp, zoneId, map_lua_number_to_int_cb, 0),
    END};
// No clock field is among these rows, so saving the settings does not send a date or time along
// with them.
const map_lua_op_t kSntpWrite[] = {
    LIT("form", "sync_time"),
    LIT("operation", "write"),
    ROW("is24Hour", Sntp, is24Hour, map_lua_uchar_to_yesno_cb, 0),
    ROW("type", Sntp, type, map_lua_int_to_number_cb, 0),
    ROW("ntpServer1", Sntp, ntpServer1, map_lua_cstring_to_string_cb, 0),
    ROW("ntpServer2", Sntp, ntpServer2, map_lua_cstring_to_string_cb, 0),
    ROW("dstEnable", Sntp, dstEnable, map_lua_uchar_to_yesno_cb, 0),
    ROW("startMonth", Sntp, startMonth, map_lua_int_to_number_cb, 0),
    ROW("startNumWeek", Sntp, startNumWeek, map_lua_int_to_number_cb, 0),
    ROW("startWeekDay", Sntp, startWeekDay, map_lua_int_to_number_cb, 0),
    ROW("startHour", Sntp, startHour, map_lua_int_to_number_cb, 0),
    ROW("endMonth", Sntp, endMonth, map_lua_int_to_number_cb, 0),
    ROW("endNumWeek", Sntp, endNumWeek, map_lua_int_to_number_cb, 0),
    ROW("endWeekDay", Sntp, endWeekDay, map_lua_int_to_number_cb, 0),
    ROW("endHour", Sntp, endHour, map_lua_int_to_number_cb, 0),
    ROW("timeZone", Sntp, timeZone, map_lua_int_to_number_cb, 0),
    ROW("zoneId", Sntp, zoneId, map_lua_int_to_number_cb, 0),
    END};

// The text rows take the field's whole size: the shared converter keeps size - 1 characters.
const map_lua_op_t kFwRead[] = {LIT("form", "firmware"), LIT("operation", "firmware_info_read"), END};
// There is no row for mac, so a read leaves that field as the caller had it. The size 33 for name
// keeps 32 characters and the ending NUL, and 2049 for releaseNote keeps 2048.
const map_lua_op_t kFwOut[] = {
    ROW("name", Fw, name, map_lua_string_to_cstring_cb, 33),
    ROW("version", Fw, version, map_lua_string_to_cstring_cb, 65),
    ROW("currentVersion", Fw, currentVersion, map_lua_string_to_cstring_cb, 65),
    ROW("releaseNote", Fw, releaseNote, map_lua_string_to_cstring_cb, 2049),
    ROW("needToUpgrade", Fw, needToUpgrade, map_lua_yesno_to_uchar_cb, 0),
    ROW("upgradeLevel", Fw, upgradeLevel, map_lua_number_to_int_cb, 0),
    END};
// Unlike the read, a record call sends mac, so it must be filled in. The text limits are one below
// those of kFwOut, for example 32 against 33 for name, because no ending NUL is counted here.
const map_lua_op_t kFwRecord[] = {
    LIT("form", "firmware"),
    LIT("operation", "firmware_info_record"),
    ROW("mac", Fw, mac, map_lua_cstring_to_string_cb, 17),
    ROW("name", Fw, name, map_lua_cstring_to_string_cb, 32),
    ROW("version", Fw, version, map_lua_cstring_to_string_cb, 64),
    ROW("currentVersion", Fw, currentVersion, map_lua_cstring_to_string_cb, 64),
    ROW("releaseNote", Fw, releaseNote, map_lua_cstring_to_string_cb, 2048),
    ROW("needToUpgrade", Fw, needToUpgrade, map_lua_uchar_to_yesno_cb, 0),
    ROW("upgradeLevel", Fw, upgradeLevel, map_lua_int_to_number_cb, 0),
    END};
// No row carries a mac or a version, so the caller cannot choose a device or an image through this
// call.
const map_lua_op_t kFwUpgrade[] = {LIT("form", "firmware"), LIT("operation", "firmware_upgrade"), END};
const map_lua_op_t kUpRead[] = {LIT("form", "firmware"), LIT("operation", "upgrade_status_read"), END};
// As with the firmware read, mac is not filled. The size 17 for status keeps 16 characters, the
// same limit that kUpRecord uses when sending.
const map_lua_op_t kUpOut[] = {
    ROW("status", Up, status, map_lua_string_to_cstring_cb, 17),
    ROW("process", Up, process, map_lua_number_to_int_cb, 0),
    ROW("upgradeTime", Up, upgradeTime, map_lua_number_to_int_cb, 0),
    ROW("rebootTime", Up, rebootTime, map_lua_number_to_int_cb, 0),
    END};
const map_lua_op_t kUpRecord[] = {
    LIT("form", "firmware"),
    LIT("operation", "upgrade_status_record"),
    ROW("mac", Up, mac, map_lua_cstring_to_string_cb, 17),
    ROW("status", Up, status, map_lua_cstring_to_string_cb, 16),
    ROW("process", Up, process, map_lua_int_to_number_cb, 0),
    ROW("upgradeTime", Up, upgradeTime, map_lua_int_to_number_cb, 0),
    ROW("rebootTime", Up, rebootTime, map_lua_int_to_number_cb, 0),
    END};

// LIT can carry text only, so "all" goes out as the string "true" and not as a Lua boolean.
const map_lua_op_t kFactory[] = {LIT("form", "system"), LIT("operation", "factory"), LIT("all", "true"), END};
const map_lua_op_t kReboot[] = {LIT("form", "system"), LIT("operation", "reboot"), END};

template <typename R>
int call(R *rec, const map_lua_op_t *in, const map_lua_op_t *out, const char *fail) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, 0, [&]() -> int {
        if (!rec) return 0;
        return luci_call(rec, in, out, fail);
    });
}

}  // namespace

namespace zqc {

// Returns 1 on success and 0 on failure. It catches nothing itself, so code that calls it
// directly, and not through call, has to expect exceptions. A null fail_line makes a failed
// dispatch silent here.
int luci_call(void *record, const map_lua_op_t *rows_in, const map_lua_op_t *rows_out, const char *fail_line) {
    lua_State *L = map_lua_open(kLuciModule);
    if (!L) {
        ZQC_LOG(1, "Lua open failed.");
        return 0;
    }
    const int rc = map_lua_do_luci(L, "dispatch", record, rows_in, rows_out);
    // The state is closed before rc is looked at, so a failed dispatch and a successful one
    // release it alike.
    map_lua_close(L);
    // Only a negative result counts as failure; 0 and above are reported to the caller as 1.
    if (rc < 0) {
        if (fail_line) ZQC_LOG(1, "%s", fail_line);
        return 0;
    }
    return 1;
}

}  // namespace zqc

int zq_vendor_comp_led_info_lua_get(zq_vendor_comp_led_info_t *i) { return call(i, kLedRead, kLedOut, "Get led info failed."); }
// The null Out table means that no field of the record is filled from the reply, as in the other
// set and record calls.
int zq_vendor_comp_led_info_lua_set(zq_vendor_comp_led_info_t *i) { return call(i, kLedWrite, nullptr, "Set led info failed."); }
int zq_vendor_comp_time_info_lua_get(zq_vendor_comp_time_info_t *i) { return call(i, kTimeRead, kTimeOut, "Get time info failed."); }
int zq_vendor_comp_time_info_lua_set(zq_vendor_comp_time_info_t *i) { return call(i, kTimeWrite, nullptr, "Set time info failed."); }
int zq_vendor_comp_sntpc_cfg_info_lua_get(zq_vendor_comp_sntpc_cfg_info_t *i) {
    return call(i, kTimeRead, kSntpOut, "Get sntpc_cfg_info failed.");
}
int zq_vendor_comp_sntpc_cfg_info_lua_set(zq_vendor_comp_sntpc_cfg_info_t *i) {
    return call(i, kSntpWrite, nullptr, "Set sntpc_cfg_info failed.");
}
int zq_vendor_comp_firmware_info_lua_get(zq_vendor_comp_firmware_info_t *i) {
    return call(i, kFwRead, kFwOut, "Get firmware info failed.");
}
int zq_vendor_comp_firmware_info_lua_record(zq_vendor_comp_firmware_info_t *i) {
    return call(i, kFwRecord, nullptr, "Set firmware info failed.");
}
int zq_vendor_comp_firmware_upgrade_lua_set(void) {
    // Stands in for a record, because call refuses a null pointer. The request table has no field
    // rows, so no offset is applied to this single byte.
    static char none;
    return call(&none, kFwUpgrade, nullptr, "Set firmware upgrade failed.");
}
int zq_vendor_comp_upgrade_status_lua_get(zq_vendor_comp_upgrade_status_t *i) {
    return call(i, kUpRead, kUpOut, "Get upgrade status failed.");
}
int zq_vendor_comp_upgrade_status_lua_record(zq_vendor_comp_upgrade_status_t *i) {
    return call(i, kUpRecord, nullptr, "Set upgrade status failed.");
}
int zq_vendor_comp_factory_reset(void) {
    static char none;
    return call(&none, kFactory, nullptr, "Factory reset failed.");
}
int zq_vendor_comp_reboot(void) {
    static char none;
    return call(&none, kReboot, nullptr, "Reboot call failed.");
}
