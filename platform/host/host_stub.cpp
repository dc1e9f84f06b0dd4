/*
 * Supplies the process name and do-nothing host calls: init reports 0, trace levels read 0, no
 * timer is made.
 */
#include "i5_host.h"

char g_map_process_name[I5_PROCESS_NAME_LEN] = "zqmap-host";

int ieee1905_init(int, char **, ieee1905_msglevel_t *, ieee1905_config_t *) { return 0; }
void i5TraceSet(int, int, int, int) {}
int i5TraceGet(int) { return 0; }
i5_timer_t *i5TimerNew(int, i5_timer_cb, void *) { return nullptr; }
void i5TimerFree(i5_timer_t *) {}
