// The seven vendor setting groups: read from uci through "uci get", written through the
// uci library, then the package committed and its service told.
#include <cstdio>
#include <cstring>

#include "core/runner.h"
#include "vendorcfg/vendor_internal.h"

namespace {

constexpr const char *on_off(uint32_t v) { return v ? "on" : "off"; }

// Option names pasted into a "uci get" line: constants of this file only, checked anyway.
bool plain_option(const char *option) {
    // An empty name is refused too: it would leave "section." and ask uci for something else.
    if (!option || !*option) return false;
    for (const char *p = option; *p; ++p)
        if (!((*p >= 'a' && *p <= 'z') || *p == '_')) return false;
    return true;
}

// Returns 0 with the value in buf, or -1 when the name is refused or the command prints nothing.
// The section is pasted unchecked, so pass constants there.
int uci_get_option(const char *section, const char *option, char *buf, int size) {
    if (!option || !buf || size < 0 || !plain_option(option)) return -1;
    char cmd[128] = {};
    std::snprintf(cmd, sizeof cmd, "uci get %s.%s", section, option);
    return util_popen_line(cmd, buf, size);
}

// The leading decimal number ("%d"); false without one.
bool scan_int(const char *text, int *out) { return std::sscanf(text, "%d", out) == 1; }

void run(const char *cmd) { zq::run_shell(cmd); }

void set_cwmp_text(const char *option, const char *value) {
    if (easymesh_uciSetCwmp(option, value) != 0) ZQV_LOG(1, "Failed to set cwmp.info.%s.", option);
}

// The value goes through a signed 32-bit number: 4294967295 is written as "-1", and reading "-1"
// back with scan_int and a cast to uint32_t gives 4294967295 again.
void set_cwmp_number(const char *option, int32_t value) {
    char buf[256] = {};
    set_cwmp_text(option, number_to_string(value, buf, 10));
}

// The refusal is logged inside uci_write and its result dropped here, so setters built on this
// return 0 even if a write was refused.
void set_or_log(const char *path, const char *value) { zqv::uci_write(path, value); }

}  // namespace

int easymesh_uciGetCwmp(const char *option, char *buf, int size) {
    return uci_get_option("cwmp.info", option, buf, size);
}

int easymesh_uciGetLedpm(const char *option, char *buf, int size) {
    return uci_get_option("ledpm.leds", option, buf, size);
}

// Goes through the uci library rather than a shell line, so value may hold quotes or blanks; only
// the option name is limited to lower-case letters and underscores.
int easymesh_uciSetCwmp(const char *option, const char *value) {
    if (!option || !value || !plain_option(option)) return -1;
    char path[64] = {};
    std::snprintf(path, sizeof path, "cwmp.info.%s", option);
    return zqv::uci_write(path, value) ? 0 : -1;
}

// ---- TR-069 ----

int easymesh_getCwmpConfig(easymesh_cwmp_cfg_t *rec) {
    if (!rec) return -1;
    char buf[256];
    auto get = [&, func = __func__](const char *option) {
        std::memset(buf, 0, sizeof buf);
        if (easymesh_uciGetCwmp(option, buf, sizeof buf) == 0) return true;
        MAP_LOG_AT(MAP_TRACE_VENDOR, 1, func, __LINE__, "Failed to get cwmp.info.%s.\n", option);
        return false;
    };
    if (!get("enable")) return -1;
    rec->enable = std::strcmp(buf, "on") == 0;
    if (get("url")) util_strlcpy(rec->url, buf, sizeof rec->url);
    if (get("username")) util_strlcpy(rec->username, buf, sizeof rec->username);
    if (get("password")) util_strlcpy(rec->password, buf, sizeof rec->password);
    if (!get("inform_enable")) return -1;
    rec->inform_enable = std::strcmp(buf, "on") == 0;
    int v = 0;
    if (get("inform_interval") && scan_int(buf, &v)) rec->inform_interval = static_cast<uint32_t>(v);
    if (get("conn_reqport") && scan_int(buf, &v)) rec->conn_reqport = static_cast<uint16_t>(v);
    if (get("conn_reqpath")) util_strlcpy(rec->conn_reqpath, buf, sizeof rec->conn_reqpath);
    if (get("conn_username")) util_strlcpy(rec->conn_username, buf, sizeof rec->conn_username);
    if (get("conn_password")) util_strlcpy(rec->conn_password, buf, sizeof rec->conn_password);
    if (get("flag") && scan_int(buf, &v)) rec->flag = static_cast<uint32_t>(v);
    if (get("datamodel")) {
        buf[63] = '\0';
        if (std::strcmp(buf, "tr098") == 0) rec->datamodel = 1;
        else if (std::strcmp(buf, "tr181") == 0) rec->datamodel = 2;
        else ZQV_LOG(1, "don't support this type of datamodel:%.*s", MAP_LOG_TEXT(buf));
    }
    return 0;
}

