/*
 * Finds a PE file's machine type by following the offset stored in its MS-DOS header to the "PE"
 * signature and taking the two bytes behind it. PeMachineOfFile only supplies the file's first
 * bytes; PeMachineOf does each format check, and checks lengths before Little reads, since Little
 * checks none itself.
 */
#include "encoder/PeMachine.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace {

constexpr std::size_t kHeaderOffsetAt = 0x3C;  // e_lfanew in the MS-DOS header
constexpr std::size_t kReadSize = 4096;

std::uint32_t Little(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  // Lowest byte first: 64 86 gives 0x64 | 0x86 << 8 = 0x8664. Without the unsigned char cast, a
  // byte from 0x80 up could be sign-extended and set the higher bits.
  for (std::size_t i = 0; i < size; ++i)
    value |= std::uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

}  // namespace

std::uint16_t PeMachineOf(std::string_view bytes) {
  if (bytes.size() < 2 || bytes.substr(0, 2) != "MZ")
    throw std::runtime_error("it is not a Windows library (no \"MZ\" header)");
  if (bytes.size() < kHeaderOffsetAt + 4)
    throw std::runtime_error("it is not a Windows library (cut short in its MS-DOS header)");
  const std::uint32_t pe = Little(bytes, kHeaderOffsetAt, 4);
  // The first test keeps the unsigned subtraction from wrapping; the 6 bytes are the signature's 4
  // and the machine type's 2.
  if (pe > bytes.size() || bytes.size() - pe < 6 ||
      bytes.substr(pe, 4) != std::string_view("PE\0\0", 4))
    throw std::runtime_error("it is not a Windows library (no \"PE\" signature)");
  return static_cast<std::uint16_t>(Little(bytes, pe + 4, 2));
}

std::uint16_t PeMachineOfFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw std::runtime_error(std::strerror(errno != 0 ? errno : ENOENT));
  std::string bytes(kReadSize, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer keeps only what was read, so the padding zeros never count as
  // header.
  bytes.resize(static_cast<std::size_t>(file.gcount()));
  return PeMachineOf(bytes);
}

std::string PeMachineName(std::uint16_t machine) {
  switch (machine) {
    case kPeMachineI386:
      return "x86 (32-bit)";
    case kPeMachineAmd64:
      return "x64 (64-bit)";
    case 0xAA64:
      return "ARM64";
    case 0x01C4:
      return "ARM";
    case 0x0200:
      return "Itanium";
    default: {
      std::array<char, 32> text{};
      std::snprintf(text.data(), text.size(), "machine type 0x%04X", unsigned(machine));
      return text.data();
    }
  }
}
