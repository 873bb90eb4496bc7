# Shared part of the mingw-w64 toolchain files; QLX_MINGW_TRIPLET names the
# target. QLX_WIN_DEPS (a folder holding Poco and GoogleTest built for that
# triplet by tools/windows/build-deps.sh) is searched for packages.
set(CMAKE_SYSTEM_NAME Windows)
if(QLX_MINGW_TRIPLET MATCHES "^i686")
  set(CMAKE_SYSTEM_PROCESSOR x86)
else()
  set(CMAKE_SYSTEM_PROCESSOR AMD64)
endif()

set(CMAKE_C_COMPILER ${QLX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QLX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QLX_MINGW_TRIPLET}-windres)
# Poco compiles its message table with the message compiler, called by path.
find_program(CMAKE_MC_COMPILER ${QLX_MINGW_TRIPLET}-windmc REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${QLX_MINGW_TRIPLET})
if(QLX_WIN_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${QLX_WIN_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Try-compiles (Poco's and ours) see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QLX_MINGW_TRIPLET QLX_WIN_DEPS)

# Windows XP is the oldest system the product runs on.
if(QLX_MINGW_TRIPLET MATCHES "^i686")
  set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0501 -DWINVER=0x0501")
  set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0501 -DWINVER=0x0501")
endif()

# Everything static: no compiler-runtime DLL has to lie beside a program, and
# none is found by accident.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
