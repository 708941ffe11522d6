# Cross-compiles for Windows with Debian's MinGW-w64 compilers
# (g++-mingw-w64-x86-64, g++-mingw-w64-i686). The target is chosen with
# BRISOLENT_MINGW_ARCH (x86_64 or i686), from the cache or the environment:
#
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DBRISOLENT_MINGW_ARCH=x86_64
if(NOT BRISOLENT_MINGW_ARCH)
  if(DEFINED ENV{BRISOLENT_MINGW_ARCH})
    set(BRISOLENT_MINGW_ARCH $ENV{BRISOLENT_MINGW_ARCH})
  else()
    set(BRISOLENT_MINGW_ARCH x86_64)
  endif()
endif()
# try_compile projects read this file again without the cache.
set(ENV{BRISOLENT_MINGW_ARCH} ${BRISOLENT_MINGW_ARCH})

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${BRISOLENT_MINGW_ARCH})
set(triple ${BRISOLENT_MINGW_ARCH}-w64-mingw32)

# The win32 thread model needs no threading DLL at run time.
find_program(CMAKE_C_COMPILER NAMES ${triple}-gcc-win32 ${triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++-win32 ${triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres)
find_program(CMAKE_OBJDUMP NAMES ${triple}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
