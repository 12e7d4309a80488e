# A build input that a release engineer gives either way: as a CMake cache variable (-D on the
# command line) or as the environment variable of the same name, read at every configure.
#
#   ventrel_input(<name> <PATH|FILEPATH|STRING> <description>)
#
# The one given last wins, and the cache keeps it for the configures after:
#   - the environment variable, when it is set and not empty: it is given at every configure it is
#     set for, so it wins over the cache, and over a -D of the same configure (which CMake cannot
#     tell from a value already cached); a line says so whenever it replaces another value;
#   - else the cache: the last -D, or the last environment value taken.
# -D<name>= (empty), with the environment variable unset, takes the input back to its default.
#
# Sets <name>_VALUE in the caller: the value, empty when none was ever given. A PATH or FILEPATH
# value is made absolute, relative paths taken from the source folder.
include_guard(GLOBAL)

function(ventrel_input name kind description)
  set(${name} "" CACHE ${kind} "${description}")
  set(value "${${name}}")
  set(environment "$ENV{${name}}")
  if(NOT kind STREQUAL "STRING")
    foreach(variable value environment)
      if(NOT ${variable} STREQUAL "")
        get_filename_component(${variable} "${${variable}}" ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
      endif()
    endforeach()
  endif()
  if(NOT environment STREQUAL "" AND NOT environment STREQUAL value)
    if(NOT value STREQUAL "")
      message(STATUS "${name}: the environment's ${environment} replaces ${value} (cached or given with -D): "
                     "an environment variable that is set wins")
    endif()
    set(value "${environment}")
  endif()
  set(${name} "${value}" CACHE ${kind} "${description}" FORCE)
  set(${name}_VALUE "${value}" PARENT_SCOPE)
endfunction()
