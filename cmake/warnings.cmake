# The warnings every target of ours is built with, as errors: linked (PRIVATE) by each of our
# libraries and programs, never by the third-party ones in deps/, whose warnings are not ours to fix.
if(NOT TARGET ventrel_warnings)
  add_library(ventrel_warnings INTERFACE)
  target_compile_options(ventrel_warnings INTERFACE
    -Wall -Wextra -Werror
    # Designated initializers that name only the fields that matter, the rest keeping their
    # defaults, are how this code spells options and test cases.
    -Wno-missing-field-initializers
    # GCC 12 reports a memcpy overlap inside libstdc++'s own string code at -O3 (a known false
    # positive of that release, fixed in 13).
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
endif()
