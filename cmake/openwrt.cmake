# OpenWrt's libubox (blobmsg_json), libubus with ubusd and the ubus command, libuci with
# the uci command and its Lua binding. Installed ones are used when everything is found (a
# router build: the staging directory as a find root, see cmake/cross/debian.cmake; a cross
# build and the module-only build need only the libraries); otherwise the three are built at
# configure time from the sources in ZQMAP_OPENWRT_SRC into <build>/openwrt, with this build's
# compiler, flags and toolchain file (a cross build: for the target, its prefix a find root of
# the sub-builds as their CMAKE_STAGING_PREFIX).
#
# Gives the imported targets openwrt::ubox, openwrt::blobmsg_json, openwrt::ubus and
# openwrt::uci, and the paths ZQMAP_UBUSD_BIN, ZQMAP_UBUS_BIN, ZQMAP_UCI_BIN and
# ZQMAP_UCI_LUA (the Lua module uci.so).

set(_zq_src_default "")
if(DEFINED ENV{ZQMAP_OPENWRT_SRC})
  set(_zq_src_default "$ENV{ZQMAP_OPENWRT_SRC}")
elseif(EXISTS ${PROJECT_SOURCE_DIR}/../shared/third_party/openwrt)
  get_filename_component(_zq_src_default ${PROJECT_SOURCE_DIR}/../shared/third_party/openwrt ABSOLUTE)
endif()
# The folder named when neither a snapshot nor a clone is had.
get_filename_component(_zq_src_looked ${PROJECT_SOURCE_DIR}/../shared/third_party/openwrt ABSOLUTE)
set(ZQMAP_OPENWRT_SRC "${_zq_src_default}" CACHE PATH
  "Folder of the libubox, ubus and uci tarballs (empty: cloned from OpenWrt's git)")

# Upstream commits of the three (the tarballs are snapshots of these).
set(_zq_openwrt_libs libubox ubus uci)
set(_zq_commit_libubox 1aa36ee774c8db4d7a396903e0d2e1fb79ee8bf1)
set(_zq_commit_ubus 3cc98db1a422dcf560f2d6347fd410f17565a89d)
set(_zq_commit_uci 66127cd76c5d0bd46d5a90302cc6110f53a4e2f8)

find_path(ZQMAP_OPENWRT_INCLUDE NAMES libubus.h uci.h)
find_library(ZQMAP_LIBUBOX ubox)
find_library(ZQMAP_LIBBLOBMSG_JSON blobmsg_json)
find_library(ZQMAP_LIBUBUS ubus)
find_library(ZQMAP_LIBUCI uci)
find_program(ZQMAP_UBUSD_BIN ubusd)
find_program(ZQMAP_UBUS_BIN ubus)
find_program(ZQMAP_UCI_BIN uci)
find_file(ZQMAP_UCI_LUA uci.so PATH_SUFFIXES lib/lua lib/lua/5.1 lua/5.1)

# A cross build (a router's) and the module alone need the libraries only; the bench's
# programs run here.
set(_zq_needed ZQMAP_OPENWRT_INCLUDE ZQMAP_LIBUBOX ZQMAP_LIBBLOBMSG_JSON ZQMAP_LIBUBUS ZQMAP_LIBUCI)
if(NOT CMAKE_CROSSCOMPILING AND NOT ZQMAP_MODULE_ONLY)
  list(APPEND _zq_needed ZQMAP_UBUSD_BIN ZQMAP_UBUS_BIN ZQMAP_UCI_BIN ZQMAP_UCI_LUA)
endif()
set(_zq_need_build OFF)
foreach(_v IN LISTS _zq_needed)
  if(NOT ${_v})
    set(_zq_need_build ON)
  endif()
endforeach()

