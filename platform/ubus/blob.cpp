// Blob buffers and blobmsg attributes. Positions inside a buffer are kept as offsets
// (cookies), since the buffer moves when it grows.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "libubox/blobmsg.h"

namespace {

// Bounds the recursion of the checks. A top-level table has its members checked at depth 1, so 64
// containers inside one another pass and a 65th is refused.
constexpr int kMaxNesting = 64;

// Adding BLOB_COOKIE keeps the offset of the very first attribute from being 0, which
// blob_nest_end would take for a failed start.
uintptr_t to_offset(const blob_buf *buf, const blob_attr *attr) {
    return static_cast<uintptr_t>(reinterpret_cast<const char *>(attr) - static_cast<const char *>(buf->buf)) +
           BLOB_COOKIE;
}

blob_attr *from_offset(const blob_buf *buf, uintptr_t offset) {
    return reinterpret_cast<blob_attr *>(static_cast<char *>(buf->buf) + (offset - BLOB_COOKIE));
}

// Replaces only the length bits, so the id and the extended flag survive.
void set_raw_len(blob_attr *attr, size_t len) {
    uint32_t v = zq_be32(attr->id_len) & ~static_cast<uint32_t>(BLOB_ATTR_LEN_MASK);
    attr->id_len = zq_be32(v | (static_cast<uint32_t>(len) & BLOB_ATTR_LEN_MASK));
}

// Writes the whole word, so whatever stood there before is lost; blobmsg_add_field sets the
// extended flag afterwards.
void init_attr(blob_attr *attr, int id, size_t len) {
    uint32_t v = (static_cast<uint32_t>(id) << BLOB_ATTR_ID_SHIFT) & BLOB_ATTR_ID_MASK;
    attr->id_len = zq_be32(v | (static_cast<uint32_t>(len) & BLOB_ATTR_LEN_MASK));
}

// Grows in steps of 256 bytes; new space is zeroed so padding reads as zero.
bool default_grow(blob_buf *buf, int minlen) {
    // The step is larger than minlen: 4 asks for 256 more bytes, 256 for 512.
    const int delta = (minlen / 256 + 1) * 256;
    void *p = std::realloc(buf->buf, static_cast<size_t>(buf->buflen) + static_cast<size_t>(delta));
    if (!p) return false;
    buf->buf = p;
    std::memset(static_cast<char *>(p) + buf->buflen, 0, static_cast<size_t>(delta));
    buf->buflen += delta;
    return true;
}

// Pointers into the buffer are stale after this, except head, which is worked out again from its
// offset. A request that would take the size past what a length field can express is refused.
bool grow(blob_buf *buf, int required) {
    const uintptr_t head = to_offset(buf, buf->head);
    if (static_cast<long>(buf->buflen) + required > BLOB_ATTR_LEN_MASK) return false;
    if (!buf->grow || !buf->grow(buf, required)) return false;
    buf->head = from_offset(buf, head);
    return true;
}

// An attribute of payload bytes at pos (which lies at or past the end of what is used).
blob_attr *add_at(blob_buf *buf, blob_attr *pos, int id, int payload) {
    const uintptr_t offset = to_offset(buf, pos);
    // Pad bytes are not counted here. With default_grow they fit, since the buffer size stays a
    // multiple of 256.
    const long need = static_cast<long>(offset - BLOB_COOKIE) + static_cast<long>(sizeof(blob_attr)) + payload;
    blob_attr *attr = pos;
    if (need > buf->buflen) {
        if (!grow(buf, static_cast<int>(need - buf->buflen))) return nullptr;
        attr = from_offset(buf, offset);
    }
    init_attr(attr, id, sizeof(blob_attr) + static_cast<size_t>(payload));
    const size_t pad = blob_pad_len(attr) - blob_raw_len(attr);
    // A buffer used again after blob_buf_init still holds old bytes, so the padding is cleared
    // here too.
    if (pad) std::memset(reinterpret_cast<char *>(attr) + blob_raw_len(attr), 0, pad);
    return attr;
}

bool check_nested(const blob_attr *attr, bool named_members, int depth);

bool check_payload(const blob_attr *attr, int depth) {
    const size_t len = blobmsg_data_len(attr);
    const char *data = static_cast<const char *>(blobmsg_data(attr));
    switch (blob_id(attr)) {
    // The last byte must be NUL, so even an empty string has one byte of payload.
    case BLOBMSG_TYPE_STRING: return len > 0 && data[len - 1] == '\0';
    case BLOBMSG_TYPE_INT8: return len >= 1;
    case BLOBMSG_TYPE_INT16: return len >= 2;
    case BLOBMSG_TYPE_INT32: return len >= 4;
    case BLOBMSG_TYPE_INT64:
    case BLOBMSG_TYPE_DOUBLE: return len >= 8;
    // Table members must carry a name, array members need not.
    case BLOBMSG_TYPE_TABLE: return check_nested(attr, true, depth + 1);
    case BLOBMSG_TYPE_ARRAY: return check_nested(attr, false, depth + 1);
    default: return blob_id(attr) <= BLOBMSG_TYPE_LAST;
    }
}

// Looks only inside the attribute's own stated length; the caller must know that this many bytes
// are there. The header is checked before check_payload, which finds the payload through it.
bool check_one(const blob_attr *attr, bool name, int depth) {
    if (blob_raw_len(attr) < sizeof(blob_attr)) return false;
    if (!blob_is_extended(attr)) return !name && check_payload(attr, depth);
    const size_t len = blob_len(attr);
    if (len < sizeof(blobmsg_hdr)) return false;
    const auto *hdr = static_cast<const blobmsg_hdr *>(blob_data(attr));
    const unsigned namelen = blobmsg_namelen(hdr);
    if (static_cast<size_t>(blobmsg_hdrlen(namelen)) > len) return false;
    if (hdr->name[namelen] != '\0') return false;
    if (name && namelen == 0) return false;
    return check_payload(attr, depth);
}

bool check_nested(const blob_attr *attr, bool named_members, int depth) {
    if (depth > kMaxNesting) return false;
    size_t rem = blobmsg_data_len(attr);
    const char *p = static_cast<const char *>(blobmsg_data(attr));
    while (rem > 0) {
        if (rem < sizeof(blob_attr)) return false;
        const auto *a = reinterpret_cast<const blob_attr *>(p);
        // The padded length must fit, also for the last member. As each step takes at least one
        // attribute header, rem cannot wrap and the loop ends.
        if (blob_raw_len(a) < sizeof(blob_attr) || blob_pad_len(a) > rem) return false;
        if (!check_one(a, named_members, depth)) return false;
        rem -= blob_pad_len(a);
        p += blob_pad_len(a);
    }
    return true;
}

}  // namespace

