/* The 1905.1 host library as the module sees it: data model, configuration, timers,
 * sockets, lists, trace levels, senders, notices and AES helpers. On the router the host
 * daemon provides these symbols; on the bench platform/host does. */
#ifndef ZQHOST_I5_HOST_H
#define ZQHOST_I5_HOST_H

#include <stdint.h>
#include "zqmap/map_stack.h"
#include "zqmap/i5_vendor_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define I5_PROCESS_NAME_LEN 32
extern char g_map_process_name[I5_PROCESS_NAME_LEN];

/* ---- configuration ---- */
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

#ifdef __cplusplus
}
#endif

#endif