if(_zq_need_build)
  set(_zq_top ${CMAKE_BINARY_DIR}/openwrt)
  set(_zq_prefix ${_zq_top}/prefix)
  set(_zq_stamp ${_zq_prefix}/.built-${_zq_commit_libubox}-${_zq_commit_ubus}-${_zq_commit_uci})
  if(NOT EXISTS ${_zq_stamp})
    message(STATUS "Building libubox, ubus and uci into ${_zq_prefix}")
    file(REMOVE_RECURSE ${_zq_top})
    file(MAKE_DIRECTORY ${_zq_top}/src)
    foreach(_lib IN LISTS _zq_openwrt_libs)
      string(SUBSTRING ${_zq_commit_${_lib}} 0 7 _short)
      set(_tar ${ZQMAP_OPENWRT_SRC}/${_lib}-${_short}.tar.gz)
      if(ZQMAP_OPENWRT_SRC AND EXISTS ${_tar})
        file(ARCHIVE_EXTRACT INPUT ${_tar} DESTINATION ${_zq_top}/src)
      else()
        set(_url https://git.openwrt.org/project/${_lib}.git)
        find_package(Git)
        if(NOT GIT_FOUND)
          set(_rc 1)
          set(_err "git was not found")
        else()
          execute_process(COMMAND ${GIT_EXECUTABLE} clone -q ${_url} ${_zq_top}/src/${_lib}
                          RESULT_VARIABLE _rc ERROR_VARIABLE _err)
          if(_rc EQUAL 0)
            execute_process(COMMAND ${GIT_EXECUTABLE} -C ${_zq_top}/src/${_lib} checkout -q ${_zq_commit_${_lib}}
                            RESULT_VARIABLE _rc ERROR_VARIABLE _err)
          endif()
        endif()
        if(NOT _rc EQUAL 0)
          if(ZQMAP_OPENWRT_SRC)
            set(_dir ${ZQMAP_OPENWRT_SRC})
          else()
            set(_dir "${_zq_src_looked} (absent; ZQMAP_OPENWRT_SRC is not set)")
          endif()
          string(STRIP "${_err}" _err)
          set(_names "")
          foreach(_l IN LISTS _zq_openwrt_libs)
            string(SUBSTRING ${_zq_commit_${_l}} 0 7 _s)
            list(APPEND _names ${_l}-${_s}.tar.gz)
          endforeach()
          list(JOIN _names ", " _names)
          message(FATAL_ERROR "${_lib}: the snapshot ${_lib}-${_short}.tar.gz is not in ${_dir}, "
            "and cloning ${_url} at ${_zq_commit_${_lib}} failed: ${_err}\n"
            "Either give the folder of the snapshots ${_names} (the project's "
            "shared/third_party/openwrt): place it at ${_zq_src_looked} "
            "or point ZQMAP_OPENWRT_SRC at it (-DZQMAP_OPENWRT_SRC=DIR or the environment), "
            "or let this machine reach git.openwrt.org to clone them; "
            "or install the libraries and point CMake at them (see README.md, On a router).")
        endif()
      endif()
    endforeach()
    # The sub-builds take this build's compiler and flags (and its toolchain file: then they are
    # built for the target, finding json-c and Lua in its find roots and each other's headers
    # and libraries in the prefix, which is their CMAKE_STAGING_PREFIX and so a find root too).
    set(_zq_init "")
    foreach(_v CMAKE_C_COMPILER CMAKE_C_FLAGS CMAKE_EXE_LINKER_FLAGS CMAKE_SHARED_LINKER_FLAGS
               CMAKE_MODULE_LINKER_FLAGS)
      string(APPEND _zq_init "set(${_v} [==[${${_v}}]==] CACHE STRING \"\")\n")
    endforeach()
    foreach(_v CMAKE_TOOLCHAIN_FILE ZQMAP_SYSROOT CMAKE_SYSROOT CMAKE_FIND_ROOT_PATH)
      if(${_v})
        string(APPEND _zq_init "set(${_v} [==[${${_v}}]==] CACHE STRING \"\")\n")
      endif()
    endforeach()
    if(CMAKE_CROSSCOMPILING)
      string(APPEND _zq_init "set(CMAKE_STAGING_PREFIX [==[${_zq_prefix}]==] CACHE PATH \"\")\n")
    endif()
    # The Lua binding of uci: Lua's headers as this build found them (the target's, cross).
    list(TRANSFORM LUA51_INCLUDE_DIRS PREPEND -I OUTPUT_VARIABLE _zq_lua_cflags)
    string(APPEND _zq_init "set(LUA_CFLAGS [==[${_zq_lua_cflags}]==] CACHE STRING \"\")\n")
    file(WRITE ${_zq_top}/init.cmake "${_zq_init}")
    set(_zq_common -C ${_zq_top}/init.cmake -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=${_zq_prefix}
        -DCMAKE_PREFIX_PATH=${_zq_prefix} -DCMAKE_INSTALL_LIBDIR=lib
        -DCMAKE_INSTALL_RPATH=${_zq_prefix}/lib -DBUILD_EXAMPLES=OFF)
    set(_zq_args_libubox -DBUILD_LUA=OFF)
    set(_zq_args_ubus -DBUILD_LUA=OFF)
    set(_zq_args_uci -DBUILD_LUA=ON -DLUAPATH=${_zq_prefix}/lib/lua)
    include(ProcessorCount)
    ProcessorCount(_zq_jobs)
    if(_zq_jobs EQUAL 0)
      set(_zq_jobs 4)
    endif()
    foreach(_lib IN LISTS _zq_openwrt_libs)
      set(_b ${_zq_top}/build/${_lib})
      foreach(_step configure build install)
        if(_step STREQUAL configure)
          set(_cmd ${CMAKE_COMMAND} -S ${_zq_top}/src/${_lib} -B ${_b} ${_zq_common} ${_zq_args_${_lib}})
        elseif(_step STREQUAL build)
          set(_cmd ${CMAKE_COMMAND} --build ${_b} -j ${_zq_jobs})
        else()
          set(_cmd ${CMAKE_COMMAND} --install ${_b})
        endif()
        execute_process(COMMAND ${_cmd} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
        if(NOT _rc EQUAL 0)
          message(FATAL_ERROR "${_lib} (${_step}) failed:\n${_out}")
        endif()
      endforeach()
    endforeach()
    file(TOUCH ${_zq_stamp})
  endif()
  set(ZQMAP_OPENWRT_INCLUDE ${_zq_prefix}/include CACHE PATH "" FORCE)
  set(ZQMAP_LIBUBOX ${_zq_prefix}/lib/libubox.so CACHE FILEPATH "" FORCE)
  set(ZQMAP_LIBBLOBMSG_JSON ${_zq_prefix}/lib/libblobmsg_json.so CACHE FILEPATH "" FORCE)
  set(ZQMAP_LIBUBUS ${_zq_prefix}/lib/libubus.so CACHE FILEPATH "" FORCE)
  set(ZQMAP_LIBUCI ${_zq_prefix}/lib/libuci.so CACHE FILEPATH "" FORCE)
  set(ZQMAP_UBUSD_BIN ${_zq_prefix}/sbin/ubusd CACHE FILEPATH "" FORCE)
  set(ZQMAP_UBUS_BIN ${_zq_prefix}/bin/ubus CACHE FILEPATH "" FORCE)
  set(ZQMAP_UCI_BIN ${_zq_prefix}/bin/uci CACHE FILEPATH "" FORCE)
  set(ZQMAP_UCI_LUA ${_zq_prefix}/lib/lua/uci.so CACHE FILEPATH "" FORCE)
endif()

foreach(_lib ubox blobmsg_json ubus uci)
  string(TOUPPER ${_lib} _up)
  add_library(openwrt::${_lib} SHARED IMPORTED GLOBAL)
  set_target_properties(openwrt::${_lib} PROPERTIES
    IMPORTED_LOCATION ${ZQMAP_LIB${_up}}
    INTERFACE_INCLUDE_DIRECTORIES ${ZQMAP_OPENWRT_INCLUDE})
endforeach()
set_property(TARGET openwrt::blobmsg_json APPEND PROPERTY INTERFACE_LINK_LIBRARIES openwrt::ubox)
set_property(TARGET openwrt::ubus APPEND PROPERTY INTERFACE_LINK_LIBRARIES openwrt::ubox)
