# The application's identity: every name of the installed application that the installer writes,
# looks for or shows. Code, page and tests take them from what this file generates and never spell
# them out:
#   <build>/generated/identity.h          C++ constants (target ventrel_identity)
#   <build>/generated/page/identity.js    the page's module, served as /identity.js
# and beside them the installer's own version, <build>/generated/installer_version.h.
#
# Building an installer for another application is a matter of other values, e.g.
#   cmake --preset linux -DVENTREL_APP_NAME=Orbi -DVENTREL_APP_EXECUTABLE=lumen.exe
# Names left unset when a build folder is first configured follow from these two (folder, record
# file and lock from the name in lower case; pipe from the executable's stem).

set(VENTREL_APP_NAME "Tovani" CACHE STRING "Display name: page texts, DisplayName, Publisher")
set(VENTREL_APP_EXECUTABLE "quillo.exe" CACHE STRING "The main program below the release folder; also its process image name")
set(VENTREL_APP_RELEASE_FOLDER "Release" CACHE STRING "Top folder of the payload, beneath the install folder")
string(TOLOWER "${VENTREL_APP_NAME}" _ventrel_app_lower)
string(REGEX REPLACE "\\.[^.]*$" "" _ventrel_app_stem "${VENTREL_APP_EXECUTABLE}")
set(VENTREL_APP_FOLDER "${_ventrel_app_lower}" CACHE STRING "Sub-folder made beneath the chosen install path")
set(VENTREL_APP_PIPE "${_ventrel_app_stem}_shutdown_signal" CACHE STRING "Shutdown pipe name, without \\\\.\\pipe\\")
set(VENTREL_APP_RECORD_FILE "${VENTREL_APP_FOLDER}-install-log.json" CACHE STRING "Install record file in LocalAppData")
set(VENTREL_APP_UNINSTALL_KEY "${VENTREL_APP_NAME}" CACHE STRING "Key name under ...\\CurrentVersion\\Uninstall")
set(VENTREL_APP_LINK_NAME "${VENTREL_APP_NAME}" CACHE STRING "Shortcut name, without .lnk")
set(VENTREL_APP_PUBLISHER "${VENTREL_APP_NAME}" CACHE STRING "Publisher value of the Uninstall entry")
set(VENTREL_APP_INSTALL_LOCK "${VENTREL_APP_FOLDER}-install" CACHE STRING "Per-user install lock name")

# The names go unquoted or inside double quotes into uninstall.bat (cmd), into registry paths, C++
# and JavaScript string literals. Rather than escape for each, only names that need no escaping
# anywhere are accepted: no quote, backslash, slash, %, ^, !, &, |, <, >, *, ?, :, ;, `, $, tab or
# line break, and no leading or trailing space or dot (Windows drops those from file names).
function(_ventrel_identity_check variable pattern what)
  if(NOT "${${variable}}" MATCHES "${pattern}")
    message(FATAL_ERROR "${variable}=\"${${variable}}\" is not ${what}")
  endif()
endfunction()
function(_ventrel_identity_plain variable)
  set(value "${${variable}}")
  string(FIND "${value}" "\\" backslash)
  if(value STREQUAL "" OR NOT backslash EQUAL -1 OR value MATCHES "[\"'/%^!&|<>*?:;`$\t\r\n]"
     OR value MATCHES "^[ .]" OR value MATCHES "[ .]$")
    message(FATAL_ERROR "${variable}=\"${value}\" is not a plain name: no \" ' \\ / % ^ ! & | < > * ? : ; ` $, "
                        "no tab or line break, no space or dot at either end")
  endif()
endfunction()
set(_ventrel_token "^[A-Za-z0-9_-][A-Za-z0-9_.-]*$")
foreach(variable NAME FOLDER RELEASE_FOLDER UNINSTALL_KEY LINK_NAME PUBLISHER RECORD_FILE INSTALL_LOCK)
  _ventrel_identity_plain(VENTREL_APP_${variable})
endforeach()
# uninstall.bat stays pure ASCII: cmd reads it in a code page of its own choosing, so a non-ASCII
# link or key name could reach `del` or `reg delete` spelled as another one, and a folder name
# would never match the folder the script checks it lies in.
foreach(variable LINK_NAME UNINSTALL_KEY FOLDER RELEASE_FOLDER)
  _ventrel_identity_check(VENTREL_APP_${variable} "^[ -~]+$" "ASCII (it is written into uninstall.bat)")
