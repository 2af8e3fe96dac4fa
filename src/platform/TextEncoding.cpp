/*
 * Converts between UTF-8 and GBK: pure ASCII, whose bytes are the same in both, is copied, and
 * other text goes to the system's converter. The helpers measure the front of a text:
 * Utf8SequenceLength gives 0 for a malformed start, while the skip lengths are at least 1.
 */
#include "platform/TextEncoding.h"

#include <algorithm>
#include <cstddef>

#include "platform/TextEncodingSystem.h"

namespace {

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

namespace text_encoding_detail {

std::size_t Utf8SequenceLength(std::string_view text) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // Checks the bound too, so b(1) may be read once cont(1) has held.
  const auto cont = [&](std::size_t i) { return i < text.size() && (b(i) & 0xC0) == 0x80; };
  if (text.empty())
    return 0;
  const unsigned char lead = b(0);
  if (lead < 0x80)
    return 1;
  // C0 and C1 are left out because they could only begin overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF)
    return cont(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!cont(1) || !cont(2))
      return 0;
    if (lead == 0xE0 && b(1) < 0xA0)
      return 0;  // overlong
    if (lead == 0xED && b(1) > 0x9F)
      return 0;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3))
      return 0;
    if (lead == 0xF0 && b(1) < 0x90)
      return 0;  // overlong
    if (lead == 0xF4 && b(1) > 0x8F)
      return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// The text must not be empty. A truncated E4 B8 41 skips 2 bytes, so the 41 is read again as its
// own character.
std::size_t Utf8SkipLength(std::string_view text) {
  if (const std::size_t n = Utf8SequenceLength(text); n != 0)
    return n;
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t expected = lead >= 0xF0 && lead <= 0xF4   ? 4
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xC2 && lead <= 0xDF ? 2
                                                              : 1;
  std::size_t n = 1;
  while (n < expected && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
    ++n;
  return n;
}

// Needs at least one byte. 81 40 skips 2, but 81 20 skips only 1, which keeps the 20.
std::size_t GbkSkipLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead >= 0x81 && lead <= 0xFE && text.size() > 1) {
    const auto trail = static_cast<unsigned char>(text[1]);
    if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F)
      return 2;
  }
  return 1;
}

}  // namespace text_encoding_detail

std::string Utf8ToGbk(std::string_view utf8) {
  if (IsAscii(utf8))
    return std::string(utf8);
  return text_encoding_detail::ConvertUtf8ToGbk(utf8);
}

std::string GbkToUtf8(std::string_view gbk) {
  if (IsAscii(gbk))
    return std::string(gbk);
  return text_encoding_detail::ConvertGbkToUtf8(gbk);
}