extern "C" {

// The struct must be zeroed before its first use, since grow and buf are read here. On later calls
// the memory is kept and writing starts over from the front.
int blob_buf_init(blob_buf *buf, int id) {
    if (!buf->grow) buf->grow = default_grow;
    buf->head = static_cast<blob_attr *>(buf->buf);
    if (!buf->buf) {
        // A first attribute needs a buffer to stand in; an empty one has none yet.
        if (!buf->grow(buf, static_cast<int>(sizeof(blob_attr)))) return -ENOMEM;
        buf->head = static_cast<blob_attr *>(buf->buf);
    }
    if (!add_at(buf, static_cast<blob_attr *>(buf->buf), id, 0)) return -ENOMEM;
    return 0;
}

void blob_buf_free(blob_buf *buf) {
    std::free(buf->buf);
    buf->buf = nullptr;
    buf->head = nullptr;
    buf->buflen = 0;
}

// Appends behind the innermost open container, which is what head points to. With 4-byte headers
// and padding, a 5-byte payload makes an attribute of 9 bytes, padded to 12, and an empty head
// goes from 4 to 16. The result is valid until the buffer next grows.
blob_attr *blob_new(blob_buf *buf, int id, int payload) {
    if (!buf->head || payload < 0) return nullptr;
    blob_attr *attr = add_at(buf, blob_next(buf->head), id, payload);
    if (!attr) return nullptr;
    set_raw_len(buf->head, blob_pad_len(buf->head) + blob_pad_len(attr));
    return attr;
}

blob_attr *blob_put(blob_buf *buf, int id, const void *ptr, unsigned int len) {
    // A len beyond the int range turns negative and is refused by blob_new.
    blob_attr *attr = blob_new(buf, id, static_cast<int>(len));
    if (attr && len) std::memcpy(blob_data(attr), ptr, len);
    return attr;
}

void *blob_nest_start(blob_buf *buf, int id) {
    if (!buf->head) return nullptr;
    const uintptr_t offset = to_offset(buf, buf->head);
    blob_attr *attr = blob_new(buf, id, 0);
    if (!attr) return nullptr;
    // From here on new attributes go into the nest. The outer length counts only the nest's header
    // until blob_nest_end, which gets the outer position back from the returned cookie.
    buf->head = attr;
    return reinterpret_cast<void *>(offset);
}

void blob_nest_end(blob_buf *buf, void *cookie) {
    if (!cookie || !buf->head) return;
    blob_attr *outer = from_offset(buf, reinterpret_cast<uintptr_t>(cookie));
    // Adds the body to the header already counted: an outer of 8 with a 12-byte body becomes 20.
    // Nests must end in reverse order of their start, because head is taken to be the one being
    // closed.
    set_raw_len(outer, blob_pad_len(outer) + blob_len(buf->head));
    buf->head = outer;
}

bool blobmsg_check_attr(const blob_attr *attr, bool name) {
    return attr && check_one(attr, name, 0);
}

// Fills tb with pointers into data, not copies, so data must outlive them. A field of the wrong
// type leaves its slot null without an error. On -1 some slots may already be filled.
int blobmsg_parse(const blobmsg_policy *policy, int policy_len, blob_attr **tb, void *data,
                  unsigned int len) {
    if (policy_len > 0) std::memset(tb, 0, static_cast<size_t>(policy_len) * sizeof(*tb));
    if (!data) return -1;
    size_t rem = len;
    blob_attr *attr;
    __blob_for_each_attr(attr, data, rem) {
        if (!blob_is_extended(attr) || !blobmsg_check_attr(attr, false)) return -1;
        const char *name = blobmsg_name(attr);
        for (int i = 0; i < policy_len; ++i) {
            // A filled slot is skipped, so the first of several fields with the same name and a
            // fitting type wins.
            if (!policy[i].name || tb[i]) continue;
            if (policy[i].type != BLOBMSG_TYPE_UNSPEC && blobmsg_type(attr) != static_cast<int>(policy[i].type))
                continue;
            if (std::strcmp(policy[i].name, name) != 0) continue;
            tb[i] = attr;
        }
    }
    // Bytes left over that form no whole attribute make the message invalid.
    return rem == 0 ? 0 : -1;
}

// name and data must not point into buf, because blob_new may move it before they are copied. Null
// data with a length reserves the space without filling it.
int blobmsg_add_field(blob_buf *buf, int type, const char *name, const void *data, unsigned int len) {
    if (!name) name = "";
    const size_t namelen = std::strlen(name);
    if (namelen > 0xffff) return -1;
    const int hdrlen = blobmsg_hdrlen(static_cast<unsigned>(namelen));
    blob_attr *attr = blob_new(buf, type, hdrlen + static_cast<int>(len));
    if (!attr) return -1;
    attr->id_len |= zq_be32(BLOB_ATTR_EXTENDED);
    auto *hdr = static_cast<blobmsg_hdr *>(blob_data(attr));
    hdr->namelen = zq_be16(static_cast<uint16_t>(namelen));
    // The extra byte is the NUL that check_one looks for.
    std::memcpy(hdr->name, name, namelen + 1);
    if (len && data) std::memcpy(blobmsg_data(attr), data, len);
    return 0;
}

void *blobmsg_open_nested(blob_buf *buf, const char *name, bool array) {
    if (!buf->head) return nullptr;
    if (!name) name = "";
    const uintptr_t offset = to_offset(buf, buf->head);
    // The new attribute will start this far into the outer one. It is found this way because
    // blobmsg_add_field gives no pointer and may move the buffer.
    const size_t before = blob_pad_len(buf->head);
    if (blobmsg_add_field(buf, array ? BLOBMSG_TYPE_ARRAY : BLOBMSG_TYPE_TABLE, name, nullptr, 0) != 0)
        return nullptr;
    blob_attr *outer = from_offset(buf, offset);
    blob_attr *inner = reinterpret_cast<blob_attr *>(reinterpret_cast<char *>(outer) + before);
    // The outer length counts the new header now and its body when the nest ends.
    set_raw_len(outer, blob_pad_len(outer) - blob_len(inner));
    buf->head = inner;
    return reinterpret_cast<void *>(offset);
}

}  // extern "C"
