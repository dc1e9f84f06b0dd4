// The message layer: receipt and dispatch with the reply, the error reply, requests by
// name, and the JSON body helpers every component uses.
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/guard.h"
#include "zqcomp/zqcomp_internal.h"
#include "zqmap/zqvdmp.h"

using namespace zqc;

namespace {

// Frees send_buf with the context, on every path.
struct CtxGuard {
    // Held by reference, so the destructor frees the buffer that is current at scope exit, not the
    // one present when the guard was made. Code that frees send_buf earlier must null it, or it
    // would be freed twice.
    zqcomp_ctx_t &ctx;
    ~CtxGuard() {
        if (ctx.send_buf) {
            ZQC_LOG(3, "free ctx->send_buf.");
            std::free(ctx.send_buf);
            ctx.send_buf = nullptr;
        }
        ZQC_LOG(4, "free ctx.");
    }
};

// The message zqcomp_recv_cb is handing on, and how many bytes of it arrived.
struct Arrived {
    // Set only around the zqcomp_pkt_print call in zqcomp_recv_cb. That function has no length
    // parameter, so this is how it learns where the received bytes end.
    const uint8_t *msg = nullptr;
    int len = 0;
} g_arrived;

// The caller must bound body_len to bytes that really exist, since datalen in the header is only
// what the sender claims. The level is tested first, so nothing is decoded when tracing is off.
void print_msg(int direction, const uint8_t *al_mac, const uint8_t *msg, int body_len) {
    if (!MAP_TRACE_ON(MAP_TRACE_VENDOR, 3) || !al_mac || !msg) return;
    const zqcomp_hdr_t h = hdr_read(msg);
    if (direction == 1)
        ZQC_LOG(3, "---Send to-->" MAC_FMT, al_mac[0], al_mac[1], al_mac[2],
                al_mac[3], al_mac[4], al_mac[5]);
    else
        ZQC_LOG(3, "<--Recv from---" MAC_FMT, al_mac[0], al_mac[1], al_mac[2],
                al_mac[3], al_mac[4], al_mac[5]);
    ZQC_LOG(3, "comp type=0x%04x, version=0x%02x, opcode=0x%02x, datalen=%d", h.type, h.version, h.opcode,
            h.datalen);
    ZQC_LOG(3, "comp data=%.*s", MAP_LOG_BYTES(msg + ZQCOMP_HDR_LEN, body_len));
}

// Whether this device takes the message as it came; false gets a log line.
bool admitted(const uint8_t *al_mac, const zqcomp_hdr_t &h, const Arrival &how) {
    // A request needs a row in the request name table, even if the operation lookup has already
    // found a handler for its opcode.
    if (how.is_req) {
        const ReqName *r = request_by_code(h.type, h.opcode);
        if (!r) {
            ZQC_LOG(1, "Recv opcode 0x%02x of type 0x%04x is not a request.", h.opcode, h.type);
            return false;
        }
        // A controller-only request is refused on the controller itself too, so it is taken only
        // by an agent, and only from the peer known as its controller.
        if (r->controller_only && (self_is_controller() || !peer_is_controller(al_mac))) {
            ZQC_LOG(1, "Refuse %s: not from the controller.", r->name);
            return false;
        }
        return true;
    }
    // A response counts only if the transport handed back the tag of a request sent from here.
    // Without one there is nothing to compare it with.
    if (!how.pending_known) {
        ZQC_LOG(1, "Recv unsolicited rsp type=0x%04x opcode=0x%02x.", h.type, h.opcode);
        return false;
    }
    if (h.type == ZQCOMP_TYPE_COMP && h.opcode == 2) return true;  // answers any request
    // The expected reply is derived from the request that was sent, not from the message. Both
    // type and opcode must match, so a reply to one request cannot be passed off as the reply to
    // another.
    const uint8_t want = reply_opcode_of(how.req_type, how.req_opcode);
    if (want == ZQCOMP_NO_RSP || h.type != how.req_type || h.opcode != want) {
        ZQC_LOG(1, "Recv rsp type=0x%04x opcode=0x%02x does not answer type=0x%04x opcode=0x%02x.", h.type,
                h.opcode, how.req_type, how.req_opcode);
        return false;
    }
    // Settings an agent takes come from its controller only.
    if (h.type == ZQCOMP_TYPE_LED || h.type == ZQCOMP_TYPE_TIME) {
        if (self_is_controller() || !peer_is_controller(al_mac)) {
            ZQC_LOG(1, "Refuse settings rsp type=0x%04x: not from the controller.", h.type);
            return false;
        }
    }
    return true;
}

// The header is taken by value, so datalen is filled in on a copy and the caller's header keeps
// its old value. Without a send_buf the message is a bare header.
int send_ctx(zqcomp_ctx_t &ctx, zqcomp_hdr_t h, int is_req) {
    if (ctx.send_buf) {
        // send_len counts header, text and ending NUL, while datalen counts the text alone. A
        // 20-character body gives send_len of header + 21 and datalen 20; the NUL is still sent.
        h.datalen = static_cast<uint16_t>(ctx.send_len - ZQCOMP_HDR_LEN - 1);
        hdr_write(ctx.send_buf, h);
        return zqcomp_send(ctx.peer, ctx.send_buf, ctx.send_len, is_req);
    }
    uint8_t bare[ZQCOMP_HDR_LEN];
    h.datalen = 0;
    hdr_write(bare, h);
    return zqcomp_send(ctx.peer, bare, ZQCOMP_HDR_LEN, is_req);
}

}  // namespace

