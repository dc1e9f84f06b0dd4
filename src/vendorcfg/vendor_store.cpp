// The vendor configuration store: the seven groups as one compact JSON text, built from
// the getters, and a received text applied group by group through the setters.
#include <cjson/cJSON.h>
#include <sys/stat.h>

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/guard.h"
#include "core/sysroot.h"
#include "vendorcfg/vendor_internal.h"
#include "i5_host.h"

namespace {

// Ties a group's number to its member name in the JSON text.
struct vendor_conf_oid_t {
    uint16_t oid;
    char name[32];
};

constexpr int kGroups = 7;
constexpr uint16_t kOidWireless = 6;

// Rows must stay in the order of their numbers, because the builders and the updater use the
// number as an index into this table. The names are the keys both ends look up, so changing one
// breaks the exchange.
const vendor_conf_oid_t vendorConfOidTable[kGroups] = {
    {0, "cwmp"}, {1, "ledCtr"}, {2, "ledSchedule"}, {3, "sntpConfig"},
    {4, "language"}, {5, "igmpSnooping"}, {6, "wireless"},
};

// The one store shared by the functions below. length counts the text without a terminator, and 0
// means that nothing is stored.
emesh_zq_config_t emesh_l_ZQConfig;

struct JsonDel {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDel>;
// Printed text comes from the cJSON allocator and has to go back through cJSON_free, not delete.
struct TextDel {
    void operator()(char *t) const { cJSON_free(t); }
};
using Text = std::unique_ptr<char, TextDel>;

// Flags travel as the numbers 1 and 0, not as true and false; any nonzero value becomes 1.
void add_flag(cJSON *o, const char *key, uint32_t v) { cJSON_AddItemToObject(o, key, cJSON_CreateNumber(v ? 1 : 0)); }
void add_num(cJSON *o, const char *key, double v) { cJSON_AddItemToObject(o, key, cJSON_CreateNumber(v)); }
void add_text(cJSON *o, const char *key, const char *v) { cJSON_AddItemToObject(o, key, cJSON_CreateString(v)); }

// ---- members ----

// The JSON library's integer view: a number's integer part, true 1, anything else 0.
int64_t int_view(const cJSON *it) {
    if (cJSON_IsTrue(it)) return 1;
    if (!cJSON_IsNumber(it)) return 0;
    double d = it->valuedouble;
    if (std::isnan(d)) return 0;
    // The limits lie just inside the 64-bit range, since converting a double beyond it to an
    // integer is undefined in C++.
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return static_cast<int64_t>(d);
}

// Case is ignored so that "connectionRequestPassword" is found as well as "password".
bool secret_name(const char *name) {
    std::string n(name ? name : "");
    for (auto &c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return n.find("password") != std::string::npos;
}

// A text a setter may hand on: no leading '-' (an option to whatever reads it) and no
// control characters (a line break would split a uci or config line).
bool text_safe(const char *s) {
    if (s[0] == '-') return false;
    // Read as unsigned bytes, so that UTF-8 bytes from 0x80 up pass instead of looking negative
    // and below 0x20. An empty text passes too and can clear a field.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p)
        if (*p < 0x20 || *p == 0x7F) return false;
    return true;
}

// One group's members as they are compared and taken.
class Members {
public:
    Members(const cJSON *obj, const char *group) : obj_(obj), group_(group) {}
    bool changed() const { return changed_; }
    const cJSON *item(const char *key) const { return cJSON_GetObjectItem(obj_, key); }

    // A missing member or one that is not a string leaves the field alone. cJSON_GetObjectItem
    // ignores case, so "url" is taken for "URL" as well.
    void text(const char *key, char *field, size_t size) {
        const cJSON *it = cJSON_GetObjectItem(obj_, key);
        if (!cJSON_IsString(it) || !it->valuestring) return;
        if (!text_safe(it->valuestring)) {
            // For a password the log names the member but not the value.
            if (secret_name(key)) ZQV_LOG(1, "%s.%s refused: not a safe text; kept", group_, key);
            else ZQV_LOG(1, "%s.%s refused: \"%.*s\" is not a safe text; kept", group_, key, MAP_LOG_TEXT(it->valuestring));
            return;
        }
        if (std::strcmp(it->valuestring, field) == 0) return;
        // A longer text is cut to size - 1 characters.
        util_strlcpy(field, it->valuestring, static_cast<int>(size));
        changed_ = true;
    }
    // 1 if the value is 1, else 0.
    void flag(const char *key, uint32_t *field) {
        // Absent means keep; a member that is present but not 1 or true, such as 2 or "1", means
        // 0.
        const cJSON *it = cJSON_GetObjectItem(obj_, key);
        if (!it) return;
        set(field, int_view(it) == 1 ? 1u : 0u);
    }
    // The integer value, taken only within [lo, hi].
    bool number(const char *key, int64_t lo, int64_t hi, int64_t *out) {
        const cJSON *it = cJSON_GetObjectItem(obj_, key);
        if (!it) return false;
        int64_t v = int_view(it);
        // Checked while still 64 bits wide, so that the cast to a narrower field in the overload
        // below cannot wrap: 65537 for a port is refused rather than becoming 1.
        if (v < lo || v > hi) {
            ZQV_LOG(1, "%s.%s refused: %" PRId64 " is out of range; kept", group_, key, v);
            return false;
        }
        *out = v;
        return true;
    }
    template <typename T>
    void number(const char *key, int64_t lo, int64_t hi, T *field) {
        int64_t v;
        // With an int64_t pointer the plain function is preferred over this template, so the call
        // reaches the range check and does not come back here.
        if (number(key, lo, hi, &v)) set(field, static_cast<T>(v));
    }
    // Minutes after midnight into an hour and a minute.
    void time(const char *key, uint16_t *hour, uint16_t *minute) {
        int64_t v;
        // The upper limit is 3932159, which splits into hour 65535 and minute 59, the most the
        // 16-bit hour can take.
        if (!number(key, 0, 65535 * 60 + 59, &v)) return;
        // Compared as total minutes: 1350 equals a stored 22:30, so nothing is written. Otherwise
        // 1350 / 60 gives 22 and 1350 % 60 gives 30.
        if (v == *hour * 60 + *minute) return;
        *hour = static_cast<uint16_t>(v / 60);
        *minute = static_cast<uint16_t>(v % 60);
        changed_ = true;
    }
    template <typename T>
    void set(T *field, T v) {
        // Setting an equal value does not count as a change, which spares the uci writes and the
        // service restart.
        if (*field == v) return;
        *field = v;
        changed_ = true;
    }

private:
    const cJSON *obj_;
    const char *group_;
    bool changed_ = false;
};

constexpr int64_t kU32Max = 4294967295LL;


// ---- one table of members per group ----

// One member of a group: its name, how the record gives it to the store's text and how a
// received value is taken into the record.
template <typename R>
struct Field {
    const char *key;
    void (*put)(cJSON *obj, const char *key, const R &r);
    void (*take)(Members &m, const char *key, R &r);
};

template <typename T>
struct member_of;
template <typename R, typename T>
struct member_of<T R::*> {
    using record = R;
};
template <auto M>
using record_of = typename member_of<decltype(M)>::record;

// Built as 0 or 1, taken as 1 only when the value is 1.
template <auto M>
constexpr Field<record_of<M>> flag(const char *key) {
    using R = record_of<M>;
    return {key, [](cJSON *o, const char *k, const R &r) { add_flag(o, k, r.*M); },
            [](Members &m, const char *k, R &r) { m.flag(k, &(r.*M)); }};
}
// Built as 0 or 1, taken as any number in [0, Hi].
template <auto M, int64_t Hi>
constexpr Field<record_of<M>> flag_taken_as_number(const char *key) {
    using R = record_of<M>;
    return {key, [](cJSON *o, const char *k, const R &r) { add_flag(o, k, r.*M); },
            [](Members &m, const char *k, R &r) { m.number(k, 0, Hi, &(r.*M)); }};
}
template <auto M, int64_t Hi>
constexpr Field<record_of<M>> number(const char *key) {
    using R = record_of<M>;
    return {key, [](cJSON *o, const char *k, const R &r) { add_num(o, k, r.*M); },
            [](Members &m, const char *k, R &r) { m.number(k, 0, Hi, &(r.*M)); }};
}
template <auto M>
constexpr Field<record_of<M>> text(const char *key) {
    using R = record_of<M>;
    return {key, [](cJSON *o, const char *k, const R &r) { add_text(o, k, r.*M); },
            [](Members &m, const char *k, R &r) { m.text(k, r.*M, sizeof(r.*M)); }};
}
// Minutes after midnight, kept as an hour and a minute.
template <auto Hour, auto Minute>
constexpr Field<record_of<Hour>> minutes(const char *key) {
    using R = record_of<Hour>;
    return {key, [](cJSON *o, const char *k, const R &r) { add_num(o, k, r.*Hour * 60 + r.*Minute); },
            [](Members &m, const char *k, R &r) { m.time(k, &(r.*Hour), &(r.*Minute)); }};
}

// A group read and written as one record.
template <typename R, size_t N>
struct Group {
    int (*get)(R *);
    int (*set)(R *);
    Field<R> fields[N];
};

template <typename R, size_t N>
int build(const Group<R, N> &g, cJSON *obj) {
    R r{};
    if (const int rc = g.get(&r); rc != 0) return rc;
    for (const Field<R> &f : g.fields) f.put(obj, f.key, r);
    return 0;
}

// The record as it is, with what the received members change.
template <typename R, size_t N>
void apply(const Group<R, N> &g, Members &m) {
    R r{};
    g.get(&r);
    for (const Field<R> &f : g.fields) f.take(m, f.key, r);
    if (m.changed()) g.set(&r);
}

using Cwmp = easymesh_cwmp_cfg_t;
const Group<Cwmp, 12> kCwmp{easymesh_getCwmpConfig,
                            easymesh_setCwmpConfig,
                            {flag<&Cwmp::enable>("enableCWMP"),
                             text<&Cwmp::url>("URL"),
                             text<&Cwmp::username>("username"),
                             text<&Cwmp::password>("password"),
                             flag<&Cwmp::inform_enable>("periodicInformEnable"),
                             number<&Cwmp::inform_interval, kU32Max>("periodicInformInterval"),
                             number<&Cwmp::flag, kU32Max>("X_ZQ_Flag"),
                             text<&Cwmp::conn_username>("connectionRequestUsername"),
                             text<&Cwmp::conn_password>("connectionRequestPassword"),
                             text<&Cwmp::conn_reqpath>("X_ZQ_connReqPath"),
                             number<&Cwmp::conn_reqport, 65535>("X_ZQ_ConnReqPort"),
                             number<&Cwmp::datamodel, 255>("dataModelSpec")}};

// The LED switch: any integer is taken as it is.
struct LedControl {
    uint32_t master;
};
const Group<LedControl, 1> kLedControl{
    [](LedControl *r) { return easymesh_getLedControl(&r->master); },
    [](LedControl *r) { return easymesh_setLedControl(&r->master); },
    {{"masterEnable", [](cJSON *o, const char *k, const LedControl &r) { add_flag(o, k, r.master); },
      [](Members &m, const char *k, LedControl &r) {
          if (const cJSON *it = m.item(k)) m.set(&r.master, static_cast<uint32_t>(int_view(it)));
      }}}};

using LedSchedule = easymesh_led_schedule_t;
const Group<LedSchedule, 3> kLedSchedule{
    easymesh_getLedSchedule,
    easymesh_setLedSchedule,
    {flag_taken_as_number<&LedSchedule::enable, kU32Max>("ledEnable"),
     minutes<&LedSchedule::start_hour, &LedSchedule::start_minute>("startTime"),
     minutes<&LedSchedule::end_hour, &LedSchedule::end_minute>("endTime")}};

// The time zone travels by name and is kept by its index.
using Sntp = easymesh_sntpc_cfg_t;
const Group<Sntp, 3> kSntp{
    easymesh_getsntpcConfig,
    easymesh_setsntpcConfig,
    {text<&Sntp::server1>("NTPServer1"),
     text<&Sntp::server2>("NTPServer2"),
     {"localTimeZone",
      [](cJSON *o, const char *k, const Sntp &r) {
          add_text(o, k, index_to_local_timezone(static_cast<uint32_t>(r.tz_index)));
      },
      [](Members &m, const char *k, Sntp &r) {
          const cJSON *tz = m.item(k);
          if (cJSON_IsString(tz) && tz->valuestring)
              m.set(&r.tz_index, static_cast<int32_t>(local_timezone_to_index(tz->valuestring)));
      }}}};

struct Language {
    char locale[8];
};
const Group<Language, 1> kLanguage{[](Language *r) { return easymesh_getLanguage(r->locale); },
                                   [](Language *r) { return easymesh_setLanguage(r->locale); },
                                   {text<&Language::locale>("currentLanguage")}};

using Igmp = easymesh_igmp_snooping_t;
const Group<Igmp, 2> kIgmp{easymesh_getIgmpSnooping,
                           easymesh_setIgmpSnooping,
                           {flag_taken_as_number<&Igmp::enable, kU32Max>("enableIgmpSnooping"),
                            number<&Igmp::version, kU32Max>("igmpVersion")}};

// The main SSID's broadcast, one member per band.
struct Advertise {
    uint32_t on;
};
const Field<Advertise> kAdvertise = flag_taken_as_number<&Advertise::on, kU32Max>("primarySSIDAdvertise");


// ---- building ----

cJSON *zqVendorConfParseObjToJson(uint16_t oid, uint8_t band) {
    cJSON *obj = cJSON_CreateObject();
    if (!obj) {
        ZQV_LOG(1, "Failed to create cJSON Obj");
        return nullptr;
    }
    if (oid >= kGroups) {
        ZQV_LOG(1, "OID not support: %d", oid);
        cJSON_Delete(obj);
        return nullptr;
    }
    int rc = -1;
    switch (oid) {
        case 0: rc = build(kCwmp, obj); break;
        case 1: rc = build(kLedControl, obj); break;
        case 2: rc = build(kLedSchedule, obj); break;
        case 3: rc = build(kSntp, obj); break;
        case 4: rc = build(kLanguage, obj); break;
        case 5: rc = build(kIgmp, obj); break;
        default: {
            Advertise r{};
            if ((rc = easymesh_getMbssidMain(&r.on, band ? 1 : 0)) != 0) break;
            kAdvertise.put(obj, kAdvertise.key, r);
            break;
        }
    }
    // What a getter could not read is left out: zeros would switch the agents' settings off.
    if (rc != 0) {
        ZQV_LOG(1, "Failed to read group %s: left out", vendorConfOidTable[oid].name);
        cJSON_Delete(obj);
        return nullptr;
    }
    return obj;
}


// Hides the one group that has two levels: wireless holds an object for each band, the others hold
// their members directly. The caller owns the result.
cJSON *zqVendorConfGetJsonFromOid(uint16_t oid) {
    if (oid < kOidWireless) return zqVendorConfParseObjToJson(oid, 0);
    if (oid != kOidWireless) {
        ZQV_LOG(1, "OID not support: %d", oid);
        return nullptr;
    }
    Json obj(cJSON_CreateObject());
    if (!obj) {
        ZQV_LOG(1, "Failed to create cJSON Obj");
        return nullptr;
    }
    // A band that cannot be read is left out while the other still goes in. Once added, the band's
    // object belongs to obj.
    if (cJSON *b = zqVendorConfParseObjToJson(oid, 0)) cJSON_AddItemToObject(obj.get(), "2.4GHz", b);
    if (cJSON *b = zqVendorConfParseObjToJson(oid, 1)) cJSON_AddItemToObject(obj.get(), "5GHz", b);
    if (!obj->child) return nullptr;  // neither band read: no group rather than {}
    return obj.release();
}

// What the seven getters read: the uci packages (committed, and the changes uci keeps
// aside until a commit) and the firmware information. Equal signatures give the same
// groups, so the store built from them is used again as it is.
std::string inputs_signature() {
    static const char *const kPackages[] = {"cwmp", "ledctrl", "ledpm", "system", "systime", "locale", "iptv",
                                            "wireless"};
    std::string sig;
    auto add = [&sig](const std::string &path) {
        struct stat st {};
        char b[96];
        if (path.empty() || ::stat(path.c_str(), &st) != 0) {
            sig += "-;";
            return;
        }
        std::snprintf(b, sizeof b, "%llu:%lld:%lld.%ld;", static_cast<unsigned long long>(st.st_ino),
                      static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
                      static_cast<long>(st.st_mtim.tv_nsec));
        sig += b;
    };
    for (const char *pkg : kPackages) {
        const std::string name = std::string("/") + pkg;
        add(zq::root_path("/etc/config" + name));
        add(zq::root_path("/var/state" + name));
        add(zq::root_path("/tmp/.uci" + name));
        add(zq::root_path("/var/run/uci" + name));  // an override package, read in etc/config's place
    }
    add(zq::root_path("/etc/firmware-info"));
    return sig;
}

// The signature the store was built from; empty while the store holds anything else
// (nothing yet, one group of a notify, a failed build).
std::string g_built_from;

// Callers must check len against the size of the store and clear it first, as neither is done here
// and no terminator is added.
void store_text(const char *text, size_t len) {
    std::memcpy(emesh_l_ZQConfig.text, text, len);
    emesh_l_ZQConfig.length = static_cast<uint32_t>(len);
}

// ---- applying ----

int zqVendorConfUpdateFromJson(uint16_t oid, const cJSON *item) {
    if (!item) {
        ZQV_LOG(1, "conf is null");
        return -1;
    }
    if (oid >= kGroups) {
        ZQV_LOG(1, "OID not support: %d", oid);
        return 0;
    }
    Members m(item, vendorConfOidTable[oid].name);
    switch (oid) {
        case 0: apply(kCwmp, m); break;
        case 1: apply(kLedControl, m); break;
        case 2: apply(kLedSchedule, m); break;
        case 3: apply(kSntp, m); break;
        case 4: apply(kLanguage, m); break;
        case 5: apply(kIgmp, m); break;
        default: {
            bool any = false;
            const char *bands[] = {"2.4GHz", "5GHz"};
            for (uint32_t band = 0; band < 2; ++band) {
                const cJSON *b = cJSON_GetObjectItem(item, bands[band]);
                if (!b) continue;
                // Each band is read afresh: the other band's value must not stand in for it.
                Advertise r{};
                easymesh_getMbssidMain(&r.on, band);
                Members bm(b, bands[band]);
                kAdvertise.take(bm, kAdvertise.key, r);
                if (!bm.changed()) continue;
                easymesh_setMbssidMain(&r.on, band);
                any = true;
            }
            return any ? 1 : 0;
        }
    }
    return m.changed() ? 1 : 0;
}

// False when a value could not be masked.
bool mask(cJSON *node) {
    if (!node) return true;
    for (cJSON *c = node->child; c;) {
        // Taken before the replacement, which frees c.
        cJSON *next = c->next;
        if (c->string && secret_name(c->string)) {
            cJSON *r = cJSON_CreateString("******");
            if (!r) return false;
            // The member keeps its name: the name moves over to the masked value.
            r->string = c->string;
            // Cleared so that deleting the old member does not free the name the new one now uses.
            c->string = nullptr;
            cJSON_ReplaceItemViaPointer(node, c, r);
        } else if (!mask(c)) {
            // One failure ends the whole walk, and masked_text then prints nothing of the content.
            return false;
        }
        c = next;
    }
    return true;
}

}  // namespace

namespace zqv {

std::string masked_text(const char *text) {
    if (!text) return "(null)";
    Json copy(cJSON_Parse(text));
    // Printed only when both parsing and masking succeeded, so a half-masked tree never reaches
    // the log.
    Text printed(copy && mask(copy.get()) ? cJSON_PrintUnformatted(copy.get()) : nullptr);
    if (!printed) {
        // A 5-byte text that is not JSON gives "(5 bytes, not JSON)".
        std::string out = "(";
        out += std::to_string(std::strlen(text));
        out += " bytes, not JSON)";
        return out;
    }
    // The text is copied into the returned string before printed is released.
    return printed.get();
}

}  // namespace zqv

extern "C" {

// Points at the live store: do not free it, and expect its content to change with the next build
// or sync.
emesh_zq_config_t *emesh_get_l_ZQConfig(void) { return &emesh_l_ZQConfig; }

// Copies exactly the stored length and adds no terminator, so the caller takes the length from the
// store. An empty store succeeds and copies nothing.
int easymesh_getZqVendorConf(char *buf, int32_t size) {
    if (!buf || size <= 0) {
        ZQV_LOG(1, "buf is NULL or size is 0, cannot read file");
        return -1;
    }
    if (static_cast<uint32_t>(size) < emesh_l_ZQConfig.length) {
        ZQV_LOG(1, "zqVendorConf length greater than max_size! ");
        return -1;
    }
    std::memcpy(buf, emesh_l_ZQConfig.text, emesh_l_ZQConfig.length);
    return 0;
}

int easymesh_writeZQVendorConfig(void) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, -1, [&]() -> int {
        std::string inputs = inputs_signature();
        if (!g_built_from.empty() && inputs == g_built_from) return 0;  // the same groups: the same bytes
        g_built_from.clear();
        Json root(cJSON_CreateObject());
        if (!root) {
            ZQV_LOG(1, "Failed to create cJSON Obj");
            return -1;
        }
        for (const auto &row : vendorConfOidTable) {
            cJSON *group = zqVendorConfGetJsonFromOid(row.oid);
            // A group that could not be read is left out; the others still travel.
            if (!group) {
                ZQV_LOG(1, "Failed to get cJSON Obj, oid: %d", row.oid);
                continue;
            }
            cJSON_AddItemToObject(root.get(), row.name, group);
        }
        Text out(cJSON_PrintUnformatted(root.get()));
        if (!out) {
            ZQV_LOG(1, "Failed to print cJSON Obj");
            return -1;
        }
        size_t len = std::strlen(out.get());
        MAP_LOG(MAP_TRACE_VENDOR, 1, "easymesh_writeZQVendorConfig len:%d  pOutStr:\n%s\n", static_cast<int>(len),
                zqv::masked_text(out.get()).c_str());
        root.reset();
        std::memset(&emesh_l_ZQConfig, 0, sizeof emesh_l_ZQConfig);
        if (len > ZQ_VENDOR_TLV_MAX_VALUE) {
            ZQV_LOG(1, "json data length is too long");
            return -1;
        }
        store_text(out.get(), len);
        g_built_from = std::move(inputs);
        return 0;
    });
}

void easymesh_syncZQVendorConfig(uint16_t oid) {
    ZQ_GUARDED_VOID(MAP_TRACE_VENDOR, [&] {
        const vendor_conf_oid_t *row = nullptr;
        for (const auto &r : vendorConfOidTable)
            if (!row && r.oid == oid) row = &r;
        if (!row) {
            ZQV_LOG(1, "identify not support: %d", oid);
            return;
        }
        Json root(cJSON_CreateObject());
        if (!root) {
            ZQV_LOG(1, "Failed to create cJSON Obj");
            return;
        }
        cJSON *group = zqVendorConfGetJsonFromOid(oid);
        if (!group) {
            // The store keeps what it had: an empty or zeroed group must not go out.
            ZQV_LOG(1, "Failed to get cJSON Obj, oid: %d", oid);
            return;
        }
        cJSON_AddItemToObject(root.get(), row->name, group);
        Text out(cJSON_PrintUnformatted(root.get()));
        if (!out) {
            ZQV_LOG(1, "Failed to print cJSON Obj");
            return;
        }
        MAP_LOG(MAP_TRACE_VENDOR, 1, "easymesh_syncZQVendorConfig pOutStr:\n%s\n", zqv::masked_text(out.get()).c_str());
        root.reset();
        std::memset(&emesh_l_ZQConfig, 0, sizeof emesh_l_ZQConfig);
        g_built_from.clear();
        size_t len = std::strlen(out.get());
        if (len < ZQ_VENDOR_TLV_MAX_VALUE) store_text(out.get(), len);
        else ZQV_LOG(1, "json config length is too long");
    });
}

int easymesh_updateZQVendorConfig(const char *text) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, -1, [&]() -> int {
        if (!text) {
            ZQV_LOG(1, "input is NULL");
            return -1;
        }
        MAP_LOG(MAP_TRACE_VENDOR, 1, "easymesh_updateZQVendorConfig pOutStr:\n%s\n", zqv::masked_text(text).c_str());
        Json root(cJSON_Parse(text));
        if (!root) {
            ZQV_LOG(1, "root is NULL");
            return -1;
        }
        for (const auto &row : vendorConfOidTable) {
            const cJSON *item = cJSON_GetObjectItem(root.get(), row.name);
            if (!item) continue;
            int rc = zqVendorConfUpdateFromJson(row.oid, item);
            ZQV_LOG(1, "update ZQ vendor config, name: %-14s, isChanged:%d", row.name, rc);
        }
        return 0;
    });
}

