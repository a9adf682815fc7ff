# What the two Windows cross-builds share (mingw-w64-x86_64.cmake, mingw-w64-i686.cmake
# set KRX_MINGW_TRIPLET and CMAKE_SYSTEM_PROCESSOR first). The -posix compilers use
# the posix thread model, which gives the C++ library std::mutex and std::thread.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KRX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KRX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KRX_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KRX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs and the DLL carry their C and C++ run-time, so they run on a Windows
# machine with nothing installed.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test discovery and test runs go through wine, which runs 32-bit programs too.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
