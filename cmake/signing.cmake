# After ventrel-setup.exe is linked: the optional Authenticode signature (SHA-256, osslsigncode),
# then the third-party notices and the SBOM of the exe as signed (<name>.notices.txt,
# <name>.cdx.json; cmake/third_party.py), then the build report, printed and kept beside the exe as
# <name>.report.json.
#
# Signing inputs (a CMake cache variable, else the environment variable of the same name, read
# when CMake configures; relative paths are taken from the source folder; cmake/input.cmake):
#   VENTREL_SIGN_CERT           the PKCS#12 file holding the code-signing certificate and its key
#   VENTREL_SIGN_PASSWORD_FILE  a file whose first line is the PKCS#12 password; only the file's
#                               name is ever passed on (osslsigncode -readpass), never the password
#   VENTREL_SIGN_TIMESTAMP_URL  an RFC 3161 timestamp server (optional)

include(${CMAKE_CURRENT_LIST_DIR}/input.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/release_outputs.cmake)
ventrel_input(VENTREL_SIGN_CERT FILEPATH "PKCS#12 code-signing certificate; empty: no signature")
ventrel_input(VENTREL_SIGN_PASSWORD_FILE FILEPATH "File holding the certificate's password")
ventrel_input(VENTREL_SIGN_TIMESTAMP_URL STRING "RFC 3161 timestamp server (optional)")

