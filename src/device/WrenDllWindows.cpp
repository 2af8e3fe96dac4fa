/*
 * Gives the encoder library's file name as used on Windows.
 */
#include "device/WrenDll.h"

const std::string_view TWrenLibrary::FileName = "WrenDll.dll";
