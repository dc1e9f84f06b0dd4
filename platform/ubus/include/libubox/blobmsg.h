/* Named, typed attributes over blob buffers (libubox blobmsg): the message form of ubus.
 * Written for the bench from the library's documented behaviour. */
#ifndef ZQ_LIBUBOX_BLOBMSG_H
#define ZQ_LIBUBOX_BLOBMSG_H

#include <stdarg.h>

#include "blob.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BLOBMSG_ALIGN 2
/* Rounds up to the next multiple of 4: a length of 5 gives (5 + 3) & ~3 = 8, while 8 stays 8. */
#define BLOBMSG_PADDING(len) (((len) + (1 << BLOBMSG_ALIGN) - 1) & ~((1 << BLOBMSG_ALIGN) - 1))

/* These numbers travel in the 7-bit id of each attribute, where blobmsg_type reads them back, so
   reordering them changes the wire format. BOOL is another name for INT8 (7), so a reader cannot
   tell the two apart. */
enum blobmsg_type {
    BLOBMSG_TYPE_UNSPEC,
    BLOBMSG_TYPE_ARRAY,
    BLOBMSG_TYPE_TABLE,
    BLOBMSG_TYPE_STRING,
    BLOBMSG_TYPE_INT64,
    BLOBMSG_TYPE_INT32,
    BLOBMSG_TYPE_INT16,
    BLOBMSG_TYPE_INT8,
    BLOBMSG_TYPE_DOUBLE,
    __BLOBMSG_TYPE_LAST,
    BLOBMSG_TYPE_LAST = __BLOBMSG_TYPE_LAST - 1,
    BLOBMSG_TYPE_BOOL = BLOBMSG_TYPE_INT8,
};

/* Stands at the start of an extended attribute's payload, ahead of the value. namelen is
   big-endian and leaves out the name's closing NUL. */
struct blobmsg_hdr {
    uint16_t namelen;
    uint8_t name[];
};

struct blobmsg_policy {
    const char *name;
    enum blobmsg_type type;
};

/* Counts the length word, the name and its NUL, then pads so that the value starts on a 4-byte
   boundary: a 4-letter name takes 2 + 4 + 1 = 7, padded to 8. */
static inline int blobmsg_hdrlen(unsigned int namelen) {
    return BLOBMSG_PADDING(sizeof(struct blobmsg_hdr) + namelen + 1);
}
static inline int blobmsg_type(const struct blob_attr *attr) { return (int)blob_id(attr); }
/* Reads the payload as a name header without looking at the extended flag, so the attribute must
   be one that carries a name. */
static inline const char *blobmsg_name(const struct blob_attr *attr) {
    const struct blobmsg_hdr *hdr = (const struct blobmsg_hdr *)blob_data(attr);
    return (const char *)hdr->name;
}
static inline unsigned int blobmsg_namelen(const struct blobmsg_hdr *hdr) {
    return zq_be16(hdr->namelen);
}
/* Without the extended flag there is no name header, and the value starts right at the payload. */
static inline void *blobmsg_data(const struct blob_attr *attr) {
    char *data = (char *)blob_data(attr);
    if (blob_is_extended(attr))
        data += blobmsg_hdrlen(blobmsg_namelen((const struct blobmsg_hdr *)data));
    return data;
}
/* For an INT32 named "port" the payload is 12 bytes and the header 8, leaving 4. The subtraction
   is unsigned, so the name header must lie within the payload or the result wraps to a huge
   length. */
static inline size_t blobmsg_data_len(const struct blob_attr *attr) {
    return blob_len(attr) - (size_t)((char *)blobmsg_data(attr) - (char *)blob_data(attr));
}
static inline size_t blobmsg_len(const struct blob_attr *attr) { return blobmsg_data_len(attr); }

/* Whether the attribute is well formed (and carries a name when name is true). */
bool blobmsg_check_attr(const struct blob_attr *attr, bool name);

/* tb[i] = the first attribute named policy[i].name whose type matches (any type for
 * BLOBMSG_TYPE_UNSPEC), else NULL. 0, or -1 for a malformed attribute. */
int blobmsg_parse(const struct blobmsg_policy *policy, int policy_len, struct blob_attr **tb,
                  void *data, unsigned int len);

int blobmsg_add_field(struct blob_buf *buf, int type, const char *name, const void *data,
                      unsigned int len);

static inline int blobmsg_add_u8(struct blob_buf *buf, const char *name, uint8_t val) {
    return blobmsg_add_field(buf, BLOBMSG_TYPE_INT8, name, &val, 1);
}
/* Multi-byte integers are stored big-endian, so the value is swapped into a local first and the
   getters swap it back. */
