/*
 * Converts text between UTF-8 and Windows-1252, and finds where UTF-8 stops being well formed.
 * Decode reads one character and gives 0 for a malformed one; FirstInvalid and FromUtf8 walk a
 * text by the lengths it returns, so both reject the same bytes. One table of 32 characters serves
 * both directions: indexed by byte on the way to UTF-8, searched by character on the way back.
 */
#include "Windows1252.h"

#include <cstdio>

namespace kvx {

namespace Utf8 {

size_t Decode(std::string_view Text, size_t At, char32_t& Character) {
  const auto B0 = static_cast<unsigned char>(Text[At]);
  size_t Length;
  char32_t C, Min;
  if (B0 < 0x80) {
    Character = B0;
    return 1;
  }
  if ((B0 & 0xE0) == 0xC0) {
    Length = 2;
    C = B0 & 0x1F;
    Min = 0x80;
  } else if ((B0 & 0xF0) == 0xE0) {
    Length = 3;
    C = B0 & 0x0F;
    Min = 0x800;
  } else if ((B0 & 0xF8) == 0xF0) {
    Length = 4;
    C = B0 & 0x07;
    Min = 0x10000;
  } else return 0;
  // Subtracting cannot wrap, since At lies inside Text; it also keeps the loop below from reading
  // past the end.
  if (Text.size() - At < Length) return 0;
  for (size_t K = 1; K < Length; ++K) {
    const auto B = static_cast<unsigned char>(Text[At + K]);
    if ((B & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x02, 0x82, 0x20AC.
    C = (C << 6) | (B & 0x3F);
  }
  // Min refuses overlong forms: C0 80 gives 0, below the 0x80 that two bytes must reach.
  if (C < Min || C > 0x10FFFF || (C >= 0xD800 && C <= 0xDFFF)) return 0;
  Character = C;
  return Length;
}

size_t FirstInvalid(std::string_view Text) {
  for (size_t I = 0; I < Text.size();) {
    if (static_cast<unsigned char>(Text[I]) < 0x80) {
      ++I;
      continue;
    }
    char32_t C;
    const size_t Length = Decode(Text, I, C);
    if (Length == 0) return I;
    I += Length;
  }
  return std::string_view::npos;
}

}  // namespace Utf8

namespace Windows1252 {
namespace {

// Characters of the bytes 0x80 to 0x9F; the rest of the code page is
// Latin-1, byte for byte.
constexpr char32_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
                                0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
                                0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void AppendUtf8(std::string& Out, char32_t C) {
  if (C < 0x80) {
    Out += static_cast<char>(C);
  } else if (C < 0x800) {
    Out += static_cast<char>(0xC0 | (C >> 6));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  } else {
    // Three bytes are enough, as the largest character CharacterOf yields is U+2122.
    Out += static_cast<char>(0xE0 | (C >> 12));
    Out += static_cast<char>(0x80 | ((C >> 6) & 0x3F));
    Out += static_cast<char>(0x80 | (C & 0x3F));
  }
}

}  // namespace

char32_t CharacterOf(unsigned char Byte) { return Byte >= 0x80 && Byte < 0xA0 ? kHigh[Byte - 0x80] : Byte; }

int ByteOf(char32_t Character) {
  if (Character < 0x80 || (Character >= 0xA0 && Character <= 0xFF)) return static_cast<int>(Character);
  // U+0081 is found at index 1 and gives 0x81, but U+0080 gives -1, because byte 0x80 is U+20AC.
  for (int I = 0; I < 32; ++I)
    if (kHigh[I] == Character) return 0x80 + I;
  return -1;
}

std::string ToUtf8(std::string_view Text) {
  std::string Out;
  Out.reserve(Text.size());
  for (const char Ch : Text) AppendUtf8(Out, CharacterOf(static_cast<unsigned char>(Ch)));
  return Out;
}

bool FromUtf8(std::string_view Text, std::string& Out, std::string& Problem) {
  Out.clear();
  // Enough for the whole result: every character takes at least one byte of Text and gives one
  // byte.
  Out.reserve(Text.size());
  for (size_t I = 0; I < Text.size();) {
    char32_t C = 0;
    const size_t Length = Utf8::Decode(Text, I, C);
    // On either failure Out keeps what was converted before the bad character.
    if (Length == 0) {
      Problem = "the text is not valid UTF-8 (at byte " + std::to_string(I + 1) + ")";
      return false;
    }
    const int Byte = ByteOf(C);
    if (Byte < 0) {
      char Code[16];
      std::snprintf(Code, sizeof Code, "U+%04X", static_cast<unsigned>(C));
      Problem = std::string("the character ") + Code + " \"" + std::string(Text.substr(I, Length)) +
                "\" has no Windows-1252 form";
      return false;
    }
    Out += static_cast<char>(Byte);
    I += Length;
  }
  return true;
}

}  // namespace Windows1252

}  // namespace kvx
