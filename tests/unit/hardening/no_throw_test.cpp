// An allocation that fails anywhere in a receive, a timer or a device entry stays inside
// the module: the entry takes its failure path and the process goes on. Each kind runs
// once for every n with its n-th allocation failing, until it makes fewer than n.
#include <functional>

#include "unit/hardening/alloc_seam.h"
#include "unit/zqcomp/comp_env.h"
#include <lauxlib.h>

#include "zqmap/blanket_bss.h"
#include "zqmap/map_config.h"
#include "zqmap/map_files.h"
#include "zqmap/map_lua.h"
#include "support/suite1_keys.h"
#include "zqvdmp/zqvdmp_suite1.h"

namespace {

using namespace comptest;

Bytes frame(uint8_t type_sub, uint8_t flags, uint16_t mid, const Bytes &payload = {}) {
    Bytes f{0x80, 0, type_sub, flags, 0, static_cast<uint8_t>(mid >> 8), static_cast<uint8_t>(mid),
            static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    for (uint8_t b : payload) f.push_back(b);
    return f;
}

// Frames are built before the seam is armed: only the module's allocations may fail.
void deliver_raw(const Mac &from, Bytes &f) {
    i5_vendor_msg_t vm{};
    std::memcpy(vm.peer_al_mac, from.data(), 6);
    vm.data = f.data();
    vm.len = static_cast<uint32_t>(f.size());
    zq_process_vendor_specific_msg(&vm);
}

// A component message as a data request (or as the response to mid).
Bytes data_frame(const Bytes &m, bool as_rsp, uint16_t mid) {
    return frame(0x40, static_cast<uint8_t>(0x40 | (as_rsp ? 0x20 : 0)), mid, m);
}

// The last frame sent to the peer: its message id, and the whole frame.
struct Out {
    uint16_t mid = 0;
    Bytes bytes, more;
};
Out last_sent(const Mac &to) {
    for (auto it = outbox().rbegin(); it != outbox().rend(); ++it) {
        if (it->to != to) continue;
        Out o;
        o.mid = it->mid;
        o.bytes = frame(static_cast<uint8_t>(it->type << 6 | it->sub), static_cast<uint8_t>(0x40 | (it->rsp ? 0x20 : 0)),
                        it->mid, it->payload);
        return o;
    }
    ADD_FAILURE() << "nothing sent";
    return {};
}

// Suite 1 in force with keys set by hand, so the data path encrypts and decrypts.
void suite1_ready(Node &node, const Mac &peer) {
    zqtest::suite1_with_fixed_keys(node.ctx(peer));
    for (uint16_t t : {0x00, 0x10, 0x11, 0x12, 0x13, 0x14}) zqcomp_nego_complist_add(peer.data(), t, 1);
    zqcomp_comp_synced_set(peer.data(), 1);
}

struct Kind {
    const char *name;
    bool controller;  // the own device's role; its one peer has the other
    std::function<void(Node &, Out &)> setup;
    std::function<void(Node &, Out &)> run;
};

const char *const kLedBody =
    R"({"code":0,"data":{"enable":true,"nightEnable":false,"startHour":22,"startMin":0,"endHour":7,"endMin":30}})";

// The peer of each kind is the other role: kAgent1 for a controller, kCtrl for an agent.
std::vector<Kind> kinds() {
    auto from_agent = [](Node &, Out &o) { deliver_raw(kAgent1, o.bytes); };
    auto from_ctrl = [](Node &, Out &o) { deliver_raw(kCtrl, o.bytes); };
    auto ask_led = [] { zqcomp_send_type_req_to_dev("LED_SYNC", const_cast<uint8_t *>(kCtrl.data())); };
    return {
        {"component request", true,
         [](Node &n, Out &o) {
             n.synced(kAgent1);
             o.bytes = data_frame(msg(0x10, 1, 0), false, 21);
         },
         from_agent},
        {"component list request", true,
         [](Node &n, Out &o) {
             n.ready(kAgent1);
             o.bytes = data_frame(msg(0, 1, 0), false, 22);
         },
         from_agent},
        {"component reply", false,
         [=](Node &n, Out &o) {
             n.synced(kCtrl);
             ask_led();
             o.bytes = data_frame(msg(0x10, 1, 1, kLedBody), true, last_sent(kCtrl).mid);
         },
         from_ctrl},
        {"firmware check request", false,
         [](Node &n, Out &o) {
             n.synced(kCtrl);
             o.bytes = data_frame(msg(0x11, 1, 0, R"({"code":0,"data":{"needToCheck":true}})"), false, 23);
         },
         from_ctrl},
        {"removal request", false,
         [](Node &n, Out &o) {
             n.synced(kCtrl);
             o.bytes = data_frame(msg(0x13, 1, 0), false, 24);
         },
         from_ctrl},
        {"factory reset delay", false,
         [](Node &n, Out &o) {
             n.synced(kCtrl);
             o.bytes = data_frame(msg(0x13, 1, 0), false, 24);
             deliver_raw(kCtrl, o.bytes);
         },
         [](Node &, Out &) { zqc::zqcomp_delay_factory_reset_timeout(nullptr); }},
        {"reboot and upgrade delays", false,
         [](Node &n, Out &o) {
             n.synced(kCtrl);
             o.bytes = data_frame(msg(0x14, 1, 2), false, 25);
             o.more = data_frame(msg(0x11, 1, 2), false, 26);
             deliver_raw(kCtrl, o.bytes);
             deliver_raw(kCtrl, o.more);
         },
         [](Node &n, Out &) {
             zqc::zqcomp_delay_reboot_timeout(nullptr);
             n.clock.advance(3000);  // the upgrade start; the host's own timer walk does not allocate
         }},
        {"update list fetch", false,
         [](Node &n, Out &) {
             n.synced(kCtrl);
             zqcomp_update_list_add(ZQCOMP_TYPE_TIME);
         },
         [](Node &, Out &) {
             auto *e = reinterpret_cast<zqcomp_update_t *>(update_comp_list.list.next);
             zqc::zqcomp_update_list_timeout(e);
         }},
        {"ack and rst", false,
         [=](Node &n, Out &o) {
             n.synced(kCtrl);
             ask_led();
             o.mid = last_sent(kCtrl).mid;
             o.bytes = frame(0x00, 0x40, o.mid);
             o.more = frame(0x01, 0x60, o.mid);
         },
         [](Node &, Out &o) {
             deliver_raw(kCtrl, o.bytes);
             deliver_raw(kCtrl, o.more);
         }},
        {"negotiation request", false, [](Node &, Out &o) { o.bytes = frame(0x02, 0x40, 7, {0, 1, 1}); }, from_ctrl},
        {"negotiation response", false,
         [](Node &, Out &o) {
             zqcomp_send_type_req_to_dev("COMP_SYNC", const_cast<uint8_t *>(kCtrl.data()));
             o.bytes = frame(0x02, 0x60, last_sent(kCtrl).mid, {0, 1, 1});
         },
         from_ctrl},
        {"rsa key push", false,
         [](Node &n, Out &o) {
             zqvdmp_record_ciper(n.ctx(kCtrl), 1);
             const zq_rsa_keys_t *k = zqvdmp_module_keys();
             Bytes p{1, 0, 2, 0, 3, 1, 0, 1, 3, static_cast<uint8_t>(k->n.len >> 8), static_cast<uint8_t>(k->n.len)};
             p.insert(p.end(), k->n.data, k->n.data + k->n.len);
             o.bytes = frame(0x03, 0x40, 9, p);
         },
         from_ctrl},
        {"aes key push", false,
         [](Node &n, Out &o) {
             zqvdmp_record_ciper(n.ctx(kCtrl), 1);
             const uint16_t mid = last_sent(kCtrl).mid;
             uint8_t tlv[19] = {1, 0, 16};
             for (int i = 0; i < 16; ++i) tlv[3 + i] = static_cast<uint8_t>(0x40 + i);
             uint8_t sealed[128];
             uint32_t len = 0;
             ASSERT_EQ(zq_rsa_encrypt(zqvdmp_module_keys(), tlv, sizeof tlv, sealed, sizeof sealed, &len), 0);
             Bytes p{1, 1};
             p.insert(p.end(), sealed, sealed + len);
             o.bytes = frame(0x03, 0x60, mid, p);
         },
         from_ctrl},
        {"encrypted resend on the tick", false,
         [=](Node &n, Out &) {
             suite1_ready(n, kCtrl);
             ask_led();
             n.clock.advance(1000);
         },
         [](Node &, Out &) { zqvdmp_timeout_cb(nullptr); }},
        {"encrypted response", false,
         [=](Node &n, Out &o) {
             suite1_ready(n, kCtrl);
             ask_led();
             o.bytes = last_sent(kCtrl).bytes;
             // Sealed under our own key, as the peer's answer is; our record of sent frames
             // keeps no protect flag, so it is set again.
             o.bytes[3] |= 0x80 | 0x20;
         },
         from_ctrl},
        {"component sync timer", true,
         [](Node &n, Out &) {
             n.ready(kAgent1);
             zqcomp_comp_sync_timer_add(n.dev(kAgent1), 0);
         },
         [](Node &n, Out &) { zqc::zqcomp_comp_sync_timeout(n.dev(kAgent1)); }},
        {"file, settings and component entries", true,
         [](Node &n, Out &) {
             n.synced(kAgent1);
             std::strcpy(g_map_info.radio[0].name, "ra");
         },
         [](Node &, Out &) {
             static blanket_bss_info_t bss[BLANKET_BSS_NUM];
             blanket_get_bssinfo(bss);
             blanket_get_bssinfo_v2(bss);
             map_rtefile_info_t info{1, 0, 0};
             set_rtefile_info(&info);
             get_rtefile_info(&info);
             map_sync_cfg_t sync{{2, 0, 0, 0, 0, 1}, bss};
             sync_cfg_update(&sync);
             map_update_ieee1905_device_list_file();
             zqcomp_send_type_req_to_all("LED_SYNC");
             zqcomp_update_list_ubus_add("LED");
             std::memset(g_map_info.radio, 0, sizeof g_map_info.radio);
         }},
        {"device added and removed", true,
         [](Node &, Out &) { zqhost::dm::add_device(kAgent2, I5_ROLE_AGENT, i5DmGetSelfDevice()); },
         [](Node &, Out &) {
             i5_dm_device_t *dev = i5DmDeviceFind(kAgent2.data());
             map_device_init(dev);
             map_device_deinit(dev);
             map_dev_info_find_and_del(kAgent2.data());
         }},
    };
}

TEST(NoExceptionLeaves, AnyAllocationOfEachKindMayFail) {
    for (const Kind &k : kinds()) {
        long n = 1;
        for (;; ++n) {
            {
                const Mac self = k.controller ? kCtrl : kAgent1;
                const Mac peer = k.controller ? kAgent1 : kCtrl;
                Node node{self, static_cast<uint8_t>(k.controller ? I5_ROLE_CONTROLLER : I5_ROLE_AGENT),
                          {{peer, static_cast<uint8_t>(k.controller ? I5_ROLE_AGENT : I5_ROLE_CONTROLLER)}}};
                Out out;
                k.setup(node, out);
                seam::arm(n);
                try {
                    k.run(node, out);
                } catch (...) {
                    seam::disarm();
                    ADD_FAILURE() << k.name << ": an exception left the module at allocation " << n;
                }
                seam::disarm();
            }
            // Whatever failed, no transport packet is lost.
            EXPECT_EQ(zqvdmp_pkt_free_count(), 30u) << k.name << " at allocation " << n;
            if (!seam::failed()) break;
            ASSERT_LT(n, 20000) << k.name;
        }
    }
}

// Lua running out of memory right after the state is made (the saved signal disposition,
// the first libraries) fails the open; the host goes on. Further in, Lua 5.1's own io
// library may close the standard files when it runs out, so the walk stops early.
TEST(NoExceptionLeaves, LuaOutOfMemoryFailsTheOpen) {
    Node node{kAgent1, I5_ROLE_AGENT, {{kCtrl, I5_ROLE_CONTROLLER}}};
    seam::lua_budget(1L << 30);
    lua_State *bare = luaL_newstate();
    const long made = seam::lua_budget(0);
    ASSERT_NE(bare, nullptr);
    lua_close(bare);
    for (long n = made + 1; n <= made + 6; ++n) {
        seam::lua_budget(n);
        lua_State *L = map_lua_open("luci.controller.admin.easymesh_network");
        seam::lua_budget(0);
        EXPECT_EQ(L, nullptr) << n;
        if (L) map_lua_close(L);
    }
    lua_State *L = map_lua_open("luci.controller.admin.easymesh_network");
    EXPECT_NE(L, nullptr);
    if (L) map_lua_close(L);
}

}  // namespace