set(VENTREL_SIGNING_DIR ${CMAKE_CURRENT_LIST_DIR})
find_program(VENTREL_REPORT_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

if(VENTREL_SIGN_CERT_VALUE)
  if(NOT EXISTS "${VENTREL_SIGN_CERT_VALUE}" OR IS_DIRECTORY "${VENTREL_SIGN_CERT_VALUE}")
    message(FATAL_ERROR "VENTREL_SIGN_CERT is not a file: ${VENTREL_SIGN_CERT_VALUE}")
  endif()
  if(NOT VENTREL_SIGN_PASSWORD_FILE_VALUE)
    message(FATAL_ERROR "VENTREL_SIGN_CERT needs VENTREL_SIGN_PASSWORD_FILE, the file holding its password")
  endif()
  if(NOT EXISTS "${VENTREL_SIGN_PASSWORD_FILE_VALUE}" OR IS_DIRECTORY "${VENTREL_SIGN_PASSWORD_FILE_VALUE}")
    message(FATAL_ERROR "VENTREL_SIGN_PASSWORD_FILE is not a file: ${VENTREL_SIGN_PASSWORD_FILE_VALUE}")
  endif()
  find_program(VENTREL_OSSLSIGNCODE osslsigncode)
  if(NOT VENTREL_OSSLSIGNCODE)
    message(FATAL_ERROR "Signing needs osslsigncode (Debian package osslsigncode; scripts/setup.sh installs it)")
  endif()
  set(timestamp_note "no timestamp")
  if(VENTREL_SIGN_TIMESTAMP_URL_VALUE)
    set(timestamp_note "timestamp from ${VENTREL_SIGN_TIMESTAMP_URL_VALUE}")
  endif()
endif()

# Adds the signing (when a certificate is given), notices, SBOM and report steps to `target`, whose
# file is EXE (default: the target's own file). The report names the application of
# cmake/identity.cmake; the notices and the SBOM (<name>.notices.txt, <name>.cdx.json) are made from
# COMPONENTS, the components file of cmake/third_party.cmake (default: the target's
# VENTREL_COMPONENTS_FILE; none, no notices and no SBOM).
#   ventrel_add_release_steps(<target> PAYLOAD <payload .tar.xz> INPUT <release folder or archive>
#                             MANIFEST <application manifest> [EXE <file>] [COMPONENTS <file>])
function(ventrel_add_release_steps target)
  cmake_parse_arguments(ARG "" "EXE;PAYLOAD;INPUT;MANIFEST;COMPONENTS" "" ${ARGN})
  if(NOT VENTREL_PACK_TOOL)
    message(FATAL_ERROR "ventrel_add_release_steps: VENTREL_PACK_TOOL, the packer that reads the version label, is not set")
  endif()
  if(ARG_EXE)
    get_filename_component(exe_dir "${ARG_EXE}" DIRECTORY)
    get_filename_component(exe_name "${ARG_EXE}" NAME_WLE)
    set(beside "${exe_dir}/${exe_name}")
  else()
    set(ARG_EXE "$<TARGET_FILE:${target}>")
    set(beside "$<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>")
  endif()
  set(report "${beside}.report.json")
  set(made_beside ${report})
  if(NOT ARG_COMPONENTS)
    get_target_property(ARG_COMPONENTS ${target} VENTREL_COMPONENTS_FILE)
  endif()
  if(ARG_COMPONENTS)
    set(notices "${beside}.notices.txt")
    set(sbom "${beside}.cdx.json")
    list(APPEND made_beside ${notices} ${sbom})
  endif()
  # A build that fails from here on (signing, the report itself) or in packing leaves no report,
  # notices or SBOM from before beside an exe they no longer describe; sign.sh removes the exe itself.
  add_custom_command(TARGET ${target} PRE_BUILD COMMAND ${CMAKE_COMMAND} -E rm -f ${made_beside} VERBATIM)
  if(TARGET ventrel_payload_file)
    set_property(TARGET ventrel_payload_file APPEND PROPERTY VENTREL_MADE_FROM_PAYLOAD ${ARG_EXE} ${made_beside})
    ventrel_or_remove(or_remove)
  else()
    ventrel_or_remove(or_remove FILES ${ARG_EXE} ${made_beside})
  endif()
  # Any step below that fails takes the exe and what was made beside it (and, in the main build,
  # ventrel-call) with it: a failed build leaves nothing to take for the exe asked for.
  set(signing_state --unsigned)
  if(NOT VENTREL_SIGN_CERT_VALUE)
    message(STATUS "Signing: off, ${target} stays unsigned (no VENTREL_SIGN_CERT)")
  else()
    message(STATUS "Signing: ${target} is signed with ${VENTREL_SIGN_CERT_VALUE} (${timestamp_note})")
    set(timestamp)
    if(VENTREL_SIGN_TIMESTAMP_URL_VALUE)
      set(timestamp --timestamp ${VENTREL_SIGN_TIMESTAMP_URL_VALUE})
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${or_remove} bash ${VENTREL_SIGNING_DIR}/sign.sh --osslsigncode ${VENTREL_OSSLSIGNCODE}
              --cert ${VENTREL_SIGN_CERT_VALUE} --password-file ${VENTREL_SIGN_PASSWORD_FILE_VALUE}
              ${timestamp} ${ARG_EXE}
      COMMAND_EXPAND_LISTS VERBATIM)
    # A new certificate signs again.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VENTREL_SIGN_CERT_VALUE})
    set(signing_state --signed --osslsigncode ${VENTREL_OSSLSIGNCODE})
  endif()
  # After signing: the SBOM holds the hash of the exe as it ships.
  set(beside_files)
  if(ARG_COMPONENTS)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${or_remove} ${VENTREL_REPORT_PYTHON} ${VENTREL_SIGNING_DIR}/third_party.py sbom --components ${ARG_COMPONENTS}
              --exe ${ARG_EXE} --payload ${ARG_PAYLOAD} --notices-out ${notices} --sbom-out ${sbom}
      COMMAND_EXPAND_LISTS VERBATIM)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ARG_COMPONENTS})
    set(beside_files --notices ${notices} --sbom ${sbom})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${or_remove} ${VENTREL_REPORT_PYTHON} ${VENTREL_SIGNING_DIR}/build_report.py ${signing_state} ${beside_files}
            --input ${ARG_INPUT} --payload ${ARG_PAYLOAD} --exe ${ARG_EXE} --report ${report}
            --manifest ${ARG_MANIFEST} --pack-tool ${VENTREL_PACK_TOOL} --app-name ${VENTREL_APP_NAME} --app-executable ${VENTREL_APP_EXECUTABLE}
            --app-folder ${VENTREL_APP_FOLDER}
    COMMAND_EXPAND_LISTS VERBATIM)
endfunction()
