# MIPS32 little-endian (a router's CPU): Debian's mipsel-linux-gnu cross compiler. See debian.cmake.
set(ZQMAP_CROSS_TRIPLET mipsel-linux-gnu)
set(ZQMAP_CROSS_PROCESSOR mipsel)
set(ZQMAP_CROSS_QEMU_ARCH mipsel)
include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
