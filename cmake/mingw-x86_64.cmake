# Cross build for 64-bit Windows: the same sources as the product, built to run
# the test suite under wine64 (this machine runs no 32-bit code).
set(QLX_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
