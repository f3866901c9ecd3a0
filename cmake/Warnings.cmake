# Warnings for our own code only; third-party headers are included as system headers. They are
# errors only where the project checks itself (scripts/test and CI turn KESTRIX_WERROR on): a plain
# configure of any build type with any compiler must build, whatever a newer optimiser reports.
option(KESTRIX_WERROR "Treat warnings in our own code as errors" OFF)

add_library(kestrix_warnings INTERFACE)
target_compile_options(kestrix_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wimplicit-fallthrough)
if(KESTRIX_WERROR)
  target_compile_options(kestrix_warnings INTERFACE -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12)
    # GCC 12's -O3 takes std::string's own appends ("-" + text) for overlapping copies inside
    # libstdc++, a known false positive: shown in optimised builds, but not fatal there.
    target_compile_options(kestrix_warnings INTERFACE $<$<CONFIG:Release,MinSizeRel>:-Wno-error=restrict>)
  endif()
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")  # Clang and AppleClang
  # libFuzzer entry points and gtest macros trip these in clang only.
  target_compile_options(kestrix_warnings INTERFACE -Wno-gnu-zero-variadic-macro-arguments)
endif()
