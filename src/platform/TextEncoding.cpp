#include "platform/TextEncoding.h"

#include <algorithm>
#include <cstddef>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>

#include <cerrno>
#endif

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

// How many bytes one "?" stands for when the text at its start cannot be converted: a
// whole well-formed character GBK cannot hold, or a lead byte with the continuation
// bytes of its truncated sequence, or a single stray byte.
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

// Length of the GBK character at the start of `text` for skipping bytes that cannot be
// converted: a lead byte with a valid trail byte is skipped as a pair.
std::size_t GbkSkipLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead >= 0x81 && lead <= 0xFE && text.size() > 1) {
    const auto trail = static_cast<unsigned char>(text[1]);
    if (trail >= 0x40 && trail <= 0xFE && trail != 0x7F)
      return 2;
  }
  return 1;
}

#ifdef _WIN32

// Windows has no iconv: the conversions go through UTF-16 with the code page
// functions. Those either fail a whole text that holds one bad sequence
// (MB_ERR_INVALID_CHARS) or replace silently, so the text is cut into characters
// first: runs of convertible characters are converted together, and a run that does
// not convert cleanly is converted again one character at a time, each character that
// fails becoming one "?".

constexpr UINT kGbkCodePage = 936;
// Longest run handed to one call, well within the functions' int lengths.
constexpr std::size_t kMaxRun = 1 << 16;

// `bytes` of code page `codePage` as UTF-16 in `wide`. False when one of them is not
// a valid sequence of the code page.
bool ToWide(UINT codePage, std::string_view bytes, std::wstring& wide) {
  wide.resize(bytes.size());
  if (bytes.empty())
    return true;
  const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(),
                                    static_cast<int>(bytes.size()), wide.data(),
                                    static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return n > 0;
}

// Appends `wide` to `out` in GBK. False, appending nothing, when a character has no
// exact GBK equivalent: no best-fit look-alike is ever taken.
bool AppendGbk(std::wstring_view wide, std::string& out) {
  if (wide.empty())
    return true;
  const std::size_t at = out.size();
  out.resize(at + wide.size() * 2);
  BOOL usedDefault = FALSE;
  const int n = WideCharToMultiByte(kGbkCodePage, WC_NO_BEST_FIT_CHARS, wide.data(),
                                    static_cast<int>(wide.size()), out.data() + at,
                                    static_cast<int>(wide.size() * 2), "?", &usedDefault);
  const bool ok = n > 0 && !usedDefault;
  out.resize(ok ? at + static_cast<std::size_t>(n) : at);
  return ok;
}

// Appends `wide` to `out` in UTF-8.
bool AppendUtf8(std::wstring_view wide, std::string& out) {
  if (wide.empty())
    return true;
  const std::size_t at = out.size();
  out.resize(at + wide.size() * 3);
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data() + at,
                          static_cast<int>(wide.size() * 3), nullptr, nullptr);
  out.resize(n > 0 ? at + static_cast<std::size_t>(n) : at);
  return n > 0;
}

// Length of the GBK character at the start of `text`, or 0 for a byte that starts no
// character: 0xFF, or a lead byte without a valid trail byte.
std::size_t GbkCharacterLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x81)
    return 1;  // ASCII, and 0x80 (the euro sign in code page 936)
  if (lead == 0xFF)
    return 0;
  return GbkSkipLength(text) == 2 ? 2 : 0;
}

// Converts `input` run by run. `length` gives the length of the character at the start
// of a text (0: not a character), `skip` how many bytes one "?" stands for, and
// `convert` appends one run's conversion to the output, or returns false.
template <typename Length, typename Skip, typename Convert>
std::string ConvertPiecewise(std::string_view input, Length length, Skip skip, Convert convert) {
  std::string out;
  out.reserve(input.size() + input.size() / 2);
  std::size_t i = 0;
  while (i < input.size()) {
    std::size_t end = i;
    while (end < input.size() && end - i < kMaxRun) {
      const std::size_t n = length(input.substr(end));
      if (n == 0)
        break;
      end += n;
    }
    if (end == i) {
      out.push_back('?');
      i += std::min(input.size() - i, skip(input.substr(i)));
      continue;
    }
    const std::string_view run = input.substr(i, end - i);
    if (!convert(run, out)) {
      // Again one character at a time: only those that fail become "?".
      for (std::size_t j = 0; j < run.size();) {
        const std::size_t n = length(run.substr(j));
        if (!convert(run.substr(j, n), out))
          out.push_back('?');
        j += n;
      }
    }
    i = end;
  }
  return out;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) {
  if (IsAscii(utf8))
    return std::string(utf8);
  std::wstring wide;
  return ConvertPiecewise(utf8, Utf8SequenceLength, Utf8SkipLength,
                          [&wide](std::string_view run, std::string& out) {
                            return ToWide(CP_UTF8, run, wide) && AppendGbk(wide, out);
                          });
}

std::string GbkToUtf8(std::string_view gbk) {
  if (IsAscii(gbk))
    return std::string(gbk);
  std::wstring wide;
  return ConvertPiecewise(gbk, GbkCharacterLength, GbkSkipLength,
                          [&wide](std::string_view run, std::string& out) {
                            return ToWide(kGbkCodePage, run, wide) && AppendUtf8(wide, out);
                          });
}

#else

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

#endif