endforeach()
# Unquoted in `taskkill /IM` and in the stand-in process query: letters, digits, _ - . only.
_ventrel_identity_check(VENTREL_APP_EXECUTABLE "^[A-Za-z0-9_-][A-Za-z0-9_.-]*\\.exe$" "a file name ending in .exe of letters, digits, _ - .")
_ventrel_identity_check(VENTREL_APP_PIPE "${_ventrel_token}" "a pipe name of letters, digits, _ - .")
string(LENGTH "${_ventrel_app_stem}" _ventrel_stem_length)
# The stand-in process query reads /proc/*/comm, which keeps 15 bytes of a name.
if(NOT WIN32 AND _ventrel_stem_length GREATER 11)
  message(FATAL_ERROR "VENTREL_APP_EXECUTABLE=\"${VENTREL_APP_EXECUTABLE}\": on Linux the name must fit in 15 bytes")
endif()

set(VENTREL_IDENTITY_DIR ${CMAKE_BINARY_DIR}/generated)
set(VENTREL_APP_EXECUTABLE_STEM "${_ventrel_app_stem}")
# Writes identity.h into `dir` from the VENTREL_APP_* variables as the caller sees them: a test
# that must tell two names apart which are the same by default sets one in a function of its own
# and builds against its own header.
function(ventrel_write_identity_header dir)
  file(CONFIGURE OUTPUT ${dir}/identity.h CONTENT [[
// Generated from cmake/identity.cmake; do not edit.
#pragma once

namespace ventrel::identity {

inline constexpr char kDisplayName[] = "@VENTREL_APP_NAME@";
inline constexpr char kPublisher[] = "@VENTREL_APP_PUBLISHER@";
inline constexpr char kFolderName[] = "@VENTREL_APP_FOLDER@";
inline constexpr char kReleaseFolder[] = "@VENTREL_APP_RELEASE_FOLDER@";
inline constexpr char kExecutable[] = "@VENTREL_APP_EXECUTABLE@";
inline constexpr char kPipeName[] = "@VENTREL_APP_PIPE@";
inline constexpr char kPipePath[] = "\\\\.\\pipe\\@VENTREL_APP_PIPE@";
inline constexpr char kRecordFileName[] = "@VENTREL_APP_RECORD_FILE@";
inline constexpr char kUninstallKeyName[] = "@VENTREL_APP_UNINSTALL_KEY@";
inline constexpr char kUninstallKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\@VENTREL_APP_UNINSTALL_KEY@";
inline constexpr char kLinkName[] = "@VENTREL_APP_LINK_NAME@";
inline constexpr char kLinkFileName[] = "@VENTREL_APP_LINK_NAME@.lnk";
inline constexpr char kInstallLockName[] = "@VENTREL_APP_INSTALL_LOCK@";

}  // namespace ventrel::identity
]] @ONLY)
endfunction()
ventrel_write_identity_header(${VENTREL_IDENTITY_DIR})
file(CONFIGURE OUTPUT ${VENTREL_IDENTITY_DIR}/page/identity.js CONTENT [[
// Generated from cmake/identity.cmake; do not edit.
export const displayName = "@VENTREL_APP_NAME@";
export const linkName = "@VENTREL_APP_LINK_NAME@";
export const folderName = "@VENTREL_APP_FOLDER@";
export const releaseFolder = "@VENTREL_APP_RELEASE_FOLDER@";
export const executable = "@VENTREL_APP_EXECUTABLE@";
]] @ONLY)

# The installer's own version, written once as the project version (CMakeLists.txt). Plain macros,
# as the resource script's version block reads this header too.
if(NOT PROJECT_VERSION_TWEAK)
  set(PROJECT_VERSION_TWEAK 0)
endif()
file(CONFIGURE OUTPUT ${VENTREL_IDENTITY_DIR}/installer_version.h CONTENT [[
// Generated from the project version in CMakeLists.txt; do not edit.
#ifndef VENTREL_INSTALLER_VERSION_H
#define VENTREL_INSTALLER_VERSION_H

#define VENTREL_VERSION_TEXT "@PROJECT_VERSION@"
#define VENTREL_VERSION_NUMBERS @PROJECT_VERSION_MAJOR@,@PROJECT_VERSION_MINOR@,@PROJECT_VERSION_PATCH@,@PROJECT_VERSION_TWEAK@

#ifndef RC_INVOKED
namespace ventrel {
inline constexpr char kInstallerVersion[] = VENTREL_VERSION_TEXT;
}  // namespace ventrel
#endif

#endif
]] @ONLY)

add_library(ventrel_identity INTERFACE)
target_include_directories(ventrel_identity INTERFACE ${VENTREL_IDENTITY_DIR})

# Gives a shell or Python test the names as VENTREL_APP_* environment variables (the same values
# as the header and the module), for tests that check the installed files by name.
function(ventrel_identity_environment test)
  set(names NAME FOLDER RELEASE_FOLDER EXECUTABLE PIPE RECORD_FILE UNINSTALL_KEY LINK_NAME PUBLISHER)
  set(environment)
  foreach(name ${names})
    list(APPEND environment "VENTREL_APP_${name}=${VENTREL_APP_${name}}")
  endforeach()
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${environment})
endfunction()
