// Conversion between UTF-8 and Windows-1252, the character set of keys and
// stored texts, and the check of UTF-8 that every part takes its verdict
// from (the conversion, the tool's import and export, the vCard reader).
// Self-contained: a command-line tool and a GUI use it alike.
//
// Every one of the 256 bytes has a character, so a stored text always has a
// UTF-8 form and converting that form back gives the same bytes: the five
// bytes the code page leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand
// for the control characters of the same numbers, U+0081 and so on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvx {

namespace Utf8 {

// The well-formed UTF-8 character that begins at Text[At] (At < Text.size()):
// its length, 1 to 4, with its code point in Character.  0 when the bytes
// there are not one: a byte that begins no character (a continuation byte,
// 0xF8 and above), a continuation byte missing or cut off by the end of
// Text, an overlong form, a surrogate (U+D800 to U+DFFF) or a code point
// past U+10FFFF.
size_t Decode(std::string_view Text, size_t At, char32_t& Character);

// The offset of the first byte of Text that begins no well-formed character,
// or std::string_view::npos when all of Text is well-formed UTF-8.
size_t FirstInvalid(std::string_view Text);

inline bool IsValid(std::string_view Text) { return FirstInvalid(Text) == std::string_view::npos; }

}  // namespace Utf8

namespace Windows1252 {

// The UTF-8 form of a Windows-1252 text.
std::string ToUtf8(std::string_view Text);

// The Windows-1252 form of a UTF-8 text.  False when Text is not valid UTF-8
// or holds a character that Windows-1252 cannot hold; Problem then says which
// and where, in words fit for a message ("the character U+4E2D ...").
bool FromUtf8(std::string_view Text, std::string& Out, std::string& Problem);

// The Windows-1252 byte of a Unicode character, or -1 when it has none.
int ByteOf(char32_t Character);

// The Unicode character of a Windows-1252 byte.
char32_t CharacterOf(unsigned char Byte);

}  // namespace Windows1252

}  // namespace kvx
