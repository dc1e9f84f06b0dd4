/* The 1905.1 host library as the module sees it: data model, configuration, timers,
 * sockets, lists, trace levels, senders, notices and AES helpers. On the router the host
 * daemon provides these symbols; on the bench platform/host does. */
#ifndef ZQHOST_I5_HOST_H
#define ZQHOST_I5_HOST_H

#include <stdint.h>
#include "zqmap/map_stack.h"
#include "zqmap/i5_vendor_msg.h"
#include "zqmap/blanket.h"
#include "zqmap/map_list.h"

#ifdef __cplusplus
extern "C" {
#endif

#define I5_PROCESS_NAME_LEN 32
extern char g_map_process_name[I5_PROCESS_NAME_LEN];

#define I5_MAC_LEN 6
#define I5_IFNAME_LEN 16
#define I5_SSID_LEN 33
#define I5_DEVINFO_TEXT_LEN 65
#define I5_MEDIA_SPECIFIC_LEN 10

/* ---- lists ----
 * Every list item begins with two link words: the next item, then the item's owner.
 * A list head is such a pair too; its first word points to the first item. Items are
 * allocated with malloc; the list functions free them with free. */
typedef struct i5_ll_item {
    void *ll_next;
    void *ll_owner;
} i5_ll_item_t;

/* Appends item at the end of the list; 0, or -1 for a null head or item. */
int i5LlItemAdd(void *owner, void *head, void *item);
/* Unlinks item and frees it; 0, or -1 when item is not on the list. */
int i5LlItemFree(void *head, void *item);
/* Unlinks and frees every item. */
void i5DmGlistCleanup(void *head);
/* Changes whenever an item is added to or taken from any list of the host (the data
 * model's among them): a reader that sees the value it saw before sees the same lists.
 * Optional: a module must work with a host that does not have it. */
uint64_t i5LlGeneration(void);

/* ---- sockets ---- */
#define I5_SOCKET_TYPE_UBUS 3
#define I5_SOCKET_TYPE_NETLINK 4

typedef struct i5_socket i5_socket_t;
typedef void (*i5_socket_cb)(i5_socket_t *psock);

struct i5_socket {
    i5_ll_item_t ll;
    int sd;                       /* descriptor */
    int type;                     /* I5_SOCKET_TYPE_* */
    union {
        uint8_t bytes[16];        /* filled by the owner, e.g. a netlink address */
        uint32_t align;
    } addr;
    i5_socket_cb process;         /* called when sd is readable */
};

/* Watches sd in the host loop; the record, or null. */
i5_socket_t *i5SocketNew(int sd, int type, i5_socket_cb process);
/* Stops watching, closes the descriptor and frees the record; 0, or -1 for null. */
int i5SocketClose(i5_socket_t *psock);

/* ---- data model ---- */
#define I5_ROLE_CONTROLLER 0x01
#define I5_ROLE_AGENT 0x02

#define I5_BAND_2G 0x01
#define I5_BAND_5GL 0x02
#define I5_BAND_5GH 0x04
#define I5_BAND_6G 0x08

/* Media types of 1905.1: 0x00xx Ethernet, 0x01xx IEEE 802.11. */
#define I5_MEDIA_TYPE_ETH_100 0x0000
#define I5_MEDIA_TYPE_ETH_1000 0x0001
#define I5_MEDIA_TYPE_WIFI_N24 0x0103
#define I5_MEDIA_TYPE_WIFI_N5 0x0104
#define I5_MEDIA_TYPE_WIFI_AC 0x0105
#define I5_MEDIA_TYPE_WIFI_AX 0x0108

struct device_vndr_data;

typedef struct i5_dm_clients {
    i5_ll_item_t ll;
    uint8_t mac[I5_MAC_LEN];
} i5_dm_clients_t;

typedef struct i5_dm_bss {
    i5_ll_item_t ll;              /* owner: the interface */
    uint8_t BSSID[I5_MAC_LEN];
    char ssid[I5_SSID_LEN];
    char ifname[I5_IFNAME_LEN];
    uint32_t ClientsNum;
    i5_ll_item_t client_list;     /* i5_dm_clients_t */
} i5_dm_bss_t;

typedef struct i5_dm_interface {
    i5_ll_item_t ll;              /* owner: the device */
    uint8_t InterfaceId[I5_MAC_LEN];   /* MAC */
    char ifname[I5_IFNAME_LEN];
    uint16_t MediaType;
    uint8_t status;
    uint8_t mapFlags;
    uint8_t configured;
    uint8_t band;                 /* I5_BAND_* bits */
    uint8_t isBsta;               /* a backhaul station interface */
    uint8_t channel;
    uint16_t bandwidth;           /* bandwidth code 0..3 */
    uint8_t opclass;
    uint16_t chanspec;
    uint8_t MediaSpecificInfo[I5_MEDIA_SPECIFIC_LEN];
    uint32_t BSSNumberOfEntries;
    i5_ll_item_t bss_list;        /* i5_dm_bss_t */
} i5_dm_interface_t;

typedef struct i5_dm_legacy_neighbor {
    i5_ll_item_t ll;
    uint8_t LocalInterfaceId[I5_MAC_LEN];
    uint8_t NeighborInterfaceId[I5_MAC_LEN];
} i5_dm_legacy_neighbor_t;

typedef struct i5_dm_1905_neighbor {
    i5_ll_item_t ll;
    uint8_t LocalInterfaceId[I5_MAC_LEN];
    uint8_t Ieee1905Id[I5_MAC_LEN];
    uint8_t NeighborInterfaceId[I5_MAC_LEN];
    uint16_t macThroughPutCapacity;
    uint16_t linkAvailability;
    uint16_t phyRate;
    uint32_t txPacketErrors;
    uint32_t transmittedPackets;
    uint32_t receivedPackets;
    uint32_t rxPacketErrors;
    int8_t rcpi;
    long active_time;
    uint8_t *attached;            /* null, or a record whose first byte's bit 0 means attached */
    uint8_t attached_flags;       /* where the bench points attached */
} i5_dm_1905_neighbor_t;

typedef struct i5_dm_bridging_tuple {
    i5_ll_item_t ll;
    char ifname[I5_IFNAME_LEN];
    uint32_t forwardingInterfaceListNumEntries;
} i5_dm_bridging_tuple_t;

typedef struct i5_dm_device {
    i5_ll_item_t ll;              /* next device of i5_dm_network_topology */
    uint8_t DeviceId[I5_MAC_LEN]; /* AL MAC */
    uint8_t flags;                /* I5_ROLE_* bits */
    uint8_t autoConfigured;
    struct device_vndr_data *device_vndr_data;
    struct i5_dm_device *parent;
    i5_socket_t *psock;           /* the socket the device is reached through */
    uint32_t interfaceNumber;
    uint32_t legacyNeighborNumber;
    uint32_t neighbor1905Number;
    uint32_t bridgingTupleNumber;
    uint32_t client_num;          /* clients the host counts besides its BSS lists */
    i5_ll_item_t interface_list;       /* i5_dm_interface_t */
    i5_ll_item_t legacy_neighbor_list; /* i5_dm_legacy_neighbor_t: the wired clients */
    i5_ll_item_t neighbor1905_list;    /* i5_dm_1905_neighbor_t */
    i5_ll_item_t bridging_tuple_list;  /* i5_dm_bridging_tuple_t */
    /* device information, written on the controller from an agent's search */
    uint32_t manufacturer_type;
    char hardware_version[I5_DEVINFO_TEXT_LEN];
    char software_version[I5_DEVINFO_TEXT_LEN];
    char device_type[I5_DEVINFO_TEXT_LEN];
} i5_dm_device_t;

typedef struct i5_dm_network_topology {
    i5_ll_item_t device_list;     /* i5_dm_device_t, the own device first */
    uint32_t DevicesNumber;
} i5_dm_network_topology_t;

/* The root of the device list. */
extern i5_dm_network_topology_t i5_dm_network_topology;

i5_dm_device_t *i5DmGetSelfDevice(void);
i5_dm_device_t *i5DmFindController(void);
i5_dm_device_t *i5DmDeviceFind(const uint8_t *al_mac);
i5_dm_interface_t *i5DmInterfaceFind(const i5_dm_device_t *device, const uint8_t *mac);
/* Compares the first len bytes of the name; len 0 matches nothing. */
i5_dm_interface_t *i5DmFindInterfaceFromIfname(const i5_dm_device_t *device, const char *ifname,
                                               int len);
i5_dm_interface_t *i5DmFindbStaInterfaceFromBand(const i5_dm_device_t *device, uint8_t band);
i5_dm_bss_t *i5DmFindBSSFromDevice(const i5_dm_device_t *device, const uint8_t *bssid);
i5_dm_bss_t *i5DmFindBSSFromInterface(const i5_dm_interface_t *interface, const uint8_t *bssid);
i5_dm_1905_neighbor_t *i5Dm1905NeighborFindByLocalInterfaceId(const i5_dm_device_t *device,
                                                             const uint8_t *mac);
int i5DmDeviceIsSelf(const uint8_t *al_mac);
int i5DmIsInterfaceWireless(uint16_t media_type);
/* Removes the device, after the host's removal hook has seen it; 0, or -1 when unknown. */
int i5DmDeviceDelete(const uint8_t *al_mac);

/* ---- configuration ---- */
typedef struct i5_config {
    uint32_t flags;               /* I5_ROLE_* bits */
    uint32_t running;             /* 0 stops the mesh */
    uint16_t last_message_identifier;
} i5_config_t;

extern i5_config_t i5_config;
i5_config_t *ieee1905_get_i5_config(void);
uint8_t *ieee1905_get_al_mac(void);
int ieee1905_init(int argc, char **argv, ieee1905_msglevel_t *list, ieee1905_config_t *block);

/* ---- trace levels of the host's 22 modules ---- */
#define I5_TRACE_MODULE_NUM 22
void i5TraceSet(int module, int level, int a, int b);
int i5TraceGet(int module);

/* ---- timers: one-shot; the owner frees a handle, also a fired one ---- */
typedef struct i5_timer i5_timer_t;
typedef void (*i5_timer_cb)(void *arg);
i5_timer_t *i5TimerNew(int ms, i5_timer_cb cb, void *arg);
void i5TimerFree(i5_timer_t *timer);

/* ---- records the host hands to the module and gets back ---- */

/* Backhaul steering request; malloc'd by the host, freed by its new owner. */
typedef struct ieee1905_bh_steer_req {
    uint8_t neighbor_al_mac[I5_MAC_LEN];  /* 0 */
    uint8_t bsta_mac[I5_MAC_LEN];         /* 6 */
    uint8_t trgt_bssid[I5_MAC_LEN];       /* 12 */
    uint8_t opclass;                      /* 18 */
    uint8_t channel;                      /* 19 */
    uint8_t result;                       /* 20 */
    uint8_t reserved[3];
} ieee1905_bh_steer_req_t;

/* Client association control request. */
typedef struct ieee1905_client_assoc_ctrl_req {
    uint8_t bssid[I5_MAC_LEN];            /* 0 */
    uint8_t assoc_control;                /* 6: 0 block, else unblock */
    uint8_t reserved0;
    uint16_t validity_period;             /* 8: seconds */
    uint8_t reserved1[2];
    dlist_head sta_list;                  /* 12 on the router: nodes {next, prev, mac[6]} */
} ieee1905_client_assoc_ctrl_req_t;

/* Channel of an interface as the host reports it. */
typedef struct ieee1905_chan_info {
    uint16_t bandwidth;                   /* bandwidth code in the low byte */
    uint8_t channel;
    uint8_t reserved;
} ieee1905_chan_info_t;

/* ---- senders: 0 means sent ---- */
int ieee1905_send_vendor_specific_msg(i5_vendor_msg_t *msg);
/* Through the named interface, or interfaces of the host's choice when ifname is null. */
int ieee1905_send_pre_cfg_vendor_specific_msg(i5_vendor_msg_t *msg, const char *ifname);
int ieee1905_send_beacon_report(map_bcn_report_ctx_t *ctx);
int ieee1905_send_btm_report(map_btm_report_ctx_t *ctx);
int ieee1905_send_bh_steering_repsonse(ieee1905_bh_steer_req_t *req);
int ieee1905_send_steering_completed_message(map_steer_req_t *req);
int i5MessageChannelPreferenceReportSendUnsolicited(i5_socket_t *psock, const uint8_t *dst_al_mac,
                                                    const uint8_t *data, uint16_t len);
int i5MessageClientCapabilityQuerySend(i5_socket_t *psock, const uint8_t *dst_al_mac,
                                       const uint8_t *bssid, const uint8_t *sta_mac);
int i5MessageHigherLayerDataMessageSend(i5_socket_t *psock, const uint8_t *dst_al_mac,
                                        int8_t protocol, const uint8_t *payload, uint32_t len);
int i5MessageRawTopologyQuerySend(i5_socket_t *psock, const uint8_t *dst_al_mac, int a, int b);

/* ---- notices ---- */
int ieee1905_sta_assoc_disassoc(const uint8_t *bssid, const uint8_t *sta_mac, int assoc, int a,
                                int b, const uint8_t *body, uint32_t len, int c);
int ieee1905_bSTA_associated_to_backhaul_ap(const uint8_t *if_mac, const char *ifname, int a,
                                            int b);
int ieee1905_bSTA_disassociated_from_backhaul_ap(const uint8_t *if_mac);
void ieee1905_set_message_start(int start);
int ieee1905_add_private_ava_client(const uint8_t *mac);
int ieee1905_clear_all_private_ava_client(void);
int i5InterfaceSnifferSet(const char *ifname, const uint8_t *mac);
void i5InterfaceSnifferClean(void);
void i5SocketDumpSockets(void);
void i5GlueShowConfigPrivateWhiteClientList(void);
void i5GlueShowPrivateBackhaulInterfaceList(void);

/* ---- AES ----
 * The round-key buffer holds at least 60 words. Key setup returns the number of rounds
 * (10, 12, 14), or 0 for a bad key length. The CBC helpers take the key length in bytes
 * (16, 24, 32); padding 1 is PKCS#7, 0 none (the length must then be a multiple of 16).
 * Encryption writes up to len + 16 bytes and returns the ciphertext length; decryption
 * returns the plaintext length. Both return -1 on error. The IV is not changed. */
#define I5_AES_PAD_NONE 0
#define I5_AES_PAD_PKCS7 1
int rijndaelKeySetupEnc(uint32_t rk[], const void *cipher_key, int key_bits);
int rijndaelKeySetupDec(uint32_t rk[], const void *cipher_key, int key_bits);
int aes_cbc_encrypt_pad(const uint32_t *rk, int key_len, const void *iv, int len, const void *in,
                        void *out, int padding);
int aes_cbc_decrypt_pad(const uint32_t *rk, int key_len, const void *iv, int len, const void *in,
                        void *out, int padding);

#ifdef __cplusplus
}
#endif

#endif
