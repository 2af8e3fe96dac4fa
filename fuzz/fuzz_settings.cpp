// Option.ini contents: the settings load from any bytes without crashing, and writing
// a key into any content gives back that value and leaves another section's key as
// it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "config/OptionUnit.h"
#include "config/SysOptionUnit.h"
#include "platform/IniFile.h"

namespace {

// A value a write must give back exactly: printable ASCII, no blanks or quotes at its
// ends.
std::string PlainValue(std::string_view bytes) {
  std::string value;
  for (char c : bytes)
    if (c > ' ' && c < 0x7F && c != '"' && c != '\'')
      value += c;
  return value.substr(0, 100);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\x01');
  const std::string_view content = input.substr(0, cut);
  const std::string value =
      PlainValue(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));

  const auto path = FuzzFolder() / "Option.ini";
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
  }
  TSysOption sysOption(path);
  sysOption.Load();
  TOption option(path);
  option.Load();
  (void)option.PortIndex();

  const IniFile::Entry entry{"DoorlockOption", "HotelID", value};
  const std::string written = ini_text::ApplyWrites(content, std::span(&entry, 1));
  if (ini_text::FindValue(written, "DoorlockOption", "HotelID") != value)
    FuzzFailure("a written value does not read back", input);
  if (ini_text::FindValue(written, "SysOption", "Password") !=
      ini_text::FindValue(content, "SysOption", "Password"))
    FuzzFailure("a write changed another section's key", input);
  return 0;
}
