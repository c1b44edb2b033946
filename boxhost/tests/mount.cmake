# Tests through the mount (root, private mount and PID namespace; see testing/boxhost).
find_program(BOXHOST_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(BOXHOST_PYTHON)
  foreach(t mount escape model url requests views services bounds)
    # The harness ends a script a minute before the test's time is up. The URL tests start
    # the client some sixty times: under sanitizers on a busy machine that alone takes
    # minutes.
    set(_timeout 300)
    if(t STREQUAL "url")
      set(_timeout 600)
    endif()
    math(EXPR _limit "${_timeout} - 60")
    kx_system_test(boxhost_${t}_test
      COMMAND ${CMAKE_COMMAND} -E env BOXHOST=$<TARGET_FILE:boxhost>
              URL_PROBE=$<TARGET_FILE:url_probe>
              CONFIGD_STANDIN=$<TARGET_FILE:configd-standin>
              BOXH_TIME_LIMIT=${_limit}
              ${BOXHOST_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/${t}_test.py
      TIMEOUT ${_timeout})
  endforeach()
endif()
