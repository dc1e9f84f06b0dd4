# MIPS32 little-endian (a router's CPU): Debian's mipsel-linux-gnu cross compiler. See debian.cmake.
set(ZQMAP_CROSS_TRIPLET mipsel-linux-gnu)
set(ZQMAP_CROSS_PROCESSOR mipsel)
set(ZQMAP_CROSS_QEMU_ARCH mipsel)
# 64-bit file offsets, as a router's C library has them (musl's are always 64-bit).
set(ZQMAP_CROSS_FLAGS -D_FILE_OFFSET_BITS=64)
include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
