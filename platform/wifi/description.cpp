/*
 * Turns the JSON text of a device description into a Description value. load_description reads a
 * whole file and hands its text to parse_description, which has json-c build a tree and then walks
 * it from parse_root down through radios, BSSes and stations. Small typed readers fetch single
 * fields and throw BadField on a bad value, so the first fault ends the parse and no half-filled
 * Description gets out. Fault texts carry a path such as $.radios[0].bss[1].ifname.
 */
#include "description.h"

#include <json-c/json.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace zqwifi {
namespace {

struct JsonPut {
    void operator()(json_object *o) const { json_object_put(o); }
};
using JsonPtr = std::unique_ptr<json_object, JsonPut>;

// Malformed input unwinds to parse_description, which turns it into an error text.
struct BadField : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Returns a borrowed pointer into the parsed tree, valid only while the root lives; the callers
// copy what they need. A missing key and an explicit null both give nullptr, so an optional field
// falls back to its default, while a value of another type throws.
json_object *member(json_object *obj, const char *key, json_type type, const std::string &where) {
    json_object *v = nullptr;
    if (!json_object_object_get_ex(obj, key, &v) || json_object_is_type(v, json_type_null))
        return nullptr;
    const bool ok = json_object_is_type(v, type) ||
                    (type == json_type_double && json_object_is_type(v, json_type_int));
    if (!ok) throw BadField(where + "." + key + ": wrong type");
    return v;
}

std::string text(json_object *obj, const char *key, const std::string &where,
                 std::string def = {}) {
    json_object *v = member(obj, key, json_type_string, where);
    return v ? json_object_get_string(v) : def;
}

int64_t integer(json_object *obj, const char *key, const std::string &where, int64_t def) {
    json_object *v = member(obj, key, json_type_int, where);
    return v ? json_object_get_int64(v) : def;
}

bool boolean(json_object *obj, const char *key, const std::string &where, bool def) {
    json_object *v = member(obj, key, json_type_boolean, where);
    return v ? json_object_get_boolean(v) != 0 : def;
}

// An absent address reads as all zeros and is no error; a string that parse_mac rejects throws.
Mac mac(json_object *obj, const char *key, const std::string &where) {
    json_object *v = member(obj, key, json_type_string, where);
    if (!v) return Mac{};
    auto m = parse_mac(json_object_get_string(v));
    if (!m) throw BadField(where + "." + key + ": not a MAC address");
    return *m;
}

// Calls fn(element, where) for each object of an optional array.
template <typename Fn>
void each(json_object *obj, const char *key, const std::string &where, Fn fn) {
    json_object *arr = member(obj, key, json_type_array, where);
    if (!arr) return;
    const size_t n = json_object_array_length(arr);
    for (size_t i = 0; i < n; ++i) {
        json_object *e = json_object_array_get_idx(arr, i);
        const std::string at = where + "." + key + "[" + std::to_string(i) + "]";
        // A null element is refused here, although a null field counts as absent.
        if (!json_object_is_type(e, json_type_object)) throw BadField(at + ": not an object");
        fn(e, at);
    }
}

Bss parse_bss(json_object *o, const std::string &at) {
    Bss b;
    b.ifname = text(o, "ifname", at);
    // Later lookups go by this name, so an empty string is refused like a missing one.
    if (b.ifname.empty()) throw BadField(at + ".ifname: missing");
    b.ssid = text(o, "ssid", at);
    b.bssid = mac(o, "bssid", at);
    each(o, "stations", at, [&](json_object *s, const std::string &sat) {
        Station st;
        st.mac = mac(s, "mac", sat);
        st.rssi = static_cast<int32_t>(integer(s, "rssi", sat, 0));
        const std::string req = text(s, "assoc_req", sat);
        // std::stoi would also take a sign or a leading space, as in "+f", so the digits are
        // checked first. The even length lets the loop take whole pairs: "0a1B" gives the bytes
        // 0x0a and 0x1b. An empty text passes and leaves the body empty.
        if (req.size() % 2 || req.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            throw BadField(sat + ".assoc_req: not hexadecimal");
        for (size_t i = 0; i < req.size(); i += 2)
            st.assoc_req.push_back(static_cast<uint8_t>(std::stoi(req.substr(i, 2), nullptr, 16)));
        b.stations.push_back(st);
    });
    return b;
}

Radio parse_radio(json_object *o, const std::string &at) {
    Radio r;
    r.name = text(o, "name", at);
    r.band = text(o, "band", at);
    r.channel = static_cast<uint32_t>(integer(o, "channel", at, 0));
    r.bandwidth = static_cast<uint32_t>(integer(o, "bandwidth", at, 0));
    // An absent tx_power becomes 20, matching the default in Radio; the other numbers here fall
    // back to 0.
    r.tx_power = static_cast<int32_t>(integer(o, "tx_power", at, 20));
    r.noise = static_cast<int32_t>(integer(o, "noise", at, 0));
    each(o, "bss", at, [&](json_object *b, const std::string &bat) { r.bss.push_back(parse_bss(b, bat)); });
    return r;
}

// Everything is copied into the result, so the JSON tree can be freed once this returns.
Description parse_root(json_object *root) {
    const std::string at = "$";
    if (!json_object_is_type(root, json_type_object)) throw BadField("$: not an object");
    Description d;
    d.al_mac = mac(root, "al_mac", at);
    d.role = text(root, "role", at);
    each(root, "interfaces", at, [&](json_object *o, const std::string &iat) {
        Interface i;
        i.name = text(o, "name", iat);
        i.mac = mac(o, "mac", iat);
        i.media = text(o, "media", iat);
        i.band = text(o, "band", iat);
        d.interfaces.push_back(std::move(i));
    });
    each(root, "neighbors", at, [&](json_object *o, const std::string &nat) {
        Neighbor n;
        n.al_mac = mac(o, "al_mac", nat);
        n.local_mac = mac(o, "local_mac", nat);
        n.neighbor_mac = mac(o, "neighbor_mac", nat);
        n.mac_throughput = static_cast<uint32_t>(integer(o, "mac_throughput", nat, 0));
        n.link_available = static_cast<uint32_t>(integer(o, "link_available", nat, 0));
        n.rcpi = static_cast<uint32_t>(integer(o, "rcpi", nat, 0));
        d.neighbors.push_back(n);
    });
    each(root, "radios", at, [&](json_object *o, const std::string &rat) { d.radios.push_back(parse_radio(o, rat)); });
    // Without this key the optional stays empty and find_bsta matches no interface. The associated
    // flag is just a starting value, since refresh_bsta_association can set it later.
    if (json_object *b = member(root, "backhaul_sta", json_type_object, at)) {
        const std::string bat = at + ".backhaul_sta";
        BackhaulSta s;
        s.ifname = text(b, "ifname", bat);
        s.radio = text(b, "radio", bat);
        s.associated = boolean(b, "associated", bat, false);
        s.bssid = mac(b, "bssid", bat);
        d.backhaul_sta = std::move(s);
    }
    if (json_object *s = member(root, "settings", json_type_object, at)) {
        json_object_object_foreach(s, key, val) {
            // Settings do not go through member(), so a null value is refused here like a number
            // instead of being skipped.
            if (!json_object_is_type(val, json_type_string))
                throw BadField(at + ".settings." + key + ": not a text");
            d.settings[key] = json_object_get_string(val);
        }
    }
    return d;
}

// Gives 0 to 15 for a digit of either case and -1 for other characters, which lets parse_mac test
// a pair before shifting it.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Mac> parse_mac(std::string_view t) {
    // Six pairs and five separators make 17 characters; the exact length keeps the indexes below
    // in range.
    if (t.size() != 17) return std::nullopt;
    // The first separator sets the kind for the whole address, so a mix of the two is refused.
    const char sep = t[2];
    if (sep != ':' && sep != '-') return std::nullopt;
    Mac m{};
    for (size_t i = 0; i < 6; ++i) {
        const size_t p = i * 3;
        // The last pair starts at index 15 with no separator after it; without the i < 5 test this
        // would read t[17], past the end. For a pair "a4", hi is 10 and lo is 4, giving 164.
        if (i < 5 && t[p + 2] != sep) return std::nullopt;
        const int hi = hex(t[p]), lo = hex(t[p + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        m[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return m;
}

std::optional<Description> parse_description(std::string_view text, std::string *error) {
    json_tokener *tok = json_tokener_new();
    if (!tok) return std::nullopt;
    JsonPtr root(json_tokener_parse_ex(tok, text.data(), static_cast<int>(text.size())));
    // The error code and the end offset live in the tokener, so both are read before it is freed.
    // The tree is owned by root and outlives it.
    const json_tokener_error jerr = json_tokener_get_error(tok);
    const size_t end = json_tokener_get_parse_end(tok);
    json_tokener_free(tok);
    if (!root || jerr != json_tokener_success) {
        if (error) *error = std::string("not JSON: ") + json_tokener_error_desc(jerr);
        return std::nullopt;
    }
    // The tokener stops after the first complete value, so a second value or stray text would go
    // unnoticed without this check. Trailing blanks and line ends are accepted.
    if (text.find_first_not_of(" \t\r\n", end) != std::string_view::npos) {
        if (error) *error = "not JSON: text after the object";
        return std::nullopt;
    }
    try {
        return parse_root(root.get());
    } catch (const std::exception &e) {
        if (error) *error = e.what();
        return std::nullopt;
    }
}

std::optional<Description> load_description(const std::string &path, std::string *error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return std::nullopt;
    }
    std::ostringstream buf;
    // An empty file gives an empty text, which parse_description refuses as not JSON.
    buf << in.rdbuf();
    return parse_description(buf.str(), error);
}

}  // namespace zqwifi