// The whole record is written, so a caller that wants to change one field must first fill the rest
// through easymesh_getCwmpConfig.
int easymesh_setCwmpConfig(easymesh_cwmp_cfg_t *rec) {
    if (!rec) return -1;
    // A refused switch ends the call before the service is told. The same holds for inform_enable
    // below, but the options written before it are not put back.
    if (easymesh_uciSetCwmp("enable", on_off(rec->enable)) != 0) {
        ZQV_LOG(1, "Failed to set cwmp.info.enable.");
        return -1;
    }
    set_cwmp_text("url", rec->url);
    set_cwmp_text("username", rec->username);
    set_cwmp_text("password", rec->password);
    if (easymesh_uciSetCwmp("inform_enable", on_off(rec->inform_enable)) != 0) {
        ZQV_LOG(1, "Failed to set cwmp.info.inform_enable.");
        return -1;
    }
    set_cwmp_number("inform_interval", static_cast<int32_t>(rec->inform_interval));
    set_cwmp_number("conn_reqport", rec->conn_reqport);
    set_cwmp_text("conn_reqpath", rec->conn_reqpath);
    set_cwmp_text("conn_username", rec->conn_username);
    set_cwmp_text("conn_password", rec->conn_password);
    set_cwmp_number("flag", static_cast<int32_t>(rec->flag));
    // Any other number leaves the stored datamodel as it is and does not fail the call.
    if (rec->datamodel == 1) set_cwmp_text("datamodel", "tr098");
    else if (rec->datamodel == 2) set_cwmp_text("datamodel", "tr181");
    else ZQV_LOG(1, "don't support this type of datamodel:%d", rec->datamodel);
    run("uci commit cwmp");
    // A disabled client is stopped, as a reload is meant for one that goes on running. This must
    // follow the writes, so that the service finds the new values.
    run(rec->enable ? "/etc/init.d/cwmp reload" : "/etc/init.d/cwmp stop");
    return 0;
}

// ---- LED control ----

int easymesh_getLedControl(uint32_t *flag) {
    if (!flag) return -1;
    char buf[8] = {};
    if (util_popen_line("uci get ledctrl.GENERAL.main_enable", buf, sizeof buf) != 0) {
        ZQV_LOG(1, "ledctrl.GENERAL.main_enable don't exist.");
        std::snprintf(buf, sizeof buf, "on");
    }
    *flag = std::strcmp(buf, "on") == 0;
    return 0;
}

int easymesh_setLedControl(uint32_t *flag) {
    if (!flag) return -1;
    // Both switches get the same value, though the getter reads main_enable alone.
    set_or_log("ledctrl.GENERAL.main_enable", on_off(*flag));
    set_or_log("ledctrl.GENERAL.enable", on_off(*flag));
    run("uci commit ledctrl");
    run("/etc/init.d/ledgeneral reload");
    return 0;
}

// ---- LED schedule ----

namespace {

// "hh:mm" split at its first ':'; a part without a number leaves its field.
void scan_time(const char *text, uint16_t *hour, uint16_t *minute) {
    char h[8] = {}, m[8] = {};
    const char *colon = std::strchr(text, ':');
    size_t hl = colon ? static_cast<size_t>(colon - text) : std::strlen(text);
    // At most 7 characters go into the zeroed 8, so the part stays terminated.
    std::memcpy(h, text, hl < 7 ? hl : 7);
    if (colon) util_strlcpy(m, colon + 1, sizeof m);
    int v = 0;
    if (scan_int(h, &v)) *hour = static_cast<uint16_t>(v);
    if (scan_int(m, &v)) *minute = static_cast<uint16_t>(v);
}

}  // namespace

