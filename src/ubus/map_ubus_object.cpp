// The object "map": its method table and policies.
#include "ubus/map_ubus.h"

namespace zq::ubus {

using Policy = blobmsg_policy;

// Describes the bus object "map": policies that name and type the arguments, rows that tie a
// method name to its handler and policy, and the object built over those rows. Handlers read their
// parsed arguments by position, so the order of entries in a policy is part of its contract with
// the handler and must change together with the indexes used there. The type and the object refer
// to the same rows, which keeps the published signature and the dispatch in step.
const Policy trace_policy[TRACE_MAX] = {
    {"action", BLOBMSG_TYPE_STRING}, {"module", BLOBMSG_TYPE_INT32}, {"level", BLOBMSG_TYPE_INT32}};
const Policy show_policy[2] = {{"module", BLOBMSG_TYPE_STRING}, {"param", BLOBMSG_TYPE_STRING}};
const Policy i5message_policy[3] = {
    {"dstalmac", BLOBMSG_TYPE_STRING}, {"msgtype", BLOBMSG_TYPE_INT32}, {"msgvalfile", BLOBMSG_TYPE_STRING}};
const Policy vendor_config_policy[1] = {{"confname", BLOBMSG_TYPE_STRING}};
const Policy cliframe_policy[5] = {{"action", BLOBMSG_TYPE_STRING}, {"ifname", BLOBMSG_TYPE_STRING},
                                   {"index", BLOBMSG_TYPE_INT32},   {"stamac", BLOBMSG_TYPE_STRING},
                                   {"neimac", BLOBMSG_TYPE_STRING}};
const Policy brglistener_policy[5] = {{"action", BLOBMSG_TYPE_STRING}, {"ifname", BLOBMSG_TYPE_STRING},
                                      {"type", BLOBMSG_TYPE_STRING},   {"ifindex", BLOBMSG_TYPE_INT32},
                                      {"mac", BLOBMSG_TYPE_STRING}};
const Policy wpslistener_policy[2] = {{"action", BLOBMSG_TYPE_STRING}, {"ifname", BLOBMSG_TYPE_STRING}};
// The order matches the MESHD_ indexes, which are private to the handler's file; "mac" must stay
// third, at index 2.
const Policy meshd_policy[3] = {
    {"action", BLOBMSG_TYPE_STRING}, {"ifname", BLOBMSG_TYPE_STRING}, {"mac", BLOBMSG_TYPE_STRING}};
// Matches the ZQVDMP_ indexes in the same way: action 0, type 1, mac 2.
const Policy zqvdmp_policy[3] = {
    {"action", BLOBMSG_TYPE_STRING}, {"type", BLOBMSG_TYPE_STRING}, {"mac", BLOBMSG_TYPE_STRING}};
// The interface name leads here, whereas the other tables with an action begin with the action.
const Policy backhaul_sta_link_policy[BH_STA_MAX] = {
    {"ifname", BLOBMSG_TYPE_STRING}, {"action", BLOBMSG_TYPE_STRING}};
const Policy backhaul_type_policy[1] = {{"type", BLOBMSG_TYPE_STRING}};
// The action is a number in this table and the next, not a string as in the tables above.
const Policy wps_event_policy[WPS_MAX] = {
    {"action", BLOBMSG_TYPE_INT32}, {"2g_status", BLOBMSG_TYPE_INT32}, {"5g_status", BLOBMSG_TYPE_INT32}};
const Policy wifi_event_policy[WIFI_MAX] = {
    {"action", BLOBMSG_TYPE_INT32}, {"band", BLOBMSG_TYPE_INT32}, {"region", BLOBMSG_TYPE_STRING}};

namespace {

// Rows 15 and 16 publish no arguments; their handlers parse with their own policies.
const ubus_method kMethods[] = {
    UBUS_METHOD("map_trace", map_map_trace_handle, trace_policy),
    UBUS_METHOD("1905_trace", map_ieee1905_trace_handle, trace_policy),
    UBUS_METHOD("show", map_show, show_policy),
    UBUS_METHOD("send1905", map_send_1905_message, i5message_policy),
    UBUS_METHOD("notify", map_send_renew_message, vendor_config_policy),
    UBUS_METHOD("clisend", map_send_frame2client, cliframe_policy),
    UBUS_METHOD_NOARG("cipher_test", map_cipher_test),
    UBUS_METHOD_NOARG("blanket_test", map_blanket_test),
    UBUS_METHOD_NOARG("comp_send_test", map_comp_send_test),
    UBUS_METHOD("brglistener", map_bridge_listener, brglistener_policy),
    UBUS_METHOD("wps_listener", map_wps_listener, wpslistener_policy),
    UBUS_METHOD("meshd", map_meshd_handle, meshd_policy),
    UBUS_METHOD("zqvdmp", map_zqvdmp_handle, zqvdmp_policy),
    UBUS_METHOD_NOARG("wifi_reload", map_wifi_reload),
    UBUS_METHOD_NOARG("bh_sta_link", map_backhaul_sta_link),
    UBUS_METHOD_NOARG("backhaultype", map_backhaul_type),
    UBUS_METHOD_NOARG("mesh_stop", map_mesh_stop),
    UBUS_METHOD_NOARG("mesh_client", map_mesh_client),
};
// Adding or dropping a row stops the build until this count is adjusted, a reminder that the row
// numbers in the comment above count from 1 and may shift too.
static_assert(sizeof kMethods / sizeof kMethods[0] == 18);

ubus_object_type g_type = UBUS_OBJECT_TYPE("map", kMethods);
// Fields not named start at zero, among them the id that ubus assigns when the object is added.
ubus_object g_object = {.name = "map", .type = &g_type, .methods = kMethods, .n_methods = ARRAY_SIZE(kMethods)};

}  // namespace

// Not const, because libubus writes to the object when it is registered.
ubus_object &map_object() { return g_object; }
// The view covers an array with static lifetime, so it stays valid after the call.
std::span<const ubus_method> map_methods() { return kMethods; }

}  // namespace zq::ubus
