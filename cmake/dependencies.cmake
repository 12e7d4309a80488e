# Third-party libraries. The Linux build takes Debian's packages; the Windows build compiles
# liblzma, the brotli decoder and GoogleTest from sources (scripts/setup.sh fetches them).

set(VENTREL_DEPS_SRC ${PROJECT_SOURCE_DIR}/deps/src CACHE PATH "Dependency sources (scripts/setup.sh fetches them)")

# nlohmann/json is header-only; the cross build gets Debian's headers through a folder of its own
# so that nothing else from /usr/include leaks into it.
set(VENTREL_JSON_INCLUDE ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${VENTREL_JSON_INCLUDE})
file(CREATE_LINK /usr/include/nlohmann ${VENTREL_JSON_INCLUDE}/nlohmann SYMBOLIC)
add_library(ventrel_json INTERFACE)
target_include_directories(ventrel_json SYSTEM INTERFACE ${VENTREL_JSON_INCLUDE})

if(WIN32)
  # A clone where setup has not run: say what to do, in one short line (CMake wraps long ones),
  # rather than let add_subdirectory complain about a folder that is not there.
  foreach(dependency xz brotli)
    if(NOT EXISTS ${VENTREL_DEPS_SRC}/${dependency}/CMakeLists.txt)
      file(RELATIVE_PATH deps_shown ${PROJECT_SOURCE_DIR} ${VENTREL_DEPS_SRC})
      if(deps_shown MATCHES "^\\.\\.")
        set(deps_shown ${VENTREL_DEPS_SRC})
      endif()
      message(FATAL_ERROR "Dependency sources missing (${deps_shown}): run scripts/setup.sh first")
    endif()
  endforeach()
  set(BUILD_TESTING OFF CACHE BOOL "" FORCE)
  set(BROTLI_DISABLE_TESTS ON CACHE BOOL "" FORCE)
  set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
  # The dependencies' own build files and sources warn about themselves (brotli's old minimum
  # version and unset policies, xz's redefinition of WIN32_LEAN_AND_MEAN and a few more); nothing
  # we can act on, and it buries our own lines ("Signing: off", our warnings). Quiet for them only.
  # (CMake reads the deprecation switch from the cache, so it is set there and put back after.)
  set(warn_deprecated "$CACHE{CMAKE_WARN_DEPRECATED}")
  set(CMAKE_WARN_DEPRECATED OFF CACHE INTERNAL "")
  set(CMAKE_POLICY_DEFAULT_CMP0048 NEW)
  add_subdirectory(${VENTREL_DEPS_SRC}/xz ${CMAKE_BINARY_DIR}/deps/xz EXCLUDE_FROM_ALL SYSTEM)
  target_compile_definitions(liblzma INTERFACE $<BUILD_INTERFACE:LZMA_API_STATIC>)
  target_include_directories(liblzma INTERFACE $<BUILD_INTERFACE:${VENTREL_DEPS_SRC}/xz/src/liblzma/api>)
  add_library(ventrel_lzma ALIAS liblzma)

  add_subdirectory(${VENTREL_DEPS_SRC}/brotli ${CMAKE_BINARY_DIR}/deps/brotli EXCLUDE_FROM_ALL SYSTEM)
  # Where each third-party library is compiled from (an unpacked Debian source package, or sources
  # a package installs): a library of the installer's link is named in its notices from there
  # (cmake/third_party.cmake). Every build folder below deps/ is listed.
  set_property(GLOBAL APPEND PROPERTY VENTREL_THIRD_PARTY_TREES
               ${CMAKE_BINARY_DIR}/deps/xz=${VENTREL_DEPS_SRC}/xz ${CMAKE_BINARY_DIR}/deps/brotli=${VENTREL_DEPS_SRC}/brotli)
  # Without brotli's built-in dictionary (120 KB of the exe): the decoder answers a stream that
  # refers to it with BROTLI_DECODER_ERROR_DICTIONARY_NOT_SET rather than reading it, and nothing
  # sets it (BrotliSetDictionaryData). The page files are ours, packed by ventrel-pack-page at a
  # quality whose encoder never searches the dictionary; every page test decodes them through
  # this decoder.
  target_compile_definitions(brotlicommon-static PRIVATE BROTLI_EXTERNAL_DICTIONARY_DATA)
  add_library(ventrel_brotlidec INTERFACE)
  target_link_libraries(ventrel_brotlidec INTERFACE brotlidec-static brotlicommon-static)
  target_include_directories(ventrel_brotlidec INTERFACE ${VENTREL_DEPS_SRC}/brotli/c/include)

  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/deps/googletest EXCLUDE_FROM_ALL SYSTEM)
  set_property(GLOBAL APPEND PROPERTY VENTREL_THIRD_PARTY_TREES ${CMAKE_BINARY_DIR}/deps/googletest=/usr/src/googletest)
  if(warn_deprecated STREQUAL "")
    unset(CMAKE_WARN_DEPRECATED CACHE)
  else()
    set(CMAKE_WARN_DEPRECATED ${warn_deprecated} CACHE INTERNAL "")
  endif()
  unset(CMAKE_POLICY_DEFAULT_CMP0048)
  foreach(dependency liblzma brotlicommon-static brotlidec-static gtest gtest_main gmock gmock_main)
    if(TARGET ${dependency})
      target_compile_options(${dependency} PRIVATE -w)
    endif()
  endforeach()
  # Size of the exe (bench/size.sh): the brotli decoder only unpacks the page's few files, once,
  # so it is compiled for size; liblzma does an install's decoding, at -O2, which decodes the bench
  # tree as fast as -O3 in less code. (Last on the line, these win over the build type's -O3.)
  target_compile_options(brotlicommon-static PRIVATE -Os)
  target_compile_options(brotlidec-static PRIVATE -Os)
  target_compile_options(liblzma PRIVATE -O2)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)
  add_library(ventrel_lzma ALIAS PkgConfig::LZMA)
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  add_library(ventrel_brotlidec ALIAS PkgConfig::BROTLIDEC)
  find_package(GTest REQUIRED)
endif()
