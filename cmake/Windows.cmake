# Settings of the Windows build (included from the top-level CMakeLists.txt when
# building for Windows: with scripts/windows/toolchain-x86_64-w64-mingw32.cmake, or for
# the 32-bit encoder side with scripts/windows/toolchain-i686-w64-mingw32.cmake).

# Windows 7 and later; <windows.h> without the parts that clash with Winsock 2 (Asio
# includes <winsock2.h>) and without the min and max macros.
add_compile_definitions(_WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)

# Asio's sockets need Winsock 2 and its extensions in every program that uses them.
link_libraries(ws2_32 mswsock)

# A loadable module (the encoder library stand-ins of the tests) exports its functions
# by their plain names, as the vendor's encoder library does: on 32-bit Windows, where
# they are __stdcall, not as name@n (64-bit Windows has one calling convention and
# never decorates).
if(MINGW)
  string(APPEND CMAKE_MODULE_LINKER_FLAGS " -Wl,--kill-at")
endif()

# libpq is a DLL: the run folder bin/ and the test folder tests/ each get a copy, so
# the programs there start without a search path.
if(CMAKE_CROSSCOMPILING)
  find_file(DOORLOCK_LIBPQ_DLL libpq.dll PATH_SUFFIXES bin)
  if(DOORLOCK_LIBPQ_DLL)
    foreach(_dir bin tests)
      file(COPY ${DOORLOCK_LIBPQ_DLL} DESTINATION ${CMAKE_BINARY_DIR}/${_dir})
    endforeach()
  endif()
endif()
