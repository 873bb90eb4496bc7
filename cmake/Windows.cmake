# Settings of the Windows (mingw-w64) builds, included by the top-level
# CMakeLists.txt for a Windows target.

# Vendor-style stdcall exports under their plain names (PTRobot_Initialize,
# not PTRobot_Initialize@4), as the vendor's callers look them up.
string(APPEND CMAKE_SHARED_LINKER_FLAGS " -Wl,--kill-at")

# Windows XP lacks GetTickCount64, which the 32-bit thread runtime imports:
# every 32-bit binary links a replacement instead of the import.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_library(qlx_xp_tick_count OBJECT ${CMAKE_SOURCE_DIR}/platform/win32/xp/GetTickCount64.c)
  link_libraries(qlx_xp_tick_count)
endif()

# Wendrik.dll takes only libusb's types from its header (the library is loaded
# at run time). The header is the same for Windows, but the cross compiler
# never searches the system's include folder: a copy of that one header goes
# into the build tree.
find_file(QLX_LIBUSB_HEADER libusb.h PATHS /usr/include/libusb-1.0
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT QLX_LIBUSB_HEADER)
  message(FATAL_ERROR "The libusb header is missing: install the package libusb-1.0-0-dev")
endif()
configure_file(${QLX_LIBUSB_HEADER} ${CMAKE_BINARY_DIR}/windows-include/libusb-1.0/libusb.h COPYONLY)
include_directories(SYSTEM ${CMAKE_BINARY_DIR}/windows-include)