// All three options are required. A failure at a time leaves the fields read before it already
// changed.
int easymesh_getLedSchedule(easymesh_led_schedule_t *rec) {
    if (!rec) return -1;
    // Seven characters and the terminator: enough for "on", "off" and a time such as "22:30".
    char buf[8];
    std::memset(buf, 0, sizeof buf);
    if (easymesh_uciGetLedpm("enable", buf, sizeof buf) != 0) {
        ZQV_LOG(1, "Failed to get ledpm.leds.enable.");
        return -1;
    }
    rec->enable = std::strcmp(buf, "on") == 0;
    std::memset(buf, 0, sizeof buf);
    if (easymesh_uciGetLedpm("time_start", buf, sizeof buf) != 0) {
        ZQV_LOG(1, "Failed to get ledpm.leds.time_start.");
        return -1;
    }
    scan_time(buf, &rec->start_hour, &rec->start_minute);
    std::memset(buf, 0, sizeof buf);
    if (easymesh_uciGetLedpm("time_end", buf, sizeof buf) != 0) {
        ZQV_LOG(1, "Failed to get ledpm.leds.time_end.");
        return -1;
    }
    scan_time(buf, &rec->end_hour, &rec->end_minute);
    return 0;
}

int easymesh_setLedSchedule(easymesh_led_schedule_t *rec) {
    if (!rec) return -1;
    char t[32];
    set_or_log("ledpm.leds.enable", on_off(rec->enable));
    // Hour 7 and minute 5 become "07:05"; scan_time reads them back as decimal, so the leading
    // zeros do no harm.
    std::snprintf(t, sizeof t, "%02d:%02d", rec->start_hour, rec->start_minute);
    set_or_log("ledpm.leds.time_start", t);
    std::snprintf(t, sizeof t, "%02d:%02d", rec->end_hour, rec->end_minute);
    set_or_log("ledpm.leds.time_end", t);
    run("uci commit ledpm");
    run("/etc/init.d/ledpm reload");
    return 0;
}

// ---- SNTP servers and time zone ----

namespace {

// The next white-space separated word of *pos (at most 63 characters) into out.
bool next_word(const char **pos, char *out) {
    const char *p = *pos;
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) return false;
    const char *end = p;
    while (*end && *end != ' ' && *end != '\t') ++end;
    size_t n = static_cast<size_t>(end - p);
    // The rest of a longer word is skipped, not returned as the next word, because the position
    // moves to the word's true end.
    if (n > 63) n = 63;
    std::memcpy(out, p, n);
    out[n] = '\0';
    *pos = end;
    return true;
}

}  // namespace

int easymesh_getsntpcConfig(easymesh_sntpc_cfg_t *rec) {
    if (!rec) return -1;
    char buf[64] = {};
    // uci prints a list on one line with blanks between the entries, so the first two words are
    // the two servers and later ones are ignored. Both share the 63 characters of buf.
    if (util_popen_line("uci get system.ntp.server", buf, sizeof buf) != 0) {
        ZQV_LOG(1, "Failed to get system.ntp.server.");
        return -1;
    }
    const char *p = buf;
    if (next_word(&p, rec->server1)) next_word(&p, rec->server2);
    std::memset(buf, 0, sizeof buf);
    if (util_popen_line("uci get systime.zoneinfo.zoneId", buf, sizeof buf) != 0) {
        ZQV_LOG(1, "Failed to get systime.zoneinfo.zoneId.");
        return -1;
    }
    p = buf;
    next_word(&p, rec->zone_id);
    // The index is derived from the name read here; the setter goes the other way.
    rec->tz_index = zq_timezone_to_index(rec->zone_id);
    return 0;
}

// tz_index decides the zone: whatever zone_id holds on entry is overwritten with the name of that
// index.
int easymesh_setsntpcConfig(easymesh_sntpc_cfg_t *rec) {
    if (!rec) return -1;
    const char *servers[] = {rec->server1, rec->server2};
    // The list is replaced as a whole. An empty server2 adds no entry, so the list may end up with
    // one server or none.
    zqv::uci_list_write("system.ntp.server", servers, 2);
    util_strlcpy(rec->zone_id, index_to_zq_timezone(static_cast<uint32_t>(rec->tz_index)), sizeof rec->zone_id);
    set_or_log("systime.zoneinfo.zoneId", rec->zone_id);
    run("uci commit system");
    run("/etc/init.d/time_settings reload");
    return 0;
}