namespace zqc {

// Reads six bytes, so the caller must have checked that they are there. Two-byte fields are
// big-endian whatever the host's order: 0x12 0x34 becomes 0x1234.
zqcomp_hdr_t hdr_read(const uint8_t *m) {
    zqcomp_hdr_t h;
    h.type = static_cast<uint16_t>(m[0] << 8 | m[1]);
    h.version = m[2];
    h.opcode = m[3];
    h.datalen = static_cast<uint16_t>(m[4] << 8 | m[5]);
    return h;
}

void hdr_write(uint8_t *m, const zqcomp_hdr_t &h) {
    m[0] = static_cast<uint8_t>(h.type >> 8);
    m[1] = static_cast<uint8_t>(h.type);
    m[2] = h.version;
    m[3] = h.opcode;
    m[4] = static_cast<uint8_t>(h.datalen >> 8);
    m[5] = static_cast<uint8_t>(h.datalen);
}

// A request without a row in the table yields null, and its response would then be refused as
// unsolicited.
void *pending_tag(uint16_t type, uint8_t opcode) {
    // The request's row of the name table lives as long as the process.
    return const_cast<ReqName *>(request_by_code(type, opcode));
}

Arrival arrival_of(int is_req, void *arg) {
    Arrival a;
    a.is_req = is_req != 0;
    if (a.is_req || !arg) return a;
    for (const ReqName &r : request_names()) {
        if (&r != arg) continue;
        a.pending_known = true;
        a.req_type = r.type;
        a.req_opcode = r.opcode;
    }
    return a;
}

// The steps below log as the receipt they belong to.
#define ZQC_RECV_LOG(lvl, fmt) MAP_LOG_AT(MAP_TRACE_VENDOR, lvl, "zqcomp_recv", __LINE__, fmt "\n")

namespace {

// What dispatch leaves to do besides sending the reply in ctx (0) or an error reply (> 0).
constexpr int kNothingOwed = -1;  // handled; no reply is sent
constexpr int kReplyLost = -2;    // not even a fallback reply body could be made

// Builds the reply of a handled request in ctx: 0, the code of an error reply, or kReplyLost.
int make_reply(zqcomp_ctx_t &ctx, zqcomp_hdr_t &h, const zqcomp_op_t &row) {
    zqcomp_op_t *rsp = nullptr;
    if (const int code = zqcomp_op_lookup(h.type, h.version, row.rsp_opcode, &rsp); code != 0) {
        ZQC_RECV_LOG(1, "Rsp opcode not match.");
        return code;
    }
    std::free(ctx.send_buf);
    ctx.send_buf = nullptr;
    ctx.send_len = 0;
    h.opcode = row.rsp_opcode;
    ctx.code = 0;
    if (!rsp->make || rsp->make(&ctx) == 1) return 0;
    ZQC_RECV_LOG(1, "Make rsp error.");
    ctx.code = ctx.code ? ctx.code : 1;
    std::free(ctx.send_buf);
    ctx.send_buf = nullptr;
    if (zqcomp_send_rsp_json(&ctx, nullptr) != 1) {
        ZQC_RECV_LOG(1, "Send rsp error.");
        return kReplyLost;
    }
    return 0;
}

// Looks the message up and runs its handler: 0 with the reply in ctx, the code of an error
// reply, kNothingOwed or kReplyLost.
int dispatch(zqcomp_ctx_t &ctx, zqcomp_hdr_t &h, const uint8_t *al_mac, const Arrival &how) {
    zqcomp_op_t *row = nullptr;
    if (const int code = zqcomp_op_lookup(h.type, h.version, h.opcode, &row); code != 0) {
        ZQC_RECV_LOG(1, "Recv type/version/opcode not match.");
        return code;
    }
    if (!admitted(al_mac, h, how)) return 1;
    ctx.code = 0;
    if (!row->handle || row->handle(&ctx) != 1) {
        ZQC_RECV_LOG(1, "Handle recv failed.");
        return ctx.code ? ctx.code : 1;
    }
    if (row->no_rsp || row->rsp_opcode == ZQCOMP_NO_RSP) {
        // Handled, and nothing is owed: the transport must not log a failure for it.
        ZQC_RECV_LOG(4, "Recv msg do NOT need reply.");
        return kNothingOwed;
    }
    if (!how.is_req) return kNothingOwed;  // a response is never answered
    return make_reply(ctx, h, *row);
}

}  // namespace

int recv_as(uint8_t *al_mac, uint8_t *msg, uint16_t len, const Arrival &how) {
    if (!al_mac || !msg) {
        ZQC_RECV_LOG(1, "Ivalid input.");
        return 0;
    }
    zqcomp_hdr_t h = hdr_read(msg);
    zqcomp_ctx_t ctx{al_mac, msg + ZQCOMP_HDR_LEN, len, nullptr, 0, 1, 0};
    // The body never reaches past what arrived, whatever datalen claims.
    ctx.body_len = h.datalen < len ? h.datalen : len;
    CtxGuard guard{ctx};

    const int code = dispatch(ctx, h, al_mac, how);
    if (code == kNothingOwed) return 1;
    if (code == kReplyLost) return 0;
    if (code != 0) {
        // Answering a response would complete some other request of the peer.
        if (!how.is_req) return 0;
        ctx.code = static_cast<uint16_t>(code);
        if (zqcomp_make_error_rsp(&ctx, msg, &h) != 1) {
            ZQC_RECV_LOG(1, "Make error rsp error.");
            return 0;
        }
    }
    const int rc = send_ctx(ctx, h, 0);
    if (rc != 1) ZQC_RECV_LOG(1, "Send error.");
    if (code == 0) after_reply_sent(h.type, h.opcode);
    return rc;
}

// The returned Json owns the reference. Null stands for a failed parse and also for a "data"
// member that is JSON null.
Json parse_data(zqcomp_ctx_t *ctx) {
    json_object *data = nullptr;
    if (zqcomp_parse_json(ctx, &data) != 1) return nullptr;
    return Json(data);
}

// The outer "code" comes from ctx->code, so it has to be set before this runs. ZQCOMP_ERROR_CODE
// goes inside "data" and is the same for every error.
int zqcomp_error_rsp_make(zqcomp_ctx_t *ctx) {
    json_object *data = json_object_new_object();
    if (!data) return 0;
    json_object_object_add(data, "Error", json_object_new_int(ZQCOMP_ERROR_CODE));
    return zqcomp_send_rsp_json(ctx, data);
}

// With a null target only "code" is examined. An error reply with a nonzero integer code therefore
// makes this return 0, after storing that code in the context.
int zqcomp_error_rsp_handle(zqcomp_ctx_t *ctx) { return zqcomp_parse_json(ctx, nullptr); }

}  // namespace zqc

