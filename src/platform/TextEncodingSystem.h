#pragma once

// The conversions of TextEncoding that differ between the systems, with the helpers
// they share: TextEncoding.cpp hands them only texts that are not all ASCII. Each
// system's part is in its own file (TextEncodingPosix.cpp with iconv,
// TextEncodingWindows.cpp with the code page functions).

#include <cstddef>
#include <string>
#include <string_view>

namespace text_encoding_detail {

// Defined in TextEncoding.cpp, for every system.

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when it is
// not one.
std::size_t Utf8SequenceLength(std::string_view text);
// How many bytes one "?" stands for when the text at its start cannot be converted: a
// whole well-formed character GBK cannot hold, or a lead byte with the continuation
// bytes of its truncated sequence, or a single stray byte.
std::size_t Utf8SkipLength(std::string_view text);
// Length of the GBK character at the start of `text` for skipping bytes that cannot be
// converted: a lead byte with a valid trail byte is skipped as a pair.
std::size_t GbkSkipLength(std::string_view text);

// Defined once per system: Utf8ToGbk and GbkToUtf8 for a text that is not all ASCII.

std::string ConvertUtf8ToGbk(std::string_view utf8);
std::string ConvertGbkToUtf8(std::string_view gbk);

}  // namespace text_encoding_detail