int easymesh_getZqVendorDevInfo(char *buf, uint32_t size) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, -1, [&]() -> int {
        if (!buf) {
            ZQV_LOG(1, "input is NULL pointer");
            return -1;
        }
        Json root(cJSON_CreateObject());
        cJSON *info = root ? cJSON_CreateObject() : nullptr;
        if (!info) {
            ZQV_LOG(1, "Failed to create cJSON Obj");
            return -1;
        }
        cJSON_AddItemToObject(root.get(), "deviceinfo", info);
        char soft[101] = {}, hard[101] = {}, type[101] = {};
        if (get_softversion(soft, 100) <= 0) util_strlcpy(soft, "v1.0.6", sizeof soft);
        if (get_hardversion(hard, 100) <= 0) util_strlcpy(hard, "v1.0.0", sizeof hard);
        if (get_deviceType(type, 100) <= 0) util_strlcpy(type, "VOL.ROUTER", sizeof type);
        add_num(info, "facturerType", 1);
        add_text(info, "hardwareVersion", hard);
        add_text(info, "softwareVersion", soft);
        add_text(info, "deviceType", type);
        Text out(cJSON_PrintUnformatted(root.get()));
        if (!out) {
            ZQV_LOG(1, "Failed to print cJSON Obj");
            return -1;
        }
        size_t len = std::strlen(out.get());
        if (size < len + 1) {
            ZQV_LOG(1, "zqVendorDevInfo length greater than max_size! ");
            return -1;
        }
        std::memcpy(buf, out.get(), len);
        MAP_LOG(MAP_TRACE_VENDOR, 1, "easymesh_getZqVendorDevInfo pOutStr:\n%s\n", out.get());
        return 0;
    });
}

