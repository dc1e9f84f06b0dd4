/* Client association control: stations blocked on an interface for a validity period. */
#ifndef ZQMAP_BLANKET_BLOCK_H
#define ZQMAP_BLANKET_BLOCK_H

#include <stdint.h>
#include "zqmap_api.h"

ZQMAP_BEGIN_DECLS

struct ieee1905_client_assoc_ctrl_req;

/* At most this many stations are blocked at a time. */
#define BLANKET_BLOCK_POOL_NUM 16
/* The ACL image handed to the platform: 32 slots of 6 bytes. */
#define BLANKET_ACL_LEN 192

/* Applies a block (association control 0) or an unblock request to the named interface;
 * refusals are logged, the result is 0. */
ZQMAP_API int blanket_block_unblock_sta(const char *ifname,
                                        struct ieee1905_client_assoc_ctrl_req *request);

ZQMAP_END_DECLS

#endif
