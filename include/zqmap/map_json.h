/* Additions to cJSON offered to the host. */
#ifndef ZQMAP_MAP_JSON_H
#define ZQMAP_MAP_JSON_H

#include <stdint.h>
#include "zqmap_api.h"

ZQMAP_BEGIN_DECLS

struct cJSON;

ZQMAP_API void cJSON_Init(void);
ZQMAP_API void cJsonFree(void *pointer);
/* 0 false, 1 true, 2 null, 3 number, 4 string, 5 array, 6 object */
ZQMAP_API int cJSON_GetJsonObjType(const struct cJSON *item);
ZQMAP_API const char *cJSON_GetJsonObjString(struct cJSON *item);
ZQMAP_API struct cJSON *cJSON_CreateInt8Array(const int8_t *values, int count);

ZQMAP_END_DECLS

#endif
