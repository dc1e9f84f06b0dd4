#include "cmdu.h"

#include <cstdio>
#include <iterator>

namespace zqhost::cmdu {
namespace {

void put16(std::vector<uint8_t> &o, uint16_t v) {
    o.push_back(static_cast<uint8_t>(v >> 8));
    o.push_back(static_cast<uint8_t>(v));
}

size_t tlv_size(const Tlv &t) { return 3 + t.value.size(); }

std::vector<uint8_t> frame_start(const Mac &dst, const Mac &src, const Cmdu &c, uint8_t frag) {
    std::vector<uint8_t> o;
    o.insert(o.end(), dst.begin(), dst.end());
    o.insert(o.end(), src.begin(), src.end());
    put16(o, kEtherType);
    o.push_back(0);  // message version
    o.push_back(0);  // reserved
    put16(o, c.type);
    put16(o, c.mid);
    o.push_back(frag);
    o.push_back(c.relay ? kFlagRelay : 0);
    return o;
}

void put_tlv(std::vector<uint8_t> &o, const Tlv &t) {
    o.push_back(t.type);
    put16(o, static_cast<uint16_t>(t.value.size()));
    o.insert(o.end(), t.value.begin(), t.value.end());
}

// Callers drop the returned false through a comma expression, so one return statement both sets
// the reason and yields nullopt. error may be null.
bool fail(std::string *error, const char *why) {
    if (error) *error = why;
    return false;
}

}  // namespace

std::vector<std::vector<uint8_t>> encode(const Mac &dst, const Mac &src, const Cmdu &c, size_t max_payload) {
    std::vector<std::vector<uint8_t>> frames;
    uint8_t frag = 0;
    std::vector<uint8_t> cur = frame_start(dst, src, c, frag);
    size_t used = kCmduHeader;
    bool empty = true;
    for (const Tlv &t : c.tlvs) {
        // The extra 3 bytes keep room for the end-of-message TLV, as any frame may turn out to be
        // the last. With max_payload 1500 and a bare header (8), a TLV of 1489 bytes in all still
        // fits, 8 + 1489 + 3 = 1500. The empty flag stops an oversized first TLV from leaving a
        // frame without TLVs ahead of it.
        if (!empty && used + tlv_size(t) + 3 > max_payload) {
            frames.push_back(std::move(cur));
            cur = frame_start(dst, src, c, ++frag);
            used = kCmduHeader;
        }
        put_tlv(cur, t);
        used += tlv_size(t);
        empty = false;
    }
    put_tlv(cur, Tlv{kTlvEndOfMessage, {}});
    // Byte 7 of the CMDU header holds the flags; the OR keeps a relay bit set by frame_start.
    cur[kEthHeader + 7] |= kFlagLastFragment;
    frames.push_back(std::move(cur));
    return frames;
}

std::optional<Frame> decode(std::span<const uint8_t> b, std::string *error) {
    if (b.size() < kEthHeader + kCmduHeader) return fail(error, "frame too short"), std::nullopt;
    Frame f;
    std::copy(b.begin(), b.begin() + 6, f.dst.begin());
    std::copy(b.begin() + 6, b.begin() + 12, f.src.begin());
    if ((b[12] << 8 | b[13]) != kEtherType) return fail(error, "not a 1905.1 frame"), std::nullopt;
    auto h = b.subspan(kEthHeader);
    if (h[0] != 0) return fail(error, "unknown message version"), std::nullopt;
    f.type = static_cast<uint16_t>(h[2] << 8 | h[3]);
    f.mid = static_cast<uint16_t>(h[4] << 8 | h[5]);
    f.fragment = h[6];
    f.last = (h[7] & kFlagLastFragment) != 0;
    f.relay = (h[7] & kFlagRelay) != 0;
    size_t pos = kCmduHeader;
    bool ended = false;
    while (pos + 3 <= h.size()) {
        uint8_t type = h[pos];
        size_t len = static_cast<size_t>(h[pos + 1] << 8 | h[pos + 2]);
        // Checked before the copy below, so a length larger than the rest of the frame is refused
        // instead of read past the span.
        if (pos + 3 + len > h.size()) return fail(error, "TLV runs past the frame"), std::nullopt;
        // Zero padding in a fragment that is not the last also reads as this type and simply ends
        // the loop.
        if (type == kTlvEndOfMessage) {
            ended = true;
            break;
        }
        f.tlvs.push_back(Tlv{type, std::vector<uint8_t>(h.begin() + pos + 3, h.begin() + pos + 3 + len)});
        pos += 3 + len;
    }
    if (f.last && !ended) return fail(error, "no end-of-message TLV"), std::nullopt;
    return f;
}

static size_t tlv_bytes(const std::vector<Tlv> &tlvs) {
    size_t n = 0;
    for (const Tlv &t : tlvs) n += tlv_size(t);
    return n;
}

void Reassembler::erase(std::vector<Entry>::iterator it) {
    // The size is read from the entry, so this has to come before the entry goes.
    bytes_ -= it->second.bytes;
    parts_.erase(it);
}

std::optional<Frame> Reassembler::add(Frame f, int64_t now_ms) {
    // Sets that never finish: too old, then too many or too large all together.
    for (auto it = parts_.begin(); it != parts_.end();)
        if (now_ms - it->second.started >= kMaxAgeMs) {
            bytes_ -= it->second.bytes;
            it = parts_.erase(it);
        } else {
            ++it;
        }
    // Copied out because f is moved from below while the key is still needed.
    Key k{f.src, f.mid};
    auto it = parts_.begin();
    while (it != parts_.end() && (it->first.src != k.src || it->first.mid != k.mid)) ++it;
    const size_t size = tlv_bytes(f.tlvs);
    if (f.fragment == 0) {
        // A repeated first fragment starts the set afresh.
        if (it != parts_.end()) erase(it);
        if (f.last) return f;
        if (size > kMaxSetBytes) return std::nullopt;
        // New sets go to the back, so the front is the oldest and is evicted first.
        parts_.push_back({k, Parts{1, std::move(f), size, now_ms}});
        bytes_ += size;
        while (parts_.size() > kMaxSets || bytes_ > kMaxBytes) erase(parts_.begin());
        return std::nullopt;
    }
    if (it == parts_.end()) return std::nullopt;
    if (f.fragment != it->second.next || f.type != it->second.whole.type || it->second.bytes + size > kMaxSetBytes) {
        erase(it);
        return std::nullopt;
    }
    auto &w = it->second.whole;
    w.tlvs.insert(w.tlvs.end(), std::make_move_iterator(f.tlvs.begin()), std::make_move_iterator(f.tlvs.end()));
    it->second.bytes += size;
    bytes_ += size;
    ++it->second.next;
    if (!f.last) {
        while (bytes_ > kMaxBytes) {
            // Erasing the front invalidates it, so the set is recognised by key. If the set just
            // extended goes, the total is back within the limit it met before this fragment.
            bool self = parts_.begin()->first.src == k.src && parts_.begin()->first.mid == k.mid;
            erase(parts_.begin());
            if (self) break;
        }
        return std::nullopt;
    }
    Frame whole = std::move(w);
    // The header fields come from the first fragment, whose last flag was false.
    whole.last = true;
    erase(it);
    return whole;
}

Writer &Writer::u8(uint8_t v) {
    out_.push_back(v);
    return *this;
}
Writer &Writer::u16(uint16_t v) {
    put16(out_, v);
    return *this;
}
Writer &Writer::u32(uint32_t v) {
    put16(out_, static_cast<uint16_t>(v >> 16));
    put16(out_, static_cast<uint16_t>(v));
    return *this;
}
Writer &Writer::mac(const Mac &m) {
    out_.insert(out_.end(), m.begin(), m.end());
    return *this;
}
Writer &Writer::bytes(std::span<const uint8_t> b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
}

bool Reader::u8(uint8_t *v) {
    if (left() < 1) return false;
    *v = b_[pos_++];
    return true;
}
bool Reader::u16(uint16_t *v) {
    if (left() < 2) return false;
    *v = static_cast<uint16_t>(b_[pos_] << 8 | b_[pos_ + 1]);
    pos_ += 2;
    return true;
}
bool Reader::u32(uint32_t *v) {
    uint16_t hi = 0, lo = 0;
    // Tested for all four bytes first, so a failed read consumes nothing; with 3 left the first
    // u16 would otherwise succeed.
    if (left() < 4) return false;
    u16(&hi);
    u16(&lo);
    *v = static_cast<uint32_t>(hi) << 16 | lo;
    return true;
}
bool Reader::mac(Mac *m) {
    if (left() < 6) return false;
    std::copy(b_.begin() + pos_, b_.begin() + pos_ + 6, m->begin());
    pos_ += 6;
    return true;
}
bool Reader::skip(size_t n) {
    if (left() < n) return false;
    pos_ += n;
    return true;
}

std::string mac_text(const Mac &m) { return mac_text(m.data()); }

std::string mac_text(const uint8_t *m) {
    char buf[18];
    std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return buf;
}

bool parse_mac(const std::string &s, uint8_t *out) {
    unsigned b[6];
    char tail = 0;
    if (std::sscanf(s.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>(b[i]);
    return true;
}

const char *type_name(uint16_t type) {
    switch (type) {
        case kTopologyDiscovery: return "topology discovery";
        case kTopologyNotification: return "topology notification";
        case kTopologyQuery: return "topology query";
        case kTopologyResponse: return "topology response";
        case kVendorSpecific: return "vendor specific";
        default: return "other";
    }
}

}  // namespace zqhost::cmdu
