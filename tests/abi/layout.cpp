// Layout of the records the module shares with the host. Compiled for the build's
// target and, syntax only, with -m32 for the router's 32-bit layout.
#include <cstddef>

#include "zqmap/blanket.h"
#include "zqmap/i5_vendor_msg.h"
#include "zqmap/map_config.h"
#include "zqmap/map_device.h"
#include "zqmap/map_stack.h"
#include "zqmap/zq_vendor.h"
#include "zqmap/map_chan.h"
#include "zqmap/map_sta.h"
#include "zqmap/map_ubus.h"
#include "i5_host.h"

// Offsets are in bytes. The adjacent string literals join, so a mismatch stops the build with a
// message such as "ieee1905_config_t.profile".
#define AT(type, field, off) static_assert(offsetof(type, field) == (off), #type "." #field)

// Pointer-free records: the same on every build.
AT(ieee1905_config_t, profile, 0);
AT(ieee1905_config_t, basic_cap, 1);
AT(ieee1905_config_t, flags, 4);
AT(ieee1905_config_t, prim_vlan_id, 8);
AT(ieee1905_config_t, default_pcp, 10);
AT(ieee1905_config_t, tpid, 12);
AT(ieee1905_config_t, arg, 28);
AT(ieee1905_config_t, multi_ap_mode, 32);
AT(ieee1905_config_t, al_mac, 36);
AT(ieee1905_config_t, freq_band_2g_enable, 42);
AT(ieee1905_config_t, freq_band_5g_enable, 43);
AT(ieee1905_config_t, backhaul_type, 44);
AT(ieee1905_config_t, device_mode, 53);
AT(ieee1905_config_t, topo_query_timeout, 60);
AT(ieee1905_config_t, topo_query_retries, 64);
AT(ieee1905_config_t, ifr_num, 68);
// The interface array runs from 72 to radio_num at 1608: 1536 bytes, exactly 32 entries of 48. A
// larger entry or another count moves everything behind it.
AT(ieee1905_config_t, ifr, 72);
AT(ieee1905_config_t, radio_num, 1608);
// The radios start at an odd offset, right after the one-byte count, so ieee1905_radio_t must keep
// an alignment of 1. A plain int member in it would bring padding and shift them.
AT(ieee1905_config_t, radio, 1609);
static_assert(sizeof(ieee1905_ifr_t) == 48);
AT(ieee1905_ifr_t, media, 32);
AT(ieee1905_ifr_t, map_flags, 36);
AT(ieee1905_ifr_t, enable, 40);
AT(ieee1905_ifr_t, priv_bh, 44);
static_assert(sizeof(ieee1905_radio_t) == 1057);
AT(ieee1905_radio_t, vap_num, 32);
AT(ieee1905_radio_t, vap_name, 33);
// Six radios end at 1609 + 6342 = 7951. The check is <= because the record may hold more bytes or
// padding after them.
static_assert(offsetof(ieee1905_config_t, radio) + 6 * 1057 <= sizeof(ieee1905_config_t));

static_assert(sizeof(blanket_bss_info_t) == 144);
AT(blanket_bss_info_t, ssid, 4);
AT(blanket_bss_info_t, auth_type, 70);
AT(blanket_bss_info_t, encrypt_type, 72);
AT(blanket_bss_info_t, key, 74);
// The key takes 65 bytes from 74, which leaves byte 139 for the flag, just ahead of valid at 140.
static_assert(offsetof(blanket_bss_info_t, key) + 65 == 139, "flag byte at 139");
AT(blanket_bss_info_t, valid, 140);

static_assert(sizeof(chan_rc_map_t) == 61);
static_assert(sizeof(blanket_chanspec_t) == 6);
AT(blanket_chanspec_t, bandwidth, 2);
AT(blanket_chanspec_t, channel, 4);

