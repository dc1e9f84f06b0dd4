// The object "map": its method table and policies.
#include "ubus/map_ubus.h"

namespace zq::ubus {

using zqubus::Policy;
using zqubus::Type;

const Policy trace_policy[TRACE_MAX] = {
    {"action", Type::String}, {"module", Type::Int32}, {"level", Type::Int32}};
const Policy show_policy[2] = {{"module", Type::String}, {"param", Type::String}};
const Policy i5message_policy[3] = {
    {"dstalmac", Type::String}, {"msgtype", Type::Int32}, {"msgvalfile", Type::String}};
const Policy vendor_config_policy[1] = {{"confname", Type::String}};
const Policy cliframe_policy[5] = {{"action", Type::String}, {"ifname", Type::String},
                                   {"index", Type::Int32},   {"stamac", Type::String},
                                   {"neimac", Type::String}};
const Policy brglistener_policy[5] = {{"action", Type::String}, {"ifname", Type::String},
                                      {"type", Type::String},   {"ifindex", Type::Int32},
                                      {"mac", Type::String}};
const Policy wpslistener_policy[2] = {{"action", Type::String}, {"ifname", Type::String}};
const Policy meshd_policy[3] = {
    {"action", Type::String}, {"ifname", Type::String}, {"mac", Type::String}};
const Policy zqvdmp_policy[3] = {
    {"action", Type::String}, {"type", Type::String}, {"mac", Type::String}};
const Policy backhaul_sta_link_policy[BH_STA_MAX] = {
    {"ifname", Type::String}, {"action", Type::String}};
const Policy backhaul_type_policy[1] = {{"type", Type::String}};
const Policy wps_event_policy[WPS_MAX] = {
    {"action", Type::Int32}, {"2g_status", Type::Int32}, {"5g_status", Type::Int32}};
const Policy wifi_event_policy[WIFI_MAX] = {
    {"action", Type::Int32}, {"band", Type::Int32}, {"region", Type::String}};

namespace {

// Rows 15 and 16 publish no arguments; their handlers parse with their own policies.
const zqubus::Method kMethods[] = {
    {"map_trace", map_map_trace_handle, trace_policy},
    {"1905_trace", map_ieee1905_trace_handle, trace_policy},
    {"show", map_show, show_policy},
    {"send1905", map_send_1905_message, i5message_policy},
    {"notify", map_send_renew_message, vendor_config_policy},
    {"clisend", map_send_frame2client, cliframe_policy},
    {"cipher_test", map_cipher_test, {}},
    {"blanket_test", map_blanket_test, {}},
    {"comp_send_test", map_comp_send_test, {}},
    {"brglistener", map_bridge_listener, brglistener_policy},
    {"wps_listener", map_wps_listener, wpslistener_policy},
    {"meshd", map_meshd_handle, meshd_policy},
    {"zqvdmp", map_zqvdmp_handle, zqvdmp_policy},
    {"wifi_reload", map_wifi_reload, {}},
    {"bh_sta_link", map_backhaul_sta_link, {}},
    {"backhaultype", map_backhaul_type, {}},
    {"mesh_stop", map_mesh_stop, {}},
    {"mesh_client", map_mesh_client, {}},
};
static_assert(sizeof kMethods / sizeof kMethods[0] == 18);

zqubus::Object g_object{"map", "map", 0, kMethods};

}  // namespace

zqubus::Object &map_object() { return g_object; }
std::span<const zqubus::Method> map_methods() { return kMethods; }

}  // namespace zq::ubus
