/*
 * Reads the input in one pass, gathers each lead byte and its following bytes into a number, and
 * writes that number back in its shortest UTF-8 form, so an overlong spelling does not survive.
 */
#include "server/RequestDecoder.h"

#include <cstddef>
#include <cstdint>

namespace {

bool IsFollowingByte(unsigned char b) {
  return b >= 0x80 && b <= 0xBF;
}

void AppendUtf8(std::string& out, std::uint32_t value) {
  // The replacement is below 0x80, so a rejected value leaves as a single byte.
  if (value >= 0xD800 && value <= 0xDFFF)
    value = '?';
  if (value > 0x10FFFF)
    value = '?';
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (value >> 6)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (value >> 12)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (value >> 18)));
    out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

}  // namespace

std::string DecodeRequest(std::string_view bytes) {
  std::string out;
  // Enough for the whole result, since no sequence is written back longer than it came in.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t following;
    std::uint32_t value;
    if ((lead & 0xF8) == 0xF0) {
      following = 3;
      value = lead & 0x07;
    } else if ((lead & 0x20) != 0) {
      // Bytes 0xA0 to 0xBF and 0xF8 to 0xFF land here too, not only 0xE0 to 0xEF.
      following = 2;
      value = lead & 0x0F;
    } else {
      following = 1;
      value = lead & 0x1F;
    }
    // The loop keeps i below the size, so this subtraction cannot wrap.
    if (bytes.size() - i - 1 < following)
      return {};
    for (std::size_t k = 1; k <= following; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + k]);
      if (!IsFollowingByte(b))
        return {};
      // For E4 BD A0 the value goes 0x4, 0x13D, 0x4F60.
      value = (value << 6) | (b & 0x3F);
    }
    AppendUtf8(out, value);
    i += following + 1;
  }
  return out;
}
