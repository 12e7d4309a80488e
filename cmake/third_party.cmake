# Third-party notices for the Windows installer: which other people's code its static link takes,
# found from the link itself, with their licence texts carried inside the exe and written beside it
# with a CycloneDX SBOM (cmake/third_party.py; the release steps of cmake/signing.cmake write them).
#
# The notices have to be inside the exe, yet what the link takes is known only once it has run. So
# a probe, the same program without the notices, is linked first with a linker map; the components
# found in that map make the notices and the resource that carries them; and the exe's own link,
# with a map of its own, is checked to take the same components, or the build stops and the exe
# is removed.
#
# The Linux host build gets none: it links the system's shared libraries dynamically and is not
# shipped.

set(VENTREL_THIRD_PARTY_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/third_party.py)
include(${CMAKE_CURRENT_LIST_DIR}/release_outputs.cmake)

# Targets of the link closure of the given link items, aliases resolved.
function(_ventrel_link_closure out)
  set(pending ${ARGN})
  set(seen)
  while(pending)
    list(POP_FRONT pending item)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item MATCHES "\\$<" OR NOT TARGET "${item}")
      continue()
    endif()
    get_target_property(aliased ${item} ALIASED_TARGET)
    if(aliased)
      set(item ${aliased})
    endif()
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(type ${item} TYPE)
    foreach(property INTERFACE_LINK_LIBRARIES LINK_LIBRARIES)
      if(property STREQUAL "LINK_LIBRARIES" AND type STREQUAL "INTERFACE_LIBRARY")
        continue()
      endif()
      get_target_property(more ${item} ${property})
      if(more)
        list(APPEND pending ${more})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# ventrel_add_third_party_notices(<target>): call once the target's sources and links are complete.
# Sets the target's VENTREL_COMPONENTS_FILE, which ventrel_add_release_steps turns into the notices
# and the SBOM beside the exe.
function(ventrel_add_third_party_notices target)
  set(dir ${CMAKE_BINARY_DIR}/third-party)
  set(probe ${target}-link-probe)
  get_target_property(sources ${target} SOURCES)
  get_target_property(libraries ${target} LINK_LIBRARIES)
  get_target_property(options ${target} LINK_OPTIONS)
  get_target_property(win32 ${target} WIN32_EXECUTABLE)
  add_executable(${probe} EXCLUDE_FROM_ALL ${sources})
  target_link_libraries(${probe} PRIVATE ${libraries})
  target_link_options(${probe} PRIVATE ${options} -Wl,-Map=${dir}/${probe}.map)
  set_target_properties(${probe} PROPERTIES WIN32_EXECUTABLE "${win32}" RUNTIME_OUTPUT_DIRECTORY ${dir})

  # Header-only libraries leave nothing in the map: the include folders of the closure name them.
  _ventrel_link_closure(closure ${libraries})
  set(folders)
  foreach(item ${closure})
    list(APPEND folders "$<TARGET_PROPERTY:${item},INTERFACE_INCLUDE_DIRECTORIES>")
  endforeach()
  file(GENERATE OUTPUT ${dir}/include-dirs.txt CONTENT "$<JOIN:${folders},\n>\n")

  # Where the build compiles a dependency from an unpacked source package (cmake/dependencies.cmake).
  get_property(trees GLOBAL PROPERTY VENTREL_THIRD_PARTY_TREES)
  set(common --link-dir ${CMAKE_BINARY_DIR} --include-dirs ${dir}/include-dirs.txt
             --ours ${PROJECT_SOURCE_DIR} --ours ${CMAKE_BINARY_DIR} --deps-build ${CMAKE_BINARY_DIR}/deps)
  foreach(tree ${trees})
    list(APPEND common --tree ${tree})
  endforeach()

  # The same inputs for the tests, which check the exe's own link against the components.
  list(JOIN common "\n" common_lines)
  file(CONFIGURE OUTPUT ${dir}/components.args CONTENT "${common_lines}\n")

  set(components ${dir}/components.json)
  set(notices ${dir}/notices.txt)
  set(notices_xz ${dir}/notices.txt.xz)
  add_custom_command(OUTPUT ${components} ${notices} ${notices_xz}
    COMMAND ${VENTREL_REPORT_PYTHON} ${VENTREL_THIRD_PARTY_SCRIPT} components --map ${dir}/${probe}.map ${common}
            --json ${components} --notices ${notices} --notices-xz ${notices_xz} --name ${target} --version ${PROJECT_VERSION}
            --app-name ${VENTREL_APP_NAME} --app-version ${VENTREL_APP_VERSION_LABEL}
            --source-date-epoch ${VENTREL_SOURCE_DATE_EPOCH}
    DEPENDS ${probe} ${VENTREL_THIRD_PARTY_SCRIPT} ${dir}/include-dirs.txt
    COMMENT "Finding the third-party components that ${target} links"
    VERBATIM)

  # The notices as resource THIRD_PARTY_NOTICES (RCDATA), in the exe's own link only, as one .xz
  # stream: as plain text they would be a quarter of the exe. The file beside the exe stays plain.
  set(rc ${dir}/notices.rc)
  file(CONFIGURE OUTPUT ${rc} CONTENT "THIRD_PARTY_NOTICES RCDATA \"${notices_xz}\"\n")
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${notices_xz})

  # The exe's own link takes what the probe's did; otherwise no exe.
  set(map ${dir}/${target}.map)
  target_link_options(${target} PRIVATE -Wl,-Map=${map})
  # On failure, everything made from the payload goes with the exe (cmake/release_outputs.cmake).
  ventrel_or_remove(or_remove)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${or_remove} ${VENTREL_REPORT_PYTHON} ${VENTREL_THIRD_PARTY_SCRIPT} components --map ${map} ${common}
            --check ${components} --remove-on-failure $<TARGET_FILE:${target}>
    COMMAND_EXPAND_LISTS VERBATIM)
  # The map also gives the build report its size table (cmake/signing.cmake).
  set_target_properties(${target} PROPERTIES VENTREL_COMPONENTS_FILE ${components} VENTREL_LINK_MAP ${map})
endfunction()
