# A cross build with Debian's cross compiler for ZQMAP_CROSS_TRIPLET (set by the target's file
# beside this one, e.g. mipsel.cmake), against the target's libraries in the staging folder
# ZQMAP_SYSROOT: a folder laid out like the target's root (usr/include, usr/lib/<triplet> or
# usr/lib, with their pkg-config files), such as scripts/cross.sh unpacks into build-ARCH/sysroot
# or a firmware's staging directory. The folder is a find root: find_library, find_path,
# find_package and pkg-config look there (and in the compiler's own C library), never in this
# machine's /usr. Tests run under qemu-user (CMAKE_CROSSCOMPILING_EMULATOR).
#
#   cmake -S . -B build-mipsel -DCMAKE_TOOLCHAIN_FILE=cmake/cross/mipsel.cmake -DZQMAP_SYSROOT=<staging>
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ZQMAP_CROSS_PROCESSOR})
set(CMAKE_C_COMPILER ${ZQMAP_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ZQMAP_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${ZQMAP_CROSS_TRIPLET})
set(CMAKE_C_FLAGS_INIT "${ZQMAP_CROSS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ZQMAP_CROSS_FLAGS}")

# The configure's try_compile projects read this file again without the cache: the staging
# folder goes to them (and to the OpenWrt sub-builds) through the environment.
if(NOT ZQMAP_SYSROOT AND DEFINED ENV{ZQMAP_SYSROOT})
  set(ZQMAP_SYSROOT "$ENV{ZQMAP_SYSROOT}")
endif()
if(ZQMAP_SYSROOT)
  get_filename_component(ZQMAP_SYSROOT "${ZQMAP_SYSROOT}" ABSOLUTE)
  set(ENV{ZQMAP_SYSROOT} "${ZQMAP_SYSROOT}")
  list(APPEND CMAKE_FIND_ROOT_PATH "${ZQMAP_SYSROOT}")
  set(_zq_s "${ZQMAP_SYSROOT}")
  set(_zq_t "${ZQMAP_CROSS_TRIPLET}")
  set(ENV{PKG_CONFIG_LIBDIR}
    "${_zq_s}/usr/lib/${_zq_t}/pkgconfig:${_zq_s}/usr/lib/pkgconfig:${_zq_s}/usr/share/pkgconfig")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "${_zq_s}")
  unset(ENV{PKG_CONFIG_PATH})
  # Debian's multiarch headers (OpenSSL's configuration.h) and the libraries' own dependencies.
  foreach(_lang C CXX)
    set(CMAKE_${_lang}_STANDARD_INCLUDE_DIRECTORIES "${_zq_s}/usr/include/${_zq_t}")
  endforeach()
  set(_zq_rpl "-Wl,-rpath-link,${_zq_s}/usr/lib/${_zq_t}:${_zq_s}/lib/${_zq_t}:${_zq_s}/usr/lib:${_zq_s}/lib")
  set(CMAKE_EXE_LINKER_FLAGS_INIT "${_zq_rpl}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_zq_rpl}")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_zq_rpl}")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user runs the target's programs (the tests); -L is the cross compiler's C library.
find_program(ZQMAP_CROSS_QEMU NAMES qemu-${ZQMAP_CROSS_QEMU_ARCH}-static qemu-${ZQMAP_CROSS_QEMU_ARCH})
if(ZQMAP_CROSS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${ZQMAP_CROSS_QEMU};-L;/usr/${ZQMAP_CROSS_TRIPLET}")
endif()
