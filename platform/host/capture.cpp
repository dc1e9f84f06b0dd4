// Senders and notices: each records what it was given, then hands it to the link when
// one is plugged in.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "host_internal.h"
#include "zqhost.h"

namespace zqhost {
namespace {

// The newest captures only: a host that runs for days sends frames all the while.
constexpr size_t kMaxCaptures = 4096;
// Oldest first: finish appends at the back and trims from the front, so the order of entries is
// the order of the calls.
std::vector<Capture> g_captures;
// Return values forced per function name. An entry stays in force for each later call of that name
// until clear_results or reset_capture.
std::map<std::string, int, std::less<>> g_results;
Link g_link;

// A null pointer gives an all-zero MAC instead of no entry, so the positions in Capture::macs stay
// the same whatever the caller passed.
Mac mac_of(const uint8_t *p) {
    Mac m{};
    if (p) std::memcpy(m.data(), p, m.size());
    return m;
}

// Copies the bytes, so a capture outlives the caller's buffer. Null with a nonzero length gives an
// empty vector, while the length the caller passed may still stand in ints.
std::vector<uint8_t> bytes_of(const void *p, size_t n) {
    if (!p || n == 0) return {};
    auto *b = static_cast<const uint8_t *>(p);
    return std::vector<uint8_t>(b, b + n);
}

// Every CMDU the host sends takes the next message id.
uint16_t next_mid() { return ++i5_config.last_message_identifier; }

// Stores the capture first, then calls the link, then looks for a forced result. The link
// therefore runs even when a result is set for that name; only its return value is replaced. With
// neither, the sender returns 0.
int finish(Capture c) {
    // A quarter at a time, so that a capture costs a constant share of moves.
    if (g_captures.size() >= kMaxCaptures)
        g_captures.erase(g_captures.begin(), g_captures.begin() + kMaxCaptures / 4);
    // At 4096 entries the oldest 1024 have just gone, so this makes 3073; once the list has filled
    // up, its size moves between 3073 and 4096.
    g_captures.push_back(std::move(c));
    const Capture &rec = g_captures.back();
    int rc = 0;
    if (g_link) rc = g_link(rec);
    if (auto it = g_results.find(rec.what); it != g_results.end()) rc = it->second;
    return rc;
}

// The senders pass __func__, so a function's exact name is the key that captures_of and set_result
// match. Renaming a sender changes its key.
Capture make(const char *what) {
    Capture c;
    c.what = what;
    return c;
}

// A null name leaves has_ifname unset, which tells it apart from an empty name. The length is
// bounded because a name that fills all I5_IFNAME_LEN bytes may have no terminator.
void set_ifname(Capture &c, const char *ifname) {
    if (!ifname) return;
    c.has_ifname = true;
    c.ifname.assign(ifname, strnlen(ifname, I5_IFNAME_LEN));
}

void copy_dlist(std::vector<uint8_t> &out, const dlist_head &head, size_t payload) {
    // The entries follow their two link words; copy each entry's payload in list order.
    const dlist_node *sentinel = &head.list;
    const dlist_node *n = head.list.next;
    // Stops at a null link, at the sentinel or after count entries, whichever comes first, so a
    // count that is too small cuts the copy short.
    for (uint32_t i = 0; n && n != sentinel && i < head.count; ++i, n = n->next) {
        auto *p = reinterpret_cast<const uint8_t *>(n + 1);
        out.insert(out.end(), p, p + payload);
    }
}

}  // namespace

// Refers to the live list: the next sender call may move or drop entries. Use captures_of for
// copies that must last.
const std::vector<Capture> &captures() { return g_captures; }

std::vector<Capture> captures_of(std::string_view what) {
    std::vector<Capture> out;
    for (const auto &c : g_captures)
        if (c.what == what) out.push_back(c);
    return out;
}

void clear_captures() { g_captures.clear(); }

void set_result(std::string_view what, int result) { g_results[std::string(what)] = result; }

void clear_results() { g_results.clear(); }

void set_link(Link link) { g_link = std::move(link); }

// The link stays plugged in and the message id counter keeps running; only captures and forced
// results are dropped.
void internal::reset_capture() {
    g_captures.clear();
    g_results.clear();
}

}  // namespace zqhost

