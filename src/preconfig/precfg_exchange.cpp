// The onboarding exchange: the new device's status driver with its 3000 ms retry timer,
// the answering side's window, announcers and peer list, the six handlers and their senders.
#include <json-c/json.h>
#include <openssl/crypto.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/dlist.h"
#include "core/map_log.h"
#include "core/module_stop.h"
#include "core/settings.h"
#include "core/guard.h"
#include "preconfig/precfg_internal.h"
#include "zqmap/blanket_bss.h"
#include "zqmap/map_config.h"

namespace {

using namespace zq::precfg;

constexpr int kRetryMs = 3000;
// Unanswered retries of one step before the new device starts over.
constexpr int kMaxRetries = 3;
// Devices whose key arrived: full records, with the key.
constexpr size_t kMaxPeers = 8;
// Devices that only announced themselves: an AL MAC and a time each, in a set of their own.
constexpr size_t kMaxAnnouncers = 256;
constexpr int64_t kDefaultWindowS = 300;
constexpr int64_t kDefaultPeerTimeoutS = 60;
constexpr const char *kWindowSetting = "preconfig.window_s";
constexpr const char *kPeerTimeoutSetting = "preconfig.peer_timeout_s";
constexpr size_t kHexBuf = 300;

// Walks through the steps on the new device. Starting a controller leaves it at IDLE, and
// answering() requires exactly that.
uint8_t g_status = MAP_PRE_CONFIG_STATUS_IDLE;
// The interface of the latest step, kept so that the retry timer can resend on it without a
// received message at hand.
char g_ifname[kIfnameLen] = {};
i5_timer_t *g_timer = nullptr;
// One record with two uses: on the answering side its peer_list heads the known devices, on the
// new device its key fields hold the pair of this run. An al_mac of all zeros means it is not set
// up.
zq_vendor_pre_config_item_t g_ctx{};

// New device: the answering device of this run, from its first acknowledgement.
bool g_bound = false;
uint8_t g_bound_mac[6] = {};
// Counts the resends of the current step and goes back to 0 whenever a step completes or the
// binding is cleared.
int g_retries = 0;

// Answering side: open from start to stop or its time limit.
bool g_window = false;
i5_timer_t *g_window_timer = nullptr;

// Answering side: a device that announced itself and was answered, but whose key has not
// arrived yet. Announcers are kept apart from the peers and bounded on their own, so that
// announcements alone never take a place from a device that sent its key, and a device
// that was answered keeps its record while it makes its key (seconds on a router's CPU):
// a newcomer to a full set takes the place of the announcer heard least recently.
struct Announcer {
    uint8_t mac[6];
    int64_t seen_ms;  // its last AP information
};
Announcer g_announcers[kMaxAnnouncers];
size_t g_announcer_count = 0;

// The bound covers a role text that fills its array without a NUL; within it the terminator is
// compared too, so a longer word that merely begins with "controller" does not match.
bool is_controller() { return std::strncmp(g_map_info.role, "controller", sizeof g_map_info.role) == 0; }

bool ctx_ready() {
    static const uint8_t zero[6] = {};
    return std::memcmp(g_ctx.al_mac, zero, 6) != 0;
}

// Reads a whole number of seconds from 1 to 86400 and otherwise returns the fallback. "90" gives
// 90; "90s" leaves text after the number and is refused, as are "0" and a value too large for
// strtoll, which saturates far above the limit.
int64_t setting_seconds(const char *key, int64_t fallback) {
    bool found = false;
    std::string v = zq::setting_value(key, &found);
    char *end = nullptr;
    long long s = found ? std::strtoll(v.c_str(), &end, 10) : 0;
    // The order matters: end is still null when the setting was not found, and the first test
    // keeps it from being read.
    if (!found || v.empty() || *end || s <= 0 || s > 86400) return fallback;
    return s;
}

// Wipes up to the NUL, not by the stored size, so the text must be terminated and come from the
// malloc family. Resetting the pointer makes a second call harmless.
void free_text(char *&p, uint16_t &size) {
    if (p) {
        OPENSSL_cleanse(p, std::strlen(p));
        std::free(p);
    }
    p = nullptr;
    size = 0;
}

// Works because the list node sits at the very start of the item; moving that member would break
// each cast made here.
zq_vendor_pre_config_item_t *item_of(dlist_node *n) { return reinterpret_cast<zq_vendor_pre_config_item_t *>(n); }

// The list is circular and the walk ends on reaching its head again. Before dlist_init there is no
// such ring, hence the test of the context first. The returned peer stays owned by the list.
zq_vendor_pre_config_item_t *zq_vendor_pre_config_find_peer(const uint8_t *mac) {
    if (!ctx_ready()) return nullptr;
    for (dlist_node *n = g_ctx.peer_list.list.next; n != &g_ctx.peer_list.list; n = n->next)
        if (std::memcmp(item_of(n)->al_mac, mac, 6) == 0) return item_of(n);
    return nullptr;
}

// calloc leaves the key pointers null, which free_text and the tests for a received key depend on.
// The caller makes sure that the MAC is new and that there is room.
zq_vendor_pre_config_item_t *zq_vendor_pre_config_add_peer(const uint8_t *mac) {
    auto *p = static_cast<zq_vendor_pre_config_item_t *>(std::calloc(1, sizeof(zq_vendor_pre_config_item_t)));
    if (!p) {
        MAP_LOG(kMsgMod, 1, "malloc for zq_vendor_pre_config_item_t err\n");
        return nullptr;
    }
    std::memcpy(p->al_mac, mac, 6);
    // Creation counts as progress, so a newcomer gets the full peer timeout to deliver its key.
    p->advanced_ms = zq::now_ms();
    dlist_append(&g_ctx.peer_list, &p->list);
    return p;
}

void zq_vendor_pre_config_del_peer(zq_vendor_pre_config_item_t *peer) {
    if (!peer) return;
    free_text(peer->priv_key, peer->priv_key_size);
    free_text(peer->pub_key, peer->pub_key_size);
    // Unlinking has to come before the free, as the node is part of the peer's own memory.
    dlist_remove(&g_ctx.peer_list, &peer->list);
    std::free(peer);
}

const char *mac_str(const uint8_t *m) {
    // One shared buffer: the next call overwrites the text, so two addresses in one log line need
    // a copy of the first.
    static char buf[18];
    std::snprintf(buf, sizeof buf, MAC_FMT, m[0], m[1], m[2], m[3], m[4], m[5]);
    return buf;
}

Announcer *find_announcer(const uint8_t *mac) {
    for (size_t i = 0; i < g_announcer_count; ++i)
        if (std::memcmp(g_announcers[i].mac, mac, 6) == 0) return &g_announcers[i];
    return nullptr;
}

void forget_announcer(Announcer *a) { *a = g_announcers[--g_announcer_count]; }

void clear_announcers() {
    std::memset(g_announcers, 0, sizeof g_announcers);
    g_announcer_count = 0;
}

// Records an announcement: a known announcer is heard again; a newcomer to a full set takes
// the place of the announcer heard least recently.
void note_announcer(const uint8_t *mac) {
    Announcer *a = find_announcer(mac);
    if (!a && g_announcer_count < kMaxAnnouncers) {
        a = &g_announcers[g_announcer_count++];
        std::memcpy(a->mac, mac, 6);
    } else if (!a) {
        a = &g_announcers[0];
        for (size_t i = 1; i < g_announcer_count; ++i)
            if (g_announcers[i].seen_ms < a->seen_ms) a = &g_announcers[i];
        char gone_mac[18];
        std::snprintf(gone_mac, sizeof gone_mac, "%s", mac_str(a->mac));
        MAP_LOG(kMsgMod, 3, "announcers full (%zu): %s takes the place of %s\n", kMaxAnnouncers, mac_str(mac),
                gone_mac);
        std::memcpy(a->mac, mac, 6);
    }
    a->seen_ms = zq::now_ms();
}

// Peers that have not moved forward in time go, and announcers not heard for as long, so
// spoofed announcements cannot hold a place.
void drop_stale_peers() {
    if (!ctx_ready()) return;
    const int64_t limit = setting_seconds(kPeerTimeoutSetting, kDefaultPeerTimeoutS) * 1000;
    const int64_t now = zq::now_ms();
    for (dlist_node *n = g_ctx.peer_list.list.next; n != &g_ctx.peer_list.list;) {
        dlist_node *next = n->next;
        if (now - item_of(n)->advanced_ms >= limit) {
            MAP_LOG(kMsgMod, 2, "peer %s dropped: no progress\n", mac_str(item_of(n)->al_mac));
            zq_vendor_pre_config_del_peer(item_of(n));
        }
        n = next;
    }
    for (size_t i = 0; i < g_announcer_count;) {
        if (now - g_announcers[i].seen_ms >= limit) {
            MAP_LOG(kMsgMod, 3, "announcer %s dropped: no key\n", mac_str(g_announcers[i].mac));
            forget_announcer(&g_announcers[i]);
        } else {
            ++i;
        }
    }
}

// The peer to give up for a newcomer's key: one whose key was refused before one with a
// key, and of those the one whose last progress is oldest.
zq_vendor_pre_config_item_t *least_advanced_peer() {
    // A keyless peer last seen at 5000 goes before one with a key from 1000; of two keyless ones
    // at 5000 and 2000 the latter goes. On a tie the one nearer the head stays picked. An empty
    // list gives null, so the caller must know there is a peer.
    zq_vendor_pre_config_item_t *pick = nullptr;
    for (dlist_node *n = g_ctx.peer_list.list.next; n != &g_ctx.peer_list.list; n = n->next) {
        zq_vendor_pre_config_item_t *p = item_of(n);
        if (!pick || (!p->pub_key && pick->pub_key) ||
            (!p->pub_key == !pick->pub_key && p->advanced_ms < pick->advanced_ms))
            pick = p;
    }
    return pick;
}

// Ends the answering but leaves the peers and the context; both callers that end the exchange also
// call zq_vendor_pre_config_deinit.
void close_window() {
    if (g_window_timer) i5TimerFree(g_window_timer);
    g_window_timer = nullptr;
    g_window = false;
}

// Runs from the window's own timer, whose handle close_window then releases. Dropping the context
// as well discards the peers and their keys.
void window_expired(void *) {
    MAP_LOG(kDriverMod, 2, "pre config window closed after its time limit\n");
    close_window();
    zq_vendor_pre_config_deinit();
}

void open_window() {
    // A second start while the window is open replaces the old timer, so the time limit begins
    // anew. The upper limit of 86400 s makes 86400000 ms, which still fits the int below.
    close_window();
    const int64_t s = setting_seconds(kWindowSetting, kDefaultWindowS);
    g_window_timer = i5TimerNew(static_cast<int>(s * 1000), window_expired, nullptr);
    g_window = true;
    MAP_LOG(kDriverMod, 3, "pre config window open for %lld s\n", static_cast<long long>(s));
}

void clear_binding() {
    g_bound = false;
    std::memset(g_bound_mac, 0, sizeof g_bound_mac);
    g_retries = 0;
}

// The new device starts over: fresh binding, and a fresh key pair on the next key step.
void start_over() {
    // The binding goes first, so a late answer from the earlier device no longer passes
    // from_bound. The result of the send is not needed: in the status set below the timer
    // announces again.
    clear_binding();
    free_text(g_ctx.priv_key, g_ctx.priv_key_size);
    free_text(g_ctx.pub_key, g_ctx.pub_key_size);
    zq_vendor_pre_config_apinfo_send();
    g_status = MAP_PRE_CONFIG_STATUS_WAIT_APINFO_ACK;
}

// A temporary record for a new-device sender: only the AL MAC is used.
zq_vendor_pre_config_item_t peer_record(const uint8_t *mac) {
    zq_vendor_pre_config_item_t p{};
    std::memcpy(p.al_mac, mac, 6);
    return p;
}

// The driver of the new device: it releases the timer that just fired, repeats the message of the
// current status and arms a new timer. map_start_pre_config also calls it directly, with no timer
// set, to make the first announcement at once.
void map_pre_config_timeout(void *) {
    if (g_timer) i5TimerFree(g_timer);
    g_timer = nullptr;
    const std::string ifname = ifname_text(g_ifname);
    zq_vendor_pre_config_item_t peer = peer_record(g_bound_mac);
    switch (g_status) {
    case MAP_PRE_CONFIG_STATUS_IDLE:
        zq_vendor_pre_config_apinfo_send();
        g_status = MAP_PRE_CONFIG_STATUS_WAIT_APINFO_ACK;
        break;
    // No limit here: with no device to answer yet, the announcement is repeated until an
    // acknowledgement arrives or the exchange is stopped.
    case MAP_PRE_CONFIG_STATUS_WAIT_APINFO_ACK: zq_vendor_pre_config_apinfo_send(); break;
    case MAP_PRE_CONFIG_STATUS_WAIT_RSA_ACK:
    case MAP_PRE_CONFIG_STATUS_WAIT_BACKHAUL_RSP:
        // With 3 retries the first three timer runs of a step resend its message and the fourth
        // starts over, which is between 9 and 12 seconds after the step began.
        if (!g_bound || g_retries >= kMaxRetries) {
            MAP_LOG(kMsgMod, 2, "no answer in status %u, starting over\n", g_status);
            start_over();
        } else {
            ++g_retries;
            if (g_status == MAP_PRE_CONFIG_STATUS_WAIT_RSA_ACK) zq_vendor_pre_config_rsakey_send(&peer, ifname.c_str());
            else zq_vendor_pre_config_backhaul_req_send(&peer, ifname.c_str());
        }
        break;
    default: break;
    }
    g_timer = i5TimerNew(kRetryMs, map_pre_config_timeout, nullptr);
}

// Subtypes 1, 3 and 5: only a controller with its window open answers.
bool answering() { return ctx_ready() && g_window && is_controller() && g_status == MAP_PRE_CONFIG_STATUS_IDLE; }

// Subtypes 2, 4 and 6 after the first: only from the bound device.
bool from_bound(const zqvdmu_msg_t *m) {
    // The flag is tested first because the stored address is all zeros while nothing is bound.
    if (g_bound && std::memcmp(m->al_mac, g_bound_mac, 6) == 0) return true;
    MAP_LOG(kMsgMod, 1, "subtype %u from %s refused: not the device of this exchange\n", m->subtype, mac_str(m->al_mac));
    return false;
}

void zq_vendor_pre_config_apinfo_recv(const zqvdmu_msg_t *m, const char *ifname) {
    MAP_LOG(kMsgMod, 4, "apinfo: %s\n", escaped(m->content, m->content_len).c_str());
    if (!parse_bounded(m->content, m->content_len)) {
        MAP_LOG(kMsgMod, 1, "json parse error\n");
        return;
    }
    // Always answered. A peer (its key arrived) is answered again as it is; any other sender
    // is an announcer until its key arrives, and announcers never take a peer's place.
    if (!zq_vendor_pre_config_find_peer(m->al_mac)) note_announcer(m->al_mac);
    zq_vendor_pre_config_item_t to = peer_record(m->al_mac);
    zq_vendor_pre_config_apinfo_ack_send(&to, ifname);
}

// A place among the peers for an announcer whose key arrived: a full list gives up the peer
// that has gone longest without progress, which is kept as an announcer, so that its key
// sent again can take a place again. Null when the record cannot be had.
zq_vendor_pre_config_item_t *promote_announcer(Announcer *a) {
    uint8_t mac[6];
    std::memcpy(mac, a->mac, 6);
    if (g_ctx.peer_list.count >= kMaxPeers) {
        zq_vendor_pre_config_item_t *gone = least_advanced_peer();
        zq_vendor_pre_config_item_t *peer = zq_vendor_pre_config_add_peer(mac);
        if (!peer) return nullptr;
        uint8_t gone_mac[6];
        std::memcpy(gone_mac, gone->al_mac, 6);
        char gone_text[18];
        std::snprintf(gone_text, sizeof gone_text, "%s", mac_str(gone_mac));
        MAP_LOG(kMsgMod, 2, "peer list full (%zu): %s takes the place of %s\n", kMaxPeers, mac_str(mac), gone_text);
        zq_vendor_pre_config_del_peer(gone);
        // The newcomer's announcer record becomes the one given up.
        std::memcpy(a->mac, gone_mac, 6);
        a->seen_ms = zq::now_ms();
        return peer;
    }
    zq_vendor_pre_config_item_t *peer = zq_vendor_pre_config_add_peer(mac);
    if (peer) forget_announcer(a);
    return peer;
}

void zq_vendor_pre_config_apinfo_ack_recv(const zqvdmu_msg_t *m, const char *ifname) {
    // The first acknowledgement wins: it moves the status on, and one from a second controller is
    // then dropped here.
    if (g_status != MAP_PRE_CONFIG_STATUS_WAIT_APINFO_ACK) {
        MAP_LOG(kMsgMod, 1, "status() is not MAP_PRE_CONFIG_STATUS_WAIT_APINFO_ACK\n");
        return;
    }
    zq_vendor_pre_config_item_t peer = peer_record(m->al_mac);
    // A key step that fails takes no acknowledgement: the status stays and nothing binds.
    if (zq_vendor_pre_config_rsakey_send(&peer, ifname) == -2) return;
    // A send that returned -1 binds as well. The key pair exists by then, and the timer repeats
    // the key message to this address.
    g_bound = true;
    std::memcpy(g_bound_mac, m->al_mac, 6);
    g_retries = 0;
    map_pre_config_update_status(MAP_PRE_CONFIG_STATUS_WAIT_RSA_ACK, ifname);
}

void zq_vendor_pre_config_rsakey_recv(const zqvdmu_msg_t *m, const char *ifname) {
    if (!m || !ifname) {
        MAP_LOG(kMsgMod, 1, "invalid params\n");
        return;
    }
    if (m->content_len == 0) return;
    zq_vendor_pre_config_item_t *peer = zq_vendor_pre_config_find_peer(m->al_mac);
    Announcer *announcer = peer ? nullptr : find_announcer(m->al_mac);
    if (!peer && !announcer) {
        MAP_LOG(kMsgMod, 3, "this device is not added%s\n", mac_str(m->al_mac));
        return;
    }
    Json root = parse_bounded(m->content, m->content_len);
    json_object *e = nullptr, *n = nullptr;
    if (!root) {
        MAP_LOG(kMsgMod, 1, "Json parse error\n");
        return;
    }
    if (!json_object_object_get_ex(root.get(), "rsaPubKey_e", &e) || !json_object_is_type(e, json_type_string) ||
        !json_object_object_get_ex(root.get(), "rsaPubKey_n", &n) || !json_object_is_type(n, json_type_string)) {
        MAP_LOG(kMsgMod, 1, "Json parse error\n");
        return;
    }
    if (peer) free_text(peer->pub_key, peer->pub_key_size);
    char *pem = nullptr;
    if (!rsa_peer_key_acceptable(json_object_get_string(n), json_object_get_string(e)) ||
        em_RSA_create_public_key(json_object_get_string(n), json_object_get_string(e), &pem) != 0) {
        MAP_LOG(kMsgMod, 1, "em_RSA_create_public_key fail\n");
        return;
    }
    // Only a usable key takes one of the places.
    if (!peer && !(peer = promote_announcer(announcer))) {
        uint16_t size = 0;
        free_text(pem, size);
        return;
    }
    peer->pub_key = pem;
    peer->pub_key_size = static_cast<uint16_t>(std::strlen(pem) + 1);
    peer->advanced_ms = zq::now_ms();
    MAP_PRINT("publik key = %s\n", pem);
    zq_vendor_pre_config_rsakey_ack_send(peer, ifname);
}

void zq_vendor_pre_config_rsakey_ack_recv(const zqvdmu_msg_t *m, const char *ifname) {
    if (g_status != MAP_PRE_CONFIG_STATUS_WAIT_RSA_ACK) {
        MAP_LOG(kMsgMod, 1, "status() is not MAP_PRE_CONFIG_STATUS_WAIT_RSA_ACK\n");
        return;
    }
    if (!from_bound(m)) return;
    zq_vendor_pre_config_item_t peer = peer_record(m->al_mac);
    // The result is not checked: the status moves on in either case, and the timer repeats the
    // request if no response comes.
    zq_vendor_pre_config_backhaul_req_send(&peer, ifname);
    g_retries = 0;
    map_pre_config_update_status(MAP_PRE_CONFIG_STATUS_WAIT_BACKHAUL_RSP, ifname);
}

void zq_vendor_pre_config_backhaul_req_recv(const zqvdmu_msg_t *m, const char *ifname) {
    zq_vendor_pre_config_item_t *peer = zq_vendor_pre_config_find_peer(m->al_mac);
    if (!peer && find_announcer(m->al_mac)) {
        MAP_LOG(kMsgMod, 3, "no key from %s yet: no response\n", mac_str(m->al_mac));
        return;
    }
    if (!peer) {
        MAP_LOG(kMsgMod, 3, "this device is not added%s\n", mac_str(m->al_mac));
        return;
    }
    // The peer and its key stay after the response, so a request repeated after a lost
    // response is answered again until the window closes.
    if (zq_vendor_pre_config_backhaul_rsp_send(peer, ifname) == 0) peer->advanced_ms = zq::now_ms();
}

// Owns a malloc block and wipes all n bytes before freeing it, on whichever return the function
// takes. It must not be copied, or the block would be freed twice.
struct Cleansed {
    uint8_t *p;
    size_t n;
    ~Cleansed() {
        OPENSSL_cleanse(p, n);
        std::free(p);
    }
};

// The last step on the new device: decrypt with the private key of this run, parse, collect usable
// records, apply them and stop. A failure before that leaves the status as it is, so the timer
// asks again.
void zq_vendor_pre_config_backhaul_rsp_recv(const zqvdmu_msg_t *m, const char *) {
    if (g_status != MAP_PRE_CONFIG_STATUS_WAIT_BACKHAUL_RSP) {
        MAP_LOG(kMsgMod, 1, "status() is not MAP_PRE_CONFIG_STATUS_WAIT_BACKHAUL_RSP\n");
        return;
    }
    if (!from_bound(m)) return;
    auto *buf = static_cast<uint8_t *>(std::calloc(1, kRsaOutBuf));
    if (!buf) {
        MAP_LOG(kMsgMod, 1, "malloc fail\n");
        return;
    }
    Cleansed owned{buf, kRsaOutBuf};
    // Room for the terminating NUL.
    int n = em_RSA_private_decrypt(m->content, m->content_len, g_ctx.priv_key, buf, kRsaOutBuf - 1);
    if (n < 0) {
        MAP_LOG(kMsgMod, 1, "em_RSA_private_decrypt fail\n");
        return;
    }
    // The limit passed to the decryption was one byte less than the buffer, so this index is
    // inside it even for the longest result.
    buf[n] = '\0';
    Json root = parse_bounded(buf, static_cast<size_t>(n));
    if (!root) {
        MAP_LOG(kMsgMod, 1, "json parse fail\n");
        return;
    }
    // Must start zeroed: apply_backhaul_config counts a slot when its valid flag was not set yet.
    // Slots the message does not name stay at zero.
    std::array<blanket_bss_info_t, BLANKET_BSS_NUM> records{};
    int valid = apply_backhaul_config(root.get(), records.data());
    // The keys now live in the records, so the copy in the tree can be wiped before it is
    // released.
    cleanse_keys(root.get());
    root.reset();
    if (valid == 0) {
        MAP_LOG(kMsgMod, 1, "no usable backhaul settings received\n");
        return;
    }
    // Applied first: the exchange ends only once the settings are in place.
    blanket_set_bssinfo(records.data());
    OPENSSL_cleanse(records.data(), sizeof records);
    MAP_LOG(kMsgMod, 2, "backhaul settings of %d radio(s) applied\n", valid);
    // Frees the keys and the timer and returns to IDLE, so a repeated response is refused by the
    // status check above.
    map_stop_pre_config();
}

// Reaching kIfnameLen means no NUL was found within the limit; the longest usable name therefore
// has kIfnameLen - 1 characters.
bool ifname_usable(const char *ifname) { return ifname && strnlen(ifname, kIfnameLen) < kIfnameLen; }

// A sender's common check: a peer and a usable interface name.
bool can_send(const zq_vendor_pre_config_item_t *peer, const char *ifname) {
    if (!peer || !ifname) return false;
    if (!ifname_usable(ifname)) {
        MAP_LOG(kMsgMod, 1, "interface name too long\n");
        return false;
    }
    return true;
}

// The acknowledgements and the request: a header without a body.
int send_bare(zq_vendor_pre_config_item_t *peer, const char *ifname, uint8_t subtype) {
    return ZQ_GUARDED(kMsgMod, -1, [&]() -> int {
        if (!can_send(peer, ifname)) return -1;
        return send_message(peer->al_mac, subtype, nullptr, ifname);
    });
}

}  // namespace

