# After ventrel-setup.exe is linked: the optional Authenticode signature (SHA-256), checked before
# the build lets the exe out (cmake/sign.py); then the third-party notices and the SBOM of the exe
# as signed (<name>.notices.txt, <name>.cdx.json; cmake/third_party.py), then the build report,
# printed and kept beside the exe as <name>.report.json.
#
# A signed build links into signing/unsigned/ and signs a copy, which is renamed to the exe's own
# place only once it is checked: whatever stops the build (a failure, Ctrl-C, a cancelled CI job),
# the file where the signed exe belongs is either that checked exe or not there, and the next
# build links and signs again.
#
# Signing inputs, for one way at a time (a CMake cache variable or the environment variable of the
# same name, the one given last winning; relative paths are taken from the source folder;
# cmake/input.cmake):
#   a .p12           VENTREL_SIGN_CERT, the PKCS#12 file holding the certificate and its key;
#                    VENTREL_SIGN_PASSWORD_FILE
#   a key on a token VENTREL_SIGN_PKCS11_MODULE, the token's PKCS#11 module (.so);
#                    VENTREL_SIGN_KEY, the key's PKCS#11 URI (pkcs11:token=...;object=...;type=private);
#                    VENTREL_SIGN_CERT, the key's certificate chain as PEM; VENTREL_SIGN_PASSWORD_FILE
#   a sign command   VENTREL_SIGN_COMMAND, a command line in which {file} stands for the exe, which
#                    it signs in place (a signing service's client); split as a shell would, never
#                    run through one
#   VENTREL_SIGN_PASSWORD_FILE  a file whose first line is the .p12's password or the token's PIN;
#                               sign.py hands that line to osslsigncode through a pipe
#   VENTREL_SIGN_TIMESTAMP_URL  an RFC 3161 timestamp server for the .p12 or the token (optional;
#                               a sign command timestamps on its own)
#   VENTREL_SIGN_CA             a PEM of the roots the signature and its timestamp must verify
#                               against once signed (default: the system's)
#   VENTREL_SIGN_FINGERPRINT    the SHA-256 fingerprint of the certificate that must sign, in hex
#                               (colons, spaces and case do not matter), or its SHA-1 thumbprint
#                               as Windows shows it; a signature by any other certificate fails
#                               the build (default: any certificate that verifies)
# What the build's signing step is to do goes into one file, signing/plan.json, read by sign.py.

include(${CMAKE_CURRENT_LIST_DIR}/input.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/release_outputs.cmake)
ventrel_input(VENTREL_SIGN_CERT FILEPATH "A .p12 code-signing certificate, or the PEM chain of a token's key; empty: no signature")
ventrel_input(VENTREL_SIGN_PASSWORD_FILE FILEPATH "File holding the .p12's password or the token's PIN")
ventrel_input(VENTREL_SIGN_PKCS11_MODULE FILEPATH "PKCS#11 module (.so) of the token holding the signing key")
ventrel_input(VENTREL_SIGN_KEY STRING "PKCS#11 URI of the signing key on the token")
ventrel_input(VENTREL_SIGN_COMMAND STRING "Command line signing {file} in place (instead of a .p12 or a token)")
ventrel_input(VENTREL_SIGN_TIMESTAMP_URL STRING "RFC 3161 timestamp server (optional)")
ventrel_input(VENTREL_SIGN_CA FILEPATH "PEM of the roots a signature must verify against (default: the system's)")
ventrel_input(VENTREL_SIGN_FINGERPRINT STRING "SHA-256 fingerprint (or SHA-1 thumbprint) of the certificate that must sign (default: any that verifies)")

