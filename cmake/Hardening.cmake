# Hardening builds: sanitizers for the test suite and libFuzzer targets.
#
#   CORV_SANITIZE  AddressSanitizer (with LeakSanitizer) and UndefinedBehavior-
#                  Sanitizer on everything built here; any finding aborts.
#   CORV_FUZZ      the libFuzzer targets of fuzz/ (clang only); implies
#                  CORV_SANITIZE and adds coverage instrumentation to every
#                  target, so that code added later is guided too.
#
# Each wants a build folder of its own: the flags apply to the whole tree.

option(CORV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(CORV_FUZZ "Build the libFuzzer targets of fuzz/ (clang)" OFF)

if(CORV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "CORV_FUZZ needs clang (libFuzzer); configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  set(CORV_SANITIZE ON CACHE BOOL "" FORCE)
endif()

if(CORV_SANITIZE)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    message(FATAL_ERROR "CORV_SANITIZE is for 64-bit builds")
  endif()
  set(CORV_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_options(${CORV_SANITIZER_FLAGS} -fno-omit-frame-pointer -g)
  add_link_options(${CORV_SANITIZER_FLAGS})
endif()

if(CORV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# corv_kernel_sources(<source>...)
# The per-sample loops of the kernels branch on nothing but their counters;
# tracing those comparisons would cost half the fuzzing run and guide nothing.
# They keep their edge counters. Called for the core's kernel folders.
function(corv_kernel_sources)
  if(CORV_FUZZ)
    set_property(SOURCE ${ARGN} TARGET_DIRECTORY corvellanite_core
      APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp)
  endif()
endfunction()

# corv_add_fuzzer(<name> <source>... [LIBRARIES <target>...])
# A libFuzzer executable fuzz/<name>; its seed corpus is fuzz/corpus/<name>/,
# and tools/run_fuzz.sh runs every target that has one.
function(corv_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "LIBRARIES" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# corv_add_host_run_test(<name> COMMAND <program> [<arg>...])
# A whole run of a host program, as a test that fails on any leak or invalid
# memory access: under Valgrind's memcheck in a plain build (test <name>.memcheck),
# natively with AddressSanitizer and LeakSanitizer in a sanitized one
# (<name>.sanitized). Memcheck counts every block still held at exit, reachable
# or not, as a leak, but those that cmake/valgrind.supp names (libraries' own
# blocks kept until exit).
find_program(CORV_VALGRIND valgrind)
function(corv_add_host_run_test name)
  cmake_parse_arguments(ARG "" "" "COMMAND" ${ARGN})
  if(CORV_SANITIZE)
    add_test(NAME ${name}.sanitized COMMAND ${ARG_COMMAND})
  elseif(CORV_VALGRIND)
    add_test(NAME ${name}.memcheck COMMAND ${CORV_VALGRIND} --tool=memcheck --error-exitcode=99
      --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all --track-origins=yes
      --suppressions=${PROJECT_SOURCE_DIR}/cmake/valgrind.supp
      ${ARG_COMMAND})
  else()
    message(WARNING "valgrind not found: no leak check of ${name}")
  endif()
endfunction()
