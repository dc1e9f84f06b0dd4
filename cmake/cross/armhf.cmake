# 32-bit ARM, hard float: Debian's arm-linux-gnueabihf cross compiler. See debian.cmake.
set(ZQMAP_CROSS_TRIPLET arm-linux-gnueabihf)
set(ZQMAP_CROSS_PROCESSOR arm)
set(ZQMAP_CROSS_QEMU_ARCH arm)
# 64-bit file offsets, as a router's C library has them (musl's are always 64-bit).
set(ZQMAP_CROSS_FLAGS -D_FILE_OFFSET_BITS=64)
include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