// ---- language ----

int easymesh_getLanguage(char *locale) {
    if (!locale) return -1;
    char buf[8] = {};
    if (util_popen_line("uci get locale.sysinfo.locale", buf, sizeof buf) != 0) {
        ZQV_LOG(1, "Failed to get locale.sysinfo.locale.");
        return -1;
    }
    util_strlcpy(locale, buf, 8);
    return 0;
}

int easymesh_setLanguage(const char *locale) {
    if (!locale) return -1;
    set_or_log("locale.sysinfo.locale", locale);
    run("uci commit locale");
    // The helper runs only where it is installed; elsewhere the stored value alone changes.
    run("[ -f /sbin/lang_set ] && lang_set");
    return 0;
}

// ---- IGMP snooping ----

int easymesh_getIgmpSnooping(easymesh_igmp_snooping_t *rec) {
    if (!rec) return -1;
    char buf[8] = {};
    if (util_popen_line("uci get iptv.iptv.igmp_snooping_enable", buf, sizeof buf) != 0) {
        ZQV_LOG(1, "Failed to get iptv.iptv.igmp_snooping_enable.");
        return -1;
    }
    rec->enable = std::strcmp(buf, "on") == 0;
    std::memset(buf, 0, sizeof buf);
    if (util_popen_line("uci get iptv.iptv.igmp_version", buf, sizeof buf) != 0) {
        ZQV_LOG(1, "Failed to get iptv.iptv.igmp_version.");
        return -1;
    }
    if (std::strcmp(buf, "2") == 0) rec->version = 0;
    else if (std::strcmp(buf, "3") == 0) rec->version = 1;
    else {
        ZQV_LOG(1, "igmp version %.*s not supported", MAP_LOG_TEXT(buf));
        return -1;
    }
    return 0;
}

int easymesh_setIgmpSnooping(easymesh_igmp_snooping_t *rec) {
    if (!rec) return -1;
    set_or_log("iptv.iptv.igmp_snooping_enable", on_off(rec->enable));
    // The reverse of the getter's mapping: 0 gives "2" and any other value "3".
    set_or_log("iptv.iptv.igmp_version", rec->version ? "3" : "2");
    run("uci commit iptv");
    run("/etc/init.d/iptv restart");
    return 0;
}

// ---- main SSID broadcast ----

namespace {
// Band 0 is the first radio; any other number means the second.
constexpr const char *main_vap(uint32_t band) { return band == 0 ? "ra0" : "rax0"; }
}  // namespace

// uci stores "hidden" while the caller wants "advertised", so the sense is turned round: "on"
// gives 0 and any other text gives 1.
int easymesh_getMbssidMain(uint32_t *advertise, uint32_t band) {
    if (!advertise) return -1;
    char cmd[64], buf[8] = {};
    std::snprintf(cmd, sizeof cmd, "uci get wireless.%s.hidden", main_vap(band));
    if (util_popen_line(cmd, buf, sizeof buf) != 0) {
        ZQV_LOG(1, "Failed to get wireless.%s.hidden.", main_vap(band));
        return -1;
    }
    *advertise = std::strcmp(buf, "on") != 0;
    return 0;
}

int easymesh_setMbssidMain(uint32_t *advertise, uint32_t band) {
    if (!advertise) return -1;
    char path[64], cmd[64];
    std::snprintf(path, sizeof path, "wireless.%s.hidden", main_vap(band));
    // Turned round again: advertise 1 is stored as hidden "off".
    set_or_log(path, *advertise ? "off" : "on");
    // Only the package written: a bare commit would publish other tools' staged edits.
    run("uci commit wireless");
    // Applies the change to the one interface written; it comes after the commit so that the new
    // setting is the one picked up.
    std::snprintf(cmd, sizeof cmd, "wifi vap %s", main_vap(band));
    run(cmd);
    return 0;
}
