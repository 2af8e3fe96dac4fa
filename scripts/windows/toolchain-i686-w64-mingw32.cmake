# Cross build of the 32-bit Windows parts with Debian's mingw-w64 compiler (POSIX
# threads): only the encoder's side, which a 32-bit vendor library needs (the simulated
# encoder library and the 32-bit encoder host), without the libraries of the programs.
#
#   cmake -S . -B build-win64/win32 -G Ninja -DDOORLOCK_ENCODER_ONLY=ON \
#     -DCMAKE_TOOLCHAIN_FILE=scripts/windows/toolchain-i686-w64-mingw32.cmake
#
# They link the GCC runtime, the C++ library and winpthread statically, so they need
# only Windows' own DLLs. Nothing runs them here: this build sets no emulator (our
# machines cannot run 32-bit programs, so 32-bit wine cannot start).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(DOORLOCK_WINDOWS_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${DOORLOCK_WINDOWS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DOORLOCK_WINDOWS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DOORLOCK_WINDOWS_TRIPLE}-windres)

# Headers and libraries only from the compiler's own tree, never from the build
# machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${DOORLOCK_WINDOWS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static GCC runtime, libstdc++ and winpthread.
foreach(_kind EXE SHARED MODULE)
  set(CMAKE_${_kind}_LINKER_FLAGS_INIT "-static")
endforeach()
