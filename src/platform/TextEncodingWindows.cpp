#include <windows.h>

#include <algorithm>
#include <cstddef>

#include "platform/TextEncodingSystem.h"

namespace text_encoding_detail {

namespace {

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

std::string ConvertUtf8ToGbk(std::string_view utf8) {
  std::wstring wide;
  return ConvertPiecewise(utf8, Utf8SequenceLength, Utf8SkipLength,
                          [&wide](std::string_view run, std::string& out) {
                            return ToWide(CP_UTF8, run, wide) && AppendGbk(wide, out);
                          });
}

std::string ConvertGbkToUtf8(std::string_view gbk) {
  std::wstring wide;
  return ConvertPiecewise(gbk, GbkCharacterLength, GbkSkipLength,
                          [&wide](std::string_view run, std::string& out) {
                            return ToWide(kGbkCodePage, run, wide) && AppendUtf8(wide, out);
                          });
}

}  // namespace text_encoding_detail
