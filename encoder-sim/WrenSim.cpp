// The simulated encoder: the encoder library's five functions, behaving like an
// encoder with one card lying on it. The card and the failures to simulate are kept in
// WrenSim.ini beside this library, read at every call; every call is journalled to
// WrenSim.log beside it. Each serial port has an encoder of its own: while a port other
// than COM1 is open, its files are WrenSim-COM<n>.ini and WrenSim-COM<n>.log. The card
// layout and the statuses are listed in README.md.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "encoder/WrenDll.h"
#include "platform/IniFile.h"
#include "platform/TextEncoding.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// WrenDll.def names the exports: the five plain names, without the "@n" that
// __declspec(dllexport) would export as well for a __stdcall function.
#define WRENSIM_EXPORT extern "C"
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#define WRENSIM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace fs = std::filesystem;

namespace {

// Statuses.
constexpr std::int32_t kOk = 0;
constexpr std::int32_t kBadPort = -1;        // opencomm: port index outside 0 to 7
constexpr std::int32_t kPortNotOpen = -2;    // closecomm and card operations
constexpr std::int32_t kNoCard = -3;         // NoCard=1: no card on the encoder
constexpr std::int32_t kBlankCard = -4;      // readcard of a blank card
constexpr std::int32_t kOtherHotel = -5;     // the card carries another hotel identity
constexpr std::int32_t kBadArgument = -6;    // malformed argument
constexpr std::int32_t kCannotStore = -7;    // WrenSim.ini cannot be written
constexpr std::int32_t kInternalError = -8;  // anything else (out of memory)

constexpr std::string_view kSection = "Encoder";
// Longest argument text taken in; anything longer is malformed and is not read past.
constexpr std::size_t kMaxText = 1024;
// Card data: field(2) card number(5) flag(1) start(12) end(12) room code(0 to 38).
constexpr std::size_t kCardSize = WrenReadcardBufferSize;
constexpr std::size_t kRoomOffset = 2 + 5 + 1 + 12 + 12;
constexpr std::size_t kMaxRoom = kCardSize - kRoomOffset;
constexpr std::int32_t kMaxDelayMs = 60000;

// This library's own folder, found from the address of one of its functions.
fs::path LibraryFolder() {
#ifdef _WIN32
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&LibraryFolder), &module))
    return fs::path();
  wchar_t buffer[32768];
  const DWORD n = GetModuleFileNameW(module, buffer, DWORD(std::size(buffer)));
  if (n == 0 || n == std::size(buffer))
    return fs::path();
  return fs::path(std::wstring(buffer, n)).parent_path();
#else
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 || info.dli_fname == nullptr)
    return fs::path();
  std::error_code ignored;
  return fs::absolute(fs::path(info.dli_fname), ignored).parent_path();
#endif
}

// Found once, when the library is loaded, so a later change of the working folder
// does not matter.
const fs::path gFolder = LibraryFolder();

// One call at a time, like the one encoder behind a serial port.
std::mutex gCallLock;
bool gPortOpen = false;
// The index of the open port (0 for COM1); COM1 while none is open.
std::int32_t gPort = 0;

// The files of the encoder behind one port: COM1's are WrenSim.ini and WrenSim.log,
// another port's WrenSim-COM<n>.ini and WrenSim-COM<n>.log, all beside the library.
struct SimFiles {
  fs::path ini;
  fs::path log;

  explicit SimFiles(std::int32_t port) {
    const std::string stem = port == 0 ? "WrenSim" : "WrenSim-COM" + std::to_string(port + 1);
    ini = gFolder / (stem + ".ini");
    log = gFolder / (stem + ".log");
  }
};

// What Call chooses the files by: the port a call names, or the open port.
constexpr std::int32_t kOpenPort = -1;

// An argument as received: its bytes (at most kMaxText of them are read), or null.
struct Arg {
  bool null = true;
  bool tooLong = false;
  std::string bytes;

  explicit Arg(const char* text) {
    if (text == nullptr)
      return;
    null = false;
    std::size_t n = 0;
    while (n <= kMaxText && text[n] != '\0')
      ++n;
    tooLong = n > kMaxText;
    bytes.assign(text, std::min(n, kMaxText));
  }

  bool Is(std::string_view value) const { return !null && !tooLong && bytes == value; }
  // Null, or at most `maxBytes` bytes none of which is a control character.
  bool PlainText(std::size_t maxBytes) const {
    return null || (!tooLong && bytes.size() <= maxBytes &&
                    std::none_of(bytes.begin(), bytes.end(), [](char c) {
                      return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
                    }));
  }
  // As the journal shows it: the bytes, "(null)" for a null pointer; a control byte as
  // \xNN so that a call stays one line, and "..." after text that was cut short.
  std::string Journal() const {
    if (null)
      return "(null)";
    std::string text;
    for (const char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x20 || b == 0x7F) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        text += "\\x";
        text += kHex[b >> 4];
        text += kHex[b & 0xF];
      } else {
        text += c;
      }
    }
    if (tooLong)
      text += "...";
    return text;
  }
  // The text as the settings file keeps it (UTF-8); empty for null.
  std::string Utf8() const { return GbkToUtf8(bytes); }
};

