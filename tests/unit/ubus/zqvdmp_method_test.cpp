// "zqvdmp" on a controller with two synchronised agents and one device the module holds
// no record of: replies over the recording builder, and the component requests that
// reach the host's sender.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/device_array.h"
#include "core/sysroot.h"
#include "recording_reply.h"
#include "support/manual_clock.h"
#include "zqcomp/zqcomp_internal.h"
#include "zqhost.h"
#include "zqmap/map_device.h"
#include "zqmap/map_trace.h"
#include "zqmap/zqcomp.h"
#include "zqmap/zqvdmp.h"
#include "zqroot.h"
#include "zqvdmp/zqvdmp_ctx.h"
#include "zqvdmp/zqvdmp_internal.h"

namespace {

using zqhost::Mac;
using zqtest::call_handler;
using zqtest::Outcome;
using Ops = std::vector<std::string>;

// The second octet tells the devices apart in request texts: "02a100000002" and
// "02:a1:00:00:00:02" both mean kAgent1, "02A2:0000:0003" means kAgent2.
const Mac kCtrl{0x02, 0xC0, 0, 0, 0, 0x01};
const Mac kBare{0x02, 0xEE, 0, 0, 0, 0x09};  // known to the host, no vendor record
const Mac kAgent1{0x02, 0xA1, 0, 0, 0, 0x02};
const Mac kAgent2{0x02, 0xA2, 0, 0, 0, 0x03};

// A component request the host was asked to send: to whom, and its request name.
struct Req {
    Mac to;
    std::string name;
    bool operator==(const Req &) const = default;
};
// Lets gtest print readable requests when two lists differ. The buffer holds the 17 characters of
// a colon-separated address and the terminating zero.
std::ostream &operator<<(std::ostream &os, const Req &r) {
    char m[18];
    zqcomp_mac_to_str(r.to.data(), m);
    return os << m << " " << r.name;
}

// Rebuilds the list of requests from the frames the host's sender captured, in sending order, so
// that a test can compare addressee and name without knowing the frame layout. Captures that fail
// the filter are skipped silently, so they can't make a comparison fail.
std::vector<Req> requests_sent() {
    std::vector<Req> out;
    for (const auto &c : zqhost::captures_of("ieee1905_send_vendor_specific_msg")) {
        // The size test stands before the byte tests and before hdr_read, so a short capture is
        // dropped without reading past its end. Of the byte tests, a third byte of 0x40 to 0x7F
        // passes the first, and a fourth byte with bit 0x20 set marks an answer and is left out.
        const auto &d = c.data;
        // Transport header of 9 bytes after which the component message starts; data
        // frames that are not answers only.
        if (c.macs.empty() || d.size() < 9 + ZQCOMP_HDR_LEN || (d[2] >> 6) != 1 || (d[3] & 0x20)) continue;
        const zqcomp_hdr_t h = zqc::hdr_read(d.data() + 9);
        // A type and opcode pair that isn't in the table keeps "?", so an unexpected request shows
        // up as a mismatch instead of vanishing.
        std::string name = "?";
        for (const auto &r : zqc::request_names())
            if (r.type == h.type && r.opcode == h.opcode) name = r.name;
        out.push_back({c.macs[0], name});
    }
    return out;
}

// One request with the reply and the outgoing requests it must cause. Leaving sent out is a check
// too: the default empty list demands that nothing was sent.
struct Case {
    const char *name;
    const char *args;
    bool replied;
    Ops reply;                   // compared when json is null
    const char *json = nullptr;  // the reply as the caller reads it
    std::vector<Req> sent = {};
};

// Goes with replied false: call_handler leaves the reply empty when the handler sent none.
const Ops kNotParsed = {};
const Ops kTypeNeeded = {"string success=false",
                         "string error=type needed, type can only be empty when mac is empty"};
const Ops kWrongMac = {"string success=false", "string error=wrong mac format",
                       "string supported_format=xx:xx:xx:xx:xx:xx,xxxx:xxxx:xxxx,xxxxxxxxxxxx"};
const Ops kSyncNoType = {"string success=false", "string error=sync_comp type not supported",
                         "string supported_type=COMP,LED,FIRMWARE"};
const Ops kUpdateRefused = {"string success=false", "string error=update_comp type not supported",
                            "string supported_type=LED,TIME"};
const Ops kSyncAll = {"string info=sync all agent specific comp"};
const Ops kSyncOne = {"string info=sync specific agent specific comp"};

// Types are decimal here: 16 to 20 are the 0x10 to 0x14 that synced() negotiates. The device's own
// list gives an array of versions for each type, while a negotiated entry has a single "ver".
const char *kSelfList = R"({"SelfCompList":[{"type":0,"vers":[1]},{"type":16,"vers":[1]},{"type":17,"vers":[1]},)"
                        R"({"type":18,"vers":[1]},{"type":19,"vers":[1]},{"type":20,"vers":[1]}]})";
// A macro and not a constant, because the expected texts are built by joining adjacent string
// literals at compile time, which needs a literal in place.
#define NEGO_ALL \
    R"([{"type":0,"ver":1},{"type":16,"ver":1},{"type":17,"ver":1},{"type":18,"ver":1},{"type":19,"ver":1},{"type":20,"ver":1}])"

// Builds a small mesh in the host's device list and drives the handler through call_handler.
// Everything the tests touch is global to the process (device array, host list, trace levels,
// system root, environment), so what SetUp changes TearDown has to put back, or later tests in the
// same program would see it.
class Zqvdmp : public ::testing::Test {
protected:
    zqtest::ManualClock clock;
    zqroot::TempRoot root;
    // Devices that got a module record, in order of creation. The pointers are borrowed from the
    // host's list; TearDown uses them to release the records, so a device added without
    // with_record, such as kBare, is not in here.
    std::vector<i5_dm_device_t *> devs;

