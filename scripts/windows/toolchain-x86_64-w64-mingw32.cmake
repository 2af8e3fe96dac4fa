# Cross build for 64-bit Windows with Debian's mingw-w64 compiler (POSIX threads, for
# std::thread and std::mutex), run through 64-bit wine.
#
#   cmake -S . -B build-win64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=scripts/windows/toolchain-x86_64-w64-mingw32.cmake
#
# The libraries come from the prefix that scripts/windows/deps.sh builds
# (DOORLOCK_WINDOWS_DEPS; by default build-win64/deps, its link to the prefix in the
# cache outside the clone). The programs link the GCC runtime, the C++ library and
# winpthread statically, so each .exe and .dll needs only Windows' own DLLs (and
# libpq.dll, which the build copies beside them).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(DOORLOCK_WINDOWS_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${DOORLOCK_WINDOWS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DOORLOCK_WINDOWS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${DOORLOCK_WINDOWS_TRIPLE}-windres)

# The dependencies' prefix, passed on to try_compile projects.
if(NOT DOORLOCK_WINDOWS_DEPS)
  if(DEFINED ENV{DOORLOCK_WINDOWS_DEPS})
    set(DOORLOCK_WINDOWS_DEPS "$ENV{DOORLOCK_WINDOWS_DEPS}")
  else()
    get_filename_component(DOORLOCK_WINDOWS_DEPS
                           "${CMAKE_CURRENT_LIST_DIR}/../../build-win64/deps" ABSOLUTE)
  endif()
endif()
set(DOORLOCK_WINDOWS_DEPS "${DOORLOCK_WINDOWS_DEPS}" CACHE PATH
    "Prefix of the cross-built dependencies (scripts/windows/deps.sh)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DOORLOCK_WINDOWS_DEPS)

# Headers, libraries and CMake packages only from the compiler's own tree and the
# dependencies' prefix, never from the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${DOORLOCK_WINDOWS_TRIPLE} "${DOORLOCK_WINDOWS_DEPS}")
set(CMAKE_PREFIX_PATH "${DOORLOCK_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config (libsodium) reads only the prefix's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${DOORLOCK_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# Static GCC runtime, libstdc++ and winpthread. Import libraries (Windows' DLLs,
# libpq.dll) are archives of stubs, so -static still links them to their DLLs.
foreach(_kind EXE SHARED MODULE)
  set(CMAKE_${_kind}_LINKER_FLAGS_INIT "-static")
endforeach()

# CTest and gtest_discover_tests run the Windows programs with Debian's 64-bit wine
# loader, called directly (the `wine` wrapper would prefer 32-bit wine), in a wine
# prefix of the build folder's own; wine's debug output is chosen by
# tests/windows/stderr-after-exit.sh, which cmake/Windows.cmake puts before this.
set(DOORLOCK_WINE_LOADER /usr/lib/wine/wine64 CACHE FILEPATH "64-bit wine loader")
set(DOORLOCK_WINEPREFIX "" CACHE PATH "wine prefix for running the built programs")
if(DOORLOCK_WINEPREFIX STREQUAL "")
  if(DEFINED ENV{WINEPREFIX})
    set(DOORLOCK_WINEPREFIX "$ENV{WINEPREFIX}" CACHE PATH "" FORCE)
  else()
    set(DOORLOCK_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "" FORCE)
  endif()
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env "WINEPREFIX=${DOORLOCK_WINEPREFIX}"
    "WINELOADER=${DOORLOCK_WINE_LOADER}" "${DOORLOCK_WINE_LOADER}")