set(VENTREL_SIGNING_DIR ${CMAKE_CURRENT_LIST_DIR})
find_program(VENTREL_REPORT_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

# Stops the configure with TEXT. The leading space keeps CMake from wrapping it: one line, whole.
function(ventrel_signing_refuse text)
  message(FATAL_ERROR " ${text}")
endfunction()

function(ventrel_signing_file name)
  if(NOT EXISTS "${${name}_VALUE}" OR IS_DIRECTORY "${${name}_VALUE}")
    ventrel_signing_refuse("${name} is not a file: ${${name}_VALUE}")
  endif()
endfunction()

# Whether a file holds a PEM certificate (a chain, the roots) rather than a DER .p12.
function(ventrel_signing_is_pem file out)
  file(STRINGS "${file}" begin REGEX "^-----BEGIN CERTIFICATE-----" LIMIT_COUNT 1)
  if(begin)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# A JSON string holding TEXT.
function(ventrel_signing_json_string text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

if(VENTREL_SIGN_KEY_VALUE)
  # Checked before anything else can stop the configure with the URI still cached: the URI goes
  # on osslsigncode's command line, into this configure's output, the cache and the plan, so one
  # that holds the PIN (any attribute, however encoded; sign.py reads it as RFC 7512 does) is
  # refused without being echoed, and leaves the cache. It reaches sign.py through its
  # environment, which other users cannot read, rather than its command line.
  set(ENV{VENTREL_SIGN_KEY_TO_CHECK} "${VENTREL_SIGN_KEY_VALUE}")
  execute_process(COMMAND ${VENTREL_REPORT_PYTHON} ${VENTREL_SIGNING_DIR}/sign.py --check-key
                  RESULT_VARIABLE key_ok ERROR_VARIABLE key_error ERROR_STRIP_TRAILING_WHITESPACE)
  unset(ENV{VENTREL_SIGN_KEY_TO_CHECK})
  if(NOT key_ok EQUAL 0)
    set(VENTREL_SIGN_KEY "" CACHE STRING "PKCS#11 URI of the signing key on the token" FORCE)
    ventrel_signing_refuse("${key_error}")
  endif()
endif()

set(VENTREL_SIGN_WAY "")
set(sign_token_given FALSE)
if(VENTREL_SIGN_PKCS11_MODULE_VALUE OR VENTREL_SIGN_KEY_VALUE)
  set(sign_token_given TRUE)
endif()
if(VENTREL_SIGN_CERT_VALUE)
  ventrel_signing_file(VENTREL_SIGN_CERT)
  ventrel_signing_is_pem("${VENTREL_SIGN_CERT_VALUE}" sign_cert_is_pem)
endif()
# One way at a time, and the configure line says which.
if(VENTREL_SIGN_COMMAND_VALUE AND (VENTREL_SIGN_CERT_VALUE OR sign_token_given))
  if(sign_token_given)
    set(other "a key on a token (VENTREL_SIGN_PKCS11_MODULE, VENTREL_SIGN_KEY)")
  else()
    set(other "a .p12 (VENTREL_SIGN_CERT)")
  endif()
  ventrel_signing_refuse("Signing two ways at once, by a sign command (VENTREL_SIGN_COMMAND) and with ${other}: give one")
endif()
if(sign_token_given AND VENTREL_SIGN_CERT_VALUE AND NOT sign_cert_is_pem)
  ventrel_signing_refuse("Signing two ways at once, with a .p12 (VENTREL_SIGN_CERT) and with a key on a token (VENTREL_SIGN_PKCS11_MODULE, VENTREL_SIGN_KEY): give one; with a token, VENTREL_SIGN_CERT is the key's certificate chain as PEM")
endif()

if(sign_token_given)
  set(VENTREL_SIGN_WAY token)
  if(NOT VENTREL_SIGN_PKCS11_MODULE_VALUE)
    ventrel_signing_refuse("VENTREL_SIGN_KEY needs VENTREL_SIGN_PKCS11_MODULE, the PKCS#11 module (.so) of its token")
  endif()
  ventrel_signing_file(VENTREL_SIGN_PKCS11_MODULE)
  if(NOT VENTREL_SIGN_KEY_VALUE)
    ventrel_signing_refuse("VENTREL_SIGN_PKCS11_MODULE needs VENTREL_SIGN_KEY, the PKCS#11 URI of the key on the token (pkcs11:token=...;object=...;type=private)")
  endif()
  if(NOT VENTREL_SIGN_CERT_VALUE)
    ventrel_signing_refuse("A key on a token needs VENTREL_SIGN_CERT, its certificate chain as PEM")
  endif()
  if(NOT VENTREL_SIGN_PASSWORD_FILE_VALUE)
    ventrel_signing_refuse("A key on a token needs VENTREL_SIGN_PASSWORD_FILE, the file holding the token's PIN")
  endif()
  execute_process(COMMAND openssl engine pkcs11 RESULT_VARIABLE engine_found OUTPUT_QUIET ERROR_QUIET)
  if(NOT engine_found EQUAL 0)
    ventrel_signing_refuse("Signing with a key on a token needs OpenSSL's PKCS#11 engine (Debian package libengine-pkcs11-openssl; scripts/setup.sh installs it)")
  endif()
elseif(VENTREL_SIGN_CERT_VALUE)
  set(VENTREL_SIGN_WAY pkcs12)
  if(sign_cert_is_pem)
    ventrel_signing_refuse("VENTREL_SIGN_CERT is a PEM certificate, which signs only with its key on a token (VENTREL_SIGN_PKCS11_MODULE, VENTREL_SIGN_KEY); else give a .p12: ${VENTREL_SIGN_CERT_VALUE}")
  endif()
  if(NOT VENTREL_SIGN_PASSWORD_FILE_VALUE)
    ventrel_signing_refuse("VENTREL_SIGN_CERT needs VENTREL_SIGN_PASSWORD_FILE, the file holding its password")
  endif()
elseif(VENTREL_SIGN_COMMAND_VALUE)
  set(VENTREL_SIGN_WAY command)
  if(VENTREL_SIGN_TIMESTAMP_URL_VALUE)
    ventrel_signing_refuse("VENTREL_SIGN_TIMESTAMP_URL is for a .p12 or a token: a sign command timestamps on its own, give the server to the command")
  endif()
  if(VENTREL_SIGN_PASSWORD_FILE_VALUE)
    ventrel_signing_refuse("VENTREL_SIGN_PASSWORD_FILE is for a .p12 or a token: a sign command gets its credentials its own way")
  endif()
endif()

if(VENTREL_SIGN_FINGERPRINT_VALUE)
  if(NOT VENTREL_SIGN_WAY)
    ventrel_signing_refuse("VENTREL_SIGN_FINGERPRINT names the certificate that must sign, but nothing signs (no VENTREL_SIGN_CERT, VENTREL_SIGN_KEY or VENTREL_SIGN_COMMAND)")
  endif()
  string(REGEX REPLACE "[: \t]" "" sign_fingerprint "${VENTREL_SIGN_FINGERPRINT_VALUE}")
  string(TOLOWER "${sign_fingerprint}" sign_fingerprint)
  string(LENGTH "${sign_fingerprint}" fingerprint_length)
  if(NOT sign_fingerprint MATCHES "^[0-9a-f]+$" OR NOT (fingerprint_length EQUAL 64 OR fingerprint_length EQUAL 40))
    ventrel_signing_refuse("VENTREL_SIGN_FINGERPRINT is neither a SHA-256 fingerprint (64 hex digits) nor a SHA-1 thumbprint (40 hex digits): ${VENTREL_SIGN_FINGERPRINT_VALUE}")
  endif()
endif()

if(VENTREL_SIGN_WAY)
  if(VENTREL_SIGN_PASSWORD_FILE_VALUE)
    ventrel_signing_file(VENTREL_SIGN_PASSWORD_FILE)
  endif()
  set(sign_check_note "verified against the system's roots")
  if(VENTREL_SIGN_CA_VALUE)
    ventrel_signing_file(VENTREL_SIGN_CA)
    ventrel_signing_is_pem("${VENTREL_SIGN_CA_VALUE}" ca_is_pem)
    if(NOT ca_is_pem)
      ventrel_signing_refuse("VENTREL_SIGN_CA holds no PEM certificate: ${VENTREL_SIGN_CA_VALUE}")
    endif()
    set(sign_check_note "verified against ${VENTREL_SIGN_CA_VALUE}")
  endif()
  find_program(VENTREL_OSSLSIGNCODE osslsigncode)
  if(NOT VENTREL_OSSLSIGNCODE)
    ventrel_signing_refuse("Signing needs osslsigncode (Debian package osslsigncode; scripts/setup.sh installs it)")
  endif()
  if(VENTREL_SIGN_FINGERPRINT_VALUE)
    # As certificate viewers print it: AB:CD:...
    string(TOUPPER "${sign_fingerprint}" pinned)
    string(REGEX REPLACE "(..)" "\\1:" pinned "${pinned}")
    string(REGEX REPLACE ":$" "" pinned "${pinned}")
    if(fingerprint_length EQUAL 64)
      string(APPEND sign_check_note "; signer pinned to SHA-256 ${pinned}")
    else()
      string(APPEND sign_check_note "; signer pinned to SHA-1 ${pinned}")
    endif()
  endif()
  set(sign_timestamp_note "no timestamp")
  if(VENTREL_SIGN_TIMESTAMP_URL_VALUE)
    set(sign_timestamp_note "timestamp from ${VENTREL_SIGN_TIMESTAMP_URL_VALUE}")
  endif()

  set(plan_fields)
  set(VENTREL_SIGN_INPUT_FILES)
  if(VENTREL_SIGN_WAY STREQUAL "pkcs12")
    list(APPEND plan_fields pkcs12 VENTREL_SIGN_CERT password_file VENTREL_SIGN_PASSWORD_FILE)
    set(VENTREL_SIGN_NOTE "with the .p12 ${VENTREL_SIGN_CERT_VALUE} (${sign_timestamp_note}; ${sign_check_note})")
  elseif(VENTREL_SIGN_WAY STREQUAL "token")
    list(APPEND plan_fields module VENTREL_SIGN_PKCS11_MODULE key VENTREL_SIGN_KEY certs VENTREL_SIGN_CERT
                            password_file VENTREL_SIGN_PASSWORD_FILE)
    set(VENTREL_SIGN_NOTE "with the key ${VENTREL_SIGN_KEY_VALUE} on the token of ${VENTREL_SIGN_PKCS11_MODULE_VALUE}, chain ${VENTREL_SIGN_CERT_VALUE} (${sign_timestamp_note}; ${sign_check_note})")
  else()
    list(APPEND plan_fields command VENTREL_SIGN_COMMAND)
  endif()
  if(VENTREL_SIGN_CERT_VALUE)
    list(APPEND VENTREL_SIGN_INPUT_FILES ${VENTREL_SIGN_CERT_VALUE})
  endif()
  if(VENTREL_SIGN_TIMESTAMP_URL_VALUE)
    list(APPEND plan_fields timestamp VENTREL_SIGN_TIMESTAMP_URL)
  endif()
  if(VENTREL_SIGN_CA_VALUE)
    list(APPEND plan_fields ca VENTREL_SIGN_CA)
    list(APPEND VENTREL_SIGN_INPUT_FILES ${VENTREL_SIGN_CA_VALUE})
  endif()
  # The plan: the inputs' values as they are (a URI's semicolons, a command line's quotes).
  set(plan "{\"way\": \"${VENTREL_SIGN_WAY}\"")
  while(plan_fields)
    list(POP_FRONT plan_fields key input)
    ventrel_signing_json_string("${${input}_VALUE}" value)
    string(APPEND plan ",\n  \"${key}\": ${value}")
  endwhile()
  if(VENTREL_SIGN_FINGERPRINT_VALUE)
    string(APPEND plan ",\n  \"fingerprint\": \"${sign_fingerprint}\"")
  endif()
  string(APPEND plan "\n}\n")
  set(VENTREL_SIGN_PLAN ${CMAKE_BINARY_DIR}/signing/plan.json)
  # Rewritten only when it changes: a new plan signs again, the same one leaves the exe alone.
  file(WRITE ${VENTREL_SIGN_PLAN}.new "${plan}")
  file(COPY_FILE ${VENTREL_SIGN_PLAN}.new ${VENTREL_SIGN_PLAN} ONLY_IF_DIFFERENT)
  file(REMOVE ${VENTREL_SIGN_PLAN}.new)
  list(APPEND VENTREL_SIGN_INPUT_FILES ${VENTREL_SIGN_PLAN})
  if(VENTREL_SIGN_WAY STREQUAL "command")
    execute_process(COMMAND ${VENTREL_REPORT_PYTHON} ${VENTREL_SIGNING_DIR}/sign.py --check-command ${VENTREL_SIGN_PLAN}
                    RESULT_VARIABLE command_ok OUTPUT_VARIABLE sign_program ERROR_VARIABLE command_error
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT command_ok EQUAL 0)
      ventrel_signing_refuse("${command_error}")
    endif()
    # The program only: the rest of the line may carry what a service's client is told.
    set(VENTREL_SIGN_NOTE "by the command ${sign_program} (any timestamp is the command's own; ${sign_check_note})")
  endif()
endif()

# Adds the signing (when a way to sign is given), notices, SBOM and report steps to `target`. The
# report names the application of cmake/identity.cmake; the notices and the SBOM
# (<name>.notices.txt, <name>.cdx.json) are made from COMPONENTS, the components file of
# cmake/third_party.cmake (default: the target's VENTREL_COMPONENTS_FILE; none, no notices and no
# SBOM).
#   ventrel_add_release_steps(<target> PAYLOAD <payload .tar.xz> INPUT <release folder or archive>
#                             MANIFEST <application manifest> [LINKED <file> EXE <file>]
#                             [COMPONENTS <file>])
# LINKED is the file the target makes and EXE where the exe to ship goes, which the steps make
# from it. Without them, EXE is the executable target's own place and, when signing, the target
# links into signing/unsigned/ of its output folder instead, so that the file in the exe's place
# is only ever one whose signature was checked. The target's properties VENTREL_RELEASE_EXE and
# VENTREL_RELEASE_REPORT name EXE and its report.
function(ventrel_add_release_steps target)
  cmake_parse_arguments(ARG "" "LINKED;EXE;PAYLOAD;INPUT;MANIFEST;COMPONENTS" "" ${ARGN})
  if(NOT VENTREL_PACK_TOOL)
    message(FATAL_ERROR "ventrel_add_release_steps: VENTREL_PACK_TOOL, the packer that reads the version label, is not set")
  endif()
  if(ARG_LINKED AND NOT ARG_EXE)
    message(FATAL_ERROR "ventrel_add_release_steps: LINKED needs EXE")
  endif()
  if(NOT ARG_EXE)
    # The executable's own place, as a path (a byproduct cannot be a generator expression).
    get_target_property(exe_dir ${target} RUNTIME_OUTPUT_DIRECTORY)
    if(NOT exe_dir)
      get_target_property(exe_dir ${target} BINARY_DIR)
    endif()
    get_target_property(exe_name ${target} OUTPUT_NAME)
    if(NOT exe_name)
      set(exe_name ${target})
    endif()
    set(ARG_EXE "${exe_dir}/${exe_name}${CMAKE_EXECUTABLE_SUFFIX}")
    if(VENTREL_SIGN_WAY)
      set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${exe_dir}/signing/unsigned)
    endif()
    set(ARG_LINKED "$<TARGET_FILE:${target}>")
  endif()
  get_filename_component(exe_dir "${ARG_EXE}" DIRECTORY)
  get_filename_component(exe_name "${ARG_EXE}" NAME_WLE)
  set(beside "${exe_dir}/${exe_name}")
  set(report "${beside}.report.json")
  set_target_properties(${target} PROPERTIES VENTREL_RELEASE_EXE ${ARG_EXE} VENTREL_RELEASE_REPORT ${report})
  set(made_beside ${report})
  if(NOT ARG_COMPONENTS)
    get_target_property(ARG_COMPONENTS ${target} VENTREL_COMPONENTS_FILE)
  endif()
  if(ARG_COMPONENTS)
    set(notices "${beside}.notices.txt")
    set(sbom "${beside}.cdx.json")
    list(APPEND made_beside ${notices} ${sbom})
  endif()
  # The exe is made here, from the linked file, unless the link makes it; then it goes before the
  # link with what is made beside it, with the copy that an earlier signing left.
  set(made_here FALSE)
  set(gone_first ${made_beside})
  if(VENTREL_SIGN_WAY OR NOT ARG_LINKED STREQUAL "$<TARGET_FILE:${target}>")
    set(made_here TRUE)
    list(APPEND gone_first ${ARG_EXE} ${ARG_EXE}.signing ${ARG_EXE}.partial)
  endif()
  # A build that fails from here on (signing, the report itself) or in packing, or that is stopped,
  # leaves no exe, report, notices or SBOM from before beside an exe they no longer describe.
  add_custom_command(TARGET ${target} PRE_BUILD COMMAND ${CMAKE_COMMAND} -E rm -rf ${gone_first} VERBATIM)
  if(TARGET ventrel_payload_file)
    set_property(TARGET ventrel_payload_file APPEND PROPERTY VENTREL_MADE_FROM_PAYLOAD ${ARG_EXE} ${made_beside})
    if(made_here)
      set_property(TARGET ventrel_payload_file APPEND PROPERTY VENTREL_MADE_FROM_PAYLOAD ${ARG_LINKED})
    endif()
    ventrel_or_remove(or_remove)
  else()
    ventrel_or_remove(or_remove FILES ${ARG_EXE} ${ARG_LINKED} ${made_beside})
  endif()
  # Any step below that fails takes the exe, the linked file and what was made beside them (and,
  # in the main build, ventrel-call) with it: a failed build leaves nothing to take for the exe
  # asked for.
  set(signing_state --unsigned)
  if(NOT VENTREL_SIGN_WAY)
    message(STATUS "Signing: off, ${target} stays unsigned (no VENTREL_SIGN_CERT, VENTREL_SIGN_KEY or VENTREL_SIGN_COMMAND)")
    if(made_here)
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy ${ARG_LINKED} ${ARG_EXE}.partial
        COMMAND ${CMAKE_COMMAND} -E rename ${ARG_EXE}.partial ${ARG_EXE}
        BYPRODUCTS ${ARG_EXE}
        VERBATIM)
    endif()
  else()
    message(STATUS "Signing: ${target} is signed ${VENTREL_SIGN_NOTE}")
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${or_remove} ${VENTREL_REPORT_PYTHON} ${VENTREL_SIGNING_DIR}/sign.py --osslsigncode ${VENTREL_OSSLSIGNCODE}
              --plan ${VENTREL_SIGN_PLAN} --linked ${ARG_LINKED} ${ARG_EXE}
      BYPRODUCTS ${ARG_EXE}
      COMMAND_EXPAND_LISTS VERBATIM)
    # A new certificate, roots or plan signs again.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${VENTREL_SIGN_INPUT_FILES})
    set(signing_state --signed)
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
  # The map of the exe's link (cmake/third_party.cmake) gives the report the exe's bytes by component.
  get_target_property(link_map ${target} VENTREL_LINK_MAP)
  if(link_map)
    list(APPEND beside_files --map ${link_map})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${or_remove} ${VENTREL_REPORT_PYTHON} ${VENTREL_SIGNING_DIR}/build_report.py ${signing_state} ${beside_files}
            --input ${ARG_INPUT} --payload ${ARG_PAYLOAD} --exe ${ARG_EXE} --report ${report}
            --manifest ${ARG_MANIFEST} --pack-tool ${VENTREL_PACK_TOOL} --app-name ${VENTREL_APP_NAME} --app-executable ${VENTREL_APP_EXECUTABLE}
            --app-folder ${VENTREL_APP_FOLDER}
    COMMAND_EXPAND_LISTS VERBATIM)
endfunction()