static_assert(sizeof(map_op_class_t) == 16);
// The count at 31 is followed by 256 bytes, the size of 16 map_op_class_t records of 16 bytes.
static_assert(sizeof(map_radio_caps_t) == 288);
AT(map_radio_caps_t, op_class_num, 31);
static_assert(sizeof(map_radio_t) == 164);
AT(map_radio_t, vap_num, 32);
static_assert(sizeof(map_vif_t) == 20);
static_assert(sizeof(map_dev_band_info_t) == 16);
AT(map_dev_band_info_t, signal, 12);
AT(device_vndr_data, ip, 4);
AT(device_vndr_data, level, 8);
AT(device_vndr_data, product_name, 12);
AT(device_vndr_data, vendor_name, 76);
AT(device_vndr_data, oui, 140);
AT(device_vndr_data, bridge_mode, 144);
// Four band records of 16 bytes fill 148 to 212, where al_mac starts. The pointers behind al_mac
// depend on the build and are checked in the 32-bit part.
AT(device_vndr_data, band_info, 148);
AT(device_vndr_data, al_mac, 212);

// The text starts at 4, leaving 4096 bytes for it.
static_assert(sizeof(emesh_zq_config_t) == 4100);
AT(emesh_zq_config_t, text, 4);
static_assert(sizeof(map_chan_pref_entry_t) == 63);
AT(map_chan_pref_entry_t, chan_list, 2);
// The channel list has 59 bytes, from 2 to 61. The odd total of 63 means the entry has no padding
// to a wider alignment, so arrays of it are packed.
AT(map_chan_pref_entry_t, preference, 61);
static_assert(sizeof(map_chan_pair_t) == 2);

#if __SIZEOF_POINTER__ == 4
// From here pointers take 4 bytes. A 64-bit build skips these checks, so a change to these records
// shows up only in the -m32 pass.
static_assert(sizeof(map_asso_req_t) == 32);
AT(map_asso_req_t, frame, 8);
AT(map_asso_req_t, frame_len, 12);
AT(map_asso_req_t, sta_mac, 16);
AT(map_asso_req_t, bssid, 22);
AT(map_asso_req_t, btm_capable, 28);
AT(map_asso_req_list_t, count, 8);
static_assert(sizeof(map_client_cap_t) == 20);
AT(map_client_cap_t, data_len, 4);
AT(map_client_cap_t, sta_mac, 8);
AT(map_client_cap_t, bssid, 14);
static_assert(sizeof(map_chan_report_t) == 16);
AT(map_chan_report_t, count, 6);
AT(map_chan_report_t, pairs, 8);
AT(map_chan_report_t, tx_power, 12);
AT(map_chan_pref_result_t, entries, 4);
static_assert(sizeof(map_chan_pref_result_t) == 8);
// The router's 32-bit layout of the records that hold pointers.
AT(i5_vendor_msg_t, ifname, 6);
AT(i5_vendor_msg_t, data, 24);
AT(i5_vendor_msg_t, len, 28);
static_assert(sizeof(i5_vendor_msg_t) == 32);
AT(zq_vendor_tlv_desc_t, tlv, 4);
static_assert(sizeof(zq_vendor_tlv_desc_t) == 8);

static_assert(sizeof(map_interface_t) == 208);
AT(map_interface_t, parent, 40);
AT(map_interface_t, enable, 44);
// The 160 bytes from 48 to the end at 208 match eight map_vif_t records of 20 bytes.
AT(map_interface_t, vif, 48);

static_assert(sizeof(map_bcn_report_ctx_t) == 20);
AT(map_bcn_report_ctx_t, report_element_len, 14);
AT(map_bcn_report_ctx_t, elements, 16);
static_assert(sizeof(map_btm_report_ctx_t) == 28);
AT(map_btm_report_ctx_t, request_flags, 6);
AT(map_btm_report_ctx_t, status, 20);
AT(map_btm_report_ctx_t, trgt_bssid, 21);

