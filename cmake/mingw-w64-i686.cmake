# Cross-build for 32-bit Windows (x86) with Debian's mingw-w64, beside the 64-bit
# one: krx.dll for the 32-bit programs that load it (a 32-bit process cannot load a
# 64-bit DLL), with its import libraries and its own installer.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KRX_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
