# Settings of the Windows build (included from the top-level CMakeLists.txt when
# building for Windows: with scripts/windows/toolchain-x86_64-w64-mingw32.cmake, or for
# the 32-bit encoder side with scripts/windows/toolchain-i686-w64-mingw32.cmake).

# Windows 10 and later (Qt 6 runs on nothing older; the core's calls are all older
# than that); <windows.h> without the parts that clash with Winsock 2 (Asio includes
# <winsock2.h>) and without the min and max macros.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)

# The encoder library's calling convention (encoder/WrenDll.h): stdcall, as 32-bit
# Windows libraries of its kind are built; the 64-bit compiler takes and ignores it.
add_compile_definitions(WRENDLL_CALL=__stdcall)

# Asio's sockets need Winsock 2 and its extensions in every program that uses them.
link_libraries(ws2_32 mswsock)

# A loadable module (the encoder library stand-ins of the tests) exports its functions
# by their plain names, as the vendor's encoder library does: on 32-bit Windows, where
# they are __stdcall, not as name@n (64-bit Windows has one calling convention and
# never decorates).
if(MINGW)
  string(APPEND CMAKE_MODULE_LINKER_FLAGS " -Wl,--kill-at")
endif()

# The programs (.exe) of a Release build are linked without their symbol tables, which
# only a debugger reads, as Qt's DLLs are stripped (below). The DLLs keep theirs: the
# 32-bit simulated encoder's form is checked by its stdcall symbols (nm).
if(MINGW)
  string(APPEND CMAKE_EXE_LINKER_FLAGS_RELEASE " -s")
endif()

# The tests under wine (CTest, and the test lists gtest_discover_tests reads) run
# through tests/windows/stderr-after-exit.sh: wine's desktop process inherits a program's
# standard error, and CTest would wait for it to close; wine's own error lines are shown
# with a failure, and a program that never started is said to be so (and run again).
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${PROJECT_SOURCE_DIR}/tests/windows/stderr-after-exit.sh" ${CMAKE_CROSSCOMPILING_EMULATOR})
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

# The licence texts of what the programs link, beside them in bin/licenses/: the
# libraries' (from the dependencies' prefix, one folder each) and the compiler's
# runtime, which every program links statically (mingw-w64's winpthreads and C runtime;
# GCC's libgcc and libstdc++ with their runtime library exception), as Debian ships
# them.
if(CMAKE_CROSSCOMPILING AND NOT DOORLOCK_ENCODER_ONLY)
  if(EXISTS "${DOORLOCK_WINDOWS_DEPS}/share/licenses")
    file(COPY "${DOORLOCK_WINDOWS_DEPS}/share/licenses/" DESTINATION ${CMAKE_BINARY_DIR}/bin/licenses)
  endif()
  foreach(_runtime mingw-w64-common gcc-mingw-w64-base)
    if(EXISTS /usr/share/doc/${_runtime}/copyright)
      configure_file(/usr/share/doc/${_runtime}/copyright
                     ${CMAKE_BINARY_DIR}/bin/licenses/${_runtime}/copyright COPYONLY)
    endif()
  endforeach()
endif()