int zqcomp_recv_cb(uint8_t *al_mac, uint8_t sub_type, uint8_t *payload, uint16_t len, int timeout, int is_req,
                   void *arg) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, 0, [&]() -> int {
        if (sub_type != 0) return 0;
        if (!payload) {
            // An ACK or the expiry of a sent packet: nothing to dispatch, nothing wrong.
            if (timeout) ZQC_LOG(3, "Send expired without rsp.");
            return is_req ? 0 : 1;
        }
        if (len < ZQCOMP_HDR_LEN) {
            ZQC_LOG(1, "data length too short:%d", len);
            return 0;
        }
        const zqcomp_hdr_t h = hdr_read(payload);
        if (len > ZQCOMP_HDR_LEN + h.datalen) payload[ZQCOMP_HDR_LEN + h.datalen] = 0;
        g_arrived = {payload, len};
        zqcomp_pkt_print(0, al_mac, payload);
        g_arrived = {};
        return recv_as(al_mac, payload, static_cast<uint16_t>(len - ZQCOMP_HDR_LEN), arrival_of(is_req, arg));
    });
}

int zqcomp_recv(uint8_t *al_mac, uint8_t *msg, uint16_t len) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, 0, [&]() -> int {
        return recv_as(al_mac, msg, len, Arrival{});
    });
}

