/* Binary attribute buffers as libubox defines them: each attribute a 32-bit big-endian
 * word (extended flag, 7-bit id, 24-bit length including the word) and its payload,
 * padded to 4 bytes. Written for the bench from the library's documented behaviour. */
#ifndef ZQ_LIBUBOX_BLOB_H
#define ZQ_LIBUBOX_BLOB_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "utils.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BLOB_COOKIE 0x01234567

enum {
    BLOB_ATTR_UNSPEC,
    BLOB_ATTR_NESTED,
    BLOB_ATTR_BINARY,
    BLOB_ATTR_STRING,
    BLOB_ATTR_INT8,
    BLOB_ATTR_INT16,
    BLOB_ATTR_INT32,
    BLOB_ATTR_INT64,
    BLOB_ATTR_DOUBLE,
    BLOB_ATTR_LAST
};

#define BLOB_ATTR_ID_MASK 0x7f000000
#define BLOB_ATTR_ID_SHIFT 24
#define BLOB_ATTR_LEN_MASK 0x00ffffff
#define BLOB_ATTR_ALIGN 4
#define BLOB_ATTR_EXTENDED 0x80000000

struct blob_attr {
    uint32_t id_len;
    char data[];
};

struct blob_buf {
    struct blob_attr *head;
    bool (*grow)(struct blob_buf *buf, int minlen);
    int buflen;
    void *buf;
};

/* Host to big-endian and back (the same swap both ways). */
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
static inline uint16_t zq_be16(uint16_t v) { return v; }
static inline uint32_t zq_be32(uint32_t v) { return v; }
static inline uint64_t zq_be64(uint64_t v) { return v; }
#else
static inline uint16_t zq_be16(uint16_t v) { return __builtin_bswap16(v); }
static inline uint32_t zq_be32(uint32_t v) { return __builtin_bswap32(v); }
static inline uint64_t zq_be64(uint64_t v) { return __builtin_bswap64(v); }
#endif

static inline void *blob_data(const struct blob_attr *attr) { return (void *)attr->data; }
static inline unsigned int blob_id(const struct blob_attr *attr) {
    return (zq_be32(attr->id_len) & BLOB_ATTR_ID_MASK) >> BLOB_ATTR_ID_SHIFT;
}
static inline bool blob_is_extended(const struct blob_attr *attr) {
    return (zq_be32(attr->id_len) & BLOB_ATTR_EXTENDED) != 0;
}
/* The whole attribute, header included. */
static inline size_t blob_raw_len(const struct blob_attr *attr) {
    return zq_be32(attr->id_len) & BLOB_ATTR_LEN_MASK;
}
/* The payload only. */
static inline size_t blob_len(const struct blob_attr *attr) {
    return blob_raw_len(attr) - sizeof(struct blob_attr);
}
static inline size_t blob_pad_len(const struct blob_attr *attr) {
    return (blob_raw_len(attr) + BLOB_ATTR_ALIGN - 1) & ~(size_t)(BLOB_ATTR_ALIGN - 1);
}
static inline struct blob_attr *blob_next(const struct blob_attr *attr) {
    return (struct blob_attr *)((char *)attr + blob_pad_len(attr));
}

/* 0, or a negative errno when no memory could be had. */
int blob_buf_init(struct blob_buf *buf, int id);
void blob_buf_free(struct blob_buf *buf);
struct blob_attr *blob_new(struct blob_buf *buf, int id, int payload);
struct blob_attr *blob_put(struct blob_buf *buf, int id, const void *ptr, unsigned int len);
void *blob_nest_start(struct blob_buf *buf, int id);
void blob_nest_end(struct blob_buf *buf, void *cookie);

/* Whether the attribute at pos lies whole within the rem bytes left. */
#define zq_blob_attr_fits(pos, rem)                                                           \
    ((rem) >= sizeof(struct blob_attr) && blob_pad_len(pos) <= (rem) &&                       \
     blob_pad_len(pos) >= sizeof(struct blob_attr))

#define __blob_for_each_attr(pos, attr, rem)                                                  \
    for (pos = (struct blob_attr *)(attr); zq_blob_attr_fits(pos, rem);                       \
         rem -= blob_pad_len(pos), pos = blob_next(pos))

#define blob_for_each_attr(pos, attr, rem)                                                    \
    for (rem = (attr) ? blob_len(attr) : 0, pos = (struct blob_attr *)((attr) ? blob_data(attr) : NULL); \
         zq_blob_attr_fits(pos, rem); rem -= blob_pad_len(pos), pos = blob_next(pos))

#ifdef __cplusplus
}
#endif

#endif
