# The log-level module, compiled into each router daemon with the daemon's own ident:
#
#   vg_loglevel_module(<target> <ident>)
#
# adds loglevel.cpp (built with LOGLEVEL_IDENT="<ident>") to <target> and makes loglevel.h
# visible to it. <target> links libvgutils itself (vgutils, or ${VGUTILS_TEST_LIB} in
# tests).
set(VG_LOGLEVEL_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE INTERNAL "")

function(vg_loglevel_module target ident)
  set(obj ${target}_loglevel)
  add_library(${obj} OBJECT ${VG_LOGLEVEL_DIR}/loglevel.cpp)
  target_include_directories(${obj} PUBLIC ${VG_LOGLEVEL_DIR} ${CMAKE_SOURCE_DIR}/libvgutils)
  target_compile_definitions(${obj} PRIVATE LOGLEVEL_IDENT="${ident}")
  target_link_libraries(${target} PRIVATE ${obj})
endfunction()