// Changes the caller's header as well as the context. Any body made so far is dropped first, and
// datalen is left to send_ctx.
int zqcomp_make_error_rsp(zqcomp_ctx_t *ctx, uint8_t *, zqcomp_hdr_t *hdr) {
    if (!ctx || !hdr) return 0;
    std::free(ctx->send_buf);
    ctx->send_buf = nullptr;
    ctx->send_len = 0;
    hdr->type = ZQCOMP_TYPE_COMP;
    hdr->version = 1;
    hdr->opcode = 2;
    zqcomp_op_t *row = nullptr;
    if (zqcomp_op_lookup(ZQCOMP_TYPE_COMP, 1, 2, &row) != 0) {
        ZQC_LOG(1, "Error rsp not match.");
        return 0;
    }
    if (row->make && row->make(ctx) != 1) return 0;
    return 1;
}

int zqcomp_req_send(uint8_t *al_mac, uint16_t type, uint8_t opcode) {
    return ZQ_GUARDED(MAP_TRACE_VENDOR, 0, [&]() -> int {
        if (!al_mac) return 0;
        zqcomp_hdr_t h{0, 0, 0, 0};
        if (zqcomp_comp_synced_get(al_mac)) {
            if (type == ZQCOMP_TYPE_COMP && opcode == 0) {
                h = {ZQCOMP_TYPE_COMP, 1, 0, 0};
            } else {
                zqcomp_nego_t *e = zqcomp_nego_complist_find(al_mac, type);
                if (!e) {
                    ZQC_LOG(1, "Agent " MAC_FMT " do NOT support type:0x%04x",
                            al_mac[0], al_mac[1], al_mac[2], al_mac[3], al_mac[4], al_mac[5], type);
                    return 0;
                }
                h = {type, e->version, opcode, 0};
            }
        } else {
            ZQC_LOG(3,
                    "Agent " MAC_FMT " conponent not syned skip type:0x%04x, start "
                    "comp_sync",
                    al_mac[0], al_mac[1], al_mac[2], al_mac[3], al_mac[4], al_mac[5], type);
            h = {ZQCOMP_TYPE_COMP, 1, 0, 0};
        }
        zqcomp_ctx_t ctx{al_mac, nullptr, 0, nullptr, 0, 1, 0};
        CtxGuard guard{ctx};
        zqcomp_op_t *row = nullptr;
        const int code = zqcomp_op_lookup(h.type, h.version, h.opcode, &row);
        if (code != 0) {
            ZQC_LOG(1, "Rsp opcode not match.");
            return 0;
        }
        ctx.code = 0;
        if (row->make && row->make(&ctx) != 1) {
            ZQC_LOG(1, "Make rsp data fail.");
            return 0;
        }
        return send_ctx(ctx, h, 1);
    });
}

int zqcomp_send_type_req_to_dev(const char *name, uint8_t *al_mac) {
    const ReqName *r = request_by_name(name);
    if (!r) {
        ZQC_LOG(1, "type do not support type:%.*s.", MAP_LOG_TEXT(name));
        return 0;
    }
    return zqcomp_req_send(al_mac, r->type, r->opcode);
}

