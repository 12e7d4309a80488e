# What a build makes from its payload (the installer exe, its report, notices and SBOM, and the
# ventrel-call linked around the same payload) never outlives a configure or a build that fails:
# a release engineer who finds an exe after a failure takes it for the one just asked for.
#
#   - The pack step removes them before it packs (payload/CMakeLists.txt): a new payload has them
#     made afresh, and a pack that fails leaves none.
#   - The steps after a link run through ventrel_or_remove: one that fails removes them all.
#   - Every configure begins by removing the ones the last configure listed (release-outputs.txt,
#     written when it generated the build): a configure that fails leaves none, and after one that
#     succeeds the build makes them again.
#   - A build whose sources have changed removes them before it compiles anything
#     (ventrel_remove_release_outputs_when_sources_change): a compile or link that fails then
#     leaves none, and one that succeeds makes them again.
# A file joins them through the payload target's VENTREL_MADE_FROM_PAYLOAD property.
include_guard(GLOBAL)

set(VENTREL_RELEASE_OUTPUTS_LIST ${CMAKE_BINARY_DIR}/release-outputs.txt)

# Removes the files the last configure listed; one line names those that were there.
function(ventrel_remove_release_outputs)
  if(NOT EXISTS ${VENTREL_RELEASE_OUTPUTS_LIST})
    return()
  endif()
  file(STRINGS ${VENTREL_RELEASE_OUTPUTS_LIST} files)
  set(removed)
  foreach(file ${files})
    if(EXISTS "${file}")
      file(REMOVE "${file}")
      get_filename_component(name "${file}" NAME)
      list(APPEND removed ${name})
    endif()
  endforeach()
  if(removed)
    list(JOIN removed ", " removed)
    message(STATUS "Removed what the last build made from its payload (${removed}): the build makes them again")
  endif()
endfunction()

# The files made from the payload, as a generator expression (empty outside the main build).
function(ventrel_made_from_payload out)
  if(TARGET ventrel_payload_file)
    set(${out} "$<GENEX_EVAL:$<TARGET_PROPERTY:ventrel_payload_file,VENTREL_MADE_FROM_PAYLOAD>>" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# The words that run a build step so that, when it fails, FILES go (those made from the payload
# by default): put them before the step's COMMAND, with COMMAND_EXPAND_LISTS.
#   ventrel_or_remove(<out> [FILES <file>...])
function(ventrel_or_remove out)
  cmake_parse_arguments(ARG "" "" "FILES" ${ARGN})
  if(NOT ARG_FILES)
    ventrel_made_from_payload(ARG_FILES)
  endif()
  set(${out} bash ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/or_remove.sh ${ARG_FILES} -- PARENT_SCOPE)
endfunction()

# Lists the files made from the payload for the next configure to remove (call once, where the
# payload target is made).
function(ventrel_list_release_outputs)
  ventrel_made_from_payload(files)
  file(GENERATE OUTPUT ${VENTREL_RELEASE_OUTPUTS_LIST} CONTENT "$<JOIN:${files},\n>\n")
endfunction()

# Before anything of the program is compiled, a build in which any of its sources (or the build
# files) changed since the last one removes what was made from the payload. Nothing changed,
# nothing goes: the step is up to date and nothing is linked again. Call once, after every target
# is declared: each of TARGETS that exists waits for it before it compiles.
function(ventrel_remove_release_outputs_when_sources_change)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/core/* ${PROJECT_SOURCE_DIR}/platform/* ${PROJECT_SOURCE_DIR}/shell/*
       ${PROJECT_SOURCE_DIR}/tools/* ${PROJECT_SOURCE_DIR}/payload/* ${PROJECT_SOURCE_DIR}/page/*
       ${PROJECT_SOURCE_DIR}/resources/* ${PROJECT_SOURCE_DIR}/cmake/*
       ${PROJECT_SOURCE_DIR}/CMakeLists.txt)
  ventrel_made_from_payload(files)
  set(stamp ${CMAKE_BINARY_DIR}/release-outputs.sources-seen)
  add_custom_command(OUTPUT ${stamp}
                     COMMAND ${CMAKE_COMMAND} -E rm -f -- ${files}
                     COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
                     DEPENDS ${sources}
                     COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(ventrel_release_outputs_sources_seen DEPENDS ${stamp})
  foreach(target ${ARGN})
    if(TARGET ${target})
      add_dependencies(${target} ventrel_release_outputs_sources_seen)
    endif()
  endforeach()
endfunction()
