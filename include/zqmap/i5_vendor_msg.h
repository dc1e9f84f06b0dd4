/* The host's record of a vendor-specific message, received or to be sent. */
#ifndef ZQMAP_I5_VENDOR_MSG_H
#define ZQMAP_I5_VENDOR_MSG_H

#include <stdint.h>

typedef struct i5_vendor_msg {
    uint8_t peer_al_mac[6];   /* sender on receipt, destination when sending */
    char ifname[16];          /* interface of arrival; zero when sending */
    uint8_t reserved[2];
    uint8_t *data;            /* vendor data, from the protocol byte */
    uint32_t len;
} i5_vendor_msg_t;

#endif
