#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/SharedLibrary.h"

// The encoder library's five functions. Every function returns a status: 0 for
// success, any other value is a failure code of the library. Texts are zero-terminated
// GBK strings that the library only reads; an empty text is passed as a null pointer.
//
//   opencomm(port)    port index: 0 for COM1 up to 7 for COM8
//   closecomm()
//   makecard(flag, cardNo, room, start, end, field, hotel)
//                     flag "1" when the card may open a dead-locked door, else "0";
//                     cardNo five upper-case hexadecimal digits; room the room code;
//                     start and end "yyyymmddhhnn"; field always "00"; hotel the
//                     hotel identity
//   readcard(buffer, hotel)
//                     buffer of WrenReadcardBufferSize bytes that the library fills
//                     with the card's data, writing no more than that
//   deletecard(hotel)
//
// The library uses the standard calling convention of 32-bit Windows (stdcall); on
// every other platform the ordinary C calling convention.
#if defined(_WIN32) && !defined(_WIN64)
#define WRENDLL_CALL __stdcall
#else
#define WRENDLL_CALL
#endif

extern "C" {
typedef std::int32_t(WRENDLL_CALL* TWrenOpencomm)(std::int32_t port);
typedef std::int32_t(WRENDLL_CALL* TWrenClosecomm)();
typedef std::int32_t(WRENDLL_CALL* TWrenMakecard)(const char* flag, const char* cardNo,
                                                  const char* room, const char* start,
                                                  const char* end, const char* field,
                                                  const char* hotel);
typedef std::int32_t(WRENDLL_CALL* TWrenReadcard)(char* buffer, const char* hotel);
typedef std::int32_t(WRENDLL_CALL* TWrenDeletecard)(const char* hotel);
}

// The size of readcard's buffer.
inline constexpr std::size_t WrenReadcardBufferSize = 70;

// The functions the driver calls. Bound from the library by TWrenDll, or filled with
// stand-ins by tests.
struct TWrenDllFunctions {
  TWrenOpencomm opencomm = nullptr;
  TWrenClosecomm closecomm = nullptr;
  TWrenMakecard makecard = nullptr;
  TWrenReadcard readcard = nullptr;
  TWrenDeletecard deletecard = nullptr;
};

// The encoder library loaded from a folder (the program's own), with its five
// functions bound. Keeps the library loaded while it lives: whoever creates it owns
// it and keeps it until the device that calls through Functions() is gone.
class TWrenDll {
 public:
  // The library's file name: libWrenDll.so, or WrenDll.dll on Windows.
  static const std::string_view FileName;

  // Loads `folder`/FileName and binds the five functions. Throws std::runtime_error
  // naming the file, and the function when one is missing.
  explicit TWrenDll(const std::filesystem::path& folder);

  const TWrenDllFunctions& Functions() const { return functions_; }
  const std::filesystem::path& Path() const { return library_.Path(); }

 private:
  SharedLibrary library_;
  TWrenDllFunctions functions_;
};
