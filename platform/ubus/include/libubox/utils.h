/* The few helpers of libubox's utils.h that the module uses. */
#ifndef ZQ_LIBUBOX_UTILS_H
#define ZQ_LIBUBOX_UTILS_H

#ifndef ARRAY_SIZE
#define ARRAY_SIZE(arr) (sizeof(arr) / sizeof((arr)[0]))
#endif

#endif
