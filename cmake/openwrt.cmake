# OpenWrt's libubox (blobmsg_json), libubus with ubusd and the ubus command, libuci with
# the uci command and its Lua binding. Installed ones are used when everything is found
# (a router build: CMAKE_PREFIX_PATH at the staging directory; a cross build needs only the
# libraries); otherwise the three are
# built at configure time from the sources in ZQMAP_OPENWRT_SRC into <build>/openwrt.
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

# A cross build (a router's) needs the libraries only; the bench's programs run here.
set(_zq_needed ZQMAP_OPENWRT_INCLUDE ZQMAP_LIBUBOX ZQMAP_LIBBLOBMSG_JSON ZQMAP_LIBUBUS ZQMAP_LIBUCI)
if(NOT CMAKE_CROSSCOMPILING)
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
        find_package(Git REQUIRED)
        execute_process(COMMAND ${GIT_EXECUTABLE} clone -q https://git.openwrt.org/project/${_lib}.git
                                ${_zq_top}/src/${_lib} RESULT_VARIABLE _rc)
        if(_rc EQUAL 0)
          execute_process(COMMAND ${GIT_EXECUTABLE} -C ${_zq_top}/src/${_lib} checkout -q ${_zq_commit_${_lib}}
                          RESULT_VARIABLE _rc)
        endif()
        if(NOT _rc EQUAL 0)
          message(FATAL_ERROR "${_lib}: neither ${_tar} nor a clone at ${_zq_commit_${_lib}}")
        endif()
      endif()
    endforeach()
    pkg_get_variable(_zq_lua_inc lua5.1 includedir)
    set(_zq_common -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=${_zq_prefix}
        -DCMAKE_PREFIX_PATH=${_zq_prefix} -DCMAKE_INSTALL_LIBDIR=lib
        -DCMAKE_INSTALL_RPATH=${_zq_prefix}/lib -DBUILD_EXAMPLES=OFF)
    set(_zq_args_libubox -DBUILD_LUA=OFF)
    set(_zq_args_ubus -DBUILD_LUA=OFF)
    set(_zq_args_uci -DBUILD_LUA=ON -DLUAPATH=${_zq_prefix}/lib/lua "-DCMAKE_C_FLAGS=-I${_zq_lua_inc}/lua5.1")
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