// A failed send does not stop the walk. The result is that of the last peer tried, and 0 if there
// is no device besides this one.
int zqcomp_send_type_req_to_all(const char *name) {
    int rc = 0;
    i5_dm_device_t *self = i5DmGetSelfDevice();
    for (auto *d = static_cast<i5_dm_device_t *>(i5_dm_network_topology.device_list.ll_next); d;
         d = static_cast<i5_dm_device_t *>(d->ll.ll_next)) {
        if (d == self) continue;
        rc = zqcomp_send_type_req_to_dev(name, d->DeviceId);
    }
    return rc;
}

int zqcomp_send(uint8_t *al_mac, uint8_t *buf, uint16_t len, int is_req) {
    if (!al_mac || !buf || len < ZQCOMP_HDR_LEN) return 0;
    const zqcomp_hdr_t h = hdr_read(buf);
    // The tag comes back as arg in zqcomp_recv_cb, where arrival_of uses it to tell which request
    // a response belongs to. Replies expect no answer and carry none.
    void *arg = is_req ? pending_tag(h.type, h.opcode) : nullptr;
    const int rc = zqvdmp_send(al_mac, 0, buf, len, ZQCOMP_SEND_LIFE, is_req, zqcomp_recv_cb, arg);
    if (rc == 1) {
        // Leaves the ending NUL out of the trace: with 21 bytes after the header the body is 20. A
        // bare header gives 0, not -1.
        const int body = len - ZQCOMP_HDR_LEN > 0 ? len - ZQCOMP_HDR_LEN - 1 : 0;
        print_msg(1, al_mac, buf, body < h.datalen ? body : h.datalen);
    } else {
        ZQC_LOG(1, "Send failed.");
    }
    return rc;
}

// Borrows obj and leaves it to the caller. On success the context owns the new buffer; on failure
// an earlier send_buf stays as it was.
int zqcomp_send_json(zqcomp_ctx_t *ctx, json_object *obj) {
    if (!ctx || !obj) return 0;
    const char *text = json_object_to_json_string(obj);
    if (!text) return 0;
    const size_t n = std::strlen(text);
    // The limit covers header, text and NUL together, which also has to hold for the later
    // narrowing of the length to 16 bits.
    if (n + ZQCOMP_HDR_LEN + 1 > ZQVDMP_MAX_PLAIN_LEN) {
        ZQC_LOG(1, "Body too long: %zu.", n);
        return 0;
    }
    auto *buf = static_cast<uint8_t *>(std::calloc(1, n + ZQCOMP_HDR_LEN + 1));
    if (!buf) {
        ZQC_LOG(1, "Malloc fail.");
        return 0;
    }
    // The text belongs to obj and is gone once obj is released, hence the copy. The header bytes
    // stay zero until send_ctx writes them.
    std::memcpy(buf + ZQCOMP_HDR_LEN, text, n + 1);
    std::free(ctx->send_buf);
    ctx->send_buf = buf;
    ctx->send_len = static_cast<uint16_t>(n + ZQCOMP_HDR_LEN + 1);
    return 1;
}

int zqcomp_send_rsp_json(zqcomp_ctx_t *ctx, json_object *data) {
    // Takes over data before any check, so the caller must not release it, even when this returns
    // 0. A null data is sent as an empty object.
    Json owned(data);
    if (!ctx) return 0;
    Json root(json_object_new_object());
    if (!owned) owned.reset(json_object_new_object());
    json_object *code = json_object_new_int(ctx->code);
    if (!root || !owned || !code) {
        // Not yet attached to root, so it needs its own release; json-c accepts null here.
        json_object_put(code);
        ZQC_LOG(1, "Error: create json object fail");
        return 0;
    }
    json_object_object_add(root.get(), "code", code);
    json_object_object_add(root.get(), "data", owned.release());
    return zqcomp_send_json(ctx, root.get());
}

