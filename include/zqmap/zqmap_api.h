/* Visibility of the module's face: everything else in libzqmap.so is hidden. */
#ifndef ZQMAP_API_H
#define ZQMAP_API_H

#define ZQMAP_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define ZQMAP_BEGIN_DECLS extern "C" {
#define ZQMAP_END_DECLS }
#else
#define ZQMAP_BEGIN_DECLS
#define ZQMAP_END_DECLS
#endif

#endif
