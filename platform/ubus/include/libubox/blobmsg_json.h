/* blobmsg to and from JSON (libubox blobmsg_json, over json-c). */
#ifndef ZQ_LIBUBOX_BLOBMSG_JSON_H
#define ZQ_LIBUBOX_BLOBMSG_JSON_H

#include "blobmsg.h"

#ifdef __cplusplus
extern "C" {
#endif

struct json_object;

bool blobmsg_add_object(struct blob_buf *b, struct json_object *obj);
bool blobmsg_add_json_element(struct blob_buf *b, const char *name, struct json_object *obj);
/* Adds the members of a JSON object text; false for any other text. */
bool blobmsg_add_json_from_string(struct blob_buf *b, const char *str);

/* A new text (free it with free()); list: attr is a container whose members are printed
 * as an object (or array), else one named value. indent < 0: compact. */
char *blobmsg_format_json_indent(struct blob_attr *attr, bool list, int indent);
static inline char *blobmsg_format_json(struct blob_attr *attr, bool list) {
    return blobmsg_format_json_indent(attr, list, -1);
}

#ifdef __cplusplus
}
#endif

#endif
