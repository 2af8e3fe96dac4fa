#include "platform/TextEncoding.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace {

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when it is
// not one.
std::size_t Utf8SequenceLength(std::string_view text) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto cont = [&](std::size_t i) { return i < text.size() && (b(i) & 0xC0) == 0x80; };
  if (text.empty())
    return 0;
  const unsigned char lead = b(0);
  if (lead < 0x80)
    return 1;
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

// How many bytes one "?" stands for when iconv refuses the text at its start: a whole
// well-formed character GBK cannot hold, or a lead byte with the continuation bytes
// of its truncated sequence, or a single stray byte.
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

// Length of the GBK character at the start of `text` for skipping a byte iconv
// refused: a lead byte with a valid trail byte is skipped as a pair.
std::size_t GbkSkipLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead >= 0x81 && lead <= 0xFE && text.size() > 1) {
    const auto trail = static_cast<unsigned char>(text[1]);
    if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F)
      return 2;
  }
  return 1;
}

// One iconv descriptor per thread and direction: a descriptor keeps shift state and
// must not be shared between threads.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (Valid())
      iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool Valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  template <typename SkipLength>
  std::string Convert(std::string_view input, SkipLength skipLength) {
    std::string out;
    if (!Valid()) {
      // No converter on this system: keep ASCII, replace everything else.
      out.reserve(input.size());
      for (char c : input)
        out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
      return out;
    }
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    out.resize(input.size() * 2 + 16);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    std::size_t used = 0;
    while (inLeft > 0) {
      char* dst = out.data() + used;
      std::size_t dstLeft = out.size() - used;
      const std::size_t rc = iconv(cd_, &in, &inLeft, &dst, &dstLeft);
      used = out.size() - dstLeft;
      if (rc != static_cast<std::size_t>(-1))
        break;
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      // EILSEQ (unmappable or invalid) or EINVAL (incomplete at the end): one "?"
      // for the offending character, then carry on after it.
      const std::size_t skip = std::min(inLeft, skipLength(std::string_view(in, inLeft)));
      in += skip;
      inLeft -= skip;
      if (used == out.size())
        out.resize(out.size() * 2);
      out[used++] = '?';
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) {
  if (IsAscii(utf8))
    return std::string(utf8);
  thread_local Converter converter("CP936", "UTF-8");
  return converter.Convert(utf8, Utf8SkipLength);
}

std::string GbkToUtf8(std::string_view gbk) {
  if (IsAscii(gbk))
    return std::string(gbk);
  thread_local Converter converter("UTF-8", "CP936");
  return converter.Convert(gbk, GbkSkipLength);
}