extern "C" {

int map_start_pre_config(void) {
    return ZQ_GUARDED(kMsgMod, 0, [&]() -> int {
        zq_vendor_pre_config_init();
        if (is_controller()) {
            open_window();
            MAP_LOG(kDriverMod, 3, "Controller no need start timer\n");
            return 0;
        }
        if (g_status == MAP_PRE_CONFIG_STATUS_IDLE) {
            clear_binding();
            map_pre_config_timeout(nullptr);
        } else {
            MAP_LOG(kDriverMod, 3, "Pre config started\n");
        }
        return 0;
    });
}

int map_stop_pre_config(void) {
    return ZQ_GUARDED(kMsgMod, 0, [&]() -> int {
        zq_vendor_pre_config_deinit();
        if (is_controller()) {
            close_window();
            MAP_LOG(kDriverMod, 3, "Controller stop pre config\n");
            return 0;
        }
        if (g_timer) i5TimerFree(g_timer);
        g_timer = nullptr;
        g_status = MAP_PRE_CONFIG_STATUS_IDLE;
        clear_binding();
        return 0;
    });
}

uint8_t map_pre_config_get_status(void) { return g_status; }

void map_pre_config_update_status(uint8_t status, const char *ifname) {
    // Relies on the statuses being numbered in order with this one last. A value past it changes
    // neither the status nor the interface.
    if (status > MAP_PRE_CONFIG_STATUS_WAIT_BACKHAUL_RSP) return;
    g_status = status;
    // Cleared first so that a shorter name leaves nothing of the old one. A null name leaves it
    // empty, and one that fills the array has no NUL.
    std::memset(g_ifname, 0, sizeof g_ifname);
    if (ifname) std::memcpy(g_ifname, ifname, strnlen(ifname, sizeof g_ifname));
}

void zq_vendor_pre_config_init(void) {
    if (ctx_ready()) {
        MAP_LOG(kMsgMod, 2, "Pre config is starting\n");
        return;
    }
    g_ctx = zq_vendor_pre_config_item_t{};
    const uint8_t *own = ieee1905_get_al_mac();
    if (own) std::memcpy(g_ctx.al_mac, own, 6);
    dlist_init(&g_ctx.peer_list);
    clear_announcers();
}

void zq_vendor_pre_config_deinit(void) {
    if (ctx_ready()) zq_vendor_pre_config_clear_peer();
    free_text(g_ctx.priv_key, g_ctx.priv_key_size);
    free_text(g_ctx.pub_key, g_ctx.pub_key_size);
    g_ctx = zq_vendor_pre_config_item_t{};
    clear_announcers();
}

// The first peer in the list, or null. It is lent, not handed over, and is gone once that peer is
// dropped.
zq_vendor_pre_config_item_t *zq_vendor_pre_config_get_peer(void) {
    if (!ctx_ready() || g_ctx.peer_list.count == 0) return nullptr;
    return item_of(g_ctx.peer_list.list.next);
}

void zq_vendor_pre_config_clear_peer(void) {
    if (!ctx_ready()) return;
    while (g_ctx.peer_list.count > 0) zq_vendor_pre_config_del_peer(item_of(g_ctx.peer_list.list.next));
    clear_announcers();
}

void zq_vendor_pre_config_msg_recv(i5_vendor_msg_t *msg) {
    ZQ_GUARDED_VOID(kMsgMod, [&] {
        zqvdmu_msg_t m{};
        Plain plain;
        if (!open_message(msg, &m, &plain)) return;
        const uint8_t *own = ieee1905_get_al_mac();
        if (own && std::memcmp(m.al_mac, own, 6) == 0) return;
        const std::string ifname = ifname_text(msg->ifname);
        const bool ask = m.subtype == PRECFG_MSG_APINFO || m.subtype == PRECFG_MSG_RSAKEY ||
                         m.subtype == PRECFG_MSG_BACKHAUL_REQ;
        if (ask) {
            if (!answering()) {
                MAP_LOG(kMsgMod, 3, "subtype %u from %s dropped: not answering\n", m.subtype, mac_str(m.al_mac));
                return;
            }
            drop_stale_peers();
        }
        switch (m.subtype) {
        case PRECFG_MSG_APINFO: zq_vendor_pre_config_apinfo_recv(&m, ifname.c_str()); break;
        case PRECFG_MSG_APINFO_ACK: zq_vendor_pre_config_apinfo_ack_recv(&m, ifname.c_str()); break;
        case PRECFG_MSG_RSAKEY: zq_vendor_pre_config_rsakey_recv(&m, ifname.c_str()); break;
        case PRECFG_MSG_RSAKEY_ACK: zq_vendor_pre_config_rsakey_ack_recv(&m, ifname.c_str()); break;
        case PRECFG_MSG_BACKHAUL_REQ: zq_vendor_pre_config_backhaul_req_recv(&m, ifname.c_str()); break;
        case PRECFG_MSG_BACKHAUL_RSP: zq_vendor_pre_config_backhaul_rsp_recv(&m, ifname.c_str()); break;
        default: break;
        }
    });
}

int zq_vendor_pre_config_apinfo_send(void) {
    return ZQ_GUARDED(kMsgMod, -1, [&]() -> int {
        const uint8_t *own = ieee1905_get_al_mac();
        if (!own) return -1;
        zq_vendor_apinfo_t info{};
        std::snprintf(info.sn, sizeof info.sn, MAC_FMT_PLAIN, own[0], own[1], own[2], own[3],
                      own[4], own[5]);
        std::memcpy(info.mac, own, 6);
        std::snprintf(info.device_model, sizeof info.device_model, "router");
        std::snprintf(info.device_id, sizeof info.device_id, "1234567");
        std::snprintf(info.device_type, sizeof info.device_type, "ISP.MESH");
        return send_message(kMulticast, PRECFG_MSG_APINFO,
                            [&](uint8_t *buf, uint32_t space) { return zq_vendor_insert_apinfo(&info, buf, space); },
                            nullptr);
    });
}

int zq_vendor_pre_config_apinfo_ack_send(zq_vendor_pre_config_item_t *peer, const char *ifname) {
    return send_bare(peer, ifname, PRECFG_MSG_APINFO_ACK);
}

// -2 when the key step itself failed (no key pair, or no n and e texts).
int zq_vendor_pre_config_rsakey_send(zq_vendor_pre_config_item_t *peer, const char *ifname) {
    return ZQ_GUARDED(kMsgMod, -1, [&]() -> int {
        if (!can_send(peer, ifname)) return -1;
        if (!ctx_ready()) return -2;
        // One pair per run: a retry resends the same key, so a delayed frame cannot leave
        // the peer with a key whose private half is gone.
        if (!g_ctx.priv_key || !g_ctx.pub_key) {
            free_text(g_ctx.priv_key, g_ctx.priv_key_size);
            free_text(g_ctx.pub_key, g_ctx.pub_key_size);
            if (em_RSA_key_generate(&g_ctx.priv_key, &g_ctx.pub_key) != 0) {
                MAP_LOG(kMsgMod, 1, "em_RSA_key_generate fail\n");
                return -2;
            }
            g_ctx.priv_key_size = static_cast<uint16_t>(std::strlen(g_ctx.priv_key) + 1);
            g_ctx.pub_key_size = static_cast<uint16_t>(std::strlen(g_ctx.pub_key) + 1);
        }
        MAP_LOG(kMsgMod, 4, "public key: %s\n", g_ctx.pub_key);
        char n[kHexBuf], e[kHexBuf];
        uint32_t n_size = sizeof n, e_size = sizeof e;
        if (em_RSA_get_ne_from_public_key(g_ctx.pub_key, n, &n_size, e, &e_size) != 0) {
            MAP_LOG(kMsgMod, 1, "em_RSA_get_ne_from_public_key fail\n");
            free_text(g_ctx.priv_key, g_ctx.priv_key_size);
            free_text(g_ctx.pub_key, g_ctx.pub_key_size);
            return -2;
        }
        return send_message(peer->al_mac, PRECFG_MSG_RSAKEY,
                            [&](uint8_t *buf, uint32_t space) {
                                return zq_vendor_insert_rsakey(e, n, buf, static_cast<uint16_t>(space > 0xFFFF ? 0xFFFF : space));
                            },
                            ifname);
    });
}

int zq_vendor_pre_config_rsakey_ack_send(zq_vendor_pre_config_item_t *peer, const char *ifname) {
    return send_bare(peer, ifname, PRECFG_MSG_RSAKEY_ACK);
}

int zq_vendor_pre_config_backhaul_req_send(zq_vendor_pre_config_item_t *peer, const char *ifname) {
    return send_bare(peer, ifname, PRECFG_MSG_BACKHAUL_REQ);
}

int zq_vendor_pre_config_backhaul_rsp_send(zq_vendor_pre_config_item_t *peer, const char *ifname) {
    return ZQ_GUARDED(kMsgMod, -1, [&]() -> int {
        if (!can_send(peer, ifname)) return -1;
        std::array<blanket_bss_info_t, BLANKET_BSS_NUM> records{};
        blanket_get_bssinfo(records.data());
        auto *cfg = static_cast<char *>(std::calloc(1, kMaxConfigText));
        auto *sealed = static_cast<uint8_t *>(std::calloc(1, kRsaOutBuf));
        Cleansed own_cfg{reinterpret_cast<uint8_t *>(cfg), kMaxConfigText}, own_sealed{sealed, kRsaOutBuf};
        int len = cfg ? zq_vendor_create_wifi_config(records.data(), cfg, kMaxConfigText) : -1;
        OPENSSL_cleanse(records.data(), sizeof records);
        if (!cfg || !sealed) {
            MAP_LOG(kMsgMod, 1, "malloc memory for cfg fail\n");
            return -1;
        }
        if (len <= 0) {
            MAP_LOG(kMsgMod, 1, "backhaul configuration does not fit one message (%zu bytes)\n", kMaxConfigText);
            return -1;
        }
        if (peer->pub_key) MAP_PRINT("to->pub_key = %s\n", peer->pub_key);
        int n = em_RSA_public_encrypt(reinterpret_cast<uint8_t *>(cfg), static_cast<uint32_t>(len), peer->pub_key,
                                      sealed, kRsaOutBuf);
        if (n < 0) {
            MAP_LOG(kMsgMod, 1, "em_RSA_public_encrypt fail, ret=%d\n", n);
            return -1;
        }
        MAP_PRINT("cipher len = %d\n", n);
        return send_message(peer->al_mac, PRECFG_MSG_BACKHAUL_RSP,
                            [&](uint8_t *buf, uint32_t space) {
                                if (static_cast<uint32_t>(n) > space) return -1;
                                std::memcpy(buf, sealed, static_cast<size_t>(n));
                                return n;
                            },
                            ifname);
    });
}

}  // extern "C"

namespace {

// The module's stop: either role's timer, the answering window, the new device's status and
// binding, and the exchange's keys and peers.
void precfg_stop() {
    close_window();
    if (g_timer) i5TimerFree(g_timer);
    g_timer = nullptr;
    g_status = MAP_PRE_CONFIG_STATUS_IDLE;
    std::memset(g_ifname, 0, sizeof g_ifname);
    clear_binding();
    zq_vendor_pre_config_deinit();
}
[[maybe_unused]] const bool kStopHooked = map_module_stop_add(precfg_stop);

}  // namespace
