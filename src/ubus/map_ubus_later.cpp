// Methods whose work arrives with later parts of the module: until then the bus answers
// "not supported" and no reply is made up.
#include "ubus/map_ubus.h"

#define MAP_UBUS_NOT_YET(name)                       \
    MAP_UBUS_HANDLER(name) {                         \
        (void)ctx, (void)obj, (void)req, (void)method, (void)msg; \
        return UBUS_STATUS_NOT_SUPPORTED;           \
    }

MAP_UBUS_NOT_YET(map_show)
MAP_UBUS_NOT_YET(map_send_1905_message)
MAP_UBUS_NOT_YET(map_send_renew_message)
MAP_UBUS_NOT_YET(map_send_frame2client)
MAP_UBUS_NOT_YET(map_bridge_listener)
MAP_UBUS_NOT_YET(map_wps_listener)
MAP_UBUS_NOT_YET(map_meshd_handle)
