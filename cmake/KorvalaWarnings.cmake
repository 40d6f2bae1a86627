# Strict warnings for the project's own targets only; third-party code is never compiled here.
function(korvala_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
    -Wno-sign-conversion -Wnon-virtual-dtor -Woverloaded-virtual)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Qt's logging macros (qCDebug(category) << ...) pass no argument after the category, which
    # clang's pedantic mode calls a GNU extension; every other compiler takes them quietly.
    target_compile_options(${target} PRIVATE -Wno-gnu-zero-variadic-macro-arguments)
  endif()
endfunction()