static inline int blobmsg_add_u16(struct blob_buf *buf, const char *name, uint16_t val) {
    uint16_t be = zq_be16(val);
    return blobmsg_add_field(buf, BLOBMSG_TYPE_INT16, name, &be, 2);
}
static inline int blobmsg_add_u32(struct blob_buf *buf, const char *name, uint32_t val) {
    uint32_t be = zq_be32(val);
    return blobmsg_add_field(buf, BLOBMSG_TYPE_INT32, name, &be, 4);
}
static inline int blobmsg_add_u64(struct blob_buf *buf, const char *name, uint64_t val) {
    uint64_t be = zq_be64(val);
    return blobmsg_add_field(buf, BLOBMSG_TYPE_INT64, name, &be, 8);
}
static inline int blobmsg_add_double(struct blob_buf *buf, const char *name, double val) {
    uint64_t bits;
    memcpy(&bits, &val, sizeof bits);
    return blobmsg_add_u64(buf, name, bits) == 0 ? 0 : -1;
}
/* The closing NUL is stored with the text, so "up" takes 3 bytes and blobmsg_get_string can hand
   out the stored bytes as a C string. A null string is not allowed, as strlen reads it. */
static inline int blobmsg_add_string(struct blob_buf *buf, const char *name, const char *string) {
    return blobmsg_add_field(buf, BLOBMSG_TYPE_STRING, name, string, (unsigned int)strlen(string) + 1);
}

/* Each open returns a cookie that the matching close takes; close inner before outer. */
void *blobmsg_open_nested(struct blob_buf *buf, const char *name, bool array);
static inline void *blobmsg_open_table(struct blob_buf *buf, const char *name) {
    return blobmsg_open_nested(buf, name, false);
}
static inline void *blobmsg_open_array(struct blob_buf *buf, const char *name) {
    return blobmsg_open_nested(buf, name, true);
}
/* Tables and arrays differ only in how they are opened; closing either one is the same
   blob_nest_end. */
static inline void blobmsg_close_table(struct blob_buf *buf, void *cookie) { blob_nest_end(buf, cookie); }
static inline void blobmsg_close_array(struct blob_buf *buf, void *cookie) { blob_nest_end(buf, cookie); }

/* The numeric getters check neither type nor length and do not accept NULL. An entry that
   blobmsg_parse left NULL must be tested before it gets here. */
static inline uint8_t blobmsg_get_u8(const struct blob_attr *attr) {
    return *(const uint8_t *)blobmsg_data(attr);
}
static inline bool blobmsg_get_bool(const struct blob_attr *attr) { return blobmsg_get_u8(attr) != 0; }
static inline uint16_t blobmsg_get_u16(const struct blob_attr *attr) {
    uint16_t v;
    memcpy(&v, blobmsg_data(attr), sizeof v);
    return zq_be16(v);
}
static inline uint32_t blobmsg_get_u32(const struct blob_attr *attr) {
    uint32_t v;
    memcpy(&v, blobmsg_data(attr), sizeof v);
    return zq_be32(v);
}
/* Values are aligned to 4 bytes only, so an 8-byte load through a cast pointer could be
   misaligned; memcpy avoids that. */
static inline uint64_t blobmsg_get_u64(const struct blob_attr *attr) {
    uint64_t v;
    memcpy(&v, blobmsg_data(attr), sizeof v);
    return zq_be64(v);
}
/* Takes the 64 bits in host order and copies them into the double, which keeps the bit pattern
   where a cast would convert the number. */
static inline double blobmsg_get_double(const struct blob_attr *attr) {
    uint64_t bits = blobmsg_get_u64(attr);
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}
/* Passes NULL through, so an absent optional argument needs no test before the call. The result
   points into the message itself and lasts only as long as its buffer. */
static inline char *blobmsg_get_string(const struct blob_attr *attr) {
    return attr ? (char *)blobmsg_data(attr) : NULL;
}

/* Walks the members of a table or array, starting after the container's own name header. A NULL
   attr gives rem = 0 and no rounds, and the walk ends at the first member that does not fit in
   what is left. rem is reduced before pos moves, because the length is read from the current
   member. */
#define blobmsg_for_each_attr(pos, attr, rem)                                                  \
    for (rem = (attr) ? blobmsg_data_len(attr) : 0,                                            \
        pos = (struct blob_attr *)((attr) ? blobmsg_data(attr) : NULL);                        \
         zq_blob_attr_fits(pos, rem); rem -= blob_pad_len(pos), pos = blob_next(pos))

#ifdef __cplusplus
}
#endif

#endif
