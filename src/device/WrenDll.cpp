/*
 * Fixes the encoder library's file name at compile time, by platform.
 */
#include "device/WrenDll.h"

#ifdef _WIN32
const std::string_view TWrenLibrary::FileName = "WrenDll.dll";
#else
const std::string_view TWrenLibrary::FileName = "libWrenDll.so";
#endif
