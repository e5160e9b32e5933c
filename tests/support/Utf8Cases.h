// Byte strings with the verdict of the one UTF-8 check, for the tests of
// every part that takes its verdict from it: the conversion to Windows-1252
// (which also names the first bad byte), the tool's export of items as text,
// the vCard reader.  The texts hold no zero byte, line break or character
// that a vCard value escapes, so that each reads as one property's value.
#pragma once

#include <cstddef>
#include <string_view>

namespace kvx::testing {

struct TUtf8Case {
  const char* What;
  std::string_view Bytes;
  size_t FirstInvalid;  // npos: well-formed
};

inline constexpr size_t kWellFormed = std::string_view::npos;

inline constexpr TUtf8Case kUtf8Cases[] = {
    {"empty", "", kWellFormed},
    {"ASCII", "Ann Lee 555", kWellFormed},
    {"two bytes", "Jos\xC3\xA9", kWellFormed},
    {"three bytes", "\xE2\x82\xAC 5", kWellFormed},
    {"four bytes", "\xF0\x9F\x98\x80", kWellFormed},
    {"the last code point", "\xF4\x8F\xBF\xBF", kWellFormed},
    {"just below the surrogates", "\xED\x9F\xBF", kWellFormed},
    {"just above the surrogates", "\xEE\x80\x80", kWellFormed},
    {"the smallest of each length", "\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", kWellFormed},
    {"overlong in two bytes", "a\xC0\xAF", 1},
    {"overlong in two bytes, C1", "\xC1\xBF", 0},
    {"overlong in three bytes", "\xE0\x9F\xBF", 0},
    {"overlong in four bytes", "\xF0\x8F\xBF\xBF", 0},
    {"a high surrogate", "ab\xED\xA0\x80", 2},
    {"a low surrogate", "\xED\xBF\xBF", 0},
    {"past U+10FFFF", "\xF4\x90\x80\x80", 0},
    {"a lead byte past U+10FFFF", "\xF5\x80\x80\x80", 0},
    {"a five-byte form", "\xF8\x88\x80\x80\x80", 0},
    {"the byte FF", "Jos\xFF", 3},
    {"a lone continuation byte", "\x80", 0},
    {"a continuation byte after a character", "\xC3\xA9\xBF", 2},
    {"cut short by the end", "Jos\xC3", 3},
    {"three bytes cut short", "\xE2\x82", 0},
    {"four bytes cut short", "x\xF0\x9F\x98", 1},
    {"a character where a continuation byte belongs",
     "\xC3"
     "A",
     0},
    {"ASCII where the second byte belongs", "\xE2\x28\xA1", 0},
    {"Windows-1252 text",
     "Jos\xE9 Garc\xED"
     "a",
     3},
};

}  // namespace kvx::testing
