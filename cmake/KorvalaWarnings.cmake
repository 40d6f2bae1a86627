# Strict warnings for the project's own targets only; third-party code is never compiled here.
# KORVALA_WERROR turns them into errors (scripts/test, and so CI, builds with it); it is off by
# default so that a newer compiler's new warning does not stop someone building a release.
option(KORVALA_WERROR "Treat warnings in the project's own code as errors" OFF)

function(korvala_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Wnon-virtual-dtor -Woverloaded-virtual)
  if(KORVALA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Qt's logging macros (qCDebug(category) << ...) pass no argument after the category, which
    # clang's pedantic mode calls a GNU extension; every other compiler takes them quietly.
    target_compile_options(${target} PRIVATE -Wno-gnu-zero-variadic-macro-arguments)
  endif()
endfunction()
