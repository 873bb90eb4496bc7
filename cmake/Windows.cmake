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
