# Sanitizer builds, each in a build folder of its own:
#   -DKORVALA_SANITIZE=address   address and undefined-behaviour sanitizers over every target
#   -DKORVALA_SANITIZE=thread    thread sanitizer (meant for the worker's and the window's tests)
# Included before the first target, so that every library, program and test is instrumented.
# Any finding fails the test that ran into it. The suppressions in cmake/sanitizers/ name only
# code that is not ours (Qt, fontconfig, ...): each entry says why it is there.

set(KORVALA_SANITIZE "" CACHE STRING "Sanitizer build: empty, address (with undefined) or thread")
set_property(CACHE KORVALA_SANITIZE PROPERTY STRINGS "" address thread)

set(_korvala_supp ${CMAKE_CURRENT_LIST_DIR}/sanitizers)
set(KORVALA_SANITIZER_ENVIRONMENT "")

if(KORVALA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-sanitize-recover=all
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
  set(KORVALA_SANITIZER_ENVIRONMENT
    # new_delete_type_mismatch: the web engine, built without the sanitizer, frees through its
    # own sized deletes, which the check takes for a mismatch inside Chromium.
    "ASAN_OPTIONS=detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1:abort_on_error=0:new_delete_type_mismatch=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "LSAN_OPTIONS=suppressions=${_korvala_supp}/lsan.supp:print_suppressions=0")
elseif(KORVALA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  set(KORVALA_SANITIZER_ENVIRONMENT
    "TSAN_OPTIONS=suppressions=${_korvala_supp}/tsan.supp:halt_on_error=1:second_deadlock_stack=1:print_suppressions=0")
elseif(NOT KORVALA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KORVALA_SANITIZE must be empty, address or thread, not '${KORVALA_SANITIZE}'")
endif()

if(KORVALA_SANITIZE)
  message(STATUS "Sanitizer build: ${KORVALA_SANITIZE}")
endif()

# CTest reads this file before it runs any test, so every test gets the runtime's options and
# suppressions (options already set in the environment win).
if(KORVALA_SANITIZER_ENVIRONMENT)
  set(_env_file ${CMAKE_BINARY_DIR}/korvala-sanitizer-environment.cmake)
  set(_lines "# Written by KorvalaSanitizers.cmake\n")
  foreach(_setting IN LISTS KORVALA_SANITIZER_ENVIRONMENT)
    string(REGEX MATCH "^[A-Z_]+" _name "${_setting}")
    string(LENGTH "${_name}=" _skip)
    string(SUBSTRING "${_setting}" ${_skip} -1 _value)
    string(APPEND _lines "if(NOT DEFINED ENV{${_name}})\n  set(ENV{${_name}} \"${_value}\")\nendif()\n")
  endforeach()
  file(WRITE ${_env_file} "${_lines}")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${_env_file})
endif()
