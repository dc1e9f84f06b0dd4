// The association request cache inside the module: what the steering code and the
// store read, and the element walk.
#pragma once

#include <cstdint>

#include "zqmap/map_sta.h"

map_asso_req_t *map_asso_req_find(const uint8_t *sta_mac, const uint8_t *bssid);
void map_asso_req_new(uint8_t *frame, uint32_t len, const uint8_t *sta_mac, const uint8_t *bssid);
void map_asso_req_update(uint8_t *frame, uint32_t len, map_asso_req_t *entry, const uint8_t *bssid);
void map_asso_req_free(map_asso_req_t *entry);
void map_asso_req_free_last(void);
// The entry first on a walk from the head: the oldest, since the host's list appends.
void map_asso_req_free_oldest(void);
// 0 with *out set from the first Extended Capabilities element of length 3 or more;
// -1 (out unchanged) when there is none or an element runs past the end.
int map_asso_req_get_btm_cap(const uint8_t *body, uint32_t len, uint8_t *out);
// Rewrites the store with the record; 0, or -1 when the store is left as it was.
int update_client_cap_database(const map_client_cap_t *rec);
// Forgets the entries without freeing them: the head as a fresh start finds it.
void map_asso_req_clear_head(void);
