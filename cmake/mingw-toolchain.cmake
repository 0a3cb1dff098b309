# Cross-compiling for Windows with Debian's mingw-w64 (the -posix compilers,
# whose C++ library has std::thread and std::mutex).
# VOK_MINGW_ARCH: x86_64 (default) or i686.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT VOK_MINGW_ARCH)
  set(VOK_MINGW_ARCH x86_64)
endif()
set(VOK_MINGW_ARCH ${VOK_MINGW_ARCH} CACHE STRING "x86_64 or i686")
set(CMAKE_SYSTEM_PROCESSOR ${VOK_MINGW_ARCH})
set(triplet ${VOK_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