// On success *data holds a new reference that the caller must release. With a null data, only the
// text and its "code" are checked, and a missing "data" is no failure.
int zqcomp_parse_json(zqcomp_ctx_t *ctx, json_object **data) {
    if (!ctx) return 0;
    if (!ctx->recv_buf) {
        ZQC_LOG(1, "ctx->recv_buf is NULL.");
        ctx->code = 1;
        return 0;
    }
    const char *text = reinterpret_cast<const char *>(ctx->recv_buf);
    // The body need not be NUL-terminated, so the search stops at body_len. An empty body gives 0
    // and is treated as a parse error.
    const size_t n = strnlen(text, ctx->body_len);
    json_tokener *tok = json_tokener_new();
    Json root(tok && n ? json_tokener_parse_ex(tok, text, static_cast<int>(n)) : nullptr);
    // A number or literal at the very end waits for more: the text's end is given as its NUL.
    if (tok && n && !root && json_tokener_get_error(tok) == json_tokener_continue)
        root.reset(json_tokener_parse_ex(tok, "", 1));
    // Any JSON text is read ("null" and arrays too): what is not an object has no "code".
    const bool ok = tok && n && json_tokener_get_error(tok) == json_tokener_success;
    if (tok) json_tokener_free(tok);
    if (!ok) {
        ZQC_LOG(1, "JSON parse Error.");
        ctx->code = 1;
        return 0;
    }
    json_object *code = nullptr;
    if (json_object_object_get_ex(root.get(), "code", &code) && json_object_is_type(code, json_type_int)) {
        const int64_t v = json_object_get_int64(code);
        if (v != 0) {
            ZQC_LOG(1, "Get JSON object \"success\" fail.");
            // The context keeps 16 bits, so 65536 would turn into 0 and look like success; the
            // next line makes that 1.
            ctx->code = static_cast<uint16_t>(v);
            if (ctx->code == 0) ctx->code = 1;
            return 0;
        }
    }
    if (!data) return 1;
    json_object *d = nullptr;
    // A missing "data" fails without setting ctx->code; recv_as then reports 1 if the code is
    // still 0.
    if (!json_object_object_get_ex(root.get(), "data", &d)) return 0;
    *data = json_object_get(d);
    return 1;
}

// A missing key or a value that is not an integer returns 0 and leaves *out alone, so the caller
// can preset a default.
int zq_json_get_int(json_object *obj, const char *key, int32_t *out) {
    json_object *v = nullptr;
    if (!obj || !key || !out || !json_object_object_get_ex(obj, key, &v) || !json_object_is_type(v, json_type_int))
        return 0;
    *out = json_object_get_int(v);
    return 1;
}

// There is no type check, unlike in the other getters: json-c converts the value, so 5 reads as 1,
// and a JSON null as 0 with a return of 1.
int zq_json_get_bool(json_object *obj, const char *key, uint8_t *out) {
    json_object *v = nullptr;
    if (!obj || !key || !out || !json_object_object_get_ex(obj, key, &v)) {
        ZQC_LOG(3, "get JSON object %s fail.", key ? key : "(null)");
        return 0;
    }
    *out = json_object_get_boolean(v) ? 1 : 0;
    ZQC_LOG(3, "object is %d", *out);
    return 1;
}

int zq_json_get_string(json_object *obj, const char *key, char *out, int size) {
    json_object *v = nullptr;
    if (!obj || !key || !out || size <= 0 || !json_object_object_get_ex(obj, key, &v) ||
        !json_object_is_type(v, json_type_string))
        return 0;
    const char *s = json_object_get_string(v);
    // One byte is kept for the NUL. With size 4, "abcdef" is stored as "abc" and still returns 1,
    // so the caller is not told of the cut.
    const size_t n = strnlen(s, static_cast<size_t>(size) - 1);
    std::memcpy(out, s, n);
    out[n] = '\0';
    return 1;
}

void zqcomp_pkt_print(int direction, const uint8_t *al_mac, const uint8_t *msg) {
    if (!msg) return;
    int body = hdr_read(msg).datalen;
    // The message being received is read no further than what arrived of it.
    if (msg == g_arrived.msg && g_arrived.len - ZQCOMP_HDR_LEN < body) body = g_arrived.len - ZQCOMP_HDR_LEN;
    print_msg(direction, al_mac, msg, body);
}
