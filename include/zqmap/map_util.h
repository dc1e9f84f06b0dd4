/* Text, address and shell utilities. */
#ifndef ZQMAP_MAP_UTIL_H
#define ZQMAP_MAP_UTIL_H

#include <stdint.h>
#include "zqmap_api.h"

/* Converts MAC addresses, IPv4 addresses and raw bytes to text and back, splits text into tokens,
   captures shell command output and supplies random bytes. */
ZQMAP_BEGIN_DECLS

/* out: 18 bytes */
ZQMAP_API int mac_num_to_str(const uint8_t *mac, char *out, int dash);
ZQMAP_API int mac_str_to_num(const char *text, uint8_t *out);
ZQMAP_API int ip_str_to_int(const char *text, uint32_t *out);
/* out: 16 bytes */
ZQMAP_API int ip_int_to_str(uint32_t value, char *out);
ZQMAP_API int bytes2HexStr(const uint8_t *bytes, int count, char *out, int size);
ZQMAP_API int hexStr2Bytes(const char *text, uint8_t *out, int size);
ZQMAP_API extern const char *base64char;
/* out: 4 * ((length + 2) / 3) + 1 bytes */
ZQMAP_API char *base64_encode(const uint8_t *in, char *out, int length);
/* No output size is passed, so the caller must provide enough room: every four characters yield up
   to three bytes, so 8 characters need 6. */
ZQMAP_API int base64_decode(const char *text, uint8_t *out);
ZQMAP_API void hexdump(const void *data, int length, int with_text);
ZQMAP_API char *str_next_token(char *pos);
ZQMAP_API char *str_token_cpy(char *text, char *out, int size);
ZQMAP_API char *map_exe_and_res(const char *command, char *out, int size, int line);
ZQMAP_API int getfirm_info(const char *command, char *out, int size);
ZQMAP_API int zq_random(uint8_t *buffer, int length);

ZQMAP_END_DECLS

#endif
