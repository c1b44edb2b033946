# Unit tests of the core: options, handler table and dispatch, the handler kit, the
# sandbox with its accounting, the command runner.
foreach(t options registry kit sandbox runner requests_slots tmp_tree)
  kx_unit_test(boxhost_${t}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp
    LIBS boxhost_core
    NATIVE_ONLY)
endforeach()

# The URL client's test tool, driven by url_test.py against local servers.
add_executable(url_probe ${CMAKE_CURRENT_LIST_DIR}/url_probe.cpp)
target_link_libraries(url_probe PRIVATE boxhost_core)
