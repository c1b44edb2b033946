# Project-wide build helpers. Every component uses these so that a unit test, a system
# test, a fuzz target and a benchmark are added the same way everywhere.
#
#   kx_unit_test(<name> SOURCES ... [LIBS ...] [DEFINES ...] [DEPENDS targets] [NATIVE_ONLY])
#       GoogleTest executable, one CTest entry, label "unit". Built in the native, the
#       sanitizer and the PowerPC build (run under qemu-ppc there) unless NATIVE_ONLY.
#       DEPENDS names targets (programs the test runs) built before it.
#   kx_system_test(<name> COMMAND ... [DEPENDS targets] [TIMEOUT s] [LABELS ...])
#   kx_system_test(<name> SOURCES ... [LIBS ...] [DEFINES ...] [DEPENDS targets] [TIMEOUT s])
#       A test that runs real processes; native and sanitizer builds only, label "system".
#       With SOURCES it is a GoogleTest program of that name, run as the test.
#
# Test programs on the suite's runtime loop link kxrt_doubles (testing/doubles) in place of
# the programs' kxrt_platform; test programs on kxsp link kxsp_testsupport (testing/kxsp).
#   kx_fuzz_target(<name> SOURCES ... [LIBS ...])
#       A libFuzzer entry point (LLVMFuzzerTestOneInput). With KX_FUZZ it is a real fuzzer;
#       otherwise it is linked with a replay driver and CTest replays the committed corpus
#       in <dir>/corpus/<name>/ (label "fuzz"). testing/fuzz (the shared set-up of the
#       targets: fuzz_setup.h, fuzz_cnf.h) is on its include path.
#   kx_benchmark(<name> SOURCES ... [LIBS ...])
#       Google Benchmark executable, native build only, run by `make bench`; never a test.

set(KX_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KX_WARNINGS -Wno-stringop-truncation)
endif()
add_compile_options(${KX_WARNINGS})

if(KX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KX_FUZZ)
  # Coverage instrumentation for all code, so the fuzzers see the libraries they drive.
  # Undefined behaviour ends the run as a crash does, so fuzzing and the corpus replays
  # stop on it.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KX_CROSS)
  # 64-bit file offsets: under qemu-user the host's file systems hand out inode numbers and
  # sizes that a 32-bit stat/readdir cannot hold (EOVERFLOW).
  add_compile_definitions(_FILE_OFFSET_BITS=64)
  # gtest from Debian's source package, built for the target.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(KX_GTEST_LIBS gtest gtest_main gmock)
  add_link_options(-static)
  # The board has little flash: every function and object in a section of its own, and the
  # linker drops what no program reaches.
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections)
else()
  find_package(GTest REQUIRED)
  set(KX_GTEST_LIBS GTest::gtest GTest::gtest_main GTest::gmock)
  find_package(benchmark QUIET)
endif()

set(KX_REPLAY_MAIN ${CMAKE_SOURCE_DIR}/testing/fuzz/replay_main.cpp)
set_property(GLOBAL PROPERTY KX_BENCHMARKS "")

# A GoogleTest program: sources, libraries, definitions and targets built before it.
function(_kx_test_program name sources libs defines depends)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${libs} ${KX_GTEST_LIBS} kx_testsupport)
  if(defines)
    target_compile_definitions(${name} PRIVATE ${defines})
  endif()
  if(depends)
    add_dependencies(${name} ${depends})
  endif()
endfunction()

function(kx_unit_test name)
  cmake_parse_arguments(A "NATIVE_ONLY" "" "SOURCES;LIBS;DEFINES;DEPENDS" ${ARGN})
  if(A_NATIVE_ONLY AND KX_CROSS)
    return()
  endif()
  if(KX_FUZZ)
    return()
  endif()
  _kx_test_program(${name} "${A_SOURCES}" "${A_LIBS}" "${A_DEFINES}" "${A_DEPENDS}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 300
    ENVIRONMENT "KX_SOURCE_DIR=${CMAKE_SOURCE_DIR};KX_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

function(kx_system_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "COMMAND;SOURCES;LIBS;DEFINES;DEPENDS;LABELS" ${ARGN})
  if(KX_CROSS OR KX_FUZZ)
    return()
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  if(A_SOURCES)
    _kx_test_program(${name} "${A_SOURCES}" "${A_LIBS}" "${A_DEFINES}" "${A_DEPENDS}")
    set(A_COMMAND ${name})
  endif()
  add_test(NAME ${name} COMMAND ${A_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "system;${A_LABELS}" TIMEOUT ${A_TIMEOUT}
    ENVIRONMENT "KX_SOURCE_DIR=${CMAKE_SOURCE_DIR};KX_BINARY_DIR=${CMAKE_BINARY_DIR}")
endfunction()

function(kx_fuzz_target name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  if(KX_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${A_LIBS})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/testing/fuzz)
    set_property(GLOBAL APPEND PROPERTY KX_FUZZERS "${name}|${corpus}")
    add_test(NAME ${name}_replay COMMAND ${name} -runs=0 ${corpus})
    set_tests_properties(${name}_replay PROPERTIES LABELS fuzz TIMEOUT 600)
  else()
    if(KX_CROSS)
      return()
    endif()
    add_executable(${name}_replay ${A_SOURCES} ${KX_REPLAY_MAIN})
    target_link_libraries(${name}_replay PRIVATE ${A_LIBS})
    target_include_directories(${name}_replay PRIVATE ${CMAKE_SOURCE_DIR}/testing/fuzz)
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${corpus})
    set_tests_properties(${name}_replay PROPERTIES LABELS fuzz TIMEOUT 600)
  endif()
endfunction()

function(kx_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(KX_CROSS OR KX_FUZZ OR KX_SANITIZE OR NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY KX_BENCHMARKS ${name})
endfunction()
