# Shared by cmake/mingw-i686.cmake and cmake/mingw-x86_64.cmake: Debian's
# mingw-w64 cross compilers, the -posix variants (std::mutex and
# std::call_once need their thread model; with -static its run time is linked
# in, not imported).
if(NOT GRAFIO_MINGW_TRIPLE)
  message(FATAL_ERROR "use cmake/mingw-i686.cmake or cmake/mingw-x86_64.cmake as the toolchain file")
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${GRAFIO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${GRAFIO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${GRAFIO_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${GRAFIO_MINGW_TRIPLE}-dlltool)
set(CMAKE_OBJDUMP ${GRAFIO_MINGW_TRIPLE}-objdump)
set(CMAKE_FIND_ROOT_PATH /usr/${GRAFIO_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