    void SetUp() override {
        for (auto &l : MapTraceModules) l = 0;
        // The temporary root is announced both through the environment and through set_sys_root;
        // TearDown undoes both, as the directory belongs to this fixture.
        setenv("ZQMAP_ROOT", root.path().c_str(), 1);
        zq::set_sys_root(root.path());
        map_device_array_reset();
    }
    void TearDown() override {
        zqcomp_update_list_clean();
        // Records go in reverse order of creation. For each device the context is closed while the
        // vendor data is still attached, and the pointer is nulled after the free so that the
        // array reset and the clearing of the host's list below don't meet freed memory. The
        // host's list is cleared last because devs points into it.
        for (auto it = devs.rbegin(); it != devs.rend(); ++it) {
            zqvdmp_ctx_deinit(*it);
            std::free((*it)->device_vndr_data);
            (*it)->device_vndr_data = nullptr;
        }
        map_device_array_reset();
        zqhost::dm::clear();
        zq::set_sys_root("");
        unsetenv("ZQMAP_ROOT");
        MapTraceInit();
    }
    // Returns its argument so that creating a device and giving it a record fit in one expression,
    // as in mesh().
    i5_dm_device_t *with_record(i5_dm_device_t *d) {
        map_device_init(d);
        devs.push_back(d);
        return d;
    }
    // Cipher none and every own type negotiated at version 1.
    static void synced(const Mac &peer) {
        // The context is looked up by address, so the peer must have gone through with_record
        // before. If it is missing, the ASSERT leaves only this helper and the caller carries on
        // with a failed test.
        zqvdmp_ctx_t *c = zqvdmp_find_ctx_by_mac(peer.data());
        ASSERT_NE(c, nullptr);
        c->cipher_suite = zqvdmp_cipher_find(0);
        c->state = ZQVDMP_STATE_READY;
        // These are the types 0 and 16 to 20 at version 1 that NEGO_ALL expects. The entries are
        // added before the peer is marked as synchronised.
        for (uint16_t t : {0x00, 0x10, 0x11, 0x12, 0x13, 0x14}) zqcomp_nego_complist_add(peer.data(), t, 1);
        zqcomp_comp_synced_set(peer.data(), 1);
    }
    // The controller, the device without record, then the two agents: the last device of
    // the host's list is an agent that answers.
    void mesh() {
        auto *self = with_record(zqhost::dm::create_self(kCtrl, I5_ROLE_CONTROLLER));
        zqhost::dm::add_device(kBare, I5_ROLE_AGENT, self);
        with_record(zqhost::dm::add_device(kAgent1, I5_ROLE_AGENT, self));
        with_record(zqhost::dm::add_device(kAgent2, I5_ROLE_AGENT, self));
        synced(kAgent1);
        synced(kAgent2);
        // Whatever was sent while the mesh was built must not count as the effect of a request.
        zqhost::clear_captures();
    }
    void expect_case(const Case &c) {
        SCOPED_TRACE(c.name);
        // Cleared for every case, since the cases of one test share a mesh and captures would
        // otherwise add up.
        zqhost::clear_captures();
        Outcome o = call_handler(map_zqvdmp_handle, "zqvdmp", c.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.replied, c.replied);
        if (c.json) EXPECT_EQ(o.json, c.json);
        else EXPECT_EQ(o.reply, c.reply);
        EXPECT_EQ(requests_sent(), c.sent);
    }
};

// The rows run in order on one mesh, so state left by a row is seen by the next. Some inputs are
// chosen for their edge: "-1-1-1-1-1-1" has exactly 12 characters, so its length alone doesn't
// give it away as a bad address. In the dump of every device the controller appears with an empty
// array, as nothing was negotiated for it, while kBare is left out altogether; asked for by
// address, kBare does get an empty array.
TEST_F(Zqvdmp, ActionsRepliesAndRequests) {
    mesh();
    const Case cases[] = {
        // Requests that are not served: no reply at all.
        {"no action", R"({"type":"LED"})", false, kNotParsed},
        {"action as number", R"({"action":1})", false, kNotParsed},
        {"not a table", R"(["help"])", false, kNotParsed},

        {"help", R"({"action":"help"})", true,
         {"string success=true", "string action=string", "string supported_action=sync_comp,dump_comp,help",
          "string type=string (can be empty when mac is empty)",
          "string supported_type=sync_comp:COMP,LED,FIRMWARE, dump_comp:self,dev",
          "string mac=string (can be empty)",
          "string supported_mac=xx:xx:xx:xx:xx:xx,xxxx:xxxx:xxxx,xxxxxxxxxxxx"}},
        {"other action", R"({"action":"reset","type":"LED"})", true,
         {"string success=false", "string error=action not supported",
          "string supported_action=sync_comp,dump_comp,help"}},

        // A "mac" without "type" stops every action, even a bad "mac" or an unknown action.
        {"mac without type: sync", R"({"action":"sync_comp","mac":"02a100000002"})", true, kTypeNeeded},
        {"mac without type: help", R"({"action":"help","mac":"x"})", true, kTypeNeeded},
        {"mac without type: other", R"({"action":"reset","mac":"02a100000002"})", true, kTypeNeeded},
        {"type as number counts as absent", R"({"action":"dump_comp","type":1,"mac":"02a100000002"})", true,
         kTypeNeeded},

        {"update without type", R"({"action":"update_comp"})", true,
         {"string success=false", "string error=type_str empty"}},
        {"update FIRMWARE", R"({"action":"update_comp","type":"FIRMWARE"})", true, kUpdateRefused},
        {"update led", R"({"action":"update_comp","type":"led"})", true, kUpdateRefused},
        {"update LED", R"({"action":"update_comp","type":"LED","mac":"not used"})", true, {}, "{}",
         {{kAgent1, "COMP_UPDATE"}, {kAgent2, "COMP_UPDATE"}}},

        {"sync without type or mac", R"({"action":"sync_comp"})", true, kSyncNoType},
        {"sync type as bool", R"({"action":"sync_comp","type":true})", true, kSyncNoType},
        {"sync all", R"({"action":"sync_comp","type":"LED_SYNC"})", true, kSyncAll, nullptr,
         {{kAgent1, "LED_SYNC"}, {kAgent2, "LED_SYNC"}}},
        {"sync one, 12 digits", R"({"action":"sync_comp","type":"LED_SYNC","mac":"02a100000002"})", true,
         kSyncOne, nullptr, {{kAgent1, "LED_SYNC"}}},
        {"sync one, groups of four", R"({"action":"sync_comp","type":"FIRMWARE_INFO","mac":"02A2:0000:0003"})",
         true, kSyncOne, nullptr, {{kAgent2, "FIRMWARE_INFO"}}},
        {"sync one, pairs", R"({"action":"sync_comp","type":"COMP_SYNC","mac":"02:a1:00:00:00:02"})", true,
         kSyncOne, nullptr, {{kAgent1, "COMP_SYNC"}}},
        {"sync 11 digits", R"({"action":"sync_comp","type":"LED_SYNC","mac":"02a10000000"})", true, kWrongMac},
        {"sync signed fields", R"({"action":"sync_comp","type":"LED_SYNC","mac":"-1-1-1-1-1-1"})", true,
         kWrongMac},
        {"sync empty mac", R"({"action":"sync_comp","type":"LED_SYNC","mac":""})", true, kWrongMac},
        // The reply does not look at what was sent.
        {"sync unknown request", R"({"action":"sync_comp","type":"LED"})", true, kSyncAll},
        {"sync to a device without record", R"({"action":"sync_comp","type":"LED_SYNC","mac":"02ee00000009"})",
         true, kSyncOne},

        {"dump without type", R"({"action":"dump_comp"})", true, {}, "{}"},
        {"dump bad mac", R"({"action":"dump_comp","type":"self","mac":"0a1b2c3d4e"})", true, kWrongMac},
        {"dump other type", R"({"action":"dump_comp","type":"all"})", true,
         {"string success=false", "string error=dump_comp type not supported", "string supported_type=self/dev"}},
        {"dump self", R"({"action":"dump_comp","type":"self"})", true, {}, kSelfList},
        {"dump self ignores a good mac", R"({"action":"dump_comp","type":"self","mac":"02a100000002"})", true, {},
         kSelfList},
        {"dump one device", R"({"action":"dump_comp","type":"dev","mac":"02:a1:00:00:00:02"})", true, {},
         R"({"02:A1:00:00:00:02":)" NEGO_ALL "}"},
        {"dump every device", R"({"action":"dump_comp","type":"dev"})", true, {},
         R"({"02:C0:00:00:00:01":[],"02:A1:00:00:00:02":)" NEGO_ALL R"(,"02:A2:00:00:00:03":)" NEGO_ALL "}"},
        // A device without record, and one the host does not know: an empty array by that name.
        {"dump device without record", R"({"action":"dump_comp","type":"dev","mac":"02ee00000009"})", true,
         {"array 02:EE:00:00:00:09 [", "]"}, R"({"02:EE:00:00:00:09":[]})"},
        {"dump unknown device", R"({"action":"dump_comp","type":"dev","mac":"0a1b:2c3d:4e5f"})", true,
         {"array 0A:1B:2C:3D:4E:5F [", "]"}, R"({"0A:1B:2C:3D:4E:5F":[]})"},
    };
    for (const Case &c : cases) expect_case(c);
    // Neither the refused updates nor the LED update that went to both agents may leave an entry
    // in the global update list.
    EXPECT_EQ(update_comp_list.count, 0u);
}

// Looks at the attribute types, which the JSON comparisons above can't do: an int32 and an int16
// of the same value read alike as JSON.
TEST_F(Zqvdmp, DumpTypesAreIntegers) {
    mesh();
    Outcome o = call_handler(map_zqvdmp_handle, "zqvdmp", R"({"action":"dump_comp","type":"dev","mac":"02a100000002"})");
    // Guards the indexes 0 to 4 below. The whole reply has 26 entries: the opening and closing of
    // the array, and four for each of the six types. Only the first table is checked.
    ASSERT_GE(o.reply.size(), 5u);
    EXPECT_EQ(o.reply[0], "array 02:A1:00:00:00:02 [");
    EXPECT_EQ(o.reply[1], "table (none) {");
    EXPECT_EQ(o.reply[2], "int32 type=0");
    EXPECT_EQ(o.reply[3], "int32 ver=1");
    EXPECT_EQ(o.reply[4], "}");
}

// No agent to reach: the announcement is not sent and the update is refused.
TEST_F(Zqvdmp, UpdateOnALoneController) {
    // The update gets the same refusal as an unsupported type although LED is supported, whereas
    // the sync request reports success with nothing sent.
    with_record(zqhost::dm::create_self(kCtrl, I5_ROLE_CONTROLLER));
    expect_case({"lone LED", R"({"action":"update_comp","type":"LED"})", true, kUpdateRefused});
    expect_case({"lone sync all", R"({"action":"sync_comp","type":"LED_SYNC"})", true, kSyncAll});
}

// The shared buffer starts empty for every reply, also after another method filled it.
TEST_F(Zqvdmp, ReplyStartsEmptyAfterAnotherMethod) {
    mesh();
    // One recorder serves all three calls, unlike call_handler, which makes a new one each time.
    // It is declared before the scope, so the port is uninstalled before the recorder goes away.
    zqtest::RecordingReply rec;
    zqtest::ScopedReply scope(rec);
    ubus_request_data req{};
    zqtest::Message trace(R"({"action":"get","module":7})");
    map_map_trace_handle(nullptr, &zq::ubus::map_object(), &req, "map_trace", trace.get());
    zqtest::Message dump(R"({"action":"dump_comp","type":"self"})");
    map_zqvdmp_handle(nullptr, &zq::ubus::map_object(), &req, "zqvdmp", dump.get());
    zqtest::Message no_type(R"({"action":"sync_comp","mac":"02a100000002"})");
    map_zqvdmp_handle(nullptr, &zq::ubus::map_object(), &req, "zqvdmp", no_type.get());
    // An ASSERT, because sent[2] below needs the third reply to exist. That reply follows a filled
    // component list, so any remainder of it would show up in both comparisons.
    ASSERT_EQ(rec.sends, 3);
    EXPECT_EQ(rec.sent[2], kTypeNeeded);
    EXPECT_EQ(rec.json(), R"({"success":"false","error":"type needed, type can only be empty when mac is empty"})");
}

}  // namespace