int easymesh_updateZqVendorDevInfo(const char *text, const uint8_t *al_mac) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, -1, [&]() -> int {
        if (!text || !al_mac) {
            ZQV_LOG(1, "input is NULL");
            return -1;
        }
        MAP_LOG(MAP_TRACE_VENDOR, 1, "easymesh_updateZqVendorDevInfo pOutStr:\n%s\n", zqv::masked_text(text).c_str());
        Json root(cJSON_Parse(text));
        if (!root) {
            ZQV_LOG(1, "root is NULL");
            return -1;
        }
        const cJSON *info = cJSON_GetObjectItem(root.get(), "deviceinfo");
        if (!info) {
            ZQV_LOG(1, "item is NULL");
            return -1;
        }
        i5_dm_device_t *dev = i5DmDeviceFind(al_mac);
        if (!dev) {
            ZQV_LOG(1, "agent not exist");
            return -1;
        }
        if (const cJSON *f = cJSON_GetObjectItem(info, "facturerType")) dev->manufacturer_type = int_view(f) == 1;
        struct {
            const char *key;
            char *field;
        } texts[] = {{"softwareVersion", dev->software_version},
                     {"hardwareVersion", dev->hardware_version},
                     {"deviceType", dev->device_type}};
        for (auto &t : texts) {
            const cJSON *it = cJSON_GetObjectItem(info, t.key);
            if (!cJSON_IsString(it) || !it->valuestring) continue;
            if (std::strncmp(t.field, it->valuestring, I5_DEVINFO_TEXT_LEN) != 0)
                util_strlcpy(t.field, it->valuestring, I5_DEVINFO_TEXT_LEN);
        }
        return 0;
    });
}

