/*
 * Turns bytes into Base64 text and back, three bytes to four characters through one 24-bit group.
 * Both directions share one alphabet, so a character's position in it is its six-bit value. Empty
 * input gives empty output either way.
 */
#include "platform/AesCipher.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int ValueOf(char c) {
  const std::size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    unsigned group = 0;
    for (std::size_t k = 0; k < 3; ++k)
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
    // n bytes fill n + 1 characters and '=' the rest: the single byte "M" (0x4D) gives the group
    // 0x4D0000 and the text "TQ==".
    for (std::size_t k = 0; k < 4; ++k)
      text += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
  }
  return text;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0)
    return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::size_t padding = 0;
    unsigned group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only as the third or fourth character of the last group; elsewhere '=' has
      // no value and the text is refused.
      if (c == '=' && last && k >= 2) {
        ++padding;
        group <<= 6;
        continue;
      }
      const int value = ValueOf(c);
      // Once a '=' was seen, only another may follow, so "TQ=A" is refused.
      if (value < 0 || padding > 0)
        return std::nullopt;
      group = group << 6 | static_cast<unsigned>(value);
    }
    const std::array<char, 3> three = {static_cast<char>(group >> 16),
                                       static_cast<char>(group >> 8), static_cast<char>(group)};
    bytes.append(three.data(), 3 - padding);
  }
  return bytes;
}
