/*
 * Converts a card between its six strings and one run of zero-terminated texts, and derives a key
 * from a line of text. Packing measures first and writes second; both steps need the same limit,
 * or the bytes would not match the buffer. Unpacking walks the texts in the same order.
 */
#include "AddressCard.h"

#include <algorithm>
#include <cstring>

namespace {

// The item bytes of Card, each text cut to Most, at To; returns their end.
char* PutTexts(const TAddressCard& Card, size_t Most, char* To) {
  for (const std::string* Text : Card.Texts()) {
    const size_t Size = std::min(Text->size(), Most);
    std::memcpy(To, Text->data(), Size);
    To += Size;
    *To++ = 0;
  }
  return To;
}

size_t SizeOfTexts(const TAddressCard& Card, size_t Most) {
  size_t Size = 0;
  for (const std::string* Text : Card.Texts()) Size += std::min(Text->size(), Most) + 1;
  return Size;
}

}  // namespace

std::string TAddressCard::Pack() const {
  std::string Out(SizeOfTexts(*this, MaxText), '\0');
  PutTexts(*this, MaxText, Out.data());
  return Out;
}

size_t TAddressCard::PackWhole(void* Buffer) const {
  char* const Start = static_cast<char*>(Buffer);
  // With npos as the limit, std::min picks each text's own size, so nothing is cut.
  return static_cast<size_t>(PutTexts(*this, std::string::npos, Start) - Start);
}

size_t TAddressCard::PackedSize() const { return SizeOfTexts(*this, std::string::npos); }

TAddressCard TAddressCard::Unpack(const char* Data, size_t Size) {
  TAddressCard Card;
  Card.Person.clear();
  const char* From = Data;
  const char* const End = Data + Size;
  for (std::string* Text : Card.Texts()) {
    const char* Stop = static_cast<const char*>(std::memchr(From, 0, static_cast<size_t>(End - From)));
    if (!Stop) Stop = End;
    Text->assign(From, Stop);
    // Staying at End makes later searches cover zero bytes, so texts missing from short data come
    // out empty.
    From = Stop == End ? End : Stop + 1;
  }
  return Card;
}

std::string MakeKey(const std::string& S) {
  constexpr size_t MaxText = TAddressCard::MaxText;
  std::string T = S.substr(0, MaxText);
  // For a line of only spaces, npos is brought down to the size and everything is erased.
  T.erase(0, std::min(T.find_first_not_of(' '), T.size()));
  if (const size_t Comma = T.find(','); Comma != std::string::npos) T.resize(Comma);
  T.resize(T.find_last_not_of(' ') == std::string::npos ? 0 : T.find_last_not_of(' ') + 1);
  if (T.empty()) return {};
  const size_t Space = T.rfind(' ');  // T starts with no space, so never at its first position
  if (Space == std::string::npos) return T;
  std::string Key = T.substr(Space + 1) + ", " + T.substr(0, Space);
  // The swap turns one space into a comma and a space, so 255 characters can become 256.
  if (Key.size() > MaxText) Key.resize(MaxText);
  return Key;
}
