# Reproducible builds: the same commit built with the same inputs gives the same bytes, whatever
# the folder, the day or the machine's clock.
#
# VENTREL_SOURCE_DATE_EPOCH is the one time a build may record: SOURCE_DATE_EPOCH from the
# environment when CMake configures, else the time of the commit being built. The packer clamps
# file times to it (payload/CMakeLists.txt); nothing else records a time.

if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds since 1970: $ENV{SOURCE_DATE_EPOCH}")
  endif()
  set(VENTREL_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(VENTREL_SOURCE_DATE_EPOCH_GIVEN TRUE)
else()
  set(VENTREL_SOURCE_DATE_EPOCH "")
  set(VENTREL_SOURCE_DATE_EPOCH_GIVEN FALSE)
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE VENTREL_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_result ERROR_QUIET)
    if(NOT git_result EQUAL 0)
      set(VENTREL_SOURCE_DATE_EPOCH "")
    endif()
  endif()
  if(NOT VENTREL_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    # Outside a git checkout (an unpacked source archive) there is no commit time to take.
    message(STATUS "No commit time and no SOURCE_DATE_EPOCH: file times in the payload are 1980-01-01")
    set(VENTREL_SOURCE_DATE_EPOCH 315532800)
  endif()
endif()

if(WIN32)
  # No link time in the PE header, no build folder in the objects (__FILE__ in assertions).
  add_link_options(-Wl,--no-insert-timestamp)
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX,ASM>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
    "$<$<COMPILE_LANGUAGE:C,CXX,ASM>:-ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/>")
endif()