using zqhost::bytes_of;
using zqhost::finish;
using zqhost::mac_of;
using zqhost::make;

extern "C" {

int ieee1905_send_vendor_specific_msg(i5_vendor_msg_t *msg) {
    auto c = make(__func__);
    if (msg) {
        c.macs.push_back(mac_of(msg->peer_al_mac));
        c.data = bytes_of(msg->data, msg->len);
        c.ints.push_back(msg->len);
    }
    // Taken before finish so that the link sees the id. With the last id at 7, this message gets
    // 8. A null msg or a forced failure uses up an id too.
    c.mid = zqhost::next_mid();
    return finish(std::move(c));
}

int ieee1905_send_pre_cfg_vendor_specific_msg(i5_vendor_msg_t *msg, const char *ifname) {
    auto c = make(__func__);
    if (msg) {
        c.macs.push_back(mac_of(msg->peer_al_mac));
        c.data = bytes_of(msg->data, msg->len);
        c.ints.push_back(msg->len);
    }
    zqhost::set_ifname(c, ifname);
    c.mid = zqhost::next_mid();
    return finish(std::move(c));
}

int ieee1905_send_beacon_report(map_bcn_report_ctx_t *ctx) {
    auto c = make(__func__);
    if (ctx) {
        c.record = bytes_of(ctx, sizeof *ctx);
        c.macs = {mac_of(ctx->neighbor_al_mac), mac_of(ctx->sta_mac)};
        c.ints = {ctx->response, ctx->report_element_count, ctx->report_element_len};
        // The byte count comes from report_element_len; report_element_count is only recorded.
        c.data = bytes_of(ctx->elements, ctx->report_element_len);
    }
    c.mid = zqhost::next_mid();
    return finish(std::move(c));
}

int ieee1905_send_btm_report(map_btm_report_ctx_t *ctx) {
    auto c = make(__func__);
    if (ctx) {
        c.record = bytes_of(ctx, sizeof *ctx);
        c.macs = {mac_of(ctx->neighbor_al_mac), mac_of(ctx->source_bssid), mac_of(ctx->sta_mac),
                  mac_of(ctx->trgt_bssid)};
        c.ints = {ctx->status, ctx->request_flags};
    }
    c.mid = zqhost::next_mid();
    return finish(std::move(c));
}

// The spelling of this name is part of the key, so lookups and forced results must repeat it
// exactly.
int ieee1905_send_bh_steering_repsonse(ieee1905_bh_steer_req_t *req) {
    auto c = make(__func__);
    if (req) {
        c.record = bytes_of(req, sizeof *req);
        c.macs = {mac_of(req->neighbor_al_mac), mac_of(req->bsta_mac), mac_of(req->trgt_bssid)};
        c.ints = {req->opclass, req->channel, req->result};
    }
    c.mid = zqhost::next_mid();
    return finish(std::move(c));
}

int ieee1905_send_steering_completed_message(map_steer_req_t *req) {
    auto c = make(__func__);
    if (req) {
        // A flat copy: the list heads in it still hold pointers into the caller's memory. The
        // entries themselves are therefore copied into data below.
        c.record = bytes_of(req, sizeof *req);
        c.macs = {mac_of(req->neighbor_al_mac), mac_of(req->source_bssid)};
        c.ints = {req->request_flags, req->opportunity_window, req->disassoc_timer, req->sta_list.count,
                  req->target_list.count};
        // Both lists share data without a separator; the last two ints tell where to split. With 2
        // stations and 1 target, bytes 0 to 11 are stations and 12 to 19 the target.
        zqhost::copy_dlist(c.data, req->sta_list, 6);
        zqhost::copy_dlist(c.data, req->target_list, 8);
    }
    c.mid = zqhost::next_mid();
    return finish(std::move(c));
}

int i5MessageChannelPreferenceReportSendUnsolicited(i5_socket_t *psock, const uint8_t *dst_al_mac,
                                                    const uint8_t *data, uint16_t len) {
    auto c = make(__func__);
    c.macs.push_back(mac_of(dst_al_mac));
    // A null socket is recorded as descriptor -1.
    c.ints = {psock ? psock->sd : -1, len};
    c.data = bytes_of(data, len);
    c.mid = zqhost::next_mid();
    return finish(std::move(c));
}

int i5MessageClientCapabilityQuerySend(i5_socket_t *psock, const uint8_t *dst_al_mac, const uint8_t *bssid,
                                       const uint8_t *sta_mac) {
    auto c = make(__func__);
    c.macs = {mac_of(dst_al_mac), mac_of(bssid), mac_of(sta_mac)};
    c.ints = {psock ? psock->sd : -1};
    c.mid = zqhost::next_mid();
    return finish(std::move(c));
}

int i5MessageHigherLayerDataMessageSend(i5_socket_t *psock, const uint8_t *dst_al_mac, int8_t protocol,
                                        const uint8_t *payload, uint32_t len) {
    auto c = make(__func__);
    c.macs.push_back(mac_of(dst_al_mac));
    // The protocol is signed, so a caller's 0x80 is recorded as -128; compare with that value.
    c.ints = {psock ? psock->sd : -1, protocol, len};
    c.data = bytes_of(payload, len);
    c.mid = zqhost::next_mid();
    return finish(std::move(c));
}

int i5MessageRawTopologyQuerySend(i5_socket_t *psock, const uint8_t *dst_al_mac, int a, int b) {
    auto c = make(__func__);
    c.macs.push_back(mac_of(dst_al_mac));
    c.ints = {psock ? psock->sd : -1, a, b};
    c.mid = zqhost::next_mid();
    return finish(std::move(c));
}

// Takes no message id, so the capture's mid keeps its initial value; the same holds for the
// functions below.
int ieee1905_sta_assoc_disassoc(const uint8_t *bssid, const uint8_t *sta_mac, int assoc, int a, int b,
                                const uint8_t *body, uint32_t len, int c3) {
    auto c = make(__func__);
    c.macs = {mac_of(bssid), mac_of(sta_mac)};
    c.ints = {assoc, a, b, len, c3};
    c.data = bytes_of(body, len);
    return finish(std::move(c));
}

int ieee1905_bSTA_associated_to_backhaul_ap(const uint8_t *if_mac, const char *ifname, int a, int b) {
    auto c = make(__func__);
    c.macs.push_back(mac_of(if_mac));
    zqhost::set_ifname(c, ifname);
    c.ints = {a, b};
    return finish(std::move(c));
}

int ieee1905_bSTA_disassociated_from_backhaul_ap(const uint8_t *if_mac) {
    auto c = make(__func__);
    c.macs.push_back(mac_of(if_mac));
    return finish(std::move(c));
}

// Returns nothing, so a result forced for this name has no effect on the caller; the link still
// gets the capture.
void ieee1905_set_message_start(int start) {
    auto c = make(__func__);
    c.ints = {start};
    finish(std::move(c));
}

int ieee1905_add_private_ava_client(const uint8_t *mac) {
    auto c = make(__func__);
    c.macs.push_back(mac_of(mac));
    return finish(std::move(c));
}

int ieee1905_clear_all_private_ava_client(void) { return finish(make(__func__)); }

int i5InterfaceSnifferSet(const char *ifname, const uint8_t *mac) {
    auto c = make(__func__);
    zqhost::set_ifname(c, ifname);
    c.macs.push_back(mac_of(mac));
    return finish(std::move(c));
}

void i5InterfaceSnifferClean(void) { finish(make(__func__)); }

void i5GlueShowConfigPrivateWhiteClientList(void) {
    std::printf("private white client list:\n");
    finish(make(__func__));
}

void i5GlueShowPrivateBackhaulInterfaceList(void) {
    std::printf("private backhaul interface list:\n");
    finish(make(__func__));
}

}  // extern "C"
