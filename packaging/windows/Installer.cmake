# The Windows installer, made in the build folder by `cpack -G NSIS` (after a build and
# the 32-bit build in win32/, as scripts/windows/test.sh makes them): a 64-bit NSIS
# installer (makensis's Target amd64-unicode) that installs under $PROGRAMFILES64:
#
#   doorlock-service.exe           the service (registered and started by its own
#                                  install command; uninstall removes it)
#   doorlock-interface.exe         the windowed program, with Qt's libraries, platforms\
#                                  and styles\ (when it is built)
#   doorlock-encoder-host.exe      the hosts of a 64-bit and a 32-bit encoder library
#   doorlock-encoder-host32.exe
#   pms-request.exe, libpq.dll
#   defaults\                      the files a new data folder gets (Client.db, Option.ini)
#   licenses\                      the licence texts of what the programs link
#   encoder64\WrenDll.dll          the simulated encoder, 64-bit: copied to WrenDll.dll
#                                  when the program folder has none (never over a
#                                  vendor's library)
#   encoder32\WrenDll.dll          the simulated encoder, 32-bit, for trying the 32-bit host
#   README.md
#
# The data folder (%ProgramData%\DoorlockInterface) is never part of it. The NSIS code
# of the installer's own steps (the choice between the service and the windowed program,
# the firewall rule, the shortcut) is packaging/windows/DoorlockInstaller.nsh.in, which
# CPack's script includes: lines with quotes or backslashes go there, not into CPack's
# variables.

set(_bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
set(DOORLOCK_WINDOWS_ENCODER32 ${CMAKE_BINARY_DIR}/win32/bin CACHE PATH
    "Run folder of the 32-bit encoder build (doorlock-encoder-host32.exe, WrenDll.dll)")

install(TARGETS doorlock-service doorlock-encoder-host pms-request RUNTIME DESTINATION .)
install(FILES ${DOORLOCK_WINDOWS_ENCODER32}/doorlock-encoder-host32.exe DESTINATION .)
if(TARGET doorlock-interface)
  install(TARGETS doorlock-interface RUNTIME DESTINATION .)
  install(FILES ${_bin}/Qt6Core.dll ${_bin}/Qt6Gui.dll ${_bin}/Qt6Widgets.dll DESTINATION .)
  install(DIRECTORY ${_bin}/platforms ${_bin}/styles DESTINATION .)
endif()
if(DOORLOCK_LIBPQ_DLL)
  install(FILES ${DOORLOCK_LIBPQ_DLL} DESTINATION .)
endif()
install(DIRECTORY ${_bin}/defaults ${_bin}/licenses DESTINATION .)
install(FILES ${_bin}/Option.ini.example DESTINATION .)
install(FILES $<TARGET_FILE:WrenDll> DESTINATION encoder64)
install(FILES ${DOORLOCK_WINDOWS_ENCODER32}/WrenDll.dll DESTINATION encoder32)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)

# What the installer's own steps need to know.
set(DOORLOCK_SERVICE_NAME DoorlockInterface)
set(DOORLOCK_DATA_FOLDER_NAME DoorlockInterface)
set(DOORLOCK_DEFAULT_PORT 8886)
set(DOORLOCK_DISPLAY_NAME "Door-lock interface")
set(_nsh ${CMAKE_CURRENT_BINARY_DIR}/DoorlockInstaller.nsh)
configure_file(windows/DoorlockInstaller.nsh.in ${_nsh} @ONLY)
if(_nsh MATCHES "[ \"]")
  message(FATAL_ERROR "The installer's script cannot be included from a path with spaces or quotes: ${_nsh}")
endif()

set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME DoorlockInterface)
set(CPACK_PACKAGE_VENDOR "${DOORLOCK_DISPLAY_NAME}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_SYSTEM_NAME win64)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Door-lock interface server between a hotel PMS and its room-card encoder")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${DOORLOCK_DISPLAY_NAME}")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY DoorlockInterface)
set(CPACK_NSIS_PACKAGE_NAME "${DOORLOCK_DISPLAY_NAME}")
set(CPACK_NSIS_DISPLAY_NAME "${DOORLOCK_DISPLAY_NAME}")
# A 64-bit installer for 64-bit programs (our machines run no 32-bit programs), under
# the 64-bit Program Files. Its `Target amd64-unicode` is the first line of
# DoorlockInstaller.nsh: CPack splits CPACK_NSIS_EXECUTABLE_PRE_ARGUMENTS at every blank,
# so makensis's -X"Target amd64-unicode" cannot be passed through it.
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
# An upgrade installs over the old files: the old uninstaller would remove the program
# folder, and with it a vendor's encoder library.
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL OFF)
set(CPACK_NSIS_DEFINES "!include ${_nsh}")
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "!insertmacro DoorlockPreinstall")
set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "!insertmacro DoorlockInstall")
set(CPACK_NSIS_CREATE_ICONS_EXTRA "!insertmacro DoorlockCreateIcons")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "!insertmacro DoorlockDeleteIcons")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "!insertmacro DoorlockUninstall")
include(CPack)
