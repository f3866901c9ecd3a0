# Warnings are errors for our own code only; third-party headers are included as system headers.
add_library(kestrix_warnings INTERFACE)
target_compile_options(kestrix_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wimplicit-fallthrough -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libFuzzer entry points and gtest macros trip these in clang only.
  target_compile_options(kestrix_warnings INTERFACE -Wno-gnu-zero-variadic-macro-arguments)
endif()
