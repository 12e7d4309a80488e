# A build input that a release engineer gives either way: as a CMake cache variable, or else as the
# environment variable of the same name, read when CMake configures.
#
#   ventrel_input(<name> <PATH|FILEPATH|STRING> <description>)
#
# Sets <name>_VALUE in the caller: the value, empty when neither gives one. A PATH or FILEPATH
# value is made absolute, relative paths taken from the source folder.
include_guard(GLOBAL)

function(ventrel_input name kind description)
  set(${name} "" CACHE ${kind} "${description}")
  set(value "${${name}}")
  if(value STREQUAL "" AND DEFINED ENV{${name}})
    set(value "$ENV{${name}}")
  endif()
  if(NOT value STREQUAL "" AND NOT kind STREQUAL "STRING")
    get_filename_component(value "${value}" ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
  endif()
  set(${name}_VALUE "${value}" PARENT_SCOPE)
endfunction()