# Qt for the windowed program: the prefix that scripts/windows/qt.sh builds
# (DOORLOCK_WINDOWS_QT; by default build-win64/qt, beside the dependencies' prefix), with
# Debian's own host tools (moc, rcc, uic) of the same version.
if(CMAKE_CROSSCOMPILING AND DOORLOCK_BUILD_UI AND NOT DOORLOCK_ENCODER_ONLY)
  if(NOT DOORLOCK_WINDOWS_QT)
    get_filename_component(DOORLOCK_WINDOWS_QT "${DOORLOCK_WINDOWS_DEPS}/../qt" ABSOLUTE)
  endif()
  set(DOORLOCK_WINDOWS_QT "${DOORLOCK_WINDOWS_QT}" CACHE PATH
      "Prefix of the cross-built Qt (scripts/windows/qt.sh)")
  list(APPEND CMAKE_FIND_ROOT_PATH "${DOORLOCK_WINDOWS_QT}")
  list(APPEND CMAKE_PREFIX_PATH "${DOORLOCK_WINDOWS_QT}")
  set(QT_HOST_PATH /usr CACHE PATH "Prefix of Qt's host tools")
  # Debian keeps the host tools' CMake packages in the build machine's multiarch folder.
  file(GLOB _host_tools /usr/lib/*/cmake/Qt6CoreTools)
  if(_host_tools)
    list(GET _host_tools 0 _host_tools)
    get_filename_component(_host_tools "${_host_tools}" DIRECTORY)
    set(QT_HOST_PATH_CMAKE_DIR "${_host_tools}" CACHE PATH "CMake packages of Qt's host tools")
  endif()
  enable_language(RC)
endif()

# The windowed program `target` as a Windows program: the GUI subsystem (no console),
# its icon and version resource.
function(doorlock_windows_program target description)
  set(DOORLOCK_PROGRAM_NAME ${target})
  set(DOORLOCK_PROGRAM_DESCRIPTION "${description}")
  set(DOORLOCK_PROGRAM_ICON ${PROJECT_SOURCE_DIR}/src/ui/images/MainIcon.ico)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/WindowsProgram.rc.in
                 ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_target_properties(${target} PROPERTIES WIN32_EXECUTABLE ON)
endfunction()

# What Qt's programs need beside them, copied into the run folder bin/ and the test
# folder tests/, so that they start from any folder: the Qt libraries, the platform
# plugins (windows; offscreen and minimal for running without a display), the style
# plugins, and those of the compiler's runtime libraries that Qt's libraries are linked
# to (none when Qt was linked with the toolchain's -static, as scripts/windows/qt.sh
# does). bin/licenses/ gets Qt's licence texts. After find_package(Qt6).
function(doorlock_copy_qt_runtime)
  set(_qt ${QT6_INSTALL_PREFIX})
  set(_plugins ${_qt}/${QT6_INSTALL_PLUGINS})
  set(_dlls)
  foreach(_module Core Gui Widgets)
    list(APPEND _dlls ${_qt}/${QT6_INSTALL_BINS}/Qt6${_module}.dll)
  endforeach()
  set(_platforms)
  foreach(_platform qwindows qoffscreen qminimal)
    list(APPEND _platforms ${_plugins}/platforms/${_platform}.dll)
  endforeach()
  file(GLOB _styles ${_plugins}/styles/*.dll)
  # The DLLs that Qt's libraries and plugins import.
  set(_imported)
  foreach(_file ${_dlls} ${_platforms} ${_styles})
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${_file} OUTPUT_VARIABLE _dump
                    RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "cannot read the imports of ${_file}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\n]+" _names "${_dump}")
    foreach(_name ${_names})
      string(REPLACE "DLL Name: " "" _name "${_name}")
      string(TOLOWER "${_name}" _name)
      list(APPEND _imported ${_name})
    endforeach()
  endforeach()
  foreach(_runtime libgcc_s_seh-1.dll libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
    if(_runtime IN_LIST _imported)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_runtime}
                      OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
        message(FATAL_ERROR "Qt needs ${_runtime}, which ${CMAKE_CXX_COMPILER} does not have")
      endif()
      list(APPEND _dlls ${_path})
    endif()
  endforeach()
  # Stripped of their symbol tables, which only a debugger reads: the program folder
  # is a fifth smaller.
  foreach(_dir bin tests)
    file(COPY ${_dlls} DESTINATION ${CMAKE_BINARY_DIR}/${_dir})
    file(COPY ${_platforms} DESTINATION ${CMAKE_BINARY_DIR}/${_dir}/platforms)
    if(_styles)
      file(COPY ${_styles} DESTINATION ${CMAKE_BINARY_DIR}/${_dir}/styles)
    endif()
    file(GLOB _copied ${CMAKE_BINARY_DIR}/${_dir}/Qt6*.dll ${CMAKE_BINARY_DIR}/${_dir}/platforms/*.dll
         ${CMAKE_BINARY_DIR}/${_dir}/styles/*.dll)
    execute_process(COMMAND ${CMAKE_STRIP} --strip-unneeded ${_copied} RESULT_VARIABLE _result)
    if(NOT _result EQUAL 0)
      message(FATAL_ERROR "cannot strip Qt's DLLs in ${_dir}/")
    endif()
  endforeach()
  file(COPY ${_qt}/share/licenses/ DESTINATION ${CMAKE_BINARY_DIR}/bin/licenses)
endfunction()

# The embedded manifest of the Windows programs (.exe), cmake/WindowsProgram.manifest:
# they run as invoked (asInvoker), never asking for an administrator's rights, and their
# writes are never redirected. For each of the named targets that this build has; the
# test programs get none.
function(doorlock_windows_manifest)
  set(DOORLOCK_MANIFEST ${PROJECT_SOURCE_DIR}/cmake/WindowsProgram.manifest)
  set(_rc ${CMAKE_BINARY_DIR}/manifest/WindowsManifest.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/WindowsManifest.rc.in ${_rc} @ONLY)
  foreach(_target ${ARGN})
    if(TARGET ${_target})
      target_sources(${_target} PRIVATE ${_rc})
      set_source_files_properties(${_rc} TARGET_DIRECTORY ${_target} PROPERTIES
                                  OBJECT_DEPENDS ${DOORLOCK_MANIFEST})
    endif()
  endforeach()
endfunction()
if(MINGW)
  enable_language(RC)
endif()