bool AllOf(const Arg& arg, std::size_t size, bool (*allowed)(char)) {
  return !arg.null && !arg.tooLong && arg.bytes.size() == size &&
         std::all_of(arg.bytes.begin(), arg.bytes.end(), allowed);
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsUpperHex(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F');
}

// A value for WrenSim.ini that reads back unchanged: quoted when it begins or ends
// with a blank or a quote, which the reader would otherwise drop.
std::string IniValue(const std::string& utf8) {
  const auto needsQuotes = [](char c) { return c == ' ' || c == '\t' || c == '"' || c == '\''; };
  if (!utf8.empty() && (needsQuotes(utf8.front()) || needsQuotes(utf8.back())))
    return '"' + utf8 + '"';
  return utf8;
}

// The settings of a port's encoder (WrenSim.ini for COM1), read afresh at every call.
class Settings {
 public:
  explicit Settings(const SimFiles& files) : ini_(files.ini) {}

  std::int32_t Status(std::string_view function) const {
    return ini_.ReadInteger(kSection, "Status." + std::string(function), 0);
  }
  // Crash.<function>: the process ends inside the call, with this exit status.
  std::int32_t Crash(std::string_view function) const {
    return ini_.ReadInteger(kSection, "Crash." + std::string(function), 0);
  }
  // Hang.<function>=1: the call never returns.
  bool Hang(std::string_view function) const {
    return ini_.ReadBool(kSection, "Hang." + std::string(function), false);
  }
  bool NoCard() const { return ini_.ReadBool(kSection, "NoCard", false); }
  // The card's data in GBK; empty for a blank card.
  std::string Card() const { return Utf8ToGbk(ini_.ReadString(kSection, "Card", "")); }
  // The hotel identity written on the card (UTF-8).
  std::string CardHotel() const { return ini_.ReadString(kSection, "CardHotel", ""); }

  void Delay() const {
    const std::int32_t ms = std::clamp(ini_.ReadInteger(kSection, "DelayMs", 0), 0, kMaxDelayMs);
    if (ms > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  // Puts a card on the encoder: both keys in one replace of the file.
  bool StoreCard(const std::string& cardGbk, const std::string& hotelUtf8) {
    const std::array<IniFile::Entry, 2> entries = {{
        {kSection, "Card", IniValue(GbkToUtf8(cardGbk))},
        {kSection, "CardHotel", IniValue(hotelUtf8)},
    }};
    try {
      ini_.Write(entries);
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }

 private:
  IniFile ini_;
};

// Appends one line to a port's journal (WrenSim.log for COM1) in a single write, so a
// line is never left half written. A journal that cannot be written is skipped.
void Journal(const SimFiles& files, std::string_view name, const std::string& args,
             std::int32_t status) {
  std::string line(name);
  if (!args.empty())
    line += ' ' + args;
  line += " -> " + std::to_string(status) + "\n";
  const fs::path& path = files.log;
#ifdef _WIN32
  const int fd =
      _wopen(path.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0)
    return;
  (void)_write(fd, line.data(), unsigned(line.size()));
  _close(fd);
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
#endif
}

// Removes, once per load of the library and port, the temporary files of the port's
// WrenSim.ini that a process killed in the middle of storing a card left behind. Runs
// under the call lock.
void RemoveLeftoverTemporaries(std::int32_t port, const SimFiles& files) {
  static std::array<bool, 8> done{};
  if (port < 0 || port >= std::int32_t(done.size()) || done[std::size_t(port)])
    return;
  done[std::size_t(port)] = true;
  RemoveStaleTemporaries(files.ini);
}

// The faults WrenSim.ini asks `name` for: the process ends here (Crash.<name>), or
// the call never returns (Hang.<name>). Neither is journalled.
void SimulateFault(const SimFiles& files, std::string_view name) {
  const Settings settings(files);
  if (const std::int32_t status = settings.Crash(name))
    std::_Exit(status);
  if (settings.Hang(name))
    for (;;)
      std::this_thread::sleep_for(std::chrono::hours(1));
}

// Runs one call under the call lock, with the files of `port` (kOpenPort: of the port
// open when the call begins, COM1's while none is), journals it there and never lets
// an exception out.
template <typename Body>
std::int32_t Call(std::string_view name, const std::string& journalArgs, std::int32_t port,
                  Body body) {
  std::int32_t status = kInternalError;
  try {
    std::lock_guard guard(gCallLock);
    const SimFiles files(port == kOpenPort ? gPort : port);
    SimulateFault(files, name);
    try {
      status = body(files);
    } catch (...) {
      status = kInternalError;
    }
    Journal(files, name, journalArgs, status);
  } catch (...) {
  }
  return status;
}

std::string JoinArgs(std::initializer_list<const Arg*> args) {
  std::string text;
  for (const Arg* arg : args) {
    if (!text.empty())
      text += '|';
    text += arg->Journal();
  }
  return text;
}

// The card may be handled with `hotel`: a blank card may, a written one only with the
// identity it was written with.
bool SameHotel(const Settings& settings, const Arg& hotel) {
  return !hotel.tooLong && settings.CardHotel() == hotel.Utf8();
}

}  // namespace

// A port index 0 to 7 names the encoder whose files this call uses (its settings and
// its journal), and, once it has opened, every call's until closecomm; any other index
// is refused with the files of the port open, COM1's while none is.
WRENSIM_EXPORT std::int32_t WRENDLL_CALL opencomm(std::int32_t port) {
  const bool valid = port >= 0 && port <= 7;
  return Call("opencomm", std::to_string(port), valid ? port : kOpenPort,
              [&](const SimFiles& files) {
                if (valid)
                  RemoveLeftoverTemporaries(port, files);
                if (const std::int32_t status = Settings(files).Status("opencomm"))
                  return status;
                if (!valid)
                  return kBadPort;
                gPortOpen = true;
                gPort = port;
                return kOk;
              });
}

WRENSIM_EXPORT std::int32_t WRENDLL_CALL closecomm() {
  return Call("closecomm", "", kOpenPort, [&](const SimFiles& files) {
    if (const std::int32_t status = Settings(files).Status("closecomm"))
      return status;
    if (!gPortOpen)
      return kPortNotOpen;
    gPortOpen = false;
    gPort = 0;
    return kOk;
  });
}

WRENSIM_EXPORT std::int32_t WRENDLL_CALL makecard(const char* flag, const char* cardNo,
                                                  const char* room, const char* start,
                                                  const char* end, const char* field,
                                                  const char* hotel) {
  const Arg flagArg(flag), cardNoArg(cardNo), roomArg(room), startArg(start), endArg(end),
      fieldArg(field), hotelArg(hotel);
  const std::string journal =
      JoinArgs({&flagArg, &cardNoArg, &roomArg, &startArg, &endArg, &fieldArg, &hotelArg});
  return Call("makecard", journal, kOpenPort, [&](const SimFiles& files) {
    Settings settings(files);
    if (const std::int32_t status = settings.Status("makecard"))
      return status;
    const bool wellFormed = (flagArg.Is("0") || flagArg.Is("1")) &&
                            AllOf(cardNoArg, 5, IsUpperHex) && roomArg.PlainText(kMaxRoom) &&
                            AllOf(startArg, 12, IsDigit) && AllOf(endArg, 12, IsDigit) &&
                            fieldArg.Is("00") && hotelArg.PlainText(kMaxText);
    if (!wellFormed)
      return kBadArgument;
    if (!gPortOpen)
      return kPortNotOpen;
    settings.Delay();
    if (settings.NoCard())
      return kNoCard;
    if (!settings.Card().empty() && !SameHotel(settings, hotelArg))
      return kOtherHotel;
    const std::string card = fieldArg.bytes + cardNoArg.bytes + flagArg.bytes + startArg.bytes +
                             endArg.bytes + roomArg.bytes;
    return settings.StoreCard(card, hotelArg.Utf8()) ? kOk : kCannotStore;
  });
}

WRENSIM_EXPORT std::int32_t WRENDLL_CALL readcard(char* buffer, const char* hotel) {
  const Arg hotelArg(hotel);
  return Call("readcard", hotelArg.Journal(), kOpenPort, [&](const SimFiles& files) {
    Settings settings(files);
    if (const std::int32_t status = settings.Status("readcard"))
      return status;
    if (buffer == nullptr)
      return kBadArgument;
    if (!gPortOpen)
      return kPortNotOpen;
    settings.Delay();
    if (settings.NoCard())
      return kNoCard;
    const std::string card = settings.Card();
    if (card.empty())
      return kBlankCard;
    if (!SameHotel(settings, hotelArg))
      return kOtherHotel;
    const std::size_t n = std::min(card.size(), kCardSize);
    std::memcpy(buffer, card.data(), n);
    if (n < kCardSize)
      buffer[n] = '\0';
    return kOk;
  });
}

WRENSIM_EXPORT std::int32_t WRENDLL_CALL deletecard(const char* hotel) {
  const Arg hotelArg(hotel);
  return Call("deletecard", hotelArg.Journal(), kOpenPort, [&](const SimFiles& files) {
    Settings settings(files);
    if (const std::int32_t status = settings.Status("deletecard"))
      return status;
    if (!gPortOpen)
      return kPortNotOpen;
    settings.Delay();
    if (settings.NoCard())
      return kNoCard;
    if (settings.Card().empty())
      return kOk;  // nothing to erase
    if (!SameHotel(settings, hotelArg))
      return kOtherHotel;
    return settings.StoreCard("", "") ? kOk : kCannotStore;
  });
}

// The exported functions have exactly the types the driver calls them through.
static_assert(std::is_same_v<decltype(&opencomm), TWrenOpencomm>);
static_assert(std::is_same_v<decltype(&closecomm), TWrenClosecomm>);
static_assert(std::is_same_v<decltype(&makecard), TWrenMakecard>);
static_assert(std::is_same_v<decltype(&readcard), TWrenReadcard>);
static_assert(std::is_same_v<decltype(&deletecard), TWrenDeletecard>);
