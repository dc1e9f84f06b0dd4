# 64-bit big-endian (s390x): Debian's s390x-linux-gnu cross compiler, for the byte order. See debian.cmake.
set(ZQMAP_CROSS_TRIPLET s390x-linux-gnu)
set(ZQMAP_CROSS_PROCESSOR s390x)
set(ZQMAP_CROSS_QEMU_ARCH s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian.cmake)
