# Unit tests of the core: options, handler table and dispatch, the handler kit, the
# sandbox with its accounting, the command runner.
foreach(t options registry kit sandbox runner)
  kx_unit_test(boxhost_${t}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}_test.cpp
    LIBS boxhost_core
    NATIVE_ONLY)
endforeach()
