#pragma once

#include <string>
#include <string_view>

// Decodes the bytes of one request (everything before its NUL) from UTF-8 into the
// process's UTF-8 text.
//
// The rule is deliberately lenient about what it accepts and strict about framing:
// a byte below 0x80 is one character; a lead byte of the form 11110xxx takes three
// following bytes; any other byte from 0x80 upwards takes two following bytes when
// its bit 0x20 is set and one otherwise. Every following byte must lie in 0x80..0xBF.
// When a following byte is missing or out of that range the whole text is empty: no
// partial request is ever handed on. Nothing else is checked, so an overlong form
// decodes to the value it spells. A value that is no Unicode character (a surrogate,
// or above U+10FFFF) becomes "?", which is what the GBK pass before parsing would
// make of it anyway.
std::string DecodeRequest(std::string_view bytes);