// Builds a plaintext record in the caller's buffer and describes it in desc, ready for
// vendor_specific_msg_aes_encrypt. The buffer must hold the header and len bytes.
int covertZqTlvToVendorMsg(uint8_t type, uint32_t, uint32_t len, const uint8_t *value, uint8_t *record,
                           zq_vendor_tlv_desc_t *desc) {
    if (!record || !desc) {
        ZQV_LOG(1, "pOutStr(%p) or pZqConfTLVValue(%p) or pVendorSpecificMsg(%p) is NULL",
                static_cast<const void *>(value), static_cast<void *>(record), static_cast<void *>(desc));
        return -1;
    }
    // Pointer and length have to agree: a null value with length 0 gives a record of the header
    // alone, while a value with length 0 is refused.
    if ((!value && len != 0) || (value && len == 0)) {
        ZQV_LOG(1, "pOutStr's length is error! pOutStr is (%p), pOutStrLen is %d .", static_cast<const void *>(value),
                static_cast<int>(len));
        return -1;
    }
    if (len > ZQ_VENDOR_TLV_MAX_VALUE) {
        ZQV_LOG(1, "pOutStr's length exceed! MAX is %d but pOutStrLen is %d .", ZQ_VENDOR_TLV_MAX_VALUE,
                static_cast<int>(len));
        return -1;
    }
    // Bytes 1 to 3 are not written, so the caller has to hand in a zeroed record if they are to be
    // zero.
    record[0] = type;
    // The length goes in high byte first, whatever the processor's byte order: 300 is 0x012C and
    // becomes 00 00 01 2C. It counts the value without the header, whereas desc->len counts both.
    record[4] = static_cast<uint8_t>(len >> 24);
    record[5] = static_cast<uint8_t>(len >> 16);
    record[6] = static_cast<uint8_t>(len >> 8);
    record[7] = static_cast<uint8_t>(len);
    if (len) std::memcpy(record + ZQ_VENDOR_TLV_HDR_LEN, value, len);
    desc->len = static_cast<uint16_t>(len + ZQ_VENDOR_TLV_HDR_LEN);
    // desc only borrows the buffer, so record must stay alive and unchanged until desc has been
    // used.
    desc->tlv = record;
    return 0;
}

}  // extern "C"
