# 32-bit ARM, hard float: Debian's arm-linux-gnueabihf cross compiler. See debian.cmake.
set(ZQMAP_CROSS_TRIPLET arm-linux-gnueabihf)
set(ZQMAP_CROSS_PROCESSOR arm)
set(ZQMAP_CROSS_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
