# Read after CMake's own GNU defaults (see mingw-w64.cmake), which would otherwise put -O3 last.
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Os -DNDEBUG")
