/*
 * Copies a text into a message one character at a time, escaping what may not stand there as it
 * is; keys pass through the same path after conversion to UTF-8.
 */
#include "Quoting.h"

#include <cstdio>

#include "Windows1252.h"

using namespace kvx;

namespace {

constexpr size_t kShownCharacters = 60;

void AppendEscaped(std::string& Out, unsigned char B) {
  char Escape[8];
  std::snprintf(Escape, sizeof Escape, "\\x%02X", B);
  Out += Escape;
}

}  // namespace

std::string QuoteText(std::string_view Utf8) {
  std::string Shown = "\"";
  size_t I = 0;
  for (size_t Characters = 0; I < Utf8.size() && Characters < kShownCharacters; ++Characters) {
    const auto B = static_cast<unsigned char>(Utf8[I]);
    char32_t C;
    const size_t Length = Utf8::Decode(Utf8, I, C);
    if (Length == 0 || B < 0x20 || B == 0x7F || B == '\\' || B == '"') {
      // Only this byte is consumed, so decoding resumes at the next one: the bytes 41 0A come out
      // as A\x0A.
      AppendEscaped(Shown, B);  // a byte that is no character counts as one
      ++I;
    } else {
      Shown.append(Utf8, I, Length);
      I += Length;
    }
  }
  // A text of exactly 60 characters has been used up here and gets no dots.
  if (I < Utf8.size()) Shown += "...";
  return Shown + "\"";
}

std::string QuoteKey(std::string_view Key) { return QuoteText(Windows1252::ToUtf8(Key)); }
