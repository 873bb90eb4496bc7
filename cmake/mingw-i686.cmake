# Cross build for 32-bit Windows (the product): the mingw-w64 compilers with
# POSIX threads, the only ones whose runtime has std::thread and std::mutex.
set(QLX_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
