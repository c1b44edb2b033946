# Tests through the mount (root, private mount and PID namespace; see testing/boxhost).
find_program(BOXHOST_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(BOXHOST_PYTHON)
  foreach(t mount escape model url requests views services)
    kx_system_test(boxhost_${t}_test
      COMMAND ${CMAKE_COMMAND} -E env BOXHOST=$<TARGET_FILE:boxhost>
              URL_PROBE=$<TARGET_FILE:url_probe>
              CONFIGD_STANDIN=$<TARGET_FILE:configd-standin>
              ${BOXHOST_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/${t}_test.py
      TIMEOUT 300)
  endforeach()
endif()