AT(map_config_t, _1905_trace_module, 0);
AT(map_config_t, _1905_trace_level, 4);
AT(map_config_t, profile, 8);
AT(map_config_t, registrar, 9);
AT(map_config_t, multi_channel, 10);
AT(map_config_t, guest_network, 11);
AT(map_config_t, ts_policy, 12);
AT(map_config_t, prim_vlan_id, 14);
AT(map_config_t, sec_vlan_id, 16);
AT(map_config_t, ts_def_pcp, 18);
AT(map_config_t, itf_num, 19);
// Interfaces fill 20 to 6676: 32 records of 208 bytes. Growing map_interface_t by 4 would push
// backhaul_type and all later fields back by 128.
AT(map_config_t, itf, 20);
AT(map_config_t, backhaul_type, 6676);
AT(map_config_t, brname, 6692);
AT(map_config_t, apcli0_ssid, 6708);
AT(map_config_t, fh_ssid, 6756);
AT(map_config_t, bh_ssid, 6948);
AT(map_config_t, role, 7140);
AT(map_config_t, sysmode, 7156);
AT(map_config_t, devname, 7172);
AT(map_config_t, manufacturer_name, 7204);
AT(map_config_t, manufacturer_model, 7236);
AT(map_config_t, webui_url, 7268);
AT(map_config_t, sup_steer, 7332);
AT(map_config_t, sup_usta_chan, 7333);
AT(map_config_t, sup_usta_nonechan, 7334);
AT(map_config_t, radio, 7336);
// The radio tables are sized by four: 7336 + 4 * 164 = 7992, and 7992 + 4 * 288 = 9144, where the
// beacon report context begins.
AT(map_config_t, radio_caps, 7992);
AT(map_config_t, map_bcn_report_ctx, 9144);
// The two report contexts lie inside the record, each followed by 8 bytes for its request time:
// 9144 + 20 = 9164, then 9172 + 28 = 9200, then 9208. Changing either context's size therefore
// moves event_cb.
AT(map_config_t, bcn_req_time, 9164);
AT(map_config_t, map_btm_report_ctx, 9172);
AT(map_config_t, btm_req_time, 9200);
AT(map_config_t, event_cb, 9208);
static_assert(sizeof(map_config_t) == 9216);

// al_mac ends at 218, and 4-byte pointer alignment puts host_dev at 220. With 8-byte pointers it
// would land at 224 instead.
AT(device_vndr_data, host_dev, 220);
AT(device_vndr_data, zqvdmp_ctx, 224);
static_assert(sizeof(device_vndr_data) == 228);

static_assert(sizeof(map_steer_req_t) == 48);
AT(map_steer_req_t, neighbor_al_mac, 4);
AT(map_steer_req_t, source_bssid, 10);
AT(map_steer_req_t, request_flags, 16);
AT(map_steer_req_t, opportunity_window, 18);
AT(map_steer_req_t, disassoc_timer, 20);
AT(map_steer_req_t, sta_list, 24);
// Each list head takes 12 bytes, 24 to 36 and 36 to 48, which also closes the record.
AT(map_steer_req_t, target_list, 36);
AT(map_steer_sta_t, sta_mac, 8);
AT(map_steer_target_t, bssid, 8);
AT(map_steer_target_t, target_op_class, 14);
AT(map_steer_target_t, target_channel, 15);

// The host's client association control request, as the block list reads it.
static_assert(sizeof(ieee1905_client_assoc_ctrl_req_t) == 24);
AT(ieee1905_client_assoc_ctrl_req_t, assoc_control, 6);
AT(ieee1905_client_assoc_ctrl_req_t, validity_period, 8);
AT(ieee1905_client_assoc_ctrl_req_t, sta_list, 12);

// Compared with the constant instead of a number, so the record and the length used for it can't
// drift apart.
static_assert(sizeof(map_bcn_metric_req_t) == BLANKET_BCN_REQ_LEN);
AT(map_bcn_metric_req_t, sta_mac, 6);
AT(map_bcn_metric_req_t, opclass, 12);
AT(map_bcn_metric_req_t, channel, 13);
AT(map_bcn_metric_req_t, bssid, 14);
AT(map_bcn_metric_req_t, reporting_detail, 20);
AT(map_bcn_metric_req_t, ssid_len, 21);
// From 22 to 55 there are 33 bytes: the longest SSID of 32 and one more.
AT(map_bcn_metric_req_t, ssid, 22);
AT(map_bcn_metric_req_t, ap_chan_report_num, 55);
AT(map_bcn_metric_req_t, ap_chan_report_len, 56);
AT(map_bcn_metric_req_t, ap_chan_report, 60);
#endif

// The checks are done once this compiles; main only lets the normal build link and run it.
int main() { return 0; }
