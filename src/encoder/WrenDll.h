#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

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
// The library's calling convention, WRENDLL_CALL, comes from the build: on Windows the
// standard one of 32-bit Windows, __stdcall (cmake/Windows.cmake; 64-bit Windows has
// one calling convention, and its compiler ignores the word); on every other platform
// the ordinary C calling convention (CMakeLists.txt).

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

// The encoder library's five functions as the driver calls them: the seam between the
// driver and the library. The program's implementation runs them in the encoder host,
// a process of its own (TEncoderHostClient); the driver's tests put stand-ins in its
// place. The arguments and statuses are the library's own, above; `buffer` of
// readcard holds WrenReadcardBufferSize bytes.
class TWrenLibrary {
 public:
  // The library's file name: libWrenDll.so, or WrenDll.dll on Windows.
  static const std::string_view FileName;

  virtual ~TWrenLibrary() = default;

  virtual std::int32_t opencomm(std::int32_t port) = 0;
  virtual std::int32_t closecomm() = 0;
  virtual std::int32_t makecard(const char* flag, const char* cardNo, const char* room,
                                const char* start, const char* end, const char* field,
                                const char* hotel) = 0;
  virtual std::int32_t readcard(char* buffer, const char* hotel) = 0;
  virtual std::int32_t deletecard(const char* hotel) = 0;
};
